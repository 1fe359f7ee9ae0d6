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

namespace {

// Keys compare byte by byte as unsigned bytes (std::string's order).
struct ByKey {
  bool operator()(const std::unique_ptr<TLinksIndexEntry>& e, const std::string& key) const { return e->Key < key; }
  bool operator()(const std::string& key, const std::unique_ptr<TLinksIndexEntry>& e) const { return key < e->Key; }
};
struct ByBasicKey {
  bool operator()(const TLinksIndexEntry* e, const std::string& key) const { return e->BasicKey < key; }
  bool operator()(const std::string& key, const TLinksIndexEntry* e) const { return key < e->BasicKey; }
};

}  // namespace

TLinksIndex::~TLinksIndex() { Clear(); }

void TLinksIndex::Insert(TNimbLink& Link) {
  std::unique_lock<mv::LinksLock> guard(lock_);
  Link.OnURLChange = [this](TNimbLink& Sender) { Reindex(Sender); };
  auto entry = std::make_unique<TLinksIndexEntry>();
  const std::u16string url = Link.URL();
  entry->Link = &Link;
  entry->Key = mv::linkUrlIdentityKey(url);
  entry->BasicKey = mv::url::stripQueryAndFragment(entry->Key);
  Link.indexEntry_ = entry.get();
  auto basicAt = std::upper_bound(byBasicKey_.begin(), byBasicKey_.end(), entry->BasicKey, ByBasicKey());
  byBasicKey_.insert(basicAt, entry.get());
  auto at = std::upper_bound(byKey_.begin(), byKey_.end(), entry->Key, ByKey());
  byKey_.insert(at, std::move(entry));
}

int TLinksIndex::positionOf(const TLinksIndexEntry* entry) const {
  auto range = std::equal_range(byKey_.begin(), byKey_.end(), entry->Key, ByKey());
  for (auto it = range.first; it != range.second; ++it)
    if (it->get() == entry) return int(it - byKey_.begin());
  return -1;
}

void TLinksIndex::removeEntry(const TLinksIndexEntry* entry) {
  auto basic = std::equal_range(byBasicKey_.begin(), byBasicKey_.end(), entry->BasicKey, ByBasicKey());
  for (auto it = basic.first; it != basic.second; ++it)
    if (*it == entry) {
      byBasicKey_.erase(it);
      break;
    }
  const int position = positionOf(entry);
  byKey_.erase(byKey_.begin() + position);
}

void TLinksIndex::Remove(TNimbLink& Link) {
  std::unique_lock<mv::LinksLock> guard(lock_);
  Link.OnURLChange = nullptr;
  TLinksIndexEntry* entry = Link.indexEntry_;
  if (entry == nullptr || positionOf(entry) < 0) return;
  removeEntry(entry);
  Link.indexEntry_ = nullptr;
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
  return *byKey_[size_t(Position)];
}

const TLinksIndexEntry* TLinksIndex::findEntry(TNimbRecognitionMode Mode, const std::u16string& URL) const {
  if (Mode == erBasic) {
    const std::string key = mv::linkUrlIdentityBasicKey(URL);
    if (key.empty()) return nullptr;
    auto it = std::lower_bound(byBasicKey_.begin(), byBasicKey_.end(), key, ByBasicKey());
    return it != byBasicKey_.end() && (*it)->BasicKey == key ? *it : nullptr;
  }
  const std::string key = mv::linkUrlIdentityKey(URL);
  if (key.empty()) return nullptr;
  auto it = std::lower_bound(byKey_.begin(), byKey_.end(), key, ByKey());
  return it != byKey_.end() && (*it)->Key == key ? it->get() : nullptr;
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
  for (const Entry& entry : byKey_) {
    entry->Link->OnURLChange = nullptr;
    entry->Link->indexEntry_ = nullptr;
  }
  byBasicKey_.clear();
  byKey_.clear();
}
