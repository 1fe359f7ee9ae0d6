/*
 * Exercises the check and the repair of a storage on files held in memory: some laid out byte by
 * byte, some written through the engine, some damaged at random. A test changes bytes, puts them
 * on the in-memory disk, runs a check and usually a repair, then compares the reports, the bytes
 * and the tree the engine walks. run() gathers the reports; openAndList() opens the result
 * read-only and holds the pages its tree reaches against the page map. RepairStorage wants a
 * closed context, so a test that opens the storage closes it before the next run.
 */
#include "storage/check_repair.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "storage/byte_order.h"
#include "storage/disk_image.h"
#include "storage/file_data.h"
#include "storage/file_handle.h"
#include "storage/memory_host_file_system.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/read_only_test_file_system.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_object.h"
#include "storage/storage_test_util.h"
#include "storage/storage_transaction.h"
#include "storage/tree_test_util.h"

namespace mv {
namespace {


// Map entries are two bytes wide, so one map page of this size covers 512 pages. The small
// storages here stay below that, which is why tests find the map entry of page i at byte 2 * i of
// the file.
constexpr uint32_t P = 1024;

// A small storage written page by page:
//   root (page 2) with its entry table (page 3):
//     "docs"  directory, id 2, header page 4
//     a 30-character name, file id 3: header page 5, name page 6, data pages
//             7-8-9 listed by the index page 10
//     "b"     file id 4: header page 11, data pages 12-13
class Fixture {
public:
  // Indexed by page number. A pointer obtained from page() stays valid when the outer vector
  // grows, because the inner vectors are moved and keep their buffers.
  std::vector<std::vector<uint8_t>> pages;

  // A header page has to be built before addRecord() is used on it, since the record goes behind
  // the bytes already in use. The finished storage has 14 pages, 0 to 13.
  Fixture() {
    page(0);
    BuildHeaderPage(page(1), P, false, u"Fixture", 1234);
    // The highest object id in use. A smaller number is itself a fault that the check reports for
    // page 1.
    storeLE32(page(1) + hoLastObjectId, 4);
    BuildRootDirectoryPage(page(2), P, 45000.5);
    addRecord(2, rkEntryTable, 0, 3);
    chainPage(3, ptEntryTable, 2, 0, 1, 0, rkEntryTable);
    entry(3, 0, 2, 4, faDirectory, u"docs", 0);
    entry(3, 1, 3, 5, faFile, longName(), 6);
    entry(3, 2, 4, 11, faFile, u"b", 0);
    headerPage(4, 2);
    headerPage(5, 3);
    // The length of the file, the last eight bytes of the 48-byte first record: three data pages
    // of 992 payload bytes make 2976.
    storeLE64(page(5) + ohRecords + 40, 3 * (P - 32));
    // The two records land at offsets 84 and 96, so the page ends with 108 bytes in use. Dropping
    // the index record later brings that back to 96.
    addRecord(5, rkFileData, 0, 7);
    addRecord(5, rkPageIndex, 0, 10);
    chainPage(6, ptNamePage, 3, 0, 3, 0, 0);
    std::u16string name = longName();
    // The entry holds the first 22 units of the name; the other 8, "cters.ht", go to the start of
    // the name page's body.
    for (size_t i = kEntryInlineUnits; i < name.size(); ++i) storeLE16(page(6) + 32 + 2 * (i - kEntryInlineUnits), name[i]);
    for (uint32_t i = 0; i < 3; ++i) {
      // The first data page points back at the header page and the others at their neighbour: 7
      // has 5 and 8, 8 has 7 and 9, 9 has 8 and 0. Both ends of a link have to agree, or the
      // repair drops it.
      chainPage(7 + i, ptFileData, i == 0 ? 5 : 6 + i, i == 2 ? 0 : 8 + i, 3, i, rkFileData);
      // Each listed data page names its index page, so losing the index also means clearing this
      // field on pages 7, 8 and 9.
      storeLE32(page(7 + i) + phLink, 10);
      std::fill(page(7 + i) + 32, page(7 + i) + P, uint8_t('a' + i));
    }
    chainPage(10, ptPageIndex, 5, 0, 3, 0, rkPageIndex);
    setList(10, {7, 8, 9});
    headerPage(11, 4);
    addRecord(11, rkFileData, 0, 12);
    chainPage(12, ptFileData, 11, 13, 4, 0, rkFileData);
    chainPage(13, ptFileData, 12, 0, 4, 1, rkFileData);
  }

  // 30 units, more than the 22 an entry holds inline, so that the tree contains a name page.
  static std::u16string longName() { return u"a-name-of-thirty-characters.ht"; }

  // Returns the page's bytes and appends zeroed pages up to i when the file is shorter. A test
  // that writes page 14 thereby lengthens the file, and a mistyped number does too.
  uint8_t* page(uint32_t i) {
    if (pages.size() <= i) pages.resize(i + 1, std::vector<uint8_t>(P, 0));
    return pages[i].data();
  }
  // Fills in the page header only and leaves the body as it is. A prev or next of 0 ends the chain
  // on that side; for the first page of a record's chain, prev is the header page that holds the
  // record.
  void chainPage(uint32_t i, uint16_t type, uint32_t prev, uint32_t next, uint32_t owner, uint32_t position,
                 uint16_t kind) {
    uint8_t* d = page(i);
    storeLE16(d + phType, type);
    storeLE32(d + phOwnIndex, i);
    storeLE32(d + phPrevious, prev);
    storeLE32(d + phNext, next);
    storeLE32(d + phOwner, owner);
    storeLE32(d + phPosition, position);
    storeLE16(d + phExtra, kind);
  }
  // An object's first header page with its entry information, in the root.
  void headerPage(uint32_t i, uint32_t id) {
    // Files and directories both start from the root's page layout. The identity fields are then
    // replaced, and phPrevious becomes 3 because the entries of all three objects stand on page 3;
    // the check compares that back link with the entry.
    BuildRootDirectoryPage(page(i), P, 45000.25);
    storeLE32(page(i) + phOwnIndex, i);
    storeLE32(page(i) + phPrevious, 3);
    storeLE32(page(i) + phOwner, id);
    storeLE32(page(i) + phExtra, 1);
  }
  // Appends a bare 12-byte record: kind, length, value and the first page of its chain, 0 for
  // none. On a freshly built header page it starts at 84 and moves the end to 96. On a zeroed page
  // it would overwrite the page header, as the bytes in use are 0 there.
  void addRecord(uint32_t i, uint16_t kind, uint32_t value, uint32_t outOfLine) {
    uint8_t* d = page(i);
    uint16_t inUse = loadLE16(d + ohInUse);
    storeLE16(d + inUse, kind);
    storeLE16(d + inUse + 2, 12);
    storeLE32(d + inUse + 4, value);
    storeLE32(d + inUse + 8, outOfLine);
    storeLE16(d + ohInUse, uint16_t(inUse + 12));
  }
  // Writes one 64-byte slot behind the 32-byte page header, so slot 2 starts at 32 + 128 = 160.
  // Twenty bytes of fields leave 44 bytes for 22 name units.
  void entry(uint32_t i, uint32_t slot, uint32_t id, uint32_t headerPage, uint32_t attributes,
             const std::u16string& name, uint32_t namePage) {
    uint8_t* e = page(i) + 32 + 64 * slot;
    storeLE32(e, id);
    storeLE32(e + 4, headerPage);
    storeLE32(e + 8, attributes);
    // The length of the whole name, not of the inline part: 30 for the long name, although only 22
    // units follow here.
    storeLE32(e + 12, uint32_t(name.size()));
    storeLE32(e + 16, namePage);
    for (size_t u = 0; u < name.size() && u < kEntryInlineUnits; ++u) storeLE16(e + 20 + 2 * u, name[u]);
  }
  // The body is cleared first, so that a shorter list leaves no page numbers of the previous one
  // behind.
  void setList(uint32_t i, const std::vector<uint32_t>& list) {
    std::fill(page(i) + 32, page(i) + P, uint8_t(0));
    for (size_t n = 0; n < list.size(); ++n) storeLE32(page(i) + 32 + 4 * n, list[n]);
  }
  void setCorrupted() { storeLE32(page(1) + hoFlags, loadLE32(page(1) + hoFlags) | hfCorrupted); }

