// A large fetched page goes from the fetch's temporary file into its record in
// bounded blocks, a later field write copies it on the disk, and it reads back
// in blocks: the program's peak memory grows far less than the page. The page
// over 2 GiB runs with MV_SLOW_TESTS=1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "document/nimb_document.h"
#include "document/project_home_test_support.h"
#include "engine/fetch_content.h"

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

class LargePageTest : public ::testing::Test {
protected:
  // Fetches a page of Size bytes into a temporary file, stores it and sets
  // its state, and reads it back: the peak memory above the idle program.
  int64_t storeAndReadBack(uint64_t Size) {
    TNimbDocument doc(false);
    doc.SetFileName(dir / "big.mrv");
    const std::u16string url = u"http://site.example/big.bin";
    FetchContent content(FetchContent::kDefaultSpillAt, dir.path());
    {
      std::string block(1 << 20, '\0');
      for (uint64_t at = 0; at < Size; at += block.size()) {
        block.resize(size_t(std::min<uint64_t>(block.size(), Size - at)));
        for (size_t i = 0; i < block.size(); ++i) block[i] = pageByte(at + i);
        content.Append(block);
      }
    }
    const int64_t idle = statusBytes("VmRSS");
    // The peak from here on.
    std::ofstream("/proc/self/clear_refs") << "5";
    doc.SetContent(url, content);
    doc.SetLinkState(url, lsReady);
    EXPECT_EQ(doc.TakeWriteErrors().Count, 0);
    uint64_t read = 0;
    bool same = true;
    EXPECT_TRUE(doc.ReadContent(url, [&](std::string_view Block) {
      for (size_t i = 0; i < Block.size() && same; ++i) same = Block[i] == pageByte(read + i);
      read += Block.size();
    }));
    EXPECT_EQ(read, Size);
    EXPECT_TRUE(same);
    EXPECT_EQ(doc.GetLinkState(url), lsReady);
    return statusBytes("VmHWM") - idle;
  }

  test::ProjectHome home;
  test::TempFolder& dir = home.dir;
};

TEST_F(LargePageTest, A200MegabytePageIsStoredAndReadInBoundedMemory) {
  const int64_t peak = storeAndReadBack(uint64_t(200) << 20);
  EXPECT_LT(peak, int64_t(100) << 20);
}

TEST_F(LargePageTest, APageOver2GiBIsStoredAndReadBackWhole) {
  if (!getenv("MV_SLOW_TESTS")) GTEST_SKIP() << "set MV_SLOW_TESTS=1 to store a page over 2 GiB";
  const int64_t peak = storeAndReadBack((uint64_t(2) << 30) + 12345);
  EXPECT_LT(peak, int64_t(100) << 20);
}

}  // namespace
}  // namespace mv
