/*
 * Checks the decoders and encoders by sending bytes through a real reader or writer and comparing
 * the units or bytes that come out. Much of it rests on decoding one input by several routes that
 * have to agree: the block form on a whole string, the per-character form alone, and a stream
 * whose short reads cut sequences apart. Fixed tables cover the assigned bytes and the malformed
 * cases, exhaustive loops cover GB 18030 and windows-1258, and seeded random input covers
 * combinations nobody listed. The global gInner selects the decoder for the per-character route
 * and has to be set before that route is used.
 */
#include "html/code_pages.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Collects units until the reader reports the end, so a sequence cut off by the end of the input
// shows up as a missing unit and not as U+FFFD.
std::u16string decode(const std::string& bytes, THxUnicodeReadCharFunc f) {
  THxUnicodeReader r;
  r.SetSourceString(std::string_view(bytes));
  r.SetReadChar(f);
  std::u16string out;
  while (r.NextChar()) out += r.Char;
  return out;
}

// Returns 0 both for U+0000 and when the byte does not give exactly one unit, so a 0 alone does
// not tell the two apart.
char16_t decodeByte(THxUnicodeReadCharFunc f, int b) {
  const std::u16string s = decode(std::string(1, static_cast<char>(b)), f);
  return s.size() == 1 ? s[0] : 0;
}

// The decoder under test, called once per character (no block form).
THxUnicodeReadCharFunc gInner = nullptr;
// Its address is not in the table of block decoders, which is what forces the reader onto the
// per-character route; the work is passed on to whatever gInner holds at that moment.
bool oneByOne(THxUnicodeReader& r, char16_t& ch) { return gInner(r, ch); }

// A stream that hands out at most Step bytes per read.
class ChunkedStream : public mv::MemoryByteStream {
public:
  ChunkedStream(std::string bytes, uint32_t step) : MemoryByteStream(std::move(bytes)), step_(step) {}
  // A short read is not the end of the stream, so the reader has to ask again. With a step of 1
  // each multi-byte sequence is spread over several reads.
  uint32_t Read(void* buffer, uint32_t count) override { return MemoryByteStream::Read(buffer, std::min(count, step_)); }

private:
  uint32_t step_;
};

std::u16string decodeStream(const std::string& bytes, uint32_t step, THxUnicodeReadCharFunc f) {
  // Declared before the reader, which keeps a pointer to it, and so destroyed after it.
  ChunkedStream stream(bytes, step);
  THxUnicodeReader r;
  r.SetSourceStream(&stream);
  r.Rewind();
  r.SetReadChar(f);
  std::u16string out;
  while (r.NextChar()) out += r.Char;
  return out;
}

struct SingleByte {
  const char* name;
  THxUnicodeReadCharFunc f;
  // Bytes that decode to U+FFFD, in hexadecimal, as single values or inclusive ranges separated by
  // commas.
  const char* unassigned;
};

