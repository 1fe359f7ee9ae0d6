#pragma once
// URL toolbox: the rules by which the program splits, compares, resolves and
// normalises URLs. They are deliberately not those of a generic URI parser: which
// part is a file name, when "www." is added and how ".." climbs decide which pages a
// download reaches and whether two URLs name the same page.
//
// `TLibraries` works on UTF-16 text; the plain routines beside it on 8-bit
// (windows-1252) text. Where a step needs the 8-bit form of UTF-16 text it uses
// mv::urlTextToAnsi, which percent-encodes characters that windows-1252 lacks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/exception.h"
#include "foundation/local_path.h"

enum TUrlProtocolKind : std::uint8_t { upkHttp = 0, upkHttps = 1, upkFtp = 2, upkMail = 3 };

enum TNimbLinkKind : std::uint8_t {
  lkRelative = 0,
  lkRooted = 1,
  lkAbsolute = 2,
  lkMail = 3,
  lkFTP = 4,
  lkScript = 5,
  lkEmpty = 6,
  lkAnchor = 7,
};

// What the caller of a failed TLibraries operation receives; the inner message is
// not passed on.
class ESafecallException : public Exception {
public:
  ESafecallException() : Exception("Exception in safecall method") {}
};

namespace mv {

// Runs Body; any exception it raises reaches the caller as ESafecallException.
// Every TLibraries operation runs its body through this guard.
template <class F>
auto safecall(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    throw ESafecallException();
  }
}

// The 8-bit form of URL text: windows-1252 characters become their byte; any other
// character becomes its UTF-8 bytes as "%XX" (upper-case hex), so that it cannot
// turn into a "?" that would start a query.
std::string urlTextToAnsi(std::u16string_view text);

// MD5 (RFC 1321) of the bytes as 32 upper-case hex digits; nullopt when the digest
// cannot be computed.
std::optional<std::string> md5Text(std::string_view bytes);

// The URL rules on 8-bit text, without the safecall guard. TLibraries and the local
// path rule are built from them; they never throw except urlDecode.
namespace url {
std::string stripQueryAndFragment(std::string_view url);
TUrlProtocolKind protocol(std::string_view url);
std::string host(std::string_view url, bool dropScheme, bool addWww);
std::string directory(std::string_view url);
std::string fileName(std::string_view url);
std::string fileExt(std::string_view url);
std::string query(std::string_view url);
std::string serverPath(std::string_view url);
std::string normalize(std::string_view url);
// The absolute path (query and fragment kept) of Link found on a page whose path is
// BasePath, as RFC 3986 resolves a reference without a scheme or host.
std::string resolvePath(std::string_view BasePath, std::string_view Link);
// The same rules on UTF-16 text where the result keeps the text's own characters.
std::u16string stripQueryAndFragment(std::u16string_view url);
std::u16string fileName(std::u16string_view url);
std::u16string fileExt(std::u16string_view url);
std::u16string query(std::u16string_view url);
std::u16string serverPath(std::u16string_view url);
// host and directory on UTF-16 text, only ASCII letters lower-cased: on text of the
// ASCII range (whose 8-bit form is the same text) the same as the 8-bit forms.
std::u16string host(std::u16string_view url, bool dropScheme, bool addWww);
std::u16string directory(std::u16string_view url);
std::u16string encode(std::u16string_view text, bool spaceAsPlus);
// RFC 3986 5.2.4: "." and ".." segments of a path taken out; ".." never climbs
// above the root.
std::string removeDotSegments(std::string_view path);
std::u16string removeDotSegments(std::u16string_view path);
// Whether a reference as written begins with a scheme (RFC 3986 3.1): a letter,
// then letters, digits, "+", "-" or ".", then ":" before any "/", "?" or "#".
bool startsWithScheme(std::u16string_view reference);
// An http, https or ftp URL in the one spelling of its server and path that
// every link to them takes: the scheme's default port (or an empty one)
// dropped, a host label in its ASCII form ("xn--") written as its characters,
// the path's dot segments taken out. Any other text comes back as it is.
std::u16string serverSpelling(std::u16string_view url);
// A link's text as a page wrote it, read as a browser reads it: escapes of UTF-8
// characters and of plain ASCII characters decoded; escapes of bytes with a
// meaning in a URL, of control bytes and of bytes that are no UTF-8 kept as
// written; "+" stays "+". A "%" that starts no escape is written "%25", as a
// browser sends it.
std::u16string decodeLinkText(std::u16string_view text);
}  // namespace url

}  // namespace mv