  // The map from the pages' own types, then the bytes of the file.
  std::vector<uint8_t> bytes() {
    // The map is rebuilt on each call, so a fault in the map itself has to be put into the
    // returned bytes; one written to page 0 beforehand would be lost.
    uint8_t* map = page(0);
    std::fill(map, map + P, uint8_t(0));
    // Entry 0 does not describe a page but holds the shift of the page size: 1 << 10 is 1024.
    storeLE16(map, 10);
    for (uint32_t i = 1; i < pages.size(); ++i) storeLE16(map + 2 * i, loadLE16(pages[i].data()));
    std::vector<uint8_t> out;
    for (auto& p : pages) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

// Compares two files and names the first bytes that differ.
void expectSameBytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
  // A failed ASSERT leaves this helper only; the calling test goes on. At most eight differing
  // bytes are printed, so that a shifted file does not flood the log.
  ASSERT_EQ(actual.size(), expected.size());
  int shown = 0;
  for (size_t i = 0; i < actual.size() && shown < 8; ++i) {
    if (actual[i] == expected[i]) continue;
    ADD_FAILURE() << "page " << i / P << " offset " << i % P << ": " << int(actual[i]) << " instead of "
                  << int(expected[i]);
    ++shown;
  }
}

using Ops = std::multiset<std::pair<uint32_t, uint64_t>>;

// Gives each test its own disk and a closed context. Reports are kept as a multiset: their order
// does not matter, but a page reported twice counts twice.
class RepairTest : public ::testing::Test {
public:
  test::MemoryHostFileSystem disk;
  // Declared after disk because it is created on it; members are destroyed in reverse order, so
  // the context goes before the disk it uses.
  std::unique_ptr<StorageContext> ctx = test::contextOn(disk);
  std::u16string name = u"s.mrv";

  // Runs a check or a repair; the dropped references and the orphans it
  // reported come back in ops.
  int32_t run(bool repair, Ops* ops = nullptr, bool readAll = false, uint32_t pageSize = P) {
    // ops is added to and not cleared, so one set can gather a check and a repair when both are
    // expected to stay silent.
    RepairOptions options;
    options.pageSize = pageSize;
    options.repair = repair;
    options.readAllPages = readAll;
    options.progress = [&](void*, uint32_t op, uint64_t position, uint64_t total, uint32_t, bool&) {
      // Holds for each report of each step, so tests that go through run() also verify the
      // progress numbers.
      EXPECT_LE(position, total);
      if (ops && (op == poPageCorrupted || op == poPageOrphaned)) ops->emplace(op, position);
    };
    return RepairStorage(*ctx, name, options);
  }

  // Walks the tree from the root through the engine, which checks every
  // page's type and owner, and compares the pages reached with the map.
  std::vector<std::u16string> openAndList() {
    std::vector<std::u16string> names;
    EXPECT_EQ(SetStorageUseTransactions(*ctx, false), 0);
    int32_t rc = OpenStorageFile(*ctx, name, u"", true, 0);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return names;
    // Page 1, the storage header, is in use although no object owns it, so it counts as reached
    // from the start. The walk then begins at object 1, whose header page is page 2.
    std::set<uint32_t> reached{1};
    walkObject(1, 2, reached, names);
    EXPECT_EQ(EnsurePageMapScanned(*ctx), 0);
    for (uint32_t i = 1; i < ctx->areaEnd; ++i) {
      // A map page starts with a shift instead of a type, so it is left out. The test uses P,
      // which ties this helper to storages with 1024-byte pages.
      if (IsMapPageIndex(i, P)) continue;
      uint16_t type = 0;
      EXPECT_EQ(GetPageType(*ctx, i, type), 0);
      // Works in both directions: it catches a page of the tree that the map calls free as well as
      // a page the map keeps that the tree does not reach.
      EXPECT_EQ(type != 0, reached.count(i) != 0) << "page " << i << " type " << type;
    }
    // Starts as true so that a call that left the variable alone would fail the test.
    bool corrupted = true;
    EXPECT_EQ(GetStorageCorrupted(*ctx, &corrupted), 0);
    EXPECT_FALSE(corrupted);
    EXPECT_EQ(CloseStorageFile(*ctx), 0);
    return names;
  }

