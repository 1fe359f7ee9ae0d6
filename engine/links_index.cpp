/*
 * Turns URLs into byte keys and keeps an entry per inserted link in sorted runs, so that look-ups
 * are binary searches. An entry and its link point at each other: Insert sets both pointers,
 * Remove and Clear reset the link's before they free the entry, and moves between indexes keep the
 * block and change only its Index. Apart from Reindex, keys and blocks are made before the write
 * lock is taken. Order numbers record insertion and choose between matches that differ in query or
 * fragment. count_ lets an empty index answer without the lock.
 */
#include "engine/links_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>
#include <mutex>
#include <shared_mutex>

#include "engine/nimb_link.h"
#include "foundation/ansi.h"
#include "foundation/list_error.h"
#include "foundation/url_toolbox.h"
#include "storage/name_case_table.h"

namespace mv {

std::string linkUrlKey(std::u16string_view URL) {
  std::u16string folded(URL);
  for (char16_t& c : folded) c = NameLowerCase(c);
  std::string key = urlTextToAnsi(folded);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return key;
}

std::string linkUrlBasicKey(std::u16string_view URL) {
  // Folding never makes a "?" or a "#", so cutting the key cuts the URL.
  return url::stripQueryAndFragment(linkUrlKey(URL));
}

std::string linkUrlIdentityKey(std::u16string_view URL) {
  // Scheme and authority: up to the first "/", "?" or "#" after "://". Other
  // URLs (e-mail addresses, say) fold whole, as they always did.
  const size_t scheme = URL.find(u"://");
  if (scheme == std::u16string_view::npos) return linkUrlKey(URL);
  // Without a path, query or fragment the search gives npos, and min makes the whole URL the head.
  const size_t authorityEnd = std::min(URL.find_first_of(u"/?#", scheme + 3), URL.size());
  const std::u16string_view head = URL.substr(0, authorityEnd);
  // The usual ASCII host: folded and upper-cased byte by byte, in place.
  std::string key(head.size(), '\0');
  size_t folded = 0;
  for (; folded < head.size(); ++folded) {
    const char16_t c = NameLowerCase(head[folded]);
    if (c >= 0x80) break;
    key[folded] = c >= u'a' && c <= u'z' ? char(c - 32) : char(c);
  }
  // A character outside ASCII stopped the loop. It may take more than one byte in 8-bit form, so
  // the partly filled key is dropped and the head converted whole.
  if (folded < head.size()) {
    std::u16string foldedHead(head);
    for (char16_t& c : foldedHead) c = NameLowerCase(c);
    key = urlTextToAnsi(foldedHead);
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
  }
  const size_t rest = key.size();
  const std::u16string_view tail = URL.substr(authorityEnd);
  if (isAscii(tail)) {
    // The same bytes in 8-bit form: no copy made first.
    key.resize(rest + tail.size());
    for (size_t i = 0; i < tail.size(); ++i) key[rest + i] = char(tail[i]);
  } else {
    key += urlTextToAnsi(tail);
  }
  // Starts behind the head, whose letters are upper case already. Only a to f within two places of
  // a "%" change, and the bound on j covers an escape cut short at the end.
  for (size_t i = rest; i < key.size(); ++i)
    if (key[i] == '%')
      for (size_t j = i + 1; j < key.size() && j <= i + 2; ++j)
        if (key[j] >= 'a' && key[j] <= 'f') key[j] = char(key[j] - 32);
  return key;
}

std::string linkUrlIdentityBasicKey(std::u16string_view URL) {
  return url::stripQueryAndFragment(linkUrlIdentityKey(URL));
}

// Cutting at "?" and then at "#" finds whichever comes first: "a#b?c" becomes "a#b", then "a", so
// the length is 1.
std::size_t basicKeyLength(std::string_view Key) {
  // As url::stripQueryAndFragment cuts.
  const std::string_view head = Key.substr(0, Key.find('?'));
  return head.substr(0, head.find('#')).size();
}

// basicLength_ is computed from key_, so key_ must stay declared before it in the class.
LinkUrlKeys::LinkUrlKeys(std::u16string_view URL) : key_(linkUrlIdentityKey(URL)), basicLength_(basicKeyLength(key_)) {}

}  // namespace mv

