/*
 * Makes, prints and parses GUIDs through one shared 16-byte layout. Both generators fill a byte
 * array, force the version and variant bits, and pass it to fromBytes; the two text functions
 * place the same bytes by the kDigitAt table, so printing and parsing undo each other. No state is
 * kept between calls.
 */
#include "document/project_guid.h"

#include <sys/random.h>

#include <cerrno>

#include "foundation/exception.h"
#include "foundation/hex_digit.h"
#include "foundation/sha1.h"

namespace mv {

namespace {

// The 16 bytes in the order the registry form writes them.
void toBytes(const TGUID& g, uint8_t* b) {
  // Highest byte first whatever the machine's own byte order: 0x12345678 gives 12 34 56 78.
  // fromBytes has to stay the exact inverse.
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(g.D1 >> (24 - 8 * i));
  b[4] = uint8_t(g.D2 >> 8);
  b[5] = uint8_t(g.D2);
  b[6] = uint8_t(g.D3 >> 8);
  b[7] = uint8_t(g.D3);
  for (int i = 0; i < 8; ++i) b[8 + i] = g.D4[i];
}

TGUID fromBytes(const uint8_t* b) {
  TGUID g;
  g.D1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  g.D2 = uint16_t((b[4] << 8) | b[5]);
  g.D3 = uint16_t((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i) g.D4[i] = b[8 + i];
  return g;
}

// Where the hexadecimal digits of each byte start, after "{" and the dashes.
constexpr size_t kDigitAt[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
constexpr size_t kDashAt[4] = {9, 14, 19, 24};
constexpr size_t kTextLength = 38;

}  // namespace

TGUID NewGuid() {
  // The system's own random bytes: no generator of ours to set up first.
  uint8_t b[16];
  // getrandom may deliver fewer bytes than asked, so each pass continues at got; an interrupted
  // call is simply repeated.
  for (size_t got = 0; got < sizeof b;) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Exception("No random bytes for a new GUID");
    got += size_t(n);
  }
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // variant 1
  return fromBytes(b);
}

// Only the bytes of Name are hashed, and fromBytes uses the first 16 of the digest's 20. Any
// change here gives existing names different GUIDs.
TGUID NameGuid(std::string_view Name) {
  TCph_sha1 sha;
  sha.Init();
  sha.Update(Name.data(), Name.size());
  uint8_t digest[20];
  sha.Final(digest);
  digest[6] = uint8_t((digest[6] & 0x0F) | 0x50);  // version 5
  digest[8] = uint8_t((digest[8] & 0x3F) | 0x80);  // variant 1
  return fromBytes(digest);
}

bool IsNullGuid(const TGUID& Guid) { return Guid == TGUID{}; }

std::string GuidToString(const TGUID& Guid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  uint8_t b[16];
  toBytes(Guid, b);
  // Filled with dashes first, so only braces and digits remain to be written.
  std::string text(kTextLength, '-');
  text.front() = '{';
  text.back() = '}';
  for (int i = 0; i < 16; ++i) {
    text[kDigitAt[i]] = kHex[b[i] >> 4];
    text[kDigitAt[i] + 1] = kHex[b[i] & 15];
  }
  return text;
}

bool GuidFromString(std::string_view Text, TGUID& Guid) {
  // The length test comes first: it makes front(), back() and every table index below valid.
  if (Text.size() != kTextLength || Text.front() != '{' || Text.back() != '}') return false;
  for (size_t at : kDashAt)
    if (Text[at] != '-') return false;
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) {
    const int high = hexDigitValue(Text[kDigitAt[i]]);
    const int low = hexDigitValue(Text[kDigitAt[i] + 1]);
    if (high < 0 || low < 0) return false;
    b[i] = uint8_t(high * 16 + low);
  }
  Guid = fromBytes(b);
  return true;
}

}  // namespace mv
