/*
 * Shows the progress of a change check over a project's links and turns its end into a dialog
 * result. The constructor builds the widgets and hooks callbacks into the updater, and the first
 * show event starts the check. From then on the updater drives the window: its callbacks add,
 * change and delete rows in two lists, with each link item holding its row pointer in Data. The
 * window closes either when the updater reports an end state or when the user skips, cancels or
 * closes it, and userResult_ carries the user's choice between those two paths.
 */
#include "dialogs/update_on_download.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "dialogs/dialog_kit.h"
#include "foundation/ansi.h"
#include "foundation/ui/wizard_header.h"
#include "resources/ui/ui_resources.h"

namespace {

// Dialog results. None may be 0, because userResult_ uses 0 for "no button pressed".
constexpr int kOk = 1, kCancel = 2, kIgnore = 5;

QIcon stateIcon(int State) { return QIcon(QString(":/update/check_%1.png").arg(State)); }
QIcon actionIcon(int Action) { return QIcon(QString(":/update/change_%1.png").arg(Action)); }

// A null link gives an empty string, so a row can be drawn before its link is known.
QString urlOf(const PNimbLink& Link) { return Link ? QString::fromStdString(mv::utf16ToUtf8(Link->URL())) : QString(); }

QString resultCaption(const TCheckedLink& Item) {
  const QString url = "\"" + urlOf(Item.Link()) + "\"";
  switch (Item.Action()) {
    case caModified: return url + " (modified)";
    case caMovedOrDeleted: return url + " (moved or deleted)";
    case caErrorChecking: return url + " (error checking file)";
    default: return url;
  }
}

QListWidget* makeReportList(QWidget* parent, const char* name) {
  auto* list = new QListWidget(parent);
  list->setObjectName(name);
  list->setIconSize(QSize(16, 16));
  // Lets the view measure one row and reuse its size. This holds because the rows are single lines
  // with icons of one size.
  list->setUniformItemSizes(true);
  return list;
}

// Runs Change between the list's begin and end of update.
template <class Fn>
void inUpdate(QListWidget* List, Fn Change) {
  // With no list, Change is not run at all, so a callback's row work is skipped together with the
  // repaint control.
  if (!List) return;
  List->setUpdatesEnabled(false);
  Change();
  List->setUpdatesEnabled(true);
}

}  // namespace

