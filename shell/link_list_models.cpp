/*
 * Turns streams of link events into table rows that change in batches. For the link lists,
 * QueueAdd and QueueDelete only record work. A timer or the shared TViewsRefresh then leads to
 * tick and apply, which removes rows first, appends new ones next and reports the change last. The
 * transfer slots change at once, but their repaint is gathered as one dirty range until Flush.
 * Both models find their rows by a number kept in the link's TreeNode, so sorting or removing
 * other rows does not disturb a later event. Painting never waits for a link's texts; sorting,
 * flushing and direct reads may.
 */
#include "shell/link_list_models.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>

#include "engine/connection_info.h"
#include "foundation/deferred_release.h"
#include "resources/ui/ui_resources.h"
#include "shell/view_icons.h"

namespace {

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

const QString kEmpty;

// The text of a level; the usual ones made once and shared by every row.
QString levelText(int Level) {
  // Levels 0 to 99 come from the table: 42 returns the string made on the first call. 100 or -1
  // falls outside it and is formatted anew each time.
  static const std::vector<QString> texts = [] {
    std::vector<QString> t;
    for (int i = 0; i < 100; ++i) t.push_back(QString::number(i));
    return t;
  }();
  return Level >= 0 && Level < int(texts.size()) ? texts[size_t(Level)] : QString::number(Level);
}

// New rows one tick of a list inserts; more wait for the next pass.
constexpr size_t kMostAddsPerTick = 2000;

// When a row's link texts could not be read (a worker held their lock), the
// next try comes this much later: a main thread that tried again at once would
// keep the processor from the worker it waits for.
constexpr std::chrono::milliseconds kTextsRetry{5};

// Also the starting value of unread_. A place counts queued rows from the front, so no real row
// reaches it.
constexpr size_t kNoUnread = SIZE_MAX;

// The rows whose texts a list keeps at most: more than all views show.
constexpr size_t kMostReadTexts = 512;

}  // namespace

// Counting starts at 1, which leaves 0 to mean "no row" in a TreeNode. Keys only grow, and
// QueueDelete's binary search depends on that. The counter has no lock, so calls must stay in one
// thread.
std::uint64_t NewRowKey() {
  static std::uint64_t next = 0;
  return ++next;
}

// ---- TViewsRefresh ----

TViewsRefresh::TViewsRefresh(TViewsTiming Timing, QObject* Parent) : QObject(Parent), timing_(Timing) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &TViewsRefresh::refresh);
}

// The first Show of each Who is kept and later ones are dropped, so a Show should look up the
// current state when it runs rather than carry values from the time of asking.
void TViewsRefresh::Ask(const void* Who, std::function<void()> Show) {
  for (const auto& a : asked_)
    if (a.first == Who) return;
  asked_.emplace_back(Who, std::move(Show));
  // A running timer is left alone. Restarting it at each change would push the refresh back for as
  // long as changes keep coming.
  if (timer_.isActive()) return;
  using namespace std::chrono;
  const auto now = steady_clock::now();
  // With the default 100 and 500 ms: if the last refresh was 120 ms ago, gap is 380 and the timer
  // waits 380 ms. If it was 2 s ago, gap is -1500 and ApplyPeriod's 100 ms wins. Rounding up keeps
  // the timer from being set short of the gap.
  const auto gap = ceil<milliseconds>(shown_ + timing_.RefreshGap - now);
  timer_.start(int(std::max(timing_.ApplyPeriod, gap).count()));
}

void TViewsRefresh::refresh() {
  // Set before the Shows run, so that one asking again from inside its Show already measures its
  // wait from this refresh.
  shown_ = std::chrono::steady_clock::now();
  ++refreshes_;
  // A Show that asks again (more to come) waits for the next refresh.
  std::vector<std::pair<const void*, std::function<void()>>> asked;
  // Ask appends to asked_, so the loop must not walk that vector itself: a Show that asks again
  // could reallocate it under the iteration.
  asked.swap(asked_);
  for (auto& a : asked) a.second();
}

// ---- TLinkListModel ----

