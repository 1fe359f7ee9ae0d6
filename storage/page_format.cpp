/*
 * Converts storage pages between byte orders in place, builds the first three pages of a new
 * storage and finds where page 0 lies in a host file. The builders store values low byte first,
 * the order ConvertPageByteOrder expects when toDisk is true. That function finds the page kind
 * from the first u16 and passes the rest to a converter for that layout. FindPageZero relies on
 * the entries BuildMapPageZero writes: entry 0 gives the page size and entry 1 marks the page and
 * shows its byte order.
 */
#include "storage/page_format.h"

#include <cstring>
#include <vector>

#include "storage/byte_order.h"
#include "storage/host_file.h"
#include "storage/result_codes.h"

namespace mv {

const char16_t kDefaultStorageLogo[] = u"Mirravane Storage File";

// Returns k where the size is 1 << k, so 1024 gives 10. A size that is no power of two, or is
// outside the permitted range, gives 0.
uint32_t PageShiftOf(uint32_t pageSize) {
  for (uint32_t k = kMinPageShift; k <= kMaxPageShift; ++k)
    if (pageSize == (1u << k)) return k;
  return 0;
}

// Fields before the name are u32 and the rest is swapped as u16 units. Swapping twice restores the
// entry, so one function serves both directions.
void ConvertDirectoryEntry(uint8_t* entry) {
  for (uint32_t off = 0; off < deName; off += 4) swapInPlace32(entry + off);
  for (uint32_t off = deName; off < kEntrySize; off += 2) swapInPlace16(entry + off);
}

namespace {

// Reads a u16 in engine order whether or not it has been swapped yet.
struct Converter {
  uint8_t* p;
  bool toDisk;
  // Towards disk the value is readable before the swap, from disk only after it. Disk bytes 00 02
  // load as 0x0200 and read 0x0002 once swapped.
  uint16_t swap16At(uint32_t off) {
    uint16_t before = loadLE16(p + off);
    swapInPlace16(p + off);
    return toDisk ? before : loadLE16(p + off);
  }
};

void convertRecord(uint8_t* r, uint16_t kind, uint32_t size) {
  // A field that would cross the end of the record is left alone, so a short record never changes
  // the bytes of the next one.
  auto u32 = [&](uint32_t off) { if (off + 4 <= size) swapInPlace32(r + off); };
  u32(rhValue);
  u32(rhOutOfLine);
  switch (kind) {
    case rkInfo:
      for (uint32_t off = irTimes; off + 8 <= size && off < irFileSize; off += 8) swapInPlace64(r + off);
      // The size goes as two u32 halves.
      u32(irFileSize);
      u32(irFileSize + 4);
      break;
    case rkEntryTable:
      for (uint32_t off = kRecordHeaderSize; off + kEntrySize <= size; off += kEntrySize) ConvertDirectoryEntry(r + off);
      break;
    case rkFileEncryption:
      // Only the mode is a number here; the other bytes of the record keep their order.
      u32(kRecordHeaderSize + edMode);
      break;
    case rkLinkData:
      for (uint32_t off = kRecordHeaderSize; off + 2 <= size; off += 2) swapInPlace16(r + off);
      break;
    default:
      break;
  }
}

void convertObjectHeaderPage(Converter& c, uint32_t pageSize) {
  swapInPlace32(c.p + phParentId);
  uint32_t inUse = c.swap16At(ohInUse);
  // The stored end may be larger than the page in a damaged file, so the walk is held to the page
  // size.
  uint32_t limit = inUse < pageSize ? inUse : pageSize;
  uint32_t off = ohRecords;
  while (off + 4 <= limit) {
    uint16_t kind = c.swap16At(off + rhKind);
    uint32_t size = c.swap16At(off + rhSize);
    // A size of 0 would keep the loop on the same record for ever, and one past the limit would
    // swap bytes outside the used area. The walk stops there, with the kind and size already
    // swapped.
    if (size < kRecordHeaderSize || off + size > limit) break;
    convertRecord(c.p + off, kind, size);
    off += size;
  }
}

void convertHeaderPage(uint8_t* p) {
  swapInPlace16(p + hoTransactionsFlag);
  for (uint32_t off = hoLogoCr; off < hoLogoEnd; off += 2) swapInPlace16(p + off);
  for (uint32_t off : {hoVersion, hoVersion2, hoLastObjectId, hoTransactionSequence}) swapInPlace32(p + off);
  swapInPlace16(p + hoConst160);
  swapInPlace16(p + hoConst162);
  swapInPlace32(p + hoConst164);
  swapInPlace32(p + hoConst168);
  ConvertDirectoryEntry(p + hoRootEntry);
  for (uint32_t off : {hoPageLimit, hoFlags, hoStorageId}) swapInPlace32(p + off);
}

}  // namespace

void ConvertPageByteOrder(uint8_t* page, uint32_t pageSize, bool toDisk) {
  Converter c{page, toDisk};
  // Must be read before anything is swapped. A first u16 equal to the page shift, 10 for 1024-byte
  // pages, marks a map page, which is u16 entries throughout.
  uint16_t first = toDisk ? loadLE16(page) : swap16(loadLE16(page));
  if (first == PageShiftOf(pageSize)) {
    for (uint32_t off = 0; off < pageSize; off += 2) swapInPlace16(page + off);
    return;
  }
  uint16_t type = c.swap16At(phType);
  swapInPlace32(page + phOwnIndex);
  swapInPlace32(page + phLink);
  // The header page has its own layout after the link, so it must return before the chain fields
  // below are swapped.
  if (type == ptHeader) {
    convertHeaderPage(page);
    return;
  }
  for (uint32_t off : {phPrevious, phNext, phOwner, phPosition}) swapInPlace32(page + off);
  if (type != ptObjectHeader) {
    swapInPlace16(page + phRecordKind);
    swapInPlace16(page + phStoredBytes);
  }
  switch (type) {
    case ptNamePage:
    case ptLinkData:
      for (uint32_t off = kPageHeaderSize; off < pageSize; off += 2) swapInPlace16(page + off);
      break;
    case ptObjectHeader:
      convertObjectHeaderPage(c, pageSize);
      break;
    case ptEntryTable:
      for (uint32_t off = kPageHeaderSize; off + kEntrySize <= pageSize; off += kEntrySize)
        ConvertDirectoryEntry(page + off);
      break;
    // Other page types carry plain bytes after the page header, which have no byte order to
    // convert.
    default:
      break;
  }
}

void BuildMapPageZero(uint8_t* page, uint32_t pageSize) {
  std::memset(page, 0, pageSize);
  // FindPageZero reads the page size from this entry. Entries 1 and 2 describe the pages made by
  // BuildHeaderPage and BuildRootDirectoryPage, which carry those indexes.
  storeLE16(page + MapEntryOffset(0), uint16_t(PageShiftOf(pageSize)));
  storeLE16(page + MapEntryOffset(1), ptHeader);
  storeLE16(page + MapEntryOffset(2), ptObjectHeader);
}

void WriteLogo(uint8_t* header, std::u16string_view logo) {
  if (logo.empty()) logo = kDefaultStorageLogo;
  if (logo.size() > kLogoChars) logo = logo.substr(0, kLogoChars);
  storeLE16(header + hoLogoCr, 13);
  storeLE16(header + hoLogoLf, 10);
  // Clears the whole field first, so a shorter logo leaves no tail of a longer one. A logo of full
  // length has no zero after it, which is why ReadLogo also stops at kLogoChars.
  std::memset(header + hoLogo, 0, kLogoChars * 2);
  for (size_t i = 0; i < logo.size(); ++i) storeLE16(header + hoLogo + 2 * i, logo[i]);
}

std::u16string ReadLogo(const uint8_t* header) {
  std::u16string logo;
  for (uint32_t i = 0; i < kLogoChars; ++i) {
    char16_t c = loadLE16(header + hoLogo + 2 * i);
    if (c == 0) break;
    logo.push_back(c);
  }
  return logo;
}

void BuildHeaderPage(uint8_t* page, uint32_t pageSize, bool transactions, std::u16string_view logo,
                     uint32_t storageId) {
  std::memset(page, 0, pageSize);
  storeLE16(page + phType, ptHeader);
  storeLE32(page + phOwnIndex, 1);
  storeLE16(page + hoTransactionsFlag, transactions ? 1 : 0);
  WriteLogo(page, logo);
  storeLE32(page + hoVersion, kFormatVersion);
  storeLE32(page + hoVersion2, kFormatVersion);
  storeLE32(page + hoLastObjectId, 1);
  storeLE32(page + hoTransactionSequence, 1);
  storeLE16(page + hoConst160, kHeaderConst160);
  storeLE16(page + hoConst162, kHeaderConst162);
  storeLE32(page + hoConst164, kHeaderConst164);
  storeLE32(page + hoConst168, kHeaderConst168);
  uint8_t* root = page + hoRootEntry;
  SetEntryObjectId(root, 1);
  // Must agree with BuildRootDirectoryPage, which gives its page index 2 and owner 1, the object
  // id set here.
  SetEntryFirstHeaderPage(root, 2);
  SetEntryAttributes(root, faDirectory);
  storeLE32(page + hoFlags, hfJournalIndex);
  storeLE32(page + hoStorageId, storageId);
}

void BuildRootDirectoryPage(uint8_t* page, uint32_t pageSize, double now) {
  std::memset(page, 0, pageSize);
  storeLE16(page + phType, ptObjectHeader);
  storeLE32(page + phOwnIndex, 2);
  storeLE32(page + phPrevious, 1);
  storeLE32(page + phOwner, 1);
  // Holds the offset just past the last record, counted from the start of the page, not the number
  // of record bytes. convertObjectHeaderPage uses it as its limit.
  storeLE16(page + ohInUse, uint16_t(ohRecords + kInfoRecordSize));
  uint8_t* r = page + ohRecords;
  SetRecordKind(r, rkInfo);
  SetRecordSize(r, kInfoRecordSize);
  for (uint32_t i = 0; i < 3; ++i) SetInfoTime(r, i, now);
}

namespace {

bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// Reads a block, stops if it looks like page 0, and otherwise skips ahead past a FAT volume or to
// the first partition and tries again. The fields of found are meaningful only when 0 is returned,
// as some are set before the last check.
int32_t FindPageZero(HostFile& file, uint32_t blockSize, PageZeroLocation& found) {
  if (blockSize == 0) blockSize = 512;
  // The tests below read up to byte 511 of the block, so a smaller block would be read past its
  // end.
  if (blockSize < 512) return vrInvalidParameter;
  uint64_t fileSize = 0;
  int32_t rc = file.getSize(fileSize);
  if (rc != 0) return rc;
  std::vector<uint8_t> block(blockSize);
  uint64_t blockOffset = 0;
  for (;;) {
    uint64_t at = blockOffset * blockSize;
    if (at + blockSize > fileSize) return vrInvalidStorageFile;
    rc = file.read(block.data(), blockSize, at);
    if (rc != 0) return rc;
    const uint8_t* b = block.data();
    // Page 0 is a map page: its entry 1 names the header page.
    if (loadLE16(b + MapEntryOffset(1)) == ptHeader || loadBE16(b + MapEntryOffset(1)) == ptHeader) break;
    uint64_t skip = 0;
    uint32_t bytesPerSector = loadLE16(b + 11);
    if (isPowerOfTwo(bytesPerSector) && bytesPerSector >= 512 && loadLE16(b + 14) != 0 && (b[16] == 1 || b[16] == 2)) {
      if (bytesPerSector <= blockSize && !(b[bytesPerSector - 2] == 0x55 && b[bytesPerSector - 1] == 0xAA))
        return vrInvalidStorageFile;
      uint64_t sectors = loadLE16(b + 19);
      // In a FAT boot sector a zero 16-bit sector count means that the 32-bit count is used.
      if (sectors == 0) sectors = loadLE32(b + 32);
      uint64_t hostSectors = (fileSize - at) / bytesPerSector;
      // Skips the volume only if the file goes on after it. For 2880 sectors of 512 bytes that is
      // 2880 blocks of 512 or 360 blocks of 4096; otherwise skip stays 0 and the search fails.
      if (hostSectors > sectors) skip = sectors * bytesPerSector / blockSize;
    } else if (b[510] == 0x55 && b[511] == 0xAA) {
      // The start sector in the first entry of a partition table. It is added to blockOffset, so
      // it counts in units of blockSize.
      skip = loadLE32(b + 454);
      if (skip == 0) return vrInvalidStorageFile;
    } else {
      return vrInvalidStorageFile;
    }
    // Without progress the same block would be read for ever. As each skip is at least 1, the
    // search ends at the file size check at the latest.
    if (skip == 0) return vrInvalidStorageFile;
    blockOffset += skip;
  }
  found.bigEndian = loadLE16(block.data() + MapEntryOffset(1)) != ptHeader;
  uint32_t k = found.bigEndian ? loadBE16(block.data()) : loadLE16(block.data());
  if (!IsValidPageShift(k)) return vrInvalidStorageFile;
  found.pageShift = k;
  found.pageSize = 1u << k;
  uint64_t start = blockOffset * blockSize;
  // The start is returned in pages, so it must be a whole number of them. With 1024-byte pages,
  // byte 1048576 gives 1024, while byte 32256 leaves 512 over and is refused.
  if (start % found.pageSize != 0) return vrStorageCorrupted;
  found.startOffset = uint32_t(start / found.pageSize);
  return 0;
}

}  // namespace mv
