/*
 * Checks the archive writer from outside: archives are written to a temporary folder, then read
 * back byte by byte or passed to helpers that check them as unzip, 7-Zip and Python would. Small
 * stream buffers supply the awkward inputs, such as a huge seekable run of zeros, one that throws
 * midway and one that cannot seek. Where contents are compared, a test usually builds the same
 * files in a second folder. Failure tests look at what remains on disk as well as at the error.
 */
#include "export/zip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/resource.h>

#include "export/file_size_limit_test_support.h"
#include "export/zip_check_test_support.h"
#include "foundation/confined_path.h"
#include "foundation/temp_folder_test_support.h"

namespace {

using mv::test::TempFolder;

// A file that cannot be opened gives an empty string, so a missing archive shows up as a failed
// comparison.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Going through unsigned char keeps bytes from 0x80 up from being sign-extended over the others.
// 50 4B 05 06 reads as 0x06054B50.
uint32_t u32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
uint16_t u16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

// The fixed seed gives the same bytes on every run, and deflate cannot shrink them much.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Passing 0 as DosTime stamps the entry with the current time, so whole archives are not
// comparable between runs.
bool add(THxZipWriter& w, const std::string& bytes, const std::string& name) {
  std::istringstream in(bytes);
  return w.AddStream(in, name, 0, 0);
}

// A stream of zeros of a given length that can seek, without holding them.
class ZeroBuf : public std::streambuf {
public:
  // The empty get area makes the first read call underflow.
  explicit ZeroBuf(uint64_t size) : size_(size), block_(1 << 16, '\0') { setg(nullptr, nullptr, nullptr); }

protected:
  // Hands out the same block again and again, shorter at the end. pos_ is the position behind the
  // block handed out, not that of the reader. The returned 0 is the first character, which differs
  // from the end mark.
  int_type underflow() override {
    if (pos_ >= size_) return traits_type::eof();
    const uint64_t n = std::min<uint64_t>(block_.size(), size_ - pos_);
    setg(block_.data(), block_.data(), block_.data() + n);
    pos_ += n;
    return 0;
  }
  pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
    // Takes off what is still unread: after 100 bytes of the first 65536-byte block, 65536 - 65436
    // = 100. tellg comes through here as well.
    const uint64_t cur = pos_ - static_cast<uint64_t>(egptr() - gptr());
    const uint64_t base = dir == std::ios::beg ? 0 : dir == std::ios::end ? size_ : cur;
    return seekpos(static_cast<pos_type>(static_cast<off_type>(base) + off), std::ios::in);
  }
  pos_type seekpos(pos_type p, std::ios::openmode) override {
    if (p < 0 || static_cast<uint64_t>(p) > size_) return pos_type(-1);
    pos_ = static_cast<uint64_t>(p);
    // Dropping the block forces the next read to refill from the new position. Seeking exactly to
    // size_ is allowed, which is how the writer measures the stream.
    setg(nullptr, nullptr, nullptr);
    return p;
  }

private:
  uint64_t size_, pos_ = 0;
  std::string block_;
};

// A stream that fails after a number of bytes.
class FailingBuf : public std::streambuf {
public:
  // The good bytes form the whole get area, so underflow is first called when they are used up.
  // Seeking is not overridden, so the writer sees a stream of unknown size.
  explicit FailingBuf(size_t good) : data_(good, 'x') { setg(data_.data(), data_.data(), data_.data() + good); }

protected:
  int_type underflow() override { throw std::runtime_error("disk gone"); }

private:
  std::string data_;
};

// One way of writing the same files; an empty password means no encryption.
struct Case {
  const char* name;
  THxZipCompressionMethod method;
  int level;
  const char* password;
};

class ZipRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(ZipRoundTrip, OutsideReadersFindTheSameBytes) {
  const Case& c = GetParam();
  TempFolder dir;
  // 20000 lines repeating after 97, which deflate can shrink well.
  const std::string compressible = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "<p>line " + std::to_string(i % 97) + "</p>\r\n";
    return s;
  }();
  // The set covers an empty entry, nested folders, names outside ASCII, and a 300 KiB file that
  // overflows the writer's 256 KiB buffer in the middle of an entry.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.html", compressible},
      {"empty.txt", ""},
      {"img\\photo.bin", randomBytes(300 * 1024, 7)},
      {"sub\\deeper\\page.html", "<html>x</html>"},
      {"caf\xe9 \xa4.html", "accents"},
  };
  THxZipWriter w;
  w.CompressionMethod = c.method;
  w.CompressionLevel = static_cast<THxZipCompressionLevel>(c.level);
  w.Password = c.password;
  const std::string zip = dir / "out.zip";
  w.CreateArchive(zip);
  for (const auto& [name, bytes] : files) {
    ASSERT_TRUE(add(w, bytes, name));
    // The expected tree uses the project's own path confinement, so backslashes and 8-bit letters
    // should end up as the same names as in the archive.
    const std::string rel = mv::confinedJoinAnsi(dir / "expect", name);
    std::filesystem::create_directories(std::filesystem::path(rel).parent_path());
    std::ofstream(rel, std::ios::binary) << bytes;
  }
  w.Close();
  EXPECT_TRUE(mv::test::unzipTests(zip, c.password));
  EXPECT_TRUE(mv::test::sevenZipTests(zip, c.password));
  EXPECT_TRUE(mv::test::pythonMatches(zip, dir / "expect", c.password, 5));
  // Without encryption there is no password to get wrong.
  if (*c.password) {
    EXPECT_FALSE(mv::test::unzipTests(zip, "wrong"));
  }
}

