#pragma once
// The header band of the program's dialogs: a title line in bold and a comment
// line on a vertical gradient from the highlight colour to the window colour.

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

namespace mv {

class WizardHeader : public QWidget {
  Q_OBJECT
public:
  static constexpr int kHeight = 60;
  explicit WizardHeader(QWidget* parent = nullptr);
  static QFont titleFont();
  static QFont commentFont();
  // Where the comment goes in a band of Size.
  static QRect commentRect(const QSize& Size);
  // The height a band Width wide needs to show its whole comment, kHeight at least.
  int neededHeight(int Width) const;
  // The width that shows the title and the comment each on one line.
  int oneLineWidth() const;
  void setTitle(const QString& title);
  void setComment(const QString& comment);
  QString title() const { return title_; }
  QString comment() const { return comment_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString title_;
  QString comment_;
};

}  // namespace mv