  // The first length bytes of a file of the open storage.
  std::string readFile(const std::u16string& path, uint32_t length) {
    // Needs the storage open. The string is cut to the bytes really read, so a file that comes out
    // short differs from the expected content instead of matching it with padding zeros.
    std::string data(length, '\0');
    StorageObject* o = nullptr;
    EXPECT_EQ(ResolvePath(*ctx, path, o, true, nullptr), 0);
    if (!o) return "<none>";
    FileHandle* h = nullptr;
    uint32_t done = 0;
    EXPECT_EQ(OpenObjectHandle(*o, nullptr, path, true, false, false, false, 0, nullptr, 0, h), 0);
    if (h) {
      EXPECT_EQ(ReadStorageFileData(*h, data.data(), length, done), 0);
      EXPECT_EQ(CloseFileHandle(*h, false), 0);
      FreeFileHandle(h);
    }
    ReleaseObjectChain(*ctx, o, true);
    data.resize(done);
    return data;
  }

private:
  void walkChain(uint32_t first, uint16_t type, uint32_t owner, std::set<uint32_t>& reached,
                 const std::function<void(const uint8_t*)>& perPage) {
    // The next link is taken before the page is released, since its bytes may not be used
    // afterwards.
    for (uint32_t page = first; page != 0;) {
      PageCacheEntry* e = nullptr;
      ASSERT_EQ(GetStoragePage(*ctx, page, type, e, true, false, owner, nullptr), 0) << "page " << page;
      // Also what ends the walk on a cycle: the second visit fails the insertion and leaves the
      // function before perPage sees the page.
      ASSERT_TRUE(reached.insert(page).second) << "page " << page << " reached twice";
      if (perPage) perPage(e->data());
      page = loadLE32(e->data() + phNext);
      int32_t rc = 0;
      ReleaseStoragePage(*ctx, e, rc);
    }
  }
  void walkEntries(const uint8_t* entries, uint32_t count, std::set<uint32_t>& reached,
                   std::vector<std::u16string>& names) {
    for (uint32_t n = 0; n < count; ++n) {
      const uint8_t* e = entries + 64 * n;
      uint32_t id = loadLE32(e);
      // An id of 0 marks an empty slot, which is also what the repair leaves where it drops an
      // entry.
      if (id == 0) continue;
      std::u16string name;
      // Only the inline part is gathered, so names longer than 22 units are listed cut. The
      // 30-character name appears as "a-name-of-thirty-chara".
      for (uint32_t u = 0; u < std::min<uint32_t>(loadLE32(e + 12), kEntryInlineUnits); ++u) name += char16_t(loadLE16(e + 20 + 2 * u));
      names.push_back(name);
      if (uint32_t np = loadLE32(e + 16)) walkChain(np, ptNamePage, id, reached, nullptr);
      // Names are stored before descending, so the list runs parent first and in slot order. An
      // entry that leads back to an object already walked goes no deeper, because walkChain
      // refuses its header page before a copy is made.
      walkObject(id, loadLE32(e + 4), reached, names);
    }
  }
  void walkObject(uint32_t id, uint32_t first, std::set<uint32_t>& reached, std::vector<std::u16string>& names) {
    // The header pages are copied so that each can be released before its records are followed;
    // the recursion into subdirectories then holds no header page.
    std::vector<std::vector<uint8_t>> headers;
    walkChain(first, ptObjectHeader, id, reached, [&](const uint8_t* d) { headers.emplace_back(d, d + P); });
    for (auto& h : headers) {
      uint32_t inUse = loadLE16(h.data() + ohInUse);
      ASSERT_GE(inUse, ohRecords);
      ASSERT_LE(inUse, P);
      for (uint32_t off = ohRecords; off < inUse;) {
        const uint8_t* r = h.data() + off;
        uint16_t kind = loadLE16(r), size = loadLE16(r + 2);
        // A record is never shorter than its own 12 bytes. Without this test a size of 0 would
        // keep the loop at the same offset for ever.
        ASSERT_GE(size, 12);
        ASSERT_LE(off + size, inUse);
        if (uint32_t x = loadLE32(r + 8)) {
          // A record's out-of-line pages have the record's kind plus 32 as their type. Each chain
          // is walked to count its pages, but only entry tables are read, 15 slots to a page:
          // (1024 - 32) / 64, rounded down.
          walkChain(x, uint16_t(32 + kind), id, reached, [&](const uint8_t* d) {
            if (kind == rkEntryTable) walkEntries(d + 32, (P - 32) / 64, reached, names);
          });
        } else if (kind == rkEntryTable) {
          // Without a chain the entries stand in the header page itself, right behind the 12
          // record bytes. A record of 76 bytes holds one.
          walkEntries(r + 12, (size - 12u) / 64, reached, names);
        }
        off += size;
      }
    }
  }
};

// In slot order and cut to the inline units, exactly as walkEntries() gathers them.
const std::vector<std::u16string> kAllNames{u"docs", u"a-name-of-thirty-chara", u"b"};

// Establishes that the hand-made storage counts as sound. Without that, the reports expected in
// the damage cases could come from the layout instead of the damage.
TEST_F(RepairTest, SoundStorageLosesOnlyItsCorruptedFlag) {
  Fixture f;
  f.setCorrupted();
  auto before = f.bytes();
  disk.put(name, before);

  Ops ops;
  ASSERT_EQ(run(false, &ops), 0);
  expectSameBytes(disk.bytes(name), before);
  ASSERT_EQ(run(true, &ops), 0);
  EXPECT_TRUE(ops.empty());
  auto after = disk.bytes(name);
  ASSERT_EQ(after.size(), before.size());
  // The expected file is the old one with a single flag cleared, so the rewritten map and header
  // must otherwise match byte for byte.
  storeLE32(&before[P + hoFlags], loadLE32(&before[P + hoFlags]) & ~hfCorrupted);
  expectSameBytes(after, before);
  EXPECT_EQ(openAndList(), kAllNames);
}

// One way of breaking the small storage and all that must come of it. The repair has to produce
// these reports exactly, so an additional one fails the case too.
struct Damage {
  const char* name;
  std::function<void(Fixture&)> damage;
  std::vector<std::pair<uint32_t, uint64_t>> ops;  // dropped references and orphans reported
  std::vector<uint32_t> freed;                     // pages that come out free
  std::vector<std::u16string> names;               // what the root lists afterwards
  // Gets the repaired file in the engine's byte order whichever order is on disk; null when the
  // reports and the list of names say enough.
  std::function<void(const std::vector<uint8_t>&)> check;
};

const uint8_t* pageOf(const std::vector<uint8_t>& bytes, uint32_t i) { return bytes.data() + uint64_t(i) * P; }

// Most cases break the chain of "b", 11 to 12 to 13, where each loss is easy to follow. Some alter
// the record at offset 84 of page 11: made 40 bytes long it would end at 124 with 96 in use, and
// naming page 7 it points at a page of object 3. Either way the record goes, page 12 loses its
// back link, and 12 and 13 become orphans.
std::vector<Damage> damages() {
  const std::u16string longPrefix = kAllNames[1];
  // In the first case page 12 names page 4 as its next, so the link between 12 and 13 no longer
  // agrees at its two ends and both pages are reported. Page 13 is then unreached and is reported
  // again as an orphan, while 12 stays because the record on page 11 still matches it.
  return {
      {"NextLinkToAnotherOwner",
       [](Fixture& f) { storeLE32(f.page(12) + phNext, 4); },
       {{poPageCorrupted, 12}, {poPageCorrupted, 13}, {poPageOrphaned, 13}},
       {13},
       kAllNames,
       [](const std::vector<uint8_t>& b) { EXPECT_EQ(loadLE32(pageOf(b, 12) + phNext), 0u); }},
      {"HeaderPageNotPointingBackAtItsEntry",
       [](Fixture& f) { storeLE32(f.page(11) + phPrevious, 5); },
       {{poPageCorrupted, 11}, {poPageCorrupted, 3}, {poPageOrphaned, 11}, {poPageOrphaned, 12}, {poPageOrphaned, 13}},
       {11, 12, 13},
       {u"docs", longPrefix},
       [](const std::vector<uint8_t>& b) {
         // Slot 2 of page 3, at offset 160, was the entry of "b". Header page 11 pointed back at
         // page 5 instead of 3, so the entry is dropped and its three pages turn into orphans.
         EXPECT_EQ(loadLE32(pageOf(b, 3) + 32 + 128), 0u);      // entry id
         EXPECT_EQ(loadLE32(pageOf(b, 3) + 32 + 128 + 4), 0u);  // header page
       }},
      {"IndexListingAPageTwice",
       [](Fixture& f) { f.setList(10, {7, 8, 8, 9}); },
       {{poPageCorrupted, 5}, {poPageCorrupted, 7}, {poPageCorrupted, 8}, {poPageCorrupted, 9}},
       {10},
       kAllNames,
       [](const std::vector<uint8_t>& b) {
         // An index that does not match the chain goes as a whole. Page 5 is reported for its
         // record and 7, 8 and 9 for their links to the index; page 10 comes out free without a
         // report of its own.
         for (uint32_t i : {7u, 8u, 9u}) EXPECT_EQ(loadLE32(pageOf(b, i) + phLink), 0u) << i;
         EXPECT_EQ(loadLE16(pageOf(b, 5) + ohInUse), 96);  // the index record is gone
         EXPECT_EQ(pageOf(b, 9)[P - 1], 'c');              // the data stays
       }},
      {"HeaderFieldsOutOfRange",
       [](Fixture& f) {
         // Three fields are wrong, yet page 1 is reported once.
         storeLE32(f.page(1) + hoConst164, 65);
         storeLE32(f.page(1) + hoLastObjectId, 2);
         storeLE32(f.page(1) + hoTransactionSequence, 77);
       },
       {{poPageCorrupted, 1}},  // the next object would take id 3 or 4 again
       {},
       kAllNames,
       [](const std::vector<uint8_t>& b) {
         EXPECT_EQ(loadLE32(pageOf(b, 1) + hoConst164), 64u);
         // Raised to the highest id found in the tree, 4, so the next object gets 5.
         EXPECT_EQ(loadLE32(pageOf(b, 1) + hoLastObjectId), 4u);
         EXPECT_EQ(loadLE32(pageOf(b, 1) + hoTransactionSequence), 1u);
       }},
      {"OrphansAndACycleOfOrphans",
       [](Fixture& f) {
         // Pages 14 and 15 name each other in both directions, so their links agree and neither is
         // reported as corrupted. Only the fact that no object leads to them shows that they are
         // lost.
         f.chainPage(14, ptNamePage, 15, 15, 4, 1, 0);
         f.chainPage(15, ptNamePage, 14, 14, 4, 2, 0);
         f.chainPage(16, ptEntryTable, 0, 0, 2, 0, rkEntryTable);
       },
       {{poPageOrphaned, 14}, {poPageOrphaned, 15}, {poPageOrphaned, 16}},
       {14, 15, 16},
       kAllNames,
       nullptr},
      {"HeaderPageInUseBeyondThePage",
       [](Fixture& f) { storeLE16(f.page(4) + ohInUse, P + 1); },
       {{poPageCorrupted, 4}},
       {},
       kAllNames,
       [](const std::vector<uint8_t>& b) {
         // With 1025 bytes claimed on a page of 1024 the record area is cut back to the 48-byte
         // first record, which ends at 84. The directory had no other records, so no page is lost.
         EXPECT_EQ(loadLE16(pageOf(b, 4) + ohInUse), 84);
         EXPECT_EQ(loadLE16(pageOf(b, 4) + ohRecords + 2), 48);
       }},
      {"PageAwayFromItsPlace",
       [](Fixture& f) { storeLE32(f.page(13) + phOwnIndex, 99); },
       {{poPageCorrupted, 12}, {poPageOrphaned, 13}},
       {13},
       kAllNames,
       [](const std::vector<uint8_t>& b) { EXPECT_EQ(loadLE32(pageOf(b, 13) + phOwnIndex), 13u); }},
      {"RecordRunningPastTheBytesInUse",
       [](Fixture& f) { storeLE16(f.page(11) + 84 + 2, 40); },
       {{poPageCorrupted, 11}, {poPageCorrupted, 12}, {poPageOrphaned, 12}, {poPageOrphaned, 13}},
       {12, 13},
       kAllNames,
       [](const std::vector<uint8_t>& b) { EXPECT_EQ(loadLE16(pageOf(b, 11) + ohInUse), 84); }},
      {"DataRecordNamingAForeignPage",
       [](Fixture& f) { storeLE32(f.page(11) + 84 + 8, 7); },
       {{poPageCorrupted, 11}, {poPageCorrupted, 12}, {poPageOrphaned, 12}, {poPageOrphaned, 13}},
       {12, 13},
       kAllNames,
       nullptr},
  };
}

// Found by GoogleTest through the argument's namespace; a failing case then prints its name
// instead of the raw bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// Every page of a file between the engine's order and big-endian.
std::vector<uint8_t> convertFile(std::vector<uint8_t> bytes, bool toDisk) {
  // Takes the file page by page, the map page included; a remainder shorter than a page would stay
  // as it is.
  for (size_t at = 0; at + P <= bytes.size(); at += P) ConvertPageByteOrder(&bytes[at], P, toDisk);
  return bytes;
}

// Each damage is tried in both byte orders, so a repair that wrote a field in the wrong order
// would show up in the second half.
class DamageTest : public RepairTest, public ::testing::WithParamInterface<std::tuple<Damage, bool>> {};

TEST_P(DamageTest, CheckReportsAndChangesNothingRepairMendsAndTheStorageOpens) {
  const Damage& d = std::get<0>(GetParam());
  const bool bigEndian = std::get<1>(GetParam());
  Fixture f;
  d.damage(f);
  f.setCorrupted();
  auto damaged = f.bytes();
  // Converted only now, after bytes() has built the map, since the fixture and the damage
  // functions write little-endian fields.
  if (bigEndian) damaged = convertFile(damaged, true);
  disk.put(name, damaged);

  Ops checked, repaired;
  ASSERT_EQ(run(false, &checked), 0);
  expectSameBytes(disk.bytes(name), damaged);
  ASSERT_EQ(run(true, &repaired), 0);
  EXPECT_EQ(repaired, Ops(d.ops.begin(), d.ops.end()));
  // A check has to foretell exactly what a repair reports, though it writes nothing.
  EXPECT_EQ(checked, repaired);

  auto written = disk.bytes(name);
  // Freed pages stay in the file as free pages; the repair does not shorten it.
  ASSERT_EQ(written.size(), damaged.size());
  auto b = bigEndian ? convertFile(written, false) : written;
  for (uint32_t i : d.freed) {
    // A page counts as freed only when both its own type and its map entry say so.
    EXPECT_EQ(loadLE16(pageOf(b, i)), ptFree) << i;
    EXPECT_EQ(loadLE16(pageOf(b, 0) + 2 * i), ptFree) << i;
  }
  if (d.check) d.check(b);
  EXPECT_EQ(openAndList(), d.names);

  // A second run finds nothing more.
  Ops again;
  ASSERT_EQ(run(true, &again), 0);
  EXPECT_TRUE(again.empty());
  // Repairing again must not even rewrite a byte differently, which shows that the first run ended
  // in a stable state.
  expectSameBytes(disk.bytes(name), written);
}

INSTANTIATE_TEST_SUITE_P(Repair, DamageTest, ::testing::Combine(::testing::ValuesIn(damages()), ::testing::Bool()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and wants each one unique, hence the suffix for the byte order.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_BigEndian" : "");
                         });

// A page the map calls free is still read when a page in use names it, so a
// map that forgot a page loses nothing, and the map's fault is reported; all
// pages are read only when asked, and only then is a typed page that nothing
// names freed for good.
TEST_F(RepairTest, PagesTheMapCallsFreeAreReadWhenNamedOrWhenAsked) {
  Fixture f;
  // A data page that claims to follow the two pages of "b" but is linked from nowhere.
  f.chainPage(14, ptFileData, 0, 0, 4, 3, rkFileData);
  auto bytes = f.bytes();
  storeLE16(&bytes[2 * 5], 0);   // the map forgets the long-named file's header page
  storeLE16(&bytes[2 * 14], 0);  // and a stray page
  for (bool readAll : {false, true}) {
    SCOPED_TRACE(readAll);
    // Written anew in each pass, because the repair of the first pass has already changed the
    // file.
    disk.put(name, bytes);
    Ops ops;
    ASSERT_EQ(run(true, &ops, readAll), 0);
    auto b = disk.bytes(name);
    EXPECT_EQ(loadLE16(&b[2 * 5]), ptObjectHeader);
    EXPECT_EQ(loadLE16(&b[2 * 14]), ptFree);
    // Without readAll the map's word is taken for page 14: it is not read, not reported, and keeps
    // its old type on disk. With readAll it is found, reported as an orphan and blanked.
    EXPECT_EQ(loadLE16(pageOf(b, 14)), readAll ? ptFree : ptFileData);
    // The outer parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(ops, (readAll ? Ops{{poPageCorrupted, 5}, {poPageOrphaned, 14}} : Ops{{poPageCorrupted, 5}}));
    EXPECT_EQ(openAndList(), kAllNames);
  }
}

// Whatever is damaged, a repaired storage opens, its tree walks cleanly
// through the engine's checks, its map matches what the tree reaches, and a
// second repair finds nothing.
TEST_F(RepairTest, RandomDamageAlwaysEndsInASoundStorage) {
  const auto sound = Fixture().bytes();
  // A fixed seed and a generator written out here make the rounds the same on every platform, so a
  // failing round can be repeated by its number.
  uint32_t seed = 12345;
  auto random = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low eight bits are dropped because the low bits of such a generator repeat after very
    // few steps.
    return (seed >> 8) % n;
  };
  // Damage lands in the headers and the first bytes of the bodies, where
  // the structure lives.
  auto position = [&]() {
    uint32_t page = random(uint32_t(sound.size() / P));
    // Three times in four the offset falls in the first 120 bytes, which covers the page header
    // and the first records or entries; otherwise it may be anywhere in the page.
    return size_t(page) * P + random(random(4) == 0 ? P : 120);
  };
  int repaired = 0;
  for (int round = 0; round < 400; ++round) {
    auto bytes = sound;
    int flips = 1 + int(random(4));
    for (int n = 0; n < flips; ++n) {
      size_t at = position();
      // One time in three the byte is replaced, otherwise a single bit is flipped. A flipped bit
      // gives near misses such as a neighbouring page number, which are harder to tell from sound
      // values.
      bytes[at] = random(3) == 0 ? uint8_t(random(256)) : uint8_t(bytes[at] ^ (1u << random(8)));
    }
    disk.put(name, bytes);
    Ops checked, mended;
    // Drawn once per round, so that the check and the repair read the same set of pages and their
    // reports can be compared.
    const bool readAll = random(2) == 0;
    int32_t checkResult = run(false, &checked, readAll);
    expectSameBytes(disk.bytes(name), bytes);
    int32_t rc = run(true, &mended, readAll);
    EXPECT_EQ(checkResult, rc) << "round " << round;
    if (rc == 0) {
      EXPECT_EQ(checked, mended) << "round " << round;
    }
    if (rc != 0) {
      // The only failure allowed here is that the file is no storage any more, as when the damage
      // has taken its root directory.
      EXPECT_TRUE(rc == vrInvalidStorageFile) << "round " << round << ": " << rc;
      continue;
    }
    ++repaired;
    SCOPED_TRACE(testing::Message() << "round " << round);
    openAndList();
    auto once = disk.bytes(name);
    Ops again;
    ASSERT_EQ(run(true, &again), 0);
    EXPECT_TRUE(again.empty());
    expectSameBytes(disk.bytes(name), once);
    if (HasFailure()) break;
  }
  // Keeps the test from passing emptily: more than 300 of the 400 rounds must really have been
  // repaired.
  EXPECT_GT(repaired, 300) << repaired;
}

// A file written by the engine's file layer (twenty data pages and their
// index), its entry held inline in the root.
class EngineFileTest : public RepairTest {
public:
  uint32_t id = 0, first = 0;
  // Twenty full payloads of 992 bytes, 19840 in all.
  static constexpr uint32_t kLength = 20 * (P - 32);