TLinkListModel::TLinkListModel(TLinkListKind Kind, TViewsTiming Timing, QObject* parent)
    : QAbstractTableModel(parent), kind_(Kind), columns_(int(Columns(Kind).size())), period_(Timing.ApplyPeriod) {
  timer_.setSingleShot(true);
  timer_.setInterval(int(period_.count()));
  connect(&timer_, &QTimer::timeout, this, &TLinkListModel::tick);
  repaintTimer_.setSingleShot(true);
  repaintTimer_.setInterval(int(kTextsRetry.count()));
  connect(&repaintTimer_, &QTimer::timeout, this, [this] {
    // Cleared before the signal: if a repainted row finds its link still busy, it sets the flag
    // again and data starts another round.
    busyShown_ = false;
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, columns_ - 1));
  });
}

// An earlier appointment stands, even when After is shorter. apply stops the timer first, so tick
// can set a new delay after it.
void TLinkListModel::schedule(std::chrono::milliseconds After) {
  if (!timer_.isActive()) timer_.start(int(After.count()));
}

void TLinkListModel::scheduleChanges() {
  // refresh_ is a QPointer and turns null when the shared refresher is destroyed; the model then
  // goes on with its own timer.
  if (refresh_)
    refresh_->Ask(this, [this] { tick(); });
  else
    schedule(period_);
}

// Whatever one pass leaves over is continued on the model's own timer, also when a window refresh
// started it. A zero delay lets the event loop handle input and paints between two batches.
void TLinkListModel::tick() {
  apply(kMostAddsPerTick);
  if (textsBusy_)
    schedule(kTextsRetry);
  else if (HasPending())
    schedule(std::chrono::milliseconds(0));
}

// The order here is tied to fieldOf and to the fixed column numbers in data; a column that moves
// must move in all three. The length of the list also becomes columns_.
QStringList TLinkListModel::Columns(TLinkListKind Kind) {
  switch (Kind) {
    case TLinkListKind::Ready: return {"Url", "Size", "Level", "Page"};
    case TLinkListKind::Queue: return {"URL", "Level", "Page"};
    case TLinkListKind::Failed: return {"URL", "Error", "Level", "Page"};
    case TLinkListKind::Ignored: return {"URL", "Reason", "Level", "Page"};
    case TLinkListKind::Emails: return {"Adress", "Level", "Page"};
  }
  return {};
}

void TLinkListModel::QueueAdd(const PNimbLink& Link) {
  if (!Link) return;
  TLinkRow row;
  row.Key = NewRowKey();
  if (kind_ == TLinkListKind::Failed) row.Info.Set(Link->ErrorText());
  if (kind_ == TLinkListKind::Ignored) row.Info.Set(Link->Reason());
  row.Link = Link;
  // Recorded while the row still waits, so that a delete arriving before the next pass already
  // carries a key and can find the row in pendingAdds_.
  Link->TreeNode.store(RowNode(row.Key));
  // Counted from pendingBase_ and not from the front of the deque, so the number stays right when
  // apply takes rows off the front.
  const size_t place = pendingBase_ + pendingAdds_.size();
  pendingAdds_.push_back(std::move(row));
  // Rows read their texts in order: after one that could not, the next wait too.
  if (unread_ == kNoUnread && !textsReadable(pendingAdds_.back(), false)) unread_ = place;
  scheduleChanges();
}

// Key 0 means the link left before a row was recorded for it. Which row that is cannot be told
// here, so recheck_ has apply compare owners later. Without a list_ there is nothing to compare
// with and the event is dropped.
void TLinkListModel::QueueDelete(void* Node) {
  const std::uint64_t key = RowKey(Node);
  if (key == 0) {
    if (list_) {
      recheck_ = true;
      scheduleChanges();
    }
    return;
  }
  // The adds waiting are in the order of their keys.
  const auto it = std::lower_bound(pendingAdds_.begin(), pendingAdds_.end(), key,
                                   [](const TLinkRow& Row, std::uint64_t Key) { return Row.Key < Key; });
  // On a match the entry stays in the deque without its link, as erasing it would shift the places
  // that unread_ counts. A key in pendingDeletes_ therefore never names a live row that is still
  // waiting.
  if (it != pendingAdds_.end() && it->Key == key && it->Link) {
    // Added and deleted before it was shown: the row never shows.
    released_.push_back(std::move(it->Link));
  } else {
    pendingDeletes_.insert(key);
  }
  scheduleChanges();
}

