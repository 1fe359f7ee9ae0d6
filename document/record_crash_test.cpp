// A child process killed (SIGKILL) in the middle of a record write or of a
// named file's write into the container leaves the old file or the new one,
// whole.
//
// The record writer is cut off by the file-size limit: the child's write that
// passes byte k raises SIGXFSZ, whose handler kills the child. The container
// writer is cut off by its host-file events: the child kills itself before
// its write number k reaches the disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "document/project_file.h"
#include "document/work_folder.h"
#include "foundation/ansi.h"
#include "foundation/sanitizer.h"
#include "foundation/temp_folder_test_support.h"
#include "storage/vault_storage_test_support.h"

namespace mv {
namespace {

// Runs body in a child; the child's end: -1 killed by SIGKILL, else its exit
// code (0 when body returned, 2 when it raised).
int inChild(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? -1 : 100 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

void killSelf(int) { kill(getpid(), SIGKILL); }

// A record's content read from bytes in memory, as from a file.
struct BytesContent final : TRecordContent {
  explicit BytesContent(const std::string& b) : bytes(b) {}
  uint64_t Size() const override { return bytes.size(); }
  size_t Read(uint64_t Offset, char* Dest, size_t Count) const override {
    const size_t n = std::min<size_t>(Count, bytes.size() - size_t(Offset));
    std::copy_n(bytes.data() + Offset, n, Dest);
    return n;
  }
  const std::string& bytes;
};

// Opens the project file File (through Fs's host-file events when given),
// runs Body on it and closes it.
void withProject(const std::u16string& File, HostFileSystem* Fs, const std::function<void(TVaultStorage&)>& Body) {
  std::optional<test::HostFileEvents> events;
  if (Fs) events.emplace(*Fs);
  TVaultStorage s;
  SetupProjectStorage(s);
  if (events) events->bind(s);
  s.SetFileName(File);
  s.Open(project::kOpenOrCreate);
  Body(s);
  s.Close();
}

std::string fileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TFileContentInfo record(const std::string& text, size_t contentSize) {
  TFileContentInfo r;
  r.URL = "http://site.example/page.htm";
  r.BaseURL = "http://site.example/";
  r.ContentType = text;
  r.State = 0;
  r.Size = int32_t(contentSize);
  r.Content = std::string(contentSize, text[0]);
  return r;
}

TEST(RecordCrash, KilledDuringARecordWriteLeavesTheOldOrTheNewRecord) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "kills itself from a signal handler inside a write, which ThreadSanitizer runs later";
  test::TempFolder dir;
  TWorkFolder work(dir / "work");
  const std::u16string name = u"http-www.site.example\\page.htm";
  const TFileContentInfo oldRecord = record("old", 20000);
  const TFileContentInfo newRecord = record("new", 50000);
  // The record as the folder writes it: its fields keep room after them.
  work.WriteRecord(name, newRecord);
  const uint64_t total = std::filesystem::file_size(work.RecordPath(name));
  const uint64_t fields = total - newRecord.Content->size();
  ASSERT_GE(fields, PageRecordFields(newRecord).size());

  for (bool hadRecord : {true, false}) {
    for (uint64_t k : {uint64_t(0), uint64_t(1), uint64_t(4), fields - 1, fields, fields + 1, total / 2, total - 1,
                       total}) {
      SCOPED_TRACE(testing::Message() << (hadRecord ? "over a record" : "first write") << ", cut at byte " << k);
      work.DeleteTree();
      if (hadRecord) work.WriteRecord(name, oldRecord);
      const int end = inChild([&] {
        signal(SIGXFSZ, killSelf);
        const rlimit limit{k, k};
        setrlimit(RLIMIT_FSIZE, &limit);
        work.WriteRecord(name, newRecord);
      });
      EXPECT_EQ(end, k < total ? -1 : 0);
      TFileContentInfo found;
      const bool exists = work.ReadRecord(name, found, true);
      if (k < total) {
        EXPECT_EQ(exists, hadRecord);
        if (exists) {
          EXPECT_EQ(found, oldRecord);
        }
      } else {
        ASSERT_TRUE(exists);
        EXPECT_EQ(found, newRecord);
      }
      // Whatever the cut-off write left in ".tmp/" is no record.
      EXPECT_EQ(work.ListRecords().size(), exists ? 1u : 0u);
    }
  }
}

TEST(RecordCrash, AFailedRecordWriteKeepsTheOldRecord) {
  test::TempFolder dir;
  TWorkFolder work(dir / "work");
  const std::u16string name = u"http-www.site.example\\page.htm";
  const TFileContentInfo oldRecord = record("old", 100);
  work.WriteRecord(name, oldRecord);
  // The file-size limit with SIGXFSZ ignored: the write fails with EFBIG.
  const int end = inChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      work.WriteRecord(name, record("new", 5000));
    } catch (const EProjectFileError&) {
      _exit(3);
    }
  });
  EXPECT_EQ(end, 3);
  TFileContentInfo found;
  ASSERT_TRUE(work.ReadRecord(name, found, true));
  EXPECT_EQ(found, oldRecord);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "work/.tmp"));
}

