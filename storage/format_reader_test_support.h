/*
 * Parses a container image held in memory and gathers structural disagreements for the tests. The
 * constructor locates page 0, which settles byte order, page size and page count, so ok() must be
 * true before other calls read pages. checkPages and checkHeader test the page map and page 1;
 * readObject follows an object's header, index and data chains and returns an ObjectView with its
 * decoded bytes. Chained pages are recorded in claimed_, so checkClaims is meaningful only after
 * all objects are read and page 1 is claimed. toBigEndian stands apart and byte-swaps a
 * little-endian image for use as input.
 */
#pragma once
// An independent reader of container files for the conformance tests. It
// shares no code with the engine: its own byte loads, its own page-0 search,
// its own idea of which fields a big-endian container stores swapped. Every
// disagreement with what it expects is collected as a readable problem line
// ("page 5 @+24 (file 0x1418) position: expected 0, actual 1").

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace mv::conformance {

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
// The halves are widened to uint32_t before the shift, because a uint16_t would be promoted to
// signed int and a high half of 0x8000 or more would not fit there.
inline uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }
inline uint32_t be32(const uint8_t* p) { return (uint32_t(be16(p)) << 16) | uint32_t(be16(p + 2)); }
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }
inline uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | uint64_t(be32(p + 4)); }
inline void put16(uint8_t* p, uint16_t v, bool big) {
  if (big) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); } else { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
}
// Splits into halves whose places depend on the order: with big set the high half goes to p,
// otherwise to p + 2. 0x11223344 is thus stored as 11 22 33 44 or as 44 33 22 11.
inline void put32(uint8_t* p, uint32_t v, bool big) {
  put16(p + (big ? 0 : 2), uint16_t(v >> 16), big);
  put16(p + (big ? 2 : 0), uint16_t(v), big);
}
inline void put64(uint8_t* p, uint64_t v, bool big) {
  put32(p + (big ? 0 : 4), uint32_t(v >> 32), big);
  put32(p + (big ? 4 : 0), uint32_t(v), big);
}
// Copies the bit pattern with memcpy, since reading a uint64_t through a double pointer would
// break the aliasing rules.
inline double bitsToDouble(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline uint64_t doubleToBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// Page types and record kinds as the format fixes them.
namespace pt {
// Chained data pages carry 32 plus the record kind they belong to: kinds 1, 2, 5, 8 and 11 give
// 33, 34, 37, 40 and 43, which readData relies on. Values from kList upward are journal pages,
// accepted by checkPages only while the file is not closed. kHeader also serves as the byte order
// mark, as its two bytes differ.
constexpr uint16_t kFree = 0, kName = 31, kObjectHeader = 32, kEntryTable = 33, kFileData = 34, kLinkData = 37,
                   kRootStream = 40, kPageIndex = 43, kHeader = 0x574E, kList = 0xFFF0, kOldList1 = 0xFFFD,
                   kOldList2 = 0xFFFE, kJournalIndex = 0xFFFF;
}

// One record of an object header page, as read.
struct Record {
  // Page and offset locate the record head, so later checks can report a problem at its exact
  // place.
  uint32_t page = 0;
  uint32_t offset = 0;  // in the page
  uint16_t kind = 0;
  // Length of the whole record including its 12-byte head, so the inline data takes size - 12
  // bytes.
  uint16_t size = 0;
  uint32_t value = 0;
  // First page of the chain that holds the data when it does not fit the record, 0 when the data
  // is inline.
  uint32_t outOfLine = 0;
  std::vector<uint8_t> inlineData;
};

struct ObjectView {
  // Set once the header chain has been walked to its end. It stays false when a chain page is
  // unusable or its bytes in use are out of range; headerPages and records then hold what was read
  // before that point. Record problems alone do not clear it.
  bool found = false;
  std::vector<uint32_t> headerPages;
  std::vector<Record> records;
  double creation = 0, lastAccess = 0, modification = 0;
  uint64_t size = 0;
  bool inlineData = false;
  std::vector<uint32_t> dataPages;   // in chain order
  std::vector<uint32_t> indexPages;  // type-43 pages
  // The position is the file page index and the value is the page number, with 0 for a page that
  // is not stored. Trailing zeros are removed, so the length is the last listed index plus one.
  std::vector<uint32_t> pageIndex;   // entries read from the index pages
  std::vector<uint8_t> data;         // file bytes up to the size (beyond the data: zeros)
  uint32_t compressionKind = 0, compressionLevel = 0, pagesPerBlock = 1, compressedBlocks = 0;
  // Returns the first record of that kind, or null. The pointer refers into records and is invalid
  // once that vector grows or is replaced.
  const Record* record(uint16_t kind) const {
    for (const Record& r : records)
      if (r.kind == kind) return &r;
    return nullptr;
  }
};

// Owns the bytes of the image and offers checks that only read them. A failed check adds to
// problems_ and reading goes on where the structure still allows it, so a single run can show
// several disagreements.
class ContainerReader {
public:
  // blockSize is the step in which page 0 is searched for, not the page size, which is read from
  // page 0 itself. When the search fails ok() is false and the page count stays 0.
  explicit ContainerReader(std::vector<uint8_t> bytes, uint32_t blockSize = 512) : bytes_(std::move(bytes)) {
    ok_ = findPageZero(blockSize);
  }

  // Off: a data page of a file without index pages may still name a former
  // index page at offset 8 (a known engine fault, tested on its own).
  bool strictIndexLinks = true;

  bool ok() const { return ok_; }
  bool bigEndian() const { return big_; }
  uint32_t pageSize() const { return P_; }
  uint32_t pageShift() const { return k_; }
  uint32_t startOffset() const { return start_; }
  uint32_t pageCount() const { return pages_; }
  const std::vector<std::string>& problems() const { return problems_; }
  std::string report() const {
    std::string all;
    for (const std::string& p : problems_) all += p + "\n";
    return all;
  }

  // Page numbers count from page 0, which may lie start_ pages into the host file. The sum is
  // widened to 64 bits first so large files do not wrap. With 1024-byte pages and start_ 0, page 5
  // offset 24 gives 5 * 1024 + 24 = 5144, or 0x1418.
  uint64_t fileOffset(uint32_t page, uint32_t off = 0) const { return (uint64_t(page) + start_) * P_ + off; }
  // There is no bounds check here, so a page number taken from the file must be compared with
  // pages_ before it is used.
  const uint8_t* at(uint32_t page, uint32_t off) const { return bytes_.data() + fileOffset(page, off); }
  // Fields the container keeps in its own byte order (converted ones) and
  // fields it never swaps (raw little-endian).
  uint16_t u16(uint32_t page, uint32_t off) const { return big_ ? be16(at(page, off)) : le16(at(page, off)); }
  uint32_t u32(uint32_t page, uint32_t off) const { return big_ ? be32(at(page, off)) : le32(at(page, off)); }
  uint32_t raw32(uint32_t page, uint32_t off) const { return le32(at(page, off)); }
  double f64(uint32_t page, uint32_t off) const {
    return bitsToDouble(big_ ? be64(at(page, off)) : le64(at(page, off)));
  }
  // A map page starts every P_ / 2 pages and holds one u16 for each page of its group. With
  // 4096-byte pages, page 2050 is found in map page 2048 at offset 4. For a map page itself the
  // result is entry 0, the page shift and not a type, so callers exclude those pages.
  uint16_t mapEntry(uint32_t page) const {
    uint32_t perMap = P_ / 2;
    return u16(page - page % perMap, (page % perMap) * 2);
  }

  // The page offset is printed in decimal and the file offset in hex; both values appear in both
  // bases. Callers that have no natural pair of numbers pass 1 and 0 as expected and actual.
  void problem(uint32_t page, uint32_t off, const std::string& what, uint64_t expected, uint64_t actual) {
    std::ostringstream s;
    s << "page " << page << " @+" << off << " (file 0x" << std::hex << fileOffset(page, off) << std::dec << ") " << what
      << ": expected " << expected << " (0x" << std::hex << expected << "), actual " << std::dec << actual << " (0x"
      << std::hex << actual << ")";
    problems_.push_back(s.str());
  }
  // For findings that have no single field to point at, such as a count that does not match.
  void note(const std::string& text) { problems_.push_back(text); }
  void expect16(uint32_t page, uint32_t off, uint16_t expected, const char* what) {
    if (u16(page, off) != expected) problem(page, off, what, expected, u16(page, off));
  }
  void expect32(uint32_t page, uint32_t off, uint32_t expected, const char* what) {
    if (u32(page, off) != expected) problem(page, off, what, expected, u32(page, off));
  }
  // Checks the half-open range from..to and stops at the first nonzero byte, so a page full of
  // leftovers gives one line instead of thousands. An empty range passes.
  void expectZeros(uint32_t page, uint32_t from, uint32_t to, const char* what) {
    for (uint32_t i = from; i < to; ++i)
      if (*at(page, i) != 0) {
        problem(page, i, what, 0, *at(page, i));
        return;
      }
  }

  // --- page map and the common header of every page in use ---------------

  // Walks every map page and every page in use: map entries, own index,
  // pending type (0 in a closed file), page 1 and page 2 placement.
  void checkPages(bool closed = true) {
    // An entry is two bytes, so one map page covers P_ / 2 pages, itself included.
    uint32_t perMap = P_ / 2;
    // Measured from page 0, so whatever precedes the container in the host file does not count. A
    // partial last page is not part of pages_ and is only noted here.
    uint64_t hostBytes = bytes_.size() - uint64_t(start_) * P_;
    if (hostBytes % P_ != 0) note("host file is not a whole number of pages past page 0");
    for (uint32_t m = 0; m < pages_; m += perMap) {
      uint16_t first = u16(m, 0);
      // Entry 0 would describe the map page itself; it holds the page shift instead, the same
      // value in each map page.
      if (first != k_) problem(m, 0, "map page entry 0 (page shift)", k_, first);
      for (uint32_t i = 1; i < perMap; ++i) {
        uint32_t page = m + i;
        uint16_t type = u16(m, i * 2);
        // The last map page usually has room for more pages than exist. These entries must be 0
        // and there is no page behind them to read, hence the continue.
        if (page >= pages_) {
          if (type != 0) problem(m, i * 2, "map entry of a page beyond the file", 0, type);
          continue;
        }
        if (type == pt::kFree) continue;
        if (!knownType(type)) problem(m, i * 2, "map entry: unknown page type", 0, type);
        if (closed && type >= pt::kList) problem(m, i * 2, "journal page left in the map of a closed file", 0, type);
        // Compares two truths, so it reports both a page 1 of another type and a header type on
        // another page.
        if ((page == 1) != (type == pt::kHeader)) problem(m, i * 2, "header type only for page 1", page == 1 ? pt::kHeader : 0, type);
        if (u16(page, 0) != type) problem(page, 0, "page type against its map entry", type, u16(page, 0));
        if (u32(page, 4) != page) problem(page, 4, "own index", page, u32(page, 4));
        // Read as raw little-endian because only zero is accepted, and zero is the same in either
        // byte order. The header page is left out, since checkHeader looks at its bytes 2 and 3.
        if (closed && type != pt::kHeader && le16(at(page, 2)) != 0) problem(page, 2, "pending type in a closed file", 0, le16(at(page, 2)));
      }
    }
    if (pages_ > 2 && mapEntry(2) != pt::kObjectHeader) problem(0, 4, "map entry of page 2 (root header)", pt::kObjectHeader, mapEntry(2));
  }

  // Free pages that growth added and nothing used since: zeros, with at
  // most the page's own index at offset 4.
  void checkFreshFreePages() {
    for (uint32_t page = 1; page < pages_; ++page) {
      if (page % (P_ / 2) == 0 || mapEntry(page) != 0) continue;
      uint32_t own = u32(page, 4);
      if (own != 0 && own != page) problem(page, 4, "own index of a fresh free page", page, own);
      expectZeros(page, 0, 4, "fresh free page head");
      expectZeros(page, 8, P_, "fresh free page");
    }
  }

  // Leaves out map pages but includes page 1, which is why the caller has to claim the header page
  // before checkClaims.
  std::vector<uint32_t> usedPages() const {
    std::vector<uint32_t> used;
    for (uint32_t page = 1; page < pages_; ++page)
      if (page % (P_ / 2) != 0 && mapEntry(page) != 0) used.push_back(page);
    return used;
  }
  uint32_t freePages() const {
    uint32_t n = 0;
    for (uint32_t page = 1; page < pages_; ++page)
      if (page % (P_ / 2) != 0 && mapEntry(page) == 0) ++n;
    return n;
  }

  // --- header page --------------------------------------------------------

  struct HeaderExpect {
    // These defaults are compared as they stand, so a test sets just the fields in which its file
    // differs.
    uint16_t transactionsFlag = 0;
    std::u16string logo;  // compared when checkLogo
    bool checkLogo = true;
    // When left empty, this value and storageId are not compared.
    std::optional<uint32_t> lastObjectId;
    std::optional<uint32_t> storageId;
    uint32_t pageLimit = 0;
    uint32_t flags = 2;
    uint32_t firstJournalIndex = 0;
  };

  void checkHeader(const HeaderExpect& e) {
    const uint32_t h = 1;
    // Page 1 is read below and page 2 is named as the root's first header page, so a shorter file
    // ends the check here.
    if (pages_ < 3) {
      note("fewer than 3 pages");
      return;
    }
    expect16(h, 0, pt::kHeader, "header type");
    if (le16(at(h, 2)) != 0) problem(h, 2, "header unused u16", 0, le16(at(h, 2)));
    expect32(h, 4, 1, "header own index");
    if (le32(at(h, 8)) != 0) problem(h, 8, "header unused u32", 0, le32(at(h, 8)));
    expect16(h, 12, e.transactionsFlag, "transactions flag");
    expect16(h, 14, 13, "carriage return before logo");
    expect16(h, 16, 10, "line feed before logo");
    std::u16string logo;
    // The logo fills 62 units from offset 18 to 141, with a terminator at 142. At the first zero
    // unit the rest up to 142 must be zero as well; a logo of 4 units, for example, needs zeros
    // from offset 26 on.
    for (uint32_t i = 0; i < 62; ++i) {
      char16_t c = u16(h, 18 + 2 * i);
      if (c == 0) {
        expectZeros(h, 18 + 2 * i, 142, "logo padding");
        break;
      }
      logo.push_back(c);
    }
    if (e.checkLogo && logo != e.logo) note("header logo differs from the logo written (" + std::to_string(logo.size()) + " units read, " + std::to_string(e.logo.size()) + " expected)");
    expect16(h, 142, 0, "logo terminator");
    expect32(h, 144, 0x03000000, "format version");
    expect32(h, 148, 0x03000000, "format version copy");
    if (e.lastObjectId) expect32(h, 152, *e.lastObjectId, "last object id");
    // Any nonzero sequence passes; the 1 in the message is just the starting value.
    if (u32(h, 156) == 0) problem(h, 156, "transaction sequence (starts at 1)", 1, 0);
    expect16(h, 160, 1, "constant at 160");
    expect16(h, 162, 76, "constant at 162");
    expect32(h, 164, 64, "constant at 164");
    expect32(h, 168, 0, "constant at 168");
    // Root directory entry.
    expect32(h, 172, 1, "root entry object id");
    expect32(h, 176, 2, "root entry first header page");
    expect32(h, 180, 2, "root entry attributes");
    expect32(h, 184, 0, "root entry name length");
    expect32(h, 188, 0, "root entry name page");
    expectZeros(h, 192, 236, "root entry name");
    // Offsets 236 and 248 are not among the converted fields: raw order.
    if (le16(at(h, 236)) != 0) problem(h, 236, "fixed-size flag", 0, le16(at(h, 236)));
    if (le16(at(h, 238)) != 0) problem(h, 238, "header unused u16 at 238", 0, le16(at(h, 238)));
    expect32(h, 240, e.pageLimit, "page limit");
    expect32(h, 244, e.flags, "header flags");
    if (le32(at(h, 248)) != e.firstJournalIndex) problem(h, 248, "first journal index page", e.firstJournalIndex, le32(at(h, 248)));
    if (e.storageId) expect32(h, 252, *e.storageId, "storage id");
    expectZeros(h, 256, P_, "header page beyond offset 255");
  }
  std::u16string logo() const {
    std::u16string text;
    for (uint32_t i = 0; i < 62 && u16(1, 18 + 2 * i) != 0; ++i) text.push_back(u16(1, 18 + 2 * i));
    return text;
  }
  uint32_t storageId() const { return u32(1, 252); }
  uint32_t lastObjectId() const { return u32(1, 152); }

  // --- objects, records, data -------------------------------------------

  // Reads an object from its first header page: the header chain, every
  // record, the times and size, the data (inline or paged) and the page
  // index; every page read is claimed, so a page claimed twice or a page in
  // use that nobody claims shows up in checkClaims.
  ObjectView readObject(uint32_t firstPage, uint32_t id, uint32_t parentId, uint32_t referrer,
                        uint16_t dataKind = 2) {
    ObjectView v;
    // The referrer stands in for the previous page of the first header page. After that each page
    // must name the one before it, while position counts from 0.
    uint32_t page = firstPage, previous = referrer, position = 0;
    // Kept across the whole header chain, so a kind repeated on a later page is found too.
    std::set<uint16_t> kinds;
    while (page != 0) {
      if (!checkChainPage(page, pt::kObjectHeader, previous, id, position, "header")) return v;
      v.headerPages.push_back(page);
      if (le32(at(page, 8)) != 0) problem(page, 8, "object header page link at 8", 0, le32(at(page, 8)));
      // Only the first header page is checked for the parent id.
      if (position == 0) expect32(page, 28, parentId, "object header: parent id");
      uint32_t inUse = u16(page, 32);
      // The page head takes 36 bytes, so a smaller count cannot be right, and a count above the
      // page size would send the record loop past the page. Neither can be walked, so reading ends
      // with found still false.
      if (inUse < 36 || inUse > P_ || inUse >= 65536) {
        problem(page, 32, "bytes in use out of range", 36, inUse);
        return v;
      }
      if (le16(at(page, 34)) != 0) problem(page, 34, "object header unused u16", 0, le16(at(page, 34)));
      uint32_t off = 36;
      while (off < inUse) {
        if (off + 12 > inUse) {
          problem(page, off, "record head runs past bytes in use", inUse, off + 12);
          break;
        }
        Record r;
        r.page = page;
        r.offset = off;
        r.kind = u16(page, off);
        r.size = u16(page, off + 2);
        r.value = u32(page, off + 4);
        r.outOfLine = u32(page, off + 8);
        // A size below 12 cannot hold the record head, and size 0 would keep the loop at the same
        // offset. Leaving the loop gives up the rest of this page only; the chain continues with
        // the next header page.
        if (r.size < 12 || off + r.size > inUse) {
          problem(page, off + 2, "record size", inUse - off, r.size);
          break;
        }
        r.inlineData.assign(at(page, off + 12), at(page, off + r.size));
        if (!kinds.insert(r.kind).second) problem(page, off, "record kind twice in one object", 0, r.kind);
        v.records.push_back(r);
        off += r.size;
      }
      // With a broken record the walk stops early, but this test still starts at the stated bytes
      // in use.
      expectZeros(page, inUse, P_, "object header page beyond bytes in use");
      previous = page;
      page = u32(page, 16);
      ++position;
    }
    v.found = true;
    const Record* info = v.record(0);
    if (!info) {
      note("object " + std::to_string(id) + ": no entry information record");
    } else {
      uint32_t p = info->page, o = info->offset;
      if (info->size != 48) problem(p, o + 2, "info record size", 48, info->size);
      expect32(p, o + 4, 0, "info record value");
      expect32(p, o + 8, 0, "info record out-of-line page");
      if (raw32(p, o + 12) != 0) problem(p, o + 12, "info record u32 at 12", 0, raw32(p, o + 12));
      // The three times are stored as 64-bit doubles and are returned unchecked for the test to
      // judge.
      v.creation = f64(p, o + 16);
      v.lastAccess = f64(p, o + 24);
      v.modification = f64(p, o + 32);
      // The size is kept as two converted u32 words, low word first.
      v.size = uint64_t(u32(p, o + 40)) | (uint64_t(u32(p, o + 44)) << 32);
    }
    // Runs after the whole chain is read but before the data, so record problems are listed ahead
    // of data problems.
    for (const Record& r : v.records) checkRecordKind(r);
    readData(v, id, dataKind);
    return v;
  }

  // Marks structural pages that are not part of an object (header page).
  void claim(uint32_t page, const char* what) {
    // emplace keeps the first claimant, and the note names the second one.
    if (!claimed_.emplace(page, what).second) note("page " + std::to_string(page) + " claimed twice (" + what + ")");
  }
  // Every page in use is claimed by exactly one structure that was read.
  void checkClaims() {
    for (uint32_t page : usedPages())
      if (!claimed_.count(page))
        note("page " + std::to_string(page) + " of type " + std::to_string(mapEntry(page)) + " is in use but belongs to nothing read");
    // The reverse direction: a structure still points to a page that the map calls free, which a
    // later allocation could hand out again.
    for (auto& [page, what] : claimed_)
      if (page < pages_ && page % (P_ / 2) != 0 && mapEntry(page) == 0)
        note("page " + std::to_string(page) + " (" + what + ") is free in the map");
  }

private:
  static bool knownType(uint16_t type) {
    switch (type) {
      case pt::kName: case pt::kObjectHeader: case pt::kEntryTable: case pt::kFileData: case pt::kLinkData:
      case pt::kRootStream: case pt::kPageIndex: case pt::kHeader: case pt::kList: case pt::kOldList1:
      case pt::kOldList2: case pt::kJournalIndex:
        return true;
      default:
        return false;
    }
  }

  // Looks for the header type at offset 2, which is map entry 1 and so the type of page 1. If the
  // block is not page 0, it may be a FAT boot sector or a partition table, and the search moves on
  // by the length or start it gives. It returns false when neither applies, and at most 64 blocks
  // are examined.
  bool findPageZero(uint32_t blockSize) {
    uint64_t block = 0;
    for (int guard = 0; guard < 64; ++guard) {
      uint64_t at = block * blockSize;
      if (at + blockSize > bytes_.size()) return false;
      const uint8_t* b = bytes_.data() + at;
      if (le16(b + 2) == pt::kHeader || be16(b + 2) == pt::kHeader) {
        // The mark reads as kHeader in just one of the two orders, so a failed little-endian read
        // here means big-endian.
        big_ = le16(b + 2) != pt::kHeader;
        k_ = big_ ? be16(b) : le16(b);
        // Limits pages to 256 up to 65536 bytes and rejects a chance match before the shift below
        // uses the value.
        if (k_ < 8 || k_ > 16) return false;
        P_ = 1u << k_;
        // Page 0 must lie at a multiple of the page size, because start_ counts whole pages and
        // fileOffset depends on that.
        if (at % P_ != 0) return false;
        start_ = uint32_t(at / P_);
        pages_ = uint32_t(bytes_.size() / P_) - start_;
        return true;
      }
      uint64_t skip = 0;
      uint16_t sector = le16(b + 11);
      // Bytes per sector must be a power of two of at least 512, with reserved sectors present and
      // one or two FATs.
      bool fat = sector >= 512 && (sector & (sector - 1)) == 0 && le16(b + 14) != 0 && (b[16] == 1 || b[16] == 2);
      if (fat) {
        // The boot signature can be tested only if the sector lies inside the block that was
        // bounds-checked.
        if (sector <= blockSize && (b[sector - 2] != 0x55 || b[sector - 1] != 0xAA)) return false;
        // The 16-bit sector count is used unless it is 0, in which case the 32-bit count holds the
        // total. The container is expected after the volume, so skip stays 0 if the file ends with
        // it. For 2880 sectors of 512 bytes and a blockSize of 2048, skip is 720 blocks.
        uint64_t sectors = le16(b + 19) ? le16(b + 19) : le32(b + 32);
        if (bytes_.size() / sector > sectors) skip = sectors * sector / blockSize;
      } else if (blockSize >= 512 && b[510] == 0x55 && b[511] == 0xAA) {
        // Start of the first partition in the partition table, taken as a number of blocks
        // relative to the current one.
        skip = le32(b + 454);
        if (skip == 0) return false;
      } else {
        return false;
      }
      // A skip of 0 would examine the same block again, so the search ends here.
      if (skip == 0) return false;
      block += skip;
    }
    return false;
  }

  // The common header of a chained page: type, own index, previous, owner,
  // position; claims the page.
  bool checkChainPage(uint32_t page, uint16_t type, uint32_t previous, uint32_t owner, uint32_t position,
                      const char* what) {
    if (page >= pages_ || page % (P_ / 2) == 0) {
      note(std::string(what) + " chain names page " + std::to_string(page) + " which is beyond the file or a map page");
      return false;
    }
    claim(page, what);
    if (mapEntry(page) != type) problem(page, 0, std::string(what) + ": map entry", type, mapEntry(page));
    if (u16(page, 0) != type) {
      problem(page, 0, std::string(what) + ": page type", type, u16(page, 0));
      return false;
    }
    expect32(page, 4, page, "own index");
    // The temporary string lives until the call returns, and problem() builds its own text from
    // it, so passing c_str() is enough.
    expect32(page, 12, previous, (std::string(what) + ": referring/previous page").c_str());
    expect32(page, 20, owner, (std::string(what) + ": owner id").c_str());
    expect32(page, 24, position, (std::string(what) + ": position in chain").c_str());
    return true;
  }

  void checkRecordKind(const Record& r) {
    // Only these kinds may move their data to pages of their own; other kinds must have 0 in the
    // out-of-line field.
    bool movable = r.kind == 1 || r.kind == 2 || r.kind == 5 || r.kind == 8 || r.kind == 11;
    if (!movable && r.outOfLine != 0) problem(r.page, r.offset + 8, "out-of-line page of a record that never moves", 0, r.outOfLine);
    // Once the data has moved, only the 12-byte head remains in the record.
    if (r.outOfLine != 0 && r.size != 12) problem(r.page, r.offset + 2, "size of an out-of-line record", 12, r.size);
    bool known = r.kind <= 8 || r.kind == 11 || (r.kind >= 0x8000 && r.kind <= 0xCFFF);
    if (!known || r.kind == 4) problem(r.page, r.offset, "record kind", 0, r.kind);
    // The size was already found to be at least 12 when the record was read, so the subtraction
    // cannot go below zero. A tag record of size 20 must have the value 8.
    if (r.kind >= 0x8000 && r.value != uint32_t(r.size) - 12) problem(r.page, r.offset + 4, "tag record value (its data length)", r.size - 12u, r.value);
    if (r.kind == 6) {
      if (r.size != 24) problem(r.page, r.offset + 2, "compression record size", 24, r.size);
    }
  }

  void readData(ObjectView& v, uint32_t id, uint16_t dataKind) {
    // A chained page has a 32-byte head. With 4096-byte pages D is 4064 data bytes and perIndex is
    // 1016 page numbers.
    const uint32_t D = P_ - 32, perIndex = (P_ - 32) / 4;
    const Record* data = v.record(dataKind);
    const Record* index = v.record(11);
    // Compression record data are not among the converted fields.
    uint32_t k = 1;
    // Without a usable compression record k stays 1 and each page is a block of its own.
    if (const Record* comp = v.record(6); comp && comp->inlineData.size() >= 12) {
      v.compressionKind = le32(comp->inlineData.data());
      v.compressionLevel = le32(comp->inlineData.data() + 4);
      k = le16(comp->inlineData.data() + 8);
      if (le16(comp->inlineData.data() + 10) != 0) problem(comp->page, comp->offset + 22, "compression record u16 at 10", 0, le16(comp->inlineData.data() + 10));
      if (k == 0) {
        problem(comp->page, comp->offset + 20, "compression record pages per block", 1, 0);
        // k divides page indexes below, so 0 is reported and replaced by 1.
        k = 1;
      }
    }
    v.pagesPerBlock = k;
    const uint64_t B = uint64_t(D) * k;
    if (!data) {
      if (v.size != 0) note("object " + std::to_string(id) + " has a size but no data record");
      // An object without a data record reads as zeros over its full size. The page index record
      // is not followed in this case.
      v.data.assign(size_t(v.size), 0);
      return;
    }
    if (index) {
      if (index->outOfLine == 0) problem(index->page, index->offset + 8, "page index record kept inline", 1, 0);
      // The first index page refers back to the header page that holds the index record, and later
      // ones to the index page before them.
      uint32_t page = index->outOfLine, previous = index->page, position = 0;
      while (page != 0) {
        if (!checkChainPage(page, pt::kPageIndex, previous, id, position, "index")) break;
        expect16(page, 28, 11, "index page record kind");
        expect16(page, 30, 0, "index page u16 at 30");
        if (le32(at(page, 8)) != 0) problem(page, 8, "index page link at 8", 0, le32(at(page, 8)));
        v.indexPages.push_back(page);
        // Page index entries are not among the converted fields.
        for (uint32_t i = 0; i < perIndex; ++i) v.pageIndex.push_back(raw32(page, 32 + 4 * i));
        previous = page;
        page = u32(page, 16);
        ++position;
      }
      while (!v.pageIndex.empty() && v.pageIndex.back() == 0) v.pageIndex.pop_back();
    }
    if (data->outOfLine == 0) {
      v.inlineData = true;
      // The message shows the next multiple of 32 as the expected length; 40 bytes, for instance,
      // give (40 + 31) / 32 * 32 = 64.
      if (data->inlineData.size() % 32 != 0) problem(data->page, data->offset + 2, "inline data length (multiple of 32)", (data->inlineData.size() + 31) / 32 * 32, data->inlineData.size());
      if (index) note("object " + std::to_string(id) + ": page index with inline data");
      if (data->value != 0) {
        // Compressed inline block: the value is the inline length.
        if (data->value != data->inlineData.size()) problem(data->page, data->offset + 4, "compressed inline data: record value", data->inlineData.size(), data->value);
        v.compressedBlocks++;
        v.data = expand(data->inlineData, data->page, data->offset + 12);
      } else {
        v.data.assign(data->inlineData.begin(), data->inlineData.end());
        for (size_t i = size_t(v.size); i < v.data.size(); ++i)
          if (v.data[i] != 0) {
            problem(data->page, uint32_t(data->offset + 12 + i), "inline padding past the size", 0, v.data[i]);
            break;
          }
      }
      // Drops the padding after the size, or adds zeros if the record holds less than the size.
      v.data.resize(size_t(v.size), 0);
      return;
    }
    // A nonzero value on paged data is accepted only with more than one page per block.
    if (data->value != 0 && k == 1) problem(data->page, data->offset + 4, "paged plain data: record value", 0, data->value);
    struct DataPage {
      uint32_t page, fileIndex, stored;
    };
    std::vector<DataPage> chain;
    uint32_t page = data->outOfLine, previous = data->page;
    // Signed 64-bit, so that -1 can stand before page 0 and still compare correctly with any
    // 32-bit index.
    int64_t lastIndex = -1;
    while (page != 0) {
      // This loop does not use checkChainPage, because a data page holds its file page index at
      // offset 24 where other chains count positions, and the two differ as soon as pages are left
      // out.
      if (page >= pages_ || page % (P_ / 2) == 0) {
        note("data chain names page " + std::to_string(page));
        break;
      }
      claim(page, "data");
      // The default data kind 2 gives 34, kFileData.
      uint16_t type = uint16_t(32 + dataKind);
      if (mapEntry(page) != type) problem(page, 0, "data page: map entry", type, mapEntry(page));
      expect16(page, 0, type, "data page type");
      expect32(page, 4, page, "own index");
      expect32(page, 12, previous, "data page: previous page");
      expect32(page, 20, id, "data page: owner id");
      expect16(page, 28, dataKind, "data page: data kind");
      uint32_t fileIndex = u32(page, 24), stored = u16(page, 30);
      if (int64_t(fileIndex) <= lastIndex) problem(page, 24, "data page: file page index after the previous one", uint32_t(lastIndex + 1), fileIndex);
      // Blocks may be absent or use fewer pages than k, so an index may jump, but only to a block
      // start. With k = 4, page 5 may be followed by 8 or 12 but not by 10. With k = 1 every index
      // is a multiple, hence the extra test for k > 1.
      bool gapAllowed = k > 1 && fileIndex % k == 0;
      if (int64_t(fileIndex) != lastIndex + 1 && !gapAllowed) problem(page, 24, "data page: file page index (gaps only before a block)", uint32_t(lastIndex + 1), fileIndex);
      if (stored > D) problem(page, 30, "data page: stored bytes", D, stored);
      lastIndex = fileIndex;
      uint32_t listedBy = u32(page, 8);
      if (index) {
        // The page must name the index page that lists it. With 1016 entries per index page, file
        // page 1500 belongs to the second index page, entry 484.
        uint32_t expectedIndexPage = fileIndex / perIndex < v.indexPages.size() ? v.indexPages[fileIndex / perIndex] : 0;
        if (listedBy != expectedIndexPage) problem(page, 8, "data page: its index page", expectedIndexPage, listedBy);
        uint32_t entry = fileIndex < v.pageIndex.size() ? v.pageIndex[fileIndex] : 0;
        if (entry != page) note("page index entry " + std::to_string(fileIndex) + " is " + std::to_string(entry) + ", the chain has page " + std::to_string(page));
      } else if (listedBy != 0 && strictIndexLinks) {
        problem(page, 8, "data page without page index: link at 8", 0, listedBy);
      }
      v.dataPages.push_back(page);
      chain.push_back({page, fileIndex, stored});
      previous = page;
      page = u32(page, 16);
    }
    if (index) {
      size_t slots = v.pageIndex.size(), listed = 0;
      for (uint32_t e : v.pageIndex) listed += e != 0;
      // The chain and the index must agree in both number and reach: as many nonzero entries as
      // chain pages, and a last entry at the last file page index.
      if (listed != v.dataPages.size() || (!chain.empty() && slots != chain.back().fileIndex + 1))
        note("page index has " + std::to_string(listed) + " pages in " + std::to_string(slots) + " entries, the chain " + std::to_string(v.dataPages.size()) + " pages");
      // Rounds up, so 1017 entries of 1016 per page need 2 index pages. Trailing zeros were
      // removed before, so an index page without entries at the end is reported here.
      uint32_t needed = uint32_t((slots + perIndex - 1) / perIndex);
      if (v.indexPages.size() != needed) note("index pages: " + std::to_string(v.indexPages.size()) + ", entries need " + std::to_string(needed));
    }
    // Assemble block by block: a block is plain when its pages' offset 30 are 0.
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < chain.size();) {
      uint32_t block = chain[i].fileIndex / k;
      std::vector<uint8_t> stored;
      bool compressed = false;
      size_t j = i;
      for (; j < chain.size() && chain[j].fileIndex / k == block; ++j) {
        if (chain[j].fileIndex != chain[i].fileIndex + (j - i)) problem(chain[j].page, 24, "data page: pages of a block are consecutive", uint32_t(chain[i].fileIndex + (j - i)), chain[j].fileIndex);
        // One page with a stored count marks the whole block as compressed. A page whose count is
        // 0 contributes its full D bytes.
        compressed |= chain[j].stored != 0;
        uint32_t n = chain[j].stored ? chain[j].stored : D;
        stored.insert(stored.end(), at(chain[j].page, 32), at(chain[j].page, 32 + n));
      }
      // A block that lacks its first page is reported, though its remaining pages are still
      // assembled.
      if (chain[i].fileIndex % k != 0) problem(chain[i].page, 24, "data page: a block starts at a multiple of the pages per block", block * k, chain[i].fileIndex);
      std::vector<uint8_t> plain = compressed ? expand(stored, chain[i].page, 32) : stored;
      if (compressed) v.compressedBlocks++;
      if (plain.size() > B) plain.resize(size_t(B));
      // Fills absent blocks, and the unused end of a short one, with zeros up to this block's
      // place. With 4096-byte pages and k = 4, B is 16256 and block 2 starts at byte 32512.
      bytes.resize(size_t(block * B), 0);
      bytes.insert(bytes.end(), plain.begin(), plain.end());
      i = j;
    }
    if (bytes.size() > v.size) {
      // Stored bytes past the size are zero (a shrunk block keeps no old bytes).
      for (size_t i = size_t(v.size); i < bytes.size() && k == 1; ++i)
        if (bytes[i] != 0) {
          uint32_t p = v.dataPages[i / D];
          problem(p, uint32_t(32 + i % D), "stored byte past the file size", 0, bytes[i]);
          break;
        }
      bytes.resize(size_t(v.size));
    }
    // Extends with zeros when the chain ends before the size, so v.data has exactly v.size bytes.
    bytes.resize(size_t(v.size), 0);
    v.data = std::move(bytes);
  }

  std::vector<uint8_t> expand(const std::vector<uint8_t>& stored, uint32_t page, uint32_t off) {
    std::vector<uint8_t> out;
    // A missing decoder is reported the same way as one that returns false. Whatever was written
    // to out is still returned, and the caller pads it with zeros to the object's size.
    if (!decoder || !decoder(stored, out)) problem(page, off, "compressed block that does not expand", 1, 0);
    return out;
  }

public:
  // Expands a compressed block's stored bytes (the test's own codec).
  std::function<bool(const std::vector<uint8_t>& stored, std::vector<uint8_t>& plain)> decoder;

private:
  std::vector<uint8_t> bytes_;
  bool ok_ = false;
  bool big_ = false;
  // P_ is the page size in bytes and k_ its base-2 logarithm; start_ is the position of page 0 in
  // pages, and pages_ counts whole pages from there.
  uint32_t P_ = 0, k_ = 0, start_ = 0, pages_ = 0;
  std::vector<std::string> problems_;
  std::map<uint32_t, std::string> claimed_;
};

