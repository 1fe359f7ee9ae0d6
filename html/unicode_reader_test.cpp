/*
 * Checks the reader by feeding it short known inputs and comparing the characters, the line,
 * column and position counters, the look-ahead and the collected text with values worked out by
 * hand or taken from a second reader. Input arrives as a string or through a byte stream, passes
 * the chosen decoder and is taken either one NextChar at a time or by a run that fills Data.
 * Stream tests call Rewind after attaching the stream and before they read. Each test builds its
 * own readers and streams, so no state passes from one test to the next.
 */
#include "html/unicode_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/code_pages.h"

namespace {

// A stream that hands out at most Step bytes per read, to move buffer edges around.
class ChunkedStream : public mv::MemoryByteStream {
public:
  // The bytes move into the base stream; step must be at least 1, because a read of 0 bytes would
  // look like the end of the input.
  ChunkedStream(std::string bytes, uint32_t step) : MemoryByteStream(std::move(bytes)), step_(step) {}
  uint32_t Read(void* buffer, uint32_t count) override {
    return MemoryByteStream::Read(buffer, std::min(count, step_));
  }

private:
  uint32_t step_;
};

// Drains the reader from wherever it stands, so look-ahead characters come first and anything
// already current is left out. It does not touch Data, and afterwards CharValid is false.
std::u16string readAll(THxUnicodeReader& r) {
  std::u16string out;
  while (r.NextChar()) out += r.Char;
  return out;
}

// Differs from its base only in the reported name, which lets a test see that error messages take
// the name from the virtual ClassName.
class TestParser : public THxUnicodeReader {
public:
  std::string ClassName() const override { return "THxTestParser"; }
};

TEST(UnicodeReader, NoSourceEndsAtOnce) {
  THxUnicodeReader r;
  EXPECT_EQ(r.ReadChar(), &ReadCharLatin1);
  EXPECT_EQ(r.Line, 1u);
  EXPECT_FALSE(r.NextChar());
  EXPECT_FALSE(r.CharValid);
  // Column and CharPosition move only when a character is accepted, so a failed first read leaves
  // both at 0.
  EXPECT_EQ(r.Column, 0u);
  EXPECT_EQ(r.CharPosition, 0u);
}

TEST(UnicodeReader, LineBreaksCountOnce) {
  for (const char* text : {"a\r\nb", "a\rb", "a\nb"}) {
    SCOPED_TRACE(text);
    THxUnicodeReader r;
    r.SetSourceString(std::string_view(text));
    std::vector<std::pair<uint32_t, uint32_t>> where;
    while (r.NextChar()) where.emplace_back(r.Line, r.Column);
    EXPECT_EQ(where.front(), std::make_pair(1u, 1u));
    EXPECT_EQ(where.back(), std::make_pair(2u, 1u));
    EXPECT_EQ(r.CharPosition, where.size());
    EXPECT_EQ(r.PrevChar, u'b');  // a failed NextChar still moves Char to PrevChar
  }
  THxUnicodeReader r;
  r.SetSourceString(std::string_view("ab\r\r\n\nc"));
  std::vector<std::pair<uint32_t, uint32_t>> where;
  while (r.NextChar()) where.emplace_back(r.Line, r.Column);
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 1}, {3, 1}, {4, 1}};
  EXPECT_EQ(where, expected);
}

TEST(UnicodeReader, LookAheadKeepsOrderAndLeavesCountersAlone) {
  THxUnicodeReader r;
  r.SetSourceString(std::string_view("xyz"));
  ASSERT_TRUE(r.NextChar());
  // Only 'y' and 'z' are left, so the call fails, yet both stay buffered and Char remains 'x'.
  EXPECT_FALSE(r.FillCharBuffer(3));
  EXPECT_EQ(r.CharBufferCount, 2u);
  EXPECT_EQ(r.CharBufferCapacity, 3u);
  EXPECT_EQ(r.CharPosition, 1u);
  EXPECT_EQ(r.Char, u'x');
  // Two characters already wait, so this succeeds although the input is used up.
  EXPECT_TRUE(r.FillCharBuffer(1));
  ASSERT_TRUE(r.NextChar());
  EXPECT_EQ(r.Char, u'y');
  EXPECT_EQ(r.Column, 2u);
  ASSERT_TRUE(r.NextChar());
  EXPECT_EQ(r.Char, u'z');
  EXPECT_EQ(r.CharBufferCount, 0u);
  EXPECT_FALSE(r.NextChar());
  r.ClearCharBuffer();
  EXPECT_EQ(r.CharBuffer, nullptr);
  EXPECT_EQ(r.CharBufferCapacity, 0u);
}