// SIZE_MAX does two things in apply: it lifts the limit on new rows and makes the read of a busy
// link wait instead of stopping the pass.
void TLinkListModel::Flush() { apply(SIZE_MAX); }

bool TLinkListModel::textsReadable(const TLinkRow& Row, bool Wait) {
  // A read also derives the link's URL, which the link keeps for the paints.
  if (Wait) {
    (void)Row.Link->URL();
    return true;
  }
  std::u16string url, base;
  return Row.Link->TryURLAndBaseURL(url, base);
}

// The pointer leads into read_ and holds only until a later call clears the map, so callers copy
// what they need before asking for another row. With Wait the result is never null.
const TLinkListModel::Texts* TLinkListModel::texts(const TLinkRow& Row, bool Wait) const {
  if (auto it = read_.find(Row.Key); it != read_.end()) return &it->second;
  std::u16string url, base;
  if (Wait) {
    url = Row.Link->URL();
    base = Row.Link->BaseURL();
  } else if (!Row.Link->TryURLAndBaseURL(url, base)) {
    return nullptr;
  }
  // Dropping the whole map keeps it bounded without tracking age; visible rows are simply read
  // again at their next paint.
  if (read_.size() >= kMostReadTexts) read_.clear();
  return &read_.emplace(Row.Key, Texts{qs(url), qs(base)}).first->second;
}

// Index must be an existing row; it is not checked. The returned string is a copy and outlives the
// cache entry.
QString TLinkListModel::URL(int Index) const { return texts(rows_[size_t(Index)], true)->URL; }

QString TLinkListModel::Page(int Index) const { return texts(rows_[size_t(Index)], true)->Page; }

void TLinkListModel::apply(size_t MostAdds) {
  timer_.stop();
  if (!HasPending()) return;
  bool changed = false;
  if (!pendingDeletes_.empty()) {
    // Ranges of rows to delete, found in one pass that ends once all are found.
    std::vector<std::pair<int, int>> ranges;
    // Counting hits lets the scan end early. A key that matches no row keeps the count short, and
    // the scan then runs through the whole list.
    size_t found = 0;
    for (int i = 0; i < int(rows_.size()) && found < pendingDeletes_.size(); ++i) {
      if (!pendingDeletes_.count(rows_[size_t(i)].Key)) continue;
      ++found;
      // Ranges include both ends. Deleting rows 1, 2 and 5 gives (1,2) and (5,5), so the views get
      // two removals instead of three.
      if (!ranges.empty() && ranges.back().second == i - 1)
        ranges.back().second = i;
      else
        ranges.emplace_back(i, i);
    }
    // Taken from the back: removing row 5 leaves 1 and 2 where they were, while the other order
    // would shift the ranges still to come.
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
      beginRemoveRows({}, r->first, r->second);
      // The links move out before the erase, which would otherwise drop the rows' references in
      // this thread.
      releaseLinks(r->first, r->second + 1);
      rows_.erase(rows_.begin() + r->first, rows_.begin() + r->second + 1);
      endRemoveRows();
      changed = true;
    }
    pendingDeletes_.clear();
  }
  // The first MostAdds live rows in the order they came, and the dropped
  // ones among them. Those whose link texts were not read yet are read now;
  // a flush waits for their lock, a tick stops at a row whose lock is held.
  size_t take = 0, live = 0;
  textsBusy_ = false;
  // take counts entries used up, live those that become rows. With MostAdds 2 and the queue A,
  // dropped, B, dropped, C, the loop stops at C with take 4 and live 2, so trailing dropped
  // entries leave in the same pass.
  for (; take < pendingAdds_.size(); ++take) {
    TLinkRow& r = pendingAdds_[take];
    if (!r.Link) continue;
    if (live == MostAdds) break;
    if (unread_ != kNoUnread && pendingBase_ + take >= unread_ && !textsReadable(r, MostAdds == SIZE_MAX)) {
      textsBusy_ = true;
      break;
    }
    ++live;
  }
  // Rows before take have been read by now, so the mark moves up to the first one left. With
  // pendingBase_ 2000 and a stop at take 300, it becomes 2300, which is also pendingBase_ after
  // this pass. A mark further on stays as it is.
  if (unread_ != kNoUnread)
    unread_ = take == pendingAdds_.size() ? kNoUnread : std::max(unread_, pendingBase_ + take);
  if (live > 0) {
    const int first = int(rows_.size());
    // Qt wants the last new row itself, hence the -1; live must be above 0 or the range would be
    // reversed.
    beginInsertRows({}, first, first + int(live) - 1);
    for (size_t i = 0; i < take; ++i) {
      TLinkRow& r = pendingAdds_[i];
      if (!r.Link) continue;
      rows_.push_back(std::move(r));
    }
    endInsertRows();
    changed = true;
  }
  pendingAdds_.erase(pendingAdds_.begin(), pendingAdds_.begin() + ptrdiff_t(take));
  pendingBase_ += take;
  // Places may restart at 0 only because an emptied queue has just set unread_ to kNoUnread; no
  // old place is left to compare with.
  if (pendingAdds_.empty()) pendingBase_ = 0;
  // Rows added after their link left (its delete came first, naming no row),
  // once all rows are in.
  if (recheck_ && pendingAdds_.empty()) {
    recheck_ = false;
    // Goes backwards and removes each run of neighbouring strays at once. After a run, i stands at
    // its first row, and the loop's step goes on to the row before it.
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
      const PNimbLink& l = rows_[size_t(i)].Link;
      if (!l || l->Owner() == list_) continue;
      int first = i;
      while (first > 0 && rows_[size_t(first - 1)].Link && rows_[size_t(first - 1)].Link->Owner() != list_) --first;
      beginRemoveRows({}, first, i);
      releaseLinks(first, i + 1);
      rows_.erase(rows_.begin() + first, rows_.begin() + i + 1);
      endRemoveRows();
      changed = true;
      i = first;
    }
  }
  // Also holds the links of rows dropped while waiting. Their empty entries keep HasPending true,
  // so a pass does come to hand them over.
  if (!released_.empty()) {
    mv::deferredRelease().Give(std::move(released_));
    released_ = {};
  }
  // A pass that only discarded cancelled adds changes no row and stays silent.
  if (changed) emit Applied();
}

