/*
 * Checks the mask compiler, the mount table reader and whole scans over real temporary folders.
 * The plain tests go through tables of cases; the ScannerTest fixture installs a QueueInvoker as
 * the main thread, binds handlers that record the reports, and has run start a scan and pump the
 * queue until OnProcessDone arrives. Since the worker reports through that queue, a scan moves on
 * only while the test pumps. The records are not cleared between runs, so a test that scans twice
 * resets what it needs.
 */
#include "dialogs/file_scanner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/main_thread_invoker.h"
#include "platform/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

TEST(ParseMaskListTest, CutsBlanksAndSkipsEmptyParts) {
  struct Case {
    const char* files;
    std::vector<std::string> masks;
  };
  const Case cases[] = {
      {"*.exe; *.com", {"*.exe", "*.com"}},
      {"*.exe;", {"*.exe"}},
      {";*.exe;;*.com", {"*.exe", "*.com"}},
      {"  my file.txt  ", {"my file.txt"}},
      {"", {}},
      {" ; ;", {}},
      {"a;b ;c", {"a", "b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMaskList(c.files), c.masks) << c.files;
}

// The byte escapes spell é and É in UTF-8: they differ in the second byte, and ASCII case folding
// leaves both alone. "?*x" refuses "x" because "?" uses up the one character and nothing is left
// for the x.
TEST(MaskTest, MatchesNames) {
  struct Case {
    const char* mask;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", "anything.txt", true},
      {"hhc.exe", "HHC.EXE", true},
      {"HHC.exe", "hhc.exe", true},
      {"hhc.exe", "hhc.exe.bak", false},
      {"hhc.exe", "xhhc.exe", false},
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},   // é matches only itself
      {"\xC3\xA9*", "\xC3\x89t\xC3\xA9", false},  // not É
      {"[a-c]*", "Banana", true},
      {"[a-c]*", "bob", true},
      {"[a-c]*", "Dave", false},
      {"[!a-c]*", "Banana", false},
      {"[!a-c]*", "Dave", true},
      {"a?", "a", false},
      {"a?", "ab", true},
      {"*?", "", true},
      {"*.txt", "a.b.txt", true},
      {"*a*b", "xxaybzb", true},
      {"*a*b", "xxaybz", false},
      {"?*x", "x", false},
      {"?*x", "ax", true},
      {"[xyz]", "Y", true},
      {"[xyz]", "", false},
      {"chmcmd", "chmcmd", true},
  };
  for (const Case& c : cases) EXPECT_EQ(TMask(c.mask).Matches(c.name), c.matches) << c.mask << " / " << c.name;
}

TEST(MaskTest, RefusesInvalidMasksWithMaskAndPosition) {
  std::string thirty, thirtyOne;
  for (int i = 0; i < 30; ++i) thirty += "*a";
  // Each "*a" uses one of the 30 wildcards. The 31st is counted when the b after it, at index 61,
  // is written, hence position 62.
  thirtyOne = thirty + "*b";
  EXPECT_NO_THROW(TMask{thirty});
  struct Case {
    std::string mask;
    std::string message;
  };
  // Positions start at 1. An unclosed set points one past the mask, so "[abc" gives 5; an empty
  // set points at its "]"; in "[-a]" the "-" at 2 has no character before it to start a range.
  const Case cases[] = {
      {thirtyOne, "'" + thirtyOne + "' is an invalid mask at (62)"},
      {"[abc", "'[abc' is an invalid mask at (5)"},
      {"x[]", "'x[]' is an invalid mask at (3)"},
      {"[-a]", "'[-a]' is an invalid mask at (2)"},
      {"[!]", "'[!]' is an invalid mask at (3)"},
  };
  for (const Case& c : cases) {
    try {
      TMask m(c.mask);
      ADD_FAILURE() << c.mask << " accepted";
    } catch (const EMaskError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(MountInfoTest, ReadsMountsAndTheirKinds) {
  // The first line carries an optional field before the "-" and the others none, so the type sits
  // at different places. The two mounts on "/" exercise the replacement.
  const char* text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw - proc proc rw\n"
      "24 22 0:6 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
      "25 22 0:7 / /boot/efi rw - vfat /dev/sda2 rw\n"
      "26 22 0:8 / /run/user/0 rw - tmpfs tmpfs rw\n"
      "27 22 0:9 / /mnt/cd ro - iso9660 /dev/sr0 ro\n"
      "28 22 0:10 / /srv/share rw - cifs //host/share rw\n"
      "29 22 0:11 / /sys rw - sysfs sysfs rw\n"
      "30 22 8:3 / / rw - xfs /dev/sda3 rw\n";
  const std::vector<MountPoint> mounts = parseMountInfo(text);
  std::map<std::string, int> kinds;  // -1: never walked
  for (const MountPoint& m : mounts) {
    TScanDrive k;
    // k is read only after a true result, since driveKindOf leaves it unset otherwise.
    kinds[m.path] = driveKindOf(m, k) ? int(k) : -1;
  }
  const std::map<std::string, int> expected = {
      {"/", sdHard},         {"/proc", -1},       {"/media/usb stick", sdFloppy}, {"/boot/efi", sdHard},
      {"/run/user/0", sdRAM}, {"/mnt/cd", sdCDROM}, {"/srv/share", sdNetwork},     {"/sys", -1},
  };
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(mounts.back().fsType, "xfs");  // the later mount over "/" wins
  EXPECT_EQ(mountPointOf(mounts, "/boot/efi/x"), "/boot/efi");
  EXPECT_EQ(mountPointOf(mounts, "/boot/efiX"), "/");
  EXPECT_EQ(mountPointOf(mounts, "/proc"), "/proc");
}

// A scanner run in a headless main thread, its reports recorded.
class ScannerTest : public ::testing::Test {
protected:
  void SetUp() override {
    setMainThreadInvoker(&invoker);
    scanner.OnProcess = [this](TBaseScanner*, int64_t, int64_t, const std::string& folder, int64_t, int64_t) {
      ++folders[folder];
    };
    scanner.OnFileFound = [this](TBaseScanner*, const std::string& name, const std::string& path, uint32_t attr,
                                 int64_t size, TDateTime time) {
      hits.push_back(path + "/" + name);
      attrs[name] = attr;
      times[name] = time;
      sizes += size;
    };
    scanner.OnProcessDone = [this](TBaseScanner*, int64_t count, int64_t size) {
      ++done;
      doneCount = count;
      doneSize = size;
    };
  }
  // The scanner member outlives this call, so its scan must have ended by now; run waits for that.
  void TearDown() override { setMainThreadInvoker(nullptr); }

  void run() {
    scanner.Start();
    // Against a hang only: a deep walk on a loaded machine takes its time.
    ASSERT_TRUE(invoker.pumpUntil([this] { return done > 0; }, 240s));
    EXPECT_FALSE(scanner.IsRunning());
  }
  std::string root() const { return dir.path(); }
  void file(const std::string& name, const std::string& text = "x") { test::writeFile(dir.path() + "/" + name, text); }
  void folder(const std::string& name) { std::filesystem::create_directories(dir.path() + "/" + name); }

  test::TempDir dir;
  QueueInvoker invoker;
  TBaseScanner scanner;
  std::map<std::string, int> folders;
  std::vector<std::string> hits;
  std::map<std::string, uint32_t> attrs;
  std::map<std::string, TDateTime> times;
  int64_t sizes = 0;
  int done = 0;
  int64_t doneCount = -1, doneSize = -1;
};

// A chain of `depth` folders "d" below `at`, made and removed through folder
// handles (its paths are far longer than PATH_MAX).
void makeChain(const std::string& at, int depth) {
  int fd = open(at.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    // Names are relative to the open folder, so the length of the whole path does not matter, and
    // one descriptor is held between steps.
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  close(fd);
}
void removeChain(const std::string& at) {
  // Down to the last level, then up through ".." removing each level's files and folder.
  int fd = open(at.c_str(), O_RDONLY | O_DIRECTORY);
  int depth = 0;
  for (int next; (next = openat(fd, "d", O_RDONLY | O_DIRECTORY)) >= 0; ++depth) {
    close(fd);
    fd = next;
  }
  for (; depth > 0; --depth) {
    // closedir closes the descriptor it was given, so it gets a duplicate; fd is still needed to
    // reach "..".
    if (DIR* d = fdopendir(dup(fd))) {
      while (const dirent* e = readdir(d))
        if (e->d_type == DT_REG) unlinkat(fd, e->d_name, 0);
      closedir(d);
    }
    const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = up;
    // A folder can be removed only once it is empty, so its files go first and then it is unlinked
    // from its parent.
    unlinkat(fd, "d", AT_REMOVEDIR);
  }
  close(fd);
}

TEST_F(ScannerTest, WalksEveryFolderOnceWithoutFollowingLinks) {
  test::TempDir outside;
  test::writeFile(outside.path() + "/hit.exe", "outside");
  folder("a/b");
  file("one.exe", "12345");
  file("a/b/two.EXE", "123");
  file("a/other.txt");
  file("a/.hidden.exe");
  file("ro.exe");
  chmod((root() + "/ro.exe").c_str(), 0444);
  file("old.exe");
  struct utimbuf epoch {0, 0};
  ASSERT_EQ(utime((root() + "/old.exe").c_str(), &epoch), 0);
  file("zz-after-old.exe");
  // Of the three links to folders, two lead back into the tree and would loop if followed, and one
  // leads out to a folder with a match of its own. The link to a file is reported, with its
  // target's size.
  ASSERT_EQ(symlink("..", (root() + "/a/b/loop").c_str()), 0);
  ASSERT_EQ(symlink(root().c_str(), (root() + "/a/self").c_str()), 0);
  ASSERT_EQ(symlink(outside.path().c_str(), (root() + "/out").c_str()), 0);
  ASSERT_EQ(symlink((root() + "/one.exe").c_str(), (root() + "/a/linked.exe").c_str()), 0);

  scanner.ScanStrategy = ssSpecifiedDir;
  // The trailing slash must not show up in the reported paths, which are compared with root() as
  // it stands.
  scanner.Directory = root() + "/";
  scanner.Directories = {root() + "/a"};  // walked already from the first start folder
  scanner.Files = "*.exe";
  run();

  const std::map<std::string, int> walked = {{root(), 1}, {root() + "/a", 1}, {root() + "/a/b", 1}};
  EXPECT_EQ(folders, walked);
  std::vector<std::string> names;
  for (const auto& [name, attr] : attrs) names.push_back(name);
  const std::vector<std::string> expected = {".hidden.exe", "linked.exe", "old.exe", "one.exe",
                                             "ro.exe",      "two.EXE",    "zz-after-old.exe"};
  EXPECT_EQ(names, expected);
  // attrs has one entry per name, so it is this count that would show a file reported twice.
  EXPECT_EQ(hits.size(), expected.size());
  EXPECT_EQ(attrs["ro.exe"], uint32_t(faArchive | faReadOnly));
  EXPECT_EQ(attrs[".hidden.exe"], uint32_t(faArchive | faHidden));
  EXPECT_EQ(attrs["linked.exe"], uint32_t(faArchive));
  EXPECT_EQ(times["old.exe"], EncodeDateTime(1980, 1, 1, 0, 0, 0));  // clamped, and the scan went on
  EXPECT_EQ(doneCount, 7);
  EXPECT_EQ(doneSize, sizes);
  // In order: one.exe, two.EXE, linked.exe with its target's 5 bytes, then four files of one byte.
  EXPECT_EQ(sizes, 5 + 3 + 5 + 1 + 1 + 1 + 1);
}

TEST_F(ScannerTest, WalksAChainFarDeeperThanAnyPath) {
  // In memory where there is a place for it: removing 10,000 folders from a
  // disk that discards freed blocks takes many seconds.
  char shm[] = "/dev/shm/mv_test_XXXXXX";
  const bool inMemory = access("/dev/shm", W_OK) == 0 && mkdtemp(shm);
  const std::string base = inMemory ? std::string(shm) : root();
  std::filesystem::create_directories(base + "/chain");
  makeChain(base + "/chain", 10000);
  int fd = open((base + "/chain").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 10000; ++i) {
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  // Created through the handle of the last folder, since the full path is too long for open.
  close(openat(fd, "deep.exe", O_WRONLY | O_CREAT, 0644));
  close(fd);
  test::writeFile(base + "/top.exe", "x");
  scanner.OnProcess = nullptr;  // 10,000 folders: hits only
  scanner.ScanStrategy = ssSpecifiedDir;
  scanner.Directory = base;
  scanner.Files = "*.exe";
  run();
  // Cleaned up before the checks, because a failing ASSERT leaves the test at once and would leave
  // the chain behind.
  removeChain(base + "/chain");
  std::filesystem::remove_all(base + "/top.exe");
  rmdir((base + "/chain").c_str());
  if (inMemory) rmdir(base.c_str());
  std::sort(hits.begin(), hits.end());
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1], base + "/top.exe");
  // That is 20,015 characters beyond base: the walk has to build the path even though no call
  // could open it.
  EXPECT_EQ(hits[0].size(), base.size() + 6 + 2 * 10000 + 9);  // /chain, 10,000 "/d", /deep.exe
}

TEST_F(ScannerTest, AttributesMustAllBePresentAndFoldersAreWalkedAnyway) {
  folder("sub");
  file("sub/ro.txt");
  file("sub/rw.txt");
  chmod((root() + "/sub/ro.txt").c_str(), 0444);
  scanner.ScanStrategy = ssSpecifiedDir;
  scanner.Directory = root();
  // sub carries neither bit yet is entered, and of its files rw.txt has 32 where 33 is asked for.
  scanner.Attributes = faArchive | faReadOnly;
  run();
  EXPECT_EQ(hits, std::vector<std::string>{root() + "/sub/ro.txt"});

  hits.clear();
  // run waits for done > 0, so without this reset it would return before the second scan had
  // reported.
  done = 0;
  scanner.Attributes = faDirectory;
  scanner.Recursive = false;
  run();
  EXPECT_EQ(hits, std::vector<std::string>{root() + "/sub"});
  EXPECT_EQ(folders[root() + "/sub"], 1);  // from the first run only
}

TEST_F(ScannerTest, AnInvalidMaskEndsTheScanWithItsError) {
  file("a.exe");
  scanner.ScanStrategy = ssSpecifiedDir;
  scanner.Directory = root();
  // The first mask is valid, but masks are compiled before walking, so the second stops the scan
  // before any folder is entered. The end is still reported, with a count of 0.
  scanner.Files = "*.exe;[x";
  run();
  EXPECT_TRUE(hits.empty());
  EXPECT_TRUE(folders.empty());
  EXPECT_EQ(doneCount, 0);
  EXPECT_EQ(scanner.ErrorText(), "'[x' is an invalid mask at (3)");
}

TEST_F(ScannerTest, GlobalWalksEachChosenMountOnItsOwn) {
  folder("hard/inner");
  folder("floppy");
  folder("ram");
  file("hard/a.exe");
  file("hard/inner/b.exe");
  file("floppy/c.exe");
  file("ram/d.exe");
  const std::string r = root();
  // The mounts below r are plain folders of one temporary tree, so it is their paths that keep
  // them apart. hard/inner is a proc mount, so b.exe is reached neither from hard nor on its own;
  // ram is walked by itself; the vfat stick is sdFloppy, which ScanDrives leaves out by default;
  // the folder floppy is on no listed mount.
  test::writeFile(r + "/mountinfo",
                  "1 0 8:1 / " + r + "/hard rw - ext4 /dev/sda1 rw\n" +
                  "2 1 8:2 / " + r + "/hard/inner rw - proc proc rw\n" +
                  "3 1 8:3 / " + r + "/ram rw - tmpfs tmpfs rw\n" +
                  "4 1 8:4 / /media/stick rw - vfat /dev/sdb1 rw\n");
  scanner.MountInfoFile = r + "/mountinfo";
  scanner.Files = "*.exe";
  run();
  std::sort(hits.begin(), hits.end());
  EXPECT_EQ(hits, (std::vector<std::string>{r + "/hard/a.exe", r + "/ram/d.exe"}));
  EXPECT_FALSE(folders.count(r + "/hard/inner"));
}

TEST_F(ScannerTest, StopEndsTheScanSoonKeepingTheHits) {
  for (int i = 0; i < 60; ++i) folder("f" + std::to_string(i));
  file("f0/a.txt");
  scanner.ScanStrategy = ssSpecifiedDir;
  scanner.Directory = root();
  int seen = 0;
  scanner.OnProcess = [&](TBaseScanner* s, int64_t, int64_t, const std::string&, int64_t, int64_t) {
    // Stop only sets a flag that the worker tests between entries, so a few more folders are
    // tolerated: the limit below is 30 out of 61.
    if (++seen == 20) s->Stop();
  };
  const auto start = std::chrono::steady_clock::now();
  run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // a hang
  EXPECT_LT(seen, 30);
  // Whether f0/a.txt was reached depends on the listing order, so the count is compared with the
  // hits.
  EXPECT_EQ(doneCount, int64_t(hits.size()));
}

TEST_F(ScannerTest, DestroyingARunningScannerStopsAndJoins) {
  for (int i = 0; i < 100; ++i) folder("f" + std::to_string(i));
  auto own = std::make_unique<TBaseScanner>();
  own->ScanStrategy = ssSpecifiedDir;
  own->Directory = root();
  bool reported = false;
  own->OnProcess = [&](TBaseScanner*, int64_t, int64_t, const std::string&, int64_t, int64_t) { reported = true; };
  // The destructor sets dying_ first, which silences this handler even though the scan still ends
  // through threadDone.
  own->OnProcessDone = [&](TBaseScanner*, int64_t, int64_t) { ADD_FAILURE() << "done after destruction"; };
  own->Start();
  // Waits for a first report so that the scanner is destroyed in the middle of its scan.
  ASSERT_TRUE(invoker.pumpUntil([&] { return reported; }, 5s));
  own.reset();
  // Runs whatever is still queued, which would bring out a call left behind for the destroyed
  // scanner.
  invoker.processPending();
}

}  // namespace
}  // namespace mv