// Allocates the entry and its key bytes together, since Key() reads straight behind the struct.
// BasicLength stays 0 until the caller sets it.
TLinksIndexEntry* TLinksIndexEntry::Make(std::string_view Key) {
  void* block = ::operator new(sizeof(TLinksIndexEntry) + Key.size());
  auto* entry = new (block) TLinksIndexEntry;
  entry->KeyLength = std::uint32_t(Key.size());
  std::memcpy(static_cast<void*>(entry + 1), Key.data(), Key.size());
  return entry;
}

// Accepts null. It doesn't touch the link, so whoever frees an indexed entry must reset the link's
// indexEntry_ first.
void TLinksIndexEntry::Free(const TLinksIndexEntry* Entry) {
  if (Entry == nullptr) return;
  Entry->~TLinksIndexEntry();
  ::operator delete(const_cast<TLinksIndexEntry*>(Entry));
}

namespace mv {

PreparedLinkEntry::PreparedLinkEntry(const LinkUrlKeys& Keys) : entry_(TLinksIndexEntry::Make(Keys.Of(erAggresive))) {
  entry_->BasicLength = std::uint32_t(Keys.BasicLength());
}

PreparedLinkEntry& PreparedLinkEntry::operator=(PreparedLinkEntry&& Other) noexcept {
  if (this != &Other) {
    TLinksIndexEntry::Free(entry_);
    entry_ = std::exchange(Other.entry_, nullptr);
  }
  return *this;
}

PreparedLinkEntry::~PreparedLinkEntry() { TLinksIndexEntry::Free(entry_); }

std::string_view PreparedLinkEntry::Key() const { return entry_ ? entry_->Key() : std::string_view(); }

std::size_t PreparedLinkEntry::BasicLength() const { return entry_ ? entry_->BasicLength : 0; }

}  // namespace mv

// Stepping to the start of the next run is valid because no run is ever left empty; past the last
// run this is the end place.
TLinksIndex::KeyRuns::Place TLinksIndex::KeyRuns::next(Place P) const {
  return ++P.at < runs_[P.run].size() ? P : Place{P.run + 1, 0};
}

TLinksIndex::KeyRuns::Place TLinksIndex::KeyRuns::lowerBound(std::string_view Key) const {
  // The first run whose last key is not less than Key holds the place.
  const auto run = std::partition_point(runs_.begin(), runs_.end(),
                                        [&](const auto& r) { return r.back()->Key() < Key; });
  if (run == runs_.end()) return end();
  const auto at = std::partition_point(run->begin(), run->end(),
                                       [&](const TLinksIndexEntry* e) { return e->Key() < Key; });
  return {std::size_t(run - runs_.begin()), std::size_t(at - run->begin())};
}