TEST(UnicodeReader, DataBufferGrowsByAQuarterPlusFour) {
  THxUnicodeReader r;
  std::vector<uint32_t> capacities;
  for (int i = 0; i < 17; ++i) {
    r.AddChar(u'a');
    if (capacities.empty() || capacities.back() != r.DataCapacity) capacities.push_back(r.DataCapacity);
  }
  // Each step is n + n/4 + 4 rounded down to a multiple of four: 0 gives 4, 4 gives 9 and so 8, 8
  // gives 14 and so 12, 12 gives 19 and so 16, 16 gives 24. The 17th character forces the last
  // step.
  EXPECT_EQ(capacities, (std::vector<uint32_t>{4, 8, 12, 16, 24}));
  r.ClearData();
  r.AddString(u"abcd");  // capacity <= length + k grows even when it would just fit
  EXPECT_EQ(r.DataCapacity, 8u);
  r.AddString(u"efgh");
  EXPECT_EQ(r.DataCapacity, 12u);
  r.AddString(u"");
  EXPECT_EQ(r.GetDataAsString(), u"abcdefgh");
  r.ClearData();
  EXPECT_EQ(r.DataLength, 0u);
  EXPECT_EQ(r.DataCapacity, 0u);
  EXPECT_EQ(r.DataAsString(), u"");
}

// Data grows up to its cap and no further; every way of adding past it raises,
// and the cap is what the growth stops at.
TEST(UnicodeReader, DataBufferStopsAtItsCap) {
  EXPECT_EQ(THxUnicodeReader().DataLimit(), THxUnicodeReader::DefaultDataLimit);
  const std::vector<std::pair<const char*, void (*)(THxUnicodeReader&)>> adders = {
      {"AddChar", [](THxUnicodeReader& r) { r.AddChar(u'a'); }},
      {"AddString", [](THxUnicodeReader& r) { r.AddString(u"ab"); }},
      {"AddStringNormalized", [](THxUnicodeReader& r) { r.AddStringNormalized(u"a  b"); }},
      {"AddCharsUntil", [](THxUnicodeReader& r) {
         r.SetSourceString(std::string_view("abc;"));
         r.NextChar();
         r.AddCharsUntil(u';');
       }},
  };
  for (const auto& [name, add] : adders) {
    SCOPED_TRACE(name);
    THxUnicodeReader r;
    // The cap is no multiple of four on purpose of the arithmetic: growth from 92 would give 116
    // and has to stop at 99.
    r.SetDataLimit(99);
    while (r.DataLength < 97) r.AddChar(u'x');
    EXPECT_LE(r.DataCapacity, 99u);
    EXPECT_EQ(r.DataLength, 97u);
    try {
      // Three rounds suffice for the slowest adder: AddChar reaches 98, then 99, and raises on the
      // third call. Adding three characters at once already fails in the first round, since 97 + 3
      // is over 99.
      for (int i = 0; i < 3; ++i) add(r);
      ADD_FAILURE() << "no error";
    } catch (const EHxError& e) {
      EXPECT_STREQ(e.what(), "Class THxUnicodeReader: Piece longer than 99 characters");
    }
    EXPECT_LE(r.DataLength, 99u);
    EXPECT_LE(r.DataCapacity, 99u);
  }
}

