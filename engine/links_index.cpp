#include "engine/links_index.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "engine/nimb_link.h"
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
  std::string key;
  if (std::all_of(head.begin(), head.end(), [](char16_t c) { return NameLowerCase(c) < 0x80; })) {
    // The usual ASCII host: folded byte by byte, without a folded copy.
    key.reserve(URL.size() + 8);
    for (char16_t c : head) key += char(NameLowerCase(c));
  } else {
    std::u16string folded(head);
    for (char16_t& c : folded) c = NameLowerCase(c);
    key = urlTextToAnsi(folded);
  }
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  const size_t rest = key.size();
  key += urlTextToAnsi(URL.substr(authorityEnd));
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

TLinksIndex::~TLinksIndex() { Clear(); }

void TLinksIndex::Insert(TNimbLink& Link) { Insert(Link, mv::LinkUrlKeys(Link.URL())); }

void TLinksIndex::Insert(TNimbLink& Link, const mv::LinkUrlKeys& Keys) {
  auto entry = std::make_unique<TLinksIndexEntry>();
  entry->Link = &Link;
  entry->Key = Keys.Of(erAggresive);
  entry->BasicLength = std::uint32_t(Keys.BasicLength());
  std::unique_lock<mv::LinksLock> guard(lock_);
  Link.OnURLChange = [this](TNimbLink& Sender) { Reindex(Sender); };
  const auto basic = byBasicKey_.insert(entry.get());
  try {
    byKey_.insert(entry.get());
  } catch (...) {
    byBasicKey_.erase(basic);
    throw;
  }
  Link.indexEntry_ = entry.release();
}

TLinksIndex::KeyTree::const_iterator TLinksIndex::placeOf(const TLinksIndexEntry* entry) const {
  auto range = byKey_.equal_range(std::string_view(entry->Key));
  for (auto it = range.first; it != range.second; ++it)
    if (*it == entry) return it;
  return byKey_.end();
}

int TLinksIndex::positionOf(const TLinksIndexEntry* entry) const {
  const auto at = placeOf(entry);
  return at == byKey_.end() ? -1 : int(std::distance(byKey_.begin(), at));
}

void TLinksIndex::removeEntry(const TLinksIndexEntry* entry) {
  auto basic = byBasicKey_.equal_range(entry->BasicKey());
  for (auto it = basic.first; it != basic.second; ++it)
    if (*it == entry) {
      byBasicKey_.erase(it);
      break;
    }
  byKey_.erase(placeOf(entry));
  delete entry;
}

void TLinksIndex::Remove(TNimbLink& Link) {
  std::unique_lock<mv::LinksLock> guard(lock_);
  Link.OnURLChange = nullptr;
  TLinksIndexEntry* entry = Link.indexEntry_;
  if (entry == nullptr || placeOf(entry) == byKey_.end()) return;
  Link.indexEntry_ = nullptr;
  removeEntry(entry);
}

void TLinksIndex::Reindex(TNimbLink& Link) {
  std::unique_lock<mv::LinksLock> guard(lock_);
  Remove(Link);
  Insert(Link);
}

int TLinksIndex::Count() const {
  std::shared_lock<mv::LinksLock> guard(lock_);
  return int(byKey_.size());
}

const TLinksIndexEntry& TLinksIndex::Entries(int Position) const {
  std::shared_lock<mv::LinksLock> guard(lock_);
  mv::checkListIndex(Position, byKey_.size());
  return **std::next(byKey_.begin(), Position);
}

const TLinksIndexEntry* TLinksIndex::findEntry(TNimbRecognitionMode Mode, std::string_view Key) const {
  if (Key.empty()) return nullptr;
  if (Mode == erBasic) {
    // The first entry of the key, as inserted (a tree keeps equal keys in order).
    auto it = byBasicKey_.lower_bound(Key);
    return it != byBasicKey_.end() && (*it)->BasicKey() == Key ? *it : nullptr;
  }
  auto it = byKey_.lower_bound(Key);
  return it != byKey_.end() && (*it)->Key == Key ? *it : nullptr;
}

int TLinksIndex::Find(const std::u16string& URL) const { return FindURL(erAggresive, URL); }

int TLinksIndex::FindURL(TNimbRecognitionMode Mode, const std::u16string& URL) const {
  const mv::LinkUrlKeys keys(URL);
  std::shared_lock<mv::LinksLock> guard(lock_);
  const TLinksIndexEntry* entry = findEntry(Mode, keys.Of(Mode));
  return entry == nullptr ? -1 : positionOf(entry);
}

TNimbLink* TLinksIndex::FindLink(TNimbRecognitionMode Mode, const std::u16string& URL) const {
  return FindLink(Mode, mv::LinkUrlKeys(URL));
}

TNimbLink* TLinksIndex::FindLink(TNimbRecognitionMode Mode, const mv::LinkUrlKeys& Keys) const {
  std::shared_lock<mv::LinksLock> guard(lock_);
  const TLinksIndexEntry* entry = findEntry(Mode, Keys.Of(Mode));
  return entry == nullptr ? nullptr : entry->Link;
}

void TLinksIndex::Clear() {
  std::unique_lock<mv::LinksLock> guard(lock_);
  for (TLinksIndexEntry* entry : byKey_) {
    entry->Link->OnURLChange = nullptr;
    entry->Link->indexEntry_ = nullptr;
  }
  byBasicKey_.clear();
  KeyTree entries;
  entries.swap(byKey_);
  for (TLinksIndexEntry* entry : entries) delete entry;
}
