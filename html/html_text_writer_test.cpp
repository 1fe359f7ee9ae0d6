/*
 * Checks the exact bytes the HTML writer produces for text, attribute values and raw data. Tables
 * pair UTF-16 input with the expected bytes; a writer gets its encoder and options first, then the
 * input, and its output is compared as a whole. The same input can give different bytes in the
 * three kinds of output, so the placeholder test sends its cases through all of them. Long inputs
 * go to a stream as well as to memory, and the stream holds the full output only after Flush.
 */
#include "html/html_text_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/code_pages.h"

namespace {

// A null encoder behaves as Latin-1: the cases below get U+00FF as one byte and U+0100 as a
// reference.
std::string text(std::u16string_view s, THxUnicodeWriteCharFunc encoder = nullptr, bool escapeCurrency = false) {
  THxUnicodeHtmlWriter w;
  w.SetWriteChar(encoder);
  w.EscapeCurrencySign = escapeCurrency;
  w.WriteHtmlText(s);
  return w.GetOutputAsString();
}

// The pair D83D DE00 is joined before it is written: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
// With an "x" between the halves neither has its partner, so each gets a reference to its own code
// unit.
TEST(HtmlTextWriter, TextEscaping) {
  struct Case {
    std::u16string in;
    // Expected bytes are split as "\xA4\xA4" "12" because a hex escape takes in every hex digit
    // that follows it; joined, the literal would mean something else.
    std::string out;
  } cases[] = {
      {u"<&>", "&lt;&amp;>"},
      {u"a \"q\" 'b'", "a \"q\" 'b'"},
      {u"\u20AC", "&#x20AC;"},
      {u"\t\r\n", "\t\r\n"},
      {u"\uFFFD", "?"},
      {u"\u00E9\u00FF", "\xE9\xFF"},
      {u"\u0100", "&#x100;"},
      {u"\u4E2D", "&#x4E2D;"},
      {u"\u0001", "\x01"},
      {u"\U0001F600", "&#x1F600;"},               // a pair reads back as one character
      {u"\xD83D" u"x\xDE00", "&#xD83D;x&#xDE00;"},  // lone halves each get their own
      {u"\u00A4\u00A412\u00A4\u00A4", "\xA4\xA4" "12\xA4\xA4"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.in), c.out) << std::string(c.out);
}

TEST(HtmlTextWriter, CurrencySignOptionWritesReferences) {
  EXPECT_EQ(text(u"\u00A4\u00A412\u00A4\u00A4", nullptr, true), "&#xA4;&#xA4;12&#xA4;&#xA4;");
  THxUnicodeHtmlWriter w;
  w.EscapeCurrencySign = true;
  // U+00A4 is no name character, so qtSpecialChars puts the value in quotes and the result is
  // false.
  EXPECT_FALSE(w.WriteHtmlAttributeValue(u"\u00A4\u00A41\u00A4\u00A4", qtSpecialChars));
  EXPECT_EQ(w.GetOutputAsString(), "=\"&#xA4;&#xA4;1&#xA4;&#xA4;\"");
  // The bare form is escaped too.
  w.Clear();
  EXPECT_TRUE(w.WriteSsiAttributeValue(u"x\u00A4", qtWhiteSpace));
  EXPECT_EQ(w.GetOutputAsString(), "=x&#xA4;");
}

TEST(HtmlTextWriter, Windows1258TextAndCharacterReferences) {
  // U+0300 and U+20AC are in windows-1258, U+00C3 and U+1EA0 are not.
  EXPECT_EQ(text(u"\u0300\u20AC\u00C3\u1EA0 <a>", WriteCharWindows1258), "\xCC\x80&#xC3;&#x1EA0; &lt;a>");
}

TEST(HtmlTextWriter, CharacterReferenceDigits) {
  THxUnicodeHtmlWriter w;
  // The values sit on both sides of a change in digit count, which comes from the highest set bit:
  // 0xFFF has 20 leading zeros, (35 - 20) / 4 = 3 digits, while 0x1000 has 19 and gets 4.
  for (char16_t c : {char16_t(0x9), char16_t(0xE9), char16_t(0x100), char16_t(0xFFF), char16_t(0x1000),
                     char16_t(0xFFFF)})
    w.WriteCharRef(c);
  EXPECT_EQ(w.GetOutputAsString(), "&#x9;&#xE9;&#x100;&#xFFF;&#x1000;&#xFFFF;");
}

TEST(HtmlTextWriter, InvalidCharIsWrittenForReplacementOnly) {
  THxUnicodeHtmlWriter w;
  // InvalidChar replaces only U+FFFD in text. The euro sign, which the encoder refuses, still
  // becomes a reference, so no character is lost there.
  w.InvalidChar = u'#';
  w.WriteHtmlText(u"\uFFFD\u20AC");
  EXPECT_EQ(w.GetOutputAsString(), "#&#x20AC;");
  // An InvalidChar the encoder refuses writes nothing.
  w.Clear();
  w.InvalidChar = 0x20AC;
  w.WriteHtmlText(u"a\uFFFDb");
  EXPECT_EQ(w.GetOutputAsString(), "ab");
}

// The writer's own Family is private, so the table has this copy and the loop below maps each
// value to the matching public method.
enum class Family { Html, Custom, Ssi };

// One attribute value and what is expected of it: out includes the leading "=" and the quotes, and
// result is true for a value written bare. Empty values are the exception, where result depends on
// the family alone.
struct ValueCase {
  Family family;
  THxQuoteTags quote;
  std::u16string value;
  std::string out;
  bool result;
};

std::string familyName(Family f) { return f == Family::Html ? "html" : f == Family::Custom ? "custom" : "ssi"; }

// When a value holds both kinds of quote, the rarer one encloses it and is escaped inside. Two
// quotes and one apostrophe give apostrophes outside and "&apos;" inside; a tie, one of each, goes
// to the double quote. With only one kind present the other encloses and nothing is escaped.
TEST(HtmlTextWriter, AttributeValueQuotingTable) {
  const ValueCase cases[] = {
      // Empty values write nothing.
      {Family::Html, qtAlways, u"", "", false},
      {Family::Custom, qtAlways, u"", "", true},
      {Family::Ssi, qtSpecialChars, u"", "", true},
      // qtSpecialChars: bare only with name characters.
      {Family::Html, qtSpecialChars, u"red", "=red", true},
      {Family::Html, qtSpecialChars, u"a-b.c:d_9", "=a-b.c:d_9", true},
      {Family::Html, qtSpecialChars, u"10%", "=\"10%\"", false},
      {Family::Html, qtSpecialChars, u"a/b.html", "=\"a/b.html\"", false},
      {Family::Html, qtSpecialChars, u"\u00E9", "=\"\xE9\"", false},
      // qtAlways.
      {Family::Html, qtAlways, u"red", "=\"red\"", false},
      {Family::Ssi, qtAlways, u"red", "=\"red\"", false},
      // qtWhiteSpace.
      {Family::Html, qtWhiteSpace, u"a b", "=\"a b\"", false},
      {Family::Html, qtWhiteSpace, u"a\tb", "=\"a\tb\"", false},
      {Family::Html, qtWhiteSpace, u"10%/x?y=1", "=10%/x?y=1", true},
      {Family::Html, qtWhiteSpace, u"a>b", "=\"a>b\"", false},
      {Family::Ssi, qtWhiteSpace, u"a>b", "=a>b", true},
      {Family::Custom, qtWhiteSpace, u"a>b", "=\"a>b\"", false},  // custom tags read values like HTML
      {Family::Ssi, qtWhiteSpace, u"a-->b", "=\"a-->b\"", false},  // "-->" would end the SSI tag
      {Family::Ssi, qtWhiteSpace, u"a->b", "=a->b", true},
      // An SSI tag would read a backslash before the closing quote as a quote.
      {Family::Ssi, qtSpecialChars, u"dir\\", "=\"dir&#x5C;\"", false},
      {Family::Ssi, qtSpecialChars, u"a\\b", "=\"a\\b\"", false},
      {Family::Ssi, qtWhiteSpace, u"dir\\", "=dir\\", true},
      {Family::Html, qtSpecialChars, u"dir\\", "=\"dir\\\"", false},
      {Family::Html, qtWhiteSpace, u"'x'", "=\"'x'\"", false},
      {Family::Html, qtWhiteSpace, u"\"x\"", "='\"x\"'", false},
      {Family::Html, qtWhiteSpace, u"x\"y", "=x\"y", true},
      // Choice of quotes.
      {Family::Html, qtAlways, u"it's", "=\"it's\"", false},
      {Family::Html, qtAlways, u"say \"hi\"", "='say \"hi\"'", false},
      {Family::Html, qtAlways, u"\"a\" 'b", "='\"a\" &apos;b'", false},
      {Family::Html, qtAlways, u"\"a 'b", "=\"&quot;a 'b\"", false},
      {Family::Html, qtAlways, u"'a' \"b", "=\"'a' &quot;b\"", false},
      // Ampersands.
      {Family::Html, qtAlways, u"a&b", "=\"a&amp;b\"", false},
      {Family::Html, qtAlways, u"&{x};", "=\"&{x};\"", false},
      {Family::Custom, qtAlways, u"&{x};", "=\"&amp;{x};\"", false},
      {Family::Ssi, qtAlways, u"&{x};", "=\"&amp;{x};\"", false},
      {Family::Html, qtAlways, u"a&", "=\"a&amp;\"", false},
      {Family::Html, qtWhiteSpace, u"a&b", "=a&amp;b", true},
      // Markup characters stay; refused characters become references; U+FFFD InvalidChar.
      {Family::Html, qtAlways, u"<b>", "=\"<b>\"", false},
      {Family::Html, qtAlways, u"\u20AC\uFFFD", "=\"&#x20AC;?\"", false},
      {Family::Html, qtWhiteSpace, u"\U0001F600", "=&#x1F600;", true},
  };
  for (const ValueCase& c : cases) {
    // A new writer per case, so the output holds this value alone.
    THxUnicodeHtmlWriter w;
    bool result = false;
    switch (c.family) {
      case Family::Html: result = w.WriteHtmlAttributeValue(c.value, c.quote); break;
      case Family::Custom: result = w.WriteCustomAttributeValue(c.value, c.quote); break;
      case Family::Ssi: result = w.WriteSsiAttributeValue(c.value, c.quote); break;
    }
    EXPECT_EQ(w.GetOutputAsString(), c.out) << familyName(c.family) << " " << c.out;
    EXPECT_EQ(result, c.result) << familyName(c.family) << " " << c.out;
  }
}

// One unit comes out as 20 bytes: 2 for "ab", 4 for "&lt;", 1 for U+00E9, 8 for the euro reference
// and 5 for "&amp;". As 4096 is no multiple of 20, successive 4096-byte marks fall at offsets 16,
// 12, 8, 4 and 0 of a unit, thus inside each of the references in turn.
TEST(HtmlTextWriter, LongRunsCrossBufferBoundariesInBothModes) {
  std::u16string input;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    input += u"ab<\u00E9\u20AC&";
    expected += "ab&lt;\xE9&#x20AC;&amp;";
  }
  THxUnicodeHtmlWriter memory;
  memory.WriteHtmlText(input);
  EXPECT_EQ(memory.GetOutputAsString(), expected);