  static std::vector<uint8_t> content() {
    std::vector<uint8_t> data(kLength);
    // Adding the page number makes the pages differ. 7 * 992 is 32 modulo 256, so without it page
    // 8 would repeat page 0; with it each page starts 33 higher than the one before, and all
    // twenty are distinct.
    for (uint32_t i = 0; i < kLength; ++i) data[i] = uint8_t(i * 7 + i / (P - 32));
    return data;
  }

  // Builds the file from the bottom up: an object id, a header page committed in its own
  // transaction, the entry in the root that names this page, and last the data through the file
  // layer.
  void SetUp() override {
    ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u""), 0);
    ASSERT_EQ(NextStorageObjectId(*ctx, id), 0);
    StorageTransaction* t = nullptr;
    ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(NewStoragePage(*ctx, ptObjectHeader, e, t), 0);
    // The entry will stand inline in the root's header page, page 2, so that is where the back
    // link has to point.
    storeLE32(e->data() + phPrevious, 2);
    storeLE32(e->data() + phOwner, id);
    storeLE32(e->data() + phExtra, 1);
    // Only the 48-byte first record exists so far and ends at 84; the file layer adds its own
    // records behind it.
    storeLE16(e->data() + ohInUse, 84);
    storeLE16(e->data() + ohRecords + 2, 48);
    // Noted while the page is still held, because the cache entry may not be used after the
    // release.
    first = e->page;
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
    ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);

