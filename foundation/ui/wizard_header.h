#pragma once
// The header band of the program's dialogs: a title line in bold and a comment
// line on a vertical gradient from the highlight colour to the window colour.

#include <QString>
#include <QWidget>

namespace mv {

class WizardHeader : public QWidget {
  Q_OBJECT
public:
  static constexpr int kHeight = 60;
  explicit WizardHeader(QWidget* parent = nullptr);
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