// Equal keys count as coming before the new entry, which therefore lands behind them and keeps
// insertion order among duplicates.
void TLinksIndex::KeyRuns::insert(TLinksIndexEntry* Entry) {
  const std::string_view key = Entry->Key();
  const auto after = [&](const TLinksIndexEntry* e) { return !(key < e->Key()); };
  // The first run whose last key is greater, else the last run.
  std::size_t run = std::size_t(
      std::partition_point(runs_.begin(), runs_.end(), [&](const auto& r) { return after(r.back()); }) -
      runs_.begin());
  if (run == runs_.size()) {
    // A key not less than all others opens a new run when the last is full, instead of splitting
    // it, so ascending inserts leave runs of 256.
    if (runs_.empty() || runs_.back().size() >= kRun) {
      runs_.emplace_back();
      try {
        runs_.back().push_back(Entry);
      } catch (...) {
        // An empty run left behind would break the back() calls of the searches.
        runs_.pop_back();
        throw;
      }
      ++size_;
      return;
    }
    run = runs_.size() - 1;
  }
  if (runs_[run].size() >= kRun) {
    // A full run is split in two halves first; the entry goes after the
    // lower half's last key when that is not greater than its own.
    const std::vector<TLinksIndexEntry*>& full = runs_[run];
    // The upper 128 entries are copied out before the lower run is cut to 128, so a failed
    // allocation here loses nothing.
    std::vector<TLinksIndexEntry*> upper(full.begin() + ptrdiff_t(kRun / 2), full.end());
    runs_.insert(runs_.begin() + ptrdiff_t(run + 1), std::move(upper));
    runs_[run].resize(kRun / 2);
    if (after(runs_[run].back())) ++run;
  }
  std::vector<TLinksIndexEntry*>& into = runs_[run];
  into.insert(std::partition_point(into.begin(), into.end(), after), Entry);
  ++size_;
}

void TLinksIndex::KeyRuns::erase(Place P) {
  std::vector<TLinksIndexEntry*>& run = runs_[P.run];
  run.erase(run.begin() + ptrdiff_t(P.at));
  --size_;
  // Keeps the rule that runs are never empty; short neighbouring runs aren't merged.
  if (run.empty()) runs_.erase(runs_.begin() + ptrdiff_t(P.run));
}

// Several entries may share the key, so the walk goes through all of them, across runs if need be,
// and compares pointers.
TLinksIndex::KeyRuns::Place TLinksIndex::KeyRuns::find(const TLinksIndexEntry* Entry) const {
  const std::string_view key = Entry->Key();
  for (Place p = lowerBound(key); !isEnd(p) && (*this)[p]->Key() == key; p = next(p))
    if ((*this)[p] == Entry) return p;
  return end();
}

std::size_t TLinksIndex::KeyRuns::position(Place P) const {
  std::size_t position = P.at;
  for (std::size_t r = 0; r < P.run; ++r) position += runs_[r].size();
  return position;
}

// The inverse of position: with runs of 256 and 128 entries, position 300 gives run 1, place 44.
TLinksIndex::KeyRuns::Place TLinksIndex::KeyRuns::nth(std::size_t Position) const {
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    if (Position < runs_[r].size()) return {r, Position};
    Position -= runs_[r].size();
  }
  return end();
}

TLinksIndex::~TLinksIndex() { Clear(); }

void TLinksIndex::Insert(TNimbLink& Link) { Insert(Link, mv::LinkUrlKeys(Link.URL())); }

// When the numbers run out, entries with orders 7, 90 and 4000 become 0, 1 and 2, and the caller
// gets 3. The caller must hold the write lock.
std::uint32_t TLinksIndex::nextOrder() {
  if (order_ == UINT32_MAX) {
    // Numbered again from 0, the order kept.
    std::vector<TLinksIndexEntry*> entries;
    entries.reserve(byKey_.size());
    for (auto p = byKey_.begin(); !byKey_.isEnd(p); p = byKey_.next(p)) entries.push_back(byKey_[p]);
    std::sort(entries.begin(), entries.end(),
              [](const TLinksIndexEntry* a, const TLinksIndexEntry* b) { return a->Order < b->Order; });
    order_ = 0;
    for (TLinksIndexEntry* entry : entries) entry->Order = order_++;
  }
  return order_++;
}

void TLinksIndex::Insert(TNimbLink& Link, const mv::LinkUrlKeys& Keys) { Insert(Link, mv::PreparedLinkEntry(Keys)); }

