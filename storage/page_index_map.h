#pragma once
// The page cache's index: page number -> cache entry, an open-addressing
// table (linear probing, deletion by shifting back) that finds a page with
// one multiplication and, mostly, one memory access.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mv {

struct PageCacheEntry;

class PageIndexMap {
public:
  PageCacheEntry* find(uint32_t page) const {
    if (count_ == 0) return nullptr;
    for (size_t i = home(page);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.entry) return nullptr;
      if (s.page == page) return s.entry;
    }
  }

  bool contains(uint32_t page) const { return find(page) != nullptr; }

  // False (and nothing changes) when the page has an entry already.
  bool insert(uint32_t page, PageCacheEntry* entry) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    size_t i = home(page);
    for (; slots_[i].entry; i = (i + 1) & mask_)
      if (slots_[i].page == page) return false;
    slots_[i] = Slot{page, entry};
    ++count_;
    return true;
  }

  // Removes the page when it maps to this entry.
  bool erase(uint32_t page, const PageCacheEntry* entry) {
    if (count_ == 0) return false;
    size_t i = home(page);
    for (;; i = (i + 1) & mask_) {
      if (!slots_[i].entry) return false;
      if (slots_[i].page == page) break;
    }
    if (slots_[i].entry != entry) return false;
    // Entries after the hole that may not stand behind it move up.
    for (size_t j = (i + 1) & mask_; slots_[j].entry; j = (j + 1) & mask_) {
      const size_t want = home(slots_[j].page);
      if (((j - want) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    --count_;
    return true;
  }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  void clear() {
    slots_.clear();
    mask_ = 0;
    count_ = 0;
  }

  // The entries as they stand now (changing the map meanwhile is allowed).
  std::vector<PageCacheEntry*> entries() const {
    std::vector<PageCacheEntry*> out;
    out.reserve(count_);
    for (const Slot& s : slots_)
      if (s.entry) out.push_back(s.entry);
    return out;
  }

private:
  struct Slot {
    uint32_t page = 0;
    PageCacheEntry* entry = nullptr;
  };

  size_t home(uint32_t page) const { return size_t((page * 0x9E3779B1u) >> shift_) & mask_; }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const size_t capacity = old.empty() ? 64 : old.size() * 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 32;
    for (size_t c = capacity; c > 1; c >>= 1) --shift_;
    for (const Slot& s : old) {
      if (!s.entry) continue;
      size_t i = home(s.page);
      while (slots_[i].entry) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  uint32_t shift_ = 32;
  size_t count_ = 0;
};

}  // namespace mv
