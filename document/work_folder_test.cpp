// The work folder: record paths, whole writes, shared spellings, listings,
// modes and clean-up.

#include "document/work_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "document/project_file.h"
#include "document/work_folder_remover.h"
#include "foundation/folder_walk.h"
#include "foundation/ansi.h"
#include "foundation/confined_path.h"
#include "document/discarded_folders_test_support.h"
#include "foundation/temp_folder_test_support.h"

namespace mv {
namespace {

TFileContentInfo record(const std::string& url, const std::string& content = "") {
  TFileContentInfo r;
  r.URL = url;
  r.State = 1;
  r.Level = 1;
  if (!content.empty()) r.Content = content;
  return r;
}

struct TStringContent final : TRecordContent {
  explicit TStringContent(std::string b) : bytes(std::move(b)) {}
  uint64_t Size() const override { return bytes.size(); }
  size_t Read(uint64_t Offset, char* Dest, size_t Count) const override {
    return bytes.copy(Dest, Count, size_t(Offset));
  }
  std::string bytes;
};

// The same bytes, offered in memory as well: written from there.
struct TMemoryContent final : TRecordContent {
  explicit TMemoryContent(std::string b) : bytes(std::move(b)) {}
  uint64_t Size() const override { return bytes.size(); }
  size_t Read(uint64_t Offset, char* Dest, size_t Count) const override {
    return bytes.copy(Dest, Count, size_t(Offset));
  }
  const char* Memory() const override { return bytes.data(); }
  std::string bytes;
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  return names;
}

class WorkFolderTest : public ::testing::Test {
protected:
  test::TempFolder dir;
  std::string root = dir / "{GUID}";
  TWorkFolder work{root};
};

TEST(WorkFolderPath, CacheFolderMirravaneAndTheGuid) {
  const char* old = getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", "/tmp/cache-for-test", 1);
  TGUID guid;
  ASSERT_TRUE(GuidFromString("{0123ABCD-4567-89EF-0123-456789ABCDEF}", guid));
  EXPECT_EQ(TWorkFolder::PathOf(guid), "/tmp/cache-for-test/Mirravane/{0123ABCD-4567-89EF-0123-456789ABCDEF}");
  if (old)
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(TWorkFolder("/x/y/").Path(), "/x/y");
}

TEST_F(WorkFolderTest, RecordPathsAreFoldedAndConfined) {
  struct Case {
    const char16_t* name;
    const char* path;  // below the folder; nullptr: refused
  };
  const Case cases[] = {
      {u"http-www.site.example\\Dir\\Page.HTM", "http-www.site.example/dir/page.htm"},
      {u"HTTP-WWW.SITE.EXAMPLE\\dir\\page.htm", "http-www.site.example/dir/page.htm"},
      {u"http-www.x\\\u00C9T\u00C9.htm", "http-www.x/\u00E9t\u00E9.htm"},
      {u"$$email$$\\John@Site.example", "$$email$$/john@site.example"},
      {u"a\\..\\b", "b"},
      {u"..\\x", nullptr},
      {u"a\\..\\..\\x", nullptr},
      {u"", nullptr},
      {u".tmp\\x", nullptr},
      {u".lock", nullptr},
      {u"a\\..\\.tmp\\x", nullptr},
  };
  for (const Case& c : cases) {
    if (c.path)
      EXPECT_EQ(work.RecordPath(c.name), root + "/" + c.path) << utf16ToUtf8(c.name);
    else
      EXPECT_THROW(work.RecordPath(c.name), PathOutsideRootError) << utf16ToUtf8(c.name);
  }
}

TEST_F(WorkFolderTest, TwoSpellingsShareOneRecord) {
  const std::u16string upper = StorageNameOf(u"HTTP://Site.Example/Dir/Page.HTM");
  const std::u16string lower = StorageNameOf(u"http://site.example/dir/page.htm");
  ASSERT_NE(upper, lower);
  work.WriteRecord(upper, record("HTTP://Site.Example/Dir/Page.HTM", "first"));
  ASSERT_TRUE(work.HasRecord(lower));
  TFileContentInfo r;
  ASSERT_TRUE(work.ReadRecord(lower, r, true));
  EXPECT_EQ(*r.Content, "first");
  // The record keeps the URL of its last write: the save names the container
  // file from it.
  work.WriteRecord(lower, record("http://site.example/dir/page.htm", "second"));
  ASSERT_TRUE(work.ReadRecord(upper, r, true));
  EXPECT_EQ(*r.Content, "second");
  EXPECT_EQ(r.URL, "http://site.example/dir/page.htm");
  EXPECT_EQ(work.ListRecords().size(), 1u);
}

TEST_F(WorkFolderTest, ModesAndNoLeftovers) {
  const std::u16string name = u"http-www.site.example\\a\\b.htm";
  EXPECT_FALSE(dir.exists("{GUID}"));  // nothing is made in advance
  work.WriteRecord(name, record("u", "x"));
  work.WriteRecord(name, record("u", "y"));
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(root + "/.tmp"), 0700u);
  EXPECT_EQ(modeOf(work.RecordPath(name)), 0600u);
  EXPECT_TRUE(namesIn(root + "/.tmp").empty());
}

// A record being written is in no listing and leaves nothing when it is
// dropped; committed, it takes a new name or goes over the old record.
TEST_F(WorkFolderTest, APreparedRecordIsSeenOnlyOnceCommitted) {
  const std::u16string name = u"http-www.site.example\\new\\page.htm";
  {
    TWorkFolder::TPreparedRecord dropped = work.PrepareRecord(name, record("u", "dropped"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(work.RecordPath(name)));
    EXPECT_TRUE(work.ListRecords().empty());
  }
  EXPECT_TRUE(namesIn(root + "/.tmp").empty());
  EXPECT_FALSE(std::filesystem::exists(work.RecordPath(name)));

  TWorkFolder::TPreparedRecord first = work.PrepareRecord(name, record("u", "first"), nullptr);
  TWorkFolder::TPreparedRecord second = work.PrepareRecord(name, record("u", "second"), nullptr);
  first.Commit();  // its folder is made on the way
  second.Commit();  // over the first
  TFileContentInfo r;
  ASSERT_TRUE(work.ReadRecord(name, r, true));
  EXPECT_EQ(r.Content, std::optional<std::string>("second"));
  EXPECT_EQ(modeOf(work.RecordPath(name)), 0600u);
  EXPECT_EQ(work.ListRecords().size(), 1u);
  EXPECT_TRUE(namesIn(root + "/.tmp").empty());
}

// Fields changed in place: written over the old ones with the content kept,
// or, when there is no record file, the change is declined or the fields
// outgrow their room, nothing is written.
TEST_F(WorkFolderTest, FieldsChangedInPlaceOrNotAtAll) {
  const std::u16string name = u"http-www.x\\a.htm", queued = u"http-www.x\\q.htm";
  work.WriteRecord(name, record("http://www.x/a.htm", "the content"));
  work.AppendRecord(queued, record("http://www.x/q.htm"));
  const auto bytes = [&] {
    std::ifstream in(work.RecordPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  struct Case {
    const char* what;
    std::u16string name;
    bool accept;
    std::string reason;
  };
  const Case declined[] = {
      {"no record at all", u"http-www.x\\none.htm", true, ""},
      {"a journal record has no file", queued, true, ""},
      {"the change declined", name, false, ""},
      {"fields past their room", name, true, std::string(5000, 'r')},
  };
  for (const Case& c : declined) {
    bool asked = false;
    EXPECT_FALSE(work.ChangeFieldsInPlace(c.name, [&](TFileContentInfo& f) {
      asked = true;
      f.Reason = c.reason;
      f.State = 9;
      return c.accept;
    })) << c.what;
    EXPECT_EQ(asked, c.name == name) << c.what;
    EXPECT_EQ(bytes(), before) << c.what;
  }
  TFileContentInfo r;
  ASSERT_TRUE(work.ReadRecord(queued, r, false));
  EXPECT_EQ(r.State, 1);

  EXPECT_TRUE(work.ChangeFieldsInPlace(name, [](TFileContentInfo& f) {
    EXPECT_EQ(f.URL, "http://www.x/a.htm");
    f.State = 3;
    f.Reason = "kept";
    return true;
  }));
  ASSERT_TRUE(work.ReadRecord(name, r, true));
  EXPECT_EQ(r.State, 3);
  EXPECT_EQ(r.Reason, "kept");
  EXPECT_EQ(r.Content, std::optional<std::string>("the content"));
  EXPECT_EQ(bytes().size(), before.size());
}

TEST_F(WorkFolderTest, ReadMissingAndDamaged) {
  TFileContentInfo r;
  EXPECT_FALSE(work.ReadRecord(u"http-www.x\\a.htm", r, true));
  EXPECT_FALSE(work.HasRecord(u"http-www.x\\a.htm"));
  EXPECT_FALSE(work.DeleteRecord(u"http-www.x\\a.htm"));
  dir.write("{GUID}/http-www.x/a.htm", std::string("\x05\0\0\0ab", 6));
  EXPECT_THROW(work.ReadRecord(u"http-www.x\\a.htm", r, false), EPageRecordError);
  // A folder where a record would be is no record; a file where a folder
  // would be neither.
  dir.mkdirs("{GUID}/http-www.x/dir.htm");
  EXPECT_FALSE(work.ReadRecord(u"http-www.x\\dir.htm", r, false));
  EXPECT_FALSE(work.ReadRecord(u"http-www.x\\a.htm\\b.htm", r, false));
  EXPECT_THROW(work.WriteRecord(u"http-www.x\\dir.htm", record("u")), EProjectFileError);
  EXPECT_TRUE(namesIn(root + "/.tmp").empty());
  EXPECT_TRUE(work.DeleteRecord(u"http-www.x\\a.htm"));
}

TEST_F(WorkFolderTest, BigRecordsWithAndWithoutContent) {
  const std::string content(300000, '\xA4');
  TFileContentInfo big = record(std::string(5000, 'u'), content);
  big.Reason = std::string(10000, 'r');
  work.WriteRecord(u"http-www.x\\big.bin", big);
  TFileContentInfo r;
  ASSERT_TRUE(work.ReadRecord(u"http-www.x\\big.bin", r, true));
  EXPECT_EQ(r, big);
  TFileContentInfo fields;
  ASSERT_TRUE(work.ReadRecord(u"http-www.x\\big.bin", fields, false));
  EXPECT_FALSE(fields.Content.has_value());
  EXPECT_EQ(fields.Reason, big.Reason);
}

// A content is stored byte for byte whether it is read in blocks or lies in
// memory, across the copy blocks, in a new record file and in a queued
// record taking its first content in place.
TEST_F(WorkFolderTest, AContentInMemoryOrReadInBlocksIsStoredWhole) {
  for (const size_t size : {size_t(0), size_t(1), size_t(4096), size_t(256 * 1024), size_t(256 * 1024 + 1),
                            size_t(600 * 1024 + 7)}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 31 + i / 4099);
    for (const bool inMemory : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << (inMemory ? " bytes in memory" : " bytes read in blocks"));
      const TStringContent blocks(bytes);
      const TMemoryContent memory(bytes);
      const TRecordContent& content = inMemory ? static_cast<const TRecordContent&>(memory) : blocks;
      const std::u16string name = u"http-www.x\\p" + utf8ToUtf16(std::to_string(size)) + (inMemory ? u"m" : u"b");
      work.PrepareRecord(name, record("http://www.x/new"), &content).Commit();
      TFileContentInfo r;
      ASSERT_TRUE(work.ReadRecord(name, r, true));
      EXPECT_EQ(r.URL, "http://www.x/new");
      EXPECT_EQ(r.Content.value_or(""), bytes);
      // A queued record's first content goes in place, up to its limit.
      const std::u16string queued = name + u"q";
      work.WriteRecord(queued, record("http://www.x/queued"));
      ASSERT_TRUE(work.StoreFirstContent(queued, record("http://www.x/queued"), content));
      ASSERT_TRUE(work.ReadRecord(queued, r, true));
      EXPECT_EQ(r.Content.value_or(""), bytes);
    }
  }
}

TEST_F(WorkFolderTest, ListingsSkipTheFoldersOwnEntriesAndLinks) {
  for (const char16_t* name : {u"http-www.b.example\\z.htm", u"http-www.b.example\\d\\y.htm",
                               u"http-www.a.example\\x.htm", u"$$email$$\\a@b"})
    work.WriteRecord(name, record("u"));
  dir.write("{GUID}/.lock", "");
  dir.write("{GUID}/.tmp/record123", "half");
  dir.write("{GUID}/http-www.b.example/.htaccess", "r");  // a dot below the root is a record
  dir.write("outside/secret.htm", "s");
  std::filesystem::create_directory_symlink(dir / "outside", root + "/http-www.c.example");
  std::filesystem::create_symlink(dir / "outside/secret.htm", root + "/http-www.b.example/l.htm");

  std::vector<std::u16string> names;
  for (const auto& e : work.ListRecords()) {
    names.push_back(e.Name);
    EXPECT_EQ(e.DiskPath, work.RecordPath(e.Name));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"$$email$$\\a@b", u"http-www.a.example\\x.htm",
                                                u"http-www.b.example\\d\\y.htm", u"http-www.b.example\\.htaccess",
                                                u"http-www.b.example\\z.htm"}));
  names.clear();
  for (const auto& e : work.ListRecords(u"HTTP-WWW.B.EXAMPLE")) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"http-www.b.example\\d\\y.htm", u"http-www.b.example\\.htaccess",
                                                u"http-www.b.example\\z.htm"}));
  EXPECT_TRUE(work.ListRecords(u"http-www.none.example").empty());
  EXPECT_TRUE(TWorkFolder(dir / "missing").ListRecords().empty());
}

