#pragma once
// Results of texts worked out lately, under keys that hold all that each result
// depends on: resolving a text again costs far more than looking it up. Two
// generations of a bounded size: a full one becomes the old one, and a key found
// in the old one moves to the new. While few keys come again (a page of links
// each named once), only one text in kSparse is looked up and kept.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

namespace mv {

template <class Value, std::size_t Generation = 1024, class Key = std::u16string>
class RecentResults {
public:
  // Whether this text is to be looked up (and its result kept).
  bool Sampled() { return !sparse_ || ++skipped_ % kSparse == 0; }
  const Value* Find(const Key& K) {
    ++looks_;
    if (auto it = now_.find(K); it != now_.end()) {
      ++hits_;
      return &it->second;
    }
    if (old_.empty()) return nullptr;
    auto it = old_.find(K);
    if (it == old_.end()) return nullptr;
    ++hits_;
    Value value = std::move(it->second);
    old_.erase(it);
    return &Put(K, std::move(value));
  }
  const Value& Put(const Key& K, Value V) {
    if (now_.size() >= Generation) {
      old_.swap(now_);
      now_.clear();
      sparse_ = hits_ * 8 < looks_;
      hits_ = looks_ = 0;
    }
    return now_.insert_or_assign(K, std::move(V)).first->second;
  }
  // Forgets every result (the counts of looks stay).
  void Clear() {
    now_.clear();
    old_.clear();
  }

private:
  static constexpr unsigned kSparse = 16;

  std::unordered_map<Key, Value> now_, old_;
  std::size_t hits_ = 0, looks_ = 0;
  unsigned skipped_ = 0;
  bool sparse_ = false;
};

}  // namespace mv