TEST(UnicodeReader, SpacesAreNormalised) {
  THxUnicodeReader r;
  r.AddSpace();
  r.AddSpace();
  EXPECT_EQ(r.DataAsString(), u" ");

  // Text in before is stored as it is, then added goes through normalization. A run of white space
  // becomes one space, or none if Data already ends in a space; a leading space survives on empty
  // Data, and the control characters 1 and 2 count as white space.
  struct Case {
    std::u16string before, added, after;
  } cases[] = {
      {u"a", u"\t\nx", u"a x"},    {u"a ", u"\t\nx", u"a x"}, {u"", u" a  b ", u" a b "},
      {u"a", u"b\x01\x02", u"ab "}, {u"", u"", u""},
  };
  for (const Case& c : cases) {
    THxUnicodeReader d;
    d.AddString(c.before);
    d.AddStringNormalized(c.added);
    EXPECT_EQ(d.DataAsString(), c.after);
  }
  THxUnicodeReader n;
  n.AddCharNormalized(u'\t');
  n.AddCharNormalized(u'\n');
  n.AddCharNormalized(u'q');
  n.AddCharNormalized(u' ');
  EXPECT_EQ(n.DataAsString(), u" q ");
}

TEST(UnicodeReader, RunsStopOnTheirCondition) {
  THxUnicodeReader r;
  r.SetSourceString(std::string_view("aaab  c>rest"));
  ASSERT_TRUE(r.NextChar());
  // The stop test looks at the current character before anything is appended.
  r.AddCharsUntil(u'a');  // already on 'a': nothing
  EXPECT_EQ(r.DataLength, 0u);
  EXPECT_EQ(r.CharPosition, 1u);
  r.AddCharsWhile(u'a');
  EXPECT_EQ(r.DataAsString(), u"aaa");
  EXPECT_EQ(r.Char, u'b');
  r.SkipCharsUntil(u' ', u'>');
  EXPECT_EQ(r.Char, u' ');
  r.AddWhiteSpace();
  EXPECT_EQ(r.DataAsString(), u"aaa  ");
  r.ClearData();
  ASSERT_TRUE(r.FillCharBuffer(3));  // the run takes these from the look-ahead
  // Char is 'c' and the look-ahead holds '>', 'r' and 'e'. The run appends 'c', takes '>' as the
  // new Char and stops, which leaves two characters waiting.
  r.AddCharsUntil(u'x', u'y', u'>');
  EXPECT_EQ(r.DataAsString(), u"c");
  EXPECT_EQ(r.Char, u'>');
  EXPECT_EQ(r.CharBufferCount, 2u);
  EXPECT_EQ(r.Column, 8u);
  r.SkipCharsWhileFunc([](char16_t c) { return c == u'>'; });
  // A test that never holds lets the run go to the end of the input; the last character is still
  // appended before CharValid turns false.
  r.AddCharsUntilFunc([](char16_t) { return false; });
  EXPECT_FALSE(r.CharValid);
  EXPECT_EQ(r.DataAsString(), u"crest");
  EXPECT_EQ(r.CharPosition, 12u);
  r.AddCharsWhile(u't');  // not valid: nothing
  EXPECT_EQ(r.DataAsString(), u"crest");
}

TEST(UnicodeReader, RunsCountLinesLikeSingleSteps) {
  std::string text;
  // A thousand rounds of 4 + 4 + 3 characters make 11000, several times the decoded block of 2048,
  // so the run has to carry its counters and line breaks across block edges.
  for (int i = 0; i < 3000; ++i) text += i % 3 == 0 ? "ab\r\n" : i % 3 == 1 ? "c\r\rd" : "\n\ne";
  text += "x tail";
  THxUnicodeReader steps;
  steps.SetSourceString(std::string_view(text));
  while (steps.NextChar() && steps.Char != u'x') {
  }
  // With look-ahead the run starts in CharBuffer and goes on in the decoded block; with 0 it
  // starts in the block. The results must agree with the single steps in every case.
  for (uint32_t lookAhead : {0u, 1u, 7u}) {
    THxUnicodeReader r;
    r.SetSourceString(std::string_view(text));
    r.NextChar();
    r.FillCharBuffer(lookAhead);
    r.AddCharsUntil(u'x');
    EXPECT_EQ(r.Char, u'x');
    EXPECT_EQ(r.Line, steps.Line);
    EXPECT_EQ(r.Column, steps.Column);
    EXPECT_EQ(r.CharPosition, steps.CharPosition);
    EXPECT_EQ(r.PrevChar, steps.PrevChar);
    // The stopping 'x' is counted in CharPosition but not appended.
    EXPECT_EQ(r.DataLength, steps.CharPosition - 1);
    EXPECT_EQ(r.DataAsString(), std::u16string(text.begin(), text.begin() + r.DataLength));
  }
}

