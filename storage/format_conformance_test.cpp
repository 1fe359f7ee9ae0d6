// Conformance of the container files the engine writes: an independent
// reader (format_reader_test_support.h) walks every byte the engine leaves in
// the host file and compares it with what the test asked the engine to store.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "storage/crash_sweep_test_support.h"
#include "storage/fault_host_file.h"
#include "storage/file_data.h"
#include "storage/file_handle.h"
#include "storage/format_reader_test_support.h"
#include "storage/page_store.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_object.h"
#include "storage/storage_test_util.h"
#include "storage/storage_transaction.h"

namespace mv {
namespace {

using conformance::ContainerReader;
using conformance::le32;
using conformance::le16;
using conformance::ObjectView;

constexpr double kSecond = 1.0 / 86400.0;

double utcNowDays() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count() / 86400.0 + 25569.0;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = uint8_t(gen() % 255 + 1);  // never 0, so zero padding shows
  return bytes;
}

std::string describe(uint32_t pageSize, bool bigEndian, bool transactions) {
  return "P=" + std::to_string(pageSize) + (bigEndian ? " big-endian" : " little-endian") +
         (transactions ? " transactions on" : " transactions off");
}

// A file object the test made and the bytes it expects in it.
struct TestFile {
  uint32_t id = 0;
  uint32_t firstPage = 0;
  std::vector<uint8_t> content;
  double created = 0;
};

// A test's files, in memory, by file name.
struct Folder {
  test::MemoryHostFileSystem disk;

  std::u16string name(const std::string& file) const { return utf8ToUtf16(file); }
  std::vector<uint8_t> read(const std::string& file) const { return disk.bytes(name(file)); }
  void write(const std::string& file, std::vector<uint8_t> bytes) { disk.put(name(file), std::move(bytes)); }
  bool exists(const std::string& file) const { return disk.has(name(file)); }
  // A context whose files are these.
  std::unique_ptr<StorageContext> context() { return test::contextOn(disk); }
};

// Drives the engine through its public calls. Without the directory layer a
// file object is made the way a new directory entry makes one: a fresh id
// and a first header page holding the entry-information record.
class EngineDriver {
public:
  EngineDriver(std::u16string name, bool transactions) : name_(std::move(name)), transactions_(transactions) {}
  EngineDriver(Folder& folder, const std::string& file, bool transactions)
      : fileSystem(&folder.disk), name_(folder.name(file)), transactions_(transactions) {}
  ~EngineDriver() {
    if (context_) {
      CloseStorageFile(*context_);
      FreeStorageContext(context_);
    }
  }

  StorageContext& context() { return *context_; }

  int32_t format(uint32_t pageSize, std::u16string_view logo) {
    newContext();
    return FormatStorageFile(*context_, name_, u"", true, pageSize, logo);
  }
  int32_t open(bool readOnly = false) {
    newContext();
    return OpenStorageFile(*context_, name_, u"", readOnly, 0);
  }
  int32_t close() {
    int32_t r = CloseStorageFile(*context_);
    FreeStorageContext(context_);
    items_.clear();
    return r;
  }

  TestFile createFile() {
    TestFile file;
    StorageTransaction* t = nullptr;
    EXPECT_EQ(BeginStorageTransaction(*context_, t, tkChange), 0);
    EXPECT_EQ(NextStorageObjectId(*context_, file.id), 0);
    PageCacheEntry* page = nullptr;
    EXPECT_EQ(NewStoragePage(*context_, 32, page, t), 0);
    uint8_t* p = page->data();
    uint32_t P = context_->pageSize;
    std::memset(p + 8, 0, P - 8);
    conformance::put32(p + 12, 2, false);  // refers to the root's header page
    conformance::put32(p + 20, file.id, false);
    conformance::put32(p + 28, 1, false);
    conformance::put16(p + 32, 84, false);
    conformance::put16(p + 36, 0, false);
    conformance::put16(p + 38, 48, false);
    file.created = utcNowDays();
    for (uint32_t off : {52u, 60u, 68u}) conformance::put64(p + off, conformance::doubleToBits(file.created), false);
    file.firstPage = page->page;
    EXPECT_EQ(MarkPageModified(*context_, page, t), 0);
    int32_t r = 0;
    ReleaseStoragePage(*context_, page, r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(CommitStorageTransaction(*context_, t), 0);
    return file;
  }

  StorageObject* object(const TestFile& file) {
    items_.push_back(std::make_unique<EntryItem>());
    items_.back()->objectId = file.id;
    items_.back()->attributes = 1;
    items_.back()->flags = 2;
    StorageObject* o = CreateStorageObject(*context_, context_->rootObject, items_.back().get(), file.id, file.firstPage);
    items_.back()->openObject = o;
    return o;
  }

  // Opens the file, writes data at pos, closes the handle.
  void write(TestFile& file, uint64_t pos, const std::vector<uint8_t>& data) {
    withHandle(file, [&](FileHandle& h) {
      uint64_t at = 0;
      ASSERT_EQ(SeekStorageFileData(h, int64_t(pos), 0, at), 0);
      uint32_t done = 0;
      ASSERT_EQ(WriteStorageFileData(h, data.data(), uint32_t(data.size()), done), 0);
      ASSERT_EQ(done, data.size());
    });
    if (file.content.size() < pos + data.size()) file.content.resize(size_t(pos + data.size()), 0);
    std::copy(data.begin(), data.end(), file.content.begin() + ptrdiff_t(pos));
  }
  // Writes through a handle, then rolls the file's transaction back.
  void writeAndRollBack(TestFile& file, uint64_t pos, const std::vector<uint8_t>& data) {
    withHandle(file, [&](FileHandle& h) {
      uint64_t at = 0;
      ASSERT_EQ(SeekStorageFileData(h, int64_t(pos), 0, at), 0);
      uint32_t done = 0;
      ASSERT_EQ(WriteStorageFileData(h, data.data(), uint32_t(data.size()), done), 0);
      ASSERT_NE(h.object->transaction, nullptr);
      RollbackObjectTransaction(*h.object);
    });
  }
  void setSize(TestFile& file, uint64_t size) {
    StorageObject* o = object(file);
    EXPECT_EQ(SetObjectSizeLocked(*o, size, true, false), 0);
    ReleaseStorageObject(*o);
    file.content.resize(size_t(size), 0);
  }
  std::vector<uint8_t> readAll(TestFile& file) {
    std::vector<uint8_t> out(file.content.size() + 10);
    uint32_t done = 0;
    withHandle(file, [&](FileHandle& h) {
      if (!file.content.empty()) {
        EXPECT_EQ(ReadStorageFileData(h, out.data(), uint32_t(out.size()), done), 0);
      }
    });
    out.resize(done);
    return out;
  }

private:
  template <class F>
  void withHandle(TestFile& file, F&& body) {
    StorageObject* o = object(file);
    FileHandle* h = nullptr;
    ASSERT_EQ(OpenObjectHandle(*o, nullptr, u"/f", true, true, false, false, 0, nullptr, 0, h), 0);
    body(*h);
    EXPECT_EQ(CloseFileHandle(*h, false), 0);
    FreeFileHandle(h);
    ReleaseStorageObject(*o);
  }
  void newContext() {
    if (context_) FreeStorageContext(context_);
    context_ = CreateStorageContext();
    ASSERT_EQ(SetStorageUseTransactions(*context_, transactions_), 0);
    if (fileSystem) {
      ASSERT_EQ(SetStorageFileSystem(*context_, fileSystem), 0);
    }
  }

public:
  HostFileSystem* fileSystem = nullptr;

private:
  std::u16string name_;
  bool transactions_;
  std::unique_ptr<StorageContext> context_;
  std::vector<std::unique_ptr<EntryItem>> items_;
};

// Reads the root and the given files, checks every page and that every page
// in use belongs to one of them.
struct Walk {
  ContainerReader reader;
  ObjectView root;
  std::vector<ObjectView> files;
};

Walk walkContainer(const std::vector<uint8_t>& bytes, const std::vector<const TestFile*>& files,
                   ContainerReader::HeaderExpect header, bool strictIndexLinks = true, uint32_t blockSize = 512) {
  Walk w{ContainerReader(bytes, blockSize), {}, {}};
  w.reader.strictIndexLinks = strictIndexLinks;
  if (!w.reader.ok()) return w;
  w.reader.checkPages();
  uint32_t lastId = 1;
  for (const TestFile* f : files) lastId = std::max(lastId, f->id);
  if (!header.lastObjectId) header.lastObjectId = lastId;
  w.reader.checkHeader(header);
  w.reader.claim(1, "header page");
  w.root = w.reader.readObject(2, 1, 0, 1, 8);
  for (const TestFile* f : files) {
    w.files.push_back(w.reader.readObject(f->firstPage, f->id, 1, 2));
    const ObjectView& v = w.files.back();
    if (v.size != f->content.size())
      w.reader.note("file " + std::to_string(f->id) + " size " + std::to_string(v.size) + ", written " +
                    std::to_string(f->content.size()));
    if (v.data != f->content) {
      size_t i = 0;
      while (i < v.data.size() && i < f->content.size() && v.data[i] == f->content[i]) ++i;
      w.reader.note("file " + std::to_string(f->id) + " data differ from byte " + std::to_string(i));
    }
  }
  w.reader.checkClaims();
  return w;
}

ContainerReader::HeaderExpect expectHeader(std::optional<std::u16string> logo) {
  ContainerReader::HeaderExpect h;
  h.checkLogo = logo.has_value();
  if (logo) h.logo = *logo;
  return h;
}

// --- formatting: every page size, both byte orders, transactions on and off

struct FormatCase {
  uint32_t pageSize;
  bool transactions;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << describe(c.pageSize, false, c.transactions); }

class FormatConformance : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatConformance, NewStorageIsByteExact) {
  const auto [P, transactions] = GetParam();
  Folder dir;
  EngineDriver engine(dir, "s.mrv", transactions);
  const std::u16string logo = u"Conformance logo \u00e9\u4e2d";
  double before = utcNowDays();
  ASSERT_EQ(engine.format(P, logo), 0);
  double after = utcNowDays();