// The one stateless holder of the URL operations. Inputs by value, one result; a
// failure raises ESafecallException ("Exception in safecall method").
class TLibraries {
public:
  // Url cut before its first "?", then before its first "#".
  std::u16string StripQueryAndFragment(const std::u16string& Url);
  TUrlProtocolKind UrlProtocol(const std::u16string& Url);
  // Host form: scheme prefix (unless DropScheme), host and port, lower case; with
  // AddWww, "www." in front of a host with fewer than two dots.
  std::u16string UrlHost(const std::u16string& Url, bool DropScheme, bool AddWww);
  // Directory part without leading "/", normally ending with "/".
  std::u16string UrlDirectory(const std::u16string& Url);
  // Last segment when it holds a "."; a text without "/" comes back whole.
  std::u16string UrlFileName(const std::u16string& Url);
  std::u16string UrlFileExt(const std::u16string& Url);
  // "?" and everything after it (fragment included), or empty.
  std::u16string UrlQuery(const std::u16string& Url);
  // The path after the host from its first "/", or empty.
  std::u16string UrlServerPath(const std::u16string& Url);
  // Normal form: the key by which pages are compared.
  std::u16string NormalizeUrl(const std::u16string& Url);
  // Absolute URL of Link found on Base; Host is the host form Base begins with.
  std::u16string ResolveLink(const std::u16string& Base, const std::u16string& Link,
                             const std::u16string& Host);
  // NormalizeUrl(ResolveLink(Base, Link, Host)) in one pass over 8-bit text.
  std::u16string ResolveAndNormalize(const std::u16string& Base, const std::u16string& Link,
                                     const std::u16string& Host);
  // The same with Host and Base's path after it in 8-bit form (urlTextToAnsi),
  // worked out once for the links of one base.
  std::u16string ResolveAndNormalize(std::string_view AnsiHost, std::string_view AnsiBasePath,
                                     const std::u16string& Link);
  // Relative link from FromUrl's stored file to ToUrl's, or empty across hosts.
  std::u16string MakeRelativeUrl(const std::u16string& FromUrl, const std::u16string& ToUrl,
                                 const std::u16string& DefaultName, bool HashLongNames);
  bool IsValidUrl(const std::u16string& Url, bool ByHost);
  // "%XX" and "+" decoded; a bad escape fails ("Invalid hex digit in URL" inside).
  std::u16string UrlDecode(const std::u16string& Text);
  std::u16string UrlEncode(const std::u16string& Text, bool SpaceAsPlus);
  // Relative storage path of Url ("\" separated); Flag takes no part. A name
  // without an extension whose ContentType needs one to be read from a file (a
  // style sheet, a picture, a script) is the folder of "index." and that extension
  // rather than of DefaultName.
  std::u16string UrlToLocalPath(const std::u16string& Url, bool Flag,
                                const std::u16string& ContentType,
                                const std::u16string& DefaultName);

  // File-system operations: defined in libraries_files.cpp.
  bool CreatePathFolders(const std::u16string& Path);
  bool RemoveEmptyFolders(const std::u16string& Folder);
  bool IsUserAdministrator();
};

extern TLibraries Libraries;

// Plain routines on 8-bit text; they never fail. A link of a scheme other than
// http, https, ftp and mailto ("news:", "tel:", "javascript:") is lkScript: it
// has no URL to fetch. A "." before the ":" makes a host, not a scheme.
TNimbLinkKind ClassifyLink(const std::string& Link, const std::string& Base);
// The same with the base's host as ClassifyLink reads it (url::host(Base, false,
// true) in upper case), for the links of one base.
TNimbLinkKind ClassifyLinkOnHost(std::string_view Link, std::string_view UpperBaseHost);
// Index of the first entry naming the same page, or -1: fragments are cut and case
// is ignored (windows-1252 letters); queries count.
int IndexOfUrl(const std::string& Url, const std::vector<std::string>& List);
// Loose same-site test on host forms: some label of A inside some label of B.
bool IsSameSite(const std::string& A, const std::string& B);
// Lenient "%XX" and "+" decoding; a bad escape (or "%00") stays as written.
std::string UnescapeUrl(const std::string& Text);
// The same on UTF-16 text: an escaped byte becomes the character of its value.
std::u16string UnescapeUrl(std::u16string_view Text);
