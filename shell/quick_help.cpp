#include "shell/quick_help.h"

#include <QCloseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "resources/ui/ui_resources.h"

TQuickHelpPlacement QuickHelpPlacement(const QRect& WorkArea, int Width) {
  TQuickHelpPlacement p;
  p.Help = QRect(WorkArea.right() - Width + 1, WorkArea.top(), Width, WorkArea.height());
  p.Main = QRect(WorkArea.left(), WorkArea.top(), WorkArea.width() - Width, WorkArea.height());
  return p;
}

TQuickHelpMainForm::TQuickHelpMainForm(QWidget* MainWindow) : QWidget(MainWindow, Qt::Tool), main_(MainWindow) {
  mv::initUiResources();
  setObjectName("QuickHelpMainForm");
  setWindowTitle("Quick help");
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  IE = new QTextBrowser(this);
  IE->setOpenLinks(true);
  IE->setOpenExternalLinks(false);
  layout->addWidget(IE, 1);
  StatusBar = new QStatusBar(this);
  layout->addWidget(StatusBar);
  resize(kWidth, 400);
  IE->setSource(QUrl("qrc:/help/quickhelp/index.html"));
}

TQuickHelpMainForm::~TQuickHelpMainForm() = default;

QRect TQuickHelpMainForm::workArea() const {
  if (WorkArea) return WorkArea();
  QScreen* screen = main_ ? main_->screen() : this->screen();
  return screen ? screen->availableGeometry() : QRect();
}

void TQuickHelpMainForm::Place() {
  if (placing_) return;
  placing_ = true;
  const TQuickHelpPlacement p = QuickHelpPlacement(workArea(), width() > 0 ? width() : kWidth);
  setGeometry(p.Help);
  if (main_) {
    main_->showNormal();
    main_->setGeometry(p.Main);
  }
  placing_ = false;
}

void TQuickHelpMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Place();
}

void TQuickHelpMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (isVisible()) Place();
}

void TQuickHelpMainForm::closeEvent(QCloseEvent* event) {
  if (main_) main_->setGeometry(workArea());
  QWidget::closeEvent(event);
  if (OnClose) OnClose(*this);
}