  if (transactions) {
    // While open: flag 1, the journal index page 3, header offset 248 = 3.
    ContainerReader open(dir.read("s.mrv"));
    ASSERT_TRUE(open.ok());
    EXPECT_EQ(open.pageCount(), 4u);
    open.checkPages(false);
    ContainerReader::HeaderExpect h = expectHeader(logo);
    h.transactionsFlag = 1;
    h.lastObjectId = 1;
    h.firstJournalIndex = 3;
    open.checkHeader(h);
    EXPECT_EQ(open.mapEntry(3), conformance::pt::kJournalIndex);
    EXPECT_EQ(open.u16(3, 0), conformance::pt::kJournalIndex);
    EXPECT_EQ(open.u32(3, 4), 3u);
    EXPECT_EQ(open.u32(3, 8), 0u) << "no next index page";
    open.expectZeros(3, 12, P, "journal index pairs of a fresh storage");
    EXPECT_TRUE(open.problems().empty()) << open.report();
  }

  StorageFileInfo info;
  ASSERT_EQ(engine.close(), 0);
  auto check = dir.context();
  ASSERT_EQ(CheckStorageFile(*check, dir.name("s.mrv"), 0, info), 0);

  std::vector<uint8_t> bytes = dir.read("s.mrv");
  ASSERT_EQ(bytes.size(), uint64_t(transactions ? 4 : 3) * P);
  ContainerReader::HeaderExpect h = expectHeader(logo);
  h.lastObjectId = 1;
  h.storageId = info.storageId;
  Walk w = walkContainer(bytes, {}, h);
  ContainerReader& r = w.reader;
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.bigEndian());
  EXPECT_EQ(r.pageSize(), P);
  EXPECT_EQ(r.startOffset(), 0u);
  EXPECT_EQ(r.u16(0, 0), r.pageShift());
  EXPECT_EQ(r.u16(0, 2), 0x574E);
  EXPECT_EQ(r.u16(0, 4), 32);
  r.expectZeros(0, 6, P, "page 0 beyond the entries of a new storage");
  EXPECT_EQ(r.u32(1, 156), 1u) << "transaction sequence is kept in memory, written with the header page";
  // Page 2, the root's header page, byte by byte.
  struct Field {
    uint32_t offset, width, value;
    const char* name;
  };
  for (const Field& f : {Field{0, 2, 32, "root page type"}, Field{2, 2, 0, "root pending type"},
                         Field{4, 4, 2, "root own index"}, Field{8, 4, 0, "root link at 8"},
                         Field{12, 4, 1, "root refers to the header page"}, Field{16, 4, 0, "root next header page"},
                         Field{20, 4, 1, "root owner id"}, Field{24, 4, 0, "root position"},
                         Field{28, 4, 0, "root parent id"}, Field{32, 2, 84, "root bytes in use"},
                         Field{36, 2, 0, "root info record kind"}, Field{38, 2, 48, "root info record size"}}) {
    if (f.width == 2)
      r.expect16(2, f.offset, uint16_t(f.value), f.name);
    else
      r.expect32(2, f.offset, f.value, f.name);
  }
  r.expectZeros(2, 40, 52, "root info record words at 4, 8, 12");
  r.expectZeros(2, 76, P, "root page beyond the info record's times");
  ASSERT_EQ(w.root.records.size(), 1u);
  EXPECT_EQ(w.root.creation, w.root.lastAccess);
  EXPECT_EQ(w.root.creation, w.root.modification);
  EXPECT_GE(w.root.creation, before - kSecond);
  EXPECT_LE(w.root.creation, after + kSecond);
  EXPECT_EQ(w.root.size, 0u);
  if (transactions) {
    EXPECT_EQ(r.mapEntry(3), 0) << "the journal index page is freed at close";
    EXPECT_EQ(r.u16(3, 0), 0) << "a released index page is written with type 0";
  }
  EXPECT_EQ(info.pageSize, P);
  EXPECT_EQ(info.logo, logo);
  EXPECT_FALSE(info.corrupted);
  EXPECT_TRUE(r.problems().empty()) << r.report();
}

