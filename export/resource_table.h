#pragma once
// Numbered resources appended to a program file: the update that adds them (begun
// on a copy of the template, committed or discarded) and the reader the viewer
// uses on its own file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/resource_format.h"
#include "foundation/exception.h"

namespace mv {

// A damaged table: the reader refuses it as a whole.
class EResourceTableError : public Exception {
public:
  using Exception::Exception;
};

struct ResourceEntry {
  uint32_t Type = 0;
  uint32_t Language = 0;
  uint32_t Number = 0;
  uint64_t Offset = 0;
  uint64_t Size = 0;
};

// Reads the trailer and the table of a file of FileSize bytes through ReadAt
// (bytes at an offset; the reader asks only inside the file). Raises
// EResourceTableError for a missing magic, a table that does not end exactly at
// the trailer, more than kMaxEntries entries, a resource outside the bytes before
// the table, two resources sharing bytes, or one type and number twice.
std::vector<ResourceEntry> readResourceTable(
    uint64_t FileSize, const std::function<std::string(uint64_t Offset, size_t Size)>& ReadAt);

// A program file's resources, read on demand.
class ResourceFile {
public:
  // Raises ESystemError when the file cannot be read, EResourceTableError for a
  // damaged table.
  explicit ResourceFile(const std::string& Path);
  ~ResourceFile();
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;

  const std::vector<ResourceEntry>& Entries() const { return entries_; }
  // The bytes of resource Number of Type, or nullopt when there is none.
  std::optional<std::string> Read(uint32_t Type, uint32_t Number) const;

private:
  std::string readAt(uint64_t Offset, size_t Size) const;

  int fd_ = -1;
  std::string path_;
  std::vector<ResourceEntry> entries_;
};

// Adds resources to a program file: each one's bytes are appended as they come;
// Commit writes the table and the trailer, Discard cuts the file back to its
// size at Begin. Destroying an update that was neither committed nor discarded
// discards it.
class ResourceUpdate {
public:
  ResourceUpdate() = default;
  ~ResourceUpdate();
  ResourceUpdate(const ResourceUpdate&) = delete;
  ResourceUpdate& operator=(const ResourceUpdate&) = delete;

  // Raises ESystemError when the file cannot be opened for writing.
  void Begin(const std::string& Path);
  bool Active() const { return fd_ >= 0; }
  // Raises ESystemError when the bytes cannot be written (the file keeps what
  // was there before); EResourceTableError for one type and number twice.
  void Add(uint32_t Type, uint32_t Number, uint32_t Language, std::string_view Bytes);
  // Raises ESystemError when the table cannot be written; the update is then
  // discarded.
  void Commit();
  // Cuts the file back; true when that worked.
  bool Discard();

private:
  int fd_ = -1;
  std::string path_;
  uint64_t templateSize_ = 0;
  uint64_t end_ = 0;
  std::vector<ResourceEntry> entries_;
};

}  // namespace mv
