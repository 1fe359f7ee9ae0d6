/*
 * Builds the list views of the main window and keeps them in step with the download engine.
 * TLinkViews makes one table per link list plus one for the transfer slots, routes the engine's
 * events into their models, and shows the row counts as tab captions. Models, views and menus must
 * exist before the events are bound, since the handlers use them directly. User actions first
 * flush the pending model changes, then turn selected rows into links or URLs, and either change
 * the engine's lists under their locks or pass the request to callbacks set by the window.
 * TLinkListView supplies the row-wise look and keyboard behaviour the tables share.
 */
#include "shell/link_views.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <algorithm>

#include "document/nimb_document.h"
#include "document/tree_updater.h"
#include "engine/connection_info.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "server/nimb_server.h"
#include "shell/site_tree_proxy.h"
#include "shell/window_controls.h"
#include "shell/www_doc_form.h"

namespace {

// URLs are held as ANSI in std::string here and as UTF-16 in the engine and models. qt() goes by
// way of UTF-8 because QString::fromStdString reads its input as UTF-8.
std::string ansi(const QString& s) { return mv::utf16ToAnsi(s.toStdU16String()); }
QString qt(const std::string& s) { return QString::fromStdString(mv::ansiToUtf8(s)); }

// The values are used directly as tab indexes of DownloadInfoTabs, so they must follow the order
// of its pages.
enum Tab { kReadyTab = 0, kInProgressTab = 1, kQueueTab = 2, kFailedTab = 3, kIgnoredTab = 4, kEmailsTab = 5 };

const char16_t kIgnoredByUser[] = u"Ignored by user";
const char16_t kSkippedByTheUser[] = u"Skipped by the user";

// Runs fn in the main thread: at once there, else queued to Context.
void inMainThread(QObject* Context, std::function<void()> Fn) {
  // On the queued path the call returns before Fn has run, so Fn must own what it uses: capture by
  // value, not by reference to locals of the caller. Qt drops the queued call if Context is
  // destroyed first.
  if (QThread::currentThread() == Context->thread())
    Fn();
  else
    QMetaObject::invokeMethod(Context, std::move(Fn), Qt::QueuedConnection);
}

// Paints a cell as a part of its row: the row's place, the row's hover, and
// no focus frame of its own (the view frames the current row).
class RowItemDelegate : public QStyledItemDelegate {
public:
  explicit RowItemDelegate(TLinkListView* View) : QStyledItemDelegate(View), view_(View) {}
  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QStyleOptionViewItem o(Option);
    o.state &= ~QStyle::State_HasFocus;
    if (Index.row() == view_->HoverRow())
      o.state |= QStyle::State_MouseOver;
    else
      o.state &= ~QStyle::State_MouseOver;
    const QHeaderView* header = view_->header();
    const int visual = header->visualIndex(Index.column());
    // Columns can be moved and hidden, so the ends of the row are found by visual position,
    // skipping hidden sections. With four columns and the last one hidden, last steps from 3 to 2
    // and the cell at visual position 2 is painted as the row's end.
    int first = 0, last = header->count() - 1;
    while (first < last && header->isSectionHidden(header->logicalIndex(first))) ++first;
    while (last > first && header->isSectionHidden(header->logicalIndex(last))) --last;
    o.viewItemPosition = first == last        ? QStyleOptionViewItem::OnlyOne
                         : visual == first    ? QStyleOptionViewItem::Beginning
                         : visual == last     ? QStyleOptionViewItem::End
                                              : QStyleOptionViewItem::Middle;
    QStyledItemDelegate::paint(Painter, o, Index);
  }

private:
  TLinkListView* view_;
};

}  // namespace

// ---- TLinkListView ----

TLinkListView::TLinkListView(QWidget* parent) : QTableView(parent) {
  setShowGrid(false);
  setWordWrap(false);
  setTabKeyNavigation(false);
  setCornerButtonEnabled(false);
  setEditTriggers(DoubleClicked | EditKeyPressed);
  setHorizontalScrollMode(ScrollPerPixel);
  // Whole-row selection is what the rest of the code counts on: selectedRows() reports just the
  // rows whose every column is selected.
  setSelectionBehavior(SelectRows);
  setItemDelegate(new RowItemDelegate(this));
  // Without this attribute the viewport gets no hover events, and viewportEvent could not track
  // the row under the mouse.
  viewport()->setAttribute(Qt::WA_Hover);
  QHeaderView* rows = verticalHeader();
  rows->hide();
  // Rows can't be resized one by one: their common height is the header's default section size,
  // which fitRowHeight sets. The minimum of 1 keeps the style's own minimum from overriding a
  // smaller measured height.
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setMinimumSectionSize(1);
  QHeaderView* columns = horizontalHeader();
  columns->setHighlightSections(false);
  columns->setSectionsMovable(true);
  columns->setFirstSectionMovable(false);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// The row height is measured on row 0 alone, so it is measured again on the changes that can put
// another row there: an insert at 0, a new layout or a reset. An insert further down can't affect
// it.
void TLinkListView::setModel(QAbstractItemModel* model) {
  QTableView::setModel(model);
  if (!model) return;
  connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int First) {
    if (First == 0) fitRowHeight();
  });
  connect(model, &QAbstractItemModel::layoutChanged, this, &TLinkListView::fitRowHeight);
  connect(model, &QAbstractItemModel::modelReset, this, &TLinkListView::fitRowHeight);
  fitRowHeight();
}

// The hint depends on the default section size, so whoever changes that size must call
// updateGeometry(), as fitRowHeight does.
QSize TLinkListView::minimumSizeHint() const {
  // The rows' height is the first row's once there is one, the style's before.
  // A scroll bar across takes its height from them: on the smallest screens
  // the window stays whole first.
  const int rows = kLeastRows * verticalHeader()->defaultSectionSize();
  const int height = 2 * frameWidth() + horizontalHeader()->sizeHint().height() + rows;
  return QSize(QTableView::minimumSizeHint().width(), height);
}

