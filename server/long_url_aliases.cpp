/*
 * Replaces overlong local links by a digest of their URL and turns such aliases back. LinkPath and
 * AddressPath record a URL in urls_ when they shorten it; Original only looks there, and Resolve
 * first fills the map from the stored URLs if needed. Fragments stay outside the digest and are
 * appended again on both ways. mutex_ guards the map alone, and listing_ is taken before it, never
 * after.
 */
#include "server/long_url_aliases.h"

#include <openssl/evp.h>

#include "server/server_pages.h"

namespace mv {

namespace {

constexpr std::size_t kDigestDigits = 64;

std::string sha256Hex(std::string_view Bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string out;
  // The empty result fails aliasOf's length check, and LinkPath then falls back to the direct
  // link.
  if (EVP_Digest(Bytes.data(), Bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xA7 gives "a7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// The part of a link a browser sends, and its fragment ("#..." or empty).
std::pair<std::string_view, std::string_view> splitFragment(std::string_view Link) {
  const std::size_t hash = Link.find('#');
  if (hash == std::string_view::npos) return {Link, {}};
  return {Link.substr(0, hash), Link.substr(hash)};
}

}  // namespace

bool LongURLAliases::IsAliasPath(std::string_view Path) { return Path.starts_with(kLongURLPrefix); }

std::string LongURLAliases::aliasOf(std::string_view URL) {
  const std::string digest = sha256Hex(URL);
  if (digest.size() != kDigestDigits) return {};
  std::lock_guard lock(mutex_);
  auto [it, added] = urls_.try_emplace(digest);
  if (added) it->second = std::make_shared<const std::string>(URL);
  else if (*it->second != URL) return {};  // another URL under this digest keeps it
  return std::string(kLongURLPrefix) + digest;
}

std::string LongURLAliases::LinkPath(std::string_view URL) {
  std::string link = localLinkURL(URL);
  // Both are views into link, which must stay unchanged until the fragment is appended below.
  const auto [sent, fragment] = splitFragment(link);
  if (sent.size() <= kLongestDirectLink) return link;
  // The escapes keep every '#' and add none: the URL's first one is the link's.
  std::string alias = aliasOf(splitFragment(URL).first);
  if (alias.empty()) return link;
  alias += fragment;
  return alias;
}

std::string LongURLAliases::AddressPath(std::string_view URL) {
  const std::string link = localLinkURL(URL);
  // Measured on the local link, as in LinkPath, so both shorten the same URLs.
  if (splitFragment(link).first.size() <= kLongestDirectLink) return std::string(URL);
  return LinkPath(URL);
}

std::optional<std::string> LongURLAliases::Original(std::string_view Path) const {
  if (!IsAliasPath(Path)) return std::nullopt;
  const auto [sent, fragment] = splitFragment(Path);
  const std::string_view digest = sent.substr(kLongURLPrefix.size());
  if (digest.size() != kDigestDigits) return std::nullopt;
  std::shared_ptr<const std::string> url;
  {
    std::lock_guard lock(mutex_);
    const auto it = urls_.find(std::string(digest));
    if (it == urls_.end()) return std::nullopt;
    // Sharing the pointer lets the long string be copied after the lock is released.
    url = it->second;
  }
  return *url + std::string(fragment);
}

std::optional<std::string> LongURLAliases::Resolve(std::string_view Path, const void* Source, uint64_t Revision,
                                                   const StoredURLs& Stored) {
  if (std::optional<std::string> known = Original(Path)) return known;
  if (!IsAliasPath(Path) || !Stored) return std::nullopt;
  const std::string_view digest = splitFragment(Path).first.substr(kLongURLPrefix.size());
  // Only a well-formed digest may cause the costly listing below.
  if (digest.size() != kDigestDigits || digest.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  {
    std::lock_guard lock(listing_);
    // Another thread may have finished this listing while this one waited for the lock, so the map
    // is asked again.
    if (listed_ && listedSource_ == Source && listedRevision_ == Revision) return Original(Path);
    for (const std::string& url : Stored()) LinkPath(url);
    // Set only after the whole listing: if Stored throws, the next request lists again.
    listed_ = true;
    listedSource_ = Source;
    listedRevision_ = Revision;
  }
  return Original(Path);
}

}  // namespace mv
