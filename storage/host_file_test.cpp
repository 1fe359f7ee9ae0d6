#include "storage/host_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "storage/fault_host_file.h"
#include "storage/storage_test_util.h"

namespace mv {
namespace {

using test::readBytes;
using test::TempDir;

std::vector<uint8_t> bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

TEST(PosixHostFile, CreatesReadsAndWritesAtPositions) {
  TempDir dir;
  auto& fs = posixHostFileSystem();
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(fs.create(dir.name("a.mrv"), false, false, f), 0);
  auto data = bytes(100, 7);
  ASSERT_EQ(f->write(data.data(), data.size(), 200), 0);
  uint64_t size = 0;
  ASSERT_EQ(f->getSize(size), 0);
  EXPECT_EQ(size, 300u);
  std::vector<uint8_t> back(100);
  ASSERT_EQ(f->read(back.data(), 100, 200), 0);
  EXPECT_EQ(back, data);
  // A read past the end is a failure with a nonzero code, never success.
  EXPECT_NE(f->read(back.data(), 100, 250), 0);
  ASSERT_EQ(f->setSize(1024), 0);
  ASSERT_EQ(f->flush(), 0);
  ASSERT_EQ(f->close(), 0);
  EXPECT_EQ(readBytes(dir.file("a.mrv")).size(), 1024u);
  EXPECT_TRUE(VaultHostFileExists(dir.name("a.mrv")));
  EXPECT_FALSE(VaultHostFileExists(dir.name("b.mrv")));
}

// Read-ahead and held writes stay invisible: a run of mixed reads, writes
// (batched or not), size changes and size queries answers as a plain array of
// bytes would, and a batch's writes are in the file once it ends.
TEST(PosixHostFile, ReadAheadAndBatchedWritesMatchAPlainArray) {
  TempDir dir;
  auto& fs = posixHostFileSystem();
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(fs.create(dir.name("m.mrv"), false, false, f), 0);
  std::vector<uint8_t> model;
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  int depth = 0;
  uint64_t cursor = 0;  // where the sequential reads go on
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    const uint32_t op = next(100);
    const size_t count = next(4) == 0 ? next(3000) + 1 : 1024;
    const uint64_t at = next(3) == 0 ? next(400000) : uint64_t(next(300)) * 1024;
    if (op < 35) {
      std::vector<uint8_t> data(count, uint8_t(step));
      ASSERT_EQ(f->write(data.data(), count, at), 0);
      if (model.size() < at + count) model.resize(at + count);
      std::copy(data.begin(), data.end(), model.begin() + ptrdiff_t(at));
    } else if (op < 85) {
      // Mostly runs of reads, each where the last one ended; any of the
      // three reads sees the held writes.
      const uint64_t from = op < 75 ? cursor : at;
      std::vector<uint8_t> back(count);
      const uint32_t how = next(3);
      const int32_t rc = how == 0   ? f->read(back.data(), count, from)
                         : how == 1 ? f->readShared(back.data(), count, from)
                                    : f->readAheadOrShared(back.data(), count, from);
      if (from + count > model.size()) {
        EXPECT_NE(rc, 0);
        cursor = 0;
      } else {
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(std::equal(back.begin(), back.end(), model.begin() + ptrdiff_t(from)));
        cursor = from + count;
      }
    } else if (op < 90) {
      if (depth > 0 && next(2) == 0) {
        ASSERT_EQ(f->endWriteBatch(), 0);
        if (--depth == 0) {
          EXPECT_EQ(readBytes(dir.file("m.mrv")), model);
        }
      } else {
        f->beginWriteBatch();
        ++depth;
      }
    } else if (op < 93) {
      const uint64_t size = next(350000);
      ASSERT_EQ(f->setSize(size), 0);
      model.resize(size);
    } else {
      uint64_t size = 0;
      ASSERT_EQ(f->getSize(size), 0);
      EXPECT_EQ(size, model.size());
    }
  }
  ASSERT_EQ(f->close(), 0);
  EXPECT_EQ(readBytes(dir.file("m.mrv")), model);
}

// Readers beside each other, each reading its own pages in a run: one goes
// through the read-ahead, the others straight from the file meanwhile, and
// every read gives the file's bytes.
TEST(PosixHostFile, ReadersBesideEachOtherReadTheFile) {
  TempDir dir;
  auto& fs = posixHostFileSystem();
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(fs.create(dir.name("r.mrv"), false, false, f), 0);
  constexpr size_t kPage = 1024, kPages = 256;
  std::vector<uint8_t> file(kPage * kPages);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i / kPage + i);
  ASSERT_EQ(f->write(file.data(), file.size(), 0), 0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (size_t r = 0; r < 4; ++r)
    readers.emplace_back([&, r] {
      std::vector<uint8_t> back(kPage);
      for (int round = 0; round < 20; ++round)
        for (size_t page = r; page < kPages; page += 4) {
          const int32_t rc = round % 2 ? f->readAheadOrShared(back.data(), kPage, page * kPage)
                                       : f->readShared(back.data(), kPage, page * kPage);
          if (rc != 0 || !std::equal(back.begin(), back.end(), file.begin() + ptrdiff_t(page * kPage))) ++wrong;
        }
    });
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  ASSERT_EQ(f->close(), 0);
}

// A lone small read also reads the bytes after it; whatever changes them
// next (a write, a held write, a cut) is what a later read of them gives.
TEST(PosixHostFile, BytesReadAlongWithASmallReadFollowTheFile) {
  struct Case {
    const char* name;
    bool batched;
    bool cut;
  };
  for (const Case& c : {Case{"write", false, false}, Case{"held write", true, false}, Case{"cut", false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::unique_ptr<HostFile> f;
    ASSERT_EQ(posixHostFileSystem().create(dir.name("n.mrv"), false, false, f), 0);
    const auto old = bytes(8192, 1);
    ASSERT_EQ(f->write(old.data(), old.size(), 0), 0);
    std::vector<uint8_t> back(1024);
    ASSERT_EQ(f->read(back.data(), 1024, 4096), 0);  // also takes 5120..6143
    const auto now = bytes(512, 2);
    if (c.cut) {
      ASSERT_EQ(f->setSize(5120 + 512), 0);
      EXPECT_NE(f->read(back.data(), 1024, 5120), 0);
      continue;
    }
    if (c.batched) f->beginWriteBatch();
    ASSERT_EQ(f->write(now.data(), now.size(), 5120 + 256), 0);
    ASSERT_EQ(f->read(back.data(), 1024, 5120), 0);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 256), bytes(256, 1));
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 256, back.begin() + 768), now);
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 768, back.end()), bytes(256, 1));
    if (c.batched) {
      ASSERT_EQ(f->endWriteBatch(), 0);
    }
    ASSERT_EQ(f->close(), 0);
  }
}