// Measures the first row and gives that height to all rows, which spares measuring each one. An
// empty or missing model keeps the last height. The early return on an equal height avoids a
// needless new layout, as this runs on many model changes.
void TLinkListView::fitRowHeight() {
  if (!model() || model()->rowCount(rootIndex()) == 0) return;
  const int height = std::max(1, sizeHintForRow(0));
  if (verticalHeader()->defaultSectionSize() == height) return;
  verticalHeader()->setDefaultSectionSize(height);
  updateGeometry();
}

void TLinkListView::changeEvent(QEvent* event) {
  // The base class goes first so that the row is measured with the new font or style already taken
  // in.
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitRowHeight();
}

// Treats the table as a list of rows. Home and End go to the first and last row rather than to the
// ends of the current row: with 12 rows End gives row 11, column 0. Left and Right scroll by one
// step and return the current index unchanged, so they don't move the current row.
QModelIndex TLinkListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
  const QModelIndex current = currentIndex();
  const int rows = model() ? model()->rowCount(rootIndex()) : 0;
  switch (cursorAction) {
    case MoveHome:
    case MoveEnd:
      if (rows == 0) return {};
      return model()->index(cursorAction == MoveHome ? 0 : rows - 1, 0, rootIndex());
    case MoveLeft:
    case MoveRight: {
      QScrollBar* bar = horizontalScrollBar();
      bar->setValue(bar->value() + (cursorAction == MoveLeft ? -bar->singleStep() : bar->singleStep()));
      return current;
    }
    default: return QTableView::moveCursor(cursorAction, modifiers);
  }
}

void TLinkListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Keeps the current cell in column 0: a click on row 5, column 3 makes row 5, column 0 current.
  // The call below enters this method again with column 0 and then takes the normal path, so the
  // recursion ends after one step. NoUpdate leaves the selection as the click made it.
  if (current.isValid() && current.column() != 0) {
    selectionModel()->setCurrentIndex(current.siblingAtColumn(0), QItemSelectionModel::NoUpdate);
    return;
  }
  QTableView::currentChanged(current, previous);
  // The old and the new current row's frames.
  for (const QModelIndex& i : {previous, current})
    if (i.isValid())
      viewport()->update(QRect(0, rowViewportPosition(i.row()), viewport()->width(), rowHeight(i.row())));
}

void TLinkListView::scrollContentsBy(int dx, int dy) {
  QTableView::scrollContentsBy(dx, dy);
  alignTopRow();
}

void TLinkListView::updateGeometries() {
  QTableView::updateGeometries();
  alignTopRow();
}

// At the end of its range Qt aligns the last row with the bottom edge, which cuts the top row.
// This puts the top row's start at the viewport's edge instead. Ten rows of 20 pixels in a
// 65-pixel viewport give a maximum of 7; Qt's offset would be 135, and it becomes 140. Both
// scrolling and a geometry update make Qt set its own offset again, so both overrides call this
// afterwards.
void TLinkListView::alignTopRow() {
  const QScrollBar* bar = verticalScrollBar();
  if (verticalScrollMode() != ScrollPerItem || bar->maximum() <= 0 || bar->value() != bar->maximum()) return;
  QHeaderView* rows = verticalHeader();
  const int top = rows->sectionPosition(rows->logicalIndex(bar->value()));
  // A negative position means there is no such section. An offset already in place needs no
  // repaint.
  if (top < 0 || rows->offset() == top) return;
  rows->setOffset(top);
  viewport()->update();
}

bool TLinkListView::viewportEvent(QEvent* event) {
  // Follows the hovered row for RowItemDelegate. Over the empty area below the rows indexAt gives
  // an invalid index, whose row is -1, the same value as for a mouse that has left. When the row
  // changes, the old and the new one are repainted across the whole width, and the event still
  // goes on to the base class.
  int row = hoverRow_;
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove: row = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint()).row(); break;
    case QEvent::HoverLeave:
    case QEvent::Leave: row = -1; break;
    default: break;
  }
  if (row != hoverRow_) {
    for (int r : {hoverRow_, row})
      if (r >= 0) viewport()->update(QRect(0, rowViewportPosition(r), viewport()->width(), rowHeight(r)));
    hoverRow_ = row;
  }
  return QTableView::viewportEvent(event);
}

// Draws one focus frame around the whole current row, after the cells so that they don't cover it.
// RowItemDelegate removes the focus state from the cells for this reason.
void TLinkListView::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  const QModelIndex current = currentIndex();
  if (!current.isValid() || !(hasFocus() || viewport()->hasFocus())) return;
  // The rectangle spans all columns, not just the visible part: it starts left of the viewport by
  // the scrolled distance, so the frame's sides scroll along with the content. visualRect mirrors
  // it later for right-to-left layouts.
  const QRect row(-horizontalHeader()->offset(), rowViewportPosition(current.row()), horizontalHeader()->length(),
                  rowHeight(current.row()));
  if (!row.intersects(event->rect())) return;
  QStyleOptionFocusRect o;
  QStyleOptionViewItem item;
  initViewItemOption(&item);
  // Calls the base class's assignment to copy the common fields (state, palette, font metrics)
  // while the option keeps its own type and version as a focus-rectangle option.
  o.QStyleOption::operator=(item);
  // Some styles draw a focus frame only after keyboard navigation; this flag makes them draw it
  // after a mouse click too.
  o.state |= QStyle::State_KeyboardFocusChange;
  const QPalette::ColorGroup group = (item.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  o.backgroundColor =
      item.palette.color(group, selectionModel()->isSelected(current) ? QPalette::Highlight : QPalette::Window);
  o.rect = style()->visualRect(layoutDirection(), viewport()->rect(), row);
  QPainter painter(viewport());
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &painter, this);
}

// ---- TLinkViews ----