void TLinkListModel::releaseLinks(int First, int End) {
  for (int i = First; i < End; ++i) released_.push_back(std::move(rows_[size_t(i)].Link));
}

// A plain scan, since sort can leave the rows in an order unrelated to their keys.
int TLinkListModel::RowOfKey(std::uint64_t Key) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Key == Key) return int(i);
  return -1;
}

int TLinkListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int TLinkListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns_;
}

// The same text sits in different columns by kind: Page is column 2 for Queue but column 3 for
// Failed. Columns without a field give Field::None, which shows as empty text.
TLinkListModel::Field TLinkListModel::fieldOf(int Column) const {
  switch (kind_) {
    case TLinkListKind::Queue:
    case TLinkListKind::Emails:
      return Column == 0 ? Field::URL : Column == 1 ? Field::Level : Column == 2 ? Field::Page : Field::None;
    case TLinkListKind::Failed:
    case TLinkListKind::Ignored:
      return Column == 0   ? Field::URL
             : Column == 1 ? Field::Info
             : Column == 2 ? Field::Level
             : Column == 3 ? Field::Page
                           : Field::None;
    case TLinkListKind::Ready:
      return Column == 0 ? Field::URL : Column == 2 ? Field::Level : Column == 3 ? Field::Page : Field::None;
  }
  return Field::None;
}

QString TLinkListModel::field(const TLinkRow& Row, int Column, bool Wait) const {
  switch (fieldOf(Column)) {
    case Field::URL:
    case Field::Page: {
      const Texts* t = texts(Row, Wait);
      if (!t) {
        // Tells data to start the repaint timer, so the empty cell is filled in later. With Wait
        // set this branch is not reached, and sort never triggers a repaint this way.
        busyShown_ = true;
        return {};
      }
      return fieldOf(Column) == Field::URL ? t->URL : t->Page;
    }
    // Read from the link at each paint, so a changed level shows without a change to the row; Info
    // stays as it was when queued.
    case Field::Level: return levelText(Row.Link->Level.load());
    case Field::Info: return qs(Row.Info.Get());
    case Field::None: break;
  }
  return kEmpty;
}

