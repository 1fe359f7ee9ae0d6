#pragma once
// The item models of a project window's link lists and of its transfer slots.
//
// The crawl controller's relayed list events only queue here: a list model
// keeps the adds and deletes of one period and applies them when its timer
// fires (deletions by key, one insertion of new rows, one caption); in a
// window the views' timer is one (TViewsRefresh), so they change together. A tick
// inserts a few thousand rows at most and the rest follow in the next passes
// of the event loop, in order; Flush applies everything at once.
// An add and a delete of the same row in one period cancel out. A row holds
// its link and reads the URL, page and level from it when shown; a row comes
// in once its link's text lock was found free: while a worker holds it, that
// row and the later ones wait for a later pass (a flush waits). Every row's
// link records the row's key in its TreeNode, and the delete event hands it
// back. All of it runs in the main thread.

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <unordered_set>
#include <vector>

#include "engine/nimb_link.h"

class TNimbConnectionInfo;

// Fixed delays of the views.
struct TViewsTiming {
  // How long list changes gather before they are shown.
  std::chrono::milliseconds ApplyPeriod{100};
  // While changes keep coming, the least time between two refreshes of a
  // window's views: a crawl that brings its pages one at a time (paced) has
  // them shown and painted for several pages at once, not once a page.
  std::chrono::milliseconds RefreshGap{500};
  // From the right button's release to a list's context menu.
  std::chrono::milliseconds PopupDelay{100};
};

enum class TLinkListKind { Ready, Queue, Failed, Ignored, Emails };

// The one timer of a window's views: what they gathered is shown in one pass
// (one paint), ApplyPeriod after a change that follows a quiet spell and, while
// changes keep coming, RefreshGap after the last refresh. Nothing runs while
// nothing changes.
class TViewsRefresh : public QObject {
  Q_OBJECT
public:
  explicit TViewsRefresh(TViewsTiming Timing, QObject* Parent = nullptr);
  // Show runs at the next refresh; asked again by Who before then, once.
  void Ask(const void* Who, std::function<void()> Show);
  // Whether a refresh is due.
  bool Due() const { return timer_.isActive(); }
  // The refreshes that showed something so far.
  std::uint64_t Refreshes() const { return refreshes_; }

private:
  void refresh();

  TViewsTiming timing_;
  QTimer timer_;
  std::vector<std::pair<const void*, std::function<void()>>> asked_;
  std::chrono::steady_clock::time_point shown_{};
  std::uint64_t refreshes_ = 0;
};

// One row of a link list: its key and its link, which it keeps alive; Info is
// the error text (Failed) or the reason (Ignored) as the row came.
struct TLinkRow {
  std::uint64_t Key = 0;
  PNimbLink Link;
  mv::TSharedText Info;
};

// A new row key, never 0; unique among all views of the program.
std::uint64_t NewRowKey();
inline void* RowNode(std::uint64_t Key) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(Key)); }
inline std::uint64_t RowKey(void* Node) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(Node)); }

class TLinkListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  TLinkListModel(TLinkListKind Kind, TViewsTiming Timing, QObject* parent = nullptr);

  TLinkListKind Kind() const { return kind_; }
  // Queues a row for Link and records its key in the link's TreeNode.
  void QueueAdd(const PNimbLink& Link);
  // Queues the deletion of the row of Node (a key); none: nothing.
  void QueueDelete(void* Node);
  // Applies what is queued; emits Applied when rows changed.
  void Flush();
  // Shows its changes at the window's refreshes, not by a timer of its own.
  void SetRefresh(TViewsRefresh* Refresh) { refresh_ = Refresh; }
  bool HasPending() const { return !pendingAdds_.empty() || !pendingDeletes_.empty() || recheck_; }
  // The list the rows show. A delete that names no row (its link left the list
  // before its row was recorded) makes the next flush drop the rows of links
  // no longer in it.
  void SetList(const TNimbBaseLinks* List) { list_ = List; }

  const TLinkRow& Row(int Index) const { return rows_[size_t(Index)]; }
  // A row's URL (for Emails the address) and the page it was found in; read
  // a moment ago, or waiting for the link's text lock.
  QString URL(int Index) const;
  QString Page(int Index) const;
  // The row of Key, or -1.
  int RowOfKey(std::uint64_t Key) const;

  // Whether a URL is one of the project's starting URLs (bold rows, icon 3 and
  // "(Start URL)" in Failed and Ignored); unset: none is.
  std::function<bool(const std::u16string& URL)> IsStartingURL;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  // A stable sort by the column's text (ordinal, case-sensitive); rows added
  // later are appended.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  int SortColumn() const { return sortColumn_; }
  Qt::SortOrder SortOrder() const { return sortOrder_; }

  // The column captions of a kind.
  static QStringList Columns(TLinkListKind Kind);

