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
  for (size_t i = rest; i < key.size(); ++i)
    if (key[i] == '%')
      for (size_t j = i + 1; j < key.size() && j <= i + 2; ++j)
        if (key[j] >= 'a' && key[j] <= 'f') key[j] = char(key[j] - 32);
  return key;
}

std::string linkUrlIdentityBasicKey(std::u16string_view URL) {
  return url::stripQueryAndFragment(linkUrlIdentityKey(URL));
}

std::size_t basicKeyLength(std::string_view Key) {
  // As url::stripQueryAndFragment cuts.
  const std::string_view head = Key.substr(0, Key.find('?'));
  return head.substr(0, head.find('#')).size();
}

LinkUrlKeys::LinkUrlKeys(std::u16string_view URL) : key_(linkUrlIdentityKey(URL)), basicLength_(basicKeyLength(key_)) {}

}  // namespace mv

TLinksIndexEntry* TLinksIndexEntry::Make(std::string_view Key) {
  void* block = ::operator new(sizeof(TLinksIndexEntry) + Key.size());
  auto* entry = new (block) TLinksIndexEntry;
  entry->KeyLength = std::uint32_t(Key.size());
  std::memcpy(static_cast<void*>(entry + 1), Key.data(), Key.size());
  return entry;
}

void TLinksIndexEntry::Free(const TLinksIndexEntry* Entry) {
  if (Entry == nullptr) return;
  Entry->~TLinksIndexEntry();
  ::operator delete(const_cast<TLinksIndexEntry*>(Entry));
}

TLinksIndex::~TLinksIndex() { Clear(); }

void TLinksIndex::Insert(TNimbLink& Link) { Insert(Link, mv::LinkUrlKeys(Link.URL())); }

std::uint32_t TLinksIndex::nextOrder() {
  if (order_ == UINT32_MAX) {
    // Numbered again from 0, the order kept.
    std::vector<TLinksIndexEntry*> entries(byKey_.begin(), byKey_.end());
    std::sort(entries.begin(), entries.end(),
              [](const TLinksIndexEntry* a, const TLinksIndexEntry* b) { return a->Order < b->Order; });
    order_ = 0;
    for (TLinksIndexEntry* entry : entries) entry->Order = order_++;
  }
  return order_++;
}

void TLinksIndex::Insert(TNimbLink& Link, const mv::LinkUrlKeys& Keys) {
  std::unique_ptr<TLinksIndexEntry, void (*)(const TLinksIndexEntry*)> entry(
      TLinksIndexEntry::Make(Keys.Of(erAggresive)), &TLinksIndexEntry::Free);
  entry->Link = &Link;
  entry->Index = this;
  entry->BasicLength = std::uint32_t(Keys.BasicLength());
  mv::LinksWriteLock guard(lock_);
  byKey_.insert(entry.get());
  publishCount();
  entry->Order = nextOrder();
  Link.indexEntry_ = entry.release();
}

TLinksIndex::KeyTree::const_iterator TLinksIndex::placeOf(const TLinksIndexEntry* entry) const {
  auto range = byKey_.equal_range(entry->Key());
  for (auto it = range.first; it != range.second; ++it)
    if (*it == entry) return it;
  return byKey_.end();
}

int TLinksIndex::positionOf(const TLinksIndexEntry* entry) const {
  const auto at = placeOf(entry);
  return at == byKey_.end() ? -1 : int(std::distance(byKey_.begin(), at));
}

void TLinksIndex::Remove(TNimbLink& Link) {
  mv::LinksWriteLock guard(lock_);
  TLinksIndexEntry* entry = Link.indexEntry_;
  if (entry == nullptr || entry->Index != this) return;
  // One walk of the tree finds the entry and serves its removal.
  const auto at = placeOf(entry);
  if (at == byKey_.end()) return;
  Link.indexEntry_ = nullptr;
  byKey_.erase(at);
  publishCount();
  TLinksIndexEntry::Free(entry);
}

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

const TLinksIndexEntry& TLinksIndex::Entries(int Position) const {
  mv::LinksReadLock guard(lock_);
  mv::checkListIndex(Position, byKey_.size());
  return **std::next(byKey_.begin(), Position);
}

const TLinksIndexEntry* TLinksIndex::findEntry(TNimbRecognitionMode Mode, std::string_view Key) const {
  if (Key.empty()) return nullptr;
  // The first entry of the key, as inserted (a tree keeps equal keys in order).
  auto it = byKey_.lower_bound(Key);
  const TLinksIndexEntry* found = it != byKey_.end() && (*it)->Key() == Key ? *it : nullptr;
  if (Mode != erBasic) return found;
  // The keys with this part before query and fragment: itself, then those
  // that go on with "#", then with "?"; the first inserted of them.
  thread_local std::string from;
  for (const char mark : {'#', '?'}) {
    from.assign(Key);
    from += mark;
    for (auto at = byKey_.lower_bound(std::string_view(from));
         at != byKey_.end() && (*at)->Key().starts_with(from); ++at)
      if ((*at)->BasicKey() == Key && (found == nullptr || (*at)->Order < found->Order)) found = *at;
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
  for (TLinksIndexEntry* entry : byKey_) entry->Link->indexEntry_ = nullptr;
  KeyTree entries;
  entries.swap(byKey_);
  count_.store(0, std::memory_order_release);
  for (TLinksIndexEntry* entry : entries) TLinksIndexEntry::Free(entry);
  order_ = 0;
}

bool TLinksIndex::TakeAll(TLinksIndex& From) {
  if (&From == this) return false;
  mv::LinksWriteLock guard(lock_);
  mv::LinksWriteLock fromGuard(From.lock_);
  if (!byKey_.empty() || moving_ != 0 || From.moving_ != 0) return false;
  byKey_.swap(From.byKey_);
  for (TLinksIndexEntry* entry : byKey_) entry->Index = this;
  order_ = From.order_;
  From.order_ = 0;
  publishCount();
  From.publishCount();
  return true;
}

bool TLinksIndex::HasEqualKeys() const {
  mv::LinksReadLock guard(lock_);
  const TLinksIndexEntry* previous = nullptr;
  for (const TLinksIndexEntry* entry : byKey_) {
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
  if (entry == nullptr || entry->Index != &From || entry->Key() != Keys.Of(erAggresive) ||
      entry->BasicLength != Keys.BasicLength())
    return false;
  const auto at = From.placeOf(entry);
  if (at == From.byKey_.end()) return false;
  auto node = From.byKey_.extract(at);
  From.publishCount();
  entry->Index = this;
  entry->Order = nextOrder();
  byKey_.insert(std::move(node));
  publishCount();
  return true;
}
