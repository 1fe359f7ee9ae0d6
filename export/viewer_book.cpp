/*
 * Reads a viewer program's resources back as a book and answers requests for its paths. The
 * constructor loads the index text, the table from path to resource number and the table from
 * number to content type; Serve then looks a path up and reads the bytes from the program file on
 * demand. Index entries and requested paths both go through IndexPath, so they meet in one
 * spelling. While the index holds a signature, Serve finds nothing until Unlock has accepted a
 * password.
 */
#include "export/viewer_book.h"

#include <cstring>

#include "export/export_icons.h"
#include "foundation/blowfish.h"
#include "foundation/hex_digit.h"

namespace mv {
namespace {

// Lines ended by CR LF (a lone CR or LF is taken as well).
template <class F>
void forEachLine(std::string_view text, F f) {
  // CR LF counts as one break because a CR is skipped first and then an LF. An empty line is
  // passed on as an empty piece, and text without a final break still yields its last line.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(start, end - start));
    start = end;
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
  }
}

// Only s is folded to lower case, and only its ASCII letters, so e has to be given in lower case.
bool endsWithNoCase(std::string_view s, std::string_view e) {
  if (s.size() < e.size()) return false;
  for (size_t i = 0; i < e.size(); ++i) {
    char c = s[s.size() - e.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != e[i]) return false;
  }
  return true;
}

const char* const kIconNames[] = {"bookopen", "book", "minus", "page", "plus"};  // 994 to 998

}  // namespace