TEST(UnicodeReader, AddCharAndNextAppendsThenAdvances) {
  THxUnicodeReader r;
  r.SetSourceString(std::string_view("ab"));
  ASSERT_TRUE(r.NextChar());
  EXPECT_TRUE(r.AddCharAndNext());
  EXPECT_FALSE(r.AddCharAndNext());
  EXPECT_EQ(r.DataAsString(), u"ab");
  // A failed NextChar leaves Char as it was, so 'b' can be appended a second time.
  r.AddCurrentChar();
  EXPECT_EQ(r.DataAsString(), u"abb");
}

TEST(UnicodeReader, SourceBufferRefusedInStreamMode) {
  mv::MemoryByteStream stream("abc");
  TestParser p;
  p.SetSourceStream(&stream);
  try {
    p.SetSourceBuffer("x", 1);
    FAIL() << "no exception";
  } catch (const EHxError& e) {
    EXPECT_STREQ(e.what(), "Class THxTestParser: Operation not allowed in Source Stream Mode");
  }
  THxUnicodeReader r;
  r.SetSourceStream(&stream);
  EXPECT_THROW(r.SetSourceString(std::string_view("x")), EHxError);
  try {
    r.SetSourceBuffer("x", 1);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Class THxUnicodeReader: Operation not allowed in Source Stream Mode");
  }
  r.Rewind();
  EXPECT_EQ(readAll(r), u"abc");
  // Detaching returns the reader to buffer mode, after which a string source is accepted again.
  r.SetSourceStream(nullptr);
  EXPECT_EQ(r.SourceBuffer, nullptr);
  EXPECT_FALSE(r.NextChar());
  r.SetSourceString(std::string_view("d"));
  EXPECT_EQ(readAll(r), u"d");
}

TEST(UnicodeReader, RewindStartsAgainAndKeepsData) {
  THxUnicodeReader r;
  r.SetSourceString(std::string_view("hello\nx"));
  r.NextChar();
  r.AddCharsUntil(u'\n');
  r.NextChar();
  r.NextChar();
  r.Rewind();
  EXPECT_FALSE(r.CharValid);
  EXPECT_EQ(r.Line, 1u);
  EXPECT_EQ(r.Column, 0u);
  // Rewind resets the position but not Data, and readAll below adds nothing to it.
  EXPECT_EQ(r.DataAsString(), u"hello");
  EXPECT_EQ(readAll(r), u"hello\nx");
  EXPECT_EQ(r.Line, 2u);

  mv::MemoryByteStream stream("stream");
  r.SetSourceStream(&stream);
  r.Rewind();
  EXPECT_EQ(readAll(r), u"stream");
  r.Rewind();
  EXPECT_EQ(readAll(r), u"stream");
}

TEST(UnicodeReader, Utf16SourceString) {
  THxUnicodeReader r;
  const std::u16string text = u"\u20ACx\U0001F600";
  r.SetSourceString(std::u16string_view(text));
  // Four UTF-16 units, as the last character is a surrogate pair, make 8 bytes.
  EXPECT_EQ(r.SourceBufferSize, 8u);
  r.SetReadChar(ReadCharUtf16LE);
  EXPECT_EQ(readAll(r), text);
  r.SetReadChar(nullptr);
  EXPECT_EQ(r.ReadChar(), &ReadCharLatin1);
}

TEST(UnicodeReader, SourceStringIsCopied) {
  THxUnicodeReader r;
  {
    std::string temp = "temporary";
    r.SetSourceString(std::string_view(temp));
    // Overwrites the text with one of the same length before temp goes out of scope; a reader that
    // kept only the view would not return the old text.
    temp.assign("XXXXXXXXX");
  }
  EXPECT_EQ(readAll(r), u"temporary");
}