// A queued link's record takes its first content in place: a kill anywhere in
// the write leaves its old fields, a refused write leaves the old bytes, and a
// whole write gives the new record.
TEST(RecordCrash, AFirstContentStoredInPlaceIsWholeOrNotThere) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "kills itself from a signal handler inside a write, which ThreadSanitizer runs later";
  test::TempFolder dir;
  TWorkFolder work(dir / "work");
  const std::u16string name = u"http-www.site.example\\page.htm";
  TFileContentInfo queued = record("q", 0);
  queued.Content.reset();
  queued.State = 1;
  TFileContentInfo fetched = record("text/html", 40000);
  const BytesContent content(*fetched.Content);
  TFileContentInfo fields = fetched;
  fields.Content.reset();

  work.WriteRecord(name, queued);
  const std::string path = work.RecordPath(name);
  const uint64_t start = std::filesystem::file_size(path);
  auto readBytes = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = readBytes();
  for (uint64_t k : {start, start + 1, start + 20000, start + 39999}) {
    SCOPED_TRACE(testing::Message() << "cut at byte " << k);
    work.WriteRecord(name, queued);
    const int end = inChild([&] {
      signal(SIGXFSZ, killSelf);
      const rlimit limit{k, k};
      setrlimit(RLIMIT_FSIZE, &limit);
      work.StoreFirstContent(name, fields, content);
    });
    EXPECT_EQ(end, -1);
    TFileContentInfo found;
    ASSERT_TRUE(work.ReadRecord(name, found, false));
    EXPECT_EQ(found, [&] {
      TFileContentInfo q = queued;
      q.Content.reset();
      return q;
    }());
  }
  // Refused by the disk: the record as it was, byte for byte.
  work.WriteRecord(name, queued);
  SetRecordWriteFault([](size_t) { return ENOSPC; });
  EXPECT_THROW(work.StoreFirstContent(name, fields, content), EProjectFileError);
  SetRecordWriteFault(nullptr);
  EXPECT_EQ(readBytes(), before);
  // Whole.
  ASSERT_TRUE(work.StoreFirstContent(name, fields, content));
  TFileContentInfo found;
  ASSERT_TRUE(work.ReadRecord(name, found, true));
  EXPECT_EQ(found, fetched);
  // A record that holds a content already is not written in place.
  EXPECT_FALSE(work.StoreFirstContent(name, fields, content));
  EXPECT_FALSE(work.StoreFirstContent(u"http-www.site.example\\missing.htm", fields, content));
}

// A record is replaced by rename: a reader meets the old record or the new
// one, whole, while the writer rewrites it (a link being fetched keeps its
// record readable).
TEST(RecordCrash, ReadersSeeWholeRecordsWhileOneIsRewritten) {
  test::TempFolder dir;
  TWorkFolder work(dir / "work");
  const std::u16string name = u"http-www.site.example\\page.htm";
  const TFileContentInfo a = record("aaa", 30000), b = record("bbb", 60000);
  work.WriteRecord(name, a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) work.WriteRecord(name, i % 2 ? a : b);
    done = true;
  });
  int reads = 0, whole = 0;
  while (!done || reads < 50) {
    TFileContentInfo found;
    try {
      whole += work.ReadRecord(name, found, true) && (found == a || found == b);
    } catch (const Exception&) {
    }
    ++reads;
  }
  writer.join();
  EXPECT_EQ(whole, reads);
}