std::vector<FormatCase> formatCases() {
  std::vector<FormatCase> cases;
  for (uint32_t P = 256; P <= 65536; P *= 2)
    for (bool t : {false, true}) cases.push_back({P, t});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(PageSizes, FormatConformance, ::testing::ValuesIn(formatCases()),
                         [](const auto& info) {
                           return std::to_string(info.param.pageSize) + (info.param.transactions ? "_tx" : "_plain");
                         });

TEST(FormatConformanceLogo, LongLogoIsCutAndDefaultLogoIsWritten) {
  Folder dir;
  {
    EngineDriver engine(dir, "a.mrv", false);
    ASSERT_EQ(engine.format(1024, std::u16string(70, u'x')), 0);
    ASSERT_EQ(engine.close(), 0);
  }
  ContainerReader a(dir.read("a.mrv"));
  ASSERT_TRUE(a.ok());
  a.checkHeader(expectHeader(std::u16string(62, u'x')));
  EXPECT_TRUE(a.problems().empty()) << a.report();
  {
    EngineDriver engine(dir, "b.mrv", false);
    ASSERT_EQ(engine.format(1024, u""), 0);
    ASSERT_EQ(engine.close(), 0);
  }
  ContainerReader b(dir.read("b.mrv"));
  ASSERT_TRUE(b.ok());
  b.checkHeader(expectHeader(std::nullopt));
  EXPECT_FALSE(b.logo().empty()) << "an empty logo writes the default text";
  EXPECT_TRUE(b.problems().empty()) << b.report();
}

TEST(FormatConformanceByteOrder, BigEndianFormatMatchesTheFieldByFieldConversion) {
  Folder dir;
  for (bool transactions : {false, true}) {
    SCOPED_TRACE(transactions ? "transactions on" : "transactions off");
    auto context = dir.context();
    ASSERT_EQ(SetStorageUseTransactions(*context, transactions), 0);
    context->bigEndian = true;
    ASSERT_EQ(FormatStorageFile(*context, dir.name("be.mrv"), u"", true, 1024, u"order"), 0);
    ASSERT_EQ(CloseStorageFile(*context), 0);
    std::vector<uint8_t> big = dir.read("be.mrv");
    Walk w = walkContainer(big, {}, expectHeader(u"order"));
    ASSERT_TRUE(w.reader.ok());
    EXPECT_TRUE(w.reader.bigEndian());
    EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();

    EngineDriver engine(dir, "le.mrv", transactions);
    ASSERT_EQ(engine.format(1024, u"order"), 0);
    ASSERT_EQ(engine.close(), 0);
    std::vector<uint8_t> converted = conformance::toBigEndian(dir.read("le.mrv"), 1024);
    ASSERT_EQ(converted.size(), big.size());
    // The storage id and the root's times differ between the two runs.
    for (uint32_t at : {1024u + 252, 2048u + 52, 2048u + 60, 2048u + 68})
      std::copy_n(big.begin() + at, at < 2048 ? 4 : 8, converted.begin() + at);
    for (size_t i = 0; i < big.size(); ++i)
      if (big[i] != converted[i]) {
        ADD_FAILURE() << "byte " << i << " (page " << i / 1024 << " @+" << i % 1024 << "): engine " << int(big[i])
                      << ", converted " << int(converted[i]);
        break;
      }
  }
}

// A storage behind a master boot record whose first partition starts at
// sector 128, and one behind a FAT volume of 96 sectors: the engine finds
// page 0 there, writes every page at (index + start offset) x P and leaves
// the front untouched.
TEST(FormatConformanceDiskImage, StorageBehindBootRecordsKeepsItsOffset) {
  Folder dir;
  struct Front {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t startPages;
  };
  std::vector<uint8_t> mbr(128 * 512, 0xE5);
  std::fill_n(mbr.begin(), 512, 0);
  conformance::put32(mbr.data() + 454, 128, false);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  std::vector<uint8_t> fat(96 * 512, 0x6B);
  std::fill_n(fat.begin(), 512, 0);
  conformance::put16(fat.data() + 11, 512, false);  // bytes per sector
  conformance::put16(fat.data() + 14, 1, false);    // reserved sectors
  fat[16] = 2;                                       // FATs
  conformance::put16(fat.data() + 19, 96, false);    // sectors
  fat[510] = 0x55;
  fat[511] = 0xAA;
  for (Front front : {Front{"boot record", mbr, 64}, Front{"FAT volume", fat, 48}}) {
    SCOPED_TRACE(front.name);
    TestFile file;
    {
      EngineDriver engine(dir, "plain.mrv", false);
      ASSERT_EQ(engine.format(1024, u"image"), 0);
      ASSERT_EQ(engine.close(), 0);
    }
    std::vector<uint8_t> image = front.bytes;
    std::vector<uint8_t> plain = dir.read("plain.mrv");
    image.insert(image.end(), plain.begin(), plain.end());
    dir.write("image.mrv", image);
    {
      EngineDriver engine(dir, "image.mrv", false);
      ASSERT_EQ(engine.open(), 0);
      EXPECT_EQ(engine.context().startOffset, front.startPages);
      file = engine.createFile();
      engine.write(file, 0, pattern(992 * 3 + 5, 8));
      ASSERT_EQ(engine.close(), 0);
    }
    std::vector<uint8_t> after = dir.read("image.mrv");
    ASSERT_GE(after.size(), front.bytes.size());
    EXPECT_TRUE(std::equal(front.bytes.begin(), front.bytes.end(), after.begin())) << "the front is untouched";
    Walk w = walkContainer(after, {&file}, expectHeader(u"image"));
    ASSERT_TRUE(w.reader.ok());
    EXPECT_EQ(w.reader.startOffset(), front.startPages);
    EXPECT_EQ(w.files[0].dataPages.size(), 4u);
    EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();
  }
}

// --- file data through its life: inline, paged, page index, shrinking -----

struct DataCase {
  uint32_t pageSize;
  bool bigEndian;
  bool transactions;
};

void PrintTo(const DataCase& c, std::ostream* os) { *os << describe(c.pageSize, c.bigEndian, c.transactions); }

class DataConformance : public ::testing::TestWithParam<DataCase> {
protected:
  void SetUp() override {
    const DataCase c = GetParam();
    P = c.pageSize;
    D = P - 32;
    engine = std::make_unique<EngineDriver>(dir, "d.mrv", c.transactions);
    ASSERT_EQ(engine->format(P, u"data"), 0);
    ASSERT_EQ(engine->close(), 0);
    if (c.bigEndian) {
      // The engine gets a big-endian file that this test's converter made.
      auto bytes = conformance::toBigEndian(dir.read("d.mrv"), P);
      dir.write("d.mrv", bytes);
    }
  }

  // Runs one step between an open and a close of the storage, then walks
  // the closed file.
  template <class F>
  Walk step(const char* what, F&& body) {
    SCOPED_TRACE(what);
    EXPECT_EQ(engine->open(), 0);
    before = utcNowDays();
    body();
    after = utcNowDays();
    EXPECT_EQ(engine->close(), 0);
    Walk w = walkContainer(dir.read("d.mrv"), {&file}, expectHeader(std::nullopt), false);
    EXPECT_TRUE(w.reader.ok());
    EXPECT_EQ(w.reader.bigEndian(), GetParam().bigEndian);
    EXPECT_GT(w.reader.u32(1, 156), sequence) << "the transaction sequence reaches the header page";
    sequence = w.reader.u32(1, 156);
    EXPECT_FALSE(dir.exists("d.log")) << "no journal file remains";
    EXPECT_TRUE(w.reader.problems().empty()) << describe(P, GetParam().bigEndian, GetParam().transactions) << ", "
                                             << what << ":\n" << w.reader.report();
    return w;
  }
  void expectWrittenNow(const ObjectView& v) {
    EXPECT_GE(v.modification, before - kSecond);
    EXPECT_LE(v.modification, after + kSecond);
    EXPECT_EQ(v.creation, file.created) << "the creation time stays as made";
  }

  Folder dir;
  std::unique_ptr<EngineDriver> engine;
  uint32_t P = 0, D = 0;
  TestFile file;
  double before = 0, after = 0;
  uint32_t sequence = 0;
};

TEST_P(DataConformance, FileDataThroughItsLife) {
  const uint32_t perIndex = (P - 32) / 4;
  Walk w = step("create and write 10 bytes", [&] {
    file = engine->createFile();
    engine->write(file, 0, pattern(10, 1));
  });
  ASSERT_EQ(w.files.size(), 1u);
  {
    const ObjectView& v = w.files[0];
    EXPECT_TRUE(v.inlineData);
    ASSERT_NE(v.record(2), nullptr);
    EXPECT_EQ(v.record(2)->size, 12 + 32) << "10 bytes inline, padded to 32";
    EXPECT_TRUE(v.dataPages.empty());
    expectWrittenNow(v);
  }

  w = step("write past the first block", [&] { engine->write(file, 5, pattern(D + 100, 2)); });
  EXPECT_FALSE(w.files[0].inlineData);
  EXPECT_EQ(w.files[0].dataPages.size(), 2u);
  EXPECT_TRUE(w.files[0].indexPages.empty());
  expectWrittenNow(w.files[0]);

  w = step("grow to 17 data pages", [&] {
    engine->write(file, file.content.size(), pattern(size_t(D) * 17 - file.content.size(), 3));
  });
  EXPECT_EQ(w.files[0].dataPages.size(), 17u);
  EXPECT_EQ(w.files[0].indexPages.size(), 1u) << "index pages from 17 entries";
  EXPECT_EQ(w.files[0].pageIndex.size(), 17u);

  if (perIndex < 300) {
    w = step("grow past one index page", [&] {
      engine->write(file, file.content.size(), pattern(size_t(D) * (perIndex + 5) - file.content.size(), 4));
    });
    EXPECT_EQ(w.files[0].dataPages.size(), perIndex + 5);
    EXPECT_EQ(w.files[0].indexPages.size(), 2u);
  }

  w = step("shrink to 8 pages", [&] { engine->setSize(file, uint64_t(D) * 8 - 3); });
  EXPECT_EQ(w.files[0].dataPages.size(), 8u);
  EXPECT_EQ(w.files[0].indexPages.size(), 1u) << "index pages kept at 8 entries";

  w = step("shrink to 7 pages", [&] { engine->setSize(file, uint64_t(D) * 7 - 1); });
  EXPECT_EQ(w.files[0].dataPages.size(), 7u);
  EXPECT_TRUE(w.files[0].indexPages.empty()) << "index pages dropped below 8 entries";
  EXPECT_EQ(w.files[0].record(11), nullptr);

  w = step("overwrite inside the data", [&] { engine->write(file, D - 7, pattern(20, 5)); });
  expectWrittenNow(w.files[0]);

  w = step("grow to 20 pages", [&] { engine->write(file, file.content.size(), pattern(size_t(D) * 13 + 1, 6)); });
  EXPECT_EQ(w.files[0].dataPages.size(), 20u);
  EXPECT_FALSE(w.files[0].indexPages.empty());

  w = step("cut to 0", [&] { engine->setSize(file, 0); });
  EXPECT_TRUE(w.files[0].inlineData);
  EXPECT_TRUE(w.files[0].dataPages.empty());
  EXPECT_TRUE(w.files[0].indexPages.empty());
  EXPECT_EQ(w.reader.usedPages().size(), 3u) << "header, root and the file's header page remain";

  w = step("size 5000 allocates nothing", [&] { engine->setSize(file, 5000); });
  EXPECT_EQ(w.files[0].size, 5000u);
  EXPECT_TRUE(w.files[0].dataPages.empty());
  EXPECT_EQ(w.reader.usedPages().size(), 3u);

  const ObjectView written = w.files[0];
  w = step("read back through the engine", [&] { EXPECT_EQ(engine->readAll(file), file.content); });
  EXPECT_EQ(w.files[0].data, file.content);
  EXPECT_EQ(w.files[0].lastAccess, written.lastAccess) << "reading without access times keeps the record";
  EXPECT_EQ(w.files[0].modification, written.modification);
}

// Index pages dropped below 8 entries: the kept data pages name no index
// page any more (offset 8 holds the listing type-43 page only while the file
// has a page index). With P = 1024, a file grown to 17 data pages (index page
// 21) and cut to 7 once left 21 (bytes 15 00 00 00) at offset 8 of data pages
// 4 to 10 where 0 belongs.
TEST(FileDataConformance, DataPagesForgetTheirIndexPageWhenIndexPagesAreDropped) {
  Folder dir;
  EngineDriver engine(dir, "i.mrv", false);
  ASSERT_EQ(engine.format(1024, u"index"), 0);
  TestFile file = engine.createFile();
  engine.write(file, 0, pattern(992 * 17, 7));
  engine.setSize(file, 992 * 7 - 1);
  ASSERT_EQ(engine.close(), 0);
  Walk w = walkContainer(dir.read("i.mrv"), {&file}, expectHeader(std::nullopt));
  ASSERT_EQ(w.files.size(), 1u);
  EXPECT_TRUE(w.files[0].indexPages.empty());
  EXPECT_EQ(w.files[0].dataPages.size(), 7u);
  EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();
}

// Pages of a storage without transactions that grew, with no page freed,
// until `used` pages other than map pages were in use: each growth adds
// end / 4 + 1 pages below 256, else 64, and a map page met on the way is
// added on top.
uint32_t pagesAfterGrowth(uint32_t used, uint32_t pageSize) {
  uint32_t count = 3, usable = 2;
  while (usable < used) {
    uint32_t add = count < 256 ? count / 4 + 1 : 64;
    for (uint32_t i = 0; i < add; ++i) {
      if (count % (pageSize / 2) == 0) ++count;
      ++count;
      ++usable;
    }
  }
  return count;
}

// Several files growing past the first map page's reach: map page P/2 is a
// map page with entry 0 = k, no chain ever names it, and the host file grew
// by the growth steps.
class ManyFilesConformance : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ManyFilesConformance, GrowthPastAMapPage) {
  const uint32_t P = GetParam(), D = P - 32;
  Folder dir;
  EngineDriver engine(dir, "m.mrv", false);
  ASSERT_EQ(engine.format(P, u"many"), 0);
  std::vector<TestFile> files;
  uint32_t perFile = P / 2 / 5 + 3;
  for (uint32_t i = 0; i < 6; ++i) {
    files.push_back(engine.createFile());
    engine.write(files.back(), 0, pattern(size_t(D) * perFile - i, 10 + i));
  }
  engine.write(files[0], 7, pattern(40, 99));
  ASSERT_EQ(engine.close(), 0);
  std::vector<const TestFile*> list;
  for (const TestFile& f : files) list.push_back(&f);
  Walk w = walkContainer(dir.read("m.mrv"), list, expectHeader(u"many"));
  ASSERT_TRUE(w.reader.ok());
  ASSERT_GT(w.reader.pageCount(), P / 2);
  EXPECT_EQ(w.reader.u16(P / 2, 0), w.reader.pageShift());
  EXPECT_EQ(w.reader.pageCount(), pagesAfterGrowth(uint32_t(w.reader.usedPages().size()), P));
  w.reader.checkFreshFreePages();
  EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();
}

