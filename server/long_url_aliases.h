#pragma once
// Short addresses for stored URLs too long for a request line. A page whose
// local address would be longer than kLongestDirectLink is linked as
// kLongURLPrefix followed by the SHA-256 of its URL (64 hex digits): the
// library keeps a request's line and headers in a small buffer per connection,
// and a browser refuses to navigate to a URL of a few megabytes at all. No
// stored URL begins with the prefix: stored ones begin with their scheme.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mv {

inline constexpr std::string_view kLongURLPrefix = "~long-url/";
// The longest local link (the part a browser sends, before any "#") that is
// written as it is; the request line and a Referer of that length each fit the
// connection's buffer with room to spare.
inline constexpr std::size_t kLongestDirectLink = 4096;

class LongURLAliases {
public:
  // The path a local link of URL (8-bit text, as stored) takes after the base
  // URL: localLinkURL(URL) when the part a browser sends is at most
  // kLongestDirectLink long, else the alias of that part followed by the
  // link's fragment. URL is then known to Original.
  std::string LinkPath(std::string_view URL);
  // Like LinkPath, but a URL short enough is kept as written (the window's
  // addresses, which the browser escapes itself).
  std::string AddressPath(std::string_view URL);
  // The stored URL an alias path (with or without a fragment) stands for;
  // nullopt for a path that is no alias or an alias of no URL seen.
  std::optional<std::string> Original(std::string_view Path) const;
  // Like Original, but an alias of no URL seen yet is looked for among the
  // URLs Stored lists (a project's stored URLs, in a link's 8-bit text): a
  // bookmark or a reload of a page linked by an earlier run. Stored is listed
  // at most once for each Source and Revision it is given with, whatever
  // alias was asked; every long URL it lists is known from then on.
  using StoredURLs = std::function<std::vector<std::string>()>;
  std::optional<std::string> Resolve(std::string_view Path, const void* Source, uint64_t Revision,
                                     const StoredURLs& Stored);
  // True when Path begins with kLongURLPrefix.
  static bool IsAliasPath(std::string_view Path);

private:
  // The alias of URL, which has no fragment; remembered.
  std::string aliasOf(std::string_view URL);

  mutable std::mutex mutex_;
  // Held while Stored is listed: one listing at a time, its Source and
  // Revision remembered.
  std::mutex listing_;
  const void* listedSource_ = nullptr;
  uint64_t listedRevision_ = 0;
  bool listed_ = false;
  // By digest; a URL is kept once, as long as the server (each one is a link
  // of a page it served, which the project's link lists hold too).
  std::unordered_map<std::string, std::shared_ptr<const std::string>> urls_;
};

}  // namespace mv
