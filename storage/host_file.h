#pragma once
// The host file under a storage: the ten operations the engine asks of the
// file system (create, open, close, flush, delete, get size, set size, seek,
// read, write; seek is folded into positioned reads and writes). Results are 0
// or the system's error code (errno), never thrown.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mv {

class HostFile {
public:
  virtual ~HostFile() = default;
  // Reads or writes exactly count bytes at the byte offset; a short transfer
  // is a failure.
  [[nodiscard]] virtual int32_t read(void* buffer, size_t count, uint64_t offset) = 0;
  [[nodiscard]] virtual int32_t write(const void* buffer, size_t count, uint64_t offset) = 0;
  [[nodiscard]] virtual int32_t flush() = 0;
  [[nodiscard]] virtual int32_t getSize(uint64_t& size) = 0;
  [[nodiscard]] virtual int32_t setSize(uint64_t size) = 0;
  // Closes the file; later calls do nothing. The destructor closes too.
  [[nodiscard]] virtual int32_t close() = 0;

  // Whether readShared may run beside every other call of this file.
  virtual bool sharesReads() const { return false; }
  // As read, but beside other reads and writes when sharesReads says so;
  // bytes a write changes meanwhile may read either way, so a caller that
  // needs them whole looks for such writes itself.
  [[nodiscard]] virtual int32_t readShared(void* buffer, size_t count, uint64_t offset) {
    return read(buffer, count, offset);
  }
  // As read, through the file's own read-ahead when no other call is inside
  // the file, else as readShared: a reader does not wait for another's read.
  [[nodiscard]] virtual int32_t readAheadOrShared(void* buffer, size_t count, uint64_t offset) {
    return read(buffer, count, offset);
  }

  // Between these two (they nest), a file may hold writes back and pass them
  // on together, in any order, by the end; reads, flush, sizes and close see
  // every write made before them. The end returns the first failure of the
  // writes it passed on.
  virtual void beginWriteBatch() {}
  [[nodiscard]] virtual int32_t endWriteBatch() { return 0; }
};

class HostFileSystem {
public:
  virtual ~HostFileSystem() = default;
  // Opens for reading and writing while others may only read. Without
  // overwrite the file must not exist yet; with it an existing file is emptied.
  [[nodiscard]] virtual int32_t create(const std::u16string& name, bool overwrite, bool isJournal,
                                       std::unique_ptr<HostFile>& file) = 0;
  // Opens an existing file. Unless readOnly is asked, for reading and writing
  // (others may only read); when that fails or readOnly was asked, for reading
  // only, and readOnly comes back true. Otherwise readOnly comes back false.
  [[nodiscard]] virtual int32_t open(const std::u16string& name, bool& readOnly, bool isJournal,
                                     std::unique_ptr<HostFile>& file) = 0;
  [[nodiscard]] virtual int32_t remove(const std::u16string& name) = 0;
  virtual bool exists(const std::u16string& name) = 0;
};

// The real file system (pread/pwrite, fdatasync, ftruncate; an exclusive flock
// held by writers stands for "others may only read"). Sequential reads are
// served from a read-ahead window; batched writes go out as runs of adjacent
// ranges.
HostFileSystem& posixHostFileSystem();

// Helpers over the default file system.
bool VaultHostFileExists(const std::u16string& name);

}  // namespace mv
