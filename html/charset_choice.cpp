/*
 * Settles how a fetched document's bytes become characters. ChooseCharSet takes the first source
 * that yields a decoder and asks for the declared name last, since finding it can mean parsing the
 * page. DeclaredHtmlCharSet gets that name by running a parser with the character-set plug-in over
 * the bytes and catching the name in the plug-in's handler; DeclaredCssCharSet compares bytes
 * alone. The kept-byte functions work apart from these and turn each byte from 0x80 up into a unit
 * and back.
 */
#include "html/charset_choice.h"

#include "html/charset_plugin.h"
#include "html/charset_registry.h"
#include "html/code_pages.h"
#include "html/html_parser.h"
#include "html/html_tags.h"

namespace {

bool sameAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

THxCharSetChoice ChooseCharSet(std::string_view Bytes, std::u16string_view ResponseCharSet,
                               std::u16string_view DeclaredCharSet) {
  return ChooseCharSet(Bytes, ResponseCharSet, [&] { return std::u16string(DeclaredCharSet); });
}

THxCharSetChoice ChooseCharSet(std::string_view Bytes, std::u16string_view ResponseCharSet,
                               const std::function<std::u16string()>& Declared) {
  THxCharSetChoice choice;
  // substr cuts the mark's length down to what is there, so input shorter than a mark just
  // compares unequal.
  const auto starts = [&](std::string_view mark) { return Bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) {
    choice.Decoder = ReadCharUtf8;
    choice.MarkLength = 3;
  } else if (starts("\xFF\xFE")) {
    choice.Decoder = ReadCharUtf16LE;
    choice.MarkLength = 2;
  } else if (starts("\xFE\xFF")) {
    choice.Decoder = ReadCharUtf16BE;
    choice.MarkLength = 2;
  }
  if (choice.Decoder != nullptr) return choice;
  if (!ResponseCharSet.empty()) {
    // RegisterCharSets adds no plain "utf-16", so it is matched here; a name without a decoder
    // falls through to the declared set.
    choice.Decoder = sameAscii(ResponseCharSet, u"utf-16") ? ReadCharUtf16LE : FindCharSet(ResponseCharSet);
    if (choice.Decoder != nullptr) return choice;
  }
  const std::u16string DeclaredCharSet = Declared();
  if (!DeclaredCharSet.empty()) {
    // Must precede FindCharSet, where utf-16le and utf-16be are registered and would give a UTF-16
    // decoder.
    for (std::u16string_view utf16 : {u"utf-16", u"utf-16le", u"utf-16be"})
      if (sameAscii(DeclaredCharSet, utf16)) choice.Decoder = ReadCharUtf8;
    if (choice.Decoder == nullptr) choice.Decoder = FindCharSet(DeclaredCharSet);
    if (choice.Decoder != nullptr) return choice;
  }
  // Reached without a decoder, so a name from either source was one that nothing reads.
  choice.Unreadable = !ResponseCharSet.empty() || !DeclaredCharSet.empty();
  return choice;
}

namespace {

// A thread's reader of META tags, set up once: a parser that shows the
// character-set plug-in the META tags alone.
struct MetaReader {
  THxHtmlParser parser;
  THxHtmlCharSetPlugin plugin;
  THxTagFilters metaOnly;

  MetaReader() {
    for (int kind = ptAsp; kind <= ptXmlPI; ++kind) parser.SetFilter(THxHtmlPieceType(kind), fiHide);
    parser.FilterHtmlTags().SetFilter(fiHide);
    parser.FilterCustomTags().SetFilter(fiHide);
    parser.FilterSsiTags().SetFilter(fiHide);
    metaOnly.SetTagFilter(THxHtmlCharSetPlugin::MetaTagID, fiShow);
    parser.SetTagFilters(&metaOnly);
    plugin.SetHtmlParser(&parser);
  }
  ~MetaReader() {
    // metaOnly is destroyed before the parser, so the parser has to drop its pointer first.
    plugin.SetHtmlParser(nullptr);
    parser.SetTagFilters(nullptr);
  }
  MetaReader(const MetaReader&) = delete;
  MetaReader& operator=(const MetaReader&) = delete;
};

}  // namespace

std::u16string DeclaredHtmlCharSet(std::string_view Bytes) {
  // The document's META tags through the character-set plug-in, in ASCII; the
  // first that names a set ends the search.
  thread_local MetaReader reader;
  std::u16string name;
  bool found = false;
  // Whatever happens, the reader lets go of the bytes and of this call's handler.
  struct Release {
    MetaReader& reader;
    ~Release() {
      reader.plugin.OnCharSetChange = nullptr;
      // An exception leaving a destructor would end the program.
      try {
        reader.parser.SetSourceBuffer(nullptr, 0);
      } catch (...) {
      }
    }
  } release{reader};
  reader.plugin.OnCharSetChange = [&](THxHtmlCharSetPlugin&, std::u16string_view CharSet, THxUnicodeReadCharFunc&,
                                      bool& AllowChange) {
    AllowChange = false;
    // CharSet views a string local to the plug-in's tag handler, so the name is copied.
    if (!found) name.assign(CharSet);
    found = true;
  };
  THxHtmlParser& parser = reader.parser;
  parser.SetSourceBuffer(Bytes.data(), static_cast<std::uint32_t>(Bytes.size()));
  parser.Reset();
  parser.SetReadChar(ReadCharLatin1);
  while (!found && parser.ParseNextPiece()) {
  }
  return name;
}

std::u16string DeclaredCssCharSet(std::string_view Bytes) {
  static constexpr std::string_view kRule = "@charset \"";
  if (Bytes.substr(0, kRule.size()) != kRule) return {};
  const std::size_t end = Bytes.find('"', kRule.size());
  // With the closing quote at 15 the name is bytes 10 to 14; one longer than 64 bytes counts as
  // none.
  if (end == std::string_view::npos || end - kRule.size() > 64) return {};
  std::u16string name;
  for (char c : Bytes.substr(kRule.size(), end - kRule.size())) name += static_cast<char16_t>(static_cast<unsigned char>(c));
  return name;
}

bool ReadCharKeptByte(THxUnicodeReader& Reader, char16_t& Ch) {
  uint8_t b;
  if (!Reader.TakeByte(b)) return false;
  // 0xE9 becomes U+DCE9, a lone low surrogate, so it cannot be mistaken for a real character.
  Ch = b < 0x80 ? char16_t(b) : static_cast<char16_t>(0xDC00 + b);
  return true;
}

bool WriteCharKeptByte(THxUnicodeWriter& Writer, char16_t Ch) {
  if (Ch < 0x80) {
    Writer.AppendByte(static_cast<uint8_t>(Ch));
  } else if (Ch >= 0xDC80 && Ch <= 0xDCFF) {
    Writer.AppendByte(static_cast<uint8_t>(Ch - 0xDC00));
  } else {
    return false;
  }
  return true;
}