// Overwrites the link's indexEntry_, so a link must leave its old index first. The entry's key
// must belong to the link's URL, as it isn't compared here.
void TLinksIndex::Insert(TNimbLink& Link, mv::PreparedLinkEntry&& Prepared) {
  if (!Prepared) {
    Insert(Link);
    return;
  }
  // The unique_ptr frees the entry if placing it throws; release hands it over once the index
  // holds it.
  std::unique_ptr<TLinksIndexEntry, void (*)(const TLinksIndexEntry*)> entry(std::exchange(Prepared.entry_, nullptr),
                                                                             &TLinksIndexEntry::Free);
  entry->Link = &Link;
  entry->Index = this;
  mv::LinksWriteLock guard(lock_);
  byKey_.insert(entry.get());
  publishCount();
  entry->Order = nextOrder();
  Link.indexEntry_ = entry.release();
}

int TLinksIndex::positionOf(const TLinksIndexEntry* entry) const {
  const auto at = byKey_.find(entry);
  return byKey_.isEnd(at) ? -1 : int(byKey_.position(at));
}

void TLinksIndex::Remove(TNimbLink& Link) {
  mv::LinksWriteLock guard(lock_);
  TLinksIndexEntry* entry = Link.indexEntry_;
  // A link without an entry, or with one in another index, is left alone.
  if (entry == nullptr || entry->Index != this) return;
  // One walk of the tree finds the entry and serves its removal.
  const auto at = byKey_.find(entry);
  if (byKey_.isEnd(at)) return;
  Link.indexEntry_ = nullptr;
  byKey_.erase(at);
  publishCount();
  TLinksIndexEntry::Free(entry);
}

// Remove and Insert take the write lock again inside this one, so the lock must admit its holder.
// For a sole link count_ goes 1, 2, 1 and never 0. The link gets a new Order and counts as the
// last inserted.
void TLinksIndex::Reindex(TNimbLink& Link) {
  mv::LinksWriteLock guard(lock_);
  // A reader without the lock never sees the index empty while the link moves.
  ++moving_;
  Remove(Link);
  Insert(Link);
  --moving_;
  publishCount();
}

int TLinksIndex::Count() const {
  mv::LinksReadLock guard(lock_);
  return int(byKey_.size());
}

// The reference outlives the lock taken here, so the caller must keep the entry from being removed
// while it is used.
const TLinksIndexEntry& TLinksIndex::Entries(int Position) const {
  mv::LinksReadLock guard(lock_);
  mv::checkListIndex(Position, byKey_.size());
  return *byKey_[byKey_.nth(std::size_t(Position))];
}

const TLinksIndexEntry* TLinksIndex::findEntry(TNimbRecognitionMode Mode, std::string_view Key) const {
  if (Key.empty()) return nullptr;
  // The first entry of the key, as inserted (a tree keeps equal keys in order).
  const auto it = byKey_.lowerBound(Key);
  const TLinksIndexEntry* found = !byKey_.isEnd(it) && byKey_[it]->Key() == Key ? byKey_[it] : nullptr;
  // Modes other than erBasic compare whole keys, and the lower bound is already the first inserted
  // of equal ones.
  if (Mode != erBasic) return found;
  // The keys with this part before query and fragment: itself, then those
  // that go on with "#", then with "?"; the first inserted of them.
  thread_local std::string from;
  // Each mark needs its own search because other keys sort between them: "/a#x", then "/a/b", then
  // "/a?x". If "/a" has Order 5 and "/a?x" Order 2, the latter is returned.
  for (const char mark : {'#', '?'}) {
    from.assign(Key);
    from += mark;
    for (auto at = byKey_.lowerBound(from); !byKey_.isEnd(at) && byKey_[at]->Key().starts_with(from);
         at = byKey_.next(at))
      if (byKey_[at]->BasicKey() == Key && (found == nullptr || byKey_[at]->Order < found->Order))
        found = byKey_[at];
  }
  return found;
}

int TLinksIndex::Find(const std::u16string& URL) const { return FindURL(erAggresive, URL); }

