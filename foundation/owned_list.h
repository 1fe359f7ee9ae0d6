#pragma once
// An ordered list that owns its items; index errors raise EListError.

#include <memory>
#include <utility>
#include <vector>

#include "foundation/list_error.h"

namespace mv {

template <class T>
class OwnedList {
public:
  T* add(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return items_.back().get();
  }
  T* at(int index) const {
    checkListIndex(index, items_.size());
    return items_[size_t(index)].get();
  }
  // Removes the item at index and hands it over.
  std::unique_ptr<T> take(int index) {
    checkListIndex(index, items_.size());
    std::unique_ptr<T> item = std::move(items_[size_t(index)]);
    items_.erase(items_.begin() + index);
    return item;
  }
  void erase(int index) { take(index); }
  void clear() { items_.clear(); }
  int size() const { return int(items_.size()); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

private:
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace mv
