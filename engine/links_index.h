#pragma once
// The URL index of a link list: its links ordered by a key of their absolute URL in
// a balanced tree, so that a look-up, an insert and a removal take logarithmic time.
//
// The key of a URL takes the 8-bit URL form (characters outside windows-1252 as
// "%XX" of their UTF-8 bytes), folds the letter case of its scheme and host (with
// the container's name case table) and of the hex digits of its escapes, and keeps
// the case of the rest: a server may serve "/a.html" and "/A.html" as two pages.
// URLs that differ only in the case of scheme, host or escapes, or that spell a
// character once as itself and once percent-encoded, share one key. A URL
// without "://" (an e-mail address) folds whole. A second order
// by the key without query and fragment serves the look-ups that ignore them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/links_lock.h"
#include "foundation/engine_enums.h"

class TNimbLink;
class TLinksIndex;
struct TLinksIndexEntry;

namespace mv {

// The index key of a URL (see above): what makes two links one.
std::string linkUrlIdentityKey(std::u16string_view URL);
// The same without query and fragment.
std::string linkUrlIdentityBasicKey(std::u16string_view URL);
// A key that folds the case of the whole URL, for comparisons that ignore it.
std::string linkUrlKey(std::u16string_view URL);
// The key of the URL without query and fragment.
std::string linkUrlBasicKey(std::u16string_view URL);

// The length of a key's part before query and fragment.
std::size_t basicKeyLength(std::string_view Key);

// A URL's identity key made once for several look-ups; the key without query
// and fragment is its beginning.
class LinkUrlKeys {
public:
  explicit LinkUrlKeys(std::u16string_view URL);
  // Keys made already: an index entry's key and its basic length.
  LinkUrlKeys(std::string_view Key, std::size_t BasicLength) : key_(Key), basicLength_(BasicLength) {}
  // The whole key (erAggresive) or the key without query and fragment (erBasic).
  std::string_view Of(TNimbRecognitionMode Mode) const {
    return Mode == erBasic ? std::string_view(key_).substr(0, basicLength_) : std::string_view(key_);
  }
  std::size_t BasicLength() const { return basicLength_; }

private:
  std::string key_;
  std::size_t basicLength_ = 0;
};

// An index entry made ahead of its insert, off the list's lock (on a thread
// of its own, say): a URL's keys in the block the index keeps. Freed unless
// an index takes it.
class PreparedLinkEntry {
public:
  PreparedLinkEntry() = default;
  explicit PreparedLinkEntry(const LinkUrlKeys& Keys);
  PreparedLinkEntry(PreparedLinkEntry&& Other) noexcept : entry_(std::exchange(Other.entry_, nullptr)) {}
  PreparedLinkEntry& operator=(PreparedLinkEntry&& Other) noexcept;
  ~PreparedLinkEntry();
  explicit operator bool() const { return entry_ != nullptr; }
  // Its whole key and the length of the part before query and fragment.
  std::string_view Key() const;
  std::size_t BasicLength() const;

private:
  friend class ::TLinksIndex;
  TLinksIndexEntry* entry_ = nullptr;
};

}  // namespace mv

// An entry and its key are one block (Make, Free).
struct TLinksIndexEntry {
  TNimbLink* Link = nullptr;     // held by the list that owns the index
  TLinksIndex* Index = nullptr;  // the index that holds the entry
  std::uint32_t Order = 0;       // when it was inserted, among the index's entries
  std::uint32_t BasicLength = 0;  // the length of its key's part before query and fragment
  std::uint32_t KeyLength = 0;
  // The key of the link's URL when it was inserted; it follows the entry.
  std::string_view Key() const { return {reinterpret_cast<const char*>(this + 1), KeyLength}; }
  std::string_view BasicKey() const { return Key().substr(0, BasicLength); }

  static TLinksIndexEntry* Make(std::string_view Key);
  static void Free(const TLinksIndexEntry* Entry);
};

class TLinksIndex {
public:
  TLinksIndex() = default;
  TLinksIndex(const TLinksIndex&) = delete;
  TLinksIndex& operator=(const TLinksIndex&) = delete;
  ~TLinksIndex();  // removes every entry

