/*
 * Keeps an ordered list of links, each owned by at most one list, with an optional index that
 * finds links by URL key. Adding runs OnAdding, then appends under the write lock, then runs
 * OnAdd; the run and move methods append many links in one hold of the lock. items_, the links'
 * owners and the index have to change together. Methods that hold the lock call others that take
 * it again, so lock_ must let its holder re-enter. Where two lists are locked, the receiving one
 * comes first.
 */
#include "engine/base_links.h"

#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/list_error.h"

TNimbBaseLinks::TNimbBaseLinks(bool Indexed)
    : index_(Indexed ? std::make_unique<TLinksIndex>() : nullptr) {}

// Dropping the handlers first makes Clear silent: links still lose their owner, but no handler is
// called with a list that is going away.
TNimbBaseLinks::~TNimbBaseLinks() {
  mv::LinksWriteLock guard(lock_);
  OnAdding = nullptr;
  OnAddingRun = nullptr;
  OnAdd = nullptr;
  OnDelete = nullptr;
  Clear();
}

int TNimbBaseLinks::append(const PNimbLink& Link, const mv::LinkUrlKeys* Keys) {
  mv::LinksWriteLock guard(lock_);
  // Without keys the index makes them from the link's URL.
  return appendHeld(Link, Keys && index_ ? mv::PreparedLinkEntry(*Keys) : mv::PreparedLinkEntry());
}

int TNimbBaseLinks::append(const PNimbLink& Link, mv::PreparedLinkEntry&& Entry) {
  mv::LinksWriteLock guard(lock_);
  return appendHeld(Link, std::move(Entry));
}

// The caller holds the write lock. The owner check comes before any change, so a refused link
// leaves the list and the index as they were.
int TNimbBaseLinks::appendHeld(const PNimbLink& Link, mv::PreparedLinkEntry&& Entry) {
  if (Link->Owner() != nullptr) throw EListError("The link already belongs to a list");
  items_.push_back(Link);
  Link->setOwner(this);
  if (index_) index_->Insert(*Link, std::move(Entry));
  return int(items_.size()) - 1;
}

int TNimbBaseLinks::AddKeyed(const PNimbLink& Link, const mv::LinkUrlKeys& Keys) {
  if (OnAdding) OnAdding(*this, Link);
  const int position = append(Link, &Keys);
  if (OnAdd) OnAdd(*this, Link);
  return position;
}

// Adds a run in one hold of the lock, Append(i) adding link i. A link that has an owner is refused
// before a handler hears of the run. OnAdd comes after the lock taken here is released, when the
// whole run is in the list, unlike a loop over Add.
template <class AppendEach>
void TNimbBaseLinks::addRun(const std::vector<PNimbLink>& Links, const AppendEach& Append) {
  for (const PNimbLink& link : Links)
    if (link->Owner() != nullptr) throw EListError("The link already belongs to a list");
  if (OnAddingRun) {
    OnAddingRun(*this, Links);
  } else if (OnAdding) {
    for (const PNimbLink& link : Links) OnAdding(*this, link);
  }
  {
    mv::LinksWriteLock guard(lock_);
    for (size_t i = 0; i < Links.size(); ++i) Append(i);
  }
  if (OnAdd)
    for (const PNimbLink& link : Links) OnAdd(*this, link);
}

void TNimbBaseLinks::AddKeyedRun(const std::vector<PNimbLink>& Links, const std::vector<mv::LinkUrlKeys>& Keys) {
  if (Links.size() != Keys.size()) throw EListError("A key for each link");
  addRun(Links, [&](size_t i) { append(Links[i], &Keys[i]); });
}

void TNimbBaseLinks::AddPreparedRun(const std::vector<PNimbLink>& Links, std::vector<mv::PreparedLinkEntry>& Entries) {
  if (Links.size() != Entries.size()) throw EListError("An entry for each link");
  addRun(Links, [&](size_t i) { append(Links[i], std::move(Entries[i])); });
}

