/*
 * Turns a TFileContentInfo into a flat run of bytes and back. Writing goes through recordFields,
 * which appends counted texts, little-endian numbers and a flag byte in a fixed order; reading
 * pulls the same order from a TPageRecordSource, so both sides must change together. Content
 * follows the fields without a count and therefore runs to the end of the source. Input that ends
 * too early raises EPageRecordError.
 */
#include "document/page_record.h"

#include <cstring>
#include <limits>

#include "document/project_format.h"
#include "storage/byte_order.h"

namespace mv {

namespace {

void putInt32(std::string& out, int32_t value) {
  uint8_t b[4];
  storeLE32(b, uint32_t(value));
  out.append(reinterpret_cast<const char*>(b), 4);
}

void putDouble(std::string& out, double value) {
  uint8_t b[8];
  storeLEDouble(b, value);
  out.append(reinterpret_cast<const char*>(b), 8);
}

// Slack zero bytes after the terminator are counted with the text, which
// readers take up to its first zero byte.
void putText(std::string& out, const std::string& text, size_t slack = 0) {
  // The count also covers the terminator, so text plus slack must stay below the int32 maximum.
  if (text.size() + slack >= size_t(std::numeric_limits<int32_t>::max()))
    throw EPageRecordError("Page record text too long to be counted");
  // "abc" with slack 2 gets count 6: three letters, then three zero bytes.
  putInt32(out, int32_t(text.size() + 1 + slack));
  out += text;
  out.append(1 + slack, '\0');
}

[[noreturn]] void endsInside() { throw EPageRecordError("Page record ends inside its fields"); }

void readExact(TPageRecordSource& source, void* buffer, size_t count) {
  if (source.Remaining() < count) endsInside();
  source.Read(buffer, count);
}

int32_t getInt32(TPageRecordSource& source) {
  uint8_t b[4];
  readExact(source, b, 4);
  return int32_t(loadLE32(b));
}

double getDouble(TPageRecordSource& source) {
  uint8_t b[8];
  readExact(source, b, 8);
  return loadLEDouble(b);
}

// The count is the bytes that follow, terminator included; the text ends at
// the first zero byte.
std::string getText(TPageRecordSource& source) {
  const int32_t count = getInt32(source);
  // Testing the sign first keeps a negative count from becoming a huge unsigned one, and both
  // tests come before the allocation. A count of 0 passes and yields an empty text.
  if (count < 0 || uint64_t(count) > source.Remaining())
    throw EPageRecordError("Page record text count runs past the end");
  std::string text(size_t(count), '\0');
  source.Read(text.data(), text.size());
  // Drops terminator and slack; a text written with a zero byte inside comes back cut there.
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace

void TMemoryRecordSource::Read(void* Buffer, size_t Count) {
  // Comparing with what is left avoids the overflow that position_ + Count could have.
  if (Count > bytes_.size() - position_) endsInside();
  std::memcpy(Buffer, bytes_.data() + position_, Count);
  position_ += Count;
}

namespace {

std::string recordFields(const TFileContentInfo& r, size_t slack) {
  std::string out;
  putText(out, r.ContentType);
  putDouble(out, r.Date);
  putText(out, r.ErrorText);
  putText(out, r.Reserved1);
  putText(out, r.Reserved2);
  // Only this text carries the slack, which getText discards again.
  putText(out, r.Reserved3, slack);
  putInt32(out, r.Level);
  putText(out, r.URL);
  out += char(r.Deleted ? project::kRecordDeleted : project::kRecordNotDeleted);
  putText(out, r.BaseURL);
  putText(out, r.Reason);
  putInt32(out, r.Size);
  putInt32(out, r.State);
  return out;
}

}  // namespace

std::string PageRecordFields(const TFileContentInfo& r) { return recordFields(r, 0); }

std::string PageRecordFields(const TFileContentInfo& r, size_t Room) {
  std::string out = recordFields(r, 0);
  // Each slack byte adds one byte, so fields of 90 bytes with Room 128 get slack 38 and end at
  // exactly 128. Fields already longer than Room are returned whole, not cut.
  if (out.size() < Room) out = recordFields(r, Room - out.size());
  return out;
}

void WritePageRecord(std::string& Stream, const TFileContentInfo& Record) {
  Stream += PageRecordFields(Record);
  if (Record.Content) Stream += *Record.Content;
}

// Fields are assigned as they are read, so an exception leaves r partly overwritten. Without
// WithContent, r.Content keeps its former value.
void ReadPageRecord(TFileContentInfo& r, TPageRecordSource& source, bool WithContent) {
  r.ContentType = getText(source);
  r.Date = getDouble(source);
  r.ErrorText = getText(source);
  r.Reserved1 = getText(source);
  r.Reserved2 = getText(source);
  r.Reserved3 = getText(source);
  r.Level = getInt32(source);
  r.URL = getText(source);
  uint8_t deleted = 0;
  readExact(source, &deleted, 1);
  // Any byte other than kRecordNotDeleted counts as deleted.
  r.Deleted = deleted != project::kRecordNotDeleted;
  r.BaseURL = getText(source);
  r.Reason = getText(source);
  r.Size = getInt32(source);
  r.State = getInt32(source);
  if (!WithContent) return;
  std::string content(size_t(source.Remaining()), '\0');
  source.Read(content.data(), content.size());
  r.Content = std::move(content);
}

void ReadPageRecord(TFileContentInfo& Record, std::string_view Stream, bool WithContent) {
  TMemoryRecordSource source(Stream);
  ReadPageRecord(Record, source, WithContent);
}

}  // namespace mv
