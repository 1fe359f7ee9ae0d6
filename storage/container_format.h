#pragma once
// The container file's layout by name: page types, the fields of every page,
// record and entry, the constants the header page carries, and the modes and
// options of the interfaces above it; small accessors read and write the
// fields. storage/FORMAT.md describes the format; page_format.h builds its
// pages and converts their byte order.

#include <cstdint>

#include "storage/byte_order.h"

namespace mv {

// ---------------------------------------------------------------- pages

// A page is 2^k bytes (k from 8 to 16): a 32-byte header, then its payload.
constexpr uint32_t kPageHeaderSize = 32;
constexpr uint32_t kMinPageShift = 8;
constexpr uint32_t kMaxPageShift = 16;
inline bool IsValidPageShift(uint32_t k) { return k >= kMinPageShift && k <= kMaxPageShift; }

// Page types.
constexpr uint16_t ptFree = 0;
constexpr uint16_t ptNamePage = 31;
constexpr uint16_t ptObjectHeader = 32;
constexpr uint16_t ptEntryTable = 33;
constexpr uint16_t ptFileData = 34;
constexpr uint16_t ptLinkData = 37;
constexpr uint16_t ptRootStream = 40;
constexpr uint16_t ptPageIndex = 43;
constexpr uint16_t ptHeader = 0x574E;
constexpr uint16_t ptTransactionList = 0xFFF0;
constexpr uint16_t ptOldJournalPages = 0xFFFD;
constexpr uint16_t ptOldJournalFree = 0xFFFE;
constexpr uint16_t ptJournalIndex = 0xFFFF;

// Common page header.
constexpr uint32_t phType = 0;
constexpr uint32_t phPendingType = 2;
constexpr uint32_t phOwnIndex = 4;
constexpr uint32_t phLink = 8;
constexpr uint32_t phPrevious = 12;
constexpr uint32_t phNext = 16;
constexpr uint32_t phOwner = 20;
constexpr uint32_t phPosition = 24;
constexpr uint32_t phExtra = 28;
// phExtra by page type: an object header page keeps its parent directory's
// id (u32); a page of an out-of-line record keeps the record's kind (u16)
// and, on data pages, the bytes of a compressed block stored in the page
// (u16; 0: the page holds plain data).
constexpr uint32_t phParentId = phExtra;
constexpr uint32_t phRecordKind = phExtra;
constexpr uint32_t phStoredBytes = phExtra + 2;

inline uint16_t PageType(const uint8_t* page) { return loadLE16(page + phType); }
inline uint16_t PageStoredBytes(const uint8_t* page) { return loadLE16(page + phStoredBytes); }
inline void SetPageStoredBytes(uint8_t* page, uint16_t bytes) { storeLE16(page + phStoredBytes, bytes); }

// ---------------------------------------------------------------- page map

// Every (P / 2)-th page, from page 0, is a map page: u16 entry i holds the
// type of the i-th page it covers; its own entry (0) holds k.
inline bool IsMapPageIndex(uint32_t page, uint32_t pageSize) { return page % (pageSize / 2) == 0; }
inline uint32_t MapEntryOffset(uint32_t entry) { return 2 * entry; }

// ---------------------------------------------------------------- header page (page 1)

constexpr uint32_t hoTransactionsFlag = 12;
constexpr uint32_t hoLogoCr = 14;
constexpr uint32_t hoLogoLf = 16;
constexpr uint32_t hoLogo = 18;
constexpr uint32_t kLogoChars = 62;
constexpr uint32_t hoLogoEnd = 142;
constexpr uint32_t hoVersion = 144;
constexpr uint32_t hoVersion2 = 148;
constexpr uint32_t hoLastObjectId = 152;
constexpr uint32_t hoTransactionSequence = 156;
constexpr uint32_t hoConst160 = 160;
constexpr uint32_t hoConst162 = 162;
constexpr uint32_t hoConst164 = 164;
constexpr uint32_t hoConst168 = 168;
constexpr uint32_t hoRootEntry = 172;
constexpr uint32_t hoFixedSize = 236;
constexpr uint32_t hoPageLimit = 240;
constexpr uint32_t hoFlags = 244;
constexpr uint32_t hoFirstJournalIndex = 248;
constexpr uint32_t hoStorageId = 252;

constexpr uint32_t kFormatVersion = 0x03000000;
// The values at 160 (u16), 162 (u16), 164 (u32) and 168 (u32): written by a
// format, checked and put back by a repair, read by nothing else.
constexpr uint16_t kHeaderConst160 = 1;
constexpr uint16_t kHeaderConst162 = 76;
constexpr uint32_t kHeaderConst164 = 64;
constexpr uint32_t kHeaderConst168 = 0;

// Header flags.
constexpr uint32_t hfCorrupted = 1;
constexpr uint32_t hfJournalIndex = 2;

// ---------------------------------------------------------------- object header pages and records

constexpr uint32_t ohInUse = 32;    // u16: bytes of the page in use
constexpr uint32_t ohRecords = 36;  // the first record

// The most bytes an object header page may have in use: the field is 16 bits
// wide, so a 65536-byte page stops one byte short.
inline uint32_t MaxHeaderInUse(uint32_t pageSize) { return pageSize < 65536 ? pageSize : 65535; }

// Record header: kind (u16), size in this page (u16, the header included), a
// value whose meaning depends on the kind (u32), the first page of data moved
// out of line (u32; 0: the data follows the header).
constexpr uint32_t rhKind = 0;
constexpr uint32_t rhSize = 2;
constexpr uint32_t rhValue = 4;
constexpr uint32_t rhOutOfLine = 8;
constexpr uint32_t kRecordHeaderSize = 12;

inline uint16_t RecordKind(const uint8_t* r) { return loadLE16(r + rhKind); }
inline uint32_t RecordSize(const uint8_t* r) { return loadLE16(r + rhSize); }
inline uint32_t RecordValue(const uint8_t* r) { return loadLE32(r + rhValue); }
inline uint32_t RecordOutOfLine(const uint8_t* r) { return loadLE32(r + rhOutOfLine); }
inline void SetRecordKind(uint8_t* r, uint16_t kind) { storeLE16(r + rhKind, kind); }
inline void SetRecordSize(uint8_t* r, uint32_t size) { storeLE16(r + rhSize, uint16_t(size)); }
inline void SetRecordValue(uint8_t* r, uint32_t value) { storeLE32(r + rhValue, value); }
inline void SetRecordOutOfLine(uint8_t* r, uint32_t page) { storeLE32(r + rhOutOfLine, page); }
inline const uint8_t* RecordData(const uint8_t* r) { return r + kRecordHeaderSize; }
inline uint8_t* RecordData(uint8_t* r) { return r + kRecordHeaderSize; }

// Record kinds.
constexpr uint16_t rkInfo = 0;
constexpr uint16_t rkEntryTable = 1;
constexpr uint16_t rkFileData = 2;
constexpr uint16_t rkFileEncryption = 3;
constexpr uint16_t rkUnused4 = 4;  // known to a repair, never written
constexpr uint16_t rkLinkData = 5;
constexpr uint16_t rkCompression = 6;
constexpr uint16_t rkStorageEncryption = 7;
constexpr uint16_t rkRootStream = 8;
constexpr uint16_t rkPageIndex = 11;
constexpr uint16_t rkFirstTag = 0x8000;
constexpr uint16_t rkLastTag = 0xCFFF;

// Entry information record (kind 0): three date-times (creation, last
// access, modification) and the file size.
constexpr uint32_t irTimes = 16;
constexpr uint32_t irFileSize = 40;
constexpr uint32_t kInfoRecordSize = 48;

// Time i: 0 creation, 1 last access, 2 modification (the bits of a time mask).
inline double InfoTime(const uint8_t* r, uint32_t i) { return loadLEDouble(r + irTimes + 8 * i); }
inline void SetInfoTime(uint8_t* r, uint32_t i, double time) { storeLEDouble(r + irTimes + 8 * i, time); }
inline uint64_t InfoFileSize(const uint8_t* r) { return loadLE64(r + irFileSize); }
inline void SetInfoFileSize(uint8_t* r, uint64_t size) { storeLE64(r + irFileSize, size); }

// Data of an encryption record (kinds 3 and 7): the mode (u32), then, when
// the mode is not 0, the 32-byte check value of the password.
constexpr uint32_t edMode = 0;
constexpr uint32_t edCheckValue = 4;
constexpr uint32_t kPlainEncryptionData = 4;
constexpr uint32_t kEncryptionData = 36;

// Data of a compression record (kind 6): kind (u32), level (u32), pages per
// block (u16), two bytes to spare.
constexpr uint32_t cdKind = 0;
constexpr uint32_t cdLevel = 4;
constexpr uint32_t cdPagesPerBlock = 8;
constexpr uint32_t kCompressionData = 12;

// ---------------------------------------------------------------- directory entries

// A 64-byte entry: object id, first object header page, attributes, name
// length in UTF-16 units, first name page (the rest of a long name), then the
// first 22 units of the name.
constexpr uint32_t kEntrySize = 64;
constexpr uint32_t kEntryInlineUnits = 22;
constexpr uint32_t deObjectId = 0;
constexpr uint32_t deFirstHeaderPage = 4;
constexpr uint32_t deAttributes = 8;
constexpr uint32_t deNameLength = 12;
constexpr uint32_t deFirstNamePage = 16;
constexpr uint32_t deName = 20;

inline uint32_t EntryObjectId(const uint8_t* e) { return loadLE32(e + deObjectId); }
inline uint32_t EntryFirstHeaderPage(const uint8_t* e) { return loadLE32(e + deFirstHeaderPage); }
inline uint32_t EntryAttributes(const uint8_t* e) { return loadLE32(e + deAttributes); }
inline uint32_t EntryNameLength(const uint8_t* e) { return loadLE32(e + deNameLength); }
inline uint32_t EntryFirstNamePage(const uint8_t* e) { return loadLE32(e + deFirstNamePage); }
inline char16_t EntryNameUnit(const uint8_t* e, uint32_t i) { return char16_t(loadLE16(e + deName + 2 * i)); }
inline void SetEntryObjectId(uint8_t* e, uint32_t id) { storeLE32(e + deObjectId, id); }
inline void SetEntryFirstHeaderPage(uint8_t* e, uint32_t page) { storeLE32(e + deFirstHeaderPage, page); }
inline void SetEntryAttributes(uint8_t* e, uint32_t attributes) { storeLE32(e + deAttributes, attributes); }
inline void SetEntryNameLength(uint8_t* e, uint32_t length) { storeLE32(e + deNameLength, length); }
inline void SetEntryFirstNamePage(uint8_t* e, uint32_t page) { storeLE32(e + deFirstNamePage, page); }
inline void SetEntryNameUnit(uint8_t* e, uint32_t i, char16_t unit) { storeLE16(e + deName + 2 * i, unit); }

// Attribute bits of an entry.
constexpr uint32_t faFile = 0x0001;
constexpr uint32_t faDirectory = 0x0002;
constexpr uint32_t faReserved = 0x0004;
constexpr uint32_t faCompressed = 0x0008;
constexpr uint32_t faEncrypted = 0x0010;
constexpr uint32_t faSymbolicLink = 0x0020;
constexpr uint32_t faReadOnly = 0x0040;
constexpr uint32_t faHidden = 0x1000;
// The bits the engine keeps to itself.
constexpr uint32_t faEngineMask = 0xE03F;

// ---------------------------------------------------------------- journal

// Journal index page: from offset 12, pairs of a transaction id and the first
// list page of that transaction (id 0: a free pair).
constexpr uint32_t kIndexPairsOffset = 12;
constexpr uint32_t kIndexPairSize = 8;
constexpr uint32_t ipTransactionId = 0;
constexpr uint32_t ipFirstListPage = 4;
inline uint32_t IndexPairOffset(uint32_t pair) { return kIndexPairsOffset + kIndexPairSize * pair; }
// Transaction list page: from offset 20, the numbers of the pages the
// transaction wrote (0 ends the list).
constexpr uint32_t kListNumbersOffset = 20;
// Older journal file: slot 0 lists committed ids from offset 4; its list
// pages (types 0xFFFD, 0xFFFE) list page numbers from offset 12. A slot
// carries its transaction's id at phLink.
constexpr uint32_t kOldJournalIdsOffset = 4;
constexpr uint32_t kOldJournalNumbersOffset = 12;

// ---------------------------------------------------------------- modes and options

// TVaultStorage.Open modes.
constexpr uint32_t omCreateNew = 0;     // the host file must not exist yet
constexpr uint32_t omCreateAlways = 1;  // an existing host file is overwritten
constexpr uint32_t omOpenExisting = 2;
constexpr uint32_t omOpenOrCreate = 3;

// TVaultStream modes: smCreate makes the file (an existing one is emptied);
// any other mode opens it, for writing when a write bit is set, denying others
// reading or writing by the deny bits.
constexpr uint16_t smCreate = 0xFFFF;
constexpr uint16_t smRead = 0x0000;
constexpr uint16_t smWriteMask = 0x0003;
constexpr uint16_t smDenyReadMask = 0x0010;
constexpr uint16_t smDenyWriteMask = 0x0030;

// Search options.
constexpr uint32_t sfFullPath = 0x0001;
constexpr uint32_t sfTimes = 0x0002;
constexpr uint32_t sfSize = 0x0004;
constexpr uint32_t sfDotEntries = 0x8000;

}  // namespace mv
