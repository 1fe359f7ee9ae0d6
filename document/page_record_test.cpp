// Page records: the byte layout, the round trip and the reader's bounds.

#include "document/page_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace mv {
namespace {

using namespace std::string_literals;

// The shift runs on the unsigned value, so a negative number gives its two's complement bytes,
// lowest first: -7 becomes F9 FF FF FF. Shifting, unlike copying memory, gives the same bytes on a
// host of either byte order.
std::string int32Bytes(int32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[size_t(i)] = char(uint32_t(v) >> (8 * i));
  return b;
}
// The count takes in the terminator, so an empty text is five bytes: the count 1 and a zero. The
// tests that replace or cut off the first text rely on that five.
std::string textBytes(const std::string& t) { return int32Bytes(int32_t(t.size() + 1)) + t + '\0'; }
std::string doubleBytes(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i) b[size_t(i)] = char(bits >> (8 * i));
  return b;
}

// A queued link: state 1, a level, a base URL and its URL; no content.
TFileContentInfo queued() {
  TFileContentInfo r;
  r.State = 1;
  r.Level = 2;
  r.BaseURL = "http://site.example/";
  r.URL = "http://site.example/a.htm";
  return r;
}

// Expected bytes are built by the helpers above, not by the writer, so an error shared by writer
// and reader still shows. The record comes to 106 bytes.
TEST(PageRecord, QueuedLinkIsThirteenFieldsByteForByte) {
  const std::string expected = textBytes("") + doubleBytes(0) + textBytes("") + textBytes("") + textBytes("") +
                               textBytes("") + int32Bytes(2) + textBytes("http://site.example/a.htm") + "\0"s +
                               textBytes("http://site.example/") + textBytes("") + int32Bytes(0) + int32Bytes(1);
  std::string bytes;
  WritePageRecord(bytes, queued());
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(PageRecordFields(queued()), expected);

  TFileContentInfo back;
  ReadPageRecord(back, bytes, true);
  ASSERT_TRUE(back.Content.has_value());
  EXPECT_EQ(*back.Content, "");
  // A record has no mark for absent content: absent and empty both write nothing, and reading with
  // content gives an empty string. It is reset here so that the comparison covers the other
  // fields.
  back.Content.reset();
  EXPECT_EQ(back, queued());
}

TEST(PageRecord, TextOfThreeCharactersIsCountFourThreeBytesAndZero) {
  TFileContentInfo r;
  r.ContentType = "abc";
  EXPECT_EQ(PageRecordFields(r).substr(0, 8), "\x04\0\0\0abc\0"s);
}

TEST(PageRecord, FieldOrderAndEncodings) {
  TFileContentInfo r;
  r.ContentType = "text/html;charset=windows_1258";
  r.Date = 45000.75;
  r.ErrorText = "e";
  r.Reserved1 = "r1";
  r.Reserved2 = "r2";
  r.Reserved3 = "r3";
  r.Level = -7;
  r.URL = "u";
  r.Deleted = true;
  r.BaseURL = "b";
  r.Reason = "why";
  // Four different bytes show a wrong byte order, and a value unlike State's shows the two
  // swapped: Size is written before State.
  r.Size = 0x01020304;
  r.State = 6;
  // Content carries no count and runs to the record's end, so a leading zero byte must not cut it
  // as it would a text.
  r.Content = "\0<html>\xA4\xA4"s;
  const std::string expected = textBytes(r.ContentType) + doubleBytes(45000.75) + textBytes("e") + textBytes("r1") +
                               textBytes("r2") + textBytes("r3") + int32Bytes(-7) + textBytes("u") + "\x01"s +
                               textBytes("b") + textBytes("why") + "\x04\x03\x02\x01"s + int32Bytes(6) + *r.Content;
  std::string bytes;
  WritePageRecord(bytes, r);
  EXPECT_EQ(bytes, expected);
}

struct RoundTrip {
  const char* name;
  TFileContentInfo record;
};
// GoogleTest finds this by its name and prints the case's name when a test fails, in place of the
// raw bytes of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

