#pragma once
// The content of one fetched resource: held in memory up to a threshold, then
// moved to an unnamed temporary file. The fetcher fills it; the document reads it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/exception.h"

namespace mv {

class EFetchContentError : public Exception {
public:
  using Exception::Exception;
};

class FetchContent {
public:
  static constexpr std::size_t kDefaultSpillAt = std::size_t(4) << 20;
  // The largest memory buffer Clear keeps.
  static constexpr std::size_t kKeptCapacity = std::size_t(256) << 10;

  // Folder: where the temporary file goes; empty: $TMPDIR, else /tmp.
  explicit FetchContent(std::size_t SpillAt = kDefaultSpillAt, std::string Folder = {});
  ~FetchContent();
  FetchContent(const FetchContent&) = delete;
  FetchContent& operator=(const FetchContent&) = delete;

  // Appends bytes; EFetchContentError when the temporary file cannot be made or
  // written (the content is then unchanged).
  void Append(std::string_view Bytes);
  // Empties the content (and drops the temporary file). A memory buffer of up to
  // kKeptCapacity bytes is kept for the next content.
  void Clear();
  // Room for Size bytes in memory ahead of the appends (an announced length);
  // nothing when they would go to the temporary file.
  void Reserve(std::uint64_t Size);
  // Replaces the content with Bytes, taken without a copy when they stay in memory.
  void Assign(std::string&& Bytes);
  // The whole content, moved out when it is in memory; the content is then empty.
  // EFetchContentError when it exceeds Cap bytes (the content is then unchanged).
  std::string TakeAll(std::uint64_t Cap = std::uint64_t(1) << 31);
  // Trades contents (memory buffer, temporary file and size) with Other; each
  // keeps its own spill limit and folder.
  void Swap(FetchContent& Other) noexcept;

  std::uint64_t Size() const { return size_; }
  bool Spilled() const { return fd_ >= 0; }
  // The whole content when it is in memory (Size() bytes), else nullptr.
  const char* Memory() const { return fd_ < 0 ? memory_.data() : nullptr; }

  // Up to Count bytes from Offset into Dest; the number read. EFetchContentError
  // when the temporary file cannot be read.
  std::size_t Read(std::uint64_t Offset, char* Dest, std::size_t Count) const;
  // The whole content; EFetchContentError when it exceeds Cap bytes.
  std::string ReadAll(std::uint64_t Cap = std::uint64_t(1) << 31) const;

private:
  void spill(std::string_view More);

  std::size_t spillAt_;
  std::string folder_;
  std::string memory_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace mv
