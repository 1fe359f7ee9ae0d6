#include "storage/path_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "storage/file_system_ops.h"
#include "storage/names.h"
#include "storage/search.h"
#include "storage/tags.h"
#include "storage/tree_test_util.h"

namespace mv {
namespace {

std::u16string u16(const std::string& s) { return utf8ToUtf16(s); }

class PathCacheTest : public test::TreeFixture {
protected:
  // The id of the object at the path (0 when none) and the result.
  int32_t idOf(const std::u16string& path, uint32_t& id, bool follow = true) {
    id = 0;
    StorageObject* o = nullptr;
    int32_t rc = ResolvePath(*ctx, path, o, follow, nullptr);
    if (o) {
      id = o->id;
      ReleaseObjectChain(*ctx, o, true);
    }
    return rc;
  }
  uint32_t idOf(const std::u16string& path) {
    uint32_t id = 0;
    EXPECT_EQ(idOf(path, id), 0) << utf16ToUtf8(path);
    return id;
  }
  int32_t parentOf(const std::u16string& path, uint32_t& id) {
    id = 0;
    StorageObject* o = nullptr;
    std::u16string last;
    int32_t rc = ResolveStoragePath(*ctx, path, o, &last, nullptr, true, false, nullptr);
    if (o) {
      id = o->id;
      ReleaseObjectChain(*ctx, o, true);
    }
    return rc;
  }
  bool cached(const std::u16string& key) {
    MutexLock g(ctx->pathCacheLock);
    return ctx->pathCache.count(key) != 0;
  }
  size_t cacheSize() {
    MutexLock g(ctx->pathCacheLock);
    return ctx->pathCache.size();
  }
  int32_t move(const std::u16string& from, const std::u16string& to) { return MoveStorageEntry(*ctx, from, to, false); }
};

// What a path must give after a change: its result, and whether the object
// is the one cached before (same), another one (other), or either.
enum class Expect { same, other, any };
struct PathCheck {
  std::u16string path;
  int32_t rc;
  Expect object = Expect::any;
  bool parent = false;  // resolved as the directory of its last component
};
struct StaleCase {
  const char* name;
  std::function<void(test::TreeFixture&, StorageContext&)> change;
  std::vector<PathCheck> checks;
};

TEST_F(PathCacheTest, ACachedPathNeverGivesAnObjectThatNoLongerStandsThere) {
  const std::vector<StaleCase> cases = {
      {"file renamed",
       [](auto&, StorageContext& c) { ASSERT_EQ(test::renameEntry(c, u"/d/f", u"h"), 0); },
       {{u"/d/f", vrFileNotFound}, {u"/d/h", 0, Expect::same}}},
      {"file renamed to another case",
       [](auto&, StorageContext& c) { ASSERT_EQ(test::renameEntry(c, u"/d/f", u"F"), 0); },
       {{u"/d/f", 0, Expect::same}, {u"/D/F", 0, Expect::same}}},
      {"directory renamed",
       [](auto&, StorageContext& c) { ASSERT_EQ(test::renameEntry(c, u"/d", u"e"), 0); },
       {{u"/d/f", vrFileNotFound},
        {u"/d/new", vrPathNotFound, Expect::any, true},
        {u"/e/f", 0, Expect::same}}},
      {"directory moved",
       [](auto&, StorageContext& c) {
         ASSERT_EQ(test::makeEntry(c, u"/m", faDirectory), 0);
         ASSERT_EQ(MoveStorageEntry(c, u"/d", u"/m/d", false), 0);
       },
       {{u"/d/f", vrFileNotFound}, {u"/d/x", vrPathNotFound, Expect::any, true}, {u"/m/d/f", 0, Expect::same}}},
      {"file moved to another directory",
       [](auto&, StorageContext& c) {
         ASSERT_EQ(test::makeEntry(c, u"/m", faDirectory), 0);
         ASSERT_EQ(MoveStorageEntry(c, u"/d/f", u"/m/f", false), 0);
       },
       {{u"/d/f", vrFileNotFound}, {u"/m/f", 0, Expect::same}}},
      {"file deleted and made again",
       [](auto&, StorageContext& c) {
         ASSERT_EQ(DeleteObjectByPath(c, u"/d/f"), 0);
         ASSERT_EQ(test::makeFile(c, u"/d/f", "new"), 0);
       },
       {{u"/d/f", 0, Expect::other}}},
      {"file deleted",
       [](auto&, StorageContext& c) { ASSERT_EQ(DeleteObjectByPath(c, u"/d/f"), 0); },
       {{u"/d/f", vrFileNotFound}, {u"/d/f", 0, Expect::any, true}}},
      {"directory deleted and made again",
       [](auto&, StorageContext& c) {
         ASSERT_EQ(DeleteObjectByPath(c, u"/d/f"), 0);
         ASSERT_EQ(DeleteObjectByPath(c, u"/d"), 0);
         ASSERT_EQ(test::makeEntry(c, u"/d", faDirectory), 0);
         ASSERT_EQ(test::makeFile(c, u"/d/f", "new"), 0);
       },
       {{u"/d/f", 0, Expect::other}}},
      {"link made where the directory was",
       [](auto&, StorageContext& c) {
         ASSERT_EQ(DeleteObjectByPath(c, u"/d/f"), 0);
         ASSERT_EQ(DeleteObjectByPath(c, u"/d"), 0);
         ASSERT_EQ(test::makeEntry(c, u"/e", faDirectory), 0);
         ASSERT_EQ(test::makeFile(c, u"/e/f", "there"), 0);
         ASSERT_EQ(CreateSymbolicLink(c, u"/d", u"/e"), 0);
       },
       {{u"/d/f", 0, Expect::other}, {u"/e/f", 0, Expect::other}}},
      {"names made case-sensitive",
       [](auto&, StorageContext& c) { SetStorageCaseSensitive(c, true); },
       {{u"/D/F", vrFileNotFound}, {u"/D/x", vrPathNotFound, Expect::any, true}, {u"/d/f", 0, Expect::same}}},
  };
  for (const StaleCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    if (&sc != &cases.front()) {
      ASSERT_EQ(CloseStorageFile(*ctx), 0);
      format();
    }
    ASSERT_EQ(mkdir(u"/d"), 0);
    ASSERT_EQ(mkfile(u"/d/f", "old"), 0);
    // Learnt by every spelling and as a parent.
    const uint32_t old = idOf(u"/d/f");
    EXPECT_EQ(idOf(u"/D/F"), old);
    uint32_t dir = 0;
    ASSERT_EQ(parentOf(u"/d/f", dir), 0);
    ASSERT_TRUE(cached(u"/d/f"));
    ASSERT_TRUE(cached(u"/d"));
    // Asked again as written: served as the last path, without a key.
    EXPECT_EQ(idOf(u"/d/f"), old);
    ASSERT_NE(ctx->lastPathObject, nullptr);
    sc.change(*this, *ctx);
    for (const PathCheck& check : sc.checks) {
      SCOPED_TRACE(utf16ToUtf8(check.path));
      // Twice: the second answer may come from what the first one taught.
      for (int pass = 0; pass < 2; ++pass) {
        uint32_t id = 0;
        const int32_t rc = check.parent ? parentOf(check.path, id) : idOf(check.path, id);
        EXPECT_EQ(rc, check.rc);
        if (check.object == Expect::same) {
          EXPECT_EQ(id, old);
        }
        if (check.object == Expect::other) {
          EXPECT_NE(id, old);
          EXPECT_NE(id, 0u);
        }
      }
    }
  }
}

// A directory made in a transaction, found (and learnt) inside it, is gone
// with its rollback.
TEST_F(PathCacheTest, ARolledBackDirectoryIsNotFoundAgain) {
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  for (const char16_t* path : {u"/n", u"/n/inner"}) {
    bool existed = false, committed = false;
    StorageObject* o = nullptr;
    StorageObject* parent = nullptr;
    ASSERT_EQ(CreateObjectByPath(*ctx, path, faDirectory, true, existed, committed, o, parent, t), 0);
    UnlockStorageObject(*parent);
    ReleaseObjectChain(*ctx, o, true);
  }
  uint32_t id = 0;
  ASSERT_EQ(idOf(u"/n/inner", id), 0);
  ASSERT_TRUE(cached(u"/n/inner"));
  RollbackStorageTransaction(*ctx, t);
  FreePendingObjects(*ctx, false);
  EXPECT_EQ(idOf(u"/n/inner", id), vrFileNotFound);
  EXPECT_EQ(idOf(u"/n", id), vrFileNotFound);
  EXPECT_EQ(parentOf(u"/n/x", id), vrPathNotFound);
  EXPECT_EQ(mkdir(u"/n"), 0);
  EXPECT_EQ(idOf(u"/n/inner", id), vrFileNotFound);
}

TEST(PathKeyTest, FoldingAgreesWithTheNameTableForEveryUnit) {
  for (uint32_t u = 0; u <= 0xFFFF; ++u) ASSERT_EQ(FoldNameUnit(char16_t(u)), NameLowerCase(char16_t(u))) << u;
}

// A link learnt as itself (not followed) is still followed when asked, at
// the end of a path and in its middle.
TEST_F(PathCacheTest, ALearntLinkIsFollowedWhenAsked) {
  ASSERT_EQ(mkdir(u"/d"), 0);
  ASSERT_EQ(mkfile(u"/d/f"), 0);
  ASSERT_EQ(CreateSymbolicLink(*ctx, u"/l", u"/d"), 0);
  uint32_t link = 0, id = 0;
  ASSERT_EQ(idOf(u"/l", link, false), 0);
  ASSERT_TRUE(cached(u"/l"));
  EXPECT_EQ(idOf(u"/l", id, true), 0);
  EXPECT_EQ(id, idOf(u"/d"));
  EXPECT_EQ(idOf(u"/l/f", id, true), 0);
  EXPECT_EQ(id, idOf(u"/d/f"));
  EXPECT_FALSE(cached(u"/l/f"));
  EXPECT_EQ(idOf(u"/l", id, false), 0);
  EXPECT_EQ(id, link);
}

struct SpellingCase {
  bool caseSensitive;
  const char16_t* spelling;
  int32_t rc;
};

// Other spellings of a learnt path find the same object without new keys
// when they fold to the same names; a case-sensitive storage tells cases apart.
TEST_F(PathCacheTest, SpellingsOfOnePathShareAKey) {
  const SpellingCase cases[] = {
      {false, u"//a///b//f//", 0}, {false, u"A\\B:F", 0}, {false, u"/A/b/F", 0},
      {true, u"//a///b//f//", 0},  {true, u"a\\b:f", 0},  {true, u"/A/b/f", vrFileNotFound},
      {true, u"/a/b/F", vrFileNotFound},
  };
  for (const SpellingCase& sc : cases) {
    SCOPED_TRACE(utf16ToUtf8(sc.spelling));
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    caseSensitive = sc.caseSensitive;
    format();
    ASSERT_EQ(mkdir(u"/a"), 0);
    ASSERT_EQ(mkdir(u"/a/b"), 0);
    ASSERT_EQ(mkfile(u"/a/b/f"), 0);
    const uint32_t id = idOf(u"/a/b/f");
    ASSERT_TRUE(cached(u"/a/b/f"));
    const size_t keys = cacheSize();
    uint32_t found = 0;
    EXPECT_EQ(idOf(sc.spelling, found), sc.rc);
    if (sc.rc == 0) {
      EXPECT_EQ(found, id);
    }
    EXPECT_EQ(cacheSize(), keys);
  }
}

TEST_F(PathCacheTest, ATrimmedObjectLosesItsKeyAndIsFoundAgain) {
  ctx->objectLimit = 4;
  ASSERT_EQ(mkdir(u"/d"), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(mkfile(u"/d/f" + u16(std::to_string(i)), "x"), 0);
  TrimIdleObjects(*ctx);
  const uint32_t first = idOf(u"/d/f0");
  ASSERT_TRUE(cached(u"/d/f0"));
  for (int i = 1; i < 10; ++i) idOf(u"/d/f" + u16(std::to_string(i)));
  TrimIdleObjects(*ctx);
  EXPECT_EQ(ctx->openObjects.count(first), 0u);
  EXPECT_FALSE(cached(u"/d/f0"));
  EXPECT_TRUE(cached(u"/d"));
  StorageObject* o = nullptr;
  ASSERT_EQ(ResolvePath(*ctx, u"/d/f0", o, true, nullptr), 0);
  EXPECT_EQ(o->id, first);
  EXPECT_EQ(o->entry->name, u"f0");
  // Looked up once /d/f0 is let go: walks lock from the root down.
  StorageObject* parent = o->parent;
  ReleaseObjectChain(*ctx, o, true);
  EXPECT_TRUE(cached(u"/d/f0"));
  EXPECT_EQ(parent, peek(u"/d"));
}

// A file's bytes, read through a handle of its own; "?" when it cannot be read.
std::string readFile(StorageContext& c, const std::u16string& path) {
  StorageObject* o = nullptr;
  if (ResolvePath(c, path, o, true, nullptr) != 0) return "?";
  FileHandle* h = nullptr;
  std::string bytes(64, '\0');
  uint32_t done = 0;
  int32_t rc = OpenObjectHandle(*o, nullptr, path, true, false, false, false, 0, nullptr, 0, h);
  if (rc == 0) rc = ReadStorageFileData(*h, bytes.data(), uint32_t(bytes.size()), done);
  if (h) {
    if (CloseFileHandle(*h, false) != 0) rc = -1;
    FreeFileHandle(h);
  }
  ReleaseObjectChain(c, o, true);
  return rc == 0 ? bytes.substr(0, done) : "?";
}

TEST_F(PathCacheTest, IdleDirectoriesPastTheirLimitAreFreedAndFoundAgain) {
  ctx->objectLimit = 4;
  ctx->directoryLimit = 3;
  constexpr int kDirs = 12;
  auto dir = [](int i) { return u"/s/d" + u16(std::to_string(i)); };
  auto content = [](int i, int j) { return "page " + std::to_string(i) + "." + std::to_string(j); };
  ASSERT_EQ(mkdir(u"/s"), 0);
  for (int i = 0; i < kDirs; ++i) {
    ASSERT_EQ(mkdir(dir(i)), 0);
    for (int j = 0; j < 2; ++j) ASSERT_EQ(mkfile(dir(i) + u"/f" + u16(std::to_string(j)), content(i, j)), 0);
  }
  // A file held open keeps its directory (and those above it) in memory.
  StorageObject* held = nullptr;
  ASSERT_EQ(ResolvePath(*ctx, dir(0) + u"/f0", held, true, nullptr), 0);
  StorageObject* heldDir = held->parent;
  UnlockStorageObject(*held);  // its references stay, as an open file's do
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < kDirs; ++i)
      for (int j = 0; j < 2; ++j) EXPECT_EQ(readFile(*ctx, dir(i) + u"/f" + u16(std::to_string(j))), content(i, j));
    TrimIdleObjects(*ctx);
    TrimIdleObjects(*ctx);
    EXPECT_LE(ctx->idleDirs, ctx->directoryLimit);
    EXPECT_LT(ctx->openObjects.size(), size_t(kDirs));
    EXPECT_EQ(held->parent, heldDir);
    EXPECT_EQ(ctx->openObjects.count(heldDir->id), 1u);
  }
  // Written, moved and deleted in directories freed and read again.
  ASSERT_EQ(mkfile(dir(5) + u"/new", "new"), 0);
  ASSERT_EQ(move(dir(6) + u"/f1", dir(7) + u"/moved"), 0);
  ASSERT_EQ(DeleteObjectByPath(*ctx, dir(8) + u"/f0"), 0);
  TrimIdleObjects(*ctx);
  EXPECT_EQ(readFile(*ctx, dir(5) + u"/new"), "new");
  EXPECT_EQ(readFile(*ctx, dir(7) + u"/moved"), content(6, 1));
  EXPECT_FALSE(exists(dir(6) + u"/f1"));
  EXPECT_FALSE(exists(dir(8) + u"/f0"));
  EXPECT_EQ(readFile(*ctx, dir(8) + u"/f1"), content(8, 1));
  LockStorageObject(*held);
  ReleaseObjectChain(*ctx, held, true);
  reopen();
  for (int i = 9; i < kDirs; ++i) EXPECT_EQ(readFile(*ctx, dir(i) + u"/f0"), content(i, 0));
  EXPECT_EQ(readFile(*ctx, dir(0) + u"/f0"), content(0, 0));
}

// A walk that lists every folder of a big tree, as opening a project does,
// reads no file: its folders must still be let go past their limit.
TEST_F(PathCacheTest, AWalkOfListingsKeepsItsFoldersBounded) {
  ctx->objectLimit = 4;
  ctx->directoryLimit = 3;
  constexpr int kDirs = 100;
  auto dir = [](int i) { return u"/w/d" + u16(std::to_string(i)); };
  ASSERT_EQ(mkdir(u"/w"), 0);
  for (int i = 0; i < kDirs; ++i) {
    ASSERT_EQ(mkdir(dir(i)), 0);
    ASSERT_EQ(mkfile(dir(i) + u"/f"), 0);
  }
  reopen();
  ctx->objectLimit = 4;
  ctx->directoryLimit = 3;
  VaultFolderListing listing;
  for (int i = 0; i < kDirs; ++i) {
    ASSERT_EQ(ListFolder(*ctx, dir(i), 0x3f, 1, 0, listing), 0);
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.name(listing.entries[0]), u"f");
    // Trims run once a batch of objects is over the limit.
    EXPECT_LT(ctx->openObjects.size(), 30u) << i;
  }
}