// Each name also becomes the suffix of a test's name, so a new case needs a unique one made of
// letters, digits or underscores.
std::vector<RoundTrip> roundTrips() {
  std::vector<RoundTrip> cases;
  cases.push_back({"queued", queued()});
  TFileContentInfo ready = queued();
  ready.State = 0;
  ready.ContentType = "image/png";
  ready.Date = 44927.5;
  ready.Size = 5;
  ready.Content = "\x89PNG\0"s;
  cases.push_back({"readyWithContent", ready});
  TFileContentInfo failed = queued();
  failed.State = 2;
  failed.ErrorText = "HTTP/1.1 404 Not Found";
  cases.push_back({"failed", failed});
  TFileContentInfo ignored = queued();
  ignored.State = 3;
  ignored.Reason = "Skipped by user";
  cases.push_back({"ignored", ignored});
  TFileContentInfo deleted = queued();
  deleted.Deleted = true;
  deleted.State = 6;
  cases.push_back({"deleted", deleted});
  TFileContentInfo eightBit = queued();
  eightBit.URL = "http://site.example/caf\xE9\x80.htm";  // windows-1252 bytes stay
  eightBit.Content = std::string(100000, '\xA4');
  cases.push_back({"eightBitAndBigContent", eightBit});
  return cases;
}

class PageRecordRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PageRecordRoundTrip, ReadsBackWhatWasWritten) {
  const TFileContentInfo& r = GetParam().record;
  std::string bytes = "before";  // WritePageRecord appends
  WritePageRecord(bytes, r);
  // Six is the length of "before". Had the writer replaced the string instead of appending, this
  // would cut into the first fields.
  bytes.erase(0, 6);

  TFileContentInfo back;
  ReadPageRecord(back, bytes, true);
  TFileContentInfo expected = r;
  if (!expected.Content) expected.Content = "";
  EXPECT_EQ(back, expected);

  // Without content, the holder's content stays as it was.
  TFileContentInfo fields;
  fields.Content = "kept";
  ReadPageRecord(fields, bytes, false);
  expected.Content = "kept";
  EXPECT_EQ(fields, expected);
}

INSTANTIATE_TEST_SUITE_P(Records, PageRecordRoundTrip, ::testing::ValuesIn(roundTrips()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageRecord, TextEndsAtItsFirstZeroByte) {
  std::string bytes = PageRecordFields(queued());
  // ContentType with the count 6: "ab", a zero, "cd" and the terminator.
  bytes.replace(0, 5, int32Bytes(6) + "ab\0cd\0"s);
  TFileContentInfo r;
  ReadPageRecord(r, bytes, false);
  EXPECT_EQ(r.ContentType, "ab");
  EXPECT_EQ(r.URL, queued().URL);
}

TEST(PageRecord, EveryCutInsideTheFieldsIsAFormatError) {
  const std::string whole = PageRecordFields(queued());
  // Cuts run from 0 to one byte short of the whole, which leaves State incomplete. The full length
  // is valid, with empty content.
  for (size_t length = 0; length < whole.size(); ++length) {
    TFileContentInfo r;
    EXPECT_THROW(ReadPageRecord(r, std::string_view(whole).substr(0, length), true), EPageRecordError)
        << "cut at " << length;
  }
  TFileContentInfo r;
  EXPECT_NO_THROW(ReadPageRecord(r, whole, true));
}

TEST(PageRecord, BadTextCountsAreFormatErrors) {
  struct Case {
    const char* name;
    int32_t count;
  };
  const std::string rest = PageRecordFields(queued()).substr(5);  // after the first text
  // One more than the bytes left is the smallest count that must fail; -1 and 0x80000000 are
  // negative as signed numbers.
  for (const Case& c : {Case{"pastTheEnd", int32_t(rest.size() + 1)}, Case{"negative", -1},
                        Case{"huge", 0x7FFFFFFF}, Case{"minimum", int32_t(0x80000000)}}) {
    TFileContentInfo r;
    EXPECT_THROW(ReadPageRecord(r, int32Bytes(c.count) + rest, true), EPageRecordError) << c.name;
  }
  // A count of 0 is an empty text, read like the count 1.
  TFileContentInfo r;
  // With the count 0 no terminator follows, so Date starts right after the count. A reader that
  // skipped one byte anyway would misread the fields up to URL.
  ReadPageRecord(r, int32Bytes(0) + rest, false);
  EXPECT_EQ(r.URL, queued().URL);
}

}  // namespace
}  // namespace mv
