#pragma once
// For tests of the storage component: a host file system in memory, and the
// component's host-file events bound to any host file system (so the memory
// one, the real one or the fault-injecting one stand behind the events).

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/host_file.h"
#include "storage/vault_storage.h"

namespace mv::test {

class MemoryHostFileSystem final : public HostFileSystem {
public:
  using Bytes = std::vector<uint8_t>;

  // Failures to inject: every read or every write then fails with EIO.
  bool failReads = false;
  bool failWrites = false;

  bool has(const std::u16string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    return files_.count(name) != 0;
  }
  Bytes bytes(const std::u16string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = files_.find(name);
    return it == files_.end() ? Bytes{} : *it->second;
  }
  void put(const std::u16string& name, Bytes bytes) {
    std::lock_guard<std::mutex> g(lock_);
    files_[name] = std::make_shared<Bytes>(std::move(bytes));
  }

  int32_t create(const std::u16string& name, bool overwrite, bool, std::unique_ptr<HostFile>& file) override {
    std::lock_guard<std::mutex> g(lock_);
    auto& slot = files_[name];
    if (slot && !overwrite) return EEXIST;
    slot = std::make_shared<Bytes>();
    file = std::make_unique<File>(*this, slot);
    return 0;
  }
  int32_t open(const std::u16string& name, bool& readOnly, bool, std::unique_ptr<HostFile>& file) override {
    std::lock_guard<std::mutex> g(lock_);
    auto it = files_.find(name);
    if (it == files_.end()) return ENOENT;
    file = std::make_unique<File>(*this, it->second, readOnly);
    return 0;
  }
  int32_t remove(const std::u16string& name) override {
    std::lock_guard<std::mutex> g(lock_);
    return files_.erase(name) ? 0 : ENOENT;
  }
  bool exists(const std::u16string& name) override { return has(name); }

private:
  class File final : public HostFile {
  public:
    File(MemoryHostFileSystem& fs, std::shared_ptr<Bytes> data, bool readOnly = false)
        : fs_(fs), data_(std::move(data)), readOnly_(readOnly) {}
    int32_t read(void* buffer, size_t count, uint64_t offset) override {
      std::lock_guard<std::mutex> g(fs_.lock_);
      if (fs_.failReads) return EIO;
      if (offset + count > data_->size()) return ENODATA;
      std::memcpy(buffer, data_->data() + offset, count);
      return 0;
    }
    int32_t write(const void* buffer, size_t count, uint64_t offset) override {
      std::lock_guard<std::mutex> g(fs_.lock_);
      if (readOnly_) return EBADF;
      if (fs_.failWrites) return EIO;
      if (offset + count > data_->size()) data_->resize(offset + count);
      std::memcpy(data_->data() + offset, buffer, count);
      return 0;
    }
    int32_t flush() override { return 0; }
    int32_t getSize(uint64_t& size) override {
      std::lock_guard<std::mutex> g(fs_.lock_);
      size = data_->size();
      return 0;
    }
    int32_t setSize(uint64_t size) override {
      std::lock_guard<std::mutex> g(fs_.lock_);
      if (readOnly_) return EBADF;
      if (fs_.failWrites) return EIO;
      data_->resize(size);
      return 0;
    }
    int32_t close() override { return 0; }

  private:
    MemoryHostFileSystem& fs_;
    std::shared_ptr<Bytes> data_;
    bool readOnly_;
  };

  mutable std::mutex lock_;
  std::map<std::u16string, std::shared_ptr<Bytes>> files_;
};

// Binds the ten host-file events of a storage to a host file system. Handles
// are numbered from 1; a seek sets the position the next read or write uses.
class HostFileEvents {
public:
  explicit HostFileEvents(HostFileSystem& fs) : fs_(fs) {}

  // Calls seen, by event.
  std::map<std::string, int> calls;
  std::vector<std::u16string> created;

