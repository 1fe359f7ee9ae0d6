#pragma once
// For tests and fuzz targets: host files held in memory. Reads and writes can
// be made to fail (EIO), a file may not grow past a size limit (ENOSPC), and
// every change is counted, so a caller can tell that nothing was written.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "storage/host_file.h"

namespace mv::test {

class MemoryHostFileSystem final : public HostFileSystem {
public:
  using Bytes = std::vector<uint8_t>;
  using Files = std::map<std::u16string, Bytes>;

  explicit MemoryHostFileSystem(uint64_t sizeLimit = UINT64_MAX) : sizeLimit_(sizeLimit) {}

  // Failures to inject: every read or every write then fails with EIO.
  std::atomic<bool> failReads{false};
  std::atomic<bool> failWrites{false};

  bool has(const std::u16string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    return files_.count(name) != 0;
  }
  // A copy of the file's bytes; none when it does not exist.
  Bytes bytes(const std::u16string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = files_.find(name);
    return it == files_.end() ? Bytes{} : *it->second;
  }
  // Makes or replaces a file; not counted as a change.
  void put(const std::u16string& name, Bytes bytes) {
    std::lock_guard<std::mutex> g(lock_);
    files_[name] = std::make_shared<Bytes>(std::move(bytes));
  }
  size_t fileCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return files_.size();
  }
  // Every file as it is now, and every file put back so (files made since
  // are gone). Handles still open keep the files they had.
  Files snapshot() const {
    std::lock_guard<std::mutex> g(lock_);
    Files all;
    for (const auto& [name, bytes] : files_) all.emplace(name, *bytes);
    return all;
  }
  void restore(const Files& all) {
    std::lock_guard<std::mutex> g(lock_);
    files_.clear();
    for (const auto& [name, bytes] : all) files_.emplace(name, std::make_shared<Bytes>(bytes));
  }

  // Writes, size changes, overwriting creates and deletes so far.
  uint64_t changes() const {
    std::lock_guard<std::mutex> g(lock_);
    return changes_;
  }
  // The last read that went past the end of its file: offset and count.
  std::pair<uint64_t, size_t> lastShortRead() const {
    std::lock_guard<std::mutex> g(lock_);
    return shortRead_;
  }

  int32_t create(const std::u16string& name, bool overwrite, bool, std::unique_ptr<HostFile>& file) override {
    std::lock_guard<std::mutex> g(lock_);
    auto& slot = files_[name];
    if (slot && !overwrite) return EEXIST;
    if (slot) ++changes_;
    slot = std::make_shared<Bytes>();
    file = std::make_unique<File>(*this, slot, false);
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
    if (files_.erase(name) == 0) return ENOENT;
    ++changes_;
    return 0;
  }
  bool exists(const std::u16string& name) override { return has(name); }

private:
  class File final : public HostFile {
  public:
    File(MemoryHostFileSystem& fs, std::shared_ptr<Bytes> data, bool readOnly)
        : fs_(fs), data_(std::move(data)), readOnly_(readOnly) {}
    int32_t read(void* buffer, size_t count, uint64_t offset) override {
      std::lock_guard<std::mutex> g(fs_.lock_);
      if (!data_) return EBADF;
      if (fs_.failReads) return EIO;
      if (offset > data_->size() || count > data_->size() - offset) {
        fs_.shortRead_ = {offset, count};
        return ENODATA;
      }
      if (count != 0) std::memcpy(buffer, data_->data() + offset, count);
      return 0;
    }
    int32_t write(const void* buffer, size_t count, uint64_t offset) override {
      std::lock_guard<std::mutex> g(fs_.lock_);
      if (!data_ || readOnly_) return EBADF;
      if (fs_.failWrites) return EIO;
      ++fs_.changes_;
      if (offset > fs_.sizeLimit_ || count > fs_.sizeLimit_ - offset) return ENOSPC;
      if (offset + count > data_->size()) data_->resize(size_t(offset + count));
      if (count != 0) std::memcpy(data_->data() + offset, buffer, count);
      return 0;
    }
    int32_t flush() override {
      std::lock_guard<std::mutex> g(fs_.lock_);
      return data_ ? 0 : EBADF;
    }
    int32_t getSize(uint64_t& size) override {
      std::lock_guard<std::mutex> g(fs_.lock_);
      if (!data_) return EBADF;
      size = data_->size();
      return 0;
    }
    int32_t setSize(uint64_t size) override {
      std::lock_guard<std::mutex> g(fs_.lock_);
      if (!data_ || readOnly_) return EBADF;
      if (fs_.failWrites) return EIO;
      ++fs_.changes_;
      if (size > fs_.sizeLimit_) return ENOSPC;
      data_->resize(size_t(size));
      return 0;
    }
    int32_t close() override {
      std::lock_guard<std::mutex> g(fs_.lock_);
      data_.reset();
      return 0;
    }

  private:
    MemoryHostFileSystem& fs_;
    std::shared_ptr<Bytes> data_;
    bool readOnly_;
  };

  const uint64_t sizeLimit_;
  mutable std::mutex lock_;
  std::map<std::u16string, std::shared_ptr<Bytes>> files_;
  uint64_t changes_ = 0;
  std::pair<uint64_t, size_t> shortRead_{0, 0};
};

}  // namespace mv::test
