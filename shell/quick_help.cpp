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

namespace {

// The widths of a window's frame, title bar included; none while it has no frame yet.
QMargins frameMargins(const QWidget* w) {
  const QRect inner = w->geometry(), outer = w->frameGeometry();
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                  outer.bottom() - inner.bottom());
}

// Places W so that its frame fills Frame; a window not framed yet is taken to
// get the frame of Like.
void setFrameRect(QWidget* W, const QRect& Frame, const QMargins& Like) {
  QMargins m = frameMargins(W);
  if (m.isNull()) m = Like;
  W->setGeometry(Frame.marginsRemoved(m));
}

}  // namespace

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
  // The frames, title bars included, go inside the work area.
  // kWidth wide at first, then as wide as the user makes it.
  const int frameWidth = placed_ && frameGeometry().width() > 0 ? frameGeometry().width() : kWidth;
  placed_ = true;
  const TQuickHelpPlacement p = QuickHelpPlacement(workArea(), frameWidth);
  if (main_) {
    main_->showNormal();
    setFrameRect(main_, p.Main, {});
  }
  setFrameRect(this, p.Help, main_ ? frameMargins(main_) : QMargins());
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
  if (main_) setFrameRect(main_, workArea(), {});
  QWidget::closeEvent(event);
  if (OnClose) OnClose(*this);
}