  void bind(TVaultStorage& s, bool withDelete = true) {
    s.OnFileCreate = [this](TVaultStorage&, const std::u16string& name, uint32_t& handle, bool overwrite,
                            bool isJournal, int32_t& result) {
      count("create");
      created.push_back(name);
      std::unique_ptr<HostFile> file;
      result = fs_.create(name, overwrite, isJournal, file);
      if (result == 0) handle = add(std::move(file));
    };
    s.OnFileOpen = [this](TVaultStorage&, const std::u16string& name, uint32_t& handle, bool& readOnly,
                          bool isJournal, int32_t& result) {
      count("open");
      std::unique_ptr<HostFile> file;
      result = fs_.open(name, readOnly, isJournal, file);
      if (result == 0) handle = add(std::move(file));
    };
    s.OnFileClose = [this](TVaultStorage&, uint32_t& handle, int32_t& result) {
      count("close");
      std::lock_guard<std::mutex> g(lock_);
      auto it = open_.find(handle);
      if (it == open_.end()) {
        result = EBADF;
        return;
      }
      result = it->second.file->close();
      open_.erase(it);
    };
    s.OnFileFlush = [this](TVaultStorage&, uint32_t handle, int32_t& result) {
      count("flush");
      result = with(handle, [](Open& o) { return o.file->flush(); });
    };
    if (withDelete)
      s.OnFileDelete = [this](TVaultStorage&, const std::u16string& name, int32_t& result) {
        count("delete");
        result = fs_.remove(name);
      };
    s.OnFileGetSize = [this](TVaultStorage&, uint32_t handle, int64_t& size, int32_t& result) {
      count("getSize");
      result = with(handle, [&](Open& o) {
        uint64_t n = 0;
        int32_t rc = o.file->getSize(n);
        size = int64_t(n);
        return rc;
      });
    };
    s.OnFileSetSize = [this](TVaultStorage&, uint32_t handle, int64_t size, int32_t& result) {
      count("setSize");
      result = with(handle, [&](Open& o) { return o.file->setSize(uint64_t(size)); });
    };
    s.OnFileSeek = [this](TVaultStorage&, uint32_t handle, int64_t offset, uint16_t origin, int32_t& result) {
      count("seek");
      result = with(handle, [&](Open& o) {
        int64_t base = 0;
        if (origin == 1) base = int64_t(o.position);
        if (origin == 2) {
          uint64_t n = 0;
          if (int32_t rc = o.file->getSize(n)) return rc;
          base = int64_t(n);
        }
        if (base + offset < 0) return int32_t(EINVAL);
        o.position = uint64_t(base + offset);
        return int32_t(0);
      });
    };
    s.OnFileRead = [this](TVaultStorage&, uint32_t handle, void* buffer, uint32_t n, int32_t& result) {
      count("read");
      result = with(handle, [&](Open& o) {
        int32_t rc = o.file->read(buffer, n, o.position);
        if (rc == 0) o.position += n;
        return rc;
      });
    };
    s.OnFileWrite = [this](TVaultStorage&, uint32_t handle, const void* buffer, uint32_t n, int32_t& result) {
      count("write");
      result = with(handle, [&](Open& o) {
        int32_t rc = o.file->write(buffer, n, o.position);
        if (rc == 0) o.position += n;
        return rc;
      });
    };
  }

  int callsOf(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    return calls[name];
  }
  size_t openCount() {
    std::lock_guard<std::mutex> g(lock_);
    return open_.size();
  }

private:
  struct Open {
    std::unique_ptr<HostFile> file;
    uint64_t position = 0;
  };

  void count(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    ++calls[name];
  }
  uint32_t add(std::unique_ptr<HostFile> file) {
    std::lock_guard<std::mutex> g(lock_);
    uint32_t handle = ++lastHandle_;
    open_[handle].file = std::move(file);
    return handle;
  }
  template <class F>
  int32_t with(uint32_t handle, F&& f) {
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