// A decoder without a block form: the reader calls it once per character.
bool utf8OneByOne(THxUnicodeReader& r, char16_t& ch) { return ReadCharUtf8(r, ch); }

TEST(UnicodeReader, StreamEdgesDoNotChangeTheCharacters) {
  std::string bytes;
  // One round is 15 bytes and 8 units: three plain characters, a surrogate pair, U+FFFD for the
  // broken C3, the '(' after it, and a single U+FFFD for the encoded surrogate ED A0 80.
  for (int i = 0; i < 3000; ++i) bytes += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3(\xED\xA0\x80";
  bytes += "\xE2\x82";  // ends inside a sequence
  THxUnicodeReader whole;
  whole.SetSourceString(std::string_view(bytes));
  whole.SetReadChar(ReadCharUtf8);
  const std::u16string expected = readAll(whole);
  ASSERT_EQ(expected.substr(0, 8), u"a\u00E9\u20AC\U0001F600\uFFFD(\uFFFD");
  // The count leaves no room for the unfinished sequence at the end: it yields no character.
  ASSERT_EQ(expected.size(), 3000u * 8);
  for (uint32_t step : {1u, 2u, 3u, 5u, 4096u}) {
    // The same bytes go through the block form and through one call per character, and both must
    // match the result from memory.
    for (THxUnicodeReadCharFunc f : {&ReadCharUtf8, &utf8OneByOne}) {
      SCOPED_TRACE(step);
      ChunkedStream stream(bytes, step);
      THxUnicodeReader r;
      r.SetSourceStream(&stream);
      r.Rewind();
      r.SetReadChar(f);
      EXPECT_EQ(readAll(r), expected);
      EXPECT_EQ(r.CharPosition, expected.size());
    }
  }
}

TEST(UnicodeReader, NewDecoderStartsAfterTheLastCharacterDelivered) {
  // "é" in UTF-8 read as Latin-1 up to the switch, then as UTF-8.
  const std::string bytes = "\xC3\xA9|\xC3\xA9\xF0\x9F\x98\x80z";
  THxUnicodeReader r;
  r.SetSourceString(std::string_view(bytes));
  ASSERT_TRUE(r.NextChar());
  ASSERT_TRUE(r.NextChar());
  ASSERT_TRUE(r.FillCharBuffer(1));  // '|' already decoded: stays
  r.SetReadChar(ReadCharUtf8);
  EXPECT_EQ(readAll(r), u"|\u00E9\U0001F600z");
  // Two Latin-1 characters, the buffered '|', then é, two surrogate halves and 'z' make 7.
  EXPECT_EQ(r.CharPosition, 7u);

  // Switching between the halves of a pair: the low half was decoded already.
  r.SetReadChar(nullptr);
  r.Rewind();
  r.SetReadChar(ReadCharUtf8);
  // The four characters are é, '|', é and the high half of the pair.
  for (int i = 0; i < 4; ++i) r.NextChar();
  ASSERT_EQ(r.Char, 0xD83D);
  r.SetReadChar(ReadCharLatin1);
  // The low half is delivered as decoded rather than its bytes being read again as Latin-1, and
  // the new decoder starts at 'z'.
  EXPECT_EQ(readAll(r), u"\xDE00z");
}

TEST(UnicodeReader, NewDecoderAppliesInStreamModeToo) {
  std::string bytes(5000, 'a');
  bytes += "\xC3\xA9";
  ChunkedStream stream(bytes, 4096);
  THxUnicodeReader r;
  r.SetSourceStream(&stream);
  r.Rewind();
  for (int i = 0; i < 10; ++i) r.NextChar();
  // Ten characters are delivered, so 4990 remain. The two bytes of é lie beyond the first 4096, so
  // the new decoder must also stay in force over a refill.
  r.SetReadChar(ReadCharUtf8);
  const std::u16string rest = readAll(r);
  EXPECT_EQ(rest, std::u16string(4990, u'a') + u"\u00E9");
}

}  // namespace
