#pragma once
// A collection that owns its items (the program's collection API: Add, Count,
// GetItem, Delete); items keep their address while listed.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/list_error.h"

namespace mv {

template <class T>
class OwnedCollection {
public:
  // A new default item appended.
  T* Add() {
    items_.push_back(std::make_unique<T>());
    return items_.back().get();
  }
  // Takes an item made elsewhere over.
  T* AddItem(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return items_.back().get();
  }
  T* GetItem(int i) const { return items_.at(index(i)).get(); }
  int Count() const { return static_cast<int>(items_.size()); }
  void Delete(int i) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index(i))); }
  // Deletes the first n items (all of them when n >= Count()).
  void DeleteFirst(int n) {
    if (n <= 0) return;
    items_.erase(items_.begin(), items_.begin() + std::min<std::ptrdiff_t>(n, std::ssize(items_)));
  }
  void Exchange(int i, int j) { std::swap(items_.at(index(i)), items_.at(index(j))); }
  void Clear() { items_.clear(); }

private:
  size_t index(int i) const {
    checkListIndex(i, items_.size());
    return static_cast<size_t>(i);
  }
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace mv