// A thread that ends its batch while another thread still batches finds its
// own writes in the file, so its result is the result of its writes.
TEST(PosixHostFile, ABatchEndedBesideAnotherThreadsBatchWritesItsOwnData) {
  TempDir dir;
  auto& fs = posixHostFileSystem();
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(fs.create(dir.name("t.mrv"), false, false, f), 0);
  f->beginWriteBatch();  // this thread's batch stays open
  auto mine = bytes(64, 0x11);
  ASSERT_EQ(f->write(mine.data(), mine.size(), 0), 0);
  auto theirs = bytes(64, 0x22);
  int32_t endResult = -1;
  std::thread other([&] {
    f->beginWriteBatch();
    f->beginWriteBatch();
    if (f->write(theirs.data(), theirs.size(), 64) == 0 && f->endWriteBatch() == 0) endResult = f->endWriteBatch();
  });
  other.join();
  EXPECT_EQ(endResult, 0);
  std::vector<uint8_t> onDisk = readBytes(dir.file("t.mrv"));
  ASSERT_EQ(onDisk.size(), 128u);
  EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), onDisk.begin() + 64));
  ASSERT_EQ(f->endWriteBatch(), 0);
  ASSERT_EQ(f->close(), 0);
  onDisk = readBytes(dir.file("t.mrv"));
  EXPECT_TRUE(std::equal(mine.begin(), mine.end(), onDisk.begin()));
}