TLinkViews::TLinkViews(TWWWDocForm& Form, TSiteTreeModel& SiteTreeModel, TViewsTiming Timing)
    : QObject(&Form), form_(Form), download_(Form.NimbDownload()), timing_(Timing) {
  // Refresh comes first because the models made below, in makeList and in makeInProgress are
  // handed this one object.
  Refresh = new TViewsRefresh(timing_, this);
  ReadyModel = new TLinkListModel(TLinkListKind::Ready, timing_, this);
  ReadyModel->SetRefresh(Refresh);
  InfoReadyTree = makeView(Form.LinksReadyPanel, "InfoReadyTree", ReadyModel, true);
  // The entries are filled in before makeList runs, which completes the null fields. The lambdas
  // made there keep references to these very elements, so they must stay where they are for the
  // life of this object.
  lists_[0] = {TLinkListKind::Queue, nullptr, nullptr, nullptr, &QueueActions, nullptr, kQueueTab, "Queue : "};
  lists_[1] = {TLinkListKind::Failed, nullptr, nullptr, nullptr, &FailedActions, nullptr, kFailedTab, "Failed : "};
  lists_[2] = {TLinkListKind::Ignored, nullptr, nullptr, nullptr, &IgnoredActions, nullptr, kIgnoredTab, "Ignored : "};
  lists_[3] = {TLinkListKind::Emails, nullptr, nullptr, nullptr, &EmailsActions, nullptr, kEmailsTab, "Emails : "};
  for (List& l : lists_) makeList(l);
  QueueModel = lists_[0].Model;
  QueueModel->SetList(&download_.Queue);
  FailedModel = lists_[1].Model;
  IgnoredModel = lists_[2].Model;
  EmailsModel = lists_[3].Model;
  InfoQueueTree = lists_[0].View;
  InfoFailedTree = lists_[1].View;
  InfoIgnoredTree = lists_[2].View;
  InfoEmailTree = lists_[3].View;
  QueuePopup = lists_[0].Popup;
  FailedPopup = lists_[1].Popup;
  IgnoredPopup = lists_[2].Popup;
  EmailsPopup = lists_[3].Popup;
  makeInProgress();

  captionTimer_.setSingleShot(true);
  captionTimer_.setInterval(int(timing_.ApplyPeriod.count()));
  connect(&captionTimer_, &QTimer::timeout, this, &TLinkViews::inProgressCaptionTick);

  form_.DownloadInfoTabs->installEventFilter(this);
  // The captions' bar paints its own background: a new count repaints the bar
  // alone, not the dock and the tab widget under it (the dock's title with
  // its buttons is costly to paint).
  form_.DownloadInfoTabs->tabBar()->setAutoFillBackground(true);
  LoadColumnWidths(mv::TWindowControls(""));  // the defaults until the window shows
  // From here on the models and views exist. The event handlers bound below use them without a
  // null check, so this order must hold.
  bindSiteTree(SiteTreeModel);
  bindEvents();
  Slots->SetThreadsCount(download_.Settings().System.ThreadsCount());
}

TLinkViews::~TLinkViews() = default;