bool TLinkListModel::isStart(const TLinkRow& Row) const {
  // Tested first, so that lists without a starting-URL check do not read link texts just to choose
  // a font or icon.
  if (!IsStartingURL) return false;
  const Texts* t = texts(Row, false);
  if (!t) {
    busyShown_ = true;
    return false;
  }
  return IsStartingURL(t->URL.toStdU16String());
}

QVariant TLinkListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
  const TLinkRow& row = rows_[size_t(index.row())];
  const int column = index.column();
  const bool startMarks = kind_ == TLinkListKind::Queue || kind_ == TLinkListKind::Failed || kind_ == TLinkListKind::Ignored;
  QVariant out;
  switch (role) {
    case Qt::DisplayRole:
      // Column 3 is the page column of these two kinds. Queue rows are also checked for starting
      // URLs, but only for the bold font.
      if (column == 3 && (kind_ == TLinkListKind::Failed || kind_ == TLinkListKind::Ignored) && isStart(row))
        out = QStringLiteral("(Start URL)");
      else
        out = field(row, column, false);
      break;
    case Qt::DecorationRole:
      if (column != 0) break;
      out = ViewIcon(QStringLiteral("list_%1")
                         .arg((kind_ == TLinkListKind::Failed || kind_ == TLinkListKind::Ignored) && isStart(row) ? 3 : 0));
      break;
    case Qt::FontRole:
      if (startMarks && isStart(row)) {
        QFont bold = QApplication::font();
        bold.setBold(true);
        out = bold;
      }
      break;
    case Qt::BackgroundRole:
      // sortColumn_ is -1 until the first sort, so no column is tinted before then.
      if (column == sortColumn_) out = QColor(0xF7, 0xF7, 0xF7);
      break;
    default: break;
  }
  // A row shown while a worker held its link's texts is shown again shortly.
  if (busyShown_ && !repaintTimer_.isActive()) repaintTimer_.start();
  return out;
}

QVariant TLinkListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const QStringList columns = Columns(kind_);
  return section >= 0 && section < columns.size() ? QVariant(columns[section]) : QVariant();
}

void TLinkListModel::sort(int column, Qt::SortOrder order) {
  // A column outside the table leaves rows, sort column and order untouched.
  if (column < 0 || column >= columnCount()) return;
  sortColumn_ = column;
  sortOrder_ = order;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // The column's texts, read once (a text column waits for busy links).
  std::vector<QString> keys;
  keys.reserve(rows_.size());
  // Each key is a copy of its own, so it survives read_ being cleared on the way through a long
  // list.
  for (const TLinkRow& r : rows_) keys.push_back(field(r, column, true));
  std::vector<int> by(rows_.size());
  std::iota(by.begin(), by.end(), 0);
  // Compares text, not numbers: levels 2, 10 and 1 sort as 1, 10, 2. Both directions use a strict
  // comparison, so equal rows keep their earlier order in descending sorts too.
  std::stable_sort(by.begin(), by.end(), [&](int a, int b) {
    const int c = keys[size_t(a)].compare(keys[size_t(b)], Qt::CaseSensitive);
    return order == Qt::AscendingOrder ? c < 0 : c > 0;
  });
  keys = {};
  std::deque<TLinkRow> sorted;
  std::vector<int> newRow(rows_.size());
  for (size_t i = 0; i < by.size(); ++i) {
    // by maps new row to old, newRow old to new. With by = 2, 0, 1, newRow is 1, 2, 0: the former
    // row 0 is now row 1.
    newRow[size_t(by[i])] = int(i);
    sorted.push_back(std::move(rows_[size_t(by[i])]));
  }
  rows_.swap(sorted);
  // Selections and the current row of a view are persistent indexes. They must be remapped before
  // layoutChanged, or they would point at whatever link now stands in the old place.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& i : from) to.append(index(newRow[size_t(i.row())], i.column()));
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// ---- TTransferSlotModel ----

TTransferSlotModel::TTransferSlotModel(TViewsTiming Timing, QObject* parent) : QAbstractTableModel(parent) {
  timer_.setSingleShot(true);
  timer_.setInterval(int(Timing.ApplyPeriod.count()));
  connect(&timer_, &QTimer::timeout, this, &TTransferSlotModel::Flush);
}

QStringList TTransferSlotModel::Columns() {
  return {"URL", "Average", "Done", "Overall", "Estimated", "Elapsed", "Level", "Status"};
}

int TTransferSlotModel::SlotOf(const PNimbLink& Link) const {
  if (!Link) return -1;
  const std::uint64_t key = RowKey(Link->TreeNode.load());
  // The node may also hold the key of a row in a link list. Keys are unique across the models, so
  // such a link matches no slot and gives -1.
  if (key == 0) return -1;
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].Key == key && slots_[i].Link) return int(i);
  return -1;
}

