// A large fetched page goes from the fetch's temporary file into its record in
// bounded blocks, a later field write writes the fields alone, the save moves
// it into the project file in blocks, and it reads back in blocks: the
// program's peak memory grows far less than the page. The page over 2 GiB
// runs with MV_SLOW_TESTS=1.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "document/nimb_document.h"
#include "document/project_file.h"
#include "document/project_home_test_support.h"
#include "document/work_folder.h"
#include "engine/fetch_content.h"
#include "foundation/ansi.h"
#include "foundation/sanitizer.h"

namespace mv {
namespace {

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
int64_t statusBytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  return -1;
}

// The byte at Offset of the test page.
char pageByte(uint64_t offset) { return char(((offset * 2654435761u) >> 11) ^ (offset >> 20)); }

// Fetches the test page of Size bytes into Content.
void fetchPage(FetchContent& Content, uint64_t Size) {
  std::string block(1 << 20, '\0');
  for (uint64_t at = 0; at < Size; at += block.size()) {
    block.resize(size_t(std::min<uint64_t>(block.size(), Size - at)));
    for (size_t i = 0; i < block.size(); ++i) block[i] = pageByte(at + i);
    Content.Append(block);
  }
}

class LargePageTest : public ::testing::Test {
protected:
  void TearDown() override { SetRecordWriteFault(nullptr); }

  // The fields of URL's record in the work folder.
  static TFileContentInfo recordOf(TNimbDocument& Doc, const std::u16string& URL) {
    TFileContentInfo record;
    EXPECT_TRUE(ReadPageRecordFile(TWorkFolder(Doc.Folder()).RecordPath(StorageNameOf(URL)), record, false));
    return record;
  }

  // Whether the page read back in blocks is the test page of Size bytes.
  static void expectPage(TNimbDocument& Doc, const std::u16string& URL, uint64_t Size) {
    uint64_t read = 0;
    bool same = true;
    EXPECT_TRUE(Doc.ReadContent(URL, [&](std::string_view Block) {
      for (size_t i = 0; i < Block.size() && same; ++i) same = Block[i] == pageByte(read + i);
      read += Block.size();
    }));
    EXPECT_EQ(read, Size);
    EXPECT_TRUE(same);
  }

  // The peak memory above the idle program: while the page is stored and
  // read from its record, above the program before it during the first save
  // (which moves it into the project file), and in the whole run.
  struct Peaks {
    int64_t Stored = 0, Saved = 0, Whole = 0;
  };
  // Fetches a page of Size bytes into a temporary file; stores it, sets its
  // state, saves, writes a field of the saved page and reads it back at each
  // step, and once more from the project opened again.
  Peaks storeAndReadBack(uint64_t Size) {
    Peaks peaks;
    const std::string file = dir / "big.mrv";
    const std::u16string url = u"http://site.example/big.bin";
    FetchContent content(FetchContent::kDefaultSpillAt, dir.path());
    fetchPage(content, Size);
    const int64_t idle = statusBytes("VmRSS");
    // The peak from here on.
    std::ofstream("/proc/self/clear_refs") << "5";
    {
      TNimbDocument doc(false);
      doc.SetFileName(file);
      doc.SetContent(url, content);
      content.Clear();
      // A field write of the stored page writes its fields alone.
      std::atomic<uint64_t> written{0};
      SetRecordWriteFault([&](size_t Count) {
        written += Count;
        return 0;
      });
      doc.SetLinkState(url, lsReady);
      doc.SetErrorText(url, u"none");
      SetRecordWriteFault(nullptr);
      EXPECT_LT(written.load(), 64u * 1024);
      EXPECT_EQ(doc.TakeWriteErrors().Count, 0);
      expectPage(doc, url, Size);
      EXPECT_EQ(doc.GetLinkState(url), lsReady);
      EXPECT_EQ(recordOf(doc, url).ErrorText, "none");
      peaks.Stored = statusBytes("VmHWM") - idle;
      // Saved: read from the project file; a field write of the saved page
      // copies it into its record again.
      const int64_t beforeSave = statusBytes("VmRSS");
      const int64_t peakBefore = statusBytes("VmHWM");
      std::ofstream("/proc/self/clear_refs") << "5";
      EXPECT_TRUE(doc.Save(false)) << doc.SaveError();
      peaks.Saved = statusBytes("VmHWM") - beforeSave;
      peaks.Whole = peakBefore - idle;
      expectPage(doc, url, Size);
      doc.SetLevel(url, 3);
      EXPECT_EQ(doc.TakeWriteErrors().Count, 0);
      expectPage(doc, url, Size);
      EXPECT_TRUE(doc.Save(false)) << doc.SaveError();
    }
    TNimbDocument doc(false);
    EXPECT_TRUE(doc.Open(file));
    EXPECT_TRUE(home.invoker.pumpUntil([&] { return doc.Status() == dsReady; }, std::chrono::seconds(60)));
    expectPage(doc, url, Size);
    EXPECT_EQ(doc.GetLinkState(url), lsReady);
    EXPECT_EQ(doc.GetLevel(url), 3);
    peaks.Whole = std::max(peaks.Whole, statusBytes("VmHWM") - idle);
    return peaks;
  }

  // The peak memory of the first save of a stored page of Size bytes, above
  // the program before it; the project file goes afterwards.
  int64_t savePeak(uint64_t Size) {
    const std::string file = dir / ("saved" + std::to_string(Size) + ".mrv");
    const std::u16string url = u"http://site.example/big.bin";
    int64_t peak = 0;
    {
      FetchContent content(FetchContent::kDefaultSpillAt, dir.path());
      fetchPage(content, Size);
      TNimbDocument doc(false);
      doc.SetFileName(file);
      doc.SetContent(url, content);
      content.Clear();
      doc.SetLinkState(url, lsReady);
      const int64_t before = statusBytes("VmRSS");
      std::ofstream("/proc/self/clear_refs") << "5";
      EXPECT_TRUE(doc.Save(false)) << doc.SaveError();
      peak = statusBytes("VmHWM") - before;
      expectPage(doc, url, Size);
    }
    std::remove(file.c_str());
    return peak;
  }

