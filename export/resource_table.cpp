/*
 * Appends numbered resources to a program file and reads them back from its end. An update writes
 * resource bytes at end_ as they arrive and keeps their entries in memory; commit puts the table
 * and the trailer behind them, and until then the file has no table for the new bytes. Reading
 * starts from the trailer, which leads to the table, which leads to the bytes. Begin must come
 * before Add and Commit, and an fd_ of -1 means no update is open.
 */
#include "export/resource_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ansi.h"

namespace mv {
namespace {

using namespace restable;

uint32_t get32(std::string_view b, size_t at) {
  // Taking the highest byte first makes the hex bytes 17 00 00 00 read as 23 on a host of either
  // byte order; the cast keeps a byte such as FF from being sign-extended.
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

uint64_t get64(std::string_view b, size_t at) {
  return uint64_t(get32(b, at)) | (uint64_t(get32(b, at + 4)) << 32);
}

void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put64(std::string& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v));
  put32(b, static_cast<uint32_t>(v >> 32));
}

[[noreturn]] void systemError(const std::string& what, const std::string& path, int e) {
  throw ESystemError(what + " \"" + utf8ToAnsi(path) + "\". " + std::strerror(e), e);
}

void writeAllAt(int fd, std::string_view bytes, uint64_t offset, const std::string& path) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than asked, so the rest goes out in another round at the moved
    // offset.
    const ssize_t w = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      systemError("Cannot write file", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(w));
    offset += static_cast<uint64_t>(w);
  }
}

}  // namespace

std::vector<ResourceEntry> readResourceTable(
    uint64_t FileSize, const std::function<std::string(uint64_t Offset, size_t Size)>& ReadAt) {
  if (FileSize < kTrailerSize) throw EResourceTableError("No resource table");
  const std::string trailer = ReadAt(FileSize - kTrailerSize, kTrailerSize);
  if (trailer.size() != kTrailerSize || std::memcmp(trailer.data() + kTrlMagic, kMagic, sizeof kMagic) != 0)
    throw EResourceTableError("No resource table");
  const uint64_t tableOffset = get64(trailer, kTrlTableOffset);
  const uint32_t count = get32(trailer, kTrlCount);
  if (count > kMaxEntries) throw EResourceTableError("Too many resources");
  // The table must fill the space up to the trailer exactly: in a file of 184 bytes with the table
  // at 108, 184 - 20 - 108 = 56, which fits two entries of 28 and no other count.
  const uint64_t tableSize = uint64_t(count) * kEntrySize;
  // Everything in 64 bits and below FileSize, so nothing here can wrap.
  if (tableOffset > FileSize - kTrailerSize || FileSize - kTrailerSize - tableOffset != tableSize)
    throw EResourceTableError("Damaged resource table");
  const std::string table = tableSize ? ReadAt(tableOffset, static_cast<size_t>(tableSize)) : std::string();
  if (table.size() != tableSize) throw EResourceTableError("Damaged resource table");
  std::vector<ResourceEntry> entries;
  entries.reserve(count);
  std::set<std::pair<uint32_t, uint32_t>> ids;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = size_t(i) * kEntrySize;
    ResourceEntry e;
    e.Type = get32(table, at + kEntType);
    e.Language = get32(table, at + kEntLanguage);
    e.Number = get32(table, at + kEntNumber);
    e.Offset = get64(table, at + kEntOffset);
    e.Size = get64(table, at + kEntSize);
    // Compared by subtraction because Offset + Size could wrap; the first test keeps the
    // difference from going below zero.
    if (e.Offset > tableOffset || e.Size > tableOffset - e.Offset)
      throw EResourceTableError("Resource outside the file");
    // Language is not part of the key, as Read looks up by type and number alone.
    if (!ids.emplace(e.Type, e.Number).second) throw EResourceTableError("Resource listed twice");
    entries.push_back(e);
  }
  // Empty resources share an offset with the one added after them, so they stay out of the overlap
  // check. The pointers hold because entries no longer grows.
  std::vector<const ResourceEntry*> byOffset;
  for (const ResourceEntry& e : entries)
    if (e.Size) byOffset.push_back(&e);
  std::sort(byOffset.begin(), byOffset.end(),
            [](const ResourceEntry* a, const ResourceEntry* b) { return a->Offset < b->Offset; });
  // Once sorted, comparing neighbours is enough, and the sum cannot wrap because each resource
  // ends at or below tableOffset.
  for (size_t i = 1; i < byOffset.size(); ++i)
    if (byOffset[i - 1]->Offset + byOffset[i - 1]->Size > byOffset[i]->Offset)
      throw EResourceTableError("Overlapping resources");
  return entries;
}

