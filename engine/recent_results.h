#pragma once
// Results of texts worked out lately, under keys that hold all that each result
// depends on: resolving a text again costs far more than looking it up. Two
// generations of a bounded size: a full one becomes the old one, and a key found
// in the old one moves to the new. A generation is full at Generation results or
// at the bytes it was given (its entries, keys and what each result holds), so
// that a cache of long texts holds no more than one of short ones. While few keys
// come again (a page of links each named once), only one text in kSparse is
// looked up and kept.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace mv {

// The bytes a string holds outside itself (none while its characters fit in it).
template <class Char>
std::size_t heldBytes(const std::basic_string<Char>& S) {
  static const std::size_t inPlace = std::basic_string<Char>().capacity();
  return S.capacity() > inPlace ? (S.capacity() + 1) * sizeof(Char) : 0;
}

template <class Value, std::size_t Generation = 1024, class Key = std::u16string>
class RecentResults {
public:
  // GenerationBytes: the most bytes a generation holds.
  explicit RecentResults(std::size_t GenerationBytes = SIZE_MAX) : generationBytes_(GenerationBytes) {}

  // Whether this text is to be looked up (and its result kept).
  bool Sampled() { return !sparse_ || ++skipped_ % kSparse == 0; }
  const Value* Find(const Key& K) {
    ++looks_;
    if (auto it = now_.find(K); it != now_.end()) {
      ++hits_;
      return &it->second.value;
    }
    if (old_.empty()) return nullptr;
    auto it = old_.find(K);
    if (it == old_.end()) return nullptr;
    ++hits_;
    Kept kept = std::move(it->second);
    old_.erase(it);
    return &keep(K, std::move(kept));
  }
  // Bytes: what V holds outside itself (its texts' blocks).
  const Value& Put(const Key& K, Value V, std::size_t Bytes = 0) {
    return keep(K, Kept{std::move(V), kEntryBytes + heldBytes(K) + Bytes});
  }
  // Forgets every result (the counts of looks stay).
  void Clear() {
    now_.clear();
    old_.clear();
    nowBytes_ = 0;
  }
  // The results kept, in both generations.
  std::size_t Size() const { return now_.size() + old_.size(); }

private:
  static constexpr unsigned kSparse = 16;
  struct Kept {
    Value value;
    std::size_t bytes;
  };
  using Map = std::unordered_map<Key, Kept>;
  // An entry's node (its key, its result and the hash and link beside them)
  // and its bucket.
  static constexpr std::size_t kEntryBytes = sizeof(typename Map::value_type) + 3 * sizeof(void*);

  // Keeps a result in the new generation, which ends first when it is full.
  const Value& keep(const Key& K, Kept Result) {
    const std::size_t bytes = Result.bytes;
    if (now_.size() >= Generation || (!now_.empty() && nowBytes_ + bytes > generationBytes_)) {
      old_.swap(now_);
      now_.clear();
      nowBytes_ = 0;
      sparse_ = hits_ * 8 < looks_;
      hits_ = looks_ = 0;
    }
    auto [it, added] = now_.try_emplace(K, std::move(Result));  // Result stays whole when K is there
    if (!added) {
      nowBytes_ -= it->second.bytes;
      it->second = std::move(Result);
    }
    nowBytes_ += bytes;
    return it->second.value;
  }

  Map now_, old_;
  std::size_t generationBytes_;
  std::size_t nowBytes_ = 0;
  std::size_t hits_ = 0, looks_ = 0;
  unsigned skipped_ = 0;
  bool sparse_ = false;
};

}  // namespace mv