signals:
  void Applied();

private:
  struct Texts {
    QString URL, Page;
  };
  // Row's URL and page. Without Wait nullptr while a worker holds its link's
  // text lock, unless they were read a moment ago; the row is repainted later.
  const Texts* texts(const TLinkRow& Row, bool Wait) const;
  // A column's text; a text column of a row whose link is busy is empty.
  QString field(const TLinkRow& Row, int Column, bool Wait) const;
  bool isStart(const TLinkRow& Row) const;
  // Which text a column shows.
  enum class Field { URL, Level, Info, Page, None };
  Field fieldOf(int Column) const;

  TLinkListKind kind_;
  // The number of columns: asked for at every index the views make.
  int columns_;
  std::deque<TLinkRow> rows_;
  // Applies the deletes and at most MostAdds of the adds.
  void apply(size_t MostAdds);
  // Moves the links of rows [First, End) to released_.
  void releaseLinks(int First, int End);
  // Whether Row's link texts can be read: without Wait only when their lock
  // is free (a worker of low priority may hold it long on a busy machine).
  bool textsReadable(const TLinkRow& Row, bool Wait);
  void tick();
  void schedule(std::chrono::milliseconds After);
  // New changes: shown at the next refresh.
  void scheduleChanges();

  std::chrono::milliseconds period_;
  QPointer<TViewsRefresh> refresh_;
  // The adds waiting, in order (so by key); a row dropped meanwhile has no link.
  std::deque<TLinkRow> pendingAdds_;
  size_t pendingBase_ = 0;  // the place in all adds of pendingAdds_' first
  std::unordered_set<std::uint64_t> pendingDeletes_;
  // The place in all adds of the first row whose texts are not read yet (its
  // link's text lock was busy), SIZE_MAX when none; the later rows wait too.
  size_t unread_ = SIZE_MAX;
  bool textsBusy_ = false;  // the last apply stopped at such a row
  const TNimbBaseLinks* list_ = nullptr;
  bool recheck_ = false;
  // The links of rows gone: the crawl's threads made them, so the release
  // thread lets go of them (with the next apply).
  std::vector<PNimbLink> released_;
  // The texts of the rows read lately (those shown), by key; cleared when full.
  mutable std::unordered_map<std::uint64_t, Texts> read_;
  mutable bool busyShown_ = false;  // a row was shown without its texts
  mutable QTimer repaintTimer_;
  QTimer timer_;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// One transfer slot of the "Downloaded" list; idle while Link is none.
struct TTransferSlot {
  std::uint64_t Key = 0;
  QString URL, Average, Done, Overall, Estimated, Elapsed, Level;
  QString Status = QStringLiteral("Ready");
  int ImageIndex = 2;  // 0 connecting, 1 reading, 2 idle
  PNimbLink Link;
};

class TTransferSlotModel : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit TTransferSlotModel(TViewsTiming Timing, QObject* parent = nullptr);

  int SlotCount() const { return int(slots_.size()); }
  const TTransferSlot& Slot(int Index) const { return slots_[size_t(Index)]; }
  // The slot of a link (by its TreeNode), or -1.
  int SlotOf(const PNimbLink& Link) const;

  // The controller's events.
  void NewWorking(const PNimbLink& Link);
  // Frees the slot of Node, or removes it while there are more slots than
  // ThreadsCount.
  void DelWorking(void* Node, int ThreadsCount);
  void SetThreadsCount(int ThreadsCount);
  void MakeAllIdle();
  void FetchStart(const PNimbLink& Link);
  void FetchProgress(int Percent, const PNimbLink& Link);
  void Status(const PNimbLink& Link, const std::u16string& Text);
  void Work(const PNimbLink& Link, const TNimbConnectionInfo& Info);
  // Repaints the slots changed since the last repaint.
  void Flush();
  // Repaints at the window's refreshes, not by a timer of its own.
  void SetRefresh(TViewsRefresh* Refresh) { refresh_ = Refresh; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  static QStringList Columns();

signals:
  // The number of slots changed.
  void SlotsChanged();

private:
  void addIdle();
  void removeSlot(int Index);
  void makeIdle(TTransferSlot& Slot);
  void changed(int Index);

  std::vector<TTransferSlot> slots_;
  int dirtyFirst_ = -1, dirtyLast_ = -1;
  QTimer timer_;
  QPointer<TViewsRefresh> refresh_;
};