INSTANTIATE_TEST_SUITE_P(PageSizes, ManyFilesConformance, ::testing::Values(256u, 512u, 1024u),
                         [](const testing::TestParamInfo<uint32_t>& info) { return "P" + std::to_string(info.param); });

// The largest inline data fills the header page exactly; one byte more goes
// to a data page. With 65536-byte pages the bytes-in-use field cannot hold
// 65536, so inline data stops one rounding step earlier.
TEST(InlineDataConformance, FullHeaderPage) {
  struct Case {
    uint32_t pageSize;
    uint32_t bytes;
    bool staysInline;
    uint32_t inUse;
  };
  for (const Case c : {Case{1024, 928, true, 1024}, Case{1024, 929, false, 96}, Case{256, 160, true, 256},
                       Case{256, 161, false, 96}, Case{65536, 65408, true, 65504}, Case{65536, 65409, false, 96}}) {
    SCOPED_TRACE(std::to_string(c.pageSize) + " / " + std::to_string(c.bytes));
    Folder dir;
    EngineDriver engine(dir, "f.mrv", false);
    ASSERT_EQ(engine.format(c.pageSize, u"full"), 0);
    TestFile file = engine.createFile();
    engine.write(file, 0, pattern(c.bytes, 20));
    ASSERT_EQ(engine.close(), 0);
    Walk w = walkContainer(dir.read("f.mrv"), {&file}, expectHeader(u"full"));
    ASSERT_EQ(w.files.size(), 1u);
    EXPECT_EQ(w.files[0].inlineData, c.staysInline);
    EXPECT_EQ(w.reader.u16(file.firstPage, 32), c.inUse);
    EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();
  }
}

// The reader itself: each damage made to a sound file shows up as a problem.
TEST(ReaderSelfCheck, DamageIsReported) {
  Folder dir;
  EngineDriver engine(dir, "r.mrv", false);
  ASSERT_EQ(engine.format(1024, u"self"), 0);
  TestFile paged = engine.createFile();
  engine.write(paged, 0, pattern(992 * 18, 30));
  TestFile small = engine.createFile();
  engine.write(small, 0, pattern(10, 31));
  ASSERT_EQ(engine.close(), 0);
  const std::vector<uint8_t> sound = dir.read("r.mrv");
  Walk w = walkContainer(sound, {&paged, &small}, expectHeader(u"self"));
  ASSERT_TRUE(w.reader.problems().empty()) << w.reader.report();
  ASSERT_EQ(w.files[0].indexPages.size(), 1u);
  const uint32_t data = w.files[0].dataPages[3], index = w.files[0].indexPages[0];
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  };
  for (const Damage d : {Damage{"header constant 162", 1024 + 162, 77}, Damage{"logo padding", 1024 + 130, 1},
                         Damage{"map entry of a data page", data * 2, 33}, Damage{"own index", data * 1024 + 4, 1},
                         Damage{"pending type", data * 1024 + 2, 34}, Damage{"file page index", data * 1024 + 24, 9},
                         Damage{"data byte", data * 1024 + 40, 0}, Damage{"page index entry", index * 1024 + 36, 0},
                         Damage{"record size", small.firstPage * 1024 + 38, 40},
                         Damage{"inline padding", small.firstPage * 1024 + 84 + 12 + 20, 1},
                         Damage{"size", small.firstPage * 1024 + 76, 11},
                         Damage{"root bytes in use", 2048 + 32, 85}}) {
    std::vector<uint8_t> bytes = sound;
    bytes[d.at] = d.value;
    Walk damaged = walkContainer(bytes, {&paged, &small}, expectHeader(u"self"));
    EXPECT_FALSE(damaged.reader.problems().empty()) << d.what;
  }
}