// Moves links from Source to the end of this list. Source's OnDelete is not called; this list's
// handlers see the links as added.
void TNimbBaseLinks::MoveKeyedRun(TNimbBaseLinks& Source, const std::vector<PNimbLink>& Links,
                                  const std::vector<mv::LinkUrlKeys>& Keys) {
  if (Links.size() != Keys.size()) throw EListError("A key for each link");
  if (&Source == this) throw EListError("The links are in this list already");
  for (const PNimbLink& link : Links)
    if (link->Owner() != &Source) throw EListError("The link does not belong to the list");
  // A single link goes to OnAdding when that is set, even with OnAddingRun set too; addRun prefers
  // OnAddingRun for a run of any size.
  if (OnAddingRun && (Links.size() > 1 || !OnAdding)) {
    OnAddingRun(*this, Links);
  } else if (OnAdding) {
    for (const PNimbLink& link : Links) OnAdding(*this, link);
  }
  {
    mv::LinksWriteLock guard(lock_);
    mv::LinksWriteLock sourceGuard(Source.lock_);
    // Checked again: the handlers ran before these locks were taken, and a link may have left
    // Source meanwhile.
    for (const PNimbLink& link : Links)
      if (link->Owner() != &Source) throw EListError("The link does not belong to the list");
    for (size_t i = 0; i < Links.size(); ++i) {
      // The links come from the front of Source (its oldest).
      const int at = Source.positionOf(Links[i].get());
      if (at < 0) throw EListError("The link does not belong to the list");  // given twice
      // Its index entry moves along when its key is the one given.
      const bool moved = index_ && Source.index_ && index_->MoveIn(*Source.index_, *Links[i], Keys[i]);
      if (!moved && Source.index_) Source.index_->Remove(*Links[i]);
      Source.items_.erase(Source.items_.begin() + std::ptrdiff_t(at));
      Links[i]->setOwner(nullptr);
      if (!moved) {
        append(Links[i], &Keys[i]);
        continue;
      }
      // The entry is in this index already, so append, which would insert one, is passed by.
      items_.push_back(Links[i]);
      Links[i]->setOwner(this);
    }
  }
  if (OnAdd)
    for (const PNimbLink& link : Links) OnAdd(*this, link);
}

int TNimbBaseLinks::Add(const PNimbLink& Link) { return Add(Link, OnAdd); }

int TNimbBaseLinks::Add(const PNimbLink& Link, const TLinkEvent& Added) {
  if (OnAdding) OnAdding(*this, Link);
  const int position = append(Link);
  if (Added) Added(*this, Link);
  return position;
}

void TNimbBaseLinks::Insert(int Index, const PNimbLink& Link) {
  if (OnAdding) OnAdding(*this, Link);
  {
    mv::LinksWriteLock guard(lock_);
    // One past the last is allowed: Index equal to the count appends.
    mv::checkListIndex(Index, items_.size() + 1);
    if (Link->Owner() != nullptr) throw EListError("The link already belongs to a list");
    items_.insert(items_.begin() + Index, Link);
    Link->setOwner(this);
    if (index_) index_->Insert(*Link);
  }
  if (OnAdd) OnAdd(*this, Link);
}

// Copies links of Source; the originals stay. Unlike in Add, the handlers run under both lists'
// locks. Without an index nothing is looked up, and duplicates are copied too.
void TNimbBaseLinks::AddFrom(TNimbBaseLinks& Source) {
  mv::LinksWriteLock guard(lock_);
  mv::LinksReadLock sourceGuard(Source.lock_);
  // Fixed beforehand, so that copies appended when Source is this list are not copied in turn.
  const size_t count = Source.items_.size();
  for (size_t i = 0; i < count; ++i) {
    const PNimbLink link = Source.items_[i];
    // The copy has the link's URL: its key serves the look-up and the insert.
    std::optional<mv::LinkUrlKeys> keys;
    // A held copy found at a deeper level does not stand for this one.
    if (index_) {
      keys.emplace(link->URL());
      const TNimbLink* held = index_->FindLink(erAggresive, *keys);
      // With a copy held at level 2, a link at level 1 is still added; with one held at level 1, a
      // link at level 2 is skipped.
      if (held != nullptr && held->Level <= link->Level) continue;
    }
    PNimbLink copy = TNimbLink::CreateFrom(*link);
    copy->Assign(*link);
    if (OnAdding) OnAdding(*this, copy);
    append(copy, keys ? &*keys : nullptr);
    if (OnAdd) OnAdd(*this, copy);
  }
}