// ---- ResourceFile ----

ResourceFile::ResourceFile(const std::string& Path) : path_(Path) {
  fd_ = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) systemError("Cannot open file", Path, errno);
  struct stat st{};
  if (::fstat(fd_, &st) != 0) {
    const int e = errno;
    ::close(fd_);
    fd_ = -1;
    systemError("Cannot read file", Path, e);
  }
  // The destructor does not run for an object whose constructor throws, so the descriptor is
  // closed here.
  try {
    entries_ = readResourceTable(static_cast<uint64_t>(st.st_size),
                                 [this](uint64_t Offset, size_t Size) { return readAt(Offset, Size); });
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

ResourceFile::~ResourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ResourceFile::readAt(uint64_t Offset, size_t Size) const {
  std::string out(Size, '\0');
  size_t done = 0;
  while (done < Size) {
    const ssize_t r = ::pread(fd_, out.data() + done, Size - done, static_cast<off_t>(Offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      systemError("Cannot read file", path_, errno);
    }
    if (r == 0) throw EResourceTableError("Resource outside the file");
    done += static_cast<size_t>(r);
  }
  return out;
}

std::optional<std::string> ResourceFile::Read(uint32_t Type, uint32_t Number) const {
  for (const ResourceEntry& e : entries_)
    if (e.Type == Type && e.Number == Number) return readAt(e.Offset, static_cast<size_t>(e.Size));
  return std::nullopt;
}

// ---- ResourceUpdate ----

ResourceUpdate::~ResourceUpdate() {
  if (Active()) Discard();
}

void ResourceUpdate::Begin(const std::string& Path) {
  if (Active()) Discard();
  const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) systemError("Cannot open file", Path, errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    systemError("Cannot read file", Path, e);
  }
  // Set only once open and fstat have worked, so a failed Begin leaves the update inactive.
  fd_ = fd;
  path_ = Path;
  templateSize_ = end_ = static_cast<uint64_t>(st.st_size);
  entries_.clear();
}

void ResourceUpdate::Add(uint32_t Type, uint32_t Number, uint32_t Language, std::string_view Bytes) {
  if (!Active()) throw EResourceTableError("No resource update begun");
  for (const ResourceEntry& e : entries_)
    if (e.Type == Type && e.Number == Number) throw EResourceTableError("Resource listed twice");
  try {
    writeAllAt(fd_, Bytes, end_, path_);
  } catch (...) {
    // A partly written resource leaves no bytes behind.
    if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
    }
    throw;
  }
  // Recorded after the write, so a resource whose write failed does not get into the table.
  entries_.push_back({Type, Language, Number, end_, Bytes.size()});
  end_ += Bytes.size();
}

void ResourceUpdate::Commit() {
  if (!Active()) throw EResourceTableError("No resource update begun");
  std::string tail;
  tail.reserve(entries_.size() * kEntrySize + kTrailerSize);
  // Written in the order of the kEnt offsets: three fields of 4 bytes, then two of 8, make the 28
  // of kEntrySize.
  for (const ResourceEntry& e : entries_) {
    put32(tail, e.Type);
    put32(tail, e.Language);
    put32(tail, e.Number);
    put64(tail, e.Offset);
    put64(tail, e.Size);
  }
  put64(tail, end_);
  put32(tail, static_cast<uint32_t>(entries_.size()));
  tail.append(kMagic, sizeof kMagic);
  try {
    writeAllAt(fd_, tail, end_, path_);
  } catch (...) {
    Discard();
    throw;
  }
  // Given up before closing, since the descriptor must not be used again even when close reports
  // an error; the cut below therefore goes by path.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    const int e = errno;
    if (::truncate(path_.c_str(), static_cast<off_t>(templateSize_)) != 0) {
    }
    systemError("Cannot write file", path_, e);
  }
}

bool ResourceUpdate::Discard() {
  if (!Active()) return true;
  // The two results are taken separately so that the descriptor is closed even when the cut fails.
  const bool cut = ::ftruncate(fd_, static_cast<off_t>(templateSize_)) == 0;
  const bool closed = ::close(std::exchange(fd_, -1)) == 0;
  entries_.clear();
  return cut && closed;
}

}  // namespace mv
