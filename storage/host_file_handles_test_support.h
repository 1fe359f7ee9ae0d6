/*
 * Turns calls on a handle number and a current position into the positioned calls of HostFile.
 * Create and open get a file from the host file system and enter it in a map under a fresh number;
 * the other handle calls look that number up, and an unknown one gives EBADF. One mutex guards the
 * map, the positions and the calls on the open files, so those run one at a time, even on
 * different handles. The callback table leads back into the same methods through its data pointer,
 * so the object must outlive the table's use.
 */
#pragma once
// For tests: the files of a host file system behind numbered handles (from
// 1), as the handle interface's callbacks and the component's events reach
// them. A seek sets the position the next read or write uses.

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "storage/host_file.h"
#include "storage/vault_api.h"

namespace mv::test {

class HostFileHandles {
public:
  explicit HostFileHandles(HostFileSystem& fs) : fs_(fs) {}

  int32_t create(const std::u16string& name, uint32_t& handle, bool overwrite, bool isJournal) {
    std::unique_ptr<HostFile> file;
    int32_t rc = fs_.create(name, overwrite, isJournal, file);
    // Only a successful create is entered, so on failure the caller's handle keeps its old value.
    if (rc == 0) handle = add(std::move(file));
    return rc;
  }
  int32_t open(const std::u16string& name, uint32_t& handle, bool& readOnly, bool isJournal) {
    std::unique_ptr<HostFile> file;
    int32_t rc = fs_.open(name, readOnly, isJournal, file);
    if (rc == 0) handle = add(std::move(file));
    return rc;
  }
  int32_t close(uint32_t& handle) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = open_.find(handle);
    if (it == open_.end()) return EBADF;
    int32_t rc = it->second.file->close();
    // The entry goes even when close reports an error, so a second close of the same number gives
    // EBADF.
    open_.erase(it);
    return rc;
  }
  int32_t remove(const std::u16string& name) { return fs_.remove(name); }
  int32_t flush(uint32_t handle) {
    return with(handle, [](Open& o) { return o.file->flush(); });
  }
  int32_t getSize(uint32_t handle, int64_t& size) {
    return with(handle, [&](Open& o) {
      uint64_t n = 0;
      int32_t rc = o.file->getSize(n);
      size = int64_t(n);
      return rc;
    });
  }
  int32_t setSize(uint32_t handle, int64_t size) {
    return with(handle, [&](Open& o) { return o.file->setSize(uint64_t(size)); });
  }
  // origin: 0 from the start, 1 from the position, 2 from the end.
  int32_t seek(uint32_t handle, int64_t offset, uint16_t origin) {
    // With 300 bytes in the file, offset -50 from origin 2 gives position 250. An origin other
    // than 1 or 2 counts from the start.
    return with(handle, [&](Open& o) {
      int64_t base = 0;
      if (origin == 1) base = int64_t(o.position);
      if (origin == 2) {
        uint64_t n = 0;
        if (int32_t rc = o.file->getSize(n)) return rc;
        base = int64_t(n);
      }
      // A target before the start is refused and the position stays; one past the end is accepted,
      // and seeking does not grow the file.
      if (base + offset < 0) return int32_t(EINVAL);
      o.position = uint64_t(base + offset);
      return int32_t(0);
    });
  }
  int32_t read(uint32_t handle, void* buffer, uint32_t count) {
    return with(handle, [&](Open& o) {
      int32_t rc = o.file->read(buffer, count, o.position);
      // The position moves only after a full transfer, so a failed read can be repeated at the
      // same place.
      if (rc == 0) o.position += count;
      return rc;
    });
  }
  int32_t write(uint32_t handle, const void* buffer, uint32_t count) {
    return with(handle, [&](Open& o) {
      int32_t rc = o.file->write(buffer, count, o.position);
      if (rc == 0) o.position += count;
      return rc;
    });
  }

  size_t openCount() {
    std::lock_guard<std::mutex> g(lock_);
    return open_.size();
  }

  // The handle interface's host-file callbacks over these handles.
  VaultFileCallbacks callbacks() {
    VaultFileCallbacks cb;
    cb.data = this;
    // The lambdas capture nothing and find the object through d; each name becomes a
    // std::u16string, so it must be non-null and end in a zero character.
    cb.create = [](void* d, const char16_t* name, uint32_t& handle, bool overwrite, bool isJournal) {
      return self(d).create(name, handle, overwrite, isJournal);
    };
    cb.open = [](void* d, const char16_t* name, uint32_t& handle, bool& readOnly, bool isJournal) {
      return self(d).open(name, handle, readOnly, isJournal);
    };
    cb.close = [](void* d, uint32_t& handle) { return self(d).close(handle); };
    cb.flush = [](void* d, uint32_t handle) { return self(d).flush(handle); };
    cb.remove = [](void* d, const char16_t* name) { return self(d).remove(name); };
    cb.getSize = [](void* d, uint32_t handle, int64_t& size) { return self(d).getSize(handle, size); };
    cb.setSize = [](void* d, uint32_t handle, int64_t size) { return self(d).setSize(handle, size); };
    cb.seek = [](void* d, uint32_t handle, int64_t offset, uint16_t origin) {
      return self(d).seek(handle, offset, origin);
    };
    cb.read = [](void* d, uint32_t handle, void* buffer, uint32_t count) {
      return self(d).read(handle, buffer, count);
    };
    cb.write = [](void* d, uint32_t handle, const void* buffer, uint32_t count) {
      return self(d).write(handle, buffer, count);
    };
    return cb;
  }

private:
  struct Open {
    std::unique_ptr<HostFile> file;
    uint64_t position = 0;
  };

  static HostFileHandles& self(void* data) { return *static_cast<HostFileHandles*>(data); }

  uint32_t add(std::unique_ptr<HostFile> file) {
    std::lock_guard<std::mutex> g(lock_);
    // Counts up before use, so the first handle is 1, and a closed number is not given out again
    // unless the counter wraps.
    uint32_t handle = ++lastHandle_;
    open_[handle].file = std::move(file);
    return handle;
  }
  template <class F>
  int32_t with(uint32_t handle, F&& f) {
    // Held while f runs, which keeps the entry alive and makes transfer and position change one
    // step; f must not call back into this object, as the mutex is not recursive.
    std::lock_guard<std::mutex> g(lock_);
    auto it = open_.find(handle);
    return it == open_.end() ? int32_t(EBADF) : f(it->second);
  }

  HostFileSystem& fs_;
  std::mutex lock_;
  std::map<uint32_t, Open> open_;
  uint32_t lastHandle_ = 0;
};

}  // namespace mv::test
