/*
 * Builds three progress windows on one base that decides how they close. The operation's owner
 * ends a window through the base's finish routine, which records that it ran, so an exec() that
 * comes later does not block. Cancel only raises an atomic flag and greys its button; the window
 * stays up until it is finished.
 */
#include "dialogs/progress_forms.h"

#include <QVBoxLayout>

#include "dialogs/dialog_kit.h"
#include "foundation/message_dlg.h"
#include "resources/ui/ui_resources.h"

using namespace mv::dlg;

namespace {

QProgressBar* percentBar(QWidget* parent, const char* name) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(name);
  bar->setRange(0, 100);
  bar->setValue(0);
  return bar;
}

// "&Cancel": sets the flag and disables itself.
QPushButton* cancelButton(QWidget* parent, std::atomic<bool>& cancelled) {
  auto* b = makeButton("&Cancel", parent, "CancelBtn");
  QObject::connect(b, &QPushButton::clicked, parent, [b, &cancelled] {
    cancelled.store(true);
    b->setEnabled(false);
  });
  return b;
}

}  // namespace

TProgressForm::TProgressForm(QWidget* parent, bool Borderless) : QDialog(parent), borderless_(Borderless) {
  setWindowTitle("Mirravane");
  // CustomizeWindowHint switches off the default title bar buttons, so the title bar appears
  // without a close button.
  if (borderless_) setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

// After an early finish the result is already mrCancel, and entering the modal loop would block
// with nobody left to end it.
int TProgressForm::exec() {
  if (finished_) return result();
  return QDialog::exec();
}

// The flag is set first so that exec() sees it even when the window was never shown. The call goes
// to QDialog::done directly, not through reject(), which a borderless window ignores.
void TProgressForm::finish(bool Hide) {
  finished_ = true;
  if (Hide) hide();
  setResult(mv::mrCancel);
  QDialog::done(mv::mrCancel);
}

// QDialog sends both Escape and a close request here. Without the base call the window stays
// visible, and QDialog then ignores the close event.
void TProgressForm::reject() {
  if (!borderless_) QDialog::reject();
}

TSearchContentForm::TSearchContentForm(QWidget* parent) : TProgressForm(parent, false) {
  setObjectName("SearchContentForm");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  Header = makeHeader(this, "Searching", "Mirravane is searching specified keyword");
  layout->addWidget(Header);
  auto* body = new QWidget(this);
  auto* bl = new QVBoxLayout(body);
  layout->addWidget(body, 1);
  InLbl = new QLabel("Mirravane is searching in", body);
  InLbl->setObjectName("InLbl");
  InLbl->hide();
  SearchInLbl = new QLabel(body);
  SearchInLbl->setObjectName("SearchInLbl");
  // Plain text keeps characters such as "<" in a searched name from being read as markup.
  SearchInLbl->setTextFormat(Qt::PlainText);
  SearchInLbl->hide();
  Progress = percentBar(body, "Progress");
  bl->addWidget(InLbl);
  bl->addWidget(SearchInLbl);
  bl->addWidget(Progress);
  CancelBtn = cancelButton(this, Cancelled);
  addButtonRow(layout, {}, {CancelBtn});
  resize(380, 180);
}

TBuildLinksIndexForm::TBuildLinksIndexForm(QWidget* parent) : TProgressForm(parent, true) {
  mv::initUiResources();
  setObjectName("BuildLinksIndexForm");
  auto* layout = new QHBoxLayout(this);
  Picture = new QLabel(this);
  Picture->setObjectName("Picture");
  // A missing resource would give a null pixmap without an error, so the resources are set up at
  // the top of the constructor.
  Picture->setPixmap(QPixmap(":/dialogs/index.png"));
  layout->addWidget(Picture, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  TextLbl = new QLabel("Building selected files index...", this);
  TextLbl->setObjectName("TextLbl");
  PrLbl = new QLabel(this);
  PrLbl->setObjectName("PrLbl");
  PrLbl->setTextFormat(Qt::PlainText);
  texts->addWidget(TextLbl);
  texts->addWidget(PrLbl);
  texts->addStretch(1);
  layout->addLayout(texts, 1);
  resize(320, 90);
}

TDeleteLinksForm::TDeleteLinksForm(QWidget* parent) : TProgressForm(parent, true) {
  mv::initUiResources();
  setObjectName("DeleteLinksForm");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  Header = makeHeader(this, "Delete", "Mirravane is deleting selected items");
  layout->addWidget(Header);
  auto* body = new QWidget(this);
  auto* bl = new QVBoxLayout(body);
  layout->addWidget(body, 1);
  Animation = new QLabel(body);
  Animation->setObjectName("Animation");
  Movie = new QMovie(":/dialogs/delete.gif", QByteArray(), this);
  Animation->setMovie(Movie);
  bl->addWidget(Animation, 0, Qt::AlignHCenter);
  auto* wait = new QLabel("Please stand by...", body);
  wait->setObjectName("WaitLbl");
  bl->addWidget(wait);
  bl->addWidget(makeNote("Press Cancel to stop this operation. Please note that it might take several seconds "
                         "for the project tree to update after the delete operation is finished.",
                         body, 0));
  ProgressBar = percentBar(body, "ProgressBar");
  bl->addWidget(ProgressBar);
  CancelBtn = cancelButton(this, Cancelled);
  addButtonRow(layout, {}, {CancelBtn});
  resize(400, 260);
}

// The animation is tied to visibility: it starts on each showing and stops on hiding, so it does
// not run for a window that is only constructed.
void TDeleteLinksForm::showEvent(QShowEvent* e) {
  TProgressForm::showEvent(e);
  Movie->start();
}

void TDeleteLinksForm::hideEvent(QHideEvent* e) {
  Movie->stop();
  TProgressForm::hideEvent(e);
}