int TLinksIndex::FindURL(TNimbRecognitionMode Mode, const std::u16string& URL) const {
  const mv::LinkUrlKeys keys(URL);
  mv::LinksReadLock guard(lock_);
  const TLinksIndexEntry* entry = findEntry(Mode, keys.Of(Mode));
  return entry == nullptr ? -1 : positionOf(entry);
}

TNimbLink* TLinksIndex::FindLink(TNimbRecognitionMode Mode, const std::u16string& URL) const {
  return FindLink(Mode, mv::LinkUrlKeys(URL));
}

TNimbLink* TLinksIndex::FindLink(TNimbRecognitionMode Mode, const mv::LinkUrlKeys& Keys) const {
  // An empty index answers without its lock (the look-ups of a crawl meet many).
  if (Empty()) return nullptr;
  mv::LinksReadLock guard(lock_);
  const TLinksIndexEntry* entry = findEntry(Mode, Keys.Of(Mode));
  return entry == nullptr ? nullptr : entry->Link;
}

void TLinksIndex::Clear() {
  mv::LinksWriteLock guard(lock_);
  // Links outlive their entries, so their pointers are reset before any entry is freed.
  for (auto p = byKey_.begin(); !byKey_.isEnd(p); p = byKey_.next(p)) byKey_[p]->Link->indexEntry_ = nullptr;
  KeyRuns entries;
  entries.swap(byKey_);
  count_.store(0, std::memory_order_release);
  for (auto p = entries.begin(); !entries.isEnd(p); p = entries.next(p)) TLinksIndexEntry::Free(entries[p]);
  order_ = 0;
}

// Swaps the runs without allocating or re-keying. Links still point at the same blocks, so only
// each entry's Index changes, and order_ comes along so that later inserts continue the numbering.
bool TLinksIndex::TakeAll(TLinksIndex& From) {
  if (&From == this) return false;
  mv::LinksWriteLock guard(lock_);
  mv::LinksWriteLock fromGuard(From.lock_);
  if (byKey_.size() != 0 || moving_ != 0 || From.moving_ != 0) return false;
  byKey_.swap(From.byKey_);
  for (auto p = byKey_.begin(); !byKey_.isEnd(p); p = byKey_.next(p)) byKey_[p]->Index = this;
  order_ = From.order_;
  From.order_ = 0;
  publishCount();
  From.publishCount();
  return true;
}

bool TLinksIndex::HasEqualKeys() const {
  mv::LinksReadLock guard(lock_);
  const TLinksIndexEntry* previous = nullptr;
  for (auto p = byKey_.begin(); !byKey_.isEnd(p); p = byKey_.next(p)) {
    const TLinksIndexEntry* entry = byKey_[p];
    // Equal keys are neighbours in key order, so comparing each entry with the one before it is
    // enough.
    if (previous != nullptr && !entry->Key().empty() && entry->Key() == previous->Key()) return true;
    previous = entry;
  }
  return false;
}

bool TLinksIndex::MoveIn(TLinksIndex& From, TNimbLink& Link, const mv::LinkUrlKeys& Keys) {
  if (&From == this) return false;
  mv::LinksWriteLock guard(lock_);
  mv::LinksWriteLock fromGuard(From.lock_);
  TLinksIndexEntry* entry = Link.indexEntry_;
  // The entry is reused as it is, so a key made from an earlier URL must not pass; on false both
  // indexes are unchanged.
  if (entry == nullptr || entry->Index != &From || entry->Key() != Keys.Of(erAggresive) ||
      entry->BasicLength != Keys.BasicLength())
    return false;
  const auto at = From.byKey_.find(entry);
  if (From.byKey_.isEnd(at)) return false;
  // Put in first: nothing has moved when there is no room for it.
  byKey_.insert(entry);
  From.byKey_.erase(at);
  From.publishCount();
  entry->Index = this;
  // Numbered anew, since its old Order counted inserts into From and says nothing about the
  // entries here.
  entry->Order = nextOrder();
  publishCount();
  return true;
}