    uint8_t entry[64] = {};
    storeLE32(entry, id);
    storeLE32(entry + 4, first);
    storeLE32(entry + 8, faFile);
    storeLE32(entry + 12, 1);
    storeLE16(entry + 20, u'f');
    uint32_t at = 0;
    ASSERT_EQ(BeginObjectTransaction(*ctx->rootObject), 0);
    ASSERT_EQ(AddObjectRecord(*ctx->rootObject, rkEntryTable, entry, 64, nullptr, at), 0);
    ASSERT_EQ(CommitObjectTransaction(*ctx->rootObject), 0);

    withFile(false, [&](FileHandle& h) {
      auto data = content();
      uint32_t done = 0;
      ASSERT_EQ(WriteStorageFileData(h, data.data(), kLength, done), 0);
    });
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
  }

  // Reaches the file by the id and header page noted in SetUp() instead of by its name, so it
  // needs the storage open and that header page still in place. The handle is closed and freed
  // before the object it was opened on.
  void withFile(bool read, const std::function<void(FileHandle&)>& use) {
    EntryItem item;
    item.objectId = id;
    item.attributes = faFile;
    StorageObject* file = CreateStorageObject(*ctx, ctx->rootObject, &item, id, first);
    ASSERT_NE(file, nullptr);
    UnlockStorageObject(*file);
    FileHandle* h = nullptr;
    ASSERT_EQ(OpenObjectHandle(*file, nullptr, u"/f", read, !read, false, false, 0, nullptr, 0, h), 0);
    use(*h);
    EXPECT_EQ(CloseFileHandle(*h, false), 0);
    FreeFileHandle(h);
    FreeStorageObject(file);
  }

  // Opens and closes the storage itself, so it is called with the context closed. It expects the
  // full length to be read, also where the data behind a cut has become zeros.
  std::vector<uint8_t> readBack() {
    std::vector<uint8_t> data(kLength);
    EXPECT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
    withFile(true, [&](FileHandle& h) {
      uint32_t done = 0;
      ASSERT_EQ(ReadStorageFileData(h, data.data(), kLength, done), 0);
      EXPECT_EQ(done, kLength);
    });
    EXPECT_EQ(CloseStorageFile(*ctx), 0);
    return data;
  }

  // The data page that holds the file's page n.
  uint32_t dataPage(const std::vector<uint8_t>& bytes, uint32_t n) {
    // The search starts behind the map, the storage header and the root's page. Page numbers are
    // looked up this way because the engine, not the test, decides where a data page goes.
    for (uint32_t i = 3; i < bytes.size() / P; ++i) {
      const uint8_t* d = pageOf(bytes, i);
      if (loadLE16(d) == ptFileData && loadLE32(d + phOwner) == id && loadLE32(d + phPosition) == n) return i;
    }
    ADD_FAILURE() << "no data page " << n;
    return 0;
  }
};

TEST_F(EngineFileTest, SoundFileIsLeftAsItIs) {
  auto before = disk.bytes(name);
  uint32_t indexPages = 0;
  for (uint32_t i = 1; i < before.size() / P; ++i) indexPages += loadLE16(pageOf(before, i)) == ptPageIndex;
  // The sound file must really contain an index page; without one the later tests about losing it
  // would prove little.
  ASSERT_EQ(indexPages, 1u);
  Ops ops;
  ASSERT_EQ(run(true, &ops), 0);
  EXPECT_TRUE(ops.empty());
  expectSameBytes(disk.bytes(name), before);
  EXPECT_EQ(openAndList(), (std::vector<std::u16string>{u"f"}));
  EXPECT_EQ(readBack(), content());
}

// A chain cut after the file's page 10: the index, which lists pages the
// chain no longer reaches, goes; the pages behind the cut are freed and the
// file reads its first eleven pages and zeros after them.
TEST_F(EngineFileTest, CutChainLosesItsTailAndItsIndex) {
  auto bytes = disk.bytes(name);
  uint32_t cut = dataPage(bytes, 10);
  storeLE32(&bytes[size_t(cut) * P + phNext], 0);
  disk.put(name, bytes);
  Ops ops;
  ASSERT_EQ(run(true, &ops), 0);
  // Position 19 is the far end of the tail, so its report shows that the whole run behind the cut
  // was lost and not only the next page.
  EXPECT_EQ(ops.count({poPageOrphaned, dataPage(bytes, 19)}), 1u);
  auto after = disk.bytes(name);
  for (uint32_t i = 1; i < after.size() / P; ++i) EXPECT_NE(loadLE16(pageOf(after, i)), ptPageIndex) << i;
  EXPECT_EQ(openAndList(), (std::vector<std::u16string>{u"f"}));
  auto expected = content();
  // Positions 0 to 10 survive, 11 * 992 = 10912 bytes. The length of the file is kept, so the rest
  // still reads, as zeros.
  std::fill(expected.begin() + 11 * (P - 32), expected.end(), uint8_t(0));
  EXPECT_EQ(readBack(), expected);
}

// A data page out of its place in the file cuts the chain there, as a cut
// link does; a plain file's page that claims a compressed block is plain again.
TEST_F(EngineFileTest, FilePageIndexesAndStoredCountsAreChecked) {
  const auto sound = disk.bytes(name);
  auto bytes = sound;
  // Here the page with the wrong position is itself given up, so only positions 0 to 9 remain, one
  // page fewer than with a cut link.
  storeLE32(&bytes[size_t(dataPage(sound, 10)) * P + phPosition], 12);
  disk.put(name, bytes);
  ASSERT_EQ(run(true), 0);
  auto expected = content();
  std::fill(expected.begin() + 10 * (P - 32), expected.end(), uint8_t(0));
  EXPECT_EQ(readBack(), expected);

  bytes = sound;
  const uint32_t page5 = dataPage(sound, 5);
  // The two bytes behind the record kind in phExtra. The repair clears the claim and reports the
  // page, but its data and its place in the chain stay.
  storeLE16(&bytes[size_t(page5) * P + phExtra + 2], 100);
  disk.put(name, bytes);
  Ops ops;
  ASSERT_EQ(run(true, &ops), 0);
  EXPECT_EQ(ops, (Ops{{poPageCorrupted, page5}}));
  EXPECT_EQ(readBack(), content());
}