TLinkListView* TLinkViews::makeView(QWidget* Panel, const char* Name, QAbstractItemModel* Model, bool Multi) {
  auto* view = new TLinkListView(Panel);
  view->setObjectName(Name);
  view->setSelectionMode(Multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  // The view makes no context menu of its own: eventFilter sees the right button's release and
  // starts a timer that opens the menu.
  view->setContextMenuPolicy(Qt::NoContextMenu);
  // Setting the model gives the view its selection model, so callers may connect to
  // selectionModel() only after this function has returned.
  view->setModel(Model);
  view->header()->setStretchLastSection(true);
  view->header()->setSectionsClickable(true);
  if (Panel->layout()) {
    Panel->layout()->setContentsMargins(0, 0, 0, 0);
    Panel->layout()->setSpacing(0);
    Panel->layout()->addWidget(view);
  }
  return view;
}

void TLinkViews::makeList(List& L) {
  QWidget* panel = L.Kind == TLinkListKind::Queue     ? form_.QueuedPanel
                   : L.Kind == TLinkListKind::Failed  ? form_.FailedPanel
                   : L.Kind == TLinkListKind::Ignored ? form_.IgnoredPanel
                                                      : form_.EmailsPanel;
  static const char* const names[] = {"InfoQueueTree", "InfoFailedTree", "InfoIgnoredTree", "InfoEmailTree"};
  // The index selects the view's name and its row in the action table, so the two arrays must keep
  // the same order: Queue, Failed, Ignored, Emails.
  const int n = L.Kind == TLinkListKind::Queue ? 0 : L.Kind == TLinkListKind::Failed ? 1 : L.Kind == TLinkListKind::Ignored ? 2 : 3;
  L.Model = new TLinkListModel(L.Kind, timing_, this);
  L.Model->SetRefresh(Refresh);
  L.Model->IsStartingURL = [this](const std::u16string& URL) { return download_.IsStartingURL(URL); };
  L.View = makeView(panel, names[n], L.Model, true);
  // Both objects are watched because key presses arrive at the view while mouse events arrive at
  // its viewport.
  L.View->installEventFilter(this);
  L.View->viewport()->installEventFilter(this);

  // The actions by tag: name, caption, short-cut.
  struct A {
    const char* name;
    const char* caption;
    QKeySequence key;
  };
  // An entry's position in its row is its tag, and the tag is what ListPopupClick switches on and
  // updateActionStates tests. Moving an entry means changing both of them. Tags 4 and 5 act on the
  // page that holds the link, not on the link itself.
  static const A table[4][6] = {
      {{"QGoToFile", "Locate file in project tree", {}},
       {"QBrowse", "Browse", Qt::Key_Return},
       {"QIgnoreFile", "Ignore selected", {}},
       {"QDeleteFile", "&Delete", Qt::Key_Delete},
       {"QParentGoToFileAct", "Locate file in project tree", {}},
       {"QParentBrowseAct", "Browse", {}}},
      {{"RGotoFile", "Locate file in project tree", {}},
       {"RBrowse", "Browse", Qt::Key_Return},
       {"RRetry", "Retry", {}},
       {"RDelete", "Delete", Qt::Key_Delete},
       {"RParentGoTioFile", "Locate file in project tree", {}},
       {"RParentBrowseAct", "Browse", {}}},
      {{"IGotoFile", "Locate file in project tree", {}},
       {"IBrowse", "Browse", Qt::Key_Return},
       {"IAddToQueue", "Add to Queue", {}},
       {"IDelete", "Delete", Qt::Key_Delete},
       {"IParentGoToFile", "Locate file in project tree", {}},
       {"IParentBrowse", "Browse", {}}},
      {{"EDelete", "Delete", Qt::Key_Delete},
       {"ECut", "Cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
       {"ECopy", "Copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
       {"ESendEmail", "Send Email", {}},
       {"EParentGoToFile", "Locate file in project tree", {}},
       {"EParentBrowse", "Browse", {}}},
  };
  L.Popup = new QMenu(L.View);
  QMenu* parent = nullptr;
  for (int tag = 0; tag < 6; ++tag) {
    auto* action = new QAction(table[n][tag].caption, L.Popup);
    action->setObjectName(table[n][tag].name);
    action->setData(tag);
    // Stays disabled until updateActionStates sees a selection, as the selection starts out empty.
    action->setEnabled(false);
    if (!table[n][tag].key.isEmpty()) {
      // Shown in the menu, working only while it is open.
      action->setShortcut(table[n][tag].key);
      action->setShortcutContext(Qt::WidgetShortcut);
    }
    const TLinkListKind kind = L.Kind;
    connect(action, &QAction::triggered, this, [this, kind, tag] { ListPopupClick(kind, tag); });
    (*L.Actions)[size_t(tag)] = action;
    // Separators go before tags 2 and 4. At tag 4 the submenu is created too, so parent is set
    // before tags 4 and 5 are added to it.
    if (tag == 2 || tag == 4) L.Popup->addSeparator();
    if (tag == 4) parent = L.Popup->addMenu("Parent page");
    (tag >= 4 ? parent : L.Popup)->addAction(action);
  }
  // Another right click within the delay restarts the timer, so the menu opens once. Pending
  // changes are applied just before it opens, so that it stands over up-to-date rows.
  L.PopupTimer = new QTimer(this);
  L.PopupTimer->setSingleShot(true);
  L.PopupTimer->setInterval(int(timing_.PopupDelay.count()));
  connect(L.PopupTimer, &QTimer::timeout, this, [this, &L] {
    FlushAll();
    L.Popup->popup(QCursor::pos());
  });
  connect(L.View->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, &L] { updateActionStates(L); });
  connect(L.View->header(), &QHeaderView::sectionClicked, this, [this, &L](int section) { headerClicked(L, section); });
  connect(L.View, &QAbstractItemView::doubleClicked, this, [this, &L] { OpenListRow(L.Kind, false); });
  connect(L.Model, &TLinkListModel::Applied, this, [this, &L] { updateCaption(L); });
}

void TLinkViews::makeInProgress() {
  Slots = new TTransferSlotModel(timing_, this);
  Slots->SetRefresh(Refresh);
  QWidget* panel = form_.InProgressPanel;
  auto* bar = new QToolBar(panel);
  bar->setObjectName("InProgressToolBar");
  if (panel->layout()) panel->layout()->addWidget(bar);
  InfoInProgressTree = makeView(panel, "InfoInProgressTree", Slots, false);
  // The viewport alone is watched here: a right click opens the Skip menu, while Enter has no
  // action of ours in this view.
  InfoInProgressTree->viewport()->installEventFilter(this);

  IpSkip = new QAction("Skip", this);
  IpSkip->setObjectName("IpSkip");
  IpSkip->setData(0);
  IpSkip->setEnabled(false);
  connect(IpSkip, &QAction::triggered, this, &TLinkViews::InProgressPopupClick);
  InProgressPopup = new QMenu(InfoInProgressTree);
  InProgressPopup->addAction(IpSkip);
  // The toolbar and the menu share one action, so enabling it on a selection change affects both
  // places.
  bar->addAction(IpSkip);

  auto* threads = new QMenu("Threads number", bar);
  const std::pair<const char*, int> buttons[] = {{"1 Connection", 1},   {"2 Connections", 2},  {"3 Connections", 3},
                                                 {"4 Connections", 4},  {"5 Connections", 5},  {"10 Connections", 10},
                                                 {"20 Connections", 20}};
  for (const auto& [caption, count] : buttons) {
    QAction* button = threads->addAction(caption);
    button->setData(count);
    const int n = count;
    connect(button, &QAction::triggered, this, [this, n] { SetConnectionsBtnOnClick(n); });
    ConnectionButtons.push_back(button);
  }
  auto* threadsButton = new QToolButton(bar);
  threadsButton->setText("Threads number");
  threadsButton->setMenu(threads);
  threadsButton->setPopupMode(QToolButton::InstantPopup);
  bar->addWidget(threadsButton);

  inProgressPopupTimer_.setSingleShot(true);
  inProgressPopupTimer_.setInterval(int(timing_.PopupDelay.count()));
  connect(&inProgressPopupTimer_, &QTimer::timeout, this, [this] { InProgressPopup->popup(QCursor::pos()); });
  connect(InfoInProgressTree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { IpSkip->setEnabled(InfoInProgressTree->selectionModel()->hasSelection()); });
  connect(Slots, &TTransferSlotModel::SlotsChanged, this, &TLinkViews::UpdateInProgressCaption);
}

void TLinkViews::bindEvents() {
  // The handlers are assigned, not added, so each replaces what the event held before. Additions
  // check that the link still belongs to its list; deletions pass the node on merely as a key to
  // find the row.
  TDownloadEventSynchronizer& ev = download_.Events();
  // Events of different threads may arrive out of order: a link that has left its
  // list already (its delete came first and found no row) gets no row.
  auto stillIn = [](void* List, const PNimbLink& Link) { return !List || Link->Owner() == List; };
  ev.OnNewQueue = [this, stillIn](void* List, const PNimbLink& Link) {
    if (stillIn(List, Link)) QueueModel->QueueAdd(Link);
  };
  ev.OnDelQueue = [this](void*, void* Node) { QueueModel->QueueDelete(Node); };
  ev.OnNewFailed = [this, stillIn](void* List, const PNimbLink& Link) {
    if (stillIn(List, Link)) FailedModel->QueueAdd(Link);
  };
  ev.OnDelFailed = [this](void*, void* Node) { FailedModel->QueueDelete(Node); };
  ev.OnNewIgnored = [this, stillIn](void* List, const PNimbLink& Link) {
    if (stillIn(List, Link)) IgnoredModel->QueueAdd(Link);
  };
  ev.OnDelIgnored = [this](void*, void* Node) { IgnoredModel->QueueDelete(Node); };
  ev.OnNewEmail = [this, stillIn](void* List, const PNimbLink& Link) {
    if (stillIn(List, Link)) EmailsModel->QueueAdd(Link);
  };
  ev.OnDelEmail = [this](void*, void* Node) { EmailsModel->QueueDelete(Node); };
  ev.OnNewReady = [this](void*, const PNimbLink&) {
    mv::TNimbDocument& doc = form_.NimbDocument();
    // While a project loads, ready links don't each ask for a new caption.
    if (doc.Status() != dsLoading) scheduleInProgressCaption();
  };
  ev.OnDelReady = [this](void*, void*) { scheduleInProgressCaption(); };
  ev.OnNewWorking = [this, stillIn](void* List, const PNimbLink& Link) {
    if (stillIn(List, Link)) Slots->NewWorking(Link);
  };
  ev.OnDelWorking = [this](void*, void* Node) {
    Slots->DelWorking(Node, download_.Settings().System.ThreadsCount());
    scheduleInProgressCaption();
  };
  ev.OnFetchStart = [this](void*, const PNimbLink& Link) { Slots->FetchStart(Link); };
  ev.OnFetchProgress = [this](void*, std::int32_t Percent, const PNimbLink& Link) {
    Slots->FetchProgress(Percent, Link);
  };
  ev.OnStatus = [this](void* Sender, TNimbConnectionStatus, const std::u16string& Text, const PNimbLink& Link) {
    // A status without a sender or a link can't be matched to a slot and is dropped.
    if (Sender && Link) Slots->Status(Link, Text);
  };
  ev.OnWork = [this](void*, TWorkMode, const TNimbConnectionInfo* Info, const PNimbLink& Link) {
    if (Info) Slots->Work(Link, *Info);
  };
  // The window's own handlers of these two run as well.
  auto threads = ev.OnThreadsCountChanged;
  ev.OnThreadsCountChanged = [this, threads](void* Sender) {
    Slots->SetThreadsCount(download_.Settings().System.ThreadsCount());
    if (threads) threads(Sender);
  };
  auto state = ev.OnStateChange;
  ev.OnStateChange = [this, state](void* Sender, TNimbState State, const PNimbLink& Link) {
    // Once the engine reports that it is ready, no slot should go on showing a transfer. The slots
    // are cleared before the window's handler runs, so it finds them idle.
    if (State == edsReady) Slots->MakeAllIdle();
    if (state) state(Sender, State, Link);
  };
  // This may be called from a worker thread, and widgets may be touched in the main thread only.
  // Value is captured by copy because the queued call runs after this one has returned.
  download_.OnBuildEmails = [this](TNimbDownload&, bool Value) {
    inMainThread(this, [this, Value] { SetPanelVisible(form_.EmailsPanel, Value); });
  };
  download_.OnBuildIgnored = [this](TNimbDownload&, bool Value) {
    inMainThread(this, [this, Value] { SetPanelVisible(form_.IgnoredPanel, Value); });
  };
}

void TLinkViews::bindSiteTree(TSiteTreeModel& SiteTreeModel) {
  QTreeView* tree = form_.AllTree;
  SiteTree = new TSiteTreeProxy(SiteTreeModel, this);
  SiteTree->IsStartingURL = [this](const std::u16string& Path) { return download_.IsStartingURL(Path); };
  // setModel gives the tree a new selection model, so the connection to selectionModel() below has
  // to come after it.
  tree->setModel(SiteTree);
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree->setContextMenuPolicy(Qt::NoContextMenu);
  tree->installEventFilter(this);
  tree->viewport()->installEventFilter(this);
  connect(tree, &QTreeView::doubleClicked, this, &TLinkViews::OpenSiteTreeNode);
  connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, tree] {
    if (SiteTreeSelectionChanged) SiteTreeSelectionChanged();
    if (!ShowImageFolder) return;
    QModelIndexList selected = tree->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
      ShowImageFolder("");
      return;
    }
    std::string path = mv::utf16ToAnsi(SiteTree->NodePath(selected.first()));
    // A node for which the proxy gives no path is looked up through the tree updater instead.
    if (path.empty()) path = form_.AllTreeUpdater().GetNodePath(SiteTree->nodeAt(selected.first()));
    ShowImageFolder(path);
  });
  treePopupTimer_.setSingleShot(true);
  treePopupTimer_.setInterval(int(timing_.PopupDelay.count()));
  connect(&treePopupTimer_, &QTimer::timeout, this, [this] {
    // The callback is read when the timer fires, so the window may set it after this object is
    // built.
    if (SiteTreePopup) SiteTreePopup(QCursor::pos());
  });
}

