#pragma once
// "BulkLinks.dat": the links still waiting in the Bulk list when a project is saved,
// kept in the project's container so that an interrupted crawl resumes with them.
//
// One line per link, in list order, ended by CR LF: Level, ElementKind (ordinal),
// base URL and link text, separated by the two bytes 0xA4 0xA4. The texts are 8-bit;
// "%", CR, LF and 0xA4 in them are written as %25, %0D, %0A and %A4, and characters
// outside windows-1252 as the "%XX" of their UTF-8 bytes, so that every link reads
// back with the same text and URL.

#include <string>
#include <string_view>

class TNimbBaseLinks;
class TNimbLink;

namespace mv {

class TVaultStorage;

inline constexpr std::u16string_view kBulkLinksFile = u"BulkLinks.dat";

// One line of the file for Link, without its line end.
std::string bulkLinkLine(const TNimbLink& Link);
// The 8-bit field text of a base URL or link text, and back. Decoding never raises:
// a "%" without two hex digits stays as it is.
std::string encodeBulkField(std::u16string_view Text);
std::u16string decodeBulkField(std::string_view Field);

// Deletes FileName from the open container, then writes one line per Bulk link
// when Bulk holds any. A failed write raises and leaves no file.
void SaveBulkLinks(TNimbBaseLinks& Bulk, TVaultStorage& Container,
                   std::u16string_view FileName = kBulkLinksFile);
// When the open container holds FileName: clears Bulk and adds a link per line,
// skipping a link whose URL Bulk already holds. A line without exactly four fields,
// or whose level or element kind is not a number, is skipped.
void LoadBulkLinks(TNimbBaseLinks& Bulk, TVaultStorage& Container,
                   std::u16string_view FileName = kBulkLinksFile);

}  // namespace mv