// What a committed change leaves on disk while the storage is still open:
// every page at home with pending type 0, no list page in the map, the
// journal index page with all pairs free, the header flagged open. The same
// bytes, taken as the image of a crash, open read-only without a change and
// open writable to a clean storage holding the data.
class OpenStorageConformance : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(OpenStorageConformance, CommittedChangesAreHomeBeforeClose) {
  const auto [transactions, bigEndian] = GetParam();
  Folder dir;
  EngineDriver engine(dir, "o.mrv", transactions);
  ASSERT_EQ(engine.format(1024, u"open"), 0);
  ASSERT_EQ(engine.close(), 0);
  if (bigEndian) dir.write("o.mrv", conformance::toBigEndian(dir.read("o.mrv"), 1024));
  {
    const std::vector<uint8_t> clean = dir.read("o.mrv");
    EngineDriver reader(dir, "o.mrv", transactions);
    ASSERT_EQ(reader.open(true), 0);
    ASSERT_EQ(reader.close(), 0);
    EXPECT_EQ(dir.read("o.mrv"), clean) << "a read-only open of a clean storage never writes";
  }
  ASSERT_EQ(engine.open(), 0);
  TestFile file = engine.createFile();
  engine.write(file, 0, pattern(992 * 20 + 3, 40));
  engine.write(file, 500, pattern(3000, 41));

  const std::vector<uint8_t> image = dir.read("o.mrv");
  ContainerReader::HeaderExpect h = expectHeader(u"open");
  h.transactionsFlag = transactions ? 1 : 0;
  ContainerReader probe(image);
  ASSERT_TRUE(probe.ok());
  h.firstJournalIndex = transactions ? le32(probe.at(1, 248)) : 0;
  if (transactions) {
    // Offset 248 is not among the converted fields: raw little-endian.
    ASSERT_GT(h.firstJournalIndex, 2u);
    ASSERT_LT(h.firstJournalIndex, probe.pageCount());
  }
  {
    ContainerReader r(image);
    EXPECT_EQ(r.bigEndian(), bigEndian);
    r.checkPages(false);
    r.checkHeader(h);
    EXPECT_GE(r.u32(1, 156), 2u) << "the header page carries the transaction sequence";
    r.claim(1, "header page");
    r.readObject(2, 1, 0, 1, 8);
    ObjectView v = r.readObject(file.firstPage, file.id, 1, 2);
    EXPECT_EQ(v.data, file.content);
    EXPECT_EQ(v.lastAccess, v.modification) << "a write sets both times alike";
    for (uint32_t page = 1; page < r.pageCount(); ++page) {
      if (page % 512 == 0) continue;
      uint16_t type = r.mapEntry(page);
      EXPECT_NE(type, conformance::pt::kList) << "list page " << page << " still in use after the commit";
      if (type != 0) {
        EXPECT_EQ(le16(r.at(page, 2)), 0) << "pending type of committed page " << page;
      }
    }
    for (uint32_t index = h.firstJournalIndex; index != 0; index = r.u32(index, 8)) {
      r.claim(index, "journal index");
      EXPECT_EQ(r.mapEntry(index), conformance::pt::kJournalIndex);
      r.expectZeros(index, 12, 1024, "journal index pairs after the commits");
    }
    r.checkClaims();
    EXPECT_TRUE(r.problems().empty()) << r.report();
  }
  ASSERT_EQ(engine.close(), 0);

  // The open image as a crash left it.
  dir.write("crash.mrv", image);
  {
    EngineDriver reader(dir, "crash.mrv", transactions);
    ASSERT_EQ(reader.open(true), 0);
    EXPECT_EQ(reader.readAll(file), file.content);
    ASSERT_EQ(reader.close(), 0);
  }
  EXPECT_EQ(dir.read("crash.mrv"), image) << "a read-only open never writes";
  {
    EngineDriver writer(dir, "crash.mrv", transactions);
    ASSERT_EQ(writer.open(), 0);
    ASSERT_EQ(writer.close(), 0);
  }
  Walk w = walkContainer(dir.read("crash.mrv"), {&file}, expectHeader(u"open"));
  EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();
}

INSTANTIATE_TEST_SUITE_P(TransactionsAndByteOrder, OpenStorageConformance,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const testing::TestParamInfo<OpenStorageConformance::ParamType>& info) {
                           return std::string(std::get<0>(info.param) ? "Journal" : "InPlace") +
                                  (std::get<1>(info.param) ? "BigEndian" : "LittleEndian");
                         });

// A write larger than the page cache under transactions: the file's
// transaction commits in steps, pages are evicted to shadow pages on the
// way, and the closed file holds every byte with no journal page left.
TEST(LargeWriteConformance, CommitsInStepsLeaveASoundFile) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    Folder dir;
    EngineDriver engine(dir, "l.mrv", true);
    ASSERT_EQ(engine.format(256, u"large"), 0);
    ASSERT_EQ(engine.close(), 0);
    if (bigEndian) dir.write("l.mrv", conformance::toBigEndian(dir.read("l.mrv"), 256));
    ASSERT_EQ(engine.open(), 0);
    TestFile a = engine.createFile();
    TestFile b = engine.createFile();
    engine.write(a, 0, pattern(224 * 400 + 17, 50));
    engine.write(b, 0, pattern(224 * 30, 51));
    engine.write(a, 224 * 100 + 5, pattern(224 * 150, 52));
    engine.setSize(a, 224 * 120 - 1);
    ASSERT_EQ(engine.close(), 0);
    Walk w = walkContainer(dir.read("l.mrv"), {&a, &b}, expectHeader(u"large"));
    ASSERT_TRUE(w.reader.ok());
    EXPECT_EQ(w.reader.bigEndian(), bigEndian);
    EXPECT_EQ(w.files[0].dataPages.size(), 120u);
    EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();
  }
}

// Tags that do not fit the first header page move the inline data out of
// line first, then chain further header pages.
TEST(HeaderChainConformance, TagsGrowTheChain) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    Folder dir;
    EngineDriver engine(dir, "t.mrv", false);
    ASSERT_EQ(engine.format(256, u"tags"), 0);
    ASSERT_EQ(engine.close(), 0);
    if (bigEndian) dir.write("t.mrv", conformance::toBigEndian(dir.read("t.mrv"), 256));
    ASSERT_EQ(engine.open(), 0);
    TestFile file = engine.createFile();
    engine.write(file, 0, pattern(100, 60));
    std::vector<std::vector<uint8_t>> tags;
    StorageObject* o = engine.object(file);
    for (uint16_t i = 0; i < 4; ++i) {
      tags.push_back(pattern(90 + i, 61 + i));
      bool started = false;
      ASSERT_EQ(EnsureObjectTransaction(*o, started), 0);
      uint32_t page = 0;
      ASSERT_EQ(AddObjectRecord(*o, uint16_t(0x8000 + i), tags.back().data(), uint32_t(tags.back().size()),
                                o->transaction, page), 0);
      ASSERT_EQ(CommitObjectTransaction(*o), 0);
    }
    ReleaseStorageObject(*o);
    ASSERT_EQ(engine.close(), 0);
    Walk w = walkContainer(dir.read("t.mrv"), {&file}, expectHeader(u"tags"));
    ASSERT_EQ(w.files.size(), 1u);
    const ObjectView& v = w.files[0];
    EXPECT_FALSE(v.inlineData) << "the data record went out of line before a header page was added";
    EXPECT_EQ(v.dataPages.size(), 1u);
    EXPECT_GE(v.headerPages.size(), 2u);
    for (uint16_t i = 0; i < 4; ++i) {
      const conformance::Record* tag = v.record(uint16_t(0x8000 + i));
      ASSERT_NE(tag, nullptr);
      EXPECT_EQ(tag->inlineData, tags[i]) << "tag data are stored as given, in either byte order";
    }
    EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();
  }
}

