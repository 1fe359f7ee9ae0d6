#include "storage/check_repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <vector>

#include "storage/byte_order.h"
#include "storage/host_services.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_object.h"

namespace mv {

namespace {

// Ends the run from any depth with an engine or host code.
struct RunEnd {
  int32_t code;
};
void must(int32_t rc) {
  if (rc != 0) throw RunEnd{rc};
}

// What the table keeps of a page: its header and the bytes in use of a header page.
constexpr uint32_t kCopySize = ohRecords;
constexpr uint32_t kRootObjectId = 1;
constexpr uint8_t pfVisited = 1;
constexpr uint8_t pfChanged = 2;
constexpr uint8_t pfReached = 4;
constexpr uint8_t pfUnread = 8;
constexpr uint8_t pfNoTreePage = 16;  // as read: free, or no tree page at its place

bool isTreeType(uint16_t t) {
  switch (t) {
    case ptNamePage: case ptObjectHeader: case ptEntryTable: case ptFileData: case ptObjectHeader + rkUnused4:
    case ptLinkData: case ptRootStream: case ptPageIndex:
      return true;
    default:
      return false;
  }
}

// What the map says of a page that an engine without transactions hands out
// as free: journal pages are free once no transaction runs.
bool mapsAsFree(uint16_t t) { return t == ptFree || t >= ptTransactionList; }

bool isKnownKind(uint16_t kind) {
  switch (kind) {
    case rkInfo: case rkEntryTable: case rkFileData: case rkFileEncryption: case rkUnused4: case rkLinkData:
    case rkCompression: case rkStorageEncryption: case rkRootStream: case rkPageIndex:
      return true;
    default:
      return kind >= rkFirstTag && kind <= rkLastTag;
  }
}

// Record kinds whose data may leave the header page, into pages of type
// 32 + kind.
bool isOutOfLineKind(uint16_t kind) {
  return kind < 16 && kind != 0 && isTreeType(uint16_t(ptObjectHeader + kind));
}

// New entry information: the times now, the size 0.
void writeInfoRecord(uint8_t* r) {
  std::memset(r, 0, kInfoRecordSize);
  SetRecordSize(r, kInfoRecordSize);
  double now = CurrentUtcDateTime();
  for (uint32_t i = 0; i < 3; ++i) SetInfoTime(r, i, now);
}

// Calls fn(record, offset) for each well-formed record of a header page, in
// order, up to the bytes in use or a record of size 0. Returns the offset
// where the walk stopped and whether a record ran past the bytes in use.
template <typename Fn>
uint32_t walkRecords(const uint8_t* page, uint32_t inUse, bool& overrun, Fn fn) {
  overrun = false;
  uint32_t off = ohRecords;
  while (off < inUse) {
    if (inUse - off < 4) {
      overrun = true;
      break;
    }
    uint16_t size = uint16_t(RecordSize(page + off));
    if (size == 0) break;
    if (size < kRecordHeaderSize || off + size > inUse) {
      overrun = true;
      break;
    }
    fn(page + off, off);
    off += size;
  }
  return off;
}

void addEntryReferences(const uint8_t* entry, std::vector<uint32_t>& out) {
  if (EntryObjectId(entry) == 0) return;
  if (uint32_t hp = EntryFirstHeaderPage(entry)) out.push_back(hp);
  if (uint32_t np = EntryFirstNamePage(entry)) out.push_back(np);
}

class Repairer {
public:
  Repairer(StorageContext& context, const RepairOptions& options) : c_(context), o_(options) {}

  void run(const std::u16string& name);

private:
  StorageContext& c_;
  const RepairOptions& o_;
  uint32_t N_ = 0, P_ = 0, k_ = 0, half_ = 0;
  bool fixed_ = false;
  std::vector<std::array<uint8_t, kCopySize>> table_;
  std::vector<uint8_t> flags_;
  std::vector<uint16_t> mapped_;  // each page's entry in the map as read
  std::vector<uint8_t> header_;
  uint32_t maxId_ = 1;
  // Objects with a compression record: only their data pages may hold
  // compressed blocks.
  std::set<uint32_t> compressed_;
  bool revisit_ = false;
  // A check-only run keeps the pages it mends here instead of writing them.
  std::map<uint32_t, std::vector<uint8_t>> held_;
  std::map<uint32_t, std::vector<uint32_t>> refsCache_;

