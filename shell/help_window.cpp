/*
 * Shows the program's HTML help in one window: a context number is mapped to a page name, and a
 * name that has no page in the resources falls back to index.html.
 */
#include "shell/help_window.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "resources/ui/ui_resources.h"

THelpWindow::THelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  mv::initUiResources();
  setObjectName("HelpWindow");
  setWindowTitle("Mirravane Help");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Browser = new QTextBrowser(this);
  Browser->setSearchPaths({":/help"});
  Browser->setOpenExternalLinks(true);
  layout->addWidget(Browser);
  resize(560, 480);
}

QString THelpWindow::PageOfContext(int32_t HelpCtx) {
  // The controls' numbers by the dialog they belong to.
  if (HelpCtx >= 203 && HelpCtx <= 208) return "HowToCreateNewProject2.html";
  if (HelpCtx >= 300 && HelpCtx < 400) return "HowToCreateNewProject1.html";
  if (HelpCtx >= 571 && HelpCtx <= 575) return "new_action.html";
  // The ranges do not overlap: 208 gives the second project page, 209 gives Properties.html and
  // 400 gives the index.
  if (HelpCtx >= 209 && HelpCtx < 300) return "Properties.html";
  return "index.html";
}

void THelpWindow::ShowTopic(const QString& Topic) {
  page_ = QFile::exists(":/help/" + Topic) ? Topic : QStringLiteral("index.html");
  // A bare page name resolves through the search path set in the constructor.
  Browser->setSource(QUrl(page_));
  show();
  raise();
  activateWindow();
}