// Writes that fall within a held run change it and stay held with it; reads
// see them. The run reaches the file once, at the batch's end.
TEST(PosixHostFile, WritesIntoAHeldRunStayHeldUntilTheBatchEnds) {
  TempDir dir;
  auto& fs = posixHostFileSystem();
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(fs.create(dir.name("r.mrv"), false, false, f), 0);
  f->beginWriteBatch();
  auto run = bytes(8192, 0);
  ASSERT_EQ(f->write(run.data(), run.size(), 0), 0);
  auto page = bytes(1024, 0x5A);
  ASSERT_EQ(f->write(page.data(), page.size(), 2048), 0);
  ASSERT_EQ(f->write(page.data(), 10, 8182), 0);  // the run's last bytes
  EXPECT_TRUE(readBytes(dir.file("r.mrv")).empty());
  std::vector<uint8_t> back(1024);
  ASSERT_EQ(f->read(back.data(), back.size(), 2048), 0);
  EXPECT_EQ(back, page);
  // A run of reads inside it is served from it.
  for (uint64_t at = 0; at < 2048; at += 512) ASSERT_EQ(f->read(back.data(), 512, at), 0);
  EXPECT_TRUE(readBytes(dir.file("r.mrv")).empty());
  ASSERT_EQ(f->endWriteBatch(), 0);
  std::vector<uint8_t> onDisk = readBytes(dir.file("r.mrv"));
  ASSERT_EQ(onDisk.size(), 8192u);
  std::copy(page.begin(), page.end(), run.begin() + 2048);
  std::copy(page.begin(), page.begin() + 10, run.begin() + 8182);
  EXPECT_EQ(onDisk, run);
  ASSERT_EQ(f->close(), 0);
}

TEST(PosixHostFile, CreateWithoutOverwriteRefusesAnExistingFile) {
  TempDir dir;
  auto& fs = posixHostFileSystem();
  test::writeBytes(dir.file("a"), bytes(10, 1));
  std::unique_ptr<HostFile> f;
  EXPECT_EQ(fs.create(dir.name("a"), false, false, f), EEXIST);
  ASSERT_EQ(fs.create(dir.name("a"), true, false, f), 0);
  EXPECT_EQ(f->close(), 0);
  EXPECT_TRUE(readBytes(dir.file("a")).empty());
}

TEST(PosixHostFile, ASecondWriterGetsReadOnlyAccess) {
  TempDir dir;
  auto& fs = posixHostFileSystem();
  std::unique_ptr<HostFile> writer, other;
  ASSERT_EQ(fs.create(dir.name("a"), false, false, writer), 0);
  bool readOnly = false;
  ASSERT_EQ(fs.open(dir.name("a"), readOnly, false, other), 0);
  EXPECT_TRUE(readOnly);
  // Overwriting a file that a writer holds is refused and leaves it alone.
  auto data = bytes(10, 3);
  ASSERT_EQ(writer->write(data.data(), 10, 0), 0);
  std::unique_ptr<HostFile> again;
  EXPECT_NE(fs.create(dir.name("a"), true, false, again), 0);
  EXPECT_EQ(readBytes(dir.file("a")).size(), 10u);
  EXPECT_EQ(writer->close(), 0);
  EXPECT_EQ(other->close(), 0);
  readOnly = false;
  ASSERT_EQ(fs.open(dir.name("a"), readOnly, false, other), 0);
  EXPECT_FALSE(readOnly);
  readOnly = true;
  std::unique_ptr<HostFile> reader;
  ASSERT_EQ(fs.open(dir.name("a"), readOnly, false, reader), 0);
  EXPECT_TRUE(readOnly);
}

TEST(PosixHostFile, MissingFolderGivesTheSystemCode) {
  TempDir dir;
  std::unique_ptr<HostFile> f;
  bool readOnly = false;
  EXPECT_EQ(posixHostFileSystem().open(dir.name("no/such"), readOnly, false, f), ENOENT);
  EXPECT_EQ(posixHostFileSystem().create(dir.name("no/such"), true, false, f), ENOENT);
}