// The work folder is named by the GUID kept in "settings.dat": the records of
// a run that ended without saving are found by the next run.
TEST(RecordCrash, RecordsOfAKilledRunAreFoundThroughTheGuid) {
  test::TempFolder dir;
  const char* old = getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  const std::u16string file = utf8ToUtf16(dir / "p.mrv");
  const TGUID guid = NewGuid();
  {
    TVaultStorage s;
    SetupProjectStorage(s);
    s.SetFileName(file);
    s.Open(project::kOpenOrCreate);
    MemIni ini;
    WriteProjectGuid(ini, guid);
    WriteSettingsFile(s, ini);
    s.Close();
  }
  const std::u16string name = StorageNameOf(u"http://site.example/changed.htm");
  const int end = inChild([&] {
    TWorkFolder(TWorkFolder::PathOf(guid)).WriteRecord(name, record("changed", 10));
    killSelf(0);
  });
  EXPECT_EQ(end, -1);
  TVaultStorage s;
  SetupProjectStorage(s);
  s.SetFileName(file);
  s.Open(project::kOpenOrCreate);
  MemIni ini;
  ASSERT_TRUE(ReadSettingsFile(s, ini));
  s.Close();
  const TWorkFolder work(TWorkFolder::PathOf(ReadProjectGuid(ini)));
  EXPECT_EQ(work.Path(), dir / "cache/Mirravane/" + GuidToString(guid));
  TFileContentInfo found;
  ASSERT_TRUE(work.ReadRecord(name, found, true));
  EXPECT_EQ(found, record("changed", 10));
  if (old)
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
}

// The real file system with a write counter; the write after number k never
// happens: the process kills itself first.
class KillingFileSystem final : public HostFileSystem {
public:
  explicit KillingFileSystem(uint64_t k) : k_(k) {}
  uint64_t writes = 0;

  int32_t create(const std::u16string& n, bool overwrite, bool journal, std::unique_ptr<HostFile>& f) override {
    int32_t rc = posixHostFileSystem().create(n, overwrite, journal, f);
    if (rc == 0) f = std::make_unique<File>(*this, std::move(f));
    return rc;
  }
  int32_t open(const std::u16string& n, bool& readOnly, bool journal, std::unique_ptr<HostFile>& f) override {
    int32_t rc = posixHostFileSystem().open(n, readOnly, journal, f);
    if (rc == 0) f = std::make_unique<File>(*this, std::move(f));
    return rc;
  }
  int32_t remove(const std::u16string& n) override { return posixHostFileSystem().remove(n); }
  bool exists(const std::u16string& n) override { return posixHostFileSystem().exists(n); }

private:
  class File final : public HostFile {
  public:
    File(KillingFileSystem& fs, std::unique_ptr<HostFile> inner) : fs_(fs), inner_(std::move(inner)) {}
    int32_t read(void* b, size_t n, uint64_t at) override { return inner_->read(b, n, at); }
    int32_t write(const void* b, size_t n, uint64_t at) override {
      if (fs_.writes++ == fs_.k_) killSelf(0);
      return inner_->write(b, n, at);
    }
    int32_t flush() override { return inner_->flush(); }
    int32_t getSize(uint64_t& size) override { return inner_->getSize(size); }
    int32_t setSize(uint64_t size) override { return inner_->setSize(size); }
    int32_t close() override { return inner_->close(); }

  private:
    KillingFileSystem& fs_;
    std::unique_ptr<HostFile> inner_;
  };
  uint64_t k_;
};