const SingleByte kSingleByte[] = {
    {"ISO-8859-2", ReadCharIso8859_2, ""},
    {"ISO-8859-3", ReadCharIso8859_3, "A5, AE, BE, C3, D0, E3, F0"},
    {"ISO-8859-4", ReadCharIso8859_4, ""},
    {"ISO-8859-6", ReadCharIso8859_6, "A1-A3, A5-AB, AE-BA, BC-BE, C0, DB-DF, F3-FF"},
    {"ISO-8859-7", ReadCharIso8859_7, "AE, D2, FF"},
    {"ISO-8859-8", ReadCharIso8859_8, "A1, BF-DE, FB-FC, FF"},
    {"ISO-8859-9", ReadCharIso8859_9, ""},
    {"ISO-8859-10", ReadCharIso8859_10, ""},
    {"ISO-8859-13", ReadCharIso8859_13, ""},
    {"ISO-8859-14", ReadCharIso8859_14, ""},
    {"ISO-8859-15", ReadCharIso8859_15, ""},
    {"ISO-8859-16", ReadCharIso8859_16, ""},
    {"IBM424", ReadCharIbm424, "70, 72-73, 75-77, 80, 8C-8E, 9A-9C, 9E, AA-AE, CB-CF, DB-DF, EB-EF, FB-FE"},
    {"IBM437", ReadCharIbm437, ""},
    {"IBM850", ReadCharIbm850, ""},
    {"IBM852", ReadCharIbm852, ""},
    {"IBM855", ReadCharIbm855, ""},
    {"IBM857", ReadCharIbm857, "D5, E7, F2"},
    {"IBM860", ReadCharIbm860, ""},
    {"IBM861", ReadCharIbm861, ""},
    {"IBM862", ReadCharIbm862, ""},
    {"IBM863", ReadCharIbm863, ""},
    {"IBM864", ReadCharIbm864, "9B-9C, 9F, A6-A7, FF"},
    {"IBM865", ReadCharIbm865, ""},
    {"IBM866", ReadCharIbm866, ""},
    {"IBM869", ReadCharIbm869, "80-85, 87, 93-94"},
    {"windows-1250", ReadCharWindows1250, "81, 83, 88, 90, 98"},
    {"windows-1251", ReadCharWindows1251, "98"},
    {"windows-1252", ReadCharWindows1252, "81, 8D, 8F-90, 9D"},
    {"windows-1253", ReadCharWindows1253, "81, 88, 8A, 8C-90, 98, 9A, 9C-9F, AA, D2, FF"},
    {"windows-1254", ReadCharWindows1254, "81, 8D-90, 9D-9E"},
    {"windows-1255", ReadCharWindows1255, "81, 8A, 8C-90, 9A, 9C-9F, CA, D9-DF, FB-FC, FF"},
    {"windows-1256", ReadCharWindows1256, ""},
    {"windows-1257", ReadCharWindows1257, "81, 83, 88, 8A, 8C, 90, 98, 9A, 9C, 9F, A1, A5"},
    {"windows-1258", ReadCharWindows1258, "81, 8A, 8D-90, 9A, 9D-9E"},
    {"KOI8-R", ReadCharKoi8R, ""},
    {"KOI8-U", ReadCharKoi8U, ""},
};

// Expands a list such as A1-A3, AE into the set A1, A2, A3, AE.
std::set<int> parseBytes(const std::string& list) {
  std::set<int> bytes;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    // Items after the first begin with a blank, which std::stoi skips, so no trimming is needed.
    const auto dash = item.find('-');
    const int first = std::stoi(item.substr(0, dash), nullptr, 16);
    // Without a dash the range is the single byte itself.
    const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1), nullptr, 16);
    for (int b = first; b <= last; ++b) bytes.insert(b);
  }
  return bytes;
}

TEST(CodePages, SingleByteUnassignedBytesAndAsciiIdentity) {
  // Matches the 37 names in MV_SINGLE_BYTE_CODE_PAGES, so a page added there without a row here
  // goes unnoticed, but a row lost here does not.
  EXPECT_EQ(std::size(kSingleByte), 37u);
  for (const SingleByte& cp : kSingleByte) {
    SCOPED_TRACE(cp.name);
    const std::set<int> expected = parseBytes(cp.unassigned);
    std::set<int> unassigned;
    for (int b = 0; b < 256; ++b)
      if (decodeByte(cp.f, b) == 0xFFFD) unassigned.insert(b);
    EXPECT_EQ(unassigned, expected);
    // IBM424 is an EBCDIC page, where for instance A is at 0xC1, so the ASCII check does not
    // apply.
    if (cp.f == ReadCharIbm424) continue;
    for (int b = 0; b < 0x80; ++b) {
      // In IBM864 the byte 0x25 is the Arabic percent sign U+066A, the one exception below 0x80.
      if (!(cp.f == ReadCharIbm864 && b == 0x25)) {
        EXPECT_EQ(decodeByte(cp.f, b), b) << b;
      }
    }
  }
}