// The header operations reach page 1 in the storage's byte order.
TEST(HeaderOperationsConformance, LogoLimitCorruptedFlagAndIds) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    Folder dir;
    EngineDriver engine(dir, "h.mrv", false);
    ASSERT_EQ(engine.format(512, u"first"), 0);
    ASSERT_EQ(engine.close(), 0);
    if (bigEndian) dir.write("h.mrv", conformance::toBigEndian(dir.read("h.mrv"), 512));
    ASSERT_EQ(engine.open(), 0);
    ASSERT_EQ(SetStorageLogo(engine.context(), u"second logo"), 0);
    ASSERT_EQ(SetStoragePageLimit(engine.context(), 0x1234), 0);
    uint32_t id = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(NextStorageObjectId(engine.context(), id), 0);
    EXPECT_EQ(id, 4u);
    ASSERT_EQ(MarkStorageCorrupted(engine.context()), 0);
    ASSERT_EQ(engine.close(), 0);
    ContainerReader r(dir.read("h.mrv"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.bigEndian(), bigEndian);
    r.checkPages();
    ContainerReader::HeaderExpect h = expectHeader(u"second logo");
    h.pageLimit = 0x1234;
    h.flags = 3;
    h.lastObjectId = 4;
    r.checkHeader(h);
    EXPECT_TRUE(r.problems().empty()) << r.report();
    auto check = dir.context();
    StorageFileInfo info;
    ASSERT_EQ(CheckStorageFile(*check, dir.name("h.mrv"), 0, info), 0);
    EXPECT_TRUE(info.corrupted);
    EXPECT_EQ(info.storageId, r.storageId());
    EXPECT_EQ(info.logo, u"second logo");
  }
}

// A journal file of the older form beside a storage left flagged open: the
// engine replays the committed slots as the format lays them out (slot 0:
// committed ids from offset 4; page images with their transaction id at
// offset 8; list pages 0xFFFD and 0xFFFE with page numbers from offset 12),
// skips the others, and removes the journal.
TEST(JournalFileConformance, OlderJournalIsReplayed) {
  const uint32_t P = 1024, D = P - 32;
  Folder dir;
  EngineDriver engine(dir, "j.mrv", false);
  ASSERT_EQ(engine.format(P, u"journal"), 0);
  TestFile file = engine.createFile();
  engine.write(file, 0, pattern(D * 3, 70));
  ASSERT_EQ(engine.close(), 0);
  std::vector<uint8_t> bytes = dir.read("j.mrv");
  Walk before = walkContainer(bytes, {&file}, expectHeader(u"journal"));
  ASSERT_TRUE(before.reader.problems().empty()) << before.reader.report();
  ASSERT_EQ(before.files[0].dataPages.size(), 3u);
  const uint32_t first = before.files[0].dataPages[0], second = before.files[0].dataPages[1];
  const uint32_t third = before.files[0].dataPages[2];
  // A stray page the journal frees: typed in the map, nothing refers to it.
  const uint32_t stray = before.reader.pageCount();
  bytes.resize(size_t(stray + 1) * P, 0xA5);
  conformance::put16(bytes.data() + stray * 2, 34, false);
  conformance::put16(bytes.data() + size_t(stray) * P, 34, false);
  conformance::put32(bytes.data() + size_t(stray) * P + 4, stray, false);
  // The second data page lost its map entry and carries a transaction id.
  conformance::put16(bytes.data() + second * 2, 0, false);
  conformance::put32(bytes.data() + size_t(second) * P + 8, 7, false);
  conformance::put16(bytes.data() + 1024 + 12, 1, false);  // left open
  dir.write("j.mrv", bytes);

  std::vector<uint8_t> journal(size_t(P) * 6, 0);
  auto slot = [&](uint32_t n) { return journal.data() + size_t(n) * P; };
  conformance::put32(slot(0) + 8, 7, false);  // committed: 7 (9 is not)
  // Slot 1: new image of the first data page under transaction 7.
  std::copy_n(bytes.begin() + ptrdiff_t(first) * P, P, slot(1));
  std::vector<uint8_t> fresh = pattern(D, 71);
  std::copy(fresh.begin(), fresh.end(), slot(1) + 32);
  conformance::put32(slot(1) + 8, 7, false);
  // Slot 2: an image of the third data page under transaction 9: skipped.
  std::copy_n(bytes.begin() + ptrdiff_t(third) * P, P, slot(2));
  std::fill_n(slot(2) + 32, D, 0x11);
  conformance::put32(slot(2) + 8, 9, false);
  // Slot 3: pages whose type the map takes from the page (0xFFFD).
  conformance::put16(slot(3), 0xFFFD, false);
  conformance::put32(slot(3) + 4, 1, false);
  conformance::put32(slot(3) + 8, 7, false);
  conformance::put32(slot(3) + 12, second, false);
  // Slot 4: pages to free (0xFFFE).
  conformance::put16(slot(4), 0xFFFE, false);
  conformance::put32(slot(4) + 4, 1, false);
  conformance::put32(slot(4) + 8, 7, false);
  conformance::put32(slot(4) + 12, stray, false);
  // Slot 5 has own index 0: the end.
  dir.write("j.log", journal);

  std::copy(fresh.begin(), fresh.end(), file.content.begin());
  ASSERT_EQ(engine.open(), 0);
  EXPECT_EQ(engine.readAll(file), file.content);
  ASSERT_EQ(engine.close(), 0);
  EXPECT_FALSE(dir.exists("j.log")) << "the replayed journal is deleted";
  std::vector<uint8_t> after = dir.read("j.mrv");
  Walk w = walkContainer(after, {&file}, expectHeader(u"journal"));
  ASSERT_TRUE(w.reader.ok());
  EXPECT_EQ(w.reader.mapEntry(stray), 0);
  w.reader.expectZeros(stray, 0, 4, "freed stray page head");
  w.reader.expect32(stray, 4, stray, "freed stray page own index");
  w.reader.expectZeros(stray, 8, P, "freed stray page");
  EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();
}

// A crash image laid out by hand: the header flagged open with a journal
// index page whose pair names a transaction list page, which lists a shadow
// copy of the first data page (pending type = type, own index = its home),
// the second data page written in place and still pending, and a zeroed
// shadow. The engine's recovery completes it: the shadow's content at home,
// pending types cleared, the journal pages free and written as zero pages
// carrying their own index.
class RecoveryConformance : public ::testing::TestWithParam<bool> {};

TEST_P(RecoveryConformance, IndexPagesOfACrashAreCompleted) {
  const bool bigEndian = GetParam();
  const uint32_t P = 1024, D = P - 32;
  Folder dir;
  EngineDriver engine(dir, "c.mrv", true);
  ASSERT_EQ(engine.format(P, u"crash"), 0);
  TestFile file = engine.createFile();
  engine.write(file, 0, pattern(D * 2 + 9, 80));
  ASSERT_EQ(engine.close(), 0);
  std::vector<uint8_t> bytes = dir.read("c.mrv");
  Walk before = walkContainer(bytes, {&file}, expectHeader(u"crash"));
  ASSERT_TRUE(before.reader.problems().empty()) << before.reader.report();
  ASSERT_EQ(before.files[0].dataPages.size(), 3u);
  const uint32_t first = before.files[0].dataPages[0], second = before.files[0].dataPages[1];
  const uint32_t base = before.reader.pageCount();
  const uint32_t index = base, list = base + 1, shadow = base + 2, zeroed = base + 3;
  bytes.resize(size_t(base + 4) * P, 0);
  auto page = [&](uint32_t n) { return bytes.data() + size_t(n) * P; };
  auto mapSet = [&](uint32_t n, uint16_t type) { conformance::put16(page(0) + n * 2, type, false); };
  conformance::put16(page(1) + 12, 1, false);
  conformance::put32(page(1) + 244, 2, false);
  conformance::put32(page(1) + 248, index, false);
  mapSet(index, 0xFFFF);
  conformance::put16(page(index), 0xFFFF, false);
  conformance::put32(page(index) + 4, index, false);
  conformance::put32(page(index) + 12, 5, false);
  conformance::put32(page(index) + 16, list, false);
  mapSet(list, 0xFFF0);
  conformance::put32(page(list) + 4, list, false);
  conformance::put32(page(list) + 20, shadow, false);
  conformance::put32(page(list) + 24, second, false);
  conformance::put32(page(list) + 28, zeroed, false);
  mapSet(shadow, 34);
  std::copy_n(page(first), P, page(shadow));
  std::vector<uint8_t> fresh = pattern(D, 81);
  std::copy(fresh.begin(), fresh.end(), page(shadow) + 32);
  conformance::put16(page(shadow) + 2, 34, false);
  conformance::put16(page(second) + 2, 34, false);
  mapSet(zeroed, 34);
  conformance::put32(page(zeroed) + 4, zeroed, false);
  dir.write("c.mrv", bigEndian ? conformance::toBigEndian(bytes, P) : bytes);
  std::copy(fresh.begin(), fresh.end(), file.content.begin());

  ASSERT_EQ(engine.open(), 0);
  EXPECT_EQ(engine.readAll(file), file.content);
  ASSERT_EQ(engine.close(), 0);
  Walk w = walkContainer(dir.read("c.mrv"), {&file}, expectHeader(u"crash"));
  ASSERT_TRUE(w.reader.ok());
  EXPECT_EQ(w.reader.bigEndian(), bigEndian);
  for (uint32_t n : {index, list, shadow, zeroed}) {
    EXPECT_EQ(w.reader.mapEntry(n), 0) << "page " << n;
    w.reader.expect16(n, 0, 0, "freed journal page type");
    w.reader.expect32(n, 4, n, "freed journal page own index");
    w.reader.expectZeros(n, 8, P, "freed journal page");
  }
  EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, RecoveryConformance, ::testing::Bool(), test::boolName("BigEndian", "LittleEndian"));