class FaultHostFile : public ::testing::Test {
protected:
  TempDir dir;
  FaultInjectingHostFileSystem fs{posixHostFileSystem()};
  std::unique_ptr<HostFile> file;

  void SetUp() override { ASSERT_EQ(fs.create(dir.name("f"), true, false, file), 0); }
  void writeBlock(uint64_t index, uint8_t value, int32_t expected = 0) {
    auto b = bytes(16, value);
    EXPECT_EQ(file->write(b.data(), b.size(), index * 16), expected);
  }
};

TEST_F(FaultHostFile, FailsEveryWriteAfterTheKth) {
  fs.crashAfterWrites(2, FaultInjectingHostFileSystem::AfterCrash::Fail);
  writeBlock(0, 1);
  writeBlock(1, 2);
  EXPECT_FALSE(fs.crashed());
  writeBlock(2, 3, EIO);
  EXPECT_TRUE(fs.crashed());
  writeBlock(0, 9, EIO);
  EXPECT_EQ(file->flush(), EIO);
  EXPECT_EQ(file->setSize(0), EIO);
  EXPECT_EQ(file->close(), 0);
  auto on = readBytes(dir.file("f"));
  ASSERT_EQ(on.size(), 32u);
  EXPECT_EQ(on[0], 1);
  EXPECT_EQ(on[16], 2);
}

TEST_F(FaultHostFile, DropsWritesSilentlyAndTearsTheOneAtTheCrash) {
  fs.crashAfterWrites(1, FaultInjectingHostFileSystem::AfterCrash::Drop, 5);
  writeBlock(0, 1);
  writeBlock(0, 2);  // torn: only 5 bytes land
  writeBlock(1, 3);  // dropped
  EXPECT_EQ(fs.remove(dir.name("f")), 0);  // dropped too
  EXPECT_EQ(file->close(), 0);
  auto on = readBytes(dir.file("f"));
  ASSERT_EQ(on.size(), 16u);
  EXPECT_EQ(on[4], 2);
  EXPECT_EQ(on[5], 1);
  EXPECT_EQ(fs.writeCount(), 2u);
}

TEST_F(FaultHostFile, PowerLossKeepsOnlyFlushedWrites) {
  writeBlock(0, 1);
  writeBlock(1, 1);
  ASSERT_EQ(file->flush(), 0);
  writeBlock(0, 2);
  writeBlock(3, 2);  // grows the file
  writeBlock(0, 3);
  EXPECT_EQ(file->close(), 0);
  ASSERT_EQ(fs.losePower(), 0);
  auto on = readBytes(dir.file("f"));
  ASSERT_EQ(on.size(), 32u);
  EXPECT_EQ(on[0], 1);
  EXPECT_EQ(on[16], 1);
}

TEST_F(FaultHostFile, PowerLossMayKeepTheLastWrite) {
  writeBlock(0, 1);
  ASSERT_EQ(file->flush(), 0);
  writeBlock(0, 2);
  writeBlock(1, 3);
  writeBlock(0, 4);
  EXPECT_EQ(file->close(), 0);
  ASSERT_EQ(fs.losePower(true), 0);
  auto on = readBytes(dir.file("f"));
  ASSERT_EQ(on.size(), 16u);
  EXPECT_EQ(on[0], 4);
}

TEST_F(FaultHostFile, PowerLossPutsBackACutFile) {
  writeBlock(0, 1);
  writeBlock(1, 2);
  ASSERT_EQ(file->flush(), 0);
  ASSERT_EQ(file->setSize(8), 0);
  EXPECT_EQ(file->close(), 0);
  ASSERT_EQ(fs.losePower(), 0);
  auto on = readBytes(dir.file("f"));
  ASSERT_EQ(on.size(), 32u);
  EXPECT_EQ(on[8], 1);
  EXPECT_EQ(on[31], 2);
}

}  // namespace
}  // namespace mv