  mv::MemoryByteStream stream;
  THxUnicodeHtmlWriter w;
  w.SetOutputStream(&stream);
  w.WriteHtmlText(input);
  // The whole output is 60000 bytes, no multiple of 4096, so at least the last 2656 are still in
  // the writer until Flush.
  EXPECT_EQ(stream.bytes().size() % 4096, 0u);  // whole buffers so far
  w.Flush();
  EXPECT_EQ(stream.bytes(), expected);
}

// The input has 10 code units, few enough for writeRaw to try its short-name path first. That path
// stops at U+00E9 without advancing OutputLength, so the general path has to start again from the
// first character, and "x<&" must not come out twice.
TEST(HtmlTextWriter, RawWritingMatchesWriteBuffer) {
  const std::u16string input = u"x<&\u00E9\u20AC\U0001F600\xD800y\uFFFD";
  for (THxUnicodeWriteCharFunc encoder : {THxUnicodeWriteCharFunc(nullptr), &WriteCharWindows1258}) {
    THxUnicodeHtmlWriter fast, plain;
    fast.SetWriteChar(encoder);
    plain.SetWriteChar(encoder);
    fast.writeRaw(input.data(), static_cast<uint32_t>(input.size()));
    plain.WriteString(input);
    EXPECT_EQ(fast.GetOutputAsString(), plain.GetOutputAsString());
  }
}

