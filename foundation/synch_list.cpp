/*
 * Add, Count, Delete and Items hold one process-wide recursive mutex until they return or throw.
 * Lock and Unlock keep it across several calls, so an index checked against Count still fits in
 * the Items call that follows.
 */
#include "foundation/synch_list.h"

#include "foundation/list_error.h"

namespace mv {

// Created on first use, so it is ready even during static initialization.
std::recursive_mutex& synchListLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace mv

void TSynchList::Lock() { mv::synchListLock().lock(); }

void TSynchList::Unlock() { mv::synchListLock().unlock(); }

void TSynchList::Add(void* Item) {
  std::lock_guard guard(mv::synchListLock());
  fList.push_back(Item);
}

int TSynchList::Count() const {
  std::lock_guard guard(mv::synchListLock());
  return int(fList.size());
}

void TSynchList::Delete(int Index) {
  std::lock_guard guard(mv::synchListLock());
  mv::checkListIndex(Index, fList.size());
  fList.erase(fList.begin() + Index);
}

void* TSynchList::Items(int Index) const {
  std::lock_guard guard(mv::synchListLock());
  mv::checkListIndex(Index, fList.size());
  return fList[size_t(Index)];
}