// One record at a time, in the listing's order; the visit may delete it, and
// an exception ends the walk. Removing the emptied folders on the way keeps
// those that still hold something.
TEST_F(WorkFolderTest, RecordsVisitedOneAtATime) {
  for (const char16_t* name : {u"http-www.b.example\\z.htm", u"http-www.b.example\\d\\y.htm",
                               u"http-www.a.example\\x.htm", u"http-www.c.example\\e\\keep.htm"})
    work.WriteRecord(name, record("u"));
  std::filesystem::create_directories(root + "/http-www.d.example/empty");
  const std::vector<TWorkFolder::TEntry> listed = work.ListRecords();
  std::vector<TWorkFolder::TEntry> visited;
  work.ForEachRecord([&](const TWorkFolder::TEntry& e) { visited.push_back(e); });
  EXPECT_EQ(visited, listed);
  visited.clear();
  work.ForEachRecordRemovingEmptied([&](const TWorkFolder::TEntry& e) {
    visited.push_back(e);
    if (e.Name.find(u"keep") == std::u16string::npos) {
      ASSERT_EQ(std::remove(e.DiskPath.c_str()), 0);
    }
  });
  EXPECT_EQ(visited, listed);
  EXPECT_EQ(work.ListRecords().size(), 1u);
  for (const char* gone : {"http-www.a.example", "http-www.b.example", "http-www.d.example"})
    EXPECT_FALSE(dir.exists(std::string("{GUID}/") + gone)) << gone;
  EXPECT_TRUE(dir.exists("{GUID}/http-www.c.example/e/keep.htm"));
  work.DeleteRecord(u"http-www.c.example\\e\\keep.htm");

  work.WriteRecord(u"http-www.a.example\\x.htm", record("u"));
  work.WriteRecord(u"http-www.b.example\\z.htm", record("u"));
  int seen = 0;
  EXPECT_THROW(work.ForEachRecord([&](const TWorkFolder::TEntry&) {
    ++seen;
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(seen, 1);
}

// The remover of emptied folders never lets more than its bound wait (the
// walk runs the next removal itself, or waits for one), removes a folder's
// sub-folders before it, and has removed every folder handed over once it is
// gone.
TEST_F(WorkFolderTest, TheFolderRemoverKeepsToItsBoundAndRemovesEveryFolder) {
  for (const size_t bound : {size_t(1), size_t(3), TFolderRemover::kBound}) {
    SCOPED_TRACE(bound);
    const std::string parent = root + "/rm" + std::to_string(bound);
    std::string deepest = parent + "/chain";
    for (int k = 0; k < 40; ++k) deepest += "/c" + std::to_string(k);
    std::filesystem::create_directories(deepest);
    for (int k = 0; k < 300; ++k) std::filesystem::create_directories(parent + "/f" + std::to_string(k));
    {
      TFolderRemover remover(bound);
      const auto top = std::make_shared<const FolderFd>(openFolderFdAt(AT_FDCWD, parent.c_str()));
      ASSERT_GE(top->fd, 0);
      for (int k = 0; k < 300; ++k) {
        remover.Remove(top, "f" + std::to_string(k));
        EXPECT_LE(remover.Pending(), bound);
      }
      // Deepest first, as a walk hands them over.
      for (std::string folder = deepest; folder != parent + "/chain"; folder.resize(folder.rfind('/'))) {
        const std::string leaf = folder.substr(folder.rfind('/') + 1);
        const std::string above = folder.substr(0, folder.rfind('/'));
        remover.Remove(std::make_shared<const FolderFd>(openFolderFdAt(AT_FDCWD, above.c_str())), leaf);
        EXPECT_LE(remover.Pending(), bound);
      }
      remover.Remove(top, "chain");
    }
    EXPECT_EQ(test::entriesIn(parent), 0u);
  }
}

// A walk that empties more folders than the remover's bound leaves none of
// them behind when it returns: the next open of the folder finds nothing half
// removed, and records are written there again.
TEST_F(WorkFolderTest, AWalkRemovesEveryFolderItEmptiedBeforeItReturns) {
  const size_t folders = TFolderRemover::kBound + 60;
  for (size_t k = 0; k < folders; ++k)
    work.WriteRecord(u"http-www.a.example\\d" + ansiToUtf16(std::to_string(k)) + u"\\e\\p.htm", record("u"));
  size_t visited = 0;
  work.ForEachRecordRemovingEmptied([&](const TWorkFolder::TEntry& e) {
    ++visited;
    ASSERT_EQ(std::remove(e.DiskPath.c_str()), 0);
  });
  EXPECT_EQ(visited, folders);
  EXPECT_FALSE(dir.exists("{GUID}/http-www.a.example"));
  const TWorkFolder again(root);
  EXPECT_TRUE(again.ListRecords().empty());
  again.WriteRecord(u"http-www.a.example\\d0\\e\\p.htm", record("u"));
  EXPECT_EQ(again.ListRecords().size(), 1u);
}

// Discarded records go into the trash, a folder whose records all go with
// them whole; a record that comes after the walk listed its folder, or that
// is not going, stays. The trash is never listed and empties until stopped.
TEST_F(WorkFolderTest, DiscardedRecordsGoIntoTheTrash) {
  for (const char16_t* name : {u"http-www.a.example\\x.htm", u"http-www.a.example\\y.htm",
                               u"http-www.b.example\\keep.htm", u"http-www.b.example\\go.htm",
                               u"http-www.c.example\\d\\e.htm", u"http-www.c.example\\d\\f.htm", u"top.htm"})
    work.WriteRecord(name, record("u"));
  std::filesystem::create_directories(root + "/http-www.e.example/empty");
  std::vector<std::u16string> asked;
  int steps = 0;
  work.DiscardRecords(
      [&](const TWorkFolder::TEntry& e, const struct stat& st) {
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(e.DiskPath, work.RecordPath(e.Name));
        asked.push_back(e.Name);
        return e.Name.find(u"keep") == std::u16string::npos && e.Name.find(u"late") == std::u16string::npos;
      },
      [&](const std::function<void()>& Step) {
        // Written after the walk listed the first folder it steps into.
        if (steps++ == 0) work.WriteRecord(u"http-www.a.example\\late.htm", record("u"));
        Step();
      });
  std::vector<std::u16string> left;
  for (const auto& e : work.ListRecords()) left.push_back(e.Name);
  EXPECT_EQ(left, (std::vector<std::u16string>{u"http-www.a.example\\late.htm", u"http-www.b.example\\keep.htm"}));
  EXPECT_NE(std::find(asked.begin(), asked.end(), u"http-www.a.example\\late.htm"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), u"top.htm"), asked.end());
  for (const char* gone : {"http-www.c.example", "http-www.e.example", "top.htm", "http-www.b.example/go.htm"})
    EXPECT_FALSE(dir.exists(std::string("{GUID}/") + gone)) << gone;
  ASSERT_TRUE(dir.exists("{GUID}/.trash"));

  std::atomic<bool> stop{true};
  EXPECT_FALSE(work.EmptyTrash(stop));
  EXPECT_TRUE(dir.exists("{GUID}/.trash"));
  stop = false;
  EXPECT_TRUE(work.EmptyTrash(stop));
  EXPECT_FALSE(dir.exists("{GUID}/.trash"));
  EXPECT_EQ(work.ListRecords().size(), 2u);
}

// Folders of records alone are looked at with their folder: where all of
// them go, the folder goes in one move; a folder holding a record that stays
// keeps it and sends the rest (its folders whole, its records one by one).
TEST_F(WorkFolderTest, FoldersOfPagesGoWithTheirFolderInOneMove) {
  for (int s = 0; s < 3; ++s)
    for (int p = 0; p < 5; ++p)
      for (const char* r : {"index.htm", "style.css"})
        work.WriteRecord(u"http-www.a.example\\s" + ansiToUtf16(std::to_string(s)) + u"\\p" +
                             ansiToUtf16(std::to_string(p)) + u"\\" + ansiToUtf16(r),
                         record("u"));
  work.WriteRecord(u"http-www.a.example\\s1\\p3\\keep.htm", record("u"));
  size_t asked = 0;
  work.DiscardRecords(
      [&](const TWorkFolder::TEntry& e, const struct stat&) {
        ++asked;
        return e.Name.find(u"keep") == std::u16string::npos;
      },
      [](const std::function<void()>& Step) { Step(); });
  EXPECT_EQ(asked, 31u);
  std::vector<std::u16string> left;
  for (const auto& e : work.ListRecords()) left.push_back(e.Name);
  EXPECT_EQ(left, (std::vector<std::u16string>{u"http-www.a.example\\s1\\p3\\keep.htm"}));
  // s0 and s2 whole, s1's four other pages whole, p3's two records.
  size_t moves = 0;
  for (const auto& discard : std::filesystem::directory_iterator(root + "/.trash"))
    moves += size_t(std::distance(std::filesystem::directory_iterator(discard.path()), {}));
  EXPECT_EQ(moves, 8u);
}

TEST_F(WorkFolderTest, EmptyFoldersAndTheWholeTree) {
  work.WriteRecord(u"http-www.x\\a\\b\\c.htm", record("u"));
  work.WriteRecord(u"http-www.x\\keep.htm", record("u"));
  ASSERT_TRUE(work.DeleteRecord(u"http-www.x\\a\\b\\c.htm"));
  work.RemoveEmptyFolders();
  EXPECT_FALSE(dir.exists("{GUID}/http-www.x/a"));
  EXPECT_TRUE(dir.exists("{GUID}/http-www.x/keep.htm"));
  work.DeleteTree();
  EXPECT_FALSE(dir.exists("{GUID}"));
  EXPECT_NO_THROW(work.DeleteTree());
  // Writing again makes the folder again.
  work.WriteRecord(u"http-www.x\\a.htm", record("u"));
  EXPECT_TRUE(work.HasRecord(u"http-www.x\\a.htm"));
}

// A discarded work folder leaves its place in one rename, the trash of its
// saves with it, and is deleted in the background; a folder discarded again
// under the same name before goes beside the first. A sweep deletes what a
// program ended too early left, and leaves the place for them.
TEST_F(WorkFolderTest, ADiscardedFolderIsDeletedInTheBackground) {
  const std::string discarded = dir / ".trash";
  auto fill = [&] {
    for (int n = 0; n < 50; ++n)
      work.WriteRecord(u"http-www.x\\d" + ansiToUtf16(std::to_string(n % 5)) + u"\\" +
                           ansiToUtf16(std::to_string(n)) + u".htm",
                       record("u", "content"));
    work.DiscardRecords(
        [](const TWorkFolder::TEntry& e, const struct stat&) { return e.Name.find(u"\\d0\\") != std::u16string::npos; },
        [](const std::function<void()>& Step) { Step(); });
  };
  {
    test::DiscardedFoldersHeld held;
    for (int round = 1; round <= 2; ++round) {
      fill();
      ASSERT_TRUE(dir.exists("{GUID}/.trash"));
      work.DiscardTree();
      EXPECT_FALSE(dir.exists("{GUID}"));
      EXPECT_EQ(test::entriesIn(discarded), size_t(round));
    }
    // Writing again makes the folder again, its journal new.
    work.AppendRecord(u"http-www.x\\q.htm", record("http://www.x/q.htm"));
    EXPECT_EQ(work.ListRecords().size(), 0u);
    TFileContentInfo found;
    EXPECT_TRUE(work.ReadRecord(u"http-www.x\\q.htm", found, false));
  }
  ASSERT_TRUE(test::discardedFoldersDeleted());
  EXPECT_EQ(test::entriesIn(discarded), 0u);
  EXPECT_TRUE(dir.exists("{GUID}/.queued"));

  // Left by a killed program: swept, the place kept.
  dir.write(".trash/{OTHER}-abcdef/http-www.y/a/b.htm", "b");
  dir.write(".trash/{OTHER}-ghijkl/.queued", "q");
  work.SweepDiscarded();
  ASSERT_TRUE(test::discardedFoldersDeleted());
  EXPECT_EQ(test::entriesIn(discarded), 0u);
  EXPECT_TRUE(dir.exists(".trash"));
  EXPECT_TRUE(dir.exists("{GUID}/.queued"));
}

// Records without content go to the journal: no file each, read, replaced
// and deleted as records, found again by a folder opened anew, hidden by a
// file written for their name, and listed among the files in the walk's
// order.
TEST_F(WorkFolderTest, JournalRecordsWithoutAFileOfTheirOwn) {
  const std::u16string a = u"http-www.x\\a.htm", b = u"http-www.x\\sub\\b.htm", c = u"http-www.x\\C.htm";
  work.AppendRecord(a, record("http://www.x/a.htm"));
  work.AppendRecord(b, record("http://www.x/sub/b.htm"));
  work.AppendRecord(c, record("http://www.x/C.htm"));
  EXPECT_FALSE(std::filesystem::exists(work.RecordPath(a)));
  EXPECT_TRUE(work.ListRecords().empty());
  EXPECT_EQ(modeOf(root + "/.queued"), 0600u);
  TFileContentInfo r;
  ASSERT_TRUE(work.ReadRecord(u"HTTP-WWW.X\\A.HTM", r, true));
  EXPECT_EQ(r.URL, "http://www.x/a.htm");
  EXPECT_EQ(r.Content, std::optional<std::string>(""));
  EXPECT_TRUE(work.HasRecord(b));
  bool called = false;
  EXPECT_TRUE(work.ReadRecordContent(b, [&](std::string_view) { called = true; }));
  EXPECT_FALSE(called);

  TFileContentInfo changed = record("http://www.x/a.htm");
  changed.Level = 7;
  ASSERT_TRUE(work.WriteRecordFields(a, changed));
  EXPECT_FALSE(work.StoreFirstContent(a, changed, TStringContent("x")));  // no file to write in place
  EXPECT_TRUE(work.DeleteRecord(c));
  EXPECT_FALSE(work.DeleteRecord(c));
  work.WriteRecord(b, record("http://www.x/sub/b.htm", "the page"));

  const TWorkFolder reopened(root);
  ASSERT_TRUE(reopened.ReadRecord(a, r, false));
  EXPECT_EQ(r.Level, 7);
  EXPECT_FALSE(reopened.HasRecord(c));
  ASSERT_TRUE(reopened.ReadRecord(b, r, true));
  EXPECT_EQ(r.Content, std::optional<std::string>("the page"));

  // Files and journal records in one walk: sub-folders first, then files, by name.
  work.AppendRecord(u"http-www.x\\z.htm", record("http://www.x/z.htm"));
  work.AppendRecord(u"http-www.x\\sub\\deeper\\d.htm", record("http://www.x/sub/deeper/d.htm"));
  work.WriteRecord(u"http-www.x\\m.htm", record("http://www.x/m.htm", "m"));
  std::vector<std::u16string> order;
  const TWorkFolder again(root);
  again.ForEachRecordWithJournal([&](const TWorkFolder::TEntry& e) { order.push_back(u"file " + e.Name); },
                                 [&](const std::u16string& name, const TFileContentInfo&) {
                                   order.push_back(u"journal " + name);
                                 });
  EXPECT_EQ(order, (std::vector<std::u16string>{u"journal http-www.x\\sub\\deeper\\d.htm",
                                                u"file http-www.x\\sub\\b.htm", u"journal http-www.x\\a.htm",
                                                u"file http-www.x\\m.htm", u"journal http-www.x\\z.htm"}));
  order.clear();
  again.ForEachRecordWithJournal([&](const TWorkFolder::TEntry& e) { order.push_back(e.Name); },
                                 [&](const std::u16string& name, const TFileContentInfo&) { order.push_back(name); },
                                 u"http-www.x\\sub");
  EXPECT_EQ(order, (std::vector<std::u16string>{u"http-www.x\\sub\\deeper\\d.htm", u"http-www.x\\sub\\b.htm"}));

  // Written out: a file each, the journal empty.
  again.WriteOutJournal();
  EXPECT_EQ(std::filesystem::file_size(root + "/.queued"), 0u);
  EXPECT_EQ(work.ListRecords().size(), 5u);
  ASSERT_TRUE(TWorkFolder(root).ReadRecord(a, r, false));
  EXPECT_EQ(r.Level, 7);
  EXPECT_EQ(modeOf(work.RecordPath(a)), 0600u);
}

// A queued link's record is read from the journal without a look at the disk
// until a file is made for its name: from then on, through every copy of the
// folder, its file is read, also before the journal's entry goes and by a
// folder opened anew when a kill came between the two.
TEST_F(WorkFolderTest, AJournalRecordIsReadFromItsFileOnceOneIsMade) {
  const std::u16string a = u"http-www.x\\a.htm", b = u"http-www.x\\sub\\b.htm";
  work.AppendRecord(a, record("http://www.x/a.htm"));
  work.AppendRecord(b, record("http://www.x/sub/b.htm"));
  const TWorkFolder copy = work;
  TFileContentInfo r;
  bool inJournal = false;
  for (const std::u16string& name : {a, b}) {
    ASSERT_TRUE(copy.ReadRecord(name, r, false, &inJournal));
    EXPECT_TRUE(inJournal);
  }
  TFileContentInfo fetched = record("http://www.x/a.htm");
  fetched.Level = 2;
  const TStringContent content("page a");
  TWorkFolder::TPreparedRecord prepared = work.PrepareRecord(a, fetched, &content);
  ASSERT_TRUE(copy.ReadRecord(a, r, false, &inJournal));
  EXPECT_TRUE(inJournal) << "not yet in place";
  EXPECT_EQ(r.Level, 1);
  prepared.Commit();
  for (const TWorkFolder* folder : {&std::as_const(work), &copy}) {
    ASSERT_TRUE(folder->ReadRecord(a, r, true, &inJournal));
    EXPECT_FALSE(inJournal);
    EXPECT_EQ(r.Level, 2);
    EXPECT_EQ(r.Content, std::optional<std::string>("page a"));
  }
  ASSERT_TRUE(TWorkFolder(root).ReadRecord(a, r, false, &inJournal));  // the journal's entry still on the disk
  EXPECT_FALSE(inJournal);
  EXPECT_EQ(r.Level, 2);
  prepared.ForgetJournalRecord();
  ASSERT_TRUE(copy.ReadRecord(a, r, false, &inJournal));
  EXPECT_FALSE(inJournal);
  EXPECT_EQ(r.Level, 2);

  TFileContentInfo changed = record("http://www.x/sub/b.htm");
  changed.Level = 5;
  ASSERT_TRUE(copy.WriteRecordFields(b, changed));
  ASSERT_TRUE(work.ReadRecord(b, r, false, &inJournal));
  EXPECT_TRUE(inJournal);
  EXPECT_EQ(r.Level, 5);
  copy.WriteRecord(b, record("http://www.x/sub/b.htm", "page b"));
  ASSERT_TRUE(work.ReadRecord(b, r, true, &inJournal));
  EXPECT_FALSE(inJournal);
  EXPECT_EQ(r.Content, std::optional<std::string>("page b"));
  EXPECT_TRUE(work.DeleteRecord(b));
  EXPECT_FALSE(copy.ReadRecord(b, r, false));
  EXPECT_FALSE(copy.HasRecord(b));
}

// A folder whose many new names were looked for is read once, then its names
// answer without a look: every record file in it stays found, those that were
// there before and those made since, by this folder or a copy of it.
TEST_F(WorkFolderTest, AFolderOfManyNewNamesStillShowsEveryRecordFile) {
  auto name = [](const std::string& leaf) { return utf8ToUtf16("http-www.x\\big\\" + leaf); };
  work.WriteRecord(name("old.htm"), record("http://www.x/big/old.htm", "old page"));
  const TWorkFolder copy = work;
  TFileContentInfo r;
  for (int i = 0; i < 200; ++i) {
    const std::string leaf = "p" + std::to_string(i) + ".htm";
    EXPECT_FALSE(work.ReadRecord(name(leaf), r, false)) << leaf;
    if (i % 2 == 0) work.AppendRecord(name(leaf), record("http://www.x/big/" + leaf));
    if (i == 100) {
      work.WriteRecord(name("made.htm"), record("http://www.x/big/made.htm", "made page"));
      copy.PrepareRecord(name("p7.htm"), record("http://www.x/big/p7.htm", "page 7"), nullptr).Commit();
    }
  }
  struct Case {
    std::string leaf;
    bool found;
    bool inJournal;
    std::optional<std::string> content;
  };
  const Case cases[] = {
      {"old.htm", true, false, "old page"},  {"made.htm", true, false, "made page"},
      {"p7.htm", true, false, "page 7"},     {"p8.htm", true, true, ""},
      {"p9.htm", false, false, std::nullopt}, {"p150.htm", true, true, ""},
  };
  for (const TWorkFolder* folder : {&std::as_const(work), &copy}) {
    for (const Case& c : cases) {
      r = TFileContentInfo();
      bool inJournal = false;
      EXPECT_EQ(folder->ReadRecord(name(c.leaf), r, true, &inJournal), c.found) << c.leaf;
      EXPECT_EQ(inJournal, c.inJournal) << c.leaf;
      EXPECT_EQ(r.Content, c.content) << c.leaf;
    }
  }
  // Made after the folder was read, in a folder made for it.
  work.WriteRecord(utf8ToUtf16("http-www.x\\big\\sub\\s.htm"), record("http://www.x/big/sub/s.htm", "sub page"));
  ASSERT_TRUE(copy.ReadRecord(utf8ToUtf16("http-www.x\\big\\sub\\s.htm"), r, true));
  EXPECT_EQ(r.Content, std::optional<std::string>("sub page"));
  // A folder emptied and filled again.
  work.DeleteTree();
  EXPECT_FALSE(work.ReadRecord(name("old.htm"), r, false));
  work.WriteRecord(name("old.htm"), record("http://www.x/big/old.htm", "again"));
  ASSERT_TRUE(work.ReadRecord(name("old.htm"), r, true));
  EXPECT_EQ(r.Content, std::optional<std::string>("again"));
}

// Names looked for a few at a time across more folders than the misses are
// counted for, then in one folder until it is read: every record file made
// before or after in any of them is found, by this folder and a copy.
TEST_F(WorkFolderTest, FoldersLookedInAFewTimesEachStillShowEveryRecordFile) {
  auto name = [](int folder, const std::string& leaf) {
    return utf8ToUtf16("http-www.x\\d" + std::to_string(folder) + "\\" + leaf);
  };
  const TWorkFolder copy = work;
  TFileContentInfo r;
  constexpr int kFolders = 150;
  for (int round = 0; round < 3; ++round)
    for (int f = 0; f < kFolders; ++f)
      EXPECT_FALSE(work.ReadRecord(name(f, "n" + std::to_string(round) + ".htm"), r, false));
  for (int f = 0; f < kFolders; f += 3) work.WriteRecord(name(f, "n0.htm"), record("http://www.x/n0.htm", "made"));
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(copy.ReadRecord(name(1, "m" + std::to_string(i) + ".htm"), r, false));
  work.WriteRecord(name(1, "m39.htm"), record("http://www.x/m39.htm", "after the read"));
  for (const TWorkFolder* folder : {&std::as_const(work), &copy}) {
    for (int f = 0; f < kFolders; ++f) {
      r = TFileContentInfo();
      EXPECT_EQ(folder->ReadRecord(name(f, "n0.htm"), r, true), f % 3 == 0) << f;
      EXPECT_FALSE(folder->ReadRecord(name(f, "n1.htm"), r, false)) << f;
    }
    r = TFileContentInfo();
    ASSERT_TRUE(folder->ReadRecord(name(1, "m39.htm"), r, true));
    EXPECT_EQ(r.Content, std::optional<std::string>("after the read"));
    EXPECT_FALSE(folder->ReadRecord(name(1, "m38.htm"), r, false));
  }
}

// A run of journal appends: held and read as written until it ends, then one
// write; a refused or given-up run leaves the journal as it was before it.
TEST_F(WorkFolderTest, AJournalRunIsOneWriteOrNone) {
  const std::u16string a = u"http-www.x\\a.htm", b = u"http-www.x\\b.htm", c = u"http-www.x\\sub\\c.htm";
  work.AppendRecord(a, record("http://www.x/a.htm"));
  const auto before = std::filesystem::file_size(root + "/.queued");
  std::vector<size_t> writes;
  int refuse = 0;
  SetRecordWriteFault([&](size_t Count) {
    writes.push_back(Count);
    return refuse;
  });
  struct Undo {
    ~Undo() { SetRecordWriteFault(nullptr); }
  } undo;
  TFileContentInfo r;
  for (int round = 0; round < 3; ++round) {
    // 0: refused, 1: given up, 2: written.
    SCOPED_TRACE(round);
    writes.clear();
    refuse = round == 0 ? ENOSPC : 0;
    work.BeginAppendRun();
    work.AppendRecord(b, record("http://www.x/b.htm"));
    TFileContentInfo changed = record("http://www.x/a.htm");
    changed.Level = 4;
    work.AppendRecord(a, changed);
    work.AppendRecord(c, record("http://www.x/sub/c.htm"));
    ASSERT_TRUE(work.ReadRecord(b, r, false));
    ASSERT_TRUE(work.ReadRecord(a, r, false));
    EXPECT_EQ(r.Level, 4);
    EXPECT_EQ(std::filesystem::file_size(root + "/.queued"), before);
    EXPECT_TRUE(writes.empty());
    if (round == 0) {
      EXPECT_THROW(work.EndAppendRun(), EProjectFileError);
    } else {
      work.EndAppendRun(round == 2);
    }
    EXPECT_EQ(writes.size(), round == 1 ? 0u : 1u);
    const bool written = round == 2;
    auto check = [&](const TWorkFolder& f) {
      EXPECT_EQ(f.HasRecord(b), written);
      EXPECT_EQ(f.HasRecord(c), written);
      ASSERT_TRUE(f.ReadRecord(a, r, false));
      EXPECT_EQ(r.Level, written ? 4 : 1);
    };
    check(work);
    check(TWorkFolder(root));
    if (!written) {
      EXPECT_EQ(std::filesystem::file_size(root + "/.queued"), before);
    }
  }
  // Appends after a run go after it.
  work.AppendRecord(u"http-www.x\\d.htm", record("http://www.x/d.htm"));
  EXPECT_TRUE(TWorkFolder(root).HasRecord(c));
  EXPECT_TRUE(TWorkFolder(root).HasRecord(u"http-www.x\\d.htm"));
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// A storage name of about Length characters: folders of 32 characters (the
// local path rule's digest names) below a host, then a page.
std::u16string longName(size_t Length, const std::string& Page = "page.htm") {
  std::string name = "http-www.x";
  for (char c = 'A'; name.size() + 33 + 1 + Page.size() <= Length; c = c == 'Z' ? 'A' : char(c + 1))
    name += "\\" + std::string(32, c);
  return utf8ToUtf16(name + "\\" + Page);
}

// A record whose path below the work folder is too long for the file system
// (tens of thousands of characters) is kept below the folder's own ".long"
// entry under a bounded name, and is written, read, changed, listed, queued,
// deleted and discarded as any other; a record of an ordinary length keeps
// the path of its name.
TEST_F(WorkFolderTest, RecordsOfVeryLongNamesAreKeptUnderABoundedPath) {
  struct Case {
    const char* what;
    std::u16string name;
    bool bounded;  // kept below ".long"
  };
  const Case cases[] = {
      {"an ordinary name", u"http-www.x\\dir\\Page.htm", false},
      {"a name of 3,000", longName(3000), false},
      {"a name of 5,000", longName(5000), true},
      {"a name of 30,000", longName(30000), true},
      {"a name of 100,000", longName(100000), true},
      {"a part of 300", u"http-www.x\\" + std::u16string(300, u'p') + u".htm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = confinedRelative(c.name);
    std::string folded = key;
    for (char& ch : folded) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const std::string path = work.RecordPath(c.name);
    if (c.bounded) {
      EXPECT_TRUE(path.starts_with(root + "/.long/")) << path.substr(0, 200);
      EXPECT_LT(path.size(), root.size() + 60);
    } else {
      EXPECT_EQ(path, root + "/" + folded);
    }
    work.WriteRecord(c.name, record("u", "the page"));
    ASSERT_TRUE(work.HasRecord(c.name));
    TFileContentInfo r;
    ASSERT_TRUE(TWorkFolder(root).ReadRecord(c.name, r, true));
    EXPECT_EQ(r.Content, std::optional<std::string>("the page"));
    TFileContentInfo changed = record("u");
    changed.ErrorText = std::string(600, 'e');  // past the fields' room: written anew
    ASSERT_TRUE(work.WriteRecordFields(c.name, changed));
    ASSERT_TRUE(work.ReadRecord(c.name, r, true));
    EXPECT_EQ(r.ErrorText, changed.ErrorText);
    EXPECT_EQ(r.Content, std::optional<std::string>("the page"));

    // Listed under its name, whole or below one of its folders.
    std::u16string prefix = c.name.substr(0, c.name.rfind(u'\\'));
    for (const std::u16string& under : {std::u16string(), std::u16string(u"http-www.x"), prefix}) {
      const auto listed = work.ListRecords(under);
      ASSERT_EQ(listed.size(), 1u) << utf16ToUtf8(under).substr(0, 100);
      EXPECT_EQ(confinedRelative(listed[0].Name), folded);
      EXPECT_EQ(listed[0].DiskPath, path);
    }
    EXPECT_TRUE(work.ListRecords(u"http-www.y").empty());
    EXPECT_TRUE(work.DeleteRecord(c.name));
    EXPECT_FALSE(work.HasRecord(c.name));
    EXPECT_TRUE(work.ListRecords().empty());

    // Queued in the journal, then written out to a file of its own.
    work.AppendRecord(c.name, record("queued"));
    std::vector<std::u16string> journal;
    work.ForEachRecordWithJournal([](const TWorkFolder::TEntry&) { ADD_FAILURE(); },
                                  [&](const std::u16string& name, const TFileContentInfo&) { journal.push_back(name); });
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(confinedRelative(journal[0]), folded);
    work.WriteOutJournal();
    ASSERT_EQ(work.ListRecords().size(), 1u);
    ASSERT_TRUE(TWorkFolder(root).ReadRecord(c.name, r, false));
    EXPECT_EQ(r.URL, "queued");

    // Discarded after a save, nothing of it left.
    work.DiscardRecords([](const TWorkFolder::TEntry&, const struct stat&) { return true; },
                        [](const std::function<void()>& Step) { Step(); });
    EXPECT_TRUE(work.ListRecords().empty());
    EXPECT_FALSE(work.HasRecord(c.name));
    std::atomic<bool> stop{false};
    work.EmptyTrash(stop);
    work.RemoveEmptyFolders();
    for (const std::string& left : namesIn(root + "/.long")) ADD_FAILURE() << "left: " << left;
  }
}

}  // namespace
}  // namespace mv