// Random damage to a file the file layer wrote: after the repair the file,
// when it is still listed, reads through the file layer without a failure.
TEST_F(EngineFileTest, RandomDamageLeavesAReadableFile) {
  const auto sound = disk.bytes(name);
  uint32_t seed = 777;
  auto random = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int read = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    auto bytes = sound;
    for (int n = 1 + int(random(3)); n > 0; --n) {
      // Limited to the file's own pages, from page 3 on, and to their first 40 bytes: the 32-byte
      // header and the first 8 bytes of the body. The root stays whole, so most rounds keep the
      // file listed.
      size_t at = size_t(3 + random(uint32_t(sound.size() / P) - 3)) * P + random(40);
      bytes[at] ^= uint8_t(1u << random(8));
    }
    disk.put(name, bytes);
    if (run(true) != 0) continue;
    // The walk inside openAndList() checks the tree and the map even in the rounds where the file
    // is gone and the reading is left out.
    if (openAndList() != std::vector<std::u16string>{u"f"}) continue;
    ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
    withFile(true, [&](FileHandle& h) {
      std::vector<uint8_t> data(kLength);
      uint32_t done = 0;
      int32_t rc = ReadStorageFileData(h, data.data(), kLength, done);
      EXPECT_TRUE(rc == 0 || (rc == vrSeekBeyondEof && done == 0)) << rc;  // an emptied file ends at once
    });
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    ++read;
    if (HasFailure()) break;
  }
  // Rounds that lose the file are skipped, so this makes sure that more than 50 of the 200 did
  // read it.
  EXPECT_GT(read, 50);
}

// A header page filled to its last byte is full, not damaged.
TEST_F(RepairTest, FullHeaderPageIsKept) {
  Fixture f;
  f.addRecord(4, rkFirstTag, 0, 0);
  uint8_t* d = f.page(4);
  // addRecord() put the record at 84 and moved the end to 96, so stepping back 12 finds its start.
  // Stretched to the page end it is 1024 - 84 = 940 bytes long, 928 of them payload.
  uint16_t tag = uint16_t(loadLE16(d + ohInUse) - 12);
  storeLE16(d + tag + 2, uint16_t(P - tag));
  storeLE32(d + tag + 4, P - tag - 12);
  std::fill(d + tag + 12, d + P, uint8_t(0x5A));
  // Exactly 1024 bytes in use is the upper limit; the damage case with 1025 lies one past it.
  storeLE16(d + ohInUse, P);
  auto bytes = f.bytes();
  disk.put(name, bytes);
  Ops ops;
  ASSERT_EQ(run(true, &ops), 0);
  EXPECT_TRUE(ops.empty());
  expectSameBytes(disk.bytes(name), bytes);
}

// The smallest and the largest pages: a new storage comes out as it went in.
TEST_F(RepairTest, NewStoragesOfEveryPageSizeAreSound) {
  // Repair is on by default in RepairOptions, so the equality below means that a run allowed to
  // write still changed nothing.
  for (uint32_t pageSize : {256u, 4096u, 65536u}) {
    SCOPED_TRACE(pageSize);
    ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, pageSize, u"sizes"), 0);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    auto before = disk.bytes(name);
    RepairOptions options;
    options.pageSize = pageSize;
    bool reported = false;
    options.progress = [&](void*, uint32_t op, uint64_t, uint64_t, uint32_t, bool&) {
      reported |= op == poPageCorrupted || op == poPageOrphaned;
    };
    ASSERT_EQ(RepairStorage(*ctx, name, options), 0);
    EXPECT_FALSE(reported);
    EXPECT_EQ(disk.bytes(name), before);
  }
}

TEST_F(RepairTest, LostPageSizeIsFoundAgain) {
  Fixture f;
  auto bytes = f.bytes();
  // Overwrites the shift in entry 0 of the map. run() passes the right page size, and the repair
  // puts 10 back.
  storeLE16(&bytes[0], 0x1234);
  disk.put(name, bytes);
  ASSERT_EQ(run(true), 0);
  EXPECT_EQ(loadLE16(&disk.bytes(name)[0]), 10);
  EXPECT_EQ(openAndList(), kAllNames);
}

TEST_F(RepairTest, NoStorageNoRootAndBadArguments) {
  // Four pages of zeros are enough by number, so this is refused for its content and not for its
  // length.
  disk.put(name, std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(run(true), vrInvalidStorageFile);
  Fixture f;
  auto bytes = f.bytes();
  bytes.resize(2 * P);
  disk.put(name, bytes);
  EXPECT_EQ(run(true), vrInvalidStorageFile);  // fewer than 3 pages

  Fixture noRoot;
  storeLE32(noRoot.page(2) + phPrevious, 7);  // the root's header page does not point back
  disk.put(name, noRoot.bytes());
  EXPECT_EQ(run(true), vrInvalidStorageFile);

  RepairOptions options;
  // Not a power of two, so no shift could express it.
  options.pageSize = 1000;
  EXPECT_EQ(RepairStorage(*ctx, name, options), vrInvalidPageSize);

  disk.put(name, Fixture().bytes());
  // The file is sound here; the refusal comes only from the context being open.
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  EXPECT_EQ(run(true), vrStorageActive);
  EXPECT_EQ(CloseStorageFile(*ctx), 0);
}

// The root entry of a new storage with its id lost, alone or with its first
// header page too: the root always is object 1, and its first header page is
// the one page of object 1 that names the header page.
TEST_F(RepairTest, RootEntryWithoutIdIsMended) {
  struct Case {
    const char* what;
    uint32_t id, headerPage;
  };
  // The cases cover a missing and a foreign id, a header page far past the end of the file, page
  // 0, and a right id with a wrong page.
  for (const Case& c : {Case{"id 0", 0, 2}, Case{"id 0, page far away", 0, 0x0100FFFC}, Case{"id 0, page 0", 0, 0},
                        Case{"id 7", 7, 2}, Case{"id 1, page 1", 1, 1}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u"root"), 0);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    auto sound = disk.bytes(name);
    auto bytes = sound;
    storeLE32(&bytes[P + hoRootEntry], c.id);
    storeLE32(&bytes[P + hoRootEntry + 4], c.headerPage);
    disk.put(name, bytes);

    Ops ops;
    ASSERT_EQ(run(false, &ops), 0);
    EXPECT_EQ(ops, (Ops{{poPageCorrupted, 1}}));
    expectSameBytes(disk.bytes(name), bytes);
    ASSERT_EQ(run(true), 0);
    ops.clear();
    ASSERT_EQ(run(false, &ops), 0);
    EXPECT_TRUE(ops.empty());
    // Equal to the file as it was formatted, so the entry has got back id 1 and header page 2 and
    // no other byte has moved.
    expectSameBytes(disk.bytes(name), sound);
    EXPECT_TRUE(openAndList().empty());
  }

  // Nothing else is the root's first header page: no root.
  ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u"root"), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto bytes = disk.bytes(name);
  storeLE32(&bytes[P + hoRootEntry], 0);
  // The only candidate now belongs to object 5, so no page of object 1 is left to be the root. The
  // file must stay as it was, although a repair was asked for.
  storeLE32(&bytes[2 * P + phOwner], 5);
  disk.put(name, bytes);
  EXPECT_EQ(run(true), vrInvalidStorageFile);
  expectSameBytes(disk.bytes(name), bytes);
}

TEST_F(RepairTest, EncipheredStorageWithoutKeyIsRefusedUntouched) {
  Fixture f;
  f.addRecord(2, rkStorageEncryption, 36, 0);
  uint8_t* root = f.page(2);
  uint16_t inUse = loadLE16(root + ohInUse);
  // addRecord() wrote 12 bytes, and inUse already points behind them, so the start of the record
  // is 12 back. With 36 bytes of payload it becomes 48 long.
  storeLE16(root + inUse - 12 + 2, 12 + 36);  // grow the record to hold the mode and digest
  storeLE32(root + inUse, ecAES256_SHA256);
  storeLE16(root + ohInUse, uint16_t(inUse + 36));
  // A second, ordinary fault gives the repair something to mend, so an unchanged file shows that
  // it was refused before any writing.
  storeLE32(f.page(13) + phOwnIndex, 99);
  auto bytes = f.bytes();
  disk.put(name, bytes);
  EXPECT_EQ(run(true), vrInvalidPassword);
  EXPECT_EQ(run(false), vrInvalidPassword);
  expectSameBytes(disk.bytes(name), bytes);
}

