#pragma once
// Shared by the storage fuzz targets: host files held in memory.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/host_file.h"

namespace mv::fuzz {

// Host files in memory; a file may not grow past 64 MiB (ENOSPC). Every change
// to a file is counted.
class MemoryFileSystem final : public HostFileSystem {
public:
  using Bytes = std::vector<uint8_t>;

  std::map<std::u16string, std::shared_ptr<Bytes>> files;
  uint64_t changes = 0;
  std::pair<uint64_t, size_t> shortRead{0, 0};  // the last read past the end: offset, count

  class File final : public HostFile {
  public:
    File(MemoryFileSystem& fs, std::shared_ptr<Bytes> bytes, bool readOnly)
        : fs_(fs), bytes_(std::move(bytes)), readOnly_(readOnly) {}
    int32_t read(void* buffer, size_t count, uint64_t offset) override {
      if (!bytes_) return EBADF;
      if (offset > bytes_->size() || count > bytes_->size() - offset) {
        fs_.shortRead = {offset, count};
        return ENODATA;
      }
      if (count != 0) std::memcpy(buffer, bytes_->data() + offset, count);
      return 0;
    }
    int32_t write(const void* buffer, size_t count, uint64_t offset) override {
      if (!bytes_) return EBADF;
      if (readOnly_) return EBADF;
      ++fs_.changes;
      if (offset + count > (uint64_t{1} << 26)) return ENOSPC;
      if (offset + count > bytes_->size()) bytes_->resize(offset + count);
      if (count != 0) std::memcpy(bytes_->data() + offset, buffer, count);
      return 0;
    }
    int32_t flush() override { return bytes_ ? 0 : EBADF; }
    int32_t getSize(uint64_t& size) override {
      if (!bytes_) return EBADF;
      size = bytes_->size();
      return 0;
    }
    int32_t setSize(uint64_t size) override {
      if (!bytes_ || readOnly_) return EBADF;
      ++fs_.changes;
      if (size > (uint64_t{1} << 26)) return ENOSPC;
      bytes_->resize(size);
      return 0;
    }
    int32_t close() override {
      bytes_.reset();
      return 0;
    }

  private:
    MemoryFileSystem& fs_;
    std::shared_ptr<Bytes> bytes_;
    bool readOnly_;
  };

  int32_t create(const std::u16string& name, bool overwrite, bool, std::unique_ptr<HostFile>& file) override {
    auto& slot = files[name];
    if (slot && !overwrite) return EEXIST;
    if (slot) ++changes;
    slot = std::make_shared<Bytes>();
    file = std::make_unique<File>(*this, slot, false);
    return 0;
  }
  int32_t open(const std::u16string& name, bool& readOnly, bool, std::unique_ptr<HostFile>& file) override {
    auto found = files.find(name);
    if (found == files.end()) return ENOENT;
    file = std::make_unique<File>(*this, found->second, readOnly);
    return 0;
  }
  int32_t remove(const std::u16string& name) override {
    if (files.erase(name) == 0) return ENOENT;
    ++changes;
    return 0;
  }
  bool exists(const std::u16string& name) override { return files.count(name) != 0; }
};

}  // namespace mv::fuzz
