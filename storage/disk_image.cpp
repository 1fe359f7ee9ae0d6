/*
 * Formats a file as a fixed-size image by settling the layout first and writing afterwards. The
 * area sizes go into an ImageLayout, and the FAT geometry is computed from them before the boot
 * sector that stores it is built. The structures with non-zero bytes are then kept in memory as
 * pieces, and the writer walks the image in 64 KB steps, laying those pieces over zeros. A sparse
 * run takes the same walk but writes just the listed ranges. The overload that takes a name opens
 * or creates the file, hands it to the overload that takes a handle, and closes it.
 */
#include "storage/disk_image.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "storage/byte_order.h"
#include "storage/host_services.h"
#include "storage/page_format.h"
#include "storage/result_codes.h"

namespace mv {

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kChunkSize = 64 * 1024;
constexpr uint64_t kFat12Limit = 2092544;
constexpr uint64_t kFat16ClusterSpan = 33549312;
// 256 entries of 32 bytes make 16 sectors. The 256 has to match the entry count that fatBootSector
// stores at offset 17.
constexpr uint32_t kRootDirectorySectors = 256 * 32 / kSectorSize;
// Exactly eight characters, because the boot sector copies eight bytes and no terminator.
constexpr char kOemName[] = "MVIMAGE ";

// One structure of the image: its bytes and where they go.
struct Piece {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// The three areas lie in the order R, S, F and add up to imageSize. All sizes and offsets are in
// bytes from the start of the image.
struct ImageLayout {
  uint32_t pageSize = 0;
  uint64_t imageSize = 0;
  uint64_t reserved = 0;     // R: in front, for the boot record
  uint64_t storageSize = 0;  // S: the storage area
  uint64_t fatSize = 0;      // F: the FAT volume at the end
  bool fat16 = false;
  uint32_t sectorsPerCluster = 0;
  uint32_t sectorsPerFat = 0;
  std::vector<Piece> pieces;
  // Byte ranges [first, second) that a sparse run writes.
  std::vector<std::pair<uint64_t, uint64_t>> sparseRanges;

