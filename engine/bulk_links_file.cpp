/*
 * Turns a list of links into one file of the container and back. On the way out, link data passes
 * through bulkLinkLine and encodeBulkField into one string, which is complete before the file is
 * opened for writing. On the way in, the whole file is read first, then cut into lines and fields,
 * and the two text fields are decoded last. That order works because the encoder leaves no raw CR,
 * LF or 0xA4 byte inside a field, so cutting can't hit link text.
 */
#include "engine/bulk_links_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "engine/base_links.h"
#include "engine/nimb_link.h"
#include "foundation/ansi.h"
#include "foundation/url_toolbox.h"
#include "storage/vault_storage.h"

namespace mv {
namespace {

constexpr std::string_view kSeparator = "\xA4\xA4";
constexpr std::string_view kLineEnd = "\r\n";
constexpr int32_t kReadBlock = 64 * 1024;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends the characters of percent-decoded bytes: whole UTF-8 sequences as their
// character, any other byte as its windows-1252 character.
void appendDecodedBytes(const std::vector<unsigned char>& b, std::u16string& out) {
  for (size_t i = 0; i < b.size();) {
    const unsigned char lead = b[i];
    size_t more = 0;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      cp = lead & 0x07;
    }
    // Without this bound a lead byte near the end of the run would make the loop below read past
    // the vector.
    bool whole = more > 0 && i + more < b.size();
    if (whole) {
      for (size_t k = 1; k <= more; ++k) {
        if ((b[i + k] & 0xC0) != 0x80) {
          whole = false;
          break;
        }
        cp = cp << 6 | (b[i + k] & 0x3F);
      }
    }
    // Overlong forms, surrogates and values above 0x10FFFF are refused although their bytes have
    // the right shape. E0 80 80 gives cp 0, below 0x800, so its three bytes are taken one at a
    // time.
    if (whole && cp >= 0x80 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
        !(more == 2 && cp < 0x800) && !(more == 3 && cp < 0x10000)) {
      if (cp > 0xFFFF) {
        // U+1F600 less 0x10000 is 0xF600: the upper bits give 0x3D and so D83D, the lower ten give
        // 0x200 and so DE00.
        out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
        out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out += char16_t(cp);
      }
      i += more + 1;
    } else if (lead < 0x80) {
      out += char16_t(lead);
      ++i;
    } else {
      out += ansiToUtf16(std::string_view(reinterpret_cast<const char*>(&b[i]), 1));
      ++i;
    }
  }
}

// Empty parts are kept, so n separators give n + 1 parts, and a text ending in the separator
// yields an empty last part. The parts are views into text, whose bytes must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// The whole of s must be a decimal number: "0x1" fails because parsing stops after the 0, and a
// number too large for T fails through r.ec.
template <class T>
bool parseNumber(std::string_view s, T& value) {
  const char* end = s.data() + s.size();
  const auto r = std::from_chars(s.data(), end, value);
  return !s.empty() && r.ec == std::errc() && r.ptr == end;
}

std::string readWhole(TVaultStorage& Container, const std::u16string& Name) {
  TVaultStream stream(Container, Name, 0x20);
  std::string bytes;
  for (;;) {
    // The string grows by a full block and is cut back to what was read. A file of exactly 64 KiB
    // takes a second pass, which reads nothing and ends the loop.
    const size_t at = bytes.size();
    bytes.resize(at + kReadBlock);
    const int32_t n = stream.Read(bytes.data() + at, kReadBlock);
    bytes.resize(at + size_t(n > 0 ? n : 0));
    if (n < kReadBlock) break;
  }
  stream.Close();
  return bytes;
}

// Whether Bulk holds the URL at Level or a lower one: a copy found deeper
// does not stand for it (an index look-up when Bulk has one).
bool heldAsHighUp(const TNimbBaseLinks& Bulk, const std::u16string& URL, int32_t Level) {
  if (const TLinksIndex* index = Bulk.Index()) {
    const TNimbLink* held = index->FindLink(erAggresive, URL);
    // With a copy held at level 3, a link at level 3 or 5 is refused, while one at level 2 still
    // goes to Add.
    return held != nullptr && held->Level <= Level;
  }
  const int at = Bulk.IndexOf(URL);
  return at >= 0 && Bulk.Items(at)->Level <= Level;
}

}  // namespace

std::string encodeBulkField(std::u16string_view Text) {
  std::u16string escaped;
  escaped.reserve(Text.size());
  for (char16_t c : Text) {
    switch (c) {
      // Text that itself reads "%41" is written "%2541"; left alone, it would come back as "A".
      case u'%': escaped += u"%25"; break;
      case u'\r': escaped += u"%0D"; break;
      case u'\n': escaped += u"%0A"; break;
      // A single one is escaped too: at the end of a field it would join the separator, and the
      // split would fall one byte early.
      case u'\u00A4': escaped += u"%A4"; break;
      default: escaped += c;
    }
  }
  // Runs after the loop, so the "%" signs it writes for characters outside windows-1252 aren't
  // escaped a second time.
  return urlTextToAnsi(escaped);
}