// Picks bytes on which related pages differ: 0xB4 is U+0404 in KOI8-U but U+2562 in KOI8-R.
// Swapped tables would pass the test of unassigned bytes, as both pages have none.
TEST(CodePages, SampleCodePoints) {
  struct Case {
    THxUnicodeReadCharFunc f;
    int byte;
    char16_t expected;
  } cases[] = {
      {ReadCharWindows1252, 0x80, 0x20AC}, {ReadCharWindows1252, 0x81, 0xFFFD}, {ReadCharIbm437, 0x01, 0x0001},
      {ReadCharIbm437, 0xB0, 0x2591},      {ReadCharIbm864, 0x25, 0x066A},      {ReadCharKoi8U, 0xB4, 0x0404},
      {ReadCharKoi8U, 0xA4, 0x0454},       {ReadCharKoi8R, 0xB4, 0x2562},       {ReadCharUsAscii, 0xE9, 0xFFFD},
      {ReadCharUsAscii, 0x7F, 0x007F},     {ReadCharLatin1, 0xE9, 0x00E9},      {ReadCharIso8859_7, 0xA4, 0x20AC},
      {ReadCharIso8859_7, 0xA5, 0x20AF},   {ReadCharIso8859_7, 0xAA, 0x037A},   {ReadCharIso8859_8, 0xDF, 0x2017},
      {ReadCharIso8859_8, 0xFD, 0x200E},   {ReadCharIso8859_8, 0xFE, 0x200F},   {ReadCharIso8859_15, 0xA4, 0x20AC},
      {ReadCharIbm424, 0x41, 0x05D0},      {ReadCharIbm424, 0xC1, 0x0041},      {ReadCharIbm424, 0x4B, 0x002E},
      {ReadCharWindows1258, 0xCC, 0x0300}, {ReadCharWindows1258, 0xC3, 0x0102}, {ReadCharWindows1251, 0xC0, 0x0410},
      {ReadCharIbm866, 0x80, 0x0410},      {ReadCharIso8859_2, 0xA1, 0x0104},   {ReadCharIso8859_16, 0xA4, 0x20AC},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeByte(c.f, c.byte), c.expected) << std::hex << c.byte;
}

struct Sequence {
  std::string bytes;
  std::u16string expected;
};

// Runs each case three ways: from a string by the decoder as registered, one character per call,
// and from a stream that delivers single bytes. A case fails if the block form and the
// per-character form disagree or if a refill loses a byte.
void expectSequences(THxUnicodeReadCharFunc f, const std::vector<Sequence>& cases) {
  for (const Sequence& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(decode(c.bytes, f), c.expected);
    // Has to precede the call below, as oneByOne reads the global each time it is called.
    gInner = f;
    EXPECT_EQ(decode(c.bytes, oneByOne), c.expected);
    EXPECT_EQ(decodeStream(c.bytes, 1, f), c.expected);
  }
}