// Rewriting a file and rolling the file's transaction back leaves the old
// bytes on disk and every page as it was.
void rewriteAndRollBack(bool transactions, size_t pages) {
  const uint32_t P = 256, D = P - 32;
  Folder dir;
  EngineDriver engine(dir, "b.mrv", transactions);
  ASSERT_EQ(engine.format(P, u"rollback"), 0);
  TestFile file = engine.createFile();
  engine.write(file, 0, pattern(D * pages, 90));
  ASSERT_EQ(engine.close(), 0);
  const std::vector<uint8_t> before = dir.read("b.mrv");
  ASSERT_EQ(engine.open(), 0);
  engine.writeAndRollBack(file, 0, pattern(D * pages, 91));
  ASSERT_EQ(engine.close(), 0);
  Walk w = walkContainer(dir.read("b.mrv"), {&file}, expectHeader(u"rollback"));
  EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();
  Walk old = walkContainer(before, {&file}, expectHeader(u"rollback"));
  ASSERT_EQ(old.files.size(), 1u);
  ASSERT_EQ(w.files.size(), 1u);
  EXPECT_EQ(w.files[0].dataPages, old.files[0].dataPages);
  EXPECT_EQ(w.reader.usedPages(), old.reader.usedPages());
}

// Without transactions the rewrite is larger than the page cache, so
// pre-existing pages must not be evicted to their places before the end.
TEST(RollbackConformance, RolledBackRewriteLeavesTheOldBytes) { rewriteAndRollBack(false, 400); }

// With transactions on (P = 256, a 100-page file rewritten through a handle,
// then its transaction rolled back, then the storage closed) the closed file
// holds no transaction list page (page 0's entry for page 5, file offset 0xA,
// once read F0 FF) and no shadow copy typed in the map: the handle's dirty
// block is dropped with the transaction, never written back into it.
TEST(RollbackConformance, RolledBackRewriteUnderTransactionsLeavesNoJournalPage) {
  rewriteAndRollBack(true, 100);
}

class RollbackPageConformance : public ::testing::TestWithParam<bool> {};

// A page made in a transaction that is rolled back is free and written as
// a zero page carrying its own index ("pages that recovery, rollback or the
// clearing of shadow copies free are written as zeros with their own index
// at offset 4"), even when the page it took still held the bytes of a file
// cut to nothing.
TEST_P(RollbackPageConformance, PageMadeInARolledBackTransactionIsZeroed) {
  const bool transactions = GetParam();
  const uint32_t P = 256, D = P - 32;
  Folder dir;
  EngineDriver engine(dir, "z.mrv", transactions);
  ASSERT_EQ(engine.format(P, u"rollback"), 0);
  TestFile cut = engine.createFile();
  engine.write(cut, 0, pattern(D * 20, 92));
  engine.setSize(cut, 0);
  ASSERT_EQ(engine.close(), 0);
  ASSERT_EQ(engine.open(), 0);
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(engine.context(), t, tkChange), 0);
  PageCacheEntry* made = nullptr;
  ASSERT_EQ(NewStoragePage(engine.context(), 32, made, t), 0);
  const uint32_t madePage = made->page;
  std::memset(made->data() + 8, 0x5A, P - 8);
  ASSERT_EQ(MarkPageModified(engine.context(), made, t), 0);
  int32_t r = 0;
  ReleaseStoragePage(engine.context(), made, r);
  RollbackStorageTransaction(engine.context(), t);
  ASSERT_EQ(engine.close(), 0);
  Walk w = walkContainer(dir.read("z.mrv"), {&cut}, expectHeader(u"rollback"));
  ASSERT_TRUE(w.reader.ok());
  EXPECT_EQ(w.reader.mapEntry(madePage), 0);
  w.reader.expectZeros(madePage, 0, 4, "rolled-back page head");
  w.reader.expect32(madePage, 4, madePage, "rolled-back page own index");
  w.reader.expectZeros(madePage, 8, P, "rolled-back page");
  EXPECT_TRUE(w.reader.problems().empty()) << "page " << madePage << ":\n" << w.reader.report();
}

INSTANTIATE_TEST_SUITE_P(Transactions, RollbackPageConformance, ::testing::Bool(), test::boolName("Journal", "InPlace"));

// A stand-in block codec: a run of one byte becomes its length (u32) and the
// byte; anything else does not compress, so its block is stored plain.
int32_t runCodec(uint32_t, uint32_t, bool encode, const uint8_t* in, uint32_t inLength, uint8_t* out,
                 uint32_t& outLength) {
  if (encode) {
    if (inLength < 6 || outLength < 5 || std::count(in, in + inLength, in[0]) != inLength) return -23;
    conformance::put32(out, inLength, false);
    out[4] = in[0];
    outLength = 5;
    return 0;
  }
  if (inLength < 5 || conformance::le32(in) > outLength) return -23;
  outLength = conformance::le32(in);
  std::fill_n(out, outLength, in[4]);
  return 0;
}

bool runExpand(const std::vector<uint8_t>& stored, std::vector<uint8_t>& plain) {
  if (stored.size() < 5) return false;
  plain.assign(conformance::le32(stored.data()), stored[4]);
  return true;
}

