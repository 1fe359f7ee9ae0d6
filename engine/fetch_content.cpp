/*
 * Keeps a byte sequence in memory_ until an append would pass spillAt_, then in an unlinked
 * temporary file behind fd_. The sign of fd_ tells which store is live: negative means memory_,
 * otherwise the file, with memory_ empty. size_ counts the bytes in both cases and bounds every
 * read, so bytes written to the file before a failed append stay out of reach. Clear and TakeAll
 * return the object to the memory state.
 */
#include "engine/fetch_content.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace mv {
namespace {

// pwrite may store only part of the bytes, so the loop goes on with the rest at the advanced
// offset. An interrupted call is repeated.
void writeAll(int fd, std::string_view bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EFetchContentError(std::string("Cannot write the temporary content file: ") + std::strerror(errno));
    bytes.remove_prefix(std::size_t(n));
    at += std::uint64_t(n);
  }
}

}  // namespace

FetchContent::FetchContent(std::size_t SpillAt, std::string Folder)
    : spillAt_(SpillAt), folder_(std::move(Folder)) {
  if (folder_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    folder_ = tmp && *tmp ? tmp : "/tmp";
  }
}

FetchContent::~FetchContent() {
  if (fd_ >= 0) ::close(fd_);
}

void FetchContent::Clear() {
  memory_.clear();
  if (memory_.capacity() > kKeptCapacity) memory_.shrink_to_fit();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

void FetchContent::Reserve(std::uint64_t Size) {
  if (fd_ < 0 && Size <= spillAt_) memory_.reserve(std::size_t(Size));
}

void FetchContent::Assign(std::string&& Bytes) {
  if (Bytes.size() > spillAt_) {
    // Made before the old content goes: a failure leaves it as it was.
    FetchContent spilled(spillAt_, folder_);
    spilled.Append(Bytes);
    // Clear leaves fd_ at -1, so the swap hands -1 to spilled and its destructor closes nothing.
    Clear();
    std::swap(fd_, spilled.fd_);
    size_ = spilled.size_;
    return;
  }
  Clear();
  memory_ = std::move(Bytes);
  size_ = memory_.size();
}

std::string FetchContent::TakeAll(std::uint64_t Cap) {
  if (fd_ >= 0) {
    // ReadAll checks Cap and reads before Clear runs, so a failure keeps the file.
    std::string out = ReadAll(Cap);
    Clear();
    return out;
  }
  if (size_ > Cap) throw EFetchContentError("The content is too large to read at once");
  std::string out = std::move(memory_);
  // A moved-from string has an unspecified value; a fresh one matches size_ 0.
  memory_ = std::string();
  size_ = 0;
  return out;
}

void FetchContent::Swap(FetchContent& Other) noexcept {
  memory_.swap(Other.memory_);
  std::swap(fd_, Other.fd_);
  std::swap(size_, Other.size_);
}

void FetchContent::spill(std::string_view More) {
  std::string name = folder_ + "/mv_content_XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw EFetchContentError(std::string("Cannot make a temporary content file: ") + std::strerror(errno));
  ::unlink(name.c_str());  // unnamed from now on: it goes with the descriptor
  try {
    writeAll(fd, memory_, 0);
    // More lands right behind the old bytes: with 4 held, 5 new ones go to offsets 4 to 8. The
    // members change only after both writes succeed.
    writeAll(fd, More, memory_.size());
  } catch (...) {
    ::close(fd);
    throw;
  }
  fd_ = fd;
  memory_.clear();
  memory_.shrink_to_fit();
}

void FetchContent::Append(std::string_view Bytes) {
  if (Bytes.empty()) return;
  if (fd_ >= 0) {
    writeAll(fd_, Bytes, size_);
  } else if (size_ + Bytes.size() > spillAt_) {
    spill(Bytes);
  } else {
    memory_.append(Bytes);
  }
  // An exception above skips this, which leaves the old size in force.
  size_ += Bytes.size();
}

std::size_t FetchContent::Read(std::uint64_t Offset, char* Dest, std::size_t Count) const {
  if (Offset >= size_) return 0;
  // Comparing with size_ - Offset avoids the overflow that Offset + Count could have.
  if (std::uint64_t(Count) > size_ - Offset) Count = std::size_t(size_ - Offset);
  if (fd_ < 0) {
    std::memcpy(Dest, memory_.data() + Offset, Count);
    return Count;
  }
  std::size_t done = 0;
  while (done < Count) {
    const ssize_t n = ::pread(fd_, Dest + done, Count - done, off_t(Offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EFetchContentError(std::string("Cannot read the temporary content file: ") + std::strerror(errno));
    done += std::size_t(n);
  }
  return done;
}

std::string FetchContent::ReadAll(std::uint64_t Cap) const {
  if (size_ > Cap) throw EFetchContentError("The content is too large to read at once");
  std::string out(std::size_t(size_), '\0');
  if (!out.empty()) Read(0, out.data(), out.size());
  return out;
}

}  // namespace mv