void TTransferSlotModel::addIdle() {
  const int at = int(slots_.size());
  beginInsertRows({}, at, at);
  TTransferSlot slot;
  slot.Key = NewRowKey();
  slots_.push_back(std::move(slot));
  endInsertRows();
}

void TTransferSlotModel::removeSlot(int Index) {
  beginRemoveRows({}, Index, Index);
  slots_.erase(slots_.begin() + Index);
  endRemoveRows();
  // The old range counts rows from before the removal. Marking the first and last remaining slots
  // repaints them all, which idle ones need since their "Thread #" caption follows the row number.
  // With no slot left, changed ignores the call.
  dirtyFirst_ = dirtyLast_ = -1;
  changed(0);
  if (!slots_.empty()) changed(int(slots_.size()) - 1);
}

// The defaults of TTransferSlot are the idle look. The key is kept because it belongs to the slot,
// not to the transfer; SlotOf and DelWorking therefore also require a link.
void TTransferSlotModel::makeIdle(TTransferSlot& Slot) {
  const std::uint64_t key = Slot.Key;
  Slot = TTransferSlot();
  Slot.Key = key;
}

void TTransferSlotModel::changed(int Index) {
  if (Index < 0 || Index >= int(slots_.size())) return;
  // Only one range is kept: changes to slots 2 and 6 repaint 2 to 6, a few extra rows for a single
  // signal.
  dirtyFirst_ = dirtyFirst_ < 0 ? Index : std::min(dirtyFirst_, Index);
  dirtyLast_ = std::max(dirtyLast_, Index);
  if (refresh_)
    refresh_->Ask(this, [this] { Flush(); });
  else if (!timer_.isActive())
    timer_.start();
}

void TTransferSlotModel::Flush() {
  timer_.stop();
  if (dirtyFirst_ < 0) return;
  const int first = dirtyFirst_, last = std::min(dirtyLast_, int(slots_.size()) - 1);
  // Reset before the signal, so a change made while views react to it opens a new range.
  dirtyFirst_ = dirtyLast_ = -1;
  if (last >= first) emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

// Takes the first idle slot, or adds one when all are busy. The table can thus grow past the
// thread count until DelWorking or SetThreadsCount trims it.
void TTransferSlotModel::NewWorking(const PNimbLink& Link) {
  if (!Link) return;
  int at = -1;
  for (size_t i = 0; i < slots_.size() && at < 0; ++i)
    if (!slots_[i].Link) at = int(i);
  if (at < 0) {
    addIdle();
    at = int(slots_.size()) - 1;
    emit SlotsChanged();
  }
  // Taken only after addIdle, whose push_back may move the vector's elements and leave an earlier
  // reference dangling.
  TTransferSlot& slot = slots_[size_t(at)];
  slot.Link = Link;
  // Replaces whatever key the link carried; from here on its progress events and its DelWorking
  // lead to this slot.
  Link->TreeNode.store(RowNode(slot.Key));
  // Copied once, so later repaints do not have to ask the link for its text.
  slot.URL = qs(Link->URL());
  slot.Average.clear();
  slot.Done.clear();
  slot.Overall.clear();
  slot.Estimated.clear();
  slot.Elapsed.clear();
  slot.Level = QString::number(Link->Level.load());
  slot.Status = QStringLiteral("Connecting ...");
  slot.ImageIndex = 0;
  changed(at);
}

void TTransferSlotModel::DelWorking(void* Node, int ThreadsCount) {
  const std::uint64_t key = RowKey(Node);
  if (key == 0) return;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].Key != key || !slots_[i].Link) continue;
    // With a ThreadsCount of 4, the end of a transfer among 4 slots leaves an idle one, while
    // among 5 the slot itself goes.
    if (int(slots_.size()) <= ThreadsCount) {
      makeIdle(slots_[i]);
      changed(int(i));
    } else {
      removeSlot(int(i));
      emit SlotsChanged();
    }
    return;
  }
}

