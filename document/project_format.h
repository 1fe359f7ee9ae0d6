#pragma once
// The project file and the work folder as they lie on disk: the container's
// settings, the tag ids that carry a link's fields, the names of the files
// beside the link files, the page record's field order and the work folder's
// own entries. Every value here is part of the stored format.

#include <cstdint>
#include <string_view>

namespace mv::project {

// Container settings of a project file (opened with mode 3: open or create).
inline constexpr uint32_t kPageSize = 1024;
inline constexpr std::u16string_view kLogo = u"Mirravane Project file";
inline constexpr uint32_t kAutoCompact = 0;  // the save compacts itself
inline constexpr bool kUseTransactions = false;
inline constexpr bool kCaseSensitive = false;
inline constexpr uint32_t kBuffering = 1;
inline constexpr char16_t kPathSeparator = u'\\';
inline constexpr uint32_t kOpenOrCreate = 3;
// A folder listing's attribute mask: files, folders.
inline constexpr uint32_t kFileAttribute = 1;
inline constexpr uint32_t kFolderAttribute = 2;

// File tags of a link file. Texts are UTF-16LE without a terminator; the
// date an 8-byte little-endian double (OLE Automation date); integers 32-bit
// signed little-endian.
enum TProjectTag : uint16_t {
  tagContentType = 0x8002,
  tagDate = 0x8003,
  tagBaseURL = 0x8004,
  tagURL = 0x8005,
  tagErrorText = 0x8006,
  tagReserved1 = 0x8007,
  tagReserved2 = 0x8008,
  tagReserved3 = 0x8009,
  tagLevel = 0x800A,
  tagReason = 0x800B,
  tagSize = 0x800C,
  tagState = 0x800D,
  // The CRC-32 of the file's content (32 bits), written with the content: a
  // page whose content no longer matches it after a repair is fetched again.
  // Files written before it have none.
  tagDigest = 0x800E,
};
inline constexpr uint16_t kFirstLinkTag = tagContentType;
inline constexpr uint16_t kLastLinkTag = tagState;
// The order in which a link file's tags are set.
inline constexpr TProjectTag kTagWriteOrder[] = {tagContentType, tagDate,      tagBaseURL, tagErrorText,
                                                 tagReserved1,   tagReserved2, tagReserved3, tagLevel,
                                                 tagURL,         tagReason,    tagSize,    tagState};

// Named files at the container's root (link files always lie in a
// scheme-and-host folder).
inline constexpr std::u16string_view kSettingsFile = u"settings.dat";
inline constexpr std::u16string_view kAllTreeFile = u"AllTree.dat";
inline constexpr std::u16string_view kReadyTreeFile = u"ReadyTree.dat";
inline constexpr std::u16string_view kQueueTreeFile = u"QueueTree.dat";
inline constexpr std::u16string_view kFailedTreeFile = u"FailedTree.dat";
inline constexpr std::u16string_view kIgnoredTreeFile = u"IgnoredTree.dat";
inline constexpr std::u16string_view kBookmarksFile = u"Bookmarks.dat";
inline constexpr std::u16string_view kBulkLinksFile = u"BulkLinks.dat";
inline constexpr std::u16string_view kAdvancedExportSettingsFile = u"AdvancedExportSettings.dat";
// A named file is written under its name plus this, then moved over it.
inline constexpr std::u16string_view kNamedFileTempSuffix = u".tmp";
// A link file that a save replaces is written under its name plus this, then
// moved over it. No link file's name ends so: the local path rule escapes
// every space, and an e-mail name's "%" is always followed by hex digits.
inline constexpr std::u16string_view kLinkFileTempSuffix = u"% saving";
// A link field longer than a file tag holds (signed URLs, long queries, a long
// redirect target) keeps its first kLongFieldPrefix bytes in its tag; the whole
// field lies in the link file's companion, its name plus this suffix: a run of
// (tag id, 16 bits; length, 32 bits; the tag's bytes), little-endian. A field
// that fills its tag exactly goes there too. The run ends with an entry of
// tagDigest: the CRC-32 of the bytes before it (files written before it have
// none; readers that do not know it skip it as a tag of no field).
inline constexpr std::u16string_view kLongFieldsSuffix = u"% fields";
// What a tag holds of a long field: the most a tag of a project file's page
// (kPageSize) takes.
inline constexpr uint32_t kLongFieldPrefix = 976;

// "settings.dat": the GUID that names the work folder.
inline constexpr std::string_view kGuidSection = "Default";
inline constexpr std::string_view kGuidKey = "GUID";

// Names the local path rule gives: a URL without a file name, and the folder
// of e-mail links.
inline constexpr std::u16string_view kDefaultName = u"$$default$$";
inline constexpr std::u16string_view kEmailFolder = u"$$email$$";

// ReadStorageFile reads a container file in blocks of this size.
inline constexpr int32_t kReadBlockSize = 16384;

// Page record (little-endian), fields in this order; a text is a 4-byte
// count N and N bytes: the 8-bit text and one zero byte (empty: N = 1).
//   1 ContentType text      6 Reserved3 text     11 Reason text
//   2 Date double (8)       7 Level int32        12 Size int32
//   3 ErrorText text        8 URL text           13 State int32
//   4 Reserved1 text        9 Deleted byte (1/0) 14 Content: every byte left
//   5 Reserved2 text       10 BaseURL text
inline constexpr uint8_t kRecordDeleted = 1;
inline constexpr uint8_t kRecordNotDeleted = 0;

// The work folder's own entries sit at its root and start with "."; no
// local path does.
inline constexpr char kWorkFolderOwnPrefix = '.';
inline constexpr std::string_view kWorkFolderTemp = ".tmp";
inline constexpr std::string_view kWorkFolderTrash = ".trash";
inline constexpr std::string_view kWorkFolderSettings = ".settings";
inline constexpr std::string_view kWorkFolderLong = ".long";

}  // namespace mv::project
