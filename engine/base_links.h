#pragma once
// Link lists: the crawl controller's Ready, Working, Queue, Failed, Emails, Ignored,
// Deleted and Bulk lists, and the links of one parsed page (TNimbLevelLinks).
//
// A list holds its links in the order added, each with the list as Owner; an
// indexed list also keeps them in a TLinksIndex. Every list is read and changed
// from several threads; its lock guards the items, the index membership and the
// links' texts. A caller that walks a list (Count, then Items) or does several
// operations as one brackets them with BeginRead/EndRead or BeginWrite/EndWrite
// (TLinksReadGuard and TLinksWriteGuard hold them for a scope).
// Lock order where two are held: a list before its index; the target of AddFrom
// (and TakeFrom) before its source; a link's owner before the owner of the link it copies.
//
// OnAdding runs before a link joins, so no other thread can see it yet (under the
// lock in AddFrom). OnAdd of Add runs after the lock is released; OnAdd of AddFrom
// and OnDelete run while the write lock is held. Main-thread code holds one list lock at a time.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/links_index.h"
#include "engine/links_lock.h"
#include "engine/nimb_link.h"
#include "foundation/engine_enums.h"

class TNimbBaseLinks {
public:
  using TLinkEvent = std::function<void(TNimbBaseLinks& Sender, const PNimbLink& Link)>;

  explicit TNimbBaseLinks(bool Indexed);
  TNimbBaseLinks(const TNimbBaseLinks&) = delete;
  TNimbBaseLinks& operator=(const TNimbBaseLinks&) = delete;
  // Drops OnAdd and OnDelete, then clears: remaining links are released without
  // reaching a handler.
  virtual ~TNimbBaseLinks();

  // Appends the link (which must be in no list), makes this list its Owner, indexes
  // it; then, unlocked, fires OnAdd. Returns the position.
  virtual int Add(const PNimbLink& Link);
  // Add with Added in OnAdd's place, for this link: a caller tells the handler
  // what the change is for.
  int Add(const PNimbLink& Link, const TLinkEvent& Added);
  // Add with the keys of the link's URL made beforehand.
  int AddKeyed(const PNimbLink& Link, const mv::LinkUrlKeys& Keys);
  // AddKeyed for each link in order (Keys[i] those of Links[i]), the appends under
  // one hold of the lock: OnAddingRun with them all (OnAdding for each when it is
  // not set), then the appends, then OnAdd for each, unlocked. Links that are
  // in a list already raise EListError before anything is added.
  void AddKeyedRun(const std::vector<PNimbLink>& Links, const std::vector<mv::LinkUrlKeys>& Keys);
  // AddKeyedRun with index entries made beforehand (Entries[i] for Links[i]),
  // which the index takes.
  void AddPreparedRun(const std::vector<PNimbLink>& Links, std::vector<mv::PreparedLinkEntry>& Entries);
  // AddKeyedRun for links that Source holds: OnAddingRun with them all (OnAdding
  // for a single link when both are set), then,
  // under this list's write lock and then Source's, each leaves Source (its
  // OnDelete not called: the link goes on) and joins this list, in order; then
  // OnAdd for each, unlocked. EListError, before any link moves, when Source
  // does not hold one of them.
  void MoveKeyedRun(TNimbBaseLinks& Source, const std::vector<PNimbLink>& Links,
                    const std::vector<mv::LinkUrlKeys>& Keys);
  // Puts the link (which must be in no list) at Index (0 to Count) as Add does.
  void Insert(int Index, const PNimbLink& Link);
  // Copies every link of Source in order (CreateFrom, Assign) and appends the
  // copies, firing OnAdd for each under the locks; an indexed list skips a link
  // whose URL it already holds (ignoring case) at the same or a lower level.
  void AddFrom(TNimbBaseLinks& Source);
  // AddFrom without the copies: Source's links themselves join this list (their
  // URLs as they were derived) and Source is left empty; a link skipped is in no
  // list. Source's OnDelete is not raised.
  void TakeFrom(TNimbBaseLinks& Source);
  // Removes the link at Index from the index and the list; OnDelete, when set,
  // receives it. EListError when out of range.
  void Delete(int Index);
  // Delete with Deleted in OnDelete's place, for this link.
  void Delete(int Index, const TLinkEvent& Deleted);
  void Clear();
  int Count() const;
  // Count without waiting: false, Count untouched, while another thread
  // writes to the list.
  bool TryCount(int& Count) const;
  // EListError when out of range.
  PNimbLink Items(int Index) const;

  // Position of a link whose URL equals the URL ignoring case (the first in list
  // order in an unindexed list), or -1. Finding the position is linear.
  int IndexOf(const std::u16string& URL) const;
  // The same under a recognition mode: erAggresive whole URLs, erBasic URLs without
  // query and fragment. Links with an empty URL never match.
  int IndexOfURL(TNimbRecognitionMode Mode, const std::u16string& URL) const;
  // The same for a URL's keys made beforehand.
  int IndexOfURL(TNimbRecognitionMode Mode, const mv::LinkUrlKeys& Keys) const;
  // Whether IndexOfURL would find a link: a bisection in an indexed list.
  bool ContainsURL(TNimbRecognitionMode Mode, const std::u16string& URL) const;
  // The same for a URL's keys made beforehand (several look-ups of one link).
  bool ContainsURL(TNimbRecognitionMode Mode, const mv::LinkUrlKeys& Keys) const;