// Compressed file data: the compression record, compressed inline data
// (value = inline length), compressed blocks in as few pages as their
// stored bytes need (offset 30 = stored bytes, gaps in the file page
// indexes) beside plain blocks (offset 30 = 0).
TEST(CompressedDataConformance, BlocksAndRecordAsStored) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const uint32_t P = 1024, D = P - 32, B = D * 4;
    Folder dir;
    EngineDriver engine(dir, "z.mrv", false);
    ASSERT_EQ(engine.format(P, u"packed"), 0);
    ASSERT_EQ(engine.close(), 0);
    if (bigEndian) dir.write("z.mrv", conformance::toBigEndian(dir.read("z.mrv"), P));
    ASSERT_EQ(engine.open(), 0);
    engine.context().blockCodec = runCodec;
    TestFile file = engine.createFile();
    StorageObject* o = engine.object(file);
    bool started = false;
    ASSERT_EQ(EnsureObjectTransaction(*o, started), 0);
    ASSERT_EQ(SetObjectCompression(*o, false, crZLib, 0, 4, nullptr, 0), 0);
    ASSERT_EQ(CommitObjectTransaction(*o), 0);
    ReleaseStorageObject(*o);
    engine.write(file, 0, std::vector<uint8_t>(500, 'A'));
    ASSERT_EQ(engine.close(), 0);

    auto walk = [&] {
      Walk w{ContainerReader(dir.read("z.mrv")), {}, {}};
      w.reader.decoder = runExpand;
      w.reader.checkPages();
      w.reader.checkHeader(expectHeader(u"packed"));
      w.reader.claim(1, "header page");
      w.root = w.reader.readObject(2, 1, 0, 1, 8);
      w.files.push_back(w.reader.readObject(file.firstPage, file.id, 1, 2));
      w.reader.checkClaims();
      return w;
    };
    Walk w = walk();
    ASSERT_EQ(w.files.size(), 1u);
    EXPECT_EQ(w.files[0].compressionKind, 3u);
    EXPECT_EQ(w.files[0].compressionLevel, 6u) << "level 0 with zlib is stored as 6";
    EXPECT_EQ(w.files[0].pagesPerBlock, 4u);
    EXPECT_TRUE(w.files[0].inlineData);
    EXPECT_EQ(w.files[0].compressedBlocks, 1u);
    EXPECT_EQ(w.files[0].data, file.content);
    EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();

    ASSERT_EQ(engine.open(), 0);
    engine.context().blockCodec = runCodec;
    std::vector<uint8_t> whole(B, 'B');
    std::vector<uint8_t> noise = pattern(B, 100);
    whole.insert(whole.end(), noise.begin(), noise.end());
    whole.insert(whole.end(), 1000, 'C');
    engine.write(file, 0, whole);
    ASSERT_EQ(engine.close(), 0);
    w = walk();
    EXPECT_FALSE(w.files[0].inlineData);
    EXPECT_EQ(w.files[0].dataPages.size(), 9u) << "blocks that the data grew past are stored plain once";
    EXPECT_EQ(w.files[0].compressedBlocks, 1u);
    EXPECT_EQ(w.files[0].data, file.content);
    EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();

    ASSERT_EQ(engine.open(), 0);
    engine.context().blockCodec = runCodec;
    engine.write(file, 0, std::vector<uint8_t>(B, 'D'));
    ASSERT_EQ(engine.close(), 0);
    w = walk();
    EXPECT_EQ(w.files[0].dataPages.size(), 6u) << "1 page, 4 plain pages, 1 page";
    EXPECT_EQ(w.files[0].compressedBlocks, 2u);
    EXPECT_EQ(w.files[0].data, file.content);
    EXPECT_TRUE(w.reader.problems().empty()) << w.reader.report();
    ASSERT_EQ(engine.open(), 0);
    engine.context().blockCodec = runCodec;
    EXPECT_EQ(engine.readAll(file), file.content);
    ASSERT_EQ(engine.close(), 0);
  }
}

// The journal as the engine leaves it on disk at every write of a commit:
// each image a crash could leave is read as it stands (a journal index page
// at header offset 248; each used pair a transaction id and a list page;
// list pages zero but for their own index, links
// at 12 and 16 and page numbers from 20; each listed page a shadow copy or
// a page pending at home), then recovered by the engine: the file holds
// either all the old or all the new bytes.
void crashSweep(bool requireSoundStructure, bool powerLoss = false) {
  const uint32_t P = 1024, D = P - 32;
  const std::u16string name = u"s.mrv";
  test::MemoryHostFileSystem disk;
  test::CrashSweep sweeper(disk);
  TestFile file;
  {
    EngineDriver engine(name, true);
    engine.fileSystem = &disk;
    ASSERT_EQ(engine.format(P, u"sweep"), 0);
    file = engine.createFile();
    engine.write(file, 0, pattern(D * 3, 110));
    ASSERT_EQ(engine.close(), 0);
  }
  sweeper.keepBase();
  const std::vector<uint8_t> oldContent = file.content;
  const std::vector<uint8_t> newContent = pattern(D * 3, 111);
  auto run = [&](FaultInjectingHostFileSystem& faults) {
    EngineDriver engine(name, true);
    engine.fileSystem = &faults;
    ASSERT_EQ(engine.open(), 0);
    TestFile copy = file;
    engine.write(copy, 0, newContent);
    engine.close();
  };
  const uint64_t writes = sweeper.dryRun(run);
  if (testing::Test::HasFatalFailure()) return;
  ASSERT_GT(writes, 4u);
  test::CrashMode mode;
  // A power loss keeps only what was flushed before the crash.
  mode.powerLoss = powerLoss;
  sweeper.sweep("", mode, 1, writes, run, [&](uint64_t k) {
    const std::vector<uint8_t> image = disk.bytes(name);
    ContainerReader r(image);
    ASSERT_TRUE(r.ok());
    for (uint32_t index = le32(r.at(1, 248)); index != 0; index = r.u32(index, 8)) {
      ASSERT_LT(index, r.pageCount());
      // The header names a new index page before the page is written.
      if (r.u16(index, 0) != conformance::pt::kJournalIndex) break;
      EXPECT_EQ(r.u32(index, 4), index);
      for (uint32_t pair = 12; pair + 8 <= P; pair += 8) {
        uint32_t id = r.u32(index, pair), list = r.u32(index, pair + 4);
        if (id == 0) continue;
        for (uint32_t previous = 0; list != 0; previous = list, list = r.u32(list, 16)) {
          ASSERT_LT(list, r.pageCount());
          // Typed 0xFFF0 in the map until the copies are home, free after.
          EXPECT_TRUE(r.mapEntry(list) == conformance::pt::kList || r.mapEntry(list) == 0) << "list page " << list;
          EXPECT_EQ(r.u32(list, 4), list);
          EXPECT_EQ(r.u32(list, 12), previous);
          r.expectZeros(list, 0, 4, "list page head");
          r.expectZeros(list, 8, 12, "list page bytes 8 to 11");
          for (uint32_t at = 20; at + 4 <= P && r.u32(list, at) != 0; at += 4) {
            uint32_t listed = r.u32(list, at);
            ASSERT_LT(listed, r.pageCount());
            uint16_t type = r.u16(listed, 0);
            uint32_t own = r.u32(listed, 4);
            if (type == 0) {
              // A shadow already cleared: zeros carrying its own index.
              EXPECT_EQ(own, listed);
              r.expectZeros(listed, 8, P, "cleared shadow");
              continue;
            }
            EXPECT_EQ(le16(r.at(listed, 2)), type) << "pending type of listed page " << listed;
            if (own != listed) {
              EXPECT_EQ(r.mapEntry(listed), type) << "shadow " << listed << " typed in the map";
            }
          }
        }
      }
    }
    EXPECT_TRUE(r.problems().empty()) << r.report();
    {
      EngineDriver engine(name, true);
      engine.fileSystem = &disk;
      ASSERT_EQ(engine.open(), 0);
      sweeper.reopened(engine.context());
      ASSERT_EQ(engine.close(), 0);
    }
    TestFile expected = file;
    Walk w = walkContainer(disk.bytes(name), {&expected}, expectHeader(u"sweep"));
    ASSERT_EQ(w.files.size(), 1u);
    EXPECT_TRUE(w.files[0].data == oldContent || w.files[0].data == newContent) << "a torn file after write " << k;
    // Only the data may differ from the old file; the rest must be sound.
    std::vector<std::string> structural;
    for (const std::string& p : w.reader.problems())
      if (p.find("data differ") == std::string::npos) structural.push_back(p);
    if (requireSoundStructure) {
      EXPECT_TRUE(structural.empty()) << w.reader.report();
    }
  });
}

TEST(JournalOnDiskConformance, EveryCrashImageHoldsAReadableJournal) { crashSweep(false); }
TEST(JournalOnDiskConformance, EveryPowerLossImageHoldsAReadableJournal) { crashSweep(false, true); }

// A crash right after the page-map write that precedes the commit point
// (P = 1024, a 3-page file rewritten under transactions: write 13 of 27)
// leaves shadow copies typed in the map that no journal pair names (pages 9
// to 12 typed 32, 34, 34, 34, carrying the own index of their home pages and
// pending types); the recovering open frees them, so the reopened file is
// sound.
TEST(JournalOnDiskConformance, CrashBeforeTheCommitPointLeavesNoTypedShadow) {
  crashSweep(true);
  crashSweep(true, true);
}

std::vector<DataCase> dataCases() {
  std::vector<DataCase> cases;
  for (uint32_t P = 256; P <= 65536; P *= 2)
    for (bool be : {false, true})
      for (bool t : {false, true}) cases.push_back({P, be, t});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(PageSizes, DataConformance, ::testing::ValuesIn(dataCases()), [](const auto& info) {
  return std::to_string(info.param.pageSize) + (info.param.bigEndian ? "_be" : "_le") +
         (info.param.transactions ? "_tx" : "_plain");
});

}  // namespace
}  // namespace mv
