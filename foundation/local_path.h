#pragma once
// Local path rule: the relative path under which a URL's resource is stored in the
// project file and written by the exports. The same URL gives the same path on every
// run and in every version; each constant below is part of the stored format.
//
//   scheme-host \ directory segments \ file name [escaped query | @h=MD5]
//
// Segments and names over 64 characters become their MD5 text, queries over 32
// characters "@h=" and their MD5 text; e-mail links go below "$$email$$". A path
// component that would read "." or ".." is written "%2E" / "%2E%2E", and user
// information ("user:pw@") never reaches the path. To put a local path on disk or
// into an archive, use mv::confinedJoin (confined_path.h).

#include <string>
#include <string_view>

// "*", "/", ":", "<", ">", "?", "\", "|" and space become "%XX" (upper-case hex);
// every other byte, "%" and '"' included, is copied.
std::string EscapeFileName(const std::string& Text);

// The rule on 8-bit text (windows-1252 in, path out). Flag and ContentType take no
// part in the result; DefaultName names a URL without file name.
std::string UrlToLocalPath(const std::string& Url, bool Flag, const std::string& ContentType,
                           const std::string& DefaultName);

namespace mv {

// The rule itself (what TLibraries::UrlToLocalPath runs); never throws.
std::u16string localPathOf(std::u16string_view url, std::u16string_view defaultName);

// The path an export writes a URL's resource of ContentType under: the rule's
// path with its directory segments, file name and query (those not hashed)
// readable, their escapes decoded and only what a file name cannot hold
// escaped; a name that does not end in an extension of its type gets the
// type's. Never throws.
std::u16string exportPathOf(std::u16string_view Url, std::u16string_view DefaultName,
                            std::u16string_view ContentType);

// The extension a file of ContentType is known by ("css", "html", "jpg"); empty
// for types a file name need not tell.
std::u16string typeExtension(std::u16string_view ContentType);

}  // namespace mv