  test::ProjectHome home;
  test::TempFolder& dir = home.dir;
};

// The save's peak memory stays the same whatever the page's size: the
// container takes the page's pages as they are written, not all at once at
// the record's end.
TEST_F(LargePageTest, TheSavesPeakMemoryDoesNotGrowWithThePage) {
  if (mv::kSanitizer) GTEST_SKIP() << "bounds memory, which a sanitizer multiplies";
  const int64_t small = savePeak(uint64_t(64) << 20);
  const int64_t large = savePeak(uint64_t(512) << 20);
  std::cout << "save peaks: " << (small >> 20) << " MiB for 64 MiB, " << (large >> 20) << " MiB for 512 MiB\n";
  EXPECT_LT(large - small, int64_t(16) << 20);
}

TEST_F(LargePageTest, A200MegabytePageIsStoredSavedAndReadInBoundedMemory) {
  if (mv::kSanitizer) GTEST_SKIP() << "bounds memory, which a sanitizer multiplies";
  const Peaks peaks = storeAndReadBack(uint64_t(200) << 20);
  EXPECT_LT(peaks.Saved, int64_t(100) << 20);
  EXPECT_LT(peaks.Whole, int64_t(100) << 20);
}

TEST_F(LargePageTest, APageOver2GiBIsStoredSavedAndReadBackWhole) {
  if (!getenv("MV_SLOW_TESTS")) GTEST_SKIP() << "set MV_SLOW_TESTS=1 to store a page over 2 GiB";
  // The project file's own bookkeeping grows with its pages: only the
  // record's part is bounded here.
  const Peaks peaks = storeAndReadBack((uint64_t(2) << 30) + 12345);
  EXPECT_LT(peaks.Stored, int64_t(100) << 20);
  std::cout << "peak over the program during the save: " << (peaks.Saved >> 20) << " MiB\n";
  EXPECT_LT(peaks.Saved, int64_t(100) << 20);
}

// A big page's field writes go over its fields in place: each write the
// disk refuses leaves the record as it was, each other one leaves the new
// fields, whatever their length, and the content stays whole.
TEST_F(LargePageTest, AFieldWriteInPlaceIsWholeOrNotAtAll) {
  const uint64_t size = uint64_t(3) << 20;
  const std::u16string url = u"http://site.example/big.bin";
  TNimbDocument doc(false);
  doc.OnWriteError = [](TNimbDocument&, const std::string&) {};
  FetchContent content(FetchContent::kDefaultSpillAt, dir.path());
  std::string bytes(size_t(size), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pageByte(i);
  content.Append(bytes);
  doc.StorePage(url, u"application/octet-stream", 45000, &content, lsReady);
  const std::u16string texts[] = {u"", u"short", std::u16string(900, u'x'), u"back"};
  std::u16string kept;
  for (const std::u16string& text : texts) {
    for (int error : {ENOSPC, EIO, 0}) {
      SCOPED_TRACE(testing::Message() << text.size() << " " << error);
      SetRecordWriteFault([&](size_t) { return error; });
      doc.SetErrorText(url, text);
      SetRecordWriteFault(nullptr);
      doc.TakeWriteErrors();
      // A refused change waits for the next write: the record shows the
      // last written one.
      const TFileContentInfo record = recordOf(doc, url);
      if (error == 0) kept = text;
      EXPECT_EQ(record.ErrorText, utf16ToAnsi(kept));
      EXPECT_EQ(record.State, lsReady);
      EXPECT_EQ(record.ContentType, "application/octet-stream");
      expectPage(doc, url, size);
    }
  }
}

// A process killed while it writes a big page's fields over and over leaves
// a record that reads whole: its fields those of one write, its content as
// it was.
TEST_F(LargePageTest, AKillDuringFieldWritesLeavesAWholeRecord) {
  const uint64_t size = uint64_t(2) << 20;
  const std::u16string url = u"http://site.example/big.bin";
  TNimbDocument doc(false);
  FetchContent content(FetchContent::kDefaultSpillAt, dir.path());
  std::string bytes(size_t(size), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pageByte(i);
  content.Append(bytes);
  doc.StorePage(url, u"application/octet-stream", 45000, &content, lsReady);
  const std::string path = TWorkFolder(doc.Folder()).RecordPath(StorageNameOf(url));
  // The n-th write's text: its number, then some length of its own.
  auto text = [](int n) { return std::to_string(n) + ":" + std::string(size_t(n % 7) * 150, char('a' + n % 26)); };
  for (int kill : {1, 5, 40}) {
    SCOPED_TRACE(kill);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (int n = 0;; ++n) {
        doc.SetErrorText(url, ansiToUtf16(text(n)));
        if (::write(ready[1], "w", 1) != 1) ::_exit(1);
      }
    }
    ::close(ready[1]);
    char c;
    for (int n = 0; n < kill; ++n) ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    TFileContentInfo record;
    TRecordFile file;
    ASSERT_TRUE(file.Open(path, record));
    EXPECT_EQ(record.ErrorText, text(std::atoi(record.ErrorText.c_str())));
    EXPECT_EQ(record.State, lsReady);
    ASSERT_EQ(file.Size(), size);
    std::string back(size_t(size), '\0');
    EXPECT_EQ(file.Read(0, back.data(), back.size()), size);
    EXPECT_TRUE(back == bytes);
  }
}

}  // namespace
}  // namespace mv