// The updater exists before the body runs, but its callbacks are wired near the end, because they
// use the widget pointers, which hold no valid value until the body has set them.
TUpdateOnDownloadForm::TUpdateOnDownloadForm(QWidget* parent, std::unique_ptr<mv::RepeatingTimer> Timer)
    : QDialog(parent), DocumentUpdater(std::make_unique<TDocumentUpdater>(std::move(Timer))) {
  mv::initUiResources();
  setObjectName("UpdateOnDownloadForm");
  setWindowTitle("Mirravane");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Header = mv::dlg::makeHeader(this, "Checking for files updates",
                               "Please wait while Mirravane checks the online servers for updated files");
  layout->addWidget(Header);

  auto* body = new QWidget(this);
  auto* bl = new QVBoxLayout(body);
  ProgressLbl = new QLabel("0 of 0 items are completed", body);
  ProgressLbl->setObjectName("ProgressLbl");
  ProgressLbl->setTextFormat(Qt::PlainText);
  bl->addWidget(ProgressLbl);
  ProgressBar = new QProgressBar(body);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setTextVisible(false);
  // An empty range makes the bar show a busy animation. It gets real limits when the check reports
  // TMSBusy with its total.
  ProgressBar->setRange(0, 0);
  bl->addWidget(ProgressBar);

  auto* buttons = new QHBoxLayout;
  MoreBtn = mv::dlg::makeButton("&Details", body, "MoreBtn");
  MoreBtn->setToolTip("More Options");
  LessBtn = mv::dlg::makeButton("&Details", body, "LessBtn");
  LessBtn->setToolTip("Less options");
  LessBtn->hide();
  SkipBtn = mv::dlg::makeButton("&Skip files checking", body, "SkipBtn");
  // Skip and Cancel stay disabled until the updater is busy, since before that there is nothing to
  // stop.
  SkipBtn->setEnabled(false);
  CancelBtn = mv::dlg::makeButton("&Cancel Download", body, "CancelBtn");
  CancelBtn->setEnabled(false);
  buttons->addWidget(MoreBtn);
  buttons->addWidget(LessBtn);
  buttons->addStretch(1);
  buttons->addWidget(SkipBtn);
  buttons->addWidget(CancelBtn);
  bl->addLayout(buttons);

  PageControl1 = new QTabWidget(body);
  PageControl1->setObjectName("PageControl1");
  InProgressSheet = new QWidget(PageControl1);
  auto* il = new QVBoxLayout(InProgressSheet);
  InProgressView = makeReportList(InProgressSheet, "InProgressView");
  il->addWidget(InProgressView);
  PageControl1->addTab(InProgressSheet, "&Progress");
  ChangesSheet = new QWidget(PageControl1);
  ChangesSheet->setObjectName("ChangesSheet");
  auto* cl = new QVBoxLayout(ChangesSheet);
  ResultsView = makeReportList(ChangesSheet, "ResultsView");
  cl->addWidget(ResultsView);
  PageControl1->addTab(ChangesSheet, "&File changes found");
  bl->addWidget(PageControl1, 1);
  layout->addWidget(body, 1);

  // MoreBtnClick tells the direction from the button it is handed, so both buttons share one
  // handler.
  connect(MoreBtn, &QPushButton::clicked, this, [this] { MoreBtnClick(MoreBtn); });
  connect(LessBtn, &QPushButton::clicked, this, [this] { MoreBtnClick(LessBtn); });
  connect(SkipBtn, &QPushButton::clicked, this, [this] { SkipBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  wireUpdater();
  // Passing LessBtn starts the window collapsed, with the tabs hidden and a height of 190.
  MoreBtnClick(LessBtn);
}

TUpdateOnDownloadForm::~TUpdateOnDownloadForm() {
  // The check goes before the views it reports to.
  DocumentUpdater.reset();
}

// Connects the updater to the widgets. The callbacks capture a raw this, which holds because the
// form owns the updater and destroys it while the widgets still exist.
void TUpdateOnDownloadForm::wireUpdater() {
  TDocumentUpdater& u = *DocumentUpdater;
  u.OnState = [this](TDocumentUpdater& Sender, TThreadManagerState State) {
    switch (State) {
      case TMSReady:
      case TMSCanceling:
        // While the check is canceling, both buttons are off so a second stop can't be requested
        // from them.
        SkipBtn->setEnabled(false);
        CancelBtn->setEnabled(false);
        break;
      case TMSBusy:
        SkipBtn->setEnabled(true);
        CancelBtn->setEnabled(true);
        // Total is read at this point, when the check has begun; the range replaces the busy
        // animation.
        ProgressBar->setRange(0, Sender.Total);
        ProgressBar->setValue(0);
        break;
      case TMSCancelled:
      case TMSDone:
        SkipBtn->hide();
        CancelBtn->setText("&Done");
        // A finished check gives 1 even if a button was pressed. A cancelled one gives the
        // button's result, for example 2 after Cancel, or 5 when userResult_ is still 0.
        done(State == TMSDone ? kOk : userResult_ ? userResult_ : kIgnore);
        break;
    }
  };
  u.OnProgress = [this](TDocumentUpdater& Sender) {
    ProgressBar->setValue(Sender.Done);
    ProgressLbl->setText(QString::asprintf("%d of %d items are completed", Sender.Done, Sender.Total));
  };
  u.OnUnCheckedAdd = [this](TDocumentUpdater&, TUnCheckedLink& Item) {
    inUpdate(InProgressView, [&] {
      // Passing the list to the item's constructor appends the row and gives the list ownership.
      // Data is a plain pointer through which later callbacks find the row.
      auto* row = new QListWidgetItem(stateIcon(Item.State()), urlOf(Item.Link()), InProgressView);
      Item.Data = row;
    });
  };
  u.OnUnCheckedLink = [this](TDocumentUpdater&, TUnCheckedLink& Item) {
    inUpdate(InProgressView, [&] {
      if (auto* row = static_cast<QListWidgetItem*>(Item.Data)) row->setText(urlOf(Item.Link()));
    });
  };
  u.OnUnCheckedState = [this](TDocumentUpdater&, TUnCheckedLink& Item) {
    inUpdate(InProgressView, [&] {
      if (auto* row = static_cast<QListWidgetItem*>(Item.Data)) row->setIcon(stateIcon(Item.State()));
    });
  };
  u.OnUnCheckedDelete = [this](TDocumentUpdater&, TUnCheckedLink& Item) {
    inUpdate(InProgressView, [&] {
      // Deleting an item also takes it out of its list. Clearing Data makes a later link or state
      // callback for this item do nothing.
      delete static_cast<QListWidgetItem*>(Item.Data);
      Item.Data = nullptr;
    });
  };
  u.OnCheckedAdd = [this](TDocumentUpdater&, TCheckedLink& Item) {
    inUpdate(ResultsView, [&] {
      // The row begins with the bare URL; the caption callback below replaces it with the quoted
      // text and reason.
      auto* row = new QListWidgetItem(actionIcon(Item.Action()), urlOf(Item.Link()), ResultsView);
      Item.Data = row;
      // The row is already in the list here, so count() includes it: the third change gives "File
      // changes found (3)".
      PageControl1->setTabText(PageControl1->indexOf(ChangesSheet),
                               QString("File changes found (%1)").arg(ResultsView->count()));
    });
  };
  // Serves both link and action changes, because the row's text depends on both and is rebuilt
  // whole each time.
  auto caption = [this](TDocumentUpdater&, TCheckedLink& Item) {
    inUpdate(ResultsView, [&] {
      if (auto* row = static_cast<QListWidgetItem*>(Item.Data)) {
        row->setText(resultCaption(Item));
        row->setIcon(actionIcon(Item.Action()));
      }
    });
  };
  u.OnCheckedLink = caption;
  u.OnCheckedAction = caption;
  u.OnCheckedDelete = [this](TDocumentUpdater&, TCheckedLink& Item) {
    inUpdate(ResultsView, [&] {
      delete static_cast<QListWidgetItem*>(Item.Data);
      Item.Data = nullptr;
    });
  };
}

// Any sender other than MoreBtn collapses the window. The size is fixed, so the user can't resize
// it and the height changes through this method: 423 with the tabs, 190 without.
void TUpdateOnDownloadForm::MoreBtnClick(QPushButton* Sender) {
  const bool more = Sender == MoreBtn;
  LessBtn->setVisible(more);
  MoreBtn->setVisible(!more);
  PageControl1->setVisible(more);
  setFixedSize(kWidth, more ? kMoreHeight : kLessHeight);
}

// Stores the result before stopping, because OnState reads userResult_ when the cancelled state
// arrives. If that arrives during Stop(), the window is already closed and the visibility test
// avoids a second done(); otherwise the window closes here without waiting for it.
void TUpdateOnDownloadForm::stopAs(int Result) {
  userResult_ = Result;
  DocumentUpdater->Stop();
  if (isVisible()) done(Result);
}

void TUpdateOnDownloadForm::CancelBtnClick() { stopAs(kCancel); }

void TUpdateOnDownloadForm::SkipBtnClick() { stopAs(kIgnore); }

// Qt calls this for Escape and the title bar's close button, so both stop the check and count as
// Cancel.
void TUpdateOnDownloadForm::reject() { stopAs(kCancel); }

void TUpdateOnDownloadForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Show events come again, for instance when a minimised window is restored or the dialog is
  // reopened. The flag keeps the check to one start per form.
  if (started_) return;
  started_ = true;
  MoreBtnClick(LessBtn);
  DocumentUpdater->Start();
}

void TUpdateOnDownloadForm::changeEvent(QEvent* event) {
  // The same event type is sent on restoring, so isMinimized() picks out the one direction that
  // matters.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && OnMinimize) OnMinimize();
  QDialog::changeEvent(event);
}