// The name of the case becomes part of the test name, so it has to consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, ZipRoundTrip,
    ::testing::Values(Case{"DeflateDefault", cmDeflate, -1, ""},
                      Case{"DeflateMaximum", cmDeflate, 9, ""},
                      Case{"DeflateFastest", cmDeflate, 1, ""},
                      Case{"Stored", cmNone, -1, ""},
                      Case{"DeflateWithPassword", cmDeflate, -1, "s3cret!"},
                      Case{"StoredWithPassword", cmNone, -1, "pass word"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZipWriter, AnEmptyArchiveIsTheEndRecordAlone) {
  TempFolder dir;
  THxZipWriter w;
  w.CreateArchive(dir / "e.zip");
  w.Close();
  const std::string bytes = readFile(dir / "e.zip");
  ASSERT_EQ(bytes.size(), 22u);
  EXPECT_EQ(u32(bytes, 0), 0x06054B50u);
  // After the signature come disk numbers, counts, directory size, offset and comment length, all
  // zero here.
  EXPECT_EQ(bytes.substr(4), std::string(18, '\0'));
  EXPECT_TRUE(mv::test::pythonMatches(dir / "e.zip", "", "", 0));
  EXPECT_FALSE(dir.exists("e.zip.tmp"));
  // The temporary name has a random ending, so the folder is counted instead: the archive must be
  // its single file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ZipWriter, HeadersCarryTheClassicFields) {
  TempFolder dir;
  THxZipWriter w;
  // Level 9 sets the flag value 2 expected below.
  w.CompressionLevel = 9;
  w.CreateArchive(dir / "h.zip");
  ASSERT_TRUE(add(w, "", "a\\b.txt"));
  w.Close();
  const std::string z = readFile(dir / "h.zip");
  EXPECT_EQ(u32(z, 0), 0x04034B50u);
  // The stream can tell its size of 0, so no ZIP64 room is reserved and the version stays at 20.
  EXPECT_EQ(u16(z, 4), 20);
  EXPECT_EQ(u16(z, 6), 2);  // maximum compression
  EXPECT_EQ(u16(z, 8), 8);
  EXPECT_EQ(u32(z, 14), 0u);  // CRC of nothing
  const uint32_t compressed = u32(z, 18);
  EXPECT_EQ(compressed, 2u);  // an empty raw deflate stream
  EXPECT_EQ(u32(z, 22), 0u);
  EXPECT_EQ(u16(z, 26), 7);
  EXPECT_EQ(u16(z, 28), 0);
  EXPECT_EQ(z.substr(30, 7), "a/b.txt");
  // Local header, name and data take 30 + 7 + 2 = 39 bytes. The directory adds 46 + 7 = 53, so the
  // end record starts at 92 and the file has 114 bytes.
  const size_t cd = 30 + 7 + compressed;
  EXPECT_EQ(u32(z, cd), 0x02014B50u);
  EXPECT_EQ(u16(z, cd + 4), 20);
  EXPECT_EQ(u16(z, cd + 30), 0);
  EXPECT_EQ(u32(z, cd + 42), 0u);
  const size_t end = cd + 46 + 7;
  EXPECT_EQ(u32(z, end), 0x06054B50u);
  EXPECT_EQ(u16(z, end + 10), 1);
  EXPECT_EQ(u32(z, end + 12), 53u);
  EXPECT_EQ(u32(z, end + 16), cd);
  EXPECT_EQ(z.size(), end + 22);
}

// Traditional PKWARE decryption of the 12-byte header of the first entry.
TEST(ZipWriter, EncryptedEntriesCarryTheCheckByteAndTwelveMoreBytes) {
  TempFolder dir;
  const std::string data = "hello hello hello hello";
  THxZipWriter plain, secret;
  plain.CreateArchive(dir / "p.zip");
  ASSERT_TRUE(add(plain, data, "x.txt"));
  plain.Close();
  secret.Password = "pw";
  secret.CreateArchive(dir / "s.zip");
  ASSERT_TRUE(add(secret, data, "x.txt"));
  secret.Close();
  const std::string p = readFile(dir / "p.zip"), s = readFile(dir / "s.zip");
  EXPECT_EQ(u16(s, 6) & 1, 1);
  EXPECT_EQ(u16(p, 6) & 1, 0);
  // The compressed size includes the encryption header; the deflated data itself keeps its length.
  EXPECT_EQ(u32(s, 18), u32(p, 18) + 12);
  const uint32_t crc = u32(s, 14);
  EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                             static_cast<uInt>(data.size()))));
  // A second implementation of the key schedule, with a bitwise CRC step in place of the writer's
  // table, so an error in that table cannot hide here.
  uint32_t k[3] = {0x12345678, 0x23456789, 0x34567890};
  auto step = [](uint32_t c, unsigned char b) {
    c ^= b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    return c;
  };
  auto update = [&](unsigned char b) {
    k[0] = step(k[0], b);
    k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
    k[2] = step(k[2], static_cast<unsigned char>(k[1] >> 24));
  };
  for (unsigned char c : std::string("pw")) update(c);
  unsigned char last = 0;
  // The encryption header starts at 35, behind 30 bytes of local header and the 5 of the name.
  // Each decrypted byte feeds the keys for the next one.
  for (int i = 0; i < 12; ++i) {
    const uint16_t t = static_cast<uint16_t>((k[2] & 0xFFFF) | 2);
    last = static_cast<unsigned char>(s[30 + 5 + i]) ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
    update(last);
  }
  EXPECT_EQ(last, static_cast<unsigned char>(crc >> 24));
  // Two archives of the same bytes differ in their random headers.
  THxZipWriter again;
  again.Password = "pw";
  again.CreateArchive(dir / "s2.zip");
  ASSERT_TRUE(add(again, data, "x.txt"));
  again.Close();
  // The first ten header bytes are the random ones. The same password gives the same key stream at
  // the start, so any difference comes from them.
  EXPECT_NE(readFile(dir / "s2.zip").substr(35, 10), s.substr(35, 10));
}

TEST(ZipWriter, NamesStayBelowTheArchiveRootAndDuplicatesAreSkipped) {
  TempFolder dir;
  THxZipWriter w;
  w.CreateArchive(dir / "n.zip");
  // Both names climb above the root and are refused before an entry is begun, so the archive goes
  // on as if they had not been added.
  EXPECT_THROW(add(w, "evil", "..\\..\\etc\\passwd"), mv::PathOutsideRootError);
  EXPECT_THROW(add(w, "evil", "a/../../x"), mv::PathOutsideRootError);
  // The leading slash is dropped, and the entry lies under tmp in the archive.
  EXPECT_TRUE(add(w, "abs", "/tmp/abs.txt"));
  EXPECT_TRUE(add(w, "first", "dup.txt"));
  EXPECT_FALSE(add(w, "second", "dup.txt"));
  // Duplicates are compared after confinement, which reduces this name to dup.txt. The content
  // stays that of the first.
  EXPECT_FALSE(add(w, "third", ".\\dup.txt"));
  EXPECT_TRUE(add(w, "x", "caf\xe9.txt"));
  w.Close();
  TempFolder expect;
  expect.write("tmp/abs.txt", "abs");
  expect.write("dup.txt", "first");
  expect.write("caf\xc3\xa9.txt", "x");
  EXPECT_TRUE(mv::test::pythonMatches(dir / "n.zip", expect.path(), "", 3));
  EXPECT_TRUE(mv::test::unzipTests(dir / "n.zip"));
  const std::string z = readFile(dir / "n.zip");
  EXPECT_NE(z.find("caf\xc3\xa9.txt"), std::string::npos);
}

