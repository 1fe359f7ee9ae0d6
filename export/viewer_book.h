#pragma once
// What the exporter writes into a viewer program and what the viewer reads back:
// the signature of a password, the index text ("index.dat"), the file index
// ("index.idx") and the serving of a path from the program's resources.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "export/resource_table.h"
#include "foundation/system_helpers.h"

namespace mv {

// Resource numbers of the viewer's pages.
inline constexpr uint32_t kResFileIndex = 500;      // "index.idx"
inline constexpr uint32_t kResFileTypes = 501;      // "types.idx": position "=" stored content type
inline constexpr uint32_t kResIndexText = 1000;     // "index.dat"
inline constexpr uint32_t kResBookmarks = 1001;     // "Topic.htm"
inline constexpr uint32_t kResFirstFile = 2000;     // record i is 2000 + i
inline constexpr uint32_t kResFirstIcon = 994;      // "/994" to "/998"
inline constexpr uint32_t kResLastIcon = 998;

// The fixed 15 characters whose encipherment is the signature.
inline constexpr char kViewerSignatureText[] = "Mirravane eBook";
static_assert(sizeof kViewerSignatureText == 16);

// The 32 upper-case hex digits of the signature of a password (8-bit text).
std::string ViewerSignature(const std::string& Password);

// A value for one line of "index.dat" or "temp.hhp": control characters become
// blanks.
std::string SingleLineValue(std::string_view Text);

// A path of "index.dat" or "index.idx" as the viewer looks it up: "\" read as
// "/", no leading "/".
std::string IndexPath(std::string_view Path);

// The fields of "index.dat".
struct ViewerIndexText {
  std::string StartPage;  // "/"-separated
  std::string Title;
  std::string Signature;  // empty: no password
};
ViewerIndexText ParseViewerIndexText(std::string_view Text);

// The pages of a viewer program.
class ViewerBook {
public:
  // Reads the resources of the program file Path (raises ESystemError or
  // EResourceTableError).
  explicit ViewerBook(const std::string& Path);

  const std::string& Title() const { return index_.Title; }
  // The start page as a URL path ("/" + its "/"-separated path), or empty.
  std::string StartPath() const;
  bool HasBookmarks() const { return hasBookmarks_; }
  bool NeedsPassword() const { return !index_.Signature.empty() && !unlocked_; }
  // True (and pages served from then on) when Password matches the signature.
  bool Unlock(const std::string& Password);

  struct Reply {
    bool Found = false;
    std::string MimeType;  // the stored type; empty: the caller guesses from the path
    std::string Bytes;
  };
  // The resource behind a URL path: "\" read as "/", percent-decoded, looked up
  // in the file index; "/994" to "/998" are the bookmark page's icons. Nothing is
  // served while a password is asked for.
  Reply Serve(std::string_view UrlPath) const;

  // A URL path as the file index names it (percent-decoded).
  static std::string NormalizePath(std::string_view UrlPath);

private:
  ResourceFile file_;
  ViewerIndexText index_;
  std::map<std::string, uint32_t> files_;  // path -> resource number
  std::map<uint32_t, std::string> types_;  // resource number -> stored content type
  bool hasBookmarks_ = false;
  bool unlocked_ = false;
  ResourceModule icons_;
};

}  // namespace mv