void TTransferSlotModel::SetThreadsCount(int ThreadsCount) {
  if (int(slots_.size()) < ThreadsCount) {
    while (int(slots_.size()) < ThreadsCount) {
      addIdle();
      emit SlotsChanged();
    }
    return;
  }
  // Idle slots among the first (slots - count) go; busy ones stay until their
  // transfer ends.
  int examine = int(slots_.size()) - ThreadsCount;
  for (int i = 0; i < examine;) {
    if (!slots_[size_t(i)].Link) {
      removeSlot(i);
      --examine;
    } else {
      ++i;
    }
  }
  emit SlotsChanged();
}

void TTransferSlotModel::MakeAllIdle() {
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].Link || slots_[i].ImageIndex != 2) {
      makeIdle(slots_[i]);
      changed(int(i));
    }
}

// An event for a link that holds no slot, such as one arriving after its slot was freed, is
// ignored; the other progress events do the same.
void TTransferSlotModel::FetchStart(const PNimbLink& Link) {
  const int at = SlotOf(Link);
  if (at < 0) return;
  TTransferSlot& slot = slots_[size_t(at)];
  slot.Average.clear();
  slot.Done.clear();
  slot.Overall.clear();
  slot.Estimated.clear();
  slot.Elapsed.clear();
  slot.Status = QStringLiteral("Reading");
  slot.ImageIndex = 1;
  changed(at);
}

// Blanks the transfer figures, as Done now shows the percentage of the analysis: 40 gives "40%".
// The icon stays as FetchStart set it.
void TTransferSlotModel::FetchProgress(int Percent, const PNimbLink& Link) {
  const int at = SlotOf(Link);
  if (at < 0) return;
  TTransferSlot& slot = slots_[size_t(at)];
  slot.Average.clear();
  slot.Done = QString::number(Percent) + "%";
  slot.Overall.clear();
  slot.Estimated.clear();
  slot.Elapsed.clear();
  slot.Status = QStringLiteral("Analyzing Document ..");
  changed(at);
}

void TTransferSlotModel::Status(const PNimbLink& Link, const std::u16string& Text) {
  const int at = SlotOf(Link);
  if (at < 0) return;
  slots_[size_t(at)].Status = qs(Text);
  changed(at);
}

// Updates only the figures; Status and the icon keep what the earlier events set.
void TTransferSlotModel::Work(const PNimbLink& Link, const TNimbConnectionInfo& Info) {
  const int at = SlotOf(Link);
  if (at < 0) return;
  TTransferSlot& slot = slots_[size_t(at)];
  slot.Average = qs(Info.SpeedText);
  slot.Done = qs(Info.ProgressText);
  slot.Overall = qs(Info.TotalText);
  slot.Estimated = qs(Info.RemainingText);
  slot.Elapsed = qs(Info.ElapsedText);
  changed(at);
}

int TTransferSlotModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(slots_.size()); }

// The 8 must match Columns and the cases in data; Flush also derives the last repainted column
// from it.
int TTransferSlotModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 8; }

QVariant TTransferSlotModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || size_t(index.row()) >= slots_.size()) return {};
  const TTransferSlot& slot = slots_[size_t(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      // Row 0 of an idle table reads "Thread #1". The caption comes from the position, not the
      // key, so it changes when a slot above is removed.
      case 0: return slot.Link ? slot.URL : QStringLiteral("Thread #%1").arg(index.row() + 1);
      case 1: return slot.Average;
      case 2: return slot.Done;
      case 3: return slot.Overall;
      case 4: return slot.Estimated;
      case 5: return slot.Elapsed;
      case 6: return slot.Level;
      case 7: return slot.Status;
    }
    return {};
  }
  if (role == Qt::DecorationRole && index.column() == 0) return ViewIcon(QStringLiteral("slot_%1").arg(slot.ImageIndex));
  if (role == Qt::ForegroundRole && index.column() == 2)
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
  return {};
}

QVariant TTransferSlotModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  const QStringList columns = Columns();
  return section >= 0 && section < columns.size() ? QVariant(columns[section]) : QVariant();
}
