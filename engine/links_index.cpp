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
  std::u16string head(URL.substr(0, authorityEnd));
  for (char16_t& c : head) c = NameLowerCase(c);
  std::string key = urlTextToAnsi(head);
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

}  // namespace mv

TLinksIndex::~TLinksIndex() { Clear(); }

void TLinksIndex::Insert(TNimbLink& Link) {
  std::unique_lock<mv::LinksLock> guard(lock_);
  Link.OnURLChange = [this](TNimbLink& Sender) { Reindex(Sender); };
  auto entry = std::make_unique<TLinksIndexEntry>();
  const std::u16string url = Link.URL();
  entry->Link = &Link;
  entry->Key = mv::linkUrlIdentityKey(url);
  entry->BasicKey = mv::url::stripQueryAndFragment(entry->Key);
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
  auto basic = byBasicKey_.equal_range(std::string_view(entry->BasicKey));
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

const TLinksIndexEntry* TLinksIndex::findEntry(TNimbRecognitionMode Mode, const std::u16string& URL) const {
  if (Mode == erBasic) {
    const std::string key = mv::linkUrlIdentityBasicKey(URL);
    if (key.empty()) return nullptr;
    // The first entry of the key, as inserted (a tree keeps equal keys in order).
    auto it = byBasicKey_.lower_bound(std::string_view(key));
    return it != byBasicKey_.end() && (*it)->BasicKey == key ? *it : nullptr;
  }
  const std::string key = mv::linkUrlIdentityKey(URL);
  if (key.empty()) return nullptr;
  auto it = byKey_.lower_bound(std::string_view(key));
  return it != byKey_.end() && (*it)->Key == key ? *it : nullptr;
}

int TLinksIndex::Find(const std::u16string& URL) const { return FindURL(erAggresive, URL); }

int TLinksIndex::FindURL(TNimbRecognitionMode Mode, const std::u16string& URL) const {
  std::shared_lock<mv::LinksLock> guard(lock_);
  const TLinksIndexEntry* entry = findEntry(Mode, URL);
  return entry == nullptr ? -1 : positionOf(entry);
}

TNimbLink* TLinksIndex::FindLink(TNimbRecognitionMode Mode, const std::u16string& URL) const {
  std::shared_lock<mv::LinksLock> guard(lock_);
  const TLinksIndexEntry* entry = findEntry(Mode, URL);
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
