#include "html/multi_byte_sets.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// Table entries that are no character: the code goes on with a third byte, or
// stands for two units.
constexpr char16_t kThirdByte = 0xFFFE;
constexpr char16_t kTwoUnits = 0xFFFF;

// One set's tables: single bytes, lead byte and trail byte pairs (lead bytes are
// all from 0x80 up), and for EUC-JP the codes 0x8F, b2, b3 (b2 and b3 from 0xA1).
struct Tables {
  bool ok = false;
  std::array<char16_t, 256> single{};
  std::array<bool, 256> lead{};
  std::vector<char16_t> pairs;                                        // (lead - 0x80) * 256 + trail
  std::unordered_map<std::uint32_t, std::array<char16_t, 2>> twoUnits;  // by (b1 << 16 | b2 << 8 | b3)
  std::vector<char16_t> triples;                                      // (b2 - 0xA1) * 94 + (b3 - 0xA1)
};

// Converts one code; the units it gives (empty when the bytes make no whole code or
// not exactly one), and incomplete tells the bytes may begin a longer one.
std::vector<char16_t> convert(iconv_t cd, std::initializer_list<unsigned char> bytes, bool& incomplete) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[4];
  std::size_t n = 0;
  for (unsigned char b : bytes) in[n++] = static_cast<char>(b);
  char out[16];
  char* inp = in;
  char* outp = out;
  std::size_t inLeft = n, outLeft = sizeof out;
  incomplete = false;
  const std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  if (r == static_cast<std::size_t>(-1)) {
    incomplete = errno == EINVAL;
    return {};
  }
  if (inLeft != 0) return {};
  // A converter may hold back a character it could still combine.
  iconv(cd, nullptr, nullptr, &outp, &outLeft);
  std::vector<char16_t> units;
  for (char* p = out; p + 1 < outp; p += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8));
  return units;
}

Tables build(std::initializer_list<const char*> names, bool eucJp) {
  Tables t;
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  for (const char* name : names) {
    cd = iconv_open("UTF-16LE", name);
    if (cd != reinterpret_cast<iconv_t>(-1)) break;
  }
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Nothing to fill the tables with: ASCII, and U+FFFD for every other byte.
    for (unsigned b = 0; b < 256; ++b) t.single[b] = b < 0x80 ? static_cast<char16_t>(b) : kReplacement;
    return t;
  }
  bool incomplete = false;
  for (unsigned b = 0; b < 256; ++b) {
    const std::vector<char16_t> units = convert(cd, {static_cast<unsigned char>(b)}, incomplete);
    t.lead[b] = incomplete && b >= 0x80;
    t.single[b] = units.size() == 1 ? units[0] : b < 0x80 ? static_cast<char16_t>(b) : kReplacement;
  }
  t.pairs.assign(128 * 256, kReplacement);
  for (unsigned b1 = 0x80; b1 < 256; ++b1) {
    if (!t.lead[b1]) continue;
    for (unsigned b2 = 0; b2 < 256; ++b2) {
      char16_t& entry = t.pairs[(b1 - 0x80) * 256 + b2];
      const std::vector<char16_t> units =
          convert(cd, {static_cast<unsigned char>(b1), static_cast<unsigned char>(b2)}, incomplete);
      if (units.size() == 1) {
        entry = units[0];
      } else if (units.size() == 2) {
        entry = kTwoUnits;
        t.twoUnits[b1 << 16 | b2 << 8] = {units[0], units[1]};
      } else if (incomplete && eucJp && b1 == 0x8F && b2 >= 0xA1 && b2 <= 0xFE) {
        entry = kThirdByte;
      }
    }
  }
  if (eucJp) {
    t.triples.assign(94 * 94, kReplacement);
    for (unsigned b2 = 0xA1; b2 <= 0xFE; ++b2)
      for (unsigned b3 = 0xA1; b3 <= 0xFE; ++b3) {
        const std::vector<char16_t> units = convert(
            cd, {0x8F, static_cast<unsigned char>(b2), static_cast<unsigned char>(b3)}, incomplete);
        if (units.size() == 1) t.triples[(b2 - 0xA1) * 94 + (b3 - 0xA1)] = units[0];
      }
  }
  iconv_close(cd);
  t.ok = true;
  return t;
}

// The converter names tried for each set, in order.
constexpr std::initializer_list<const char*> kEucKrNames = {"CP949", "UHC", "EUC-KR"};
constexpr std::initializer_list<const char*> kShiftJisNames = {"CP932", "WINDOWS-31J", "SHIFT_JIS"};
constexpr std::initializer_list<const char*> kEucJpNames = {"EUC-JP"};
constexpr std::initializer_list<const char*> kBig5Names = {"BIG5-HKSCS", "CP950", "BIG5"};

bool canOpen(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      iconv_close(cd);
      return true;
    }
  }
  return false;
}

const Tables& eucKr() {
  static const Tables t = build(kEucKrNames, false);
  return t;
}
const Tables& shiftJis() {
  static const Tables t = build(kShiftJisNames, false);
  return t;
}
const Tables& eucJp() {
  static const Tables t = build(kEucJpNames, true);
  return t;
}
const Tables& big5() {
  static const Tables t = build(kBig5Names, false);
  return t;
}