  // Clears the list, then adds one link per string at Level. With an empty
  // BaseURL each string is its own base, and empty strings and the exact strings
  // "http://", "ftp://" and "https://" are skipped.
  void LoadFromStrings(const std::vector<std::u16string>& Strings, const std::u16string& BaseURL,
                       std::int32_t Level);
  // The distinct (ignoring case) non-empty values of one derived URL of the links,
  // in list order: Mode 0 RelativeLink, 1 ServerPath, 2 URL.
  std::vector<std::u16string> GetNames(int Mode) const;

  void BeginRead() const MV_ACQUIRE_SHARED(lock_) { lock_.lock_shared(); }
  void EndRead() const MV_RELEASE_SHARED(lock_) { lock_.unlock_shared(); }
  void BeginWrite() const MV_ACQUIRE(lock_) { lock_.lock(); }
  void EndWrite() const MV_RELEASE(lock_) { lock_.unlock(); }

  bool Indexed() const { return index_ != nullptr; }
  // nullptr when the list is not indexed.
  TLinksIndex* Index() const { return index_.get(); }

  TLinkEvent OnDelete;  // when set, the handler takes the deleted link over
  TLinkEvent OnAdding;
  // Before the links of AddKeyedRun join, as OnAdding for each.
  std::function<void(TNimbBaseLinks& Sender, const std::vector<PNimbLink>& Links)> OnAddingRun;
  TLinkEvent OnAdd;

protected:
  // Appends under the write lock; the position. Keys, given, are those of the link's URL.
  int append(const PNimbLink& Link, const mv::LinkUrlKeys* Keys = nullptr);
  // The same with an entry made beforehand, which the index takes.
  int append(const PNimbLink& Link, mv::PreparedLinkEntry&& Entry);
  // Position of the link in the list, or -1 (linear).
  int positionOf(const TNimbLink* Link) const MV_REQUIRES_SHARED(lock_);

private:
  // append's body, under the write lock the caller holds.
  int appendHeld(const PNimbLink& Link, mv::PreparedLinkEntry&& Entry) MV_REQUIRES(lock_);
  // The run of AddKeyedRun: Append(i) appends Links[i] under the held lock.
  template <class AppendEach>
  void addRun(const std::vector<PNimbLink>& Links, const AppendEach& Append);
  bool canTakeIndex(const TNimbBaseLinks& Source) const MV_REQUIRES(lock_, Source.lock_);
  const TNimbLink* find(TNimbRecognitionMode Mode, const mv::LinkUrlKeys& Keys) const MV_REQUIRES_SHARED(lock_);

  template <bool Write>
  friend class TLinksLockGuard;

  std::unique_ptr<TLinksIndex> index_;
  std::deque<PNimbLink> items_ MV_GUARDED_BY(lock_);
  mutable mv::LinksLock lock_;
};

// Holds a list's lock for a scope: its write lock, or with Write false its read lock.
template <bool Write>
class TLinksLockGuard;

template <>
class MV_SCOPED_CAPABILITY TLinksLockGuard<true> {
public:
  explicit TLinksLockGuard(const TNimbBaseLinks& List) MV_ACQUIRE(List.lock_) : list_(List) { list_.BeginWrite(); }
  ~TLinksLockGuard() MV_RELEASE() { list_.EndWrite(); }
  TLinksLockGuard(const TLinksLockGuard&) = delete;
  TLinksLockGuard& operator=(const TLinksLockGuard&) = delete;

private:
  const TNimbBaseLinks& list_;
};

template <>
class MV_SCOPED_CAPABILITY TLinksLockGuard<false> {
public:
  explicit TLinksLockGuard(const TNimbBaseLinks& List) MV_ACQUIRE_SHARED(List.lock_) : list_(List) {
    list_.BeginRead();
  }
  ~TLinksLockGuard() MV_RELEASE() { list_.EndRead(); }
  TLinksLockGuard(const TLinksLockGuard&) = delete;
  TLinksLockGuard& operator=(const TLinksLockGuard&) = delete;

private:
  const TNimbBaseLinks& list_;
};
using TLinksReadGuard = TLinksLockGuard<false>;
using TLinksWriteGuard = TLinksLockGuard<true>;

// The links of one page: every link added gets the list's crawl level.
class TNimbLevelLinks : public TNimbBaseLinks {
public:
  explicit TNimbLevelLinks(bool Indexed) : TNimbBaseLinks(Indexed) {}

  // Adds as TNimbBaseLinks::Add, then sets the link's Level (OnAdd sees the old).
  int Add(const PNimbLink& Link) override;
  // Add with the keys of the link's URL made beforehand.
  int AddKeyed(const PNimbLink& Link, const mv::LinkUrlKeys& Keys);

  std::int32_t Level() const;
  // Stores the level and gives it to every link held.
  void SetLevel(std::int32_t Value);

private:
  std::atomic<std::int32_t> level_{0};
};