  // Table fields. A page the map called free is read when something refers
  // to it; sweeps over all pages look at what was read (rawType).
  uint8_t* T(uint32_t i) {
    if (flags_[i] & pfUnread) readLate(i);
    return table_[i].data();
  }
  uint16_t rawType(uint32_t i) const { return loadLE16(table_[i].data() + phType); }
  uint16_t type(uint32_t i) { return loadLE16(T(i) + phType); }
  uint32_t field(uint32_t i, uint32_t off) { return loadLE32(T(i) + off); }
  uint32_t link8(uint32_t i) { return field(i, phLink); }
  uint32_t prev(uint32_t i) { return field(i, phPrevious); }
  uint32_t next(uint32_t i) { return field(i, phNext); }
  uint32_t owner(uint32_t i) { return field(i, phOwner); }
  uint32_t position(uint32_t i) { return field(i, phPosition); }
  bool isMap(uint32_t i) const { return i % half_ == 0; }
  bool inStorage(uint32_t i) const { return i != 0 && i < N_ && !isMap(i); }
  // Data pages carry their file page index at offset 24, which has gaps:
  // the first of their chain is the one its header page names.
  bool isFirstOfChain(uint32_t i) {
    uint16_t t = type(i);
    if (t != ptFileData && t != ptLinkData && t != ptRootStream) return position(i) == 0;
    uint32_t p = prev(i);
    return !inStorage(p) || type(p) != t;
  }
  static bool isDataType(uint16_t t) { return t == ptFileData || t == ptLinkData || t == ptRootStream; }
  // Positions along a chain: an index page is its chain's next; a data page
  // holds the next file page, or, after the short last page of a compressed
  // block, a later one.
  bool follows(uint32_t i, uint32_t p) {
    uint16_t t = type(i);
    if (t == ptPageIndex) return position(i) == position(p) + 1;
    if (!isDataType(t)) return true;
    uint16_t stored = PageStoredBytes(T(p));
    if (compressed_.count(owner(i)) && stored > 0 && stored < P_ - kPageHeaderSize)
      return position(i) > position(p) && position(i) <= N_;
    return position(i) == position(p) + 1;
  }
  bool changed(uint32_t i) const { return (flags_[i] & pfChanged) != 0; }
  void setChanged(uint32_t i) { flags_[i] |= pfChanged; }

  void report(uint32_t operation, uint64_t position, uint64_t total) {
    if (!o_.progress) return;
    bool stop = false;
    o_.progress(o_.progressUser, operation, position, total, 0, stop);
    if (stop) throw RunEnd{vrInterrupted};
  }

  void openHostFile(const std::u16string& name);
  void completeJournal(const std::u16string& name);
  void locate();
  void readLate(uint32_t i);
  void validate(uint32_t i);
  void readPages();
  void checkEncryptionRecord();
  void markInvalidPages();
  void checkPages();
  void checkPage(uint32_t i);
  void checkHeader();
  bool checkEntry(uint8_t* entry, uint32_t entryPage);
  bool checkEntryTable(uint32_t i, std::vector<uint8_t>& page);
  bool checkHeaderPage(uint32_t i, std::vector<uint8_t>& page);
  void checkIndexPage(uint32_t i);
  bool backReferenceHolds(uint32_t i, uint32_t referrer);
  void dropLink(uint32_t i, uint32_t offset, uint32_t target);
  void dropIndexPage(uint32_t x);
  void unvisit(uint32_t i);
  void dropIndexList(uint32_t i, const std::vector<uint32_t>& listed);
  void markReached();
  void findCompressedObjects();
  void mendPlainDataPages();
  bool dropIndexesOfLostPages();
  void compareWithMap();
  void freeOrphans();
  void writeBack();
  void resetHeader();
  void rewritePageMap();