TEST(RecordCrash, KilledDuringANamedFileWriteLeavesTheOldOrTheNewFile) {
  test::TempFolder dir;
  const std::u16string file = utf8ToUtf16(dir / "p.mrv");
  const std::string oldText(3000, 'o'), newText(7000, 'n');
  withProject(file, nullptr, [&](TVaultStorage& s) {
    WriteStorageFile(s, oldText, u"settings.dat", false);
    WriteStorageFile(s, "bookmarks", u"Bookmarks.dat", false);
  });
  const std::string base = fileBytes(dir / "p.mrv");
  // Open, write the named file, close: as a save does it.
  auto save = [&](HostFileSystem& fs) {
    withProject(file, &fs, [&](TVaultStorage& s) { WriteStorageFile(s, newText, u"Settings.dat", false); });
  };
  KillingFileSystem counting(UINT64_MAX);
  save(counting);
  const uint64_t total = counting.writes;
  ASSERT_GT(total, 2u);

  std::set<std::string> seen;
  for (uint64_t k = 0; k <= total; ++k) {
    SCOPED_TRACE(testing::Message() << "killed before write " << k << " of " << total);
    dir.write("p.mrv", base);
    const int end = inChild([&] {
      KillingFileSystem fs(k);
      save(fs);
    });
    EXPECT_EQ(end, k < total ? -1 : 0);
    TVaultStorage s;
    SetupProjectStorage(s);
    s.SetFileName(file);
    s.Open(project::kOpenOrCreate);
    std::string text, bookmarks;
    ReadStorageFile(s, u"settings.dat", text);
    ReadStorageFile(s, u"Bookmarks.dat", bookmarks);
    s.Close();
    EXPECT_TRUE(text == oldText || text == newText) << text.size() << " bytes";
    EXPECT_EQ(bookmarks, "bookmarks");
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 2u);  // both ends were met
}

// A big record written over an old one as a save writes it (its content in
// blocks, under a temporary name, moved over the old), and a new one: killed
// anywhere, the container holds the old record (or none, or the new name
// bare), or the new one whole.
TEST(RecordCrash, KilledDuringABigRecordsContainerWriteLeavesTheOldOrTheNewRecord) {
  test::TempFolder dir;
  const std::u16string file = utf8ToUtf16(dir / "p.mrv");
  const std::u16string name = u"http-site.example\\big.bin";
  const TFileContentInfo oldRecord = record("o", 5000), newRecord = [] {
    // Bytes that no compression shrinks: pages enough to pass the cache.
    TFileContentInfo r = record("n", size_t(3) << 20);
    uint32_t x = 12345;
    for (char& c : *r.Content) c = char((x = x * 1103515245u + 12345u) >> 24);
    return r;
  }();
  const BytesContent content(*newRecord.Content);
  TFileContentInfo fields = newRecord;
  fields.Content.reset();
  for (bool replacing : {true, false}) {
    SCOPED_TRACE(replacing ? "over an old record" : "a new record");
    std::filesystem::remove(dir / "p.mrv");
    withProject(file, nullptr, [&](TVaultStorage& s) {
      WriteStorageFile(s, "settings", u"settings.dat", false);
      if (replacing) WriteStorageRecord(s, oldRecord, nullptr, name);
    });
    const std::string base = fileBytes(dir / "p.mrv");
    auto save = [&](HostFileSystem& fs) {
      withProject(file, &fs, [&](TVaultStorage& s) {
        s.BeginWriteBatch();
        WriteStorageRecord(s, fields, &content, name);
        s.EndWriteBatch();
      });
    };
    KillingFileSystem counting(UINT64_MAX);
    save(counting);
    const uint64_t total = counting.writes;
    ASSERT_GT(total, 20u);
    std::set<uint64_t> points = {0, 1, total - 2, total - 1};
    for (uint64_t i = 1; i < 8; ++i) points.insert(total * i / 8);
    std::set<std::string> seen;
    for (uint64_t k : points) {
      SCOPED_TRACE(testing::Message() << "killed before write " << k << " of " << total);
      dir.write("p.mrv", base);
      EXPECT_EQ(inChild([&] {
                  KillingFileSystem fs(k);
                  save(fs);
                }),
                -1);
      TFileContentInfo found;
      TTagSet tags = 0;
      bool there = false;
      std::string settings;
      withProject(file, nullptr, [&](TVaultStorage& s) {
        there = ReadStorageRecordIfAny(s, name, found, tags, [](const TFileContentInfo&) { return true; });
        ReadStorageFile(s, u"settings.dat", settings);
      });
      EXPECT_EQ(settings, "settings");
      if (!there) {
        EXPECT_FALSE(replacing);
        seen.insert("none");
        continue;
      }
      // A new name is made first, bare: no fields, no bytes.
      if (!replacing && tags == 0 && (!found.Content || found.Content->empty())) {
        seen.insert("bare");
        continue;
      }
      found.Date = 0;
      TFileContentInfo expectOld = oldRecord, expectNew = newRecord;
      expectOld.Date = expectNew.Date = 0;
      EXPECT_TRUE(found == expectOld || found == expectNew)
          << found.ContentType << ", " << (found.Content ? found.Content->size() : 0) << " bytes";
      seen.insert(found.ContentType);
    }
    // Cut off early, the record is as it was.
    EXPECT_TRUE(seen.count(replacing ? "o" : "none"));
    EXPECT_TRUE(seen.count("n"));
  }
}