// Whether an empty indexed list can take the links of Source with its index as
// they stand, which gives what joining them one by one would: every link in
// Source's index, once, in the order of the list, and no key twice. Under both
// write locks.
bool TNimbBaseLinks::canTakeIndex(const TNimbBaseLinks& Source) const {
  if (!index_ || !Source.index_ || !items_.empty() || !index_->Empty() || OnAdding || OnAdd) return false;
  if (Source.index_->Count() != int(Source.items_.size())) return false;
  const TLinksIndexEntry* previous = nullptr;
  for (const PNimbLink& link : Source.items_) {
    const TLinksIndexEntry* entry = link->IndexEntry();
    if (entry == nullptr || entry->Index != Source.index_.get()) return false;
    // Orders that rise strictly mean that no entry comes twice, so with equal counts the links
    // cover the whole index. Orders 0, 2, 1, as after an insert in the middle, fail.
    if (previous != nullptr && entry->Order <= previous->Order) return false;
    previous = entry;
  }
  return !Source.index_->HasEqualKeys();
}

// Empties Source and joins its links to this list, without calling Source's OnDelete. This list
// stays locked throughout, also while its handlers run; the lock on Source taken here ends once
// Source is empty.
void TNimbBaseLinks::TakeFrom(TNimbBaseLinks& Source) {
  mv::LinksWriteLock guard(lock_);
  std::deque<PNimbLink> taken;
  {
    // A page's links into an empty list: the index moves whole, no key made
    // again, no entry freed and made again.
    mv::LinksWriteLock sourceGuard(Source.lock_);
    if (&Source != this && canTakeIndex(Source) && index_->TakeAll(*Source.index_)) {
      items_.swap(Source.items_);
      for (const PNimbLink& link : items_) link->setOwner(this);
      return;
    }
  }
  // The keys of the links' URLs, as the source's index holds them.
  std::vector<std::optional<mv::LinkUrlKeys>> known;
  {
    mv::LinksWriteLock sourceGuard(Source.lock_);
    if (index_ && Source.index_) {
      known.reserve(Source.items_.size());
      for (const PNimbLink& link : Source.items_) {
        // The keys are read from the entries, so they have to be copied before the index is
        // cleared below.
        const TLinksIndexEntry* entry = link->IndexEntry();
        if (entry != nullptr && entry->Index == Source.index_.get())
          known.emplace_back(std::in_place, entry->Key(), entry->BasicLength);
        else
          known.emplace_back();
      }
    }
    if (Source.index_) Source.index_->Clear();
    taken.swap(Source.items_);
    for (const PNimbLink& link : taken) link->setOwner(nullptr);
  }
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const PNimbLink& link = taken[i];
    std::optional<mv::LinkUrlKeys> keys;
    if (index_) {
      if (i < known.size() && known[i])
        keys = std::move(known[i]);
      else
        keys.emplace(link->URL());
      const TNimbLink* held = index_->FindLink(erAggresive, *keys);
      // A link skipped here ends in neither list and has no owner.
      if (held != nullptr && held->Level <= link->Level) continue;
    }
    if (OnAdding) OnAdding(*this, link);
    append(link, keys ? &*keys : nullptr);
    if (OnAdd) OnAdd(*this, link);
  }
}

void TNimbBaseLinks::Delete(int Index) { Delete(Index, OnDelete); }