// Enciphers the fixed text with a Blowfish key made from the password's SHA-1. The 15 characters
// and their closing zero fill 16 bytes, two whole cipher blocks, so no padding is needed. Each
// byte gives two digits, 0x4F becoming "4F", hence 32 in all.
std::string ViewerSignature(const std::string& Password) {
  uint8_t block[16];
  std::memcpy(block, kViewerSignatureText, sizeof block);
  TCph_blowfish cipher;
  cipher.InitStr<TCph_sha1>(Password);
  cipher.CipherMode = cmCBC;
  cipher.Encrypt(block, block, sizeof block);
  cipher.Burn();
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : block) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// Keeps a value from breaking out of its line: a title "A", CR LF, "Signature=x" would otherwise
// be parsed as a second field. The cast matters where char is signed, as 8-bit letters such as E9
// would be negative there and count as control characters.
std::string SingleLineValue(std::string_view Text) {
  std::string out(Text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

// Splits at the first "=", so a value may hold more of them. Lines without one and unknown keys
// are skipped, a repeated key takes the last value, and a missing field stays empty.
ViewerIndexText ParseViewerIndexText(std::string_view Text) {
  ViewerIndexText out;
  forEachLine(Text, [&](std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "StartPage") out.StartPage = IndexPath(value);
    else if (key == "Title") out.Title = value;
    else if (key == "Signature") out.Signature = value;
  });
  return out;
}

ViewerBook::ViewerBook(const std::string& Path) : file_(Path) {
  if (auto text = file_.Read(restable::kRtHtml, kResIndexText)) index_ = ParseViewerIndexText(*text);
  // Lines of a record's position, "=" and a value: the value by the record's resource.
  auto forEachRecordLine = [&](uint32_t Resource, const auto& Take) {
    const std::optional<std::string> idx = file_.Read(restable::kRtHtml, Resource);
    if (!idx) return;
    forEachLine(*idx, [&](std::string_view line) {
      const size_t eq = line.find('=');
      // One to nine digits are accepted, which always fit in 32 bits; the line "3=a/b.htm" then
      // belongs to resource 2003. A line with any other character before "=" is skipped.
      if (eq == std::string_view::npos || eq == 0 || eq > 9) return;
      uint32_t i = 0;
      for (char c : line.substr(0, eq)) {
        if (c < '0' || c > '9') return;
        i = i * 10 + static_cast<uint32_t>(c - '0');
      }
      if (i > UINT32_MAX - kResFirstFile) return;
      Take(kResFirstFile + i, line.substr(eq + 1));
    });
  };
  // emplace keeps the first entry when a path or a number comes twice.
  forEachRecordLine(kResFileIndex, [&](uint32_t Number, std::string_view Path) { files_.emplace(IndexPath(Path), Number); });
  forEachRecordLine(kResFileTypes, [&](uint32_t Number, std::string_view Type) { types_.emplace(Number, Type); });
  for (const ResourceEntry& e : file_.Entries())
    if (e.Type == restable::kRtHtml && e.Number == kResBookmarks) hasBookmarks_ = true;
  AddExportIcons(icons_);
}

std::string ViewerBook::StartPath() const {
  // The file URI encoder keeps "/", letters, digits and "-_.~".
  return index_.StartPage.empty() ? std::string() : fileUri("/" + index_.StartPage).substr(7);
}

// A book without a signature accepts any password. Otherwise each call sets the state anew, so a
// wrong password after the right one locks the book again.
bool ViewerBook::Unlock(const std::string& Password) {
  if (index_.Signature.empty()) return true;
  const std::string mine = ViewerSignature(Password);
  // The text of the signature is public: a plain comparison gives nothing away.
  unlocked_ = mine == index_.Signature;
  return unlocked_;
}

std::string IndexPath(std::string_view Path) {
  std::string out(Path);
  for (char& c : out)
    if (c == '\\') c = '/';
  const size_t first = out.find_first_not_of('/');
  return first == std::string::npos ? std::string() : out.substr(first);
}

// Decodes in a single pass, so "%2541" gives "%41"; a "%" without two hex digits after it stays as
// it is. Slashes are handled after decoding, which makes "%5C" a separator too.
std::string ViewerBook::NormalizePath(std::string_view UrlPath) {
  std::string out;
  out.reserve(UrlPath.size());
  for (size_t i = 0; i < UrlPath.size(); ++i) {
    const char c = UrlPath[i];
    if (c == '%' && i + 2 < UrlPath.size() && hexDigitValue(UrlPath[i + 1]) >= 0 &&
        hexDigitValue(UrlPath[i + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(UrlPath[i + 1]) * 16 + hexDigitValue(UrlPath[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return IndexPath(out);
}

ViewerBook::Reply ViewerBook::Serve(std::string_view UrlPath) const {
  Reply r;
  if (NeedsPassword()) return r;
  const std::string path = NormalizePath(UrlPath);
  // With the length fixed at 3, comparing as text admits exactly "994" to "998". The last digit
  // picks the name: "996" gives index 2, "minus". These paths win over a book file of the same
  // name.
  if (path.size() == 3 && path >= "994" && path <= "998") {
    const std::string* gif = icons_.find("GIF", kIconNames[path[2] - '4']);
    if (!gif) return r;
    r.Found = true;
    r.MimeType = "image/gif";
    r.Bytes = *gif;
    return r;
  }
  std::optional<std::string> bytes;
  // Stays 0 for the bookmarks page; the type table's numbers start at 2000, so no stored type can
  // be found for it.
  uint32_t number = 0;
  if (path == "Topic.htm" && hasBookmarks_) {
    bytes = file_.Read(restable::kRtHtml, kResBookmarks);
  } else {
    const auto it = files_.find(path);
    if (it != files_.end()) bytes = file_.Read(restable::kRtHtml, number = it->second);
  }
  if (!bytes) return r;
  r.Found = true;
  r.Bytes = std::move(*bytes);
  const auto type = types_.find(number);
  // The extension goes before the stored type: pages always get this fixed type and charset. A
  // file with neither leaves MimeType empty for the caller to fill.
  if (endsWithNoCase(path, ".htm") || endsWithNoCase(path, ".html"))
    r.MimeType = "text/html; charset=windows-1258";
  else if (type != types_.end())
    r.MimeType = type->second;
  return r;
}

}  // namespace mv