// Queued links' records are appended to the journal: a kill anywhere in an
// append leaves the records before it whole and the cut-off one out (or in,
// once whole), and the torn tail is cut away so that later appends are read.
TEST(RecordCrash, AJournalAppendCutOffByAKillLeavesTheRecordsBeforeIt) {
  test::TempFolder dir;
  const std::string root = dir / "work";
  auto queued = [](int i) {
    TFileContentInfo r;
    r.URL = "http://site.example/p" + std::to_string(i) + ".htm";
    r.BaseURL = "http://site.example/";
    r.State = 1;
    r.Level = i;
    return r;
  };
  auto name = [](int i) { return u"http-site.example\\p" + utf8ToUtf16(std::to_string(i)) + u".htm"; };
  constexpr int kBefore = 3, kBurst = 4;
  uint64_t start = 0, total = 0;
  {
    TWorkFolder work(root);
    for (int i = 0; i < kBefore + kBurst; ++i) {
      work.AppendRecord(name(i), queued(i));
      if (i == kBefore - 1) start = std::filesystem::file_size(root + "/.queued");
    }
    total = std::filesystem::file_size(root + "/.queued");
    work.DeleteTree();
  }
  const uint64_t entry = (total - start) / kBurst;
  for (uint64_t k : {start, start + 1, start + 7, start + 8, start + entry - 1, start + entry, start + entry + 3,
                     total - 1, total}) {
    SCOPED_TRACE(testing::Message() << "cut at byte " << k << " of " << total);
    {
      TWorkFolder work(root);
      work.DeleteTree();
      for (int i = 0; i < kBefore; ++i) work.AppendRecord(name(i), queued(i));
    }
    const int end = inChild([&] {
      TWorkFolder work(root);
      signal(SIGXFSZ, killSelf);
      const rlimit limit{k, k};
      setrlimit(RLIMIT_FSIZE, &limit);
      for (int i = kBefore; i < kBefore + kBurst; ++i) work.AppendRecord(name(i), queued(i));
    });
    EXPECT_EQ(end, k < total ? -1 : 0);
    const int whole = kBefore + int((k - start) / entry);
    {
      TWorkFolder work(root);
      for (int i = 0; i < kBefore + kBurst; ++i) {
        TFileContentInfo found;
        EXPECT_EQ(work.ReadRecord(name(i), found, false), i < whole) << i;
        if (i < whole) {
          EXPECT_EQ(found, queued(i));
        }
      }
      work.AppendRecord(name(100), queued(100));
    }
    const TWorkFolder reopened(root);
    TFileContentInfo found;
    ASSERT_TRUE(reopened.ReadRecord(name(100), found, false));
    EXPECT_EQ(found, queued(100));
    int listed = 0;
    reopened.ForEachRecordWithJournal([](const TWorkFolder::TEntry&) {},
                                      [&](const std::u16string&, const TFileContentInfo&) { ++listed; });
    EXPECT_EQ(listed, whole + 1);
  }
}

}  // namespace
}  // namespace mv
