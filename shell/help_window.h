#pragma once
// The program's help: our own HTML pages shown in one window, opened on a topic
// (a page name) or on a help context (the number a control carries).

#include <QString>
#include <QWidget>
#include <cstdint>

class QTextBrowser;

class THelpWindow : public QWidget {
  Q_OBJECT
public:
  explicit THelpWindow(QWidget* parent = nullptr);

  // The page of a help context; the contents for a number without a page of its own.
  static QString PageOfContext(int32_t HelpCtx);
  // Shows the page Topic ("Properties.html"); the contents when there is none.
  void ShowTopic(const QString& Topic);
  void ShowContext(int32_t HelpCtx) { ShowTopic(PageOfContext(HelpCtx)); }
  // The page shown.
  QString Page() const { return page_; }

  QTextBrowser* Browser;

private:
  QString page_;
};