TEST(HtmlTextWriter, EncoderWithoutAsciiShortcutSeesEveryCharacter) {
  // An encoder that refuses "z": ASCII is not copied past it.
  THxUnicodeHtmlWriter w;
  // The digits and marks of a reference pass through this encoder too, so it has to accept "&",
  // "#", "x", ";" and the hex digits, or the expected text could not appear.
  w.SetWriteChar([](THxUnicodeWriter& wr, char16_t c) {
    if (c == u'z' || c > 0x7F) return false;
    wr.AppendByte(static_cast<uint8_t>(c));
    return true;
  });
  w.WriteHtmlText(u"zaz&");
  EXPECT_EQ(w.GetOutputAsString(), "&#x7A;a&#x7A;&amp;");
}

// Placeholder signs come out as the byte 0xA4 in every kind of output and with every
// encoder; a page's own "¤¤" in raw data never does.
TEST(HtmlTextWriter, PlaceholderSignsAndPairedCurrencySigns) {
  constexpr char16_t P = THxUnicodeHtmlWriter::PlaceholderSign;
  // Refuses 0xA4, which shows that a placeholder sign is appended as a byte and not encoded. It
  // captures nothing, so the "+" in the table can turn it into a plain function pointer.
  const auto asciiOnly = [](THxUnicodeWriter& wr, char16_t c) {
    if (c > 0x7F) return false;
    wr.AppendByte(static_cast<uint8_t>(c));
    return true;
  };
  // signs and escape set PlaceholderSigns and EscapeCurrencySign; text, value and raw are the
  // outputs of the three ways of writing the same input.
  struct Case {
    const char* name;
    THxUnicodeWriteCharFunc encoder;
    bool signs, escape;
    std::u16string in;
    std::string text, value, raw;
  } cases[] = {
      {"signs off: a private-use character", WriteCharWindows1258, false, true, {P, u'1', P},
       "&#xE0A4;1&#xE0A4;", "=\"&#xE0A4;1&#xE0A4;\"", "?1?"},
      {"signs on, windows-1258", WriteCharWindows1258, true, true, {P, P, u'7', P, P},
       "\xA4\xA4" "7\xA4\xA4", "=\"\xA4\xA4" "7\xA4\xA4\"", "\xA4\xA4" "7\xA4\xA4"},
      {"signs on, an encoder without 0xA4", +asciiOnly, true, true, {u'a', P, u'\u00E9', P},
       "a\xA4&#xE9;\xA4", "=\"a\xA4&#xE9;\xA4\"", "a\xA4?\xA4"},
      {"page currency signs beside signs", WriteCharWindows1258, true, true, {u'\u00A4', P, P, u'0', P, P, u'\u00A4'},
       "&#xA4;\xA4\xA4" "0\xA4\xA4&#xA4;", "=\"&#xA4;\xA4\xA4" "0\xA4\xA4&#xA4;\"",
       "\xA4\xA4\xA4" "0\xA4\xA4\xA4"},
      {"raw currency pairs are broken", WriteCharWindows1258, false, true, u"\u00A4\u00A4" "3\u00A4\u00A4\u00A4 \u00A4",
       "&#xA4;&#xA4;3&#xA4;&#xA4;&#xA4; &#xA4;", "=\"&#xA4;&#xA4;3&#xA4;&#xA4;&#xA4; &#xA4;\"",
       "\xA4&#xA4;3\xA4&#xA4;&#xA4; \xA4"},
      {"raw currency pairs, encoder without shortcut", +asciiOnly, false, true, u"x\u00A4\u00A4",
       "x&#xA4;&#xA4;", "=\"x&#xA4;&#xA4;\"", "x?&#xA4;"},
      {"escaping off keeps raw pairs", WriteCharWindows1258, false, false, u"\u00A4\u00A4",
       "\xA4\xA4", "=\"\xA4\xA4\"", "\xA4\xA4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THxUnicodeHtmlWriter w;
    w.SetWriteChar(c.encoder);
    w.PlaceholderSigns = c.signs;
    w.EscapeCurrencySign = c.escape;
    w.WriteHtmlText(c.in);
    EXPECT_EQ(w.GetOutputAsString(), c.text);
    // The later expectations need Clear to drop the output but keep the encoder and both options.
    w.Clear();
    w.WriteHtmlAttributeValue(c.in, qtAlways);
    EXPECT_EQ(w.GetOutputAsString(), c.value);
    w.Clear();
    // In raw data only a U+00A4 directly after another becomes a reference. Three in a row give
    // one byte and two references, and the one after the space stays a byte.
    w.writeRaw(c.in.data(), static_cast<uint32_t>(c.in.size()));
    EXPECT_EQ(w.GetOutputAsString(), c.raw);
  }
}

}  // namespace