// With its key an enciphered storage is mended; a page it frees keeps no
// deciphered data.
TEST_F(RepairTest, EncipheredStorageIsMendedWithItsKey) {
  Fixture f;
  uint8_t* root = f.page(2);
  // Taken before the record is added, so it is the record's own offset; the length, the mode and
  // the new end are all counted from it.
  uint16_t at = loadLE16(root + ohInUse);
  f.addRecord(2, rkStorageEncryption, 36, 0);
  storeLE16(root + at + 2, 12 + 36);
  storeLE32(root + at + 12, ecAES256_SHA256);
  storeLE16(root + ohInUse, uint16_t(at + 12 + 36));
  std::fill(f.page(12) + 32, f.page(12) + P, uint8_t('y'));
  std::fill(f.page(13) + 32, f.page(13) + P, uint8_t('z'));
  // The same cut as in the first damage case: page 12 stays and page 13 is freed, which gives one
  // page to keep and one to wipe.
  storeLE32(f.page(12) + phNext, 4);
  auto plain = f.bytes();
  // A stand-in cipher: each payload byte xored with the key and the page.
  ctx->pageCipher = [](StorageContext&, const CipherSlot& slot, bool, uint8_t* data, uint32_t length, uint32_t,
                       uint32_t page) {
    // Xor undoes itself, so one function serves both directions and the direction flag can be
    // ignored. The page number makes equal contents look different from page to page.
    for (uint32_t n = 0; n < length; ++n) data[n] ^= uint8_t(slot.key.at(0) ^ page);
    return int32_t(0);
  };
  // Exists only to ask IsEncryptedPage which pages the engine would encipher; it needs the page
  // size and the mode for that.
  StorageContext probe;
  probe.pageShift = 10;
  probe.readSlot.mode = ecAES256_SHA256;
  auto enciphered = plain;
  for (uint32_t i = 1; i < plain.size() / P; ++i) {
    uint8_t* page = &enciphered[i * P];
    if (!IsEncryptedPage(probe, page, true)) continue;
    // Has to match the cipher above and the key {7} given below. The first 32 bytes stay plain, so
    // the links and types are readable without the key.
    for (uint32_t n = 32; n < P; ++n) page[n] ^= uint8_t(7 ^ i);
  }
  disk.put(name, enciphered);

  RepairOptions options;
  options.encryptionMode = ecAES256_SHA256;
  options.key = {7};
  Ops ops;
  options.progress = [&](void*, uint32_t op, uint64_t position, uint64_t, uint32_t, bool&) {
    if (op == poPageCorrupted || op == poPageOrphaned) ops.emplace(op, position);
  };
  ASSERT_EQ(RepairStorage(*ctx, name, options), 0);
  EXPECT_EQ(ops, (Ops{{poPageCorrupted, 12}, {poPageCorrupted, 13}, {poPageOrphaned, 13}}));
  auto b = disk.bytes(name);
  EXPECT_EQ(loadLE32(&b[12 * P + phNext]), 0u);
  // The page was rewritten for its next link, and its body went back enciphered: 121 ^ 7 ^ 12 is
  // 114.
  EXPECT_EQ(b[12 * P + 100], uint8_t('y' ^ 7 ^ 12));  // enciphered as before
  EXPECT_EQ(loadLE16(&b[13 * P]), ptFree);
  // Neither the plain 'z' nor its enciphered form may remain on the freed page.
  for (uint32_t n = 32; n < P; ++n) ASSERT_EQ(b[13 * P + n], 0) << n;
  EXPECT_EQ(b[5 * P + 100], enciphered[5 * P + 100]);
}

TEST_F(RepairTest, ProgressCoversEveryStepAndCanStop) {
  Fixture f;
  disk.put(name, f.bytes());
  std::set<uint32_t> seen;
  RepairOptions options;
  options.progress = [&](void*, uint32_t op, uint64_t, uint64_t total, uint32_t, bool&) {
    seen.insert(op);
    // The total is the number of pages in the file, pages 0 to 13, in each of the four steps.
    EXPECT_EQ(total, 14u);
  };
  ASSERT_EQ(RepairStorage(*ctx, name, options), 0);
  EXPECT_EQ(seen, (std::set<uint32_t>{poChecking1, poChecking2, poChecking3, poChecking4}));

  auto before = disk.bytes(name);
  // Asks to stop in the second step. The file must still be untouched then, and the context closed
  // again.
  options.progress = [&](void*, uint32_t op, uint64_t, uint64_t, uint32_t, bool& stop) { stop = op == poChecking2; };
  EXPECT_EQ(RepairStorage(*ctx, name, options), vrInterrupted);
  expectSameBytes(disk.bytes(name), before);
  EXPECT_FALSE(ctx->open);
}

TEST_F(RepairTest, RepairNeedsAWritableFileACheckDoesNot) {
  Fixture f;
  storeLE32(f.page(12) + phNext, 4);
  disk.put(name, f.bytes());
  test::ReadOnlyFileSystem readOnly(disk);
  ASSERT_EQ(SetStorageFileSystem(*ctx, &readOnly), 0);
  EXPECT_EQ(run(true), vrReadOnlyStorage);
  Ops ops;
  EXPECT_EQ(run(false, &ops), 0);
  EXPECT_EQ(ops.count({poPageOrphaned, 13}), 1u);
  // Default options mean a repair without a progress handler, and they are refused in the same
  // way.
  EXPECT_EQ(RepairStorage(*ctx, name, RepairOptions{}), vrReadOnlyStorage);
}

TEST_F(RepairTest, UnfinishedTransactionIsCompletedBeforeTheRepair) {
  ASSERT_EQ(SetStorageUseTransactions(*ctx, true), 0);
  ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u"tx"), 0);
  // Left open: the transactions flag and the journal index stay on disk.
  auto open = disk.bytes(name);
  // Giving up the context may still write to the file, so the copy taken while it was open is put
  // back only after the context is gone.
  ctx.reset();
  ctx = test::contextOn(disk);
  disk.put(name, open);
  ASSERT_EQ(loadLE16(&open[P + hoTransactionsFlag]), 1);
  // A check leaves even the unfinished transaction as it finds it; only the repair settles it.
  ASSERT_EQ(run(false), 0);
  EXPECT_EQ(disk.bytes(name), open);
  ASSERT_EQ(run(true), 0);
  auto b = disk.bytes(name);
  EXPECT_EQ(loadLE16(&b[P + hoTransactionsFlag]), 0);
  EXPECT_EQ(loadLE32(&b[P + hoFirstJournalIndex]), 0u);
  // A new storage consists of the map, the header and the root, pages 0 to 2, so the pages the
  // journal had taken must all be free again.
  for (uint32_t i = 3; i < b.size() / P; ++i) EXPECT_EQ(loadLE16(&b[2 * i]), ptFree) << i;
  EXPECT_TRUE(openAndList().empty());
}

TEST_F(RepairTest, DiskImageKeepsItsVolumeAndItsBlankMapPages) {
  ASSERT_EQ(FormatFatImage(*ctx, name, 1024 * 1024, P, u"img", lfBootRecord | 4, nullptr, {}), 0);
  auto image = disk.bytes(name);
  // The storage starts 8192 bytes into the image, so its header page lies one page further on.
  uint8_t* header = &image[8192 + P];
  storeLE32(header + hoFlags, loadLE32(header + hoFlags) | hfCorrupted);
  disk.put(name, image);
  ASSERT_EQ(run(false), 0);
  EXPECT_EQ(disk.bytes(name), image);
  ASSERT_EQ(run(true), 0);
  auto after = disk.bytes(name);
  // From here on image is the expected result. Only these two fields of the header page may
  // differ, so the volume around the storage has to come through byte for byte.
  storeLE32(header + hoFlags, loadLE32(header + hoFlags) & ~hfCorrupted);
  storeLE16(header + hoTransactionsFlag, 0);
  expectSameBytes(after, image);
  EXPECT_TRUE(openAndList().empty());
}