// The character of a two-byte code whose lead byte is taken; the trail byte is
// taken unless the pair makes no character and it is ASCII. False when the input
// ends after the lead byte.
bool readPair(THxUnicodeReader& reader, const Tables& t, std::uint8_t b1, char16_t& ch) {
  std::uint8_t b2;
  if (!reader.PeekByte(b2)) return false;
  const char16_t entry = t.pairs[(b1 - 0x80u) * 256 + b2];
  if (entry == kReplacement && b2 < 0x80) {
    ch = kReplacement;
    return true;
  }
  ++reader.SourceBufferPos;
  if (entry == kThirdByte) {
    std::uint8_t b3;
    if (!reader.PeekByte(b3)) return false;
    if (b3 < 0xA1 || b3 > 0xFE) {
      ch = kReplacement;
      return true;
    }
    ++reader.SourceBufferPos;
    ch = t.triples[(b2 - 0xA1u) * 94 + (b3 - 0xA1u)];
    return true;
  }
  if (entry == kTwoUnits) {
    const auto& units = t.twoUnits.at(std::uint32_t(b1) << 16 | std::uint32_t(b2) << 8);
    reader.SetPendingUnit(units[1]);
    ch = units[0];
    return true;
  }
  ch = entry;
  return true;
}

bool readMultiByte(THxUnicodeReader& reader, char16_t& ch, const Tables& t) {
  if (reader.TakePendingUnit(ch)) return true;
  std::uint8_t b;
  if (!reader.TakeByte(b)) return false;
  if (!t.lead[b]) {
    ch = t.single[b];
    return true;
  }
  return readPair(reader, t, b, ch);
}

// ISO-2022-JP modes.
enum : std::uint32_t { kAscii = 0, kRoman = 1, kKatakana = 2, kJis0208 = 3, kJis0212 = 4 };

// The escape sequence after an ESC: the mode it selects, its bytes taken; false
// (nothing taken) when the bytes are no known sequence.
bool takeEscape(THxUnicodeReader& reader, std::uint32_t& mode) {
  if (reader.PeekBytes(2) < 2) return false;
  const std::uint8_t* p = reader.SourceBuffer + reader.SourceBufferPos;
  const std::uint8_t a = p[0], b = p[1];
  if (a == '(' && (b == 'B' || b == 'J' || b == 'I')) {
    mode = b == 'B' ? kAscii : b == 'J' ? kRoman : kKatakana;
  } else if (a == '$' && (b == '@' || b == 'B')) {
    mode = kJis0208;
  } else if (a == '$' && b == '(') {
    reader.SourceBufferPos += 2;
    std::uint8_t d;
    if (!reader.PeekByte(d) || d != 'D') return false;  // "$(" stays taken
    ++reader.SourceBufferPos;
    mode = kJis0212;
    return true;
  } else {
    return false;
  }
  reader.SourceBufferPos += 2;
  return true;
}

}  // namespace

bool ReadCharEucKr(THxUnicodeReader& Reader, char16_t& Ch) { return readMultiByte(Reader, Ch, eucKr()); }
bool ReadCharShiftJis(THxUnicodeReader& Reader, char16_t& Ch) { return readMultiByte(Reader, Ch, shiftJis()); }
bool ReadCharEucJp(THxUnicodeReader& Reader, char16_t& Ch) { return readMultiByte(Reader, Ch, eucJp()); }
bool ReadCharBig5(THxUnicodeReader& Reader, char16_t& Ch) { return readMultiByte(Reader, Ch, big5()); }

bool ReadCharIso2022Jp(THxUnicodeReader& Reader, char16_t& Ch) {
  std::uint8_t b;
  for (;;) {
    if (!Reader.TakeByte(b)) return false;
    if (b != 0x1B) break;
    std::uint32_t mode;
    if (!takeEscape(Reader, mode)) {
      Ch = kReplacement;
      return true;
    }
    Reader.DecoderState = mode;
  }
  if (b >= 0x80) {
    Ch = kReplacement;
    return true;
  }
  switch (Reader.DecoderState) {
    case kRoman:
      Ch = b == 0x5C ? char16_t(0x00A5) : b == 0x7E ? char16_t(0x203E) : char16_t(b);
      return true;
    case kKatakana:
      Ch = b >= 0x21 && b <= 0x5F ? static_cast<char16_t>(0xFF61 + (b - 0x21)) : char16_t(b);
      return true;
    case kJis0208:
    case kJis0212: {
      if (b < 0x21 || b > 0x7E) {
        Ch = b;  // line ends and blanks pass in any mode
        return true;
      }
      std::uint8_t b2;
      if (!Reader.PeekByte(b2)) return false;
      if (b2 < 0x21 || b2 > 0x7E) {
        Ch = kReplacement;
        return true;
      }
      ++Reader.SourceBufferPos;
      const Tables& t = eucJp();
      if (!t.ok) {
        Ch = kReplacement;
        return true;
      }
      Ch = Reader.DecoderState == kJis0208 ? t.pairs[((b | 0x80u) - 0x80u) * 256 + (b2 | 0x80u)]
                                           : t.triples[(b - 0x21u) * 94 + (b2 - 0x21u)];
      if (Ch == kThirdByte || Ch == kTwoUnits) Ch = kReplacement;
      return true;
    }
    default:
      Ch = b;
      return true;
  }
}

namespace mv::html {

bool decoderAvailable(THxUnicodeReadCharFunc Decoder) {
  // Opening the converter is enough: the tables are filled when first read.
  if (Decoder == ReadCharEucKr) return canOpen(kEucKrNames);
  if (Decoder == ReadCharShiftJis) return canOpen(kShiftJisNames);
  if (Decoder == ReadCharEucJp || Decoder == ReadCharIso2022Jp) return canOpen(kEucJpNames);
  if (Decoder == ReadCharBig5) return canOpen(kBig5Names);
  return true;
}

}  // namespace mv::html