std::u16string decodeBulkField(std::string_view Field) {
  std::u16string out;
  out.reserve(Field.size());
  size_t plain = 0;  // start of the run of bytes not yet decoded
  auto escapeAt = [&](size_t i) {
    return i + 2 < Field.size() && Field[i] == '%' && hexDigit(Field[i + 1]) >= 0 &&
           hexDigit(Field[i + 2]) >= 0;
  };
  size_t i = 0;
  while (i < Field.size()) {
    if (!escapeAt(i)) {
      ++i;
      continue;
    }
    out += ansiToUtf16(Field.substr(plain, i - plain));
    std::vector<unsigned char> bytes;
    // Adjacent escapes are gathered before decoding, since one character may span several:
    // "%D0%B6" is the single character U+0436.
    while (escapeAt(i)) {
      bytes.push_back(static_cast<unsigned char>(hexDigit(Field[i + 1]) * 16 + hexDigit(Field[i + 2])));
      i += 3;
    }
    appendDecodedBytes(bytes, out);
    plain = i;
  }
  out += ansiToUtf16(Field.substr(plain));
  return out;
}

// The field order must match the indexes used in LoadBulkLinks. The two numbers need no escaping,
// being digits with at most a minus sign.
std::string bulkLinkLine(const TNimbLink& Link) {
  std::string line = std::to_string(Link.Level.load());
  line += kSeparator;
  line += std::to_string(int(Link.ElementKind));
  line += kSeparator;
  line += encodeBulkField(Link.BaseURL());
  line += kSeparator;
  line += encodeBulkField(Link.LinkText());
  return line;
}

void SaveBulkLinks(TNimbBaseLinks& Bulk, TVaultStorage& Container, std::u16string_view FileName) {
  const std::u16string name(FileName);
  if (Container.Active() && Container.FileExists(name)) Container.DeleteFile(name);
  std::string text;
  {
    // The guard covers just the reading of Bulk and is released before the container is written.
    TLinksReadGuard guard(Bulk);
    for (int i = 0; i < Bulk.Count(); ++i) {
      text += bulkLinkLine(*Bulk.Items(i));
      text += kLineEnd;
    }
  }
  if (text.empty()) return;
  TVaultStream stream(Container, name, 0xFFFF);
  try {
    for (size_t done = 0; done < text.size();) {
      // WriteBuffer is given a 32-bit count, so long text goes out in pieces of at most 1 GiB.
      const int32_t chunk = int32_t(std::min<size_t>(text.size() - done, size_t(1) << 30));
      stream.WriteBuffer(text.data() + done, chunk);
      done += size_t(chunk);
    }
    // Closing inside the try means that a failure here removes the file as well.
    stream.Close();
  } catch (...) {
    // No half-written file is left for the next load.
    try {
      // Closing and deleting have separate try blocks, so a failed close doesn't prevent the
      // deletion, and neither error replaces the one rethrown below.
      if (stream.IsOpen()) stream.Close();
    } catch (...) {
    }
    try {
      if (Container.FileExists(name)) Container.DeleteFile(name);
    } catch (...) {
    }
    throw;
  }
}

void LoadBulkLinks(TNimbBaseLinks& Bulk, TVaultStorage& Container, std::u16string_view FileName) {
  const std::u16string name(FileName);
  if (!Container.Active() || !Container.FileExists(name)) return;
  // Read before Bulk is cleared: if reading raises, the list keeps its links. The views made below
  // point into this string.
  const std::string text = readWhole(Container, name);
  Bulk.Clear();
  for (std::string_view line : split(text, kLineEnd)) {
    const std::vector<std::string_view> fields = split(line, kSeparator);
    // Also drops the empty part after the final CR LF.
    if (fields.size() != 4) continue;
    int32_t level = 0;
    int kind = 0;
    if (!parseNumber(fields[0], level) || !parseNumber(fields[1], kind)) continue;
    // Checked before the cast below, so no ordinal beyond eptUnknown reaches ElementKind.
    if (kind < 0 || kind > int(eptUnknown)) continue;
    PNimbLink link = TNimbLink::Create(decodeBulkField(fields[2]));
    link->Level = level;
    link->ElementKind = TNimbPublishedTagsKind(kind);
    // The text was stored decoded and stripped: it is taken as it is.
    link->SetStoredLinkText(decodeBulkField(fields[3]));
    // The URL is asked for after the link text is set, and the check runs against links added from
    // earlier lines.
    if (!heldAsHighUp(Bulk, link->URL(), level)) Bulk.Add(link);
  }
}

}  // namespace mv
