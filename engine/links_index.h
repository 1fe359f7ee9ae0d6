#pragma once
// The URL index of a link list: its links sorted by a key of their absolute URL, so
// that a look-up by URL is a bisection.
//
// The key of a URL takes the 8-bit URL form (characters outside windows-1252 as
// "%XX" of their UTF-8 bytes), folds the letter case of its scheme and host (with
// the container's name case table) and of the hex digits of its escapes, and keeps
// the case of the rest: a server may serve "/a.html" and "/A.html" as two pages.
// URLs that differ only in the case of scheme, host or escapes, or that spell a
// character once as itself and once percent-encoded, share one key. A URL
// without "://" (an e-mail address) folds whole. A second order
// by the key without query and fragment serves the look-ups that ignore them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/links_lock.h"
#include "foundation/engine_enums.h"

class TNimbLink;

namespace mv {

// The index key of a URL (see above): what makes two links one.
std::string linkUrlIdentityKey(std::u16string_view URL);
// The same without query and fragment.
std::string linkUrlIdentityBasicKey(std::u16string_view URL);
// A key that folds the case of the whole URL, for comparisons that ignore it.
std::string linkUrlKey(std::u16string_view URL);
// The key of the URL without query and fragment.
std::string linkUrlBasicKey(std::u16string_view URL);

}  // namespace mv

struct TLinksIndexEntry {
  TNimbLink* Link = nullptr;  // held by the list that owns the index
  std::string Key;            // key of the link's URL when it was inserted
  std::string BasicKey;       // the same without query and fragment
};

class TLinksIndex {
public:
  TLinksIndex() = default;
  TLinksIndex(const TLinksIndex&) = delete;
  TLinksIndex& operator=(const TLinksIndex&) = delete;
  ~TLinksIndex();  // removes every entry

  // Adds an entry for the link's current URL; the link's text changes re-key it.
  void Insert(TNimbLink& Link);
  // Removes the link's entry, when it is in this index.
  void Remove(TNimbLink& Link);
  // Remove, then Insert.
  void Reindex(TNimbLink& Link);
  int Count() const;
  // The entry at a position of the key order; EListError when out of range.
  const TLinksIndexEntry& Entries(int Position) const;
  // Position of an entry with the URL's key, or -1.
  int Find(const std::u16string& URL) const;
  // The same, comparing whole keys (erAggresive) or keys without query and
  // fragment (erBasic); an empty key never matches.
  int FindURL(TNimbRecognitionMode Mode, const std::u16string& URL) const;
  // The link of an entry that matches as in FindURL, or nullptr.
  TNimbLink* FindLink(TNimbRecognitionMode Mode, const std::u16string& URL) const;
  void Clear();

private:
  using Entry = std::unique_ptr<TLinksIndexEntry>;

  const TLinksIndexEntry* findEntry(TNimbRecognitionMode Mode, const std::u16string& URL) const;
  void removeEntry(const TLinksIndexEntry* entry);
  int positionOf(const TLinksIndexEntry* entry) const;

  mutable mv::LinksLock lock_;
  std::vector<Entry> byKey_;                  // ascending Key
  std::vector<TLinksIndexEntry*> byBasicKey_; // ascending BasicKey
};