  void loadPage(uint32_t i, std::vector<uint8_t>& page);
  void storePage(uint32_t i, std::vector<uint8_t>& page);
  const std::vector<uint32_t>& referencesOf(uint32_t i);
  void resetHeaderPage(uint8_t* page, bool first);
};

void Repairer::unvisit(uint32_t i) {
  if (i == 0 || i >= N_) return;
  flags_[i] &= uint8_t(~pfVisited);
  revisit_ = true;
}

void Repairer::loadPage(uint32_t i, std::vector<uint8_t>& page) {
  page.resize(P_);
  auto held = held_.find(i);
  if (held != held_.end()) page = held->second;
  else must(ReadStoragePage(c_, page.data(), i));
  std::memcpy(page.data(), T(i), kPageHeaderSize);
}

// The table holds the 32-byte header; the page body (from offset 32) is the
// page's own.
void Repairer::storePage(uint32_t i, std::vector<uint8_t>& page) {
  std::memcpy(page.data(), T(i), kPageHeaderSize);
  std::memcpy(T(i) + kPageHeaderSize, page.data() + kPageHeaderSize, kCopySize - kPageHeaderSize);
  refsCache_.erase(i);
  if (o_.repair) {
    must(WriteStoragePage(c_, page.data(), i));
    held_.erase(i);
  } else {
    held_[i] = page;
  }
  flags_[i] &= uint8_t(~pfChanged);
}

// Pages a page names by its body: a header page's out-of-line records and
// inline entries, an entry table's entries, an index page's list; the header
// page's root entry.
const std::vector<uint32_t>& Repairer::referencesOf(uint32_t i) {
  auto cached = refsCache_.find(i);
  if (cached != refsCache_.end()) return cached->second;
  std::vector<uint32_t> out;
  if (i == 1) {
    addEntryReferences(header_.data() + hoRootEntry, out);
  } else if (inStorage(i)) {
    uint16_t t = type(i);
    if (t == ptObjectHeader || t == ptEntryTable || t == ptPageIndex) {
      std::vector<uint8_t> page;
      loadPage(i, page);
      const uint8_t* d = page.data();
      if (t == ptEntryTable) {
        for (uint32_t off = kPageHeaderSize; off + kEntrySize <= P_; off += kEntrySize) addEntryReferences(d + off, out);
      } else if (t == ptPageIndex) {
        for (uint32_t off = kPageHeaderSize; off + 4 <= P_; off += 4)
          if (uint32_t n = loadLE32(d + off)) out.push_back(n);
      } else {
        bool overrun = false;
        uint32_t inUse = std::min<uint32_t>(loadLE16(d + ohInUse), P_);
        walkRecords(d, inUse, overrun, [&](const uint8_t* r, uint32_t) {
          uint32_t x = RecordOutOfLine(r);
          if (x != 0) {
            out.push_back(x);
          } else if (RecordKind(r) == rkEntryTable) {
            uint32_t size = RecordSize(r);
            for (uint32_t e = kRecordHeaderSize; e + kEntrySize <= size; e += kEntrySize)
              addEntryReferences(r + e, out);
          }
        });
      }
    }
  }
  return refsCache_[i] = std::move(out);
}

void Repairer::resetHeaderPage(uint8_t* page, bool first) {
  std::memset(page + kPageHeaderSize, 0, P_ - kPageHeaderSize);
  storeLE16(page + ohInUse, uint16_t(ohRecords));
  if (!first) return;
  storeLE16(page + ohInUse, uint16_t(ohRecords + kInfoRecordSize));
  writeInfoRecord(page + ohRecords);
}

// ---------------------------------------------------------------- finding the storage

void Repairer::locate() {
  PageZeroLocation where;
  int32_t rc = FindPageZero(*c_.hostFile, 0, where);
  if (rc == vrInvalidStorageFile) {
    // Page 0 lost its page size: find the header page where page 1 would
    // lie for each size.
    uint8_t probe[256];
    for (uint32_t k = kMinPageShift; k <= kMaxPageShift && rc != 0; ++k) {
      if (c_.hostFile->read(probe, sizeof probe, uint64_t(1) << k) != 0) break;
      bool little = loadLE16(probe) == ptHeader;
      if (!little && loadBE16(probe) != ptHeader) continue;
      where.bigEndian = !little;
      where.pageShift = k;
      where.pageSize = 1u << k;
      where.startOffset = 0;
      rc = 0;
    }
  }
  must(rc);
  c_.bigEndian = where.bigEndian;
  c_.pageShift = k_ = where.pageShift;
  c_.pageSize = P_ = where.pageSize;
  c_.payloadSize = P_ - kPageHeaderSize;
  c_.startOffset = where.startOffset;
  {
    StorageLock io(c_.ioLock);
    c_.ioScratch.assign(P_, 0);
  }
  half_ = P_ / 2;
  uint64_t size = 0;
  must(c_.hostFile->getSize(size));
  uint64_t pages = size / P_;
  N_ = uint32_t(std::min<uint64_t>(pages > where.startOffset ? pages - where.startOffset : 0, 0xFFFFFFFF));
  if (N_ < 3) throw RunEnd{vrInvalidStorageFile};
  c_.pageCount = N_;
  header_.assign(P_, 0);
  must(ReadStoragePage(c_, header_.data(), 1));
  fixed_ = loadLE16(header_.data() + hoFixedSize) != 0;
  // A disk image's storage ends at its page limit; what follows is not ours.
  uint32_t limit = loadLE32(header_.data() + hoPageLimit);
  if (fixed_ && limit >= 3 && limit < N_) c_.pageCount = N_ = limit;
}

// ---------------------------------------------------------------- reading

void Repairer::readPages() {
  table_.assign(N_, {});
  flags_.assign(N_, 0);
  mapped_.assign(N_, ptFree);
  std::vector<uint8_t> map(P_), page(P_);
  bool blankMap = false;
  for (uint32_t i = 0; i < N_; ++i) {
    report(poChecking1, i, N_);
    if (isMap(i)) {
      must(ReadStoragePage(c_, map.data(), i));
      uint16_t first = loadLE16(map.data());
      // The engine takes every page of a map page without its own entry as free.
      blankMap = first == 0;
      if (first != k_) {
        // A never-written map page of a fixed-size storage marks the end of
        // its area; it is no damage.
        if (!(fixed_ && first == 0)) setChanged(i);
        storeLE16(map.data(), uint16_t(k_));
      }
      std::memcpy(table_[i].data(), map.data(), kCopySize);
      continue;
    }
    if (i == 1) {
      std::memcpy(table_[1].data(), header_.data(), kCopySize);
      continue;
    }
    const uint16_t entry = loadLE16(map.data() + MapEntryOffset(i % half_));
    mapped_[i] = blankMap ? ptFree : entry;
    if (entry == ptFree && !o_.readAllPages) {
      flags_[i] |= pfUnread;
      continue;
    }
    must(ReadStoragePage(c_, page.data(), i));
    std::memcpy(table_[i].data(), page.data(), kCopySize);
  }
}

// A storage enciphered as a whole cannot be checked without its key: find out
// before anything is changed.
void Repairer::checkEncryptionRecord() {
  if (!o_.key.empty()) return;
  uint32_t page = EntryFirstHeaderPage(header_.data() + hoRootEntry);
  std::vector<uint8_t> buffer;
  for (uint32_t steps = 0; inStorage(page) && steps < N_; ++steps) {
    if (type(page) != ptObjectHeader || owner(page) != 1) return;
    loadPage(page, buffer);
    bool overrun = false;
    bool enciphered = false;
    uint32_t inUse = std::min<uint32_t>(loadLE16(buffer.data() + ohInUse), P_);
    walkRecords(buffer.data(), inUse, overrun, [&](const uint8_t* r, uint32_t) {
      if (RecordKind(r) == rkStorageEncryption && RecordSize(r) >= kRecordHeaderSize + kPlainEncryptionData &&
          loadLE32(RecordData(r) + edMode) != ecNoEncryption)
        enciphered = true;
    });
    if (enciphered) throw RunEnd{vrInvalidPassword};
    page = next(page);
  }
}

// ---------------------------------------------------------------- checking

// A page that is not a tree page at its own place loses its type.
void Repairer::validate(uint32_t i) {
  uint8_t* row = table_[i].data();
  uint16_t t = loadLE16(row + phType);
  if (i < 2 || isMap(i)) return;
  if (isTreeType(t) && loadLE32(row + phOwnIndex) == i) return;
  flags_[i] |= pfNoTreePage;
  if (t == ptFree) return;
  storeLE16(row + phType, ptFree);
  storeLE32(row + phOwnIndex, i);
  setChanged(i);
}

void Repairer::markInvalidPages() {
  for (uint32_t i = 2; i < N_; ++i)
    if (!(flags_[i] & pfUnread)) validate(i);
}

// The map called the page free, yet a page in use names it.
void Repairer::readLate(uint32_t i) {
  flags_[i] &= uint8_t(~pfUnread);
  std::vector<uint8_t> page(P_);
  must(ReadStoragePage(c_, page.data(), i));
  std::memcpy(table_[i].data(), page.data(), kCopySize);
  validate(i);
  revisit_ = true;
}

void Repairer::dropLink(uint32_t i, uint32_t offset, uint32_t target) {
  storeLE32(T(i) + offset, 0);
  setChanged(i);
  report(poPageCorrupted, i, N_);
  unvisit(target);
}

// An index page that a data page of its file names without listing it.
void Repairer::dropIndexPage(uint32_t x) {
  std::vector<uint32_t> listed = referencesOf(x);
  storeLE16(T(x) + phType, ptFree);
  setChanged(x);
  unvisit(prev(x));
  unvisit(next(x));
  for (uint32_t n : listed) unvisit(n);
}

bool Repairer::backReferenceHolds(uint32_t i, uint32_t referrer) {
  if (referrer >= N_ || referrer == i) return false;
  if (referrer != 1) {
    if (!inStorage(referrer)) return false;
    uint16_t rt = type(referrer);
    if (rt != ptObjectHeader && rt != ptEntryTable && rt != ptPageIndex) return false;
    // An object's first header page is named by its parent's pages.
    if (type(i) == ptObjectHeader && owner(referrer) != field(i, phParentId)) return false;
  }
  const auto& refs = referencesOf(referrer);
  return std::count(refs.begin(), refs.end(), i) == 1;
}

bool Repairer::checkEntry(uint8_t* entry, uint32_t entryPage) {
  uint32_t id = EntryObjectId(entry);
  if (id == 0) return false;
  maxId_ = std::max(maxId_, id);
  uint32_t hp = EntryFirstHeaderPage(entry);
  uint32_t np = EntryFirstNamePage(entry);
  bool ok = inStorage(hp) && type(hp) == ptObjectHeader && owner(hp) == id && prev(hp) == entryPage &&
            position(hp) == 0;
  if (ok && np != 0) ok = inStorage(np) && type(np) == ptNamePage && owner(np) == id && prev(np) == entryPage;
  if (ok) return false;
  SetEntryObjectId(entry, 0);
  SetEntryFirstHeaderPage(entry, 0);
  SetEntryNameLength(entry, 0);
  SetEntryFirstNamePage(entry, 0);
  refsCache_.erase(entryPage);
  report(poPageCorrupted, entryPage, N_);
  unvisit(hp);
  unvisit(np);
  return true;
}

bool Repairer::checkEntryTable(uint32_t i, std::vector<uint8_t>& page) {
  bool cleared = false;
  for (uint32_t off = kPageHeaderSize; off + kEntrySize <= P_; off += kEntrySize)
    cleared |= checkEntry(page.data() + off, i);
  return cleared;
}

bool Repairer::checkHeaderPage(uint32_t i, std::vector<uint8_t>& page) {
  uint8_t* d = page.data();
  const bool first = position(i) == 0;
  uint32_t inUse = loadLE16(d + ohInUse);
  if (inUse < ohRecords || inUse > MaxHeaderInUse(P_)) {
    resetHeaderPage(d, first);
    report(poPageCorrupted, i, N_);
    return true;
  }
  bool bodyChanged = false;
  uint32_t off = ohRecords;
  while (off < inUse) {
    uint8_t* r = d + off;
    uint16_t size = inUse - off >= 4 ? uint16_t(RecordSize(r)) : 1;
    if (size == 0) break;
    if (size < kRecordHeaderSize || off + size > inUse) {
      // Everything from a record that runs out of the page on is lost.
      report(poPageCorrupted, i, N_);
      break;
    }
    uint16_t kind = RecordKind(r);
    if (kind == rkStorageEncryption && o_.key.empty() && size >= kRecordHeaderSize + kPlainEncryptionData &&
        loadLE32(RecordData(r) + edMode) != ecNoEncryption)
      throw RunEnd{vrInvalidPassword};
    // A record of no known kind, or entry information too short to hold
    // the times and the size, goes.
    bool bad = !isKnownKind(kind) || (kind == rkInfo && size < kInfoRecordSize);
    const uint32_t x = RecordOutOfLine(r);
    if (!bad && x != 0) {
      if (!isOutOfLineKind(kind)) {
        // Records that never leave the page keep their data; only the link goes.
        SetRecordOutOfLine(r, 0);
        bodyChanged = true;
        report(poPageCorrupted, i, N_);
      } else {
        bad = !(inStorage(x) && type(x) == ptObjectHeader + kind && owner(x) == owner(i) && prev(x) == i);
        if (bad) unvisit(x);
      }
    } else if (!bad && kind == rkEntryTable) {
      for (uint32_t e = kRecordHeaderSize; e + kEntrySize <= size; e += kEntrySize)
        bodyChanged |= checkEntry(r + e, i);
    }
    if (bad) {
      std::memmove(r, r + size, inUse - off - size);
      inUse -= size;
      std::memset(d + inUse, 0, size);
      report(poPageCorrupted, i, N_);
      bodyChanged = true;
      continue;
    }
    off += size;
  }
  if (off != loadLE16(d + ohInUse)) {
    std::memset(d + off, 0, P_ - off);
    storeLE16(d + ohInUse, uint16_t(off));
    bodyChanged = true;
  }
  // An object's first page always keeps its entry information.
  bool hasInfo = false;
  bool overrun = false;
  walkRecords(d, off, overrun, [&](const uint8_t* r, uint32_t) { hasInfo |= RecordKind(r) == rkInfo; });
  if (first && !hasInfo) {
    report(poPageCorrupted, i, N_);
    bodyChanged = true;
    if (off + kInfoRecordSize > MaxHeaderInUse(P_)) {
      resetHeaderPage(d, true);
    } else {
      writeInfoRecord(d + off);
      storeLE16(d + ohInUse, uint16_t(off + kInfoRecordSize));
    }
  }
  return bodyChanged;
}

void Repairer::checkIndexPage(uint32_t i) {
  std::vector<uint32_t> listed = referencesOf(i);
  std::vector<uint32_t> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  bool bad = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
  for (uint32_t n : listed) bad = bad || !inStorage(n) || link8(n) != i;
  if (!bad) {
    // Entry s of the index page at place q lists the file's page q * E + s.
    std::vector<uint8_t> page;
    loadPage(i, page);
    const uint32_t perPage = (P_ - kPageHeaderSize) / 4;
    for (uint32_t s = 0; s < perPage && !bad; ++s) {
      uint32_t n = loadLE32(page.data() + kPageHeaderSize + 4 * s);
      bad = n != 0 && uint64_t(position(n)) != uint64_t(position(i)) * perPage + s;
    }
  }
  if (bad) dropIndexList(i, listed);
}

// The whole index goes: its file reads its pages by their chain instead.
void Repairer::dropIndexList(uint32_t i, const std::vector<uint32_t>& listed) {
  report(poPageCorrupted, i, N_);
  storeLE32(T(i) + phOwner, 0);
  setChanged(i);
  uint32_t p = prev(i), n = next(i);
  storeLE32(T(i) + phPrevious, 0);
  storeLE32(T(i) + phNext, 0);
  unvisit(p);
  unvisit(n);
  for (uint32_t page : listed) {
    if (page < N_ && link8(page) == i) {
      storeLE32(T(page) + phLink, 0);
      setChanged(page);
      unvisit(page);
    }
  }
}

// The root entry always names object 1, whatever its id field says; a root
// entry whose first header page does not hold takes the one page that is
// plainly the root's first header page, when there is exactly one.
void Repairer::checkHeader() {
  uint8_t* root = header_.data() + hoRootEntry;
  bool mended = false;
  if (EntryObjectId(root) != kRootObjectId) {
    SetEntryObjectId(root, kRootObjectId);
    mended = true;
  }
  uint32_t hp = EntryFirstHeaderPage(root);
  bool holds = inStorage(hp) && type(hp) == ptObjectHeader && owner(hp) == kRootObjectId && prev(hp) == 1 &&
               position(hp) == 0;
  if (!holds) {
    uint32_t found = 0, count = 0;
    for (uint32_t i = 2; i < N_ && count < 2; ++i) {
      if (isMap(i) || (flags_[i] & pfUnread)) continue;
      const uint8_t* t = table_[i].data();
      if (loadLE16(t + phType) == ptObjectHeader && loadLE32(t + phOwnIndex) == i &&
          loadLE32(t + phOwner) == kRootObjectId && loadLE32(t + phPrevious) == 1 && loadLE32(t + phPosition) == 0 &&
          loadLE32(t + phParentId) == 0) {
        found = i;
        ++count;
      }
    }
    if (count == 1 && found != hp) {
      SetEntryFirstHeaderPage(root, found);
      mended = true;
    }
  }
  if (mended) {
    refsCache_.erase(1);
    report(poPageCorrupted, 1, N_);
    setChanged(1);
  }
  if (checkEntry(root, 1)) setChanged(1);
  if (EntryFirstHeaderPage(root) == 0) throw RunEnd{vrInvalidStorageFile};
}

void Repairer::checkPage(uint32_t i) {
  if (isMap(i)) return;
  if (i == 1) {
    checkHeader();
    return;
  }
  const uint16_t t = type(i);
  const uint32_t id = owner(i);
  if (t == ptFree || id == 0) return;  // an index page dropped with its owner goes as an orphan
  maxId_ = std::max(maxId_, id);
  if (uint32_t x = link8(i)) {
    bool ownIndex = inStorage(x) && type(x) == ptPageIndex && owner(x) == id;
    if (!ownIndex || std::count(referencesOf(x).begin(), referencesOf(x).end(), i) != 1) {
      dropLink(i, phLink, x);
      if (ownIndex) dropIndexPage(x);
    }
  }
  if (uint32_t n = next(i)) {
    if (!(inStorage(n) && n != i && type(n) == t && owner(n) == id && prev(n) == i)) dropLink(i, phNext, n);
  }
  if (uint32_t p = prev(i)) {
    bool ok = isFirstOfChain(i)
                  ? backReferenceHolds(i, p) && (!isDataType(t) || position(i) == 0)
                  : inStorage(p) && p != i && type(p) == t && owner(p) == id && next(p) == i && follows(i, p);
    if (!ok) dropLink(i, phPrevious, p);
  }
  if (t == ptPageIndex) checkIndexPage(i);
  if (t != ptObjectHeader && t != ptEntryTable && t != ptPageIndex) return;
  std::vector<uint8_t> page;
  loadPage(i, page);
  bool bodyChanged = false;
  if (t == ptEntryTable) bodyChanged = checkEntryTable(i, page);
  else if (t == ptObjectHeader) bodyChanged = checkHeaderPage(i, page);
  if (bodyChanged || changed(i)) storePage(i, page);
}

void Repairer::checkPages() {
  do {
    revisit_ = false;
    for (uint32_t i = 1; i < N_; ++i) {
      if (flags_[i] & (pfVisited | pfUnread)) continue;
      flags_[i] |= pfVisited;
      report(poChecking2, i, N_);
      checkPage(i);
    }
  } while (revisit_);
}

// ---------------------------------------------------------------- file data

void Repairer::findCompressedObjects() {
  std::vector<uint8_t> page;
  for (uint32_t i = 2; i < N_; ++i) {
    if (isMap(i) || rawType(i) != ptObjectHeader || owner(i) <= 1) continue;
    loadPage(i, page);
    bool overrun = false;
    uint32_t inUse = std::min<uint32_t>(loadLE16(page.data() + ohInUse), P_);
    walkRecords(page.data(), inUse, overrun, [&](const uint8_t* r, uint32_t) {
      if (RecordKind(r) == rkCompression) compressed_.insert(owner(i));
    });
  }
}

// A data page of an object without compression holds its block plain.
void Repairer::mendPlainDataPages() {
  for (uint32_t i = 2; i < N_; ++i) {
    if (isMap(i) || !isDataType(rawType(i)) || !(flags_[i] & pfReached)) continue;
    if (compressed_.count(owner(i)) && rawType(i) != ptRootStream) continue;
    if (PageStoredBytes(T(i)) == 0) continue;
    SetPageStoredBytes(T(i), 0);
    setChanged(i);
    report(poPageCorrupted, i, N_);
  }
}

// ---------------------------------------------------------------- orphans

// Marks every page reached from the header page through the references that
// held: records, entries and chains. An index page's list is no way in: the
// pages it lists must be reached through their file's chain.
void Repairer::markReached() {
  for (auto& f : flags_) f &= uint8_t(~pfReached);
  std::vector<uint32_t> work{1};
  flags_[1] |= pfReached;
  uint32_t counted = 0;
  while (!work.empty()) {
    uint32_t i = work.back();
    work.pop_back();
    report(poChecking3, ++counted, N_);
    std::vector<uint32_t> refs;
    if (i == 1 || type(i) != ptPageIndex) refs = referencesOf(i);
    if (i != 1 && next(i) != 0) refs.push_back(next(i));
    for (uint32_t j : refs) {
      if (!inStorage(j) || type(j) == ptFree || (flags_[j] & pfReached)) continue;
      flags_[j] |= pfReached;
      work.push_back(j);
    }
  }
}

// An index that lists a page its file's chain does not reach goes as a whole;
// true when one went.
bool Repairer::dropIndexesOfLostPages() {
  auto reached = [&](uint32_t i) { return (flags_[i] & pfReached) != 0; };
  auto isIndex = [&](uint32_t i) { return !isMap(i) && rawType(i) == ptPageIndex && owner(i) != 0 && reached(i); };
  // Files whose index misses one of their data pages.
  std::set<uint32_t> indexed, incomplete;
  for (uint32_t i = 2; i < N_; ++i)
    if (isIndex(i)) indexed.insert(owner(i));
  for (uint32_t i = 2; i < N_; ++i) {
    if (!isMap(i) && isDataType(rawType(i)) && reached(i) && link8(i) == 0 && indexed.count(owner(i)))
      incomplete.insert(owner(i));
  }
  bool dropped = false;
  for (uint32_t i = 2; i < N_; ++i) {
    if (!isIndex(i)) continue;
    std::vector<uint32_t> listed = referencesOf(i);
    bool lost = std::any_of(listed.begin(), listed.end(), [&](uint32_t n) { return !reached(n); });
    if (!lost && !incomplete.count(owner(i))) continue;
    dropIndexList(i, listed);
    dropped = true;
  }
  return dropped;
}

// The map against the tree. A page the tree reaches that the map calls free
// would be handed out by the next allocation and overwritten; a page the map
// keeps as a tree page that holds none (never written, or not at its place)
// and that nothing reaches is space lost. Typed pages nothing reaches are the
// orphans below. The map is rewritten from the pages.
void Repairer::compareWithMap() {
  for (uint32_t i = 2; i < N_; ++i) {
    if (isMap(i)) continue;
    if (flags_[i] & pfReached) {
      if (mapsAsFree(mapped_[i])) report(poPageCorrupted, i, N_);
    } else if ((flags_[i] & pfNoTreePage) && isTreeType(mapped_[i])) {
      report(poPageOrphaned, i, N_);
    }
  }
}

// Every typed page that is not reached is an orphan, cycles of them
// included; pages that keep an index link to one lose it.
void Repairer::freeOrphans() {
  for (uint32_t i = 2; i < N_; ++i) {
    if (isMap(i) || rawType(i) == ptFree || (flags_[i] & pfReached)) continue;
    storeLE16(T(i) + phType, ptFree);
    setChanged(i);
    report(poPageOrphaned, i, N_);
  }
  for (uint32_t i = 2; i < N_; ++i) {
    if (isMap(i) || rawType(i) == ptFree) continue;
    uint32_t x = link8(i);
    if (x == 0 || (inStorage(x) && rawType(x) == ptPageIndex)) continue;
    dropLink(i, phLink, 0);
  }
}

// ---------------------------------------------------------------- writing

void Repairer::writeBack() {
  std::vector<uint8_t> page;
  const bool enciphered = !o_.key.empty() && o_.encryptionMode != ecNoEncryption;
  for (uint32_t i = 2; i < N_; ++i) {
    if (isMap(i)) continue;
    if (changed(i)) {
      loadPage(i, page);
      if (!isTreeType(loadLE16(page.data()))) {
        storeLE16(page.data() + phType, ptFree);
        // A freed page is written in clear: it keeps no deciphered data.
        if (enciphered) std::memset(page.data() + kPageHeaderSize, 0, P_ - kPageHeaderSize);
      }
      storeLE32(page.data() + phOwnIndex, i);
      std::memcpy(T(i), page.data(), kPageHeaderSize);
      storePage(i, page);
    }
    report(poChecking4, i, N_);
  }
}

void Repairer::resetHeader() {
  uint8_t* h = header_.data();
  const bool sound = loadLE16(h + phType) == ptHeader && loadLE32(h + phOwnIndex) == 1 &&
                     loadLE16(h + hoTransactionsFlag) == 0 && loadLE32(h + phLink) == 0 &&
                     loadLE32(h + hoLastObjectId) >= maxId_ && loadLE16(h + hoConst160) == kHeaderConst160 &&
                     loadLE16(h + hoConst162) == kHeaderConst162 && loadLE32(h + hoConst164) == kHeaderConst164 &&
                     loadLE32(h + hoConst168) == kHeaderConst168 && EntryAttributes(h + hoRootEntry) == faDirectory;
  if (!sound) {
    storeLE16(h + phType, ptHeader);
    storeLE32(h + phOwnIndex, 1);
    storeLE16(h + hoTransactionsFlag, 0);
    storeLE32(h + phLink, 0);
    // Ids stay unique: never hand out an id that an object may still carry.
    storeLE32(h + hoLastObjectId, std::max(loadLE32(h + hoLastObjectId), maxId_));
    storeLE32(h + hoTransactionSequence, 1);
    storeLE16(h + hoConst160, kHeaderConst160);
    storeLE16(h + hoConst162, kHeaderConst162);
    storeLE32(h + hoConst164, kHeaderConst164);
    storeLE32(h + hoConst168, kHeaderConst168);
    SetEntryAttributes(h + hoRootEntry, faDirectory);
  }
  // The journal's pages were freed with every other page that is not a tree page.
  storeLE32(h + hoFirstJournalIndex, 0);
  storeLE32(h + hoFlags, loadLE32(h + hoFlags) & ~hfCorrupted);
  std::memcpy(T(1), h, kCopySize);
}

void Repairer::rewritePageMap() {
  uint32_t lastUsed = 2;
  for (uint32_t i = 2; i < N_; ++i)
    if (!isMap(i) && rawType(i) != ptFree) lastUsed = i;
  std::vector<uint8_t> map(P_);
  for (uint32_t m = 0; m < N_; m += half_) {
    std::fill(map.begin(), map.end(), uint8_t(0));
    // A fixed-size storage's area ends at its first blank map page.
    if (!(fixed_ && m > lastUsed)) {
      storeLE16(map.data(), uint16_t(k_));
      for (uint32_t j = 1; j < half_ && m + j < N_; ++j) storeLE16(map.data() + MapEntryOffset(j), rawType(m + j));
    }
    must(WriteStoragePage(c_, map.data(), m));
    report(poChecking4, m, N_);
  }
}

void Repairer::openHostFile(const std::u16string& name) {
  bool readOnly = !o_.repair;
  must(c_.fileSystem->open(name, readOnly, false, c_.hostFile));
  NoteHostFileOpened(c_);
  if (o_.repair && readOnly) throw RunEnd{vrReadOnlyStorage};
  c_.readOnly = readOnly;
  c_.bigEndian = false;
  locate();
}

// A storage that was not closed has its journal completed by an ordinary open
// first; only a run that may write does so. Without transactions the open
// takes no page for a journal of its own: the page map may be what is damaged.
void Repairer::completeJournal(const std::u16string& name) {
  must(c_.hostFile->close());
  c_.hostFile.reset();
  const bool transactions = c_.UseTransactions;
  c_.UseTransactions = false;
  if (OpenStorageFile(c_, name, u"", false, 0) == 0) must(CloseStorageFile(c_));
  c_.UseTransactions = transactions;
  openHostFile(name);
}

void Repairer::run(const std::u16string& name) {
  openHostFile(name);
  if (o_.repair && loadLE16(header_.data() + hoTransactionsFlag) != 0) completeJournal(name);
  readPages();
  checkEncryptionRecord();
  markInvalidPages();
  findCompressedObjects();
  do {
    checkPages();
    markReached();
  } while (dropIndexesOfLostPages() || revisit_);
  mendPlainDataPages();
  compareWithMap();
  freeOrphans();
  // The next object would take an id that an object already has.
  if (loadLE32(header_.data() + hoLastObjectId) < maxId_) report(poPageCorrupted, 1, N_);
  if (!o_.repair) return;
  writeBack();
  resetHeader();
  must(WriteStoragePage(c_, header_.data(), 1));
  rewritePageMap();
  uint64_t size = 0;
  must(c_.hostFile->getSize(size));
  if (!fixed_ && size % P_ != 0) must(c_.hostFile->setSize(size / P_ * P_));
  must(c_.hostFile->flush());
}

// Puts the context back as a closed context after the run.
class PageLayerScope {
public:
  explicit PageLayerScope(StorageContext& c) : c_(c), read_(c.readSlot), write_(c.writeSlot), accepted_(c.passwordAccepted) {}
  ~PageLayerScope() {
    if (c_.hostFile) (void)c_.hostFile->close();  // a run that ends well has closed it with close()
    c_.hostFile.reset();
    std::fill(c_.readSlot.key.begin(), c_.readSlot.key.end(), uint8_t(0));
    std::fill(c_.writeSlot.key.begin(), c_.writeSlot.key.end(), uint8_t(0));
    c_.readSlot = read_;
    c_.writeSlot = write_;
    c_.passwordAccepted = accepted_;
    c_.bigEndian = false;
    c_.readOnly = false;
    c_.startOffset = 0;
    c_.pageCount = 0;
    c_.ioScratch.clear();
  }
  int32_t close() {
    int32_t rc = c_.hostFile ? c_.hostFile->close() : 0;
    c_.hostFile.reset();
    return rc;
  }

private:
  StorageContext& c_;
  CipherSlot read_, write_;
  uint8_t accepted_;
};

}  // namespace

int32_t RepairStorage(StorageContext& context, const std::u16string& name, const RepairOptions& options) {
  if (context.open) return vrStorageActive;
  if (PageShiftOf(options.pageSize) == 0) return vrInvalidPageSize;
  PageLayerScope scope(context);
  if (!options.key.empty()) {
    context.readSlot = CipherSlot{options.encryptionMode, options.key, options.keyVariant};
    context.writeSlot = context.readSlot;
    context.passwordAccepted = 255;
  }
  int32_t rc = 0;
  try {
    Repairer(context, options).run(name);
  } catch (const RunEnd& end) {
    rc = end.code;
  } catch (const std::bad_alloc&) {
    rc = vrOutOfMemory;
  }
  keepFirstFailure(rc, scope.close());
  return rc;
}

}  // namespace mv