  // Adds an entry for the link's current URL; the link's text changes re-key it.
  void Insert(TNimbLink& Link);
  // The same with the keys of that URL made beforehand.
  void Insert(TNimbLink& Link, const mv::LinkUrlKeys& Keys);
  // The same with an entry made beforehand, which the index takes (an empty
  // one: Insert(Link)).
  void Insert(TNimbLink& Link, mv::PreparedLinkEntry&& Entry);
  // Removes the link's entry, when it is in this index.
  void Remove(TNimbLink& Link);
  // Remove, then Insert.
  void Reindex(TNimbLink& Link);
  int Count() const;
  // Whether it holds no entry, without its lock: an answer it had.
  bool Empty() const { return count_.load(std::memory_order_acquire) == 0; }
  // The entry at a position of the key order (a walk from the first); EListError
  // when out of range.
  const TLinksIndexEntry& Entries(int Position) const;
  // Position of an entry with the URL's key, or -1 (a walk from the first).
  int Find(const std::u16string& URL) const;
  // The same, comparing whole keys (erAggresive) or keys without query and
  // fragment (erBasic); an empty key never matches. Of several entries that
  // match, the one inserted first.
  int FindURL(TNimbRecognitionMode Mode, const std::u16string& URL) const;
  // The link of an entry that matches as in FindURL, or nullptr.
  TNimbLink* FindLink(TNimbRecognitionMode Mode, const std::u16string& URL) const;
  // The same for keys made beforehand.
  TNimbLink* FindLink(TNimbRecognitionMode Mode, const mv::LinkUrlKeys& Keys) const;
  void Clear();
  // Takes every entry of From (left empty) with its key and order of insertion,
  // when this index is empty; whether they moved.
  bool TakeAll(TLinksIndex& From);
  // Moves the link's entry from From into this index as the last inserted,
  // when its key is that of Keys (no entry made or freed); whether it moved.
  bool MoveIn(TLinksIndex& From, TNimbLink& Link, const mv::LinkUrlKeys& Keys);
  // Whether two entries share a key that is not empty.
  bool HasEqualKeys() const;
  // The order the next entry inserted gets (under the lock of the list that
  // owns the index, which every insert holds).
  std::uint32_t NextOrder() const { return order_; }

private:
  // Keys compare byte by byte as unsigned bytes (std::string's order); equal keys
  // keep their order of insertion. The keys of one part before query and
  // fragment lie in three runs: that part alone, then followed by "#", then by "?".
  // The entries in that order, in sorted runs of a bounded length: a few bytes
  // an entry where a tree's node takes some fifty.
  class KeyRuns {
  public:
    struct Place {
      std::size_t run = 0, at = 0;
    };
    std::size_t size() const { return size_; }
    Place begin() const { return {}; }
    bool isEnd(Place P) const { return P.run == runs_.size(); }
    Place next(Place P) const;
    TLinksIndexEntry* operator[](Place P) const { return runs_[P.run][P.at]; }
    // The first entry whose key is not less than Key.
    Place lowerBound(std::string_view Key) const;
    // Puts the entry after those of its key; either it is in, or nothing changed.
    void insert(TLinksIndexEntry* Entry);
    void erase(Place P);
    // The place of the entry, or an end.
    Place find(const TLinksIndexEntry* Entry) const;
    std::size_t position(Place P) const;
    Place nth(std::size_t Position) const;
    void swap(KeyRuns& Other) noexcept {
      runs_.swap(Other.runs_);
      std::swap(size_, Other.size_);
    }

  private:
    static constexpr std::size_t kRun = 256;
    Place end() const { return {runs_.size(), 0}; }
    std::vector<std::vector<TLinksIndexEntry*>> runs_;
    std::size_t size_ = 0;
  };

  const TLinksIndexEntry* findEntry(TNimbRecognitionMode Mode, std::string_view Key) const
      MV_REQUIRES_SHARED(lock_);
  int positionOf(const TLinksIndexEntry* entry) const MV_REQUIRES_SHARED(lock_);
  std::uint32_t nextOrder() MV_REQUIRES(lock_);

  mutable mv::LinksLock lock_;
  KeyRuns byKey_ MV_GUARDED_BY(lock_);  // owns its entries
  std::atomic<std::size_t> count_{0};  // byKey_'s size and moving_, set under the write lock
  std::size_t moving_ MV_GUARDED_BY(lock_) = 0;  // links Reindex has taken out to put back
  void publishCount() MV_REQUIRES(lock_) { count_.store(byKey_.size() + moving_, std::memory_order_release); }
  std::uint32_t order_ = 0;
};