// A storage the engine wrote: a directory whose entries leave its header
// page for an entry table page, and a file with a long name (a name page)
// and twenty data pages (an index page). Then the map of one page is made
// to disagree with the tree.
class MapFaultTest : public RepairTest {
public:
  // Together with the long-named file this makes 25 entries of 64 bytes, 1600 bytes, more than a
  // page of 1024 can hold.
  static constexpr uint32_t kSmallFiles = 24;
  // 60 units, of which 22 fit into the entry; the other 38 need a name page.
  const std::u16string big = u"/d/" + test::repeat(u'n', 60);

  static std::string content(uint32_t length, uint32_t seed) {
    std::string data(length, '\0');
    for (uint32_t i = 0; i < length; ++i) data[i] = char(i * seed + i / (P - 32));
    return data;
  }
  static std::u16string smallName(uint32_t n) { return u"/d/f" + utf8ToUtf16(std::to_string(n)); }

  // Every file with what it must hold.
  std::vector<std::pair<std::u16string, std::string>> files() const {
    // Built afresh from fixed seeds on each call, so what SetUp() wrote and what a test expects
    // later agree without being stored.
    std::vector<std::pair<std::u16string, std::string>> all{{big, content(20 * (P - 32), 7)}};
    for (uint32_t n = 0; n < kSmallFiles; ++n) all.emplace_back(smallName(n), content(10 + n, n + 1));
    return all;
  }

  void SetUp() override {
    ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u""), 0);
    ASSERT_EQ(test::makeEntry(*ctx, u"/d", faDirectory), 0);
    for (const auto& [path, data] : files()) ASSERT_EQ(test::makeFile(*ctx, path, data), 0);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
  }
};

struct MapFault {
  const char* name;
  uint16_t type;    // the page picked: the first one of this type past the root's
  uint16_t mapAs;   // what the map then says of it
  uint32_t report;  // what the check reports of it
};

void PrintTo(const MapFault& c, std::ostream* os) { *os << c.name; }

class MapFaultCases : public MapFaultTest, public ::testing::WithParamInterface<MapFault> {};

// The map calling a page in use free hands it to the next write; a map
// keeping a blank page loses it. The check reports either without writing;
// the repair rewrites the map, after which a check finds nothing and a new
// file leaves every other file whole.
TEST_P(MapFaultCases, CheckReportsRepairMendsAndNewDataGoesElsewhere) {
  const MapFault& c = GetParam();
  auto bytes = disk.bytes(name);
  uint32_t page = 0;
  // Starts at 3 because page 2 is a header page as well, the root's. Map pages are passed over,
  // since their first two bytes are no type.
  for (uint32_t i = 3; i < bytes.size() / P && page == 0; ++i)
    if (!IsMapPageIndex(i, P) && loadLE16(pageOf(bytes, i)) == c.type) page = i;
  ASSERT_NE(page, 0u) << "no page of type " << c.type;
  // The map is right before the test touches it, so the fault made in the next step is the only
  // one and the expected set has a single report.
  ASSERT_EQ(loadLE16(&bytes[2 * page]), c.type);
  storeLE16(&bytes[2 * page], c.mapAs);
  disk.put(name, bytes);

  const Ops expected{{c.report, page}};
  Ops checked, repaired, again;
  ASSERT_EQ(run(false, &checked), 0);
  EXPECT_EQ(checked, expected);
  expectSameBytes(disk.bytes(name), bytes);
  ASSERT_EQ(run(true, &repaired), 0);
  EXPECT_EQ(repaired, expected);
  EXPECT_EQ(loadLE16(&disk.bytes(name)[2 * page]), c.type);
  ASSERT_EQ(run(false, &again), 0);
  EXPECT_TRUE(again.empty());

  // Twenty pages of new data make the engine take free pages. Were the page still called free, it
  // could be handed out here and the file that owns it overwritten.
  const std::string added = content(20 * (P - 32), 3);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  ASSERT_EQ(test::makeFile(*ctx, u"/d/added", added), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  openAndList();
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  // Compared as a bool so that a mismatch does not print up to 19840 raw bytes.
  for (const auto& [path, data] : files()) EXPECT_TRUE(readFile(path, uint32_t(data.size())) == data);
  EXPECT_TRUE(readFile(u"/d/added", uint32_t(added.size())) == added);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  ASSERT_EQ(run(false, &again), 0);
  EXPECT_TRUE(again.empty());
}

// The journal case shows that a page in use is reported for a wrong type as well, not just when it
// is called free; the last case turns the fault round, with the map keeping a blank page.
INSTANTIATE_TEST_SUITE_P(
    Repair, MapFaultCases,
    ::testing::Values(MapFault{"HeaderPageCalledFree", ptObjectHeader, ptFree, poPageCorrupted},
                      MapFault{"EntryTablePageCalledFree", ptEntryTable, ptFree, poPageCorrupted},
                      MapFault{"NamePageCalledFree", ptNamePage, ptFree, poPageCorrupted},
                      MapFault{"DataPageCalledFree", ptFileData, ptFree, poPageCorrupted},
                      MapFault{"IndexPageCalledFree", ptPageIndex, ptFree, poPageCorrupted},
                      MapFault{"DataPageCalledAJournalPage", ptFileData, ptJournalIndex, poPageCorrupted},
                      MapFault{"BlankPageKeptAsData", ptFree, ptFileData, poPageOrphaned}),
    [](const auto& info) { return std::string(info.param.name); });

// A map page that lost its own entry (the page size's shift) hands every page
// it maps out as free, whatever its entries say: the check reports the pages
// in use there, the repair writes the map page again.
TEST_F(RepairTest, MapPageWithoutItsOwnEntryCallsItsPagesFree) {
  // A map page of 256 bytes has 128 entries, so the second map page is page 128. 200 data pages
  // are enough to reach past it.
  constexpr uint32_t kSmall = 256, kHalf = kSmall / 2;
  const std::string data = MapFaultTest::content(200 * (kSmall - 32), 5);
  ASSERT_EQ(SetStorageUseTransactions(*ctx, false), 0);
  ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, kSmall, u""), 0);
  ASSERT_EQ(test::makeFile(*ctx, u"/f", data), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto bytes = disk.bytes(name);
  const uint32_t pages = uint32_t(bytes.size() / kSmall);
  Ops expected;
  // Page 128 is the map page itself, so the pages it describes are 129 to 255, or up to the end of
  // the file if that comes first.
  for (uint32_t i = kHalf + 1; i < std::min(pages, 2 * kHalf); ++i)
    if (loadLE16(&bytes[size_t(i) * kSmall]) != ptFree) expected.emplace(poPageCorrupted, i);
  ASSERT_GT(expected.size(), 50u);
  // Only the map page's own entry is lost; the entries of its other pages remain correct and still
  // must not count.
  storeLE16(&bytes[size_t(kHalf) * kSmall], 0);
  disk.put(name, bytes);

  Ops checked, repaired, again;
  ASSERT_EQ(run(false, &checked, false, kSmall), 0);
  EXPECT_EQ(checked, expected);
  expectSameBytes(disk.bytes(name), bytes);
  ASSERT_EQ(run(true, &repaired, false, kSmall), 0);
  EXPECT_EQ(repaired, expected);
  // The shift of the small page size: 1 << 8 is 256.
  EXPECT_EQ(loadLE16(&disk.bytes(name)[size_t(kHalf) * kSmall]), 8);
  ASSERT_EQ(run(false, &again, false, kSmall), 0);
  EXPECT_TRUE(again.empty());

  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  // As long as the first file, so it needs 200 data pages of its own. Had the pages behind the
  // second map page stayed free in the engine's eyes, /f would lose data to it.
  ASSERT_EQ(test::makeFile(*ctx, u"/g", data), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", true, 0), 0);
  EXPECT_TRUE(readFile(u"/f", uint32_t(data.size())) == data);
  EXPECT_TRUE(readFile(u"/g", uint32_t(data.size())) == data);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
}

}  // namespace
}  // namespace mv