// Turns a little-endian container into the big-endian form, field by field
// as the format lists them (the test's own converter, used to hand the engine
// a big-endian file it did not write).
inline void swap16At(uint8_t* p) { std::swap(p[0], p[1]); }
inline void swap32At(uint8_t* p) { std::swap(p[0], p[3]); std::swap(p[1], p[2]); }
inline void swap64At(uint8_t* p) { for (int i = 0; i < 4; ++i) std::swap(p[i], p[7 - i]); }
// Converts one 64-byte directory entry: five u32 fields, then 22 u16 units at offsets 20 to 63.
inline void swapEntry(uint8_t* e) {
  for (int i = 0; i < 5; ++i) swap32At(e + 4 * i);
  for (int i = 0; i < 22; ++i) swap16At(e + 20 + 2 * i);
}
// Takes its own copy of the image and returns it converted. Page 0 must be at byte 0 and P must be
// the file's page size, since map pages are recognised by their number alone. Types, lengths and
// kinds are read as little-endian before they are swapped, because they steer the rest of the
// conversion.
inline std::vector<uint8_t> toBigEndian(std::vector<uint8_t> bytes, uint32_t P) {
  uint32_t pages = uint32_t(bytes.size() / P);
  for (uint32_t n = 0; n < pages; ++n) {
    uint8_t* p = bytes.data() + uint64_t(n) * P;
    if (n % (P / 2) == 0) {
      // A map page is u16 entries throughout, including the page shift in entry 0.
      for (uint32_t i = 0; i < P / 2; ++i) swap16At(p + 2 * i);
      continue;
    }
    uint16_t type = le16(p);
    swap16At(p);
    swap32At(p + 4);
    // Offsets 0, 4 and 8 are converted on free pages too, so a fresh free page that holds its own
    // index still reads correctly through u32. Bytes 2 and 3 are left as they are.
    swap32At(p + 8);
    if (type == pt::kHeader) {
      swap16At(p + 12);
      // Covers the line break and the 62 logo units, offsets 14 to 141.
      for (int i = 0; i < 64; ++i) swap16At(p + 14 + 2 * i);
      // Offsets 236, 238 and 248 are missing on purpose: checkHeader reads them as raw
      // little-endian.
      for (uint32_t o : {144u, 148u, 152u, 156u, 164u, 168u, 240u, 244u, 252u}) swap32At(p + o);
      swap16At(p + 160);
      swap16At(p + 162);
      swapEntry(p + 172);
      continue;
    }
    // Previous page, next page, owner id and position, or the file page index on data pages.
    for (uint32_t o : {12u, 16u, 20u, 24u}) swap32At(p + o);
    if (type == pt::kObjectHeader) {
      uint32_t inUse = le16(p + 32);
      swap32At(p + 28);
      swap16At(p + 32);
      for (uint32_t off = 36; off + 12 <= inUse;) {
        uint8_t* r = p + off;
        uint16_t kind = le16(r), size = le16(r + 2);
        swap16At(r);
        swap16At(r + 2);
        swap32At(r + 4);
        swap32At(r + 8);
        // Only kinds 0, 1, 3 and 5 have inline data that is swapped. Compression settings and tag
        // data keep their bytes, which is why readData reads the compression record with le16 and
        // le32.
        if (kind == 0) {
          for (uint32_t o : {16u, 24u, 32u}) swap64At(r + o);
          swap32At(r + 40);
          swap32At(r + 44);
        } else if (kind == 1) {
          for (uint32_t e = 12; e + 64 <= size; e += 64) swapEntry(r + e);
        } else if (kind == 3) {
          swap32At(r + 12);
        } else if (kind == 5) {
          for (uint32_t e = 12; e + 2 <= size; e += 2) swap16At(r + e);
        }
        // A record of size 0 would leave off unchanged and the loop would not end.
        if (size == 0) break;
        off += size;
      }
      continue;
    }
    // The data kind and the stored byte count. Page contents are swapped only for the types below;
    // file data and page index entries stay as they are, matching the raw32 reads in readData.
    swap16At(p + 28);
    swap16At(p + 30);
    if (type == pt::kName || type == pt::kLinkData)
      for (uint32_t i = 32; i < P; i += 2) swap16At(p + i);
    else if (type == pt::kEntryTable)
      for (uint32_t e = 32; e + 64 <= P; e += 64) swapEntry(p + e);
  }
  return bytes;
}

}  // namespace mv::conformance