TEST(ZipWriter, EntryOperationsNeedAnArchive) {
  THxZipWriter w;
  std::istringstream in("x");
  try {
    w.AddStream(in, "a", 0, 0);
    FAIL();
  } catch (const EHxZipError& e) {
    // The full text is compared, so the class prefix counts as part of the message.
    EXPECT_STREQ(e.what(), "Class THxZipWriter: No Zip archive created yet");
  }
  w.Close();  // nothing open: nothing to do
}

TEST(ZipWriter, AStreamFailingMidEntryIsRolledBack) {
  TempFolder dir;
  // The two passwords fail at different places. Without one, three blocks of 65536 bytes are read
  // and the fourth throws, after the local header was written. With one, the CRC pass throws
  // before any header.
  for (const char* password : {"", "pw"}) {
    THxZipWriter w;
    w.Password = password;
    w.CreateArchive(dir / "r.zip");
    ASSERT_TRUE(add(w, "good one", "a.txt"));
    FailingBuf bad(200000);
    std::istream in(&bad);
    // Makes the stream rethrow the buffer's exception instead of just setting its bad bit, so an
    // exception not of the writer's own also has to lead to the rollback.
    in.exceptions(std::ios::badbit);
    EXPECT_ANY_THROW(w.AddStream(in, "b.txt", 0, 0));
    ASSERT_TRUE(add(w, "good two", "b.txt"));  // the name is free again
    w.Close();
    TempFolder expect;
    expect.write("a.txt", "good one");
    expect.write("b.txt", "good two");
    EXPECT_TRUE(mv::test::pythonMatches(dir / "r.zip", expect.path(), password, 2));
    EXPECT_TRUE(mv::test::unzipTests(dir / "r.zip", password));
    EXPECT_TRUE(mv::test::sevenZipTests(dir / "r.zip", password));
  }
}

using mv::test::FileSizeLimit;

TEST(ZipWriter, AWriteFaultMidEntryKeepsTheEarlierEntries) {
  TempFolder dir;
  THxZipWriter w;
  // Stored data keeps its size, so 3 MiB is certain to exceed the limit of 1 MiB.
  w.CompressionMethod = cmNone;
  w.CreateArchive(dir / "f.zip");
  {
    FileSizeLimit limit(1 << 20);
    ASSERT_TRUE(add(w, "small", "small.txt"));
    EXPECT_ANY_THROW(add(w, randomBytes(3 << 20, 3), "big.bin"));
    // Closing under the same limit shows that the failed entry's bytes were cut off and the
    // directory is written behind the small one.
    w.Close();
  }
  TempFolder expect;
  expect.write("small.txt", "small");
  EXPECT_TRUE(mv::test::pythonMatches(dir / "f.zip", expect.path(), "", 1));
  EXPECT_TRUE(mv::test::unzipTests(dir / "f.zip"));
}

TEST(ZipWriter, AFailedCloseKeepsTheOldArchiveAndLeavesNoTemporaryFile) {
  TempFolder dir;
  const std::string zip = dir / "c.zip";
  dir.write("c.zip", "old archive");
  THxZipWriter w;
  w.CompressionMethod = cmNone;
  const std::string data = randomBytes(100000, 5);
  w.CreateArchive(zip);
  {
    // The data fits, the central directory does not.
    FileSizeLimit limit(30 + 5 + data.size() + 10);
    // Header, name and data need 100035 bytes of the 100045 allowed. The directory and end record
    // need 51 + 22 more, so the error comes from Close.
    ASSERT_TRUE(add(w, data, "d.bin"));
    EXPECT_THROW(w.Close(), EHxZipError);
  }
  // The rename is never reached, so the old file keeps its content and the temporary one has to be
  // gone.
  EXPECT_EQ(readFile(zip), "old archive");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_FALSE(w.IsOpen());
}