// In the Script case the arrow after one backslash uses that backslash and adds only "u2192",
// while the character after two backslashes gets its own. The last arrow follows U+00A4, so the
// three backslashes before that sign do not count for it. In the Css case each escape ends with a
// space, which is why two spaces follow FFFD: one from the escape, one from the input.
TEST(HtmlTextWriter, RawTextEscapesAcrossBufferBoundariesAndEncoders) {
  // A run of backslashes before a character decides whether its escape keeps its
  // own backslash; U+00A4 and "é" are in windows-1258, the rest not.
  const std::u16string unit = u"a\\\u2192\\\\\u65E5\u00E9\U0001F600\uFFFD \\\\\\\u00A4\u2192";
  const struct {
    THxRawTextEscape kind;
    std::string expected;
  } cases[] = {
      {THxRawTextEscape::Script, "a\\u2192\\\\\\u65E5\xE9\\uD83D\\uDE00\\uFFFD \\\\\\\xA4\\u2192"},
      {THxRawTextEscape::Css, "a\\2192 \\\\\\65E5 \xE9\\1F600 \\FFFD  \\\\\\\xA4\\2192 "},
      {THxRawTextEscape::CharRef, "a\\&#x2192;\\\\&#x65E5;\xE9&#x1F600;&#xFFFD; \\\\\\\xA4&#x2192;"},
      // A pair is one character: one InvalidChar.
      {THxRawTextEscape::None, "a\\?\\\\?\xE9?? \\\\\\\xA4?"},
  };
  std::u16string input;
  // Even the shortest expected form, 15 bytes per unit without escapes, adds up to 7500 bytes.
  for (int i = 0; i < 500; ++i) input += unit;
  for (const auto& c : cases) {
    std::string expected;
    for (int i = 0; i < 500; ++i) expected += c.expected;
    mv::MemoryByteStream stream;
    THxUnicodeHtmlWriter streamed, memory;
    // Both writers need the same encoder and escape kind, as they are compared with one expected
    // string; they differ only in where the output goes.
    for (THxUnicodeHtmlWriter* w : {&streamed, &memory}) {
      w->SetWriteChar(WriteCharWindows1258);
      w->RawTextEscape = c.kind;
    }
    streamed.SetOutputStream(&stream);
    streamed.writeRaw(input.data(), static_cast<uint32_t>(input.size()));
    // Without this the end of the output would still be in the writer when the stream is compared.
    streamed.Flush();
    memory.writeRaw(input.data(), static_cast<uint32_t>(input.size()));
    EXPECT_EQ(stream.bytes(), expected) << int(c.kind);
    EXPECT_EQ(memory.GetOutputAsString(), expected) << int(c.kind);
  }
}
