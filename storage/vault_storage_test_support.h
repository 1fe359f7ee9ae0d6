/*
 * Each handler counts its event under a short key, then forwards its arguments to one shared
 * handle table and hands the returned code back through result. The counting comes first, so
 * failed operations are counted too. Storages bound to the same object share its counts, its
 * created names and its handle table.
 */
#pragma once
// For tests of the storage component: the component's host-file events bound
// to any host file system (so the memory one, the real one or the
// fault-injecting one stand behind the events).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/host_file.h"
#include "storage/host_file_handles_test_support.h"
#include "storage/memory_host_file_system.h"
#include "storage/vault_storage.h"

namespace mv::test {

// Binds the ten host-file events of a storage to a host file system through
// numbered handles, counting the calls.
class HostFileEvents {
public:
  explicit HostFileEvents(HostFileSystem& fs) : files_(fs) {}

  // Calls seen, by event.
  std::map<std::string, int> calls;
  // Names in the order the create events arrived, added before the outcome is known, so a failed
  // create is listed as well.
  std::vector<std::u16string> created;

  // The handlers capture this, so the object must outlive every use the storage makes of them.
  void bind(TVaultStorage& s, bool withDelete = true) {
    s.OnFileCreate = [this](TVaultStorage&, const std::u16string& name, uint32_t& handle, bool overwrite,
                            bool isJournal, int32_t& result) {
      count("create");
      {
        // The lock is not recursive: count() has released it by now, and this scope ends before
        // the file system is called.
        std::lock_guard<std::mutex> g(lock_);
        created.push_back(name);
      }
      result = files_.create(name, handle, overwrite, isJournal);
    };
    s.OnFileOpen = [this](TVaultStorage&, const std::u16string& name, uint32_t& handle, bool& readOnly,
                          bool isJournal, int32_t& result) {
      count("open");
      result = files_.open(name, handle, readOnly, isJournal);
    };
    s.OnFileClose = [this](TVaultStorage&, uint32_t& handle, int32_t& result) {
      count("close");
      result = files_.close(handle);
    };
    s.OnFileFlush = [this](TVaultStorage&, uint32_t handle, int32_t& result) {
      count("flush");
      result = files_.flush(handle);
    };
    // Without withDelete the event is left as it was, not cleared.
    if (withDelete)
      s.OnFileDelete = [this](TVaultStorage&, const std::u16string& name, int32_t& result) {
        count("delete");
        result = files_.remove(name);
      };
    s.OnFileGetSize = [this](TVaultStorage&, uint32_t handle, int64_t& size, int32_t& result) {
      count("getSize");
      result = files_.getSize(handle, size);
    };
    s.OnFileSetSize = [this](TVaultStorage&, uint32_t handle, int64_t size, int32_t& result) {
      count("setSize");
      result = files_.setSize(handle, size);
    };
    s.OnFileSeek = [this](TVaultStorage&, uint32_t handle, int64_t offset, uint16_t origin, int32_t& result) {
      count("seek");
      result = files_.seek(handle, offset, origin);
    };
    s.OnFileRead = [this](TVaultStorage&, uint32_t handle, void* buffer, uint32_t n, int32_t& result) {
      count("read");
      result = files_.read(handle, buffer, n);
    };
    s.OnFileWrite = [this](TVaultStorage&, uint32_t handle, const void* buffer, uint32_t n, int32_t& result) {
      count("write");
      result = files_.write(handle, buffer, n);
    };
  }

  int callsOf(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    // Indexing inserts a missing key, so an event never seen gives 0 and from then on appears in
    // calls with that 0.
    return calls[name];
  }
  size_t openCount() { return files_.openCount(); }

private:
  void count(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    ++calls[name];
  }

  HostFileHandles files_;
  // Guards calls and created inside the methods; tests reading those public fields directly do so
  // without it.
  std::mutex lock_;
};

}  // namespace mv::test