// Returns null for a kind that has no entry in lists_, such as Ready, whose view is kept apart
// from them. Callers check for it.
TLinkViews::List* TLinkViews::listOf(TLinkListKind Kind) {
  for (List& l : lists_)
    if (l.Kind == Kind) return &l;
  return nullptr;
}

TLinkViews::List* TLinkViews::listOfView(QObject* View) {
  for (List& l : lists_)
    if (l.View == View || (l.View && l.View->viewport() == View)) return &l;
  return nullptr;
}

bool TLinkViews::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_.DownloadInfoTabs && event->type() == QEvent::LayoutRequest) {
    // A caption asks the tab widget to lay itself out again; when no size it
    // goes by changed, that would only repaint it whole.
    QTabWidget* tabs = form_.DownloadInfoTabs;
    // Compares the three sizes with those of the last request let through. If they are equal the
    // event is swallowed by returning true; otherwise they are remembered and the tab widget lays
    // itself out as usual.
    const std::array<QSize, 3> sizes{tabs->tabBar()->sizeHint(), tabs->sizeHint(), tabs->minimumSizeHint()};
    if (sizes == tabSizes_) return true;
    tabSizes_ = sizes;
    return false;
  }
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
    // The timer is just started here; the event falls through to the view, which can finish its
    // own mouse handling before the menu opens.
    if (List* l = listOfView(watched)) l->PopupTimer->start();
    else if (form_.AllTree && watched == form_.AllTree->viewport()) treePopupTimer_.start();
    else if (watched == InfoInProgressTree->viewport()) inProgressPopupTimer_.start();
  } else if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (form_.AllTree && watched == form_.AllTree) {
        OpenSiteTreeNode();
        // Returning true keeps Enter from the view, which could otherwise act on the key as well.
        return true;
      }
      if (List* l = listOfView(watched)) {
        OpenListRow(l->Kind, true);
        return true;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

// Applies the changes the models still hold back. Handlers call this before they read the
// selection, so that the row numbers they get match the model's rows. The In Progress caption is
// brought up to date too if a request or a retry is pending.
void TLinkViews::FlushAll() {
  ReadyModel->Flush();
  for (List& l : lists_) l.Model->Flush();
  Slots->Flush();
  if (captionDue_ || captionTimer_.isActive()) UpdateInProgressCaption();
}

void TLinkViews::updateCaption(const List& L) {
  setCaption(L.Panel, TWWWDocForm::TabText(L.CaptionPrefix + std::to_string(L.Model->rowCount())));
  if (CountsChanged) CountsChanged();
}

void TLinkViews::setCaption(int Tab, const QString& Text) {
  QTabWidget* tabs = form_.DownloadInfoTabs;
  if (tabs->tabText(Tab) == Text) return;
  // Through the bar: the tab widget's own setter lays out and repaints all of
  // it, pages included, at every count (see eventFilter).
  tabs->tabBar()->setTabText(Tab, Text);
}

// The result's order is ready, failed, queue, ignored, emails, which differs from that of lists_.
// With 3 queued links and 1 failed, out[2] is 3 and out[1] is 1. The first number is the count
// last shown in the caption, not a fresh one from the engine.
std::array<int, 5> TLinkViews::Counts() const {
  std::array<int, 5> out{readyShown_};
  for (const List& L : lists_) {
    const int n = L.Model ? L.Model->rowCount() : 0;
    switch (L.Kind) {
      case TLinkListKind::Failed: out[1] = n; break;
      case TLinkListKind::Queue: out[2] = n; break;
      case TLinkListKind::Ignored: out[3] = n; break;
      case TLinkListKind::Emails: out[4] = n; break;
      default: break;
    }
  }
  return out;
}

void TLinkViews::scheduleInProgressCaption() {
  captionDue_ = true;
  Refresh->Ask(&captionDue_, [this] {
    // The flag is tested again because a direct update, for example from FlushAll, may have shown
    // the caption and cleared it since the request was made.
    if (captionDue_) inProgressCaptionTick();
  });
}

void TLinkViews::UpdateInProgressCaption() { showInProgressCaption(download_.Ready.Count()); }

void TLinkViews::inProgressCaptionTick() {
  // A worker that files a link holds the list: the window does not wait for it
  // (nor run its loop inside the wait) for a count it shows a moment later.
  int ready = 0;
  // When the count can't be had now, the timer tries again after ApplyPeriod. captionDue_ keeps
  // its value, so a flush in the meantime still updates the caption.
  if (!download_.Ready.TryCount(ready)) {
    captionTimer_.start();
    return;
  }
  showInProgressCaption(ready);
}

void TLinkViews::showInProgressCaption(int Ready) {
  // This update answers all pending requests, so the retry timer and the flag are both cleared.
  // With 12 ready links and 5 slots the text passed on is "Downloaded - 12 files(s), 5 threads".
  captionTimer_.stop();
  captionDue_ = false;
  readyShown_ = Ready;
  setCaption(kInProgressTab, TWWWDocForm::TabText("Downloaded - " + std::to_string(readyShown_) + " files(s), " +
                                                   std::to_string(Slots->SlotCount()) + " threads"));
  if (CountsChanged) CountsChanged();
}

// Hides or shows a page without removing it, so the indexes in Tab stay valid. If the current page
// is to be hidden, the nearest visible one to its left is chosen first: with page 4 hidden, hiding
// page 5 goes to page 3. If there is none, the choice is left to Qt. A panel that is not in the
// tabs is ignored.
void TLinkViews::SetPanelVisible(QWidget* Panel, bool Visible) {
  QTabWidget* tabs = form_.DownloadInfoTabs;
  const int at = tabs->indexOf(Panel);
  if (at < 0) return;
  if (!Visible && tabs->currentIndex() == at) {
    for (int before = at - 1; before >= 0; --before)
      if (tabs->isTabVisible(before)) {
        tabs->setCurrentIndex(before);
        break;
      }
  }
  tabs->setTabVisible(at, Visible);
}

std::vector<int> TLinkViews::selectedRows(QAbstractItemView* View) const {
  std::vector<int> rows;
  for (const QModelIndex& i : View->selectionModel()->selectedRows()) rows.push_back(i.row());
  // The selection model promises no order, so the rows are sorted. Callers take front() as the
  // topmost selected row.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// One selected row enables all six actions and no selection disables them all. With three rows
// selected in the Queue, only tags 2 and 3 stay enabled; in Emails only tag 0 does.
void TLinkViews::updateActionStates(List& L) {
  const size_t n = selectedRows(L.View).size();
  for (int tag = 0; tag < 6; ++tag) {
    // Actions that work on the whole selection: the move and Delete.
    const bool onSelection = L.Kind == TLinkListKind::Emails ? tag == 0 : (tag == 2 || tag == 3);
    (*L.Actions)[size_t(tag)]->setEnabled(n == 1 || (n > 1 && onSelection));
  }
}

void TLinkViews::headerClicked(List& L, int Section) {
  FlushAll();
  Qt::SortOrder order = Qt::AscendingOrder;
  // A click on the column already sorted by reverses the order; another column starts ascending.
  // The header's arrow is set by hand to match what the model was told.
  if (L.Model->SortColumn() == Section)
    order = L.Model->SortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  L.Model->sort(Section, order);
  L.View->header()->setSortIndicatorShown(true);
  L.View->header()->setSortIndicator(Section, order);
}

std::string TLinkViews::baseURL() const { return form_.NimbServer().GetBaseURL(); }

bool TLinkViews::onlineTranslation() const {
  return download_.Settings().LinksTranslation.Translatation() == eltOnline;
}

void TLinkViews::browse(const std::string& URL) {
  form_.BrowseTabContainer->setCurrentIndex(0);
  if (Navigate) Navigate(URL);
}

// Opens the topmost selected row. An e-mail address goes to the mail program. For other lists, a
// double click in online mode uses the stored URL as it is; Enter, or any other mode, puts the
// server's base URL in front of it.
void TLinkViews::OpenListRow(TLinkListKind Kind, bool Enter) {
  FlushAll();
  List* l = listOf(Kind);
  if (!l) return;
  const std::vector<int> rows = selectedRows(l->View);
  if (rows.empty()) return;
  const std::string url = ansi(l->Model->URL(rows.front()));
  if (Kind == TLinkListKind::Emails) {
    openMail(url);
    return;
  }
  browse(!Enter && onlineTranslation() ? url : baseURL() + url);
}

void TLinkViews::openMail(const std::string& Address) {
  const std::string target = "mailto:" + Address;
  if (OpenShell)
    OpenShell(target);
  else
    QDesktopServices::openUrl(QUrl(qt(target)));
}

void TLinkViews::ListPopupClick(TLinkListKind Kind, int Tag) {
  FlushAll();
  List* l = listOf(Kind);
  if (!l) return;
  const std::vector<int> rows = selectedRows(l->View);
  if (rows.empty()) return;
  const std::string url = ansi(l->Model->URL(rows.front())), page = ansi(l->Model->Page(rows.front()));
  if (Kind == TLinkListKind::Emails) {
    switch (Tag) {
      // Breaking out of either switch leads to the deletion at the end, which takes all selected
      // rows. The other cases return, and apart from the move they use the topmost row alone.
      case 0: break;  // Delete, below
      case 1: emailCutOrCopy(true); return;
      case 2: emailCutOrCopy(false); return;
      case 3: openMail(url); return;
      case 4: LocateInProjectTree(page); return;
      case 5: browse(baseURL() + page); return;
    }
  } else {
    switch (Tag) {
      case 0: LocateInProjectTree(url); return;
      case 1: browse(url); return;
      case 2: move(*l); return;
      case 3: break;  // Delete, below
      case 4: LocateInProjectTree(page); return;
      case 5: browse(baseURL() + page); return;
    }
  }
  // All URLs are gathered before the callback runs, because deleting would shift the row numbers
  // still to be read.
  std::vector<std::string> urls;
  for (int r : rows) urls.push_back(ansi(l->Model->URL(r)));
  if (DeleteURLs) DeleteURLs(std::move(urls));
}

// Moves the selected links: from the Queue to Ignored with a reason set, from Failed back to the
// Queue with the reason cleared, from Ignored to the Queue with the reason left alone. Emails must
// not come here, as any kind but Queue and Failed is taken for Ignored; ListPopupClick handles
// them separately.
void TLinkViews::move(List& L) {
  TNimbBaseLinks* source = L.Kind == TLinkListKind::Queue    ? &download_.Queue
                           : L.Kind == TLinkListKind::Failed ? &download_.Failed
                                                             : &download_.Ignored;
  TNimbBaseLinks* target = L.Kind == TLinkListKind::Queue ? &download_.Ignored : &download_.Queue;
  // The links are collected before locking, since the work run while waiting for the locks may
  // change the model's rows and make the row numbers stale.
  std::vector<PNimbLink> links;
  for (int r : selectedRows(L.View))
    if (const PNimbLink& link = L.Model->Row(r).Link) links.push_back(link);
  // Target before source, as the lists take their locks; both acquires run the
  // main-thread work that waits meanwhile.
  const TLinksWriteGuard targetLock(*target);
  const TLinksWriteGuard sourceLock(*source);
  // With both locks held, links that left the source list during the wait are dropped.
  std::vector<PNimbLink> moving;
  for (const PNimbLink& link : links)
    if (source->IndexOfURL(erAggresive, link->URL()) >= 0) moving.push_back(link);
  for (const PNimbLink& link : moving) {
    PNimbLink copy = TNimbLink::CreateFrom(*link);
    copy->Assign(*link);
    if (L.Kind == TLinkListKind::Queue) copy->SetReason(kIgnoredByUser);
    if (L.Kind == TLinkListKind::Failed) copy->SetReason({});
    // The index is looked up for each link anew, because every deletion shifts those behind it:
    // after removing index 2, the link at 5 is at 4. A URL already moved in this loop isn't found
    // again and is skipped.
    const int at = source->IndexOfURL(erAggresive, link->URL());
    if (at < 0) continue;
    source->Delete(at);
    target->Add(copy);
  }
}

// Works on the topmost selected address. It is looked up in the engine's list under a lock, for
// writing when cutting and for reading when copying, and an address no longer there leaves the
// clipboard alone. The scopes end before the clipboard is touched, so no lock is held meanwhile.
void TLinkViews::emailCutOrCopy(bool Cut) {
  const std::vector<int> rows = selectedRows(InfoEmailTree);
  if (rows.empty()) return;
  const QString address = EmailsModel->URL(rows.front());
  TNimbBaseLinks& emails = download_.Emails;
  std::string text;
  bool found = false;
  if (Cut) {
    const TLinksWriteGuard lock(emails);
    const int at = emails.IndexOfURL(erAggresive, address.toStdU16String());
    found = at >= 0;
    if (found) emails.Delete(at);
  } else {
    const TLinksReadGuard lock(emails);
    found = emails.IndexOfURL(erAggresive, address.toStdU16String()) >= 0;
  }
  if (!found) return;
  if (SetClipboardText)
    SetClipboardText(ansi(address));
  else
    QApplication::clipboard()->setText(address);
}

void TLinkViews::InProgressPopupClick() {
  FlushAll();
  for (int r : selectedRows(InfoInProgressTree)) {
    // The link is held by value, so it outlives a change of the slot. An idle slot has no link and
    // is passed over; the first one found is stopped and the loop ends.
    const PNimbLink link = Slots->Slot(r).Link;
    if (!link) continue;
    // The fetcher may be copying the link: the reason is written under the
    // Working list's lock.
    {
      const TLinksWriteGuard lock(download_.Working);
      link->SetReason(kSkippedByTheUser);
    }
    // Comes after the inner scope, so the Working list's lock is free again, and the reason is
    // already on the link when it is stopped.
    download_.StopLink(link);
    return;
  }
}

// Changes the setting alone. The slots follow in the OnThreadsCountChanged handler.
void TLinkViews::SetConnectionsBtnOnClick(int Count) { download_.Settings().System.SetThreadsCount(Count); }

void TLinkViews::LocateInProjectTree(const std::string& URL) {
  QTreeView* tree = form_.AllTree;
  form_.ViewTabs->setCurrentIndex(0);
  tree->clearSelection();
  mv::TSiteTreeNode* node = form_.AllTreeUpdater().FindNode(mv::ansiToUtf16(URL));
  // A URL with no node, or whose node has no index in the proxy, is handed to Navigate instead,
  // and the tree stays without a selection.
  const QModelIndex at = node ? SiteTree->indexOf(node) : QModelIndex();
  if (!at.isValid()) {
    if (Navigate) Navigate(URL);
    return;
  }
  tree->clearSelection();
  // Expands each ancestor up to the root, as the row shows only when all of them are open.
  for (QModelIndex p = at.parent(); p.isValid(); p = p.parent()) tree->expand(p);
  tree->expand(at);
  tree->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  tree->scrollTo(at);
  tree->setFocus();
}

// Opens the first selected node. A stored image just switches the container to page 1, any other
// stored file is browsed through the server, and a folder has its own lookup below. What remains
// is not stored: online mode uses the path itself, other modes go through the server.
void TLinkViews::OpenSiteTreeNode() {
  QTreeView* tree = form_.AllTree;
  const QModelIndexList selected = tree->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  const std::u16string path = SiteTree->NodePath(selected.first());
  if (path.empty()) return;
  if (ClearHighlight) ClearHighlight();
  mv::TNimbDocument& doc = form_.NimbDocument();
  const std::string page = mv::utf16ToAnsi(path);
  if (doc.Contains(path, mv::StateBit(lsReady))) {
    if (QString::fromStdU16String(doc.GetContentType(path)).toUpper().contains("IMAGE/")) {
      form_.BrowseTabContainer->setCurrentIndex(1);
    } else {
      browse(baseURL() + page);
    }
    return;
  }
  if (path.ends_with(u'/')) {
    // A folder is browsed offline in any mode: its stored index page, else the
    // server's page saying it is not stored.
    for (const char16_t* name : {u"index.html", u"index.htm", u"default.htm", u"default.html", u"index.php"}) {
      if (doc.Contains(path + name, mv::StateBit(lsReady))) {
        browse(baseURL() + mv::utf16ToAnsi(path + name));
        return;
      }
    }
    browse(baseURL() + page);
    return;
  }
  browse(onlineTranslation() ? page : baseURL() + page);
}

void TLinkViews::LoadColumnWidths(const mv::TWindowControls& Controls) {
  // Views are matched to ControlsViews() by position, so this order must agree with that table and
  // with SaveColumnWidths. The Emails view is not among them. The loops stop at the shorter side,
  // so surplus views or widths are ignored.
  const TLinkListView* views[] = {InfoReadyTree, InfoInProgressTree, InfoQueueTree, InfoFailedTree, InfoIgnoredTree};
  const auto& defaults = mv::ControlsViews();
  for (size_t v = 0; v < defaults.size() && v < std::size(views); ++v) {
    const std::vector<int> widths = Controls.ColumnWidths(defaults[v].TreeName, defaults[v].Widths);
    for (size_t i = 0; i < widths.size() && int(i) < views[v]->header()->count(); ++i)
      views[v]->header()->resizeSection(int(i), widths[i]);
  }
}

void TLinkViews::SaveColumnWidths(mv::TWindowControls& Controls) const {
  const TLinkListView* views[] = {InfoReadyTree, InfoInProgressTree, InfoQueueTree, InfoFailedTree, InfoIgnoredTree};
  const auto& defaults = mv::ControlsViews();
  for (size_t v = 0; v < defaults.size() && v < std::size(views); ++v) {
    std::vector<int> widths;
    // Widths are read by logical index, the same way LoadColumnWidths applies them, so columns the
    // user has moved still get their own widths back.
    for (int i = 0; i < views[v]->header()->count(); ++i) widths.push_back(views[v]->header()->sectionSize(i));
    Controls.SetColumnWidths(defaults[v].TreeName, widths);
  }
}