// Deleted stands in for OnDelete in this call. The link leaves the index first but keeps its slot
// and owner until the handler is done.
void TNimbBaseLinks::Delete(int Index, const TLinkEvent& Deleted) {
  mv::LinksWriteLock guard(lock_);
  mv::checkListIndex(Index, items_.size());
  const PNimbLink link = items_[size_t(Index)];
  if (index_) index_->Remove(*link);
  // The slot goes whatever the handler does.
  struct RemoveSlot {
    TNimbBaseLinks& list;
    const PNimbLink& link;
    size_t index;
    ~RemoveSlot() {
      // The handler may have changed the list. If it deletes 0 while 2 is being deleted, the link
      // is now at 1, where positionOf finds it; a link already gone is left alone, owner included.
      if (index >= list.items_.size() || list.items_[index] != link) {
        const int at = list.positionOf(link.get());
        if (at < 0) return;
        index = size_t(at);
      }
      list.items_.erase(list.items_.begin() + std::ptrdiff_t(index));
      link->setOwner(nullptr);
    }
  } removeSlot{*this, link, size_t(Index)};
  if (Deleted) Deleted(*this, link);
}

void TNimbBaseLinks::Clear() {
  mv::LinksWriteLock guard(lock_);
  // Emptying the index at once spares a removal per link; the handlers run with
  // the list locked, so nobody looks the links up meanwhile.
  if (index_) index_->Clear();
  std::exception_ptr failure;
  // Unlike in Delete, the link is out of the list and has no owner before its handler runs. The
  // first exception is kept until the list is empty, so a failing handler leaves no links behind.
  while (!items_.empty()) {
    const PNimbLink link = items_.front();
    items_.pop_front();
    link->setOwner(nullptr);
    if (!OnDelete) continue;
    try {
      OnDelete(*this, link);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

int TNimbBaseLinks::Count() const {
  mv::LinksReadLock guard(lock_);
  return int(items_.size());
}

// Does not wait for the lock; on false Count keeps its old value.
bool TNimbBaseLinks::TryCount(int& Count) const {
  if (!lock_.try_lock_shared()) return false;
  Count = int(items_.size());
  lock_.unlock_shared();
  return true;
}

PNimbLink TNimbBaseLinks::Items(int Index) const {
  mv::LinksReadLock guard(lock_);
  mv::checkListIndex(Index, items_.size());
  return items_[size_t(Index)];
}

// The caller holds the lock. A guessed position counts only when the slot holds this very link, so
// a wrong guess costs no more than the walk.
int TNimbBaseLinks::positionOf(const TNimbLink* Link) const {
  // Where its order of insertion puts it in a list only added to (a page's
  // links), or only added to and taken from at the front (Bulk, the Queue);
  // else a walk.
  const TLinksIndexEntry* entry = Link->IndexEntry();
  if (index_ && entry != nullptr && entry->Index == index_.get()) {
    const std::int64_t order = entry->Order;
    // Links gone from the front: with 5 inserted and 3 left, gone is 2, and the link of order 4 is
    // tried at 4, out of range, and then at 2.
    const std::int64_t gone = std::int64_t(index_->NextOrder()) - std::int64_t(items_.size());
    for (const std::int64_t at : {order, order - gone})
      if (at >= 0 && at < std::int64_t(items_.size()) && items_[size_t(at)].get() == Link) return int(at);
  }
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == Link) return int(i);
  return -1;
}

// The caller holds the lock. Without an index a key is made for each link passed until the first
// match, so the cost grows with the list.
const TNimbLink* TNimbBaseLinks::find(TNimbRecognitionMode Mode, const mv::LinkUrlKeys& Keys) const {
  if (index_) return index_->FindLink(Mode, Keys);
  const std::string_view key = Keys.Of(Mode);
  if (key.empty()) return nullptr;
  for (const PNimbLink& link : items_) {
    const std::u16string url = link->URL();
    if (url.empty()) continue;
    if ((Mode == erBasic ? mv::linkUrlIdentityBasicKey(url) : mv::linkUrlIdentityKey(url)) == key) return link.get();
  }
  return nullptr;
}

int TNimbBaseLinks::IndexOf(const std::u16string& URL) const { return IndexOfURL(erAggresive, URL); }

int TNimbBaseLinks::IndexOfURL(TNimbRecognitionMode Mode, const std::u16string& URL) const {
  return IndexOfURL(Mode, mv::LinkUrlKeys(URL));
}

int TNimbBaseLinks::IndexOfURL(TNimbRecognitionMode Mode, const mv::LinkUrlKeys& Keys) const {
  mv::LinksReadLock guard(lock_);
  // One hold of the lock covers both steps, so the position fits the link that was found.
  const TNimbLink* link = find(Mode, Keys);
  return link == nullptr ? -1 : positionOf(link);
}

bool TNimbBaseLinks::ContainsURL(TNimbRecognitionMode Mode, const std::u16string& URL) const {
  return ContainsURL(Mode, mv::LinkUrlKeys(URL));
}

bool TNimbBaseLinks::ContainsURL(TNimbRecognitionMode Mode, const mv::LinkUrlKeys& Keys) const {
  // The index changes only under the list's write lock and its own: its lock
  // alone gives an answer the list had.
  if (index_) return index_->FindLink(Mode, Keys) != nullptr;
  mv::LinksReadLock guard(lock_);
  return find(Mode, Keys) != nullptr;
}

void TNimbBaseLinks::LoadFromStrings(const std::vector<std::u16string>& Strings,
                                     const std::u16string& BaseURL, std::int32_t Level) {
  // The links are made before the list is cleared.
  std::vector<PNimbLink> links;
  links.reserve(Strings.size());
  for (const std::u16string& text : Strings) {
    // Empty texts and bare schemes are dropped when there is no BaseURL; with one, even an empty
    // text makes a link.
    if (BaseURL.empty() &&
        (text.empty() || text == u"http://" || text == u"ftp://" || text == u"https://"))
      continue;
    PNimbLink link = TNimbLink::Create(BaseURL.empty() ? text : BaseURL);
    link->Level = Level;
    link->SetLinkText(text);
    links.push_back(std::move(link));
  }
  // Held over both steps, so that a reader taking this lock does not see the list empty in
  // between. If a delete handler throws, Clear passes it on and nothing is added.
  mv::LinksWriteLock guard(lock_);
  Clear();
  for (const PNimbLink& link : links) Add(link);
}

std::vector<std::u16string> TNimbBaseLinks::GetNames(int Mode) const {
  mv::LinksReadLock guard(lock_);
  std::vector<std::u16string> names;
  std::unordered_set<std::string> seen;
  for (const PNimbLink& link : items_) {
    std::u16string name;
    switch (Mode) {
      case 0: name = link->RelativeLink(); break;
      case 1: name = link->ServerPath(); break;
      case 2: name = link->URL(); break;
      default: return names;
    }
    // Names with the same key count as one; the first spelling stays, in list order.
    if (!name.empty() && seen.insert(mv::linkUrlKey(name)).second) names.push_back(std::move(name));
  }
  return names;
}

// The level is set after the base call, so OnAdd still sees the one the link came with.
int TNimbLevelLinks::Add(const PNimbLink& Link) {
  const int position = TNimbBaseLinks::Add(Link);
  Link->Level = level_.load();
  return position;
}

int TNimbLevelLinks::AddKeyed(const PNimbLink& Link, const mv::LinkUrlKeys& Keys) {
  const int position = TNimbBaseLinks::AddKeyed(Link, Keys);
  Link->Level = level_.load();
  return position;
}

std::int32_t TNimbLevelLinks::Level() const { return level_.load(); }

void TNimbLevelLinks::SetLevel(std::int32_t Value) {
  // Held through the walk so that the count stays right for Items; both lock again inside it.
  TLinksWriteGuard guard(*this);
  level_ = Value;
  const int count = Count();
  for (int i = 0; i < count; ++i) Items(i)->Level = Value;
}
