#pragma once
// A list of untyped pointers (not owned) whose every operation runs under one lock
// shared by all such lists, so operations on two lists also exclude each other.

#include <mutex>
#include <vector>

class TSynchList {
public:
  TSynchList() = default;
  TSynchList(const TSynchList&) = delete;
  TSynchList& operator=(const TSynchList&) = delete;

  void Add(void* Item);
  int Count() const;
  void Delete(int Index);           // EListError when out of range
  void* Items(int Index) const;     // EListError when out of range

  // The one lock of every list; re-entrant, so a holder may call the operations.
  static void Lock();
  static void Unlock();

private:
  std::vector<void*> fList;
};

namespace mv {
std::recursive_mutex& synchListLock();
}  // namespace mv
