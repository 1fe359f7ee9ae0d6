#pragma once
// The project file: a container set up as every project document sets it up,
// one file per link named by the local path rule with the link's fields as
// file tags, and the named files at its root. The routines here move a whole
// file into or out of the container; they take no lock of their own.
// Failures raise EVaultError (storage), EProjectFileError or EPageRecordError.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/page_record.h"
#include "document/project_format.h"
#include "document/project_guid.h"
#include "foundation/exception.h"
#include "foundation/mem_ini.h"
#include "storage/vault_storage.h"

namespace mv {

// A disk file that cannot be read, or a link file whose tags cannot be read
// back.
class EProjectFileError : public Exception {
public:
  using Exception::Exception;
};

// Whether the container file at Path (UTF-8) ends before pages its map says
// are in use, or inside a page (a file cut short), its header says it is
// damaged, or one of its last pages in use is not of its map's type or not
// its own (zeros where a write was lost). False for a file that cannot be
// read or is no plain container (its open tells).
bool ProjectFileCutShort(const std::string& Path);

// Gives a closed storage the project file's settings.
void SetupProjectStorage(TVaultStorage& Storage);
// For tests: called by SetupProjectStorage at its end (a disk's faults
// bound to the storage's host-file events); one for the whole process.
void SetProjectStorageHook(std::function<void(TVaultStorage& Storage)> Hook);

// FileExists that answers false, rather than raising, when a folder on the
// way is missing.
bool StorageFileExists(TVaultStorage& Storage, const std::u16string& Name);

// Whether a container name is that of a link file being replaced by a save
// or a link file's long fields (project_format.h): no link's own, and left
// out of listings and loads.
bool IsLinkFileTemp(std::u16string_view Name);

// The name of a link's file in the container (and, folded, of its record):
// the local path rule with DefaultName for a URL without a file name. An
// e-mail link lies below "$$email$$" under its address escaped with
// EscapeEmailName, so that the container takes any address as one name.
std::u16string StorageNameOf(std::u16string_view URL, std::u16string_view DefaultName = project::kDefaultName);

// Two pages whose URLs give one storage name lie in its slots: slot 1 is the
// name itself, slot N (2, 3, ...) the name with "~N" before the extension of
// its last part. A page lies in the first slot that is free or already its own.
std::u16string StorageSlotName(const std::u16string& Name, int Slot);
// The slot number a name's last part reads as (1 when it has no "~N").
int StorageSlotOf(std::u16string_view Name);
// What tells apart the pages of URLs that share a storage name: the URL's path
// and query (no fragment) as the link lists tell URLs apart (letter case kept,
// escapes' hex digits folded; engine/links_index.h), in the 8-bit form of the
// URL tag. Scheme and host the storage name itself settles.
std::u16string StoredPageKey(std::u16string_view URL);
// Whether the page stored with the URL tag Stored (8-bit text) is URL's page,
// given that both URLs give its storage name. A file without a URL tag is taken
// as any URL's, as it always was.
bool StoredUrlIs(std::string_view Stored, std::u16string_view URL);
// The scheme and host of URL as the link lists tell them apart (folded), in the
// 8-bit form of the URL tag: the part StoredPageKey leaves out.
std::u16string StoredHostKey(std::u16string_view URL);
// Whether the page stored with the URL tag Stored is URL's own, its host
// spelt the same: two hosts may share a storage name ("site.test" and
// "www.site.test") and then each keeps a slot of its own. A file without a URL
// tag is taken as any URL's.
bool StoredUrlIsExactly(std::string_view Stored, std::u16string_view URL);

// Whether the container file Name may hold URL's page: Name is URL's storage
// name, or one of its slots, letter case aside (a record's folded path may
// have named it), or URL holds a "?" and Name an escape of a character
// outside 8 bits (the tag cannot spell the URL). A URL tag damaged in the
// file gives another name.
bool StoredNameFits(std::u16string_view Name, std::u16string_view URL);

// "%" becomes "%25", then each of ":", "/", "\", "?", "*", "<", ">", "|", the
// control bytes and DEL "%XX" (upper-case hexadecimal). Unescape undoes it.
std::string EscapeEmailName(std::string_view Address);
std::string UnescapeEmailName(std::string_view Name);

// Which link tags a container file has: bit (id - 0x8000).
using TTagSet = uint32_t;
inline bool HasTag(TTagSet Tags, uint16_t Id) { return Id >= 0x8000 && Id < 0x8020 && (Tags >> (Id - 0x8000)) & 1; }
// Set in a TTagSet when a text tag holds exactly kLongFieldPrefix bytes: its
// field may go on in the file's companion (ReadLongFields).
inline constexpr TTagSet kMayHaveLongFields = 1;
// What QueueDamagedPages did: Ready pages put back in the Queue because their
// own file is damaged, and link files removed that nothing could be done with.
// Links queued again because their files were lost are neither.
struct TDamagedPages {
  int64_t Queued = 0;
  int64_t Removed = 0;
};
// After a repair or a save that did not end: every page in state Ready (or
// without a state tag) whose content no longer matches its digest tag, or
// cannot be read, is put back in state Queue, to be fetched again; so is a
// page whose long fields are damaged, with the heads its tags keep (a page
// of another state keeps its state), or, when its URL is the field lost, its
// file goes. After a repair (Repaired) a Ready page without a digest is
// queued too (nothing vouches for its bytes), as is a full tag without its
// companion, and a file whose tags cannot be read is removed. Every page whose
// bytes match its digest stays Ready. With RefindLostLinks, after a repair or
// when a file was removed, the links that those intact pages hold (HTML, CSS)
// and that neither a link file nor "BulkLinks.dat" holds are queued again, so
// that links lost with their files are found without fetching a page.
TDamagedPages QueueDamagedPages(TVaultStorage& Storage, bool Repaired = false, bool RefindLostLinks = false);
// Whether the content of the container file Name matches Digest: nullopt, having
// read nothing, when it is longer than MaxBytes; false when it cannot be read.
// Size, when given, gets the content's size once known.
std::optional<bool> ContentMatchesDigest(TVaultStorage& Storage, const std::u16string& Name, uint32_t Digest,
                                         uint64_t MaxBytes, uint64_t* Size = nullptr);
// The digest tag of a listed file, when it has one.
std::optional<uint32_t> ListedDigest(const VaultFolderListing& Listing, const VaultFolderListing::Entry& File);
// Completes the fields of Record that the companion of Name holds whole; nothing
// when it has none. Raises EProjectFileError when the companion does not read
// to its end, fails its digest, or a field does not go on from its tag's head
// or holds a zero unit.
void ReadLongFields(TVaultStorage& Storage, const std::u16string& Name, TFileContentInfo& Record);

// The tags a page record gives its link file, in the order they are set,
// each under its condition (empty texts, and a size of 0, are left out).
std::vector<VaultFileTag> RecordTags(const TFileContentInfo& Record);
// Sets the fields of Record that Tags carry (the others stay as they are)
// and answers which link tags there were. A tag of the wrong size raises
// EProjectFileError.
TTagSet RecordFromTags(const std::vector<VaultFileTag>& Tags, TFileContentInfo& Record);
// The same from the tags of one file of a folder listing.
TTagSet RecordFromTags(const VaultFolderListing& Listing, const VaultFolderListing::Entry& File,
                       TFileContentInfo& Record);
// Reads a link file's tags (one path lookup) and, with WithContent, its data
// into Record. A missing file raises EVaultError.
TTagSet ReadStorageRecord(TVaultStorage& Storage, const std::u16string& Name, TFileContentInfo& Record,
                          bool WithContent);
// The tags alone, with one path lookup: false, and Record untouched, when the
// container has no file Name. Digest, when given, gets its digest tag.
bool ReadStorageTagsIfAny(TVaultStorage& Storage, const std::u16string& Name, TFileContentInfo& Record,
                          TTagSet& Found, std::optional<uint32_t>* Digest = nullptr);
// The same with the file opened once for its tags and its data: false, and
// Record untouched, when the container has no file Name. The data is read
// when WithContent, given the fields the tags set, answers true; data that
// ends short of the file's size raises EProjectFileError. Digest, when given,
// gets the file's digest tag (none when it has none).
bool ReadStorageRecordIfAny(TVaultStorage& Storage, const std::u16string& Name, TFileContentInfo& Record,
                            TTagSet& Found, const std::function<bool(const TFileContentInfo&)>& WithContent,
                            std::optional<uint32_t>* Digest = nullptr);
// The CRC-32 a digest tag holds of Bytes.
uint32_t ContentDigest(std::string_view Bytes);

// Writes one container file. With AsPageRecord, Source is a page record: the
// file Name is replaced by the record's content and tags, or removed (with
// its folder when that is left empty) when the record is marked deleted; a
// tag too big for the container raises before anything changes. Without it,
// Source's bytes become the file Name: written to Name + ".tmp" first and
// then moved over Name, so that Name is always whole.
void WriteStorageFile(TVaultStorage& Storage, std::string_view Source, const std::u16string& Name,
                      bool AsPageRecord);
// Writes a page record as WriteStorageFile does, from its fields and its
// content read in bounded blocks from Content (Fields.Content when null).
void WriteStorageRecord(TVaultStorage& Storage, const TFileContentInfo& Fields, const TRecordContent* Content,
                        const std::u16string& Name);
// Sets the tags Fields give on the existing container file Name, its content
// and its other tags as they are.
void WriteStorageRecordTags(TVaultStorage& Storage, const TFileContentInfo& Fields, const std::u16string& Name);
// The same from the disk file DiskPath (UTF-8).
void WriteStorageFileFromDisk(TVaultStorage& Storage, const std::u16string& Name, const std::string& DiskPath,
                              bool AsPageRecord);
// Appends the whole container file Name to Dest: a file of up to 16384 bytes
// in one block of 16384, a larger one in blocks of its size (64 MiB at most).
void ReadStorageFile(TVaultStorage& Storage, const std::u16string& Name, std::string& Dest);

// Hands the container file Name to Block in bounded blocks, in order.
void ReadStorageContent(TVaultStorage& Storage, const std::u16string& Name,
                        const std::function<void(std::string_view Block)>& Block);

// A container file's content read in blocks, never held whole. The storage
// must stay open, and the file unchanged, while it is read.
class TStorageFileContent final : public TRecordContent {
public:
  TStorageFileContent(TVaultStorage& Storage, const std::u16string& Name);
  ~TStorageFileContent() override;
  uint64_t Size() const override { return size_; }
  size_t Read(uint64_t Offset, char* Dest, size_t Count) const override;

private:
  std::unique_ptr<TVaultStream> stream_;
  uint64_t size_ = 0;
};

// "settings.dat": written from the INI text as a named file; read into Ini
// (false, Ini untouched, when the container has none).
void WriteSettingsFile(TVaultStorage& Storage, const MemIni& Ini);
bool ReadSettingsFile(TVaultStorage& Storage, MemIni& Ini);
// "Default" "GUID" of a settings text; a missing or malformed value gives
// the null GUID.
TGUID ReadProjectGuid(const MemIni& Ini);
void WriteProjectGuid(MemIni& Ini, const TGUID& Guid);

}  // namespace mv
