// Page records and link-file tags on arbitrary bytes. A record either reads or
// raises EPageRecordError; one that reads writes back to bytes that read to the
// same fields, its content is exactly the bytes after the fields, and reading
// without content gives the same fields. Tags either read into a record or
// raise EProjectFileError; the tags that record gives read back to it.

#include <cstring>
#include <string>
#include <vector>

#include "document/page_record.h"
#include "document/project_file.h"
#include "fuzz/fuzz_support.h"

namespace {

// Equal fields, the date compared by its bits (a record may hold a NaN).
bool same(mv::TFileContentInfo a, mv::TFileContentInfo b) {
  if (std::memcmp(&a.Date, &b.Date, sizeof a.Date) != 0) return false;
  a.Date = b.Date = 0;
  return a == b;
}

void checkRecord(const std::string& bytes) {
  mv::TFileContentInfo record;
  try {
    mv::ReadPageRecord(record, bytes, true);
  } catch (const mv::EPageRecordError&) {
    mv::TFileContentInfo fields;
    try {
      mv::ReadPageRecord(fields, bytes, false);
      FUZZ_CHECK(false);  // the fields alone read where the whole record did not
    } catch (const mv::EPageRecordError&) {
    }
    return;
  }
  FUZZ_CHECK(record.Content.has_value());
  // A text without its zero byte gains one when written, so only the
  // content's place is fixed.
  FUZZ_CHECK(record.Content->size() <= bytes.size());
  FUZZ_CHECK(bytes.compare(bytes.size() - record.Content->size(), std::string::npos, *record.Content) == 0);

  mv::TFileContentInfo withoutContent;
  withoutContent.Content = "kept";
  mv::ReadPageRecord(withoutContent, bytes, false);
  FUZZ_CHECK(withoutContent.Content == std::optional<std::string>("kept"));
  withoutContent.Content = record.Content;
  FUZZ_CHECK(same(withoutContent, record));

  std::string written;
  mv::WritePageRecord(written, record);
  mv::TFileContentInfo back;
  mv::ReadPageRecord(back, written, true);
  FUZZ_CHECK(same(back, record));
}

void checkTags(FuzzedDataProvider& in) {
  std::vector<mv::VaultFileTag> tags;
  while (in.remaining_bytes() > 0 && tags.size() < 16) {
    mv::VaultFileTag tag;
    tag.tag = in.ConsumeIntegralInRange<uint16_t>(0x8000, 0x8010);
    const std::string data = in.ConsumeRandomLengthString(64);
    tag.data.assign(data.begin(), data.end());
    tags.push_back(std::move(tag));
  }
  mv::TFileContentInfo record;
  try {
    mv::RecordFromTags(tags, record);
  } catch (const mv::EProjectFileError&) {
    return;
  }
  mv::TFileContentInfo back;
  mv::RecordFromTags(mv::RecordTags(record), back);
  FUZZ_CHECK(same(back, record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    checkTags(in);
    return 0;
  }
  checkRecord(in.ConsumeRemainingBytesAsString());
  return 0;
}