TEST(ZipWriter, AnAbandonedArchiveLeavesTheTargetAlone) {
  TempFolder dir;
  dir.write("a.zip", "old");
  {
    // The writer leaves scope without Close, and its destructor removes the temporary file.
    THxZipWriter w;
    w.CreateArchive(dir / "a.zip");
    ASSERT_TRUE(add(w, "x", "x"));
  }
  EXPECT_EQ(readFile(dir / "a.zip"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ZipWriter, MoreThan65535EntriesUseZip64EndRecords) {
  TempFolder dir;
  THxZipWriter w;
  w.CompressionMethod = cmNone;
  w.CreateArchive(dir / "many.zip");
  // Above 65535, the classic 16-bit entry count can hold just its marker, and readers must take
  // the real number from the ZIP64 end record.
  const int count = 70000;
  for (int i = 0; i < count; ++i) ASSERT_TRUE(add(w, "x", "f" + std::to_string(i)));
  w.Close();
  EXPECT_TRUE(mv::test::pythonMatches(dir / "many.zip", "", "", count));
  EXPECT_TRUE(mv::test::unzipTests(dir / "many.zip"));
  EXPECT_TRUE(mv::test::sevenZipTests(dir / "many.zip"));
}

TEST(ZipWriter, AStreamOfUnknownSizeGetsRoomForLargeSizes) {
  TempFolder dir;
  THxZipWriter w;
  w.CreateArchive(dir / "u.zip");
  // Without a position the writer cannot know the rest's size.
  class NoSeek : public std::streambuf {
  public:
    // The base class answers position requests with -1. The local header therefore gets the
    // 20-byte extra field although the data is tiny, while the central header needs none.
    explicit NoSeek(std::string s) : s_(std::move(s)) { setg(s_.data(), s_.data(), s_.data() + s_.size()); }
  private:
    std::string s_;
  } buf("unknown size");
  std::istream in(&buf);
  ASSERT_TRUE(w.AddStream(in, "u.txt", 0, 0));
  w.Close();
  TempFolder expect;
  expect.write("u.txt", "unknown size");
  EXPECT_TRUE(mv::test::pythonMatches(dir / "u.zip", expect.path(), "", 1));
  EXPECT_TRUE(mv::test::unzipTests(dir / "u.zip"));
  EXPECT_TRUE(mv::test::sevenZipTests(dir / "u.zip"));
}

// Deflating and then checking 4 GiB three times takes a minute: run with
// MV_SLOW_TESTS=1.
TEST(ZipWriter, AnEntryOver4GiBUsesZip64Fields) {
  // Only the presence of the variable is tested, so any value turns the test on.
  if (!std::getenv("MV_SLOW_TESTS")) GTEST_SKIP() << "set MV_SLOW_TESTS=1 to run";
  TempFolder dir;
  THxZipWriter w;
  w.CompressionLevel = 1;
  w.CreateArchive(dir / "big.zip");
  ASSERT_TRUE(add(w, "before", "a.txt"));
  // 4294979641 bytes, beyond 32 bits. The buffer can seek, so the ZIP64 choice here comes from the
  // known size.
  ZeroBuf zeros((uint64_t(4) << 30) + 12345);
  std::istream in(&zeros);
  ASSERT_TRUE(w.AddStream(in, "zeros.bin", 0, 0));
  // The zeros shrink to far below 4 GiB, so this entry's offset still fits 32 bits and the
  // uncompressed size alone needs a ZIP64 value in the directory.
  ASSERT_TRUE(add(w, "after", "b.txt"));
  w.Close();
  EXPECT_TRUE(mv::test::pythonMatches(dir / "big.zip", "", "", 3));
  EXPECT_TRUE(mv::test::unzipTests(dir / "big.zip"));
  EXPECT_TRUE(mv::test::sevenZipTests(dir / "big.zip"));
}

}  // namespace
