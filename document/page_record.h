#pragma once
// Page records: the form in which a link's stored fields and content wait in
// the work folder until the next save (layout in project_format.h). Texts are
// 8-bit (windows-1252).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/exception.h"

namespace mv {

// A record that ends inside fields 1 to 13, or whose text count runs past
// the end.
class EPageRecordError : public Exception {
public:
  using Exception::Exception;
};

struct TFileContentInfo {
  // The resource; nullopt when the holder has none (written as no bytes).
  std::optional<std::string> Content;
  std::string ContentType;
  std::string Reserved1, Reserved2, Reserved3;
  std::string ErrorText;
  double Date = 0;  // OLE Automation date
  int32_t Level = 0;
  std::string URL;
  bool Deleted = false;
  std::string BaseURL;
  std::string Reason;
  int32_t State = 0;  // TNimbLinkState
  int32_t Size = 0;

  bool operator==(const TFileContentInfo&) const = default;
};

// A record's content read in blocks rather than held in memory.
class TRecordContent {
public:
  virtual ~TRecordContent() = default;
  virtual uint64_t Size() const = 0;
  // Up to Count bytes from Offset into Dest; the number read (fewer only at
  // the end). Raises when the bytes cannot be read.
  virtual size_t Read(uint64_t Offset, char* Dest, size_t Count) const = 0;
  // The whole content when it lies in memory (written from there without a
  // copy), else nullptr.
  virtual const char* Memory() const { return nullptr; }
};

// Where a record is read from: the bytes left and an exact read.
class TPageRecordSource {
public:
  virtual ~TPageRecordSource() = default;
  virtual uint64_t Remaining() = 0;
  // Reads exactly Count bytes (never more than Remaining()).
  virtual void Read(void* Buffer, size_t Count) = 0;
};

class TMemoryRecordSource final : public TPageRecordSource {
public:
  explicit TMemoryRecordSource(std::string_view Bytes) : bytes_(Bytes) {}
  uint64_t Remaining() override { return bytes_.size() - position_; }
  void Read(void* Buffer, size_t Count) override;

private:
  std::string_view bytes_;
  size_t position_ = 0;
};

// Fields 1 to 13 of a record. Raises EPageRecordError for a text of 2^31
// bytes or more, which cannot be counted.
std::string PageRecordFields(const TFileContentInfo& Record);
// The same taking Room bytes when they take fewer: the slack is zero bytes
// after the terminator of Reserved3, counted with it (readers take a text up
// to its first zero byte), so that later fields can be written over them in
// place.
std::string PageRecordFields(const TFileContentInfo& Record, size_t Room);
// Appends fields 1 to 13 to Stream, then the whole Content when there is one.
void WritePageRecord(std::string& Stream, const TFileContentInfo& Record);

// Reads fields 1 to 13 into Record; with WithContent, Content becomes every
// byte that follows (empty when none does), without it Content stays as it
// was. Raises EPageRecordError when the record ends inside fields 1 to 13 or
// a text count runs past the end; Record may then hold part of the fields.
void ReadPageRecord(TFileContentInfo& Record, TPageRecordSource& Source, bool WithContent);
void ReadPageRecord(TFileContentInfo& Record, std::string_view Stream, bool WithContent);

}  // namespace mv