TEST_F(PathCacheTest, TheCacheIsClearedAtItsLimit) {
  ASSERT_EQ(mkdir(u"/d"), 0);
  ASSERT_EQ(mkfile(u"/d/f"), 0);
  idOf(u"/d/f");
  {
    // Keys nobody can reach fill it up to its limit.
    MutexLock g(ctx->pathCacheLock);
    for (size_t i = ctx->pathCache.size(); i < kPathCacheLimit; ++i)
      ctx->pathCache.emplace(u"/none/" + u16(std::to_string(i)), ctx->rootObject);
  }
  ASSERT_EQ(mkfile(u"/d/g"), 0);
  idOf(u"/d/g");
  EXPECT_LE(cacheSize(), 2u);
  EXPECT_TRUE(cached(u"/d/g"));
  EXPECT_EQ(idOf(u"/d/f"), peek(u"/d/f")->id);
}

// Threads resolve learnt paths while another renames, deletes, makes again
// and moves directories and files and trims idle objects with a small limit.
// During a change any answer must be a real entry of that name; after each
// change every answer must be what is true then.
TEST_F(PathCacheTest, ThreadsResolveWhileTheTreeChanges) {
  // With the directories kept, and with every idle one freed at each trim.
  for (const uint32_t directories : {4096u, 0u}) {
    SCOPED_TRACE(directories);
    if (directories == 0) {
      ASSERT_EQ(CloseStorageFile(*ctx), 0);
      format();
    }
    ctx->directoryLimit = directories;
    constexpr int kDirs = 3, kFiles = 4, kReaders = 3, kSteps = 24;
    ctx->objectLimit = 8;
    std::map<std::u16string, uint32_t> truth;  // file path -> id
    std::set<std::u16string> gone;
    std::vector<std::u16string> dirs;
    auto file = [](const std::u16string& d, int j) { return d + u"/f" + u16(std::to_string(j)); };
    for (int i = 0; i < kDirs; ++i) {
      dirs.push_back(u"/d" + u16(std::to_string(i)));
      ASSERT_EQ(mkdir(dirs[i]), 0);
      for (int j = 0; j < kFiles; ++j) {
        ASSERT_EQ(mkfile(file(dirs[i], j), "x"), 0);
        truth[file(dirs[i], j)] = idOf(file(dirs[i], j));
      }
    }
    std::atomic<bool> changing{false};
    std::atomic<int> failures{0};
    std::mutex failedLock;
    std::vector<std::string> failed;
    auto fail = [&](const char* what, const std::u16string& path, int32_t rc) {
      failures++;
      std::lock_guard<std::mutex> g(failedLock);
      failed.push_back(std::string(what) + " at " + utf16ToUtf8(path) + ": " + std::to_string(rc));
    };
    std::barrier sync(kReaders + 1);
    auto withRetry = [&](const std::function<int32_t()>& op) {
      int32_t rc = vrSharingViolation;
      for (int n = 0; n < 1000000 && rc == vrSharingViolation; ++n) {
        rc = op();
        if (rc == vrSharingViolation) std::this_thread::yield();
      }
      if (rc != 0) fail("a change failed", u"", rc);
    };
    auto remove = [&](const std::u16string& path) {
      withRetry([&] { return DeleteObjectByPath(*ctx, path); });
      truth.erase(path);
      gone.insert(path);
    };
    auto make = [&](const std::u16string& path) {
      withRetry([&] { return test::makeFile(*ctx, path, "y"); });
      truth[path] = idOf(path);
      gone.erase(path);
    };
    auto renamed = [&](const std::u16string& from, const std::u16string& to) {
      for (auto it = truth.begin(); it != truth.end();) {
        if (it->first.compare(0, from.size() + 1, from + u"/") == 0) {
          gone.insert(it->first);
          truth[to + it->first.substr(from.size())] = it->second;
          it = truth.erase(it);
        } else {
          ++it;
        }
      }
      for (auto& [path, id] : truth) gone.erase(path);
    };
    // The paths read during a change, fixed before it begins.
    std::vector<std::u16string> during;
    auto allPaths = [&] {
      std::vector<std::u16string> paths;
      for (auto& [path, id] : truth) paths.push_back(path);
      paths.insert(paths.end(), gone.begin(), gone.end());
      return paths;
    };
    auto readAll = [&](const std::vector<std::u16string>& paths, bool check) {
      for (const std::u16string& path : paths) {
        StorageObject* o = nullptr;
        const int32_t rc = ResolvePath(*ctx, path, o, true, nullptr);
        if (rc == 0) {
          const std::u16string last = path.substr(path.rfind(u'/') + 1);
          if (!o->entry || !SameName(o->entry->name, last, false) || (o->flags & ofDeleted))
            fail("a wrong object", path, rc);
          if (check && (!truth.count(path) || truth.at(path) != o->id)) fail("not the object of the path", path, rc);
          ReleaseObjectChain(*ctx, o, true);
        } else if (rc != vrFileNotFound && rc != vrPathNotFound) {
          fail("an unexpected result", path, rc);
        } else if (check && truth.count(path)) {
          fail("not found", path, rc);
        }
      }
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.emplace_back([&] {
        for (int step = 0; step < kSteps; ++step) {
          sync.arrive_and_wait();  // the change begins
          // A few rounds only: readers that never pause could keep a file
          // held for as long as a delete keeps trying.
          for (int round = 0; round < 8 && changing.load(); ++round) readAll(during, false);
          sync.arrive_and_wait();  // the change is done
          readAll(allPaths(), true);
          sync.arrive_and_wait();
        }
      });
    }
    for (int step = 0; step < kSteps; ++step) {
      changing = true;
      during = allPaths();
      sync.arrive_and_wait();
      const int i = step % kDirs, j = step % kFiles;
      switch (step % 4) {
        case 0: {  // a directory renamed, back and forth
          const std::u16string to = dirs[i].back() == u'r' ? dirs[i].substr(0, dirs[i].size() - 1) : dirs[i] + u"r";
          withRetry([&] { return MoveStorageEntry(*ctx, dirs[i], to, false); });
          renamed(dirs[i], to);
          dirs[i] = to;
          break;
        }
        case 1:  // a file deleted and made again
          remove(file(dirs[i], j));
          make(file(dirs[i], j));
          break;
        case 2: {  // a file moved to the next directory and back under a new name
          const std::u16string from = file(dirs[i], j), to = dirs[(i + 1) % kDirs] + u"/m" + u16(std::to_string(step));
          withRetry([&] { return MoveStorageEntry(*ctx, from, to, false); });
          truth[to] = truth[from];
          truth.erase(from);
          gone.insert(from);
          withRetry([&] { return MoveStorageEntry(*ctx, to, from, false); });
          truth[from] = truth[to];
          truth.erase(to);
          gone.insert(to);
          gone.erase(from);
          break;
        }
        default: {  // a directory deleted with its files and made again
          for (int k = 0; k < kFiles; ++k) remove(file(dirs[i], k));
          withRetry([&] { return DeleteObjectByPath(*ctx, dirs[i]); });
          withRetry([&] { return test::makeEntry(*ctx, dirs[i], faDirectory); });
          for (int k = 0; k < kFiles; ++k) make(file(dirs[i], k));
          break;
        }
      }
      TrimIdleObjects(*ctx);
      changing = false;
      sync.arrive_and_wait();
      readAll(allPaths(), true);
      sync.arrive_and_wait();
    }
    for (auto& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (const std::string& f : failed) ADD_FAILURE() << f;
  }
}

}  // namespace
}  // namespace mv