  uint64_t fatStart() const { return reserved + storageSize; }
};

// Clusters are counted over the whole volume, including its boot sector, FAT and root directory. A
// FAT sector holds 256 entries of 16 bits or 341 whole entries of 12 bits. For 256 KB that is 512
// clusters and 2 FAT sectors; for 40 MB it is FAT16 with 2 sectors a cluster, 40960 clusters and
// 160 FAT sectors.
void computeFatGeometry(ImageLayout& l) {
  l.fat16 = l.fatSize >= kFat12Limit;
  l.sectorsPerCluster = l.fat16 ? uint32_t((l.fatSize + kFat16ClusterSpan - 1) / kFat16ClusterSpan) : 1;
  uint64_t clusters = l.fatSize / (uint64_t(l.sectorsPerCluster) * kSectorSize);
  uint64_t perSector = l.fat16 ? 256 : 341;
  l.sectorsPerFat = uint32_t((clusters + perSector - 1) / perSector);
}

// The partition table starts at byte 446 with 16 bytes a slot. Start and size are stored in
// sectors, and the cylinder/head/sector fields stay zero.
void addPartition(uint8_t* mbr, int slot, uint8_t type, uint64_t start, uint64_t size) {
  uint8_t* e = mbr + 446 + 16 * slot;
  e[4] = type;
  storeLE32(e + 8, uint32_t(start / kSectorSize));
  storeLE32(e + 12, uint32_t(size / kSectorSize));
}

Piece bootRecord(const ImageLayout& l) {
  Piece p{0, std::vector<uint8_t>(kSectorSize, 0)};
  uint8_t* b = p.bytes.data();
  b[0] = 0xE9;
  b[1] = 0xFD;
  b[2] = 0xFF;
  // Without a storage the FAT volume takes slot 0; otherwise the storage comes first and the
  // volume, if there is one, follows in slot 1.
  if (l.storageSize == 0) {
    addPartition(b, 0, 6, l.fatStart(), l.fatSize);
  } else {
    addPartition(b, 0, 0x74, l.reserved, l.storageSize);
    if (l.fatSize) addPartition(b, 1, 6, l.fatStart(), l.fatSize);
  }
  b[510] = 0x55;
  b[511] = 0xAA;
  return p;
}

// Needs computeFatGeometry to have run, since it stores the cluster and FAT sizes found there.
Piece fatBootSector(const ImageLayout& l) {
  Piece p{l.fatStart(), std::vector<uint8_t>(kSectorSize, 0)};
  uint8_t* b = p.bytes.data();
  b[0] = 0xEB;
  b[1] = 0xFE;
  b[2] = 0x90;
  std::memcpy(b + 3, kOemName, 8);
  storeLE16(b + 11, uint16_t(kSectorSize));
  b[13] = uint8_t(l.sectorsPerCluster);
  // With one reserved sector, the boot sector itself, the FAT begins in the volume's second
  // sector, where fatStart puts its piece.
  storeLE16(b + 14, 1);  // reserved sectors
  b[16] = 1;             // FATs
  storeLE16(b + 17, 256);
  uint64_t sectors = l.fatSize / kSectorSize;
  // The 16-bit count is used while it fits. From 65536 sectors (32 MB) on it stays zero and the
  // 32-bit field holds the count, as for the 81920 sectors of 40 MB.
  if (sectors < 65536) storeLE16(b + 19, uint16_t(sectors));
  else storeLE32(b + 32, uint32_t(sectors));
  b[21] = 0xF0;
  storeLE16(b + 22, uint16_t(l.sectorsPerFat));
  storeLE16(b + 24, 128);
  storeLE16(b + 26, 2);
  b[38] = 0x29;
  std::memset(b + 43, ' ', 11);
  std::memcpy(b + 54, l.fat16 ? "FAT16   " : "FAT12   ", 8);
  b[510] = 0x55;
  b[511] = 0xAA;
  return p;
}

// The first two FAT entries are reserved and repeat the media byte 0xF0 of the boot sector. They
// fill three bytes in FAT12 and four in FAT16; the zeros behind them mark free clusters.
Piece fatStart(const ImageLayout& l) {
  Piece p{l.fatStart() + kSectorSize, std::vector<uint8_t>(kSectorSize, 0)};
  uint8_t* b = p.bytes.data();
  b[0] = 0xF0;
  b[1] = 0xFF;
  b[2] = 0xFF;
  if (l.fat16) b[3] = 0xFF;
  return p;
}

// Builds pages 0 to 2, so the caller must have checked that the storage has at least three pages.
// Each push_back copies the buffer, which lets the next page reuse it.
void buildStoragePieces(ImageLayout& l, std::u16string_view logo) {
  const uint32_t P = l.pageSize;
  std::vector<uint8_t> page(P);
  BuildMapPageZero(page.data(), P);
  l.pieces.push_back({l.reserved, page});
  BuildHeaderPage(page.data(), P, false, logo, MakeStorageId());
  storeLE16(page.data() + hoFixedSize, 1);
  // A volume behind the storage must stay out of its reach.
  if (l.fatSize) storeLE32(page.data() + hoPageLimit, uint32_t(l.storageSize / P));
  l.pieces.push_back({l.reserved + P, page});
  BuildRootDirectoryPage(page.data(), P, CurrentUtcDateTime());
  l.pieces.push_back({l.reserved + 2 * uint64_t(P), page});
}

void buildSparseRanges(ImageLayout& l) {
  const uint64_t P = l.pageSize;
  if (l.reserved) l.sparseRanges.emplace_back(0, kSectorSize);
  if (l.storageSize) {
    l.sparseRanges.emplace_back(l.reserved, l.reserved + 3 * P);
    const uint64_t pages = l.storageSize / P;
    // Map pages recur every P / 2 pages, and page 0 is already in the range above. No piece covers
    // the later ones, so they are written as zeros, which clears old contents from an existing
    // file. With 1024-byte pages they are pages 512, 1024 and so on.
    for (uint64_t m = P / 2; m < pages; m += P / 2)
      l.sparseRanges.emplace_back(l.reserved + m * P, l.reserved + (m + 1) * P);
  }
  if (l.fatSize) {
    // Boot sector, the FAT and the whole root directory.
    uint64_t bytes = (uint64_t(l.sectorsPerFat) + 1 + kRootDirectorySectors) * kSectorSize;
    // A volume that takes the rest of a tiny image can be smaller than these structures, so the
    // range is cut at its end.
    l.sparseRanges.emplace_back(l.fatStart(), l.fatStart() + std::min(bytes, l.fatSize));
  }
}

// The image's bytes in [pos, pos + length): zeros with the pieces laid over.
void imageBytes(const ImageLayout& l, uint64_t pos, uint8_t* out, size_t length) {
  std::memset(out, 0, length);
  for (const Piece& p : l.pieces) {
    // Copies just the overlap of the piece and the requested range; a piece outside it gives from
    // >= to and is skipped.
    uint64_t from = std::max(pos, p.offset);
    uint64_t to = std::min(pos + length, p.offset + p.bytes.size());
    if (from < to) std::memcpy(out + (from - pos), p.bytes.data() + (from - p.offset), size_t(to - from));
  }
}

// Returns the first write error or vrInterrupted at once, leaving what was already written in
// place.
int32_t writeImage(HostFile& file, const ImageLayout& l, bool sparse, void* user,
                   const StorageProgressHandler& progress) {
  std::vector<uint8_t> chunk;
  try {
    chunk.resize(kChunkSize);
  } catch (const std::bad_alloc&) {
    return vrOutOfMemory;
  }
  const uint64_t total = l.imageSize / kSectorSize;
  // Positions are in sectors. An empty handler never stops the run.
  auto report = [&](uint64_t position) {
    bool stop = false;
    if (progress) progress(user, poFormating, position, total, 0xFFFFFFFF, stop);
    return stop ? vrInterrupted : 0;
  };
  for (uint64_t pos = 0; pos < l.imageSize; pos += kChunkSize) {
    uint64_t end = std::min<uint64_t>(pos + kChunkSize, l.imageSize);
    if (!sparse) {
      imageBytes(l, pos, chunk.data(), size_t(end - pos));
      int32_t rc = file.write(chunk.data(), size_t(end - pos), pos);
      if (rc != 0) return rc;
    } else {
      for (auto [first, last] : l.sparseRanges) {
        // Clipping each range to the current 64 KB window keeps it within the chunk buffer and
        // keeps progress in step with a full run.
        uint64_t from = std::max(pos, first);
        uint64_t to = std::min(end, last);
        if (from >= to) continue;
        imageBytes(l, from, chunk.data(), size_t(to - from));
        int32_t rc = file.write(chunk.data(), size_t(to - from), from);
        if (rc != 0) return rc;
      }
    }
    int32_t rc = report(end / kSectorSize);
    if (rc != 0) return rc;
  }
  return report(total);
}

// Size of the image: the file's size, in whole pages (and whole sectors, so
// that a volume at the end starts on a sector).
uint64_t usableSize(uint64_t size, uint32_t pageSize) {
  // With 256-byte pages the unit is a sector, so 1300 bytes become 1024.
  uint64_t unit = std::max(pageSize, kSectorSize);
  return size / unit * unit;
}

}  // namespace

int32_t FatVolumeSize(uint32_t layoutFlags, uint64_t imageSize, uint64_t reserved, uint64_t& volumeSize) {
  static const uint64_t kSizes[] = {0, 64 << 10, 256 << 10, 1 << 20, 2 << 20, 4 << 20, 8 << 20, 16 << 20};
  // Bit 0 is lfSparse, so the code sits one bit up: flag value 4 is code 2, a volume of 256 KB.
  uint32_t code = (layoutFlags & lfFatSizeMask) >> 1;
  if (code < 8) {
    volumeSize = kSizes[code];
  } else if (code == 8) {
    // Code 8 gives the volume everything behind the reserve, which leaves no storage.
    if (imageSize >= (uint64_t(1) << 32) || imageSize < reserved) return vrInvalidParameter;
    volumeSize = imageSize - reserved;
  } else {
    return vrInvalidParameter;
  }
  // Also refuses a reserve larger than the image, so the caller's subtraction for the storage size
  // can't wrap. volumeSize is already set here and counts only when 0 is returned.
  if (volumeSize + reserved > imageSize) return vrInvalidParameter;
  return 0;
}

int32_t FormatFatImage(StorageContext& context, HostFile& file, uint64_t totalSize, uint32_t pageSize,
                       std::u16string_view logo, uint32_t layoutFlags, void* progressUser,
                       const StorageProgressHandler& progress) {
  if (context.open) return vrStorageActive;
  if (PageShiftOf(pageSize) == 0) return vrInvalidPageSize;
  int32_t rc = 0;
  if (totalSize != 0) {
    rc = file.setSize(usableSize(totalSize, pageSize));
    if (rc != 0) return rc;
  }
  uint64_t fileSize = 0;
  // The size is read back in both cases, so a new and an existing file go through the same
  // calculation. Bytes behind the last whole unit are not written.
  rc = file.getSize(fileSize);
  if (rc != 0) return rc;

  ImageLayout l;
  l.pageSize = pageSize;
  l.imageSize = usableSize(fileSize, pageSize);
  // Page 0 must start on a page boundary, whatever the page size.
  l.reserved = (layoutFlags & lfBootRecord) ? std::max<uint64_t>(kBootRecordReserve, pageSize) : 0;
  rc = FatVolumeSize(layoutFlags, l.imageSize, l.reserved, l.fatSize);
  if (rc != 0) return rc;
  l.storageSize = l.imageSize - l.reserved - l.fatSize;
  // A storage needs its map page, header page and root directory page.
  if (l.storageSize != 0 && l.storageSize < 3 * uint64_t(pageSize)) return vrInvalidParameter;
  if (l.storageSize == 0 && l.fatSize == 0) return vrInvalidParameter;
  // The page count has to fit the 32-bit page limit in the header.
  if (l.storageSize / pageSize > 0xFFFFFFFFu) return vrInvalidParameter;
  if (l.fatSize) computeFatGeometry(l);
  if (l.reserved) l.pieces.push_back(bootRecord(l));
  if (l.storageSize) buildStoragePieces(l, logo);
  if (l.fatSize) {
    l.pieces.push_back(fatBootSector(l));
    l.pieces.push_back(fatStart(l));
  }
  const bool sparse = (layoutFlags & lfSparse) != 0;
  if (sparse) buildSparseRanges(l);
  rc = writeImage(file, l, sparse, progressUser, progress);
  // Flushed only when the whole image was written.
  if (rc == 0) rc = file.flush();
  return rc;
}

int32_t FormatFatImage(StorageContext& context, const std::u16string& name, uint64_t totalSize, uint32_t pageSize,
                       std::u16string_view logo, uint32_t layoutFlags, void* progressUser,
                       const StorageProgressHandler& progress) {
  // Checked here as well as in the other overload, so that a refused call returns before create
  // can overwrite an existing file.
  if (context.open) return vrStorageActive;
  if (PageShiftOf(pageSize) == 0) return vrInvalidPageSize;
  std::unique_ptr<HostFile> file;
  int32_t rc = 0;
  if (totalSize == 0) {
    bool readOnly = false;
    rc = context.fileSystem->open(name, readOnly, false, file);
    if (rc == 0 && readOnly) rc = vrReadOnlyStorage;
  } else {
    rc = context.fileSystem->create(name, true, false, file);
  }
  if (rc == 0) rc = FormatFatImage(context, *file, totalSize, pageSize, logo, layoutFlags, progressUser, progress);
  // Runs on failure too, for instance when the file opened but turned out to be read-only.
  if (file) keepFirstFailure(rc, file->close());
  return rc;
}

}  // namespace mv