// The cases fix how many U+FFFD come out: one for a complete but invalid sequence, one for a
// broken one with the breaking byte decoded afresh, and none for a sequence cut off by the end.
// Some literals are split, as in a BOM followed by a, because a hexadecimal escape would otherwise
// swallow the next letter.
TEST(CodePages, Utf8) {
  expectSequences(ReadCharUtf8, {
                                    {"\xC3\x28", u"\uFFFD("},
                                    {"\xC0\x80", u"\uFFFD"},
                                    {"\xE2\x82\xAC", u"\u20AC"},
                                    {"\xED\xA0\x80", u"\uFFFD"},  // an encoded surrogate
                                    {"\xED\xA6\xA6" "A", u"\uFFFDA"},
                                    {"\xED\xBF\xBF\xED\x9F\xBF", u"\uFFFD\uD7FF"},
                                    {"\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD"},  // no pairs from halves
                                    {"\xEF\xBB\xBF" "a", u"\uFEFFa"},
                                    {"x\xE2\x82", u"x"},
                                    {"\x80\xBFz", u"\uFFFD\uFFFDz"},
                                    {"\xE0\x9F\xBF", u"\uFFFD"},  // over-long
                                    {"\xF0\x9F\x98\x80", u"\U0001F600"},
                                    {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                                    {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
                                    {"\xF0\x8F\xBF\xBF", u"\uFFFD"},  // over-long
                                    {"\xF8\x88\x80\x80\x80!", u"\uFFFD!"},
                                    {"\xFC\x84\x80\x80\x80\x80!", u"\uFFFD!"},
                                    {"\xF0\x9F\x98" "A", u"\uFFFDA"},
                                    {"\xC3\xA9\xC3", u"\u00E9"},
                                    {"", u""},
                                });
}

TEST(CodePages, Utf16BothOrders) {
  // The explicit lengths are needed because the bytes contain zeros, at which a plain literal
  // would be cut short. U+1F600 is D83D DE00, stored here as 3D D8 00 DE.
  expectSequences(ReadCharUtf16LE, {
                                       {std::string("\xFF\xFE" "A\0", 4), u"\uFEFFA"},
                                       {std::string("A\0\xAC\x20", 4), u"A\u20AC"},
                                       {std::string("\x3D\xD8\x00\xDE", 4), u"\U0001F600"},
                                       {std::string("\x00\xDC" "A\0", 4), u"\uFFFDA"},
                                       {std::string("\x00\xD8" "A\0" "B\0", 6), u"\uFFFDAB"},
                                       {std::string("\x00\xD8\x01\xD8" "A\0", 6), u"\uFFFD\uFFFDA"},
                                       {std::string("A\0B", 3), u"A"},
                                       {std::string("A\0\x3D\xD8\x00", 5), u"A"},
                                       // A high surrogate after a lone one starts a pair of its own.
                                       {std::string("\x00\xD8\x01\xD8\x00\xDC", 6), u"\uFFFD\U00010400"},
                                       {std::string("\x00\xD8\x00\xD8\x01\xD8\x00\xDC", 8), u"\uFFFD\uFFFD\U00010400"},
                                       {std::string("\x00\xD8\x00\xD8" "A", 5), u"\uFFFD"},
                                       {std::string("\x00\xD8" "A", 3), u""},
                                   });
  // The same rules with the high byte first: D8 00 D8 01 DC 00 gives U+FFFD for the first unit,
  // and the second then starts the pair for U+10401 less one, that is U+10400.
  expectSequences(ReadCharUtf16BE, {
                                       {std::string("\xFE\xFF\0A", 4), u"\uFEFFA"},
                                       {std::string("\0A\x20\xAC", 4), u"A\u20AC"},
                                       {std::string("\xD8\x3D\xDE\x00", 4), u"\U0001F600"},
                                       {std::string("\xDC\x00\0A", 4), u"\uFFFDA"},
                                       {std::string("\xD8\x00\0A\0B", 6), u"\uFFFDAB"},
                                       {std::string("\xD8\x00\xD8\x01\xDC\x00", 6), u"\uFFFD\U00010400"},
                                       {std::string("\xD8\x00\xD8\x01\0A", 6), u"\uFFFD\uFFFDA"},
                                       {std::string("\xD8\x00\xD8\x00\xD8\x01\xDC\x00", 8), u"\uFFFD\uFFFD\U00010400"},
                                       {std::string("\xD8\x00\xD8\x00" "A", 5), u"\uFFFD"},
                                       {std::string("\xD8\x00\xDC", 3), u""},
                                       {std::string("\0A\0", 3), u"A"},
                                   });
  // The unit after a lone high surrogate stays undecoded, even split across a stream
  // refill: a decoder switched in after the U+FFFD reads its bytes.
  const std::string highThenText("\x00\xD8" "A\0", 4);
  // Steps of 1 and 3 end a read inside a unit, 2 ends it between units, and 4096 delivers the text
  // in one read.
  for (uint32_t step : {1u, 2u, 3u, 4096u}) {
    SCOPED_TRACE(step);
    ChunkedStream stream(highThenText, step);
    THxUnicodeReader r;
    r.SetSourceStream(&stream);
    r.Rewind();
    r.SetReadChar(ReadCharUtf16LE);
    ASSERT_TRUE(r.NextChar());
    EXPECT_EQ(r.Char, 0xFFFD);
    // Only the lone surrogate may have been consumed by now. Latin-1 then reads the next unit as
    // the two separate bytes 41 and 00.
    r.SetReadChar(ReadCharLatin1);
    std::u16string rest;
    while (r.NextChar()) rest += r.Char;
    EXPECT_EQ(rest, std::u16string(u"A\0", 2));
  }
}

// The two byte orders decode the same units alike, whatever the input ends in.
// Cases are written big-endian; the little-endian bytes swap every whole pair.
TEST(CodePages, Utf16ByteOrdersAgree) {
  // The expected text serves both orders, so each case is written once and cannot drift apart
  // between them.
  const std::vector<Sequence> bigEndian = {
      {std::string("\xD8\x00" "A", 3), u""},  // a high surrogate, then the input ends inside a unit
      {std::string("\xD8\x00", 2), u""},
      {std::string("\xD8\x00\xDC", 3), u""},
      {std::string("\0A\xD8\x00" "B", 5), u"A"},
      {std::string("\xD8\x00\xD8\x00" "A", 5), u"\uFFFD"},
      {std::string("\xD8\x00\0A\0", 5), u"\uFFFDA"},
      {std::string("\xD8\x00\xDC\x00", 4), u"\U00010000"},
      {std::string("\xD8\x3D\xDE\x00\0", 5), u"\U0001F600"},
      {std::string("\xDC\x00" "A", 3), u"\uFFFD"},
      {std::string("\0", 1), u""},
  };
  std::vector<Sequence> littleEndian;
  for (const Sequence& c : bigEndian) {
    std::string swapped = c.bytes;
    // Stops before an odd last byte, which has no partner: D8 00 41 becomes 00 D8 41 and still
    // ends inside a unit.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    littleEndian.push_back({swapped, c.expected});
  }
  expectSequences(ReadCharUtf16BE, bigEndian);
  expectSequences(ReadCharUtf16LE, littleEndian);
}

// Covers both edges of each four-byte range: 84 31 A4 39 is U+FFFF and the next code is
// unassigned, E3 32 9A 35 is U+10FFFF and the next is beyond Unicode. The malformed cases fix how
// many bytes are consumed, which the following character reveals.
TEST(CodePages, Gb18030) {
  expectSequences(ReadCharGB18030, {
                                       {"\x81\x30\x81\x30", u"\u0080"},
                                       {"\x81\x30\x81\x31", u"\u0081"},
                                       {"\xA1\xA1", u"\u3000"},
                                       {"\xA8\xBC", u"\uE7C7"},
                                       {"\x81\x35\xF4\x37", u"\u1E3F"},
                                       {"\x84\x31\xA4\x39", u"\uFFFF"},
                                       {"\x84\x31\xA5\x30", u"\uFFFD"},
                                       {"\x90\x30\x81\x30", u"\U00010000"},
                                       {"\xE3\x32\x9A\x35", u"\U0010FFFF"},
                                       {"\xE3\x32\x9A\x36", u"\uFFFD"},
                                       {"\x81\x7F" "a", u"\uFFFDa"},
                                       {"\x81\x30\xFF\x30", u"\uFFFD0"},
                                       {"\x81\x30\x81\x7F" "a", u"\uFFFDa"},
                                       {"\x80\xFF" "a", u"\uFFFD\uFFFDa"},
                                       {"a\x81\x30\x81", u"a"},
                                       {"\xB0\xA1\xD6\xD0", u"\u554A\u4E2D"},
                                   });
}

TEST(CodePages, Gb18030CoversTheBmpOnce) {
  std::string bytes;
  // 126 lead bytes with 190 trails each make 23940 codes.
  for (int b1 = 0x81; b1 <= 0xFE; ++b1)
    for (int b2 = 0x40; b2 <= 0xFE; ++b2)
      if (b2 != 0x7F) bytes += {static_cast<char>(b1), static_cast<char>(b2)};
  // Reverses the index computation of the decoder: 12600 codes share a first byte and 1260 the
  // first two. Index 7457 gives 81 35 F4 37, since 7457 / 1260 is 5, 745 % 126 is 115 and the last
  // digit is 7.
  for (uint32_t index = 0; index < 39420; ++index)
    bytes += {static_cast<char>(0x81 + index / 12600), static_cast<char>(0x30 + index / 1260 % 10),
              static_cast<char>(0x81 + index / 10 % 126), static_cast<char>(0x30 + index % 10)};
  const std::u16string text = decode(bytes, ReadCharGB18030);
  ASSERT_EQ(text.size(), 23940u + 39420u);
  const std::set<char16_t> distinct(text.begin(), text.end());
  // No duplicates means that no character has both a two-byte and a four-byte code.
  EXPECT_EQ(distinct.size(), text.size());
  EXPECT_EQ(*distinct.begin(), 0x80);
  EXPECT_EQ(distinct.count(0xFFFD), 1u);  // U+FFFD itself has a code
  // Equal positions mean that the set holds nothing from U+D800 to U+DFFF.
  EXPECT_EQ(distinct.lower_bound(0xD800), distinct.lower_bound(0xE000));
}

// Every built-in decoder gives the same characters whether it decodes whole
// blocks or one character per call, and wherever the stream's reads end.
TEST(CodePages, BlocksAndSingleCharactersAgree) {
  std::vector<THxUnicodeReadCharFunc> decoders = {ReadCharLatin1,  ReadCharUsAscii, ReadCharUtf8,
                                                  ReadCharUtf16BE, ReadCharUtf16LE, ReadCharGB18030};
  for (const SingleByte& cp : kSingleByte) decoders.push_back(cp.f);
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(42);
  std::string bytes;
  for (int i = 0; i < 20000; ++i) {
    // Mostly ASCII with bursts of high bytes, so sequences form and break.
    const uint32_t v = random();
    // A quarter of the bytes are ASCII, a quarter digits and half may be anything. The digits
    // matter for GB 18030, whose four-byte codes need one in second and fourth place.
    bytes += static_cast<char>(v % 4 == 0 ? (v >> 8) % 0x80 : (v % 4 == 1 ? 0x30 + (v >> 8) % 10 : (v >> 8) & 0xFF));
  }
  for (THxUnicodeReadCharFunc f : decoders) {
    gInner = f;
    // The per-character result is the reference; the block form and the streams are measured
    // against it.
    const std::u16string expected = decode(bytes, oneByOne);
    EXPECT_EQ(decode(bytes, f), expected);
    // The steps are odd, so reads also end inside UTF-16 units.
    for (uint32_t step : {1u, 3u, 4095u}) EXPECT_EQ(decodeStream(bytes, step, f), expected) << step;
  }
}

// Switching the decoder at any point gives what a reader that calls the decoders
// one character at a time gives: the new decoder starts right after the last
// character delivered, look-ahead characters stay as decoded.
TEST(CodePages, SwitchingDecodersMidBlock) {
  const THxUnicodeReadCharFunc decoders[] = {ReadCharUtf8, ReadCharLatin1, ReadCharGB18030, ReadCharUtf16LE,
                                             ReadCharWindows1251, ReadCharUtf16BE};
  std::mt19937 random(7);
  std::string bytes;
  for (int i = 0; i < 6000; ++i) {
    const uint32_t v = random();
    bytes += static_cast<char>(v % 3 == 0 ? 0x41 + (v >> 8) % 26 : (v >> 8) & 0xFF);
  }
  for (int round = 0; round < 40; ++round) {
    for (uint32_t step : {4096u, 5u}) {
      // Each reader consumes its own stream, as a shared one would divide the bytes between them.
      ChunkedStream fast(bytes, step), slow(bytes, step);
      THxUnicodeReader r, reference;
      r.SetSourceStream(&fast);
      r.Rewind();
      reference.SetSourceStream(&slow);
      reference.Rewind();
      gInner = ReadCharLatin1;
      r.SetReadChar(ReadCharLatin1);
      // Set just once: later switches reach this reader through gInner, which oneByOne consults on
      // each call.
      reference.SetReadChar(oneByOne);
      // Seeded with the round, so both step sizes go through the same sequence of decisions until
      // the text ends.
      std::mt19937 plan(round);
      for (;;) {
        const uint32_t v = plan();
        if (v % 97 == 0) {
          const THxUnicodeReadCharFunc f = decoders[(v >> 8) % std::size(decoders)];
          // Both readers must switch at the same character, so nothing may be read between this
          // call and the change of gInner.
          r.SetReadChar(f);
          gInner = f;
        } else if (v % 89 == 0) {
          // Looks ahead by one to six characters. Those are decoded before a later switch, and
          // both readers have to keep them as they are.
          const uint32_t count = 1 + (v >> 8) % 6;
          ASSERT_EQ(r.FillCharBuffer(count), reference.FillCharBuffer(count));
        }
        const bool more = r.NextChar();
        ASSERT_EQ(more, reference.NextChar());
        // Both ended together, as the assertion above has just shown.
        if (!more) break;
        ASSERT_EQ(r.Char, reference.Char) << r.CharPosition;
        ASSERT_EQ(r.Line, reference.Line);
        ASSERT_EQ(r.Column, reference.Column);
      }
      EXPECT_EQ(r.CharPosition, reference.CharPosition);
    }
  }
}

TEST(CodePages, Windows1258Encoder) {
  // U+00C3 is refused although the byte C3 exists, because that byte stands for U+0102 in this
  // page. U+1EA0 is refused because the encoder does not split it into a letter and a combining
  // mark.
  struct Case {
    char16_t ch;
    int byte;  // -1: refused
  } cases[] = {{0x20AC, 0x80}, {0x0300, 0xCC}, {0x0102, 0xC3}, {0x00C3, -1}, {0x1EA0, -1},
               {u'A', 0x41},   {0x0000, 0x00}, {0x00FF, 0xFF}, {0x0081, -1}, {0xFFFD, -1}};
  for (const Case& c : cases) {
    THxUnicodeWriter w;
    const bool ok = WriteCharWindows1258(w, c.ch);
    EXPECT_EQ(ok, c.byte >= 0) << std::hex << static_cast<int>(c.ch);
    // A refused character must leave the output empty, not add a substitute.
    EXPECT_EQ(w.GetOutputAsString(), ok ? std::string(1, static_cast<char>(c.byte)) : "");
  }
  // Exactly the 247 characters of the code page, each to the byte it decodes from.
  THxUnicodeWriter w;
  int accepted = 0;
  // The counter is wider than a unit; a char16_t would wrap from 0xFFFF to 0 and the loop would
  // not end.
  for (uint32_t c = 0; c <= 0xFFFF; ++c) {
    const uint32_t before = w.OutputLength;
    if (!WriteCharWindows1258(w, static_cast<char16_t>(c))) continue;
    ++accepted;
    ASSERT_EQ(w.OutputLength, before + 1);
    // Decoding the byte just written must return the character, so two accepted characters cannot
    // share a byte. U+FFFD would pass this check through an unassigned byte, which is why the
    // cases above refuse it explicitly.
    EXPECT_EQ(decodeByte(ReadCharWindows1258, w.OutputBuffer[before]), c);
  }
  EXPECT_EQ(accepted, 247);
}

// 0x00FF and 0x0100 are the two sides of the limit: the last character that fits in a byte and the
// first that does not.
TEST(CodePages, Latin1Encoder) {
  THxUnicodeWriter w;
  EXPECT_TRUE(WriteCharLatin1(w, 0x00FF));
  EXPECT_FALSE(WriteCharLatin1(w, 0x0100));
  EXPECT_EQ(w.GetOutputAsString(), "\xFF");
  // Changing the encoder keeps what has been written, so FF remains the first byte of the output.
  w.SetWriteChar(WriteCharWindows1258);
  // The encoder refuses U+1EA0 and WriteString puts a question mark in its place, while calling
  // the encoder directly only returns false.
  w.WriteString(u"\u20AC\u1EA0");
  EXPECT_EQ(w.GetOutputAsString(), "\xFF\x80?");
}

}  // namespace
