// A crawl whose work folder runs out of room: the pages the disk refused fail
// with the system's text, no page is Ready without its whole content, the
// user is told once and the download pauses; once there is room again the
// save writes every change, the reopened project holds the lists as they were
// shown, and Resume fetches the refused pages again.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "document/nimb_bookmarks.h"
#include "document/nimb_document.h"
#include "document/project_file.h"
#include "document/project_home_test_support.h"
#include "document/save_marker.h"
#include "document/site_tree.h"
#include "document/tree_updater.h"
#include "document/work_folder.h"
#include "engine/fetch_content.h"
#include "engine/fetch_test_servers.h"
#include "foundation/ansi.h"
#include "storage/fault_host_file.h"
#include "storage/vault_storage_test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPages = 30;

// The page the site serves for a name: the index links every page, each page
// the next two, and some filler that makes a record a few kilobytes.
std::string pageBody(const std::string& name) {
  std::string body = "<html><head><title>" + name + "</title></head><body>";
  if (name == "index") {
    for (int i = 0; i < kPages; ++i) body += "<a href=\"p" + std::to_string(i) + ".html\">p</a> ";
  } else {
    const int i = std::stoi(name.substr(1));
    for (int j : {(i + 1) % kPages, (i * 7) % kPages}) body += "<a href=\"p" + std::to_string(j) + ".html\">n</a> ";
  }
  body += "<p>" + std::string(3000, char('a' + name.size() % 26)) + "</p></body></html>";
  return body;
}

// A disk of Room bytes for the work folder's records: writes fail with
// ENOSPC once they are used.
struct SmallDisk {
  explicit SmallDisk(int64_t Room) : left(Room) {
    SetRecordWriteFault([this](size_t Count) {
      return left.fetch_sub(int64_t(Count)) < int64_t(Count) ? ENOSPC : 0;
    });
  }
  ~SmallDisk() { SetRecordWriteFault(nullptr); }
  std::atomic<int64_t> left;
};

class DiskFullTest : public ::testing::Test {
protected:
  void SetUp() override {
    server.server().Get(R"(/site/(\w+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(pageBody(req.matches[1]), "text/html");
    });
    server.start();
  }
  void TearDown() override { SetRecordWriteFault(nullptr); }

  using Project = test::CrawlProject;
  // The project window's part: a refused write is told once and pauses the
  // download.
  void tellAndPause(Project& p) {
    p.doc->OnWriteError = [this, dl = p.dl.get()](TNimbDocument&, const std::string& Error) {
      if (dl->State() == edsDownload) dl->Stop(CRUser);
      told.push_back(Error);
    };
  }
  std::string siteUrl(const std::string& name) { return server.url("/site/" + name + ".html"); }
  static std::string nameOf(const std::u16string& url) { return fs::path(utf16ToUtf8(url)).stem().string(); }

  // Each list's URLs, with the Failed links' error texts.
  struct Lists {
    std::set<std::string> ready, queue, failed;
    std::map<std::string, std::string> errors;
    bool operator==(const Lists&) const = default;
  };
  static Lists listsOf(TNimbDownload& dl) {
    Lists out;
    for (int i = 0; i < dl.Ready.Count(); ++i) out.ready.insert(utf16ToUtf8(dl.Ready.Items(i)->URL()));
    for (int i = 0; i < dl.Queue.Count(); ++i) out.queue.insert(utf16ToUtf8(dl.Queue.Items(i)->URL()));
    for (int i = 0; i < dl.Failed.Count(); ++i) {
      const PNimbLink l = dl.Failed.Items(i);
      out.failed.insert(utf16ToUtf8(l->URL()));
      out.errors[utf16ToUtf8(l->URL())] = utf16ToUtf8(l->ErrorText());
    }
    return out;
  }
  // Every Ready page holds the whole page the site served. While the disk is
  // full, the record of a page stored whole may still say queued (its state
  // is written once there is room).
  void expectReadyWhole(Project& p, bool DiskFull = false) {
    for (int i = 0; i < p.dl->Ready.Count(); ++i) {
      const std::u16string url = p.dl->Ready.Items(i)->URL();
      const TNimbLinkState state = p.doc->GetLinkState(url);
      EXPECT_TRUE(state == lsReady || (DiskFull && state == lsQueue)) << utf16ToUtf8(url) << " " << int(state);
      // The stored form: the page's links, then the page with its links
      // made placeholders, whole to its end.
      const std::string stored = p.doc->GetContent(url).value_or("");
      const std::string body = pageBody(nameOf(url));
      const std::string tail = body.substr(body.find("<p>"));
      EXPECT_NE(stored.find("<title>" + nameOf(url) + "</title>"), std::string::npos) << utf16ToUtf8(url);
      EXPECT_TRUE(stored.size() > tail.size() && stored.compare(stored.size() - tail.size(), tail.size(), tail) == 0)
          << utf16ToUtf8(url) << " holds " << stored.size() << " bytes";
    }
  }

  // What follows a refused save in the table of refused saves: the same
  // document saves again, or the program is killed at the refusal and the
  // file it leaves is opened and saved.
  enum class AfterRefusal { SaveAgain, Crash };
  void refusedSaveTable(AfterRefusal After);

  test::ProjectHome home;
  test::TempFolder& dir = home.dir;
  QueueInvoker& invoker = home.invoker;
  std::vector<std::string>& told = home.told;
  std::string file = dir / "site.mrv";
  test::TestHttpServer server;
};

TEST_F(DiskFullTest, ACrawlOnASmallDiskFailsTheRefusedPagesAndTellsOnce) {
  const std::string copy = dir / "at-disk-full.mrv";
  Lists shown;
  Lists finished;
  {
    Project p;
    p.doc->SetFileName(file);
    p.dl->Settings().General.SetBaseURL({siteUrl("index")});
    ASSERT_TRUE(p.doc->Save(false));
    tellAndPause(p);
    {
      SmallDisk disk(60 * 1024);
      p.dl->StartDownload();
      ASSERT_TRUE(invoker.pumpUntil([&] { return p.Ended() && !told.empty(); }, 30s));
      invoker.processPending();
      ASSERT_EQ(told.size(), 1u) << told.back();
      EXPECT_NE(told[0].find(std::strerror(ENOSPC)), std::string::npos) << told[0];
      shown = listsOf(*p.dl);
      EXPECT_FALSE(shown.ready.empty());
      // Every page is in one list: a refused page is Failed with the error, or
      // back in the Queue when the pause came first.
      EXPECT_EQ(shown.ready.size() + shown.queue.size() + shown.failed.size(), size_t(kPages + 1));
      EXPECT_LT(shown.ready.size(), size_t(kPages + 1));
      for (const auto& [url, error] : shown.errors)
        EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << url << ": " << error;
      expectReadyWhole(p, true);
      // Still no room: the save says so.
      EXPECT_FALSE(p.doc->Save(false));
      EXPECT_NE(p.doc->SaveError().find(std::strerror(ENOSPC)), std::string::npos) << p.doc->SaveError();
    }
    // Room again: the next save writes every change.
    ASSERT_TRUE(p.doc->Save(false)) << p.doc->SaveError();
    fs::copy_file(file, copy);
    // Resume fetches the refused pages again.
    p.dl->StartDownload();
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.Ended(); }, 30s));
    finished = listsOf(*p.dl);
    EXPECT_EQ(finished.ready.size(), size_t(kPages + 1));
    EXPECT_TRUE(finished.failed.empty());
    expectReadyWhole(p);
    ASSERT_TRUE(p.doc->Save(false)) << p.doc->SaveError();
  }
  for (const auto& [path, expected] : {std::pair{copy, shown}, std::pair{file, finished}}) {
    SCOPED_TRACE(path);
    Project p;
    ASSERT_TRUE(p.doc->Open(path));
    ASSERT_TRUE(invoker.pumpUntil([&] { return p.doc->Status() == dsReady; }, 20s));
    EXPECT_EQ(listsOf(*p.dl), expected);
    expectReadyWhole(p);
  }
  EXPECT_EQ(told.size(), 1u);
}

// The project file's disk fills up in a save: the save says so and the file
// stays as the last save left it; page writes go on in the work folder as
// before; once there is room the next save writes everything.
TEST_F(DiskFullTest, ASaveThatFillsTheProjectFilesDiskLeavesLaterWritesWhole) {
  auto url = [](int i) { return u"http://site.example/p" + ansiToUtf16(std::to_string(i)) + u".html"; };
  auto page = [](int i, char c) { return std::string(3000 + i, c); };
  auto store = [&](TNimbDocument& doc, int from, int to, char c) {
    for (int i = from; i < to; ++i) {
      doc.SetContent(url(i), page(i, c));
      doc.SetParentURL(url(i), u"http://site.example/");
      doc.SetLinkState(url(i), lsReady);
    }
  };
  {
    TNimbDocument doc(false);
    doc.SetFileName(file);
    store(doc, 0, 20, 'a');
    ASSERT_TRUE(doc.Save(false)) << doc.SaveError();
  }
  FaultInjectingHostFileSystem disk(posixHostFileSystem());
  test::HostFileEvents events(disk);
  SetProjectStorageHook([&](TVaultStorage& Storage) { events.bind(Storage); });
  struct Unhook {
    ~Unhook() { SetProjectStorageHook(nullptr); }
  } unhook;
  {
    TNimbDocument doc(false);
    ASSERT_TRUE(doc.Open(file));
    ASSERT_TRUE(invoker.pumpUntil([&] { return doc.Status() == dsReady; }, 20s));
    // The disk is full a few writes into the next save.
    store(doc, 10, 40, 'b');
    disk.crashAfterWrites(disk.writeCount() + 5, FaultInjectingHostFileSystem::AfterCrash::Fail, 0, ENOSPC);
    EXPECT_FALSE(doc.Save(false));
    EXPECT_NE(doc.SaveError().find(std::strerror(ENOSPC)), std::string::npos) << doc.SaveError();
    EXPECT_EQ(doc.TakeWriteErrors().Count, 0);
    // Later page writes, of saved pages and new ones, while the project
    // file's disk is still full.
    store(doc, 0, 5, 'c');
    store(doc, 40, 50, 'c');
    const auto errors = doc.TakeWriteErrors();
    EXPECT_EQ(errors.Count, 0) << errors.FirstError;
    for (int i : {0, 4, 10, 39, 45})
      EXPECT_EQ(doc.GetContent(url(i)), page(i, i < 5 || i >= 40 ? 'c' : 'b')) << i;
    // Room again.
    disk.endCrashAfterFailedWrites(disk.failedWriteCount());
    ASSERT_TRUE(doc.Save(false)) << doc.SaveError();
  }
  SetProjectStorageHook(nullptr);
  TNimbDocument doc(false);
  std::map<std::u16string, TNimbLinkState> restored;
  doc.OnRestoreLink = [&](TNimbDocument&, const PNimbLink& Link, TNimbLinkState State) {
    restored[Link->URL()] = State;
  };
  std::string loadError;
  doc.OnLoadError = [&](TNimbDocument&, const std::string& Error) { loadError = Error; };
  ASSERT_TRUE(doc.Open(file));
  ASSERT_TRUE(invoker.pumpUntil([&] { return doc.Status() == dsReady; }, 20s));
  EXPECT_EQ(loadError, "");
  EXPECT_EQ(restored.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(restored[url(i)], lsReady) << i;
    EXPECT_EQ(doc.GetContent(url(i)), page(i, i < 5 || i >= 40 ? 'c' : i >= 10 ? 'b' : 'a')) << i;
  }
}

// A fetched page's store refused at a chosen write: the store raises the
// system's text, the record stays as it was (never Ready without its
// content), the failure is told once; once the disk takes it, the page is
// stored whole.
TEST_F(DiskFullTest, AStoreRefusedAtAChosenWriteLeavesTheRecordAsItWas) {
  const std::u16string url = u"http://site.example/big.bin";
  std::string bytes(600 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 1000);
  FetchContent content;
  content.Append(bytes);
  for (int error : {ENOSPC, EIO, EACCES}) {
    for (int failing : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << std::strerror(error) << " at write " << failing);
      TNimbDocument doc(false);
      std::vector<std::string> errors;
      doc.OnWriteError = [&](TNimbDocument&, const std::string& Error) { errors.push_back(Error); };
      doc.SetLinkState(url, lsQueue);
      doc.SetLevel(url, 2);
      std::atomic<int> writes{0};
      SetRecordWriteFault([&](size_t) { return ++writes == failing ? error : 0; });
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          doc.StorePage(url, u"application/octet-stream", 45000, &content, lsReady);
          ADD_FAILURE() << "stored";
        } catch (const std::exception& e) {
          EXPECT_NE(std::string(e.what()).find(std::strerror(error)), std::string::npos) << e.what();
        }
        writes = 0;
      }
      EXPECT_EQ(doc.GetLinkState(url), lsQueue);
      EXPECT_EQ(doc.GetContent(url), "");
      EXPECT_EQ(doc.GetLevel(url), 2);
      ASSERT_TRUE(invoker.pumpUntil([&] { return !errors.empty(); }, 5s));
      invoker.processPending();
      EXPECT_EQ(errors.size(), 1u);
      EXPECT_EQ(doc.TakeWriteErrors().Count, 2);
      SetRecordWriteFault(nullptr);
      doc.StorePage(url, u"application/octet-stream", 45000, &content, lsReady);
      EXPECT_EQ(doc.GetLinkState(url), lsReady);
      EXPECT_EQ(doc.GetContent(url), bytes);
      EXPECT_EQ(doc.GetLevel(url), 2);
      EXPECT_EQ(doc.GetDate(url), 45000);
    }
  }
}


TEST_F(DiskFullTest, ARefusedWriteOfAPageSharingAStorageNameKeepsItsSlot) {
  // Three URLs of one storage name; the second's first write is refused.
  const std::u16string first = u"http://site.example/c/Case.html";
  const std::u16string second = u"http://site.example/c/case.html";
  const std::u16string third = u"http://site.example/c/CASE.html";
  TNimbDocument doc(false);
  doc.OnWriteError = [](TNimbDocument&, const std::string&) {};
  doc.SetLevel(first, 1);
  std::atomic<bool> full{true};
  SetRecordWriteFault([&](size_t) { return full.load() ? ENOSPC : 0; });
  doc.SetLevel(second, 2);
  full = false;
  doc.SetLevel(third, 3);
  doc.SetContentType(second, u"text/html");
  invoker.processPending();
  EXPECT_EQ(doc.GetLevel(first), 1);
  EXPECT_EQ(doc.GetLevel(second), 2);
  EXPECT_EQ(doc.GetLevel(third), 3);
  EXPECT_EQ(doc.GetContentType(second), u"text/html");
  EXPECT_EQ(doc.GetContentType(third), u"");
}

// The controller's files of a project, the bookmarks and a site tree, saved
// and loaded with its document.
struct ControllerFiles {
  static std::u16string url(int i) { return u"http://site.example/t/p" + ansiToUtf16(std::to_string(i)) + u".html"; }
  static std::string content(int i) { return std::string(2000 + 50 * i, char('a' + i)); }
  explicit ControllerFiles(TNimbDocument& Doc) {
    updater.SetTree(&tree);
    Doc.OnSaveFiles = [this](TNimbDocument&, TVaultStorage& Container) {
      bookmarks.SaveToFile(Container, u"Bookmarks.dat");
      updater.SaveToFile(Container, u"AllTree.dat");
    };
    Doc.OnLoadFiles = [this](const std::string&, TNimbDocument&, TVaultStorage& Container) {
      bookmarks.LoadFromFile(Container, u"Bookmarks.dat");
      updater.LoadFromFile(Container, u"AllTree.dat");
    };
  }
  // Pages From..To-1 stored Ready, each with its tree node and a bookmark.
  void add(TNimbDocument& Doc, int From, int To) {
    for (int i = From; i < To; ++i) {
      Doc.SetContent(url(i), content(i));
      Doc.SetParentURL(url(i), u"http://site.example/");
      Doc.SetLinkState(url(i), lsReady);
      PNimbLink link = TNimbLink::Create(u"http://site.example/");
      link->SetLinkText(url(i));
      updater.AddLink(link, 0);
      bookmarks.AddBookmark(nullptr, "page " + std::to_string(i), utf16ToAnsi(url(i)));
    }
  }
  int treePages(int Count) const {
    int found = 0;
    for (int i = 0; i < Count; ++i) found += updater.FindNode(url(i)) != nullptr;
    return found;
  }
  TNimbBookmarks bookmarks;
  TSiteTree tree;
  TNimbTreeUpdater updater;
};

// A save refused at any one of its writes (the disk full, or failing): the
// save says so, and the project file, opened without the work folder's
// records, still holds every page of the last good save whole. Then, by
// After: once there is room again, the next save of the same open document
// writes every page, the bookmarks and the tree; or the first save of the
// file a crash at the refusal leaves does.
void DiskFullTest::refusedSaveTable(AfterRefusal After) {
  auto url = [](int i) { return u"http://site.example/d/p" + ansiToUtf16(std::to_string(i)) + u".html"; };
  auto page = [](int i, char c) { return std::string(1500 + 700 * i, c); };
  auto store = [&](TNimbDocument& doc, int from, int to, char c) {
    for (int i = from; i < to; ++i) {
      doc.SetContent(url(i), page(i, c));
      doc.SetParentURL(url(i), u"http://site.example/");
      doc.SetLinkState(url(i), lsReady);
    }
  };
  struct Unhook {
    ~Unhook() { SetProjectStorageHook(nullptr); }
  } unhook;
  // Every write is tried: the project file lies in memory where the system
  // has a memory file system, so that its syncs cost nothing.
  struct MemoryFolder {
    MemoryFolder() {
      std::string pattern = "/dev/shm/mvtest-XXXXXX";
      if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~MemoryFolder() {
      if (tmp) setenv("TMPDIR", tmp->c_str(), 1);
      else unsetenv("TMPDIR");
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
    std::string path;
    std::optional<std::string> tmp = getenv("TMPDIR") ? std::optional<std::string>(getenv("TMPDIR")) : std::nullopt;
  } memory;
  const std::string file = (memory.path.empty() ? dir.path() : memory.path) + "/site.mrv";
  if (!memory.path.empty()) {
    // The save markers, the work folders and the temporary files too (put
    // back by the project home and the folder).
    setenv("XDG_STATE_HOME", (memory.path + "/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (memory.path + "/cache").c_str(), 1);
    setenv("TMPDIR", memory.path.c_str(), 1);
  }
  // Opens Path with no records of its own: its pages' states and contents,
  // its bookmarks and how many pages its tree holds. A page named damaged on
  // opening goes back to the Queue.
  struct Opened {
    std::string loadError;
    std::map<std::u16string, TNimbLinkState> states;
    std::map<std::u16string, std::string> pages;
    std::string marks;
    int treePages = 0;
  };
  auto reopen = [&](const std::string& Path) {
    Opened out;
    TNimbDocument doc(false);
    ControllerFiles files(doc);
    doc.OnLoadError = [&](TNimbDocument&, const std::string& Error) { out.loadError = Error; };
    // Each page in one list: a file the failed save left half replaced is
    // none.
    doc.OnRestoreLink = [&](TNimbDocument&, const PNimbLink& Link, TNimbLinkState State) {
      EXPECT_EQ(out.states.count(Link->URL()), 0u) << utf16ToUtf8(Link->URL());
      out.states[Link->URL()] = State;
    };
    try {
      if (!doc.Open(Path)) out.loadError = "not opened";
    } catch (const std::exception& e) {
      out.loadError = e.what();
      return out;
    }
    EXPECT_TRUE(invoker.pumpUntil([&] { return doc.Status() == dsReady; }, 20s));
    for (const auto& [u, state] : out.states) out.pages[u] = doc.GetContent(u).value_or("");
    out.marks = files.bookmarks.SaveToStream();
    out.treePages = files.treePages(12);
    return out;
  };
  // Opens Path in Doc for changes and a save.
  auto openForChanges = [&](TNimbDocument& Doc, const std::string& Path) {
    Doc.Timing.SaveWaitStep = 1ms;
    return Doc.Open(Path) && invoker.pumpUntil([&] { return Doc.Status() == dsReady; }, 20s);
  };
  // Stores pages From..13 with C and the controller's pages from Added to
  // 11; gives the bookmarks.
  auto change = [&](TNimbDocument& Doc, ControllerFiles& Files, int From, char C, int Added) {
    store(Doc, From, 14, C);
    Files.add(Doc, Added, 12);
    return Files.bookmarks.SaveToStream();
  };
  const std::string lastGood = file + ".refused";
  const std::string crashImage = file + ".crashed";
  std::string goodMarks, newMarks;
  // The writes a whole save makes.
  uint64_t total = 0;
  for (int64_t failAt = -1; failAt < int64_t(total); ++failAt) {
    // A refused write, or one the disk took in part (a torn page).
    for (const auto& [error, torn] : {std::pair{ENOSPC, size_t(0)}, std::pair{EIO, size_t(0)}, std::pair{ENOSPC, size_t(300)}}) {
      if ((error == EIO || torn > 0) && (failAt < 0 || failAt % 4 != (torn > 0 ? 2 : 0))) continue;
      SCOPED_TRACE(testing::Message() << std::strerror(error) << " at write " << failAt << " of " << total
                                      << (torn ? ", torn" : ""));
      fs::remove(file);
      fs::remove(lastGood);
      fs::remove(crashImage);
      {
        SetProjectStorageHook(nullptr);
        TNimbDocument doc(false);
        ControllerFiles files(doc);
        doc.Timing.SaveWaitStep = 1ms;
        doc.SetFileName(file);
        store(doc, 0, 8, 'a');
        files.add(doc, 0, 6);
        goodMarks = files.bookmarks.SaveToStream();
        ASSERT_TRUE(doc.Save(false)) << doc.SaveError();
      }
      FaultInjectingHostFileSystem disk(posixHostFileSystem());
      test::HostFileEvents events(disk);
      SetProjectStorageHook([&](TVaultStorage& Storage) { events.bind(Storage); });
      {
        TNimbDocument doc(false);
        ControllerFiles files(doc);
        ASSERT_TRUE(openForChanges(doc, file));
        newMarks = change(doc, files, 4, 'b', 6);
        const uint64_t before = disk.writeCount();
        if (failAt >= 0)
          disk.crashAfterWrites(before + uint64_t(failAt), FaultInjectingHostFileSystem::AfterCrash::Fail, torn, error);
        // The file as the refused writes left it, with its save marker, before
        // the save mends it: what a crash at the refusal leaves.
        doc.OnSaveStep = [&](const char* Step) {
          if (After == AfterRefusal::Crash && failAt >= 0 && std::string_view(Step) == "compact" &&
              !fs::exists(crashImage)) {
            fs::copy_file(file, crashImage);
            WriteSaveMarker(crashImage);
          }
        };
        const bool saved = doc.Save(false);
        doc.OnSaveStep = nullptr;
        if (failAt < 0) {
          ASSERT_TRUE(saved) << doc.SaveError();
          total = disk.writeCount() - before;
          continue;
        }
        const bool refused = disk.failedWriteCount() > 0;
        disk.endCrashAfterFailedWrites(disk.failedWriteCount());
        if (!refused) continue;
        EXPECT_FALSE(saved);
        EXPECT_NE(doc.SaveError().find(std::strerror(error)), std::string::npos) << doc.SaveError();
        if (After == AfterRefusal::SaveAgain) {
          // The file as the refused save left it, with its save marker, for
          // the check below.
          fs::copy_file(file, lastGood);
          if (SaveMarkerExists(file)) WriteSaveMarker(lastGood);
          // Room again: the same document saves again.
          EXPECT_TRUE(doc.Save(false)) << doc.SaveError();
        }
      }
      // The document went, its records with it: the files alone.
      SetProjectStorageHook(nullptr);
      {
        SCOPED_TRACE("after the refused save");
        const Opened opened = reopen(After == AfterRefusal::SaveAgain ? lastGood : file);
        EXPECT_EQ(opened.loadError, "");
        EXPECT_GE(opened.pages.size(), 8u);
        for (int i = 0; i < 8; ++i) {
          const auto found = opened.pages.find(url(i));
          ASSERT_NE(found, opened.pages.end()) << i;
          EXPECT_TRUE(found->second == page(i, 'a') || (i >= 4 && found->second == page(i, 'b')) ||
                      opened.states.at(url(i)) == lsQueue)
              << i << ": " << found->second.size() << " bytes";
        }
        EXPECT_TRUE(opened.marks == goodMarks || opened.marks == newMarks) << opened.marks.size() << " bytes of bookmarks";
        EXPECT_TRUE(opened.treePages == 6 || opened.treePages == 12) << opened.treePages;
      }
      if (After == AfterRefusal::SaveAgain) {
        SCOPED_TRACE("after the next save");
        const Opened opened = reopen(file);
        EXPECT_EQ(opened.loadError, "");
        EXPECT_EQ(opened.states.size(), 14u + 12u);
        // Every page Ready with its bytes.
        std::map<std::u16string, std::string> expected;
        for (int i = 0; i < 14; ++i) expected[url(i)] = page(i, i < 4 ? 'a' : 'b');
        for (int i = 0; i < 12; ++i) expected[ControllerFiles::url(i)] = ControllerFiles::content(i);
        for (const auto& [u, bytes] : expected) {
          const auto state = opened.states.find(u);
          EXPECT_TRUE(state != opened.states.end() && state->second == lsReady) << utf16ToUtf8(u);
          const auto found = opened.pages.find(u);
          EXPECT_TRUE(found != opened.pages.end() && found->second == bytes) << utf16ToUtf8(u);
        }
        EXPECT_EQ(opened.marks, newMarks);
        EXPECT_EQ(opened.treePages, 12);
      }
      if (!fs::exists(crashImage)) continue;
      {
        SCOPED_TRACE("after a crash at the refusal");
        std::string crashMarks;
        {
          TNimbDocument doc(false);
          ControllerFiles files(doc);
          ASSERT_TRUE(openForChanges(doc, crashImage));
          crashMarks = change(doc, files, 0, 'c', 0);
          EXPECT_TRUE(doc.Save(false)) << doc.SaveError();
        }
        const Opened opened = reopen(crashImage);
        EXPECT_EQ(opened.loadError, "");
        EXPECT_EQ(opened.states.size(), 14u + 12u);
        for (int i = 0; i < 14; ++i) {
          const auto found = opened.pages.find(url(i));
          EXPECT_TRUE(found != opened.pages.end() && found->second == page(i, 'c') &&
                      opened.states.at(url(i)) == lsReady)
              << i;
        }
        EXPECT_EQ(opened.marks, crashMarks);
        EXPECT_EQ(opened.treePages, 12);
      }
    }
  }
}

TEST_F(DiskFullTest, ASaveRefusedAtAnyWriteKeepsTheLastGoodFileAndTheNextSaveWritesAll) {
  refusedSaveTable(AfterRefusal::SaveAgain);
}

TEST_F(DiskFullTest, ASaveRefusedAtAnyWriteLeavesAFileThatSavesAfterACrash) {
  refusedSaveTable(AfterRefusal::Crash);
}

// A save whose disk is full from a write of the bookmarks or of the site tree
// to the end of those files (room again for the rest): the save says so, and
// the file keeps whole bookmarks and a whole tree, the last good save's or
// this one's.
TEST_F(DiskFullTest, ASaveRefusedInTheBookmarksOrTreeWritesFailsAndKeepsTheLastGood) {
  struct Unhook {
    ~Unhook() { SetProjectStorageHook(nullptr); }
  } unhook;
  std::string goodMarks, newMarks;
  // Opens the file and gives its bookmarks and how many pages its tree holds.
  auto reopen = [&] {
    TNimbDocument doc(false);
    ControllerFiles files(doc);
    std::string loadError;
    doc.OnLoadError = [&](TNimbDocument&, const std::string& Error) { loadError = Error; };
    EXPECT_TRUE(doc.Open(file));
    EXPECT_TRUE(invoker.pumpUntil([&] { return doc.Status() == dsReady; }, 20s));
    EXPECT_EQ(loadError, "");
    return std::pair{files.bookmarks.SaveToStream(), files.treePages(12)};
  };
  // The bookmarks' and the tree's writes of a save, counted in a good one.
  uint64_t filesBegin = 0, filesEnd = 0;
  for (int64_t failAt = -1; failAt < int64_t(filesEnd); ++failAt) {
    if (failAt >= 0 && uint64_t(failAt) < filesBegin) continue;
    SCOPED_TRACE(testing::Message() << "full from write " << failAt << " of " << filesBegin << ".." << filesEnd);
    fs::remove(file);
    {
      SetProjectStorageHook(nullptr);
      TNimbDocument doc(false);
      ControllerFiles files(doc);
      doc.Timing.SaveWaitStep = 1ms;
      doc.SetFileName(file);
      files.add(doc, 0, 6);
      goodMarks = files.bookmarks.SaveToStream();
      ASSERT_TRUE(doc.Save(false)) << doc.SaveError();
    }
    FaultInjectingHostFileSystem disk(posixHostFileSystem());
    test::HostFileEvents events(disk);
    SetProjectStorageHook([&](TVaultStorage& Storage) { events.bind(Storage); });
    {
      TNimbDocument doc(false);
      ControllerFiles files(doc);
      doc.Timing.SaveWaitStep = 1ms;
      ASSERT_TRUE(doc.Open(file));
      ASSERT_TRUE(invoker.pumpUntil([&] { return doc.Status() == dsReady; }, 20s));
      files.add(doc, 6, 12);
      newMarks = files.bookmarks.SaveToStream();
      const uint64_t before = disk.writeCount();
      // Room again once the controller's files are written or refused.
      const auto saveFiles = doc.OnSaveFiles;
      uint64_t refused = 0;
      doc.OnSaveFiles = [&](TNimbDocument& Sender, TVaultStorage& Container) {
        if (failAt < 0) filesBegin = disk.writeCount() - before;
        struct Room {
          FaultInjectingHostFileSystem& disk;
          uint64_t& refused;
          ~Room() { disk.endCrashAfterFailedWrites(refused = disk.failedWriteCount()); }
        } room{disk, refused};
        saveFiles(Sender, Container);
        if (failAt < 0) filesEnd = disk.writeCount() - before;
      };
      if (failAt >= 0)
        disk.crashAfterWrites(before + uint64_t(failAt), FaultInjectingHostFileSystem::AfterCrash::Fail, 0, ENOSPC);
      const bool saved = doc.Save(false);
      if (failAt < 0) {
        ASSERT_TRUE(saved) << doc.SaveError();
        ASSERT_LT(filesBegin, filesEnd);
        continue;
      }
      ASSERT_GT(refused, 0u);
      EXPECT_FALSE(saved);
      EXPECT_NE(doc.SaveError().find(std::strerror(ENOSPC)), std::string::npos) << doc.SaveError();
    }
    SetProjectStorageHook(nullptr);
    const auto [marks, treePages] = reopen();
    EXPECT_TRUE(marks == goodMarks || marks == newMarks) << marks.size() << " bytes of bookmarks";
    EXPECT_TRUE(treePages == 6 || treePages == 12) << treePages;
  }
  EXPECT_GT(filesEnd, filesBegin);
}

// Queued links' records written as one run go to the work folder's journal in
// one write; a refused run leaves none of them half there and writes them one
// by one, so each is either written or told and kept for the next write.
TEST_F(DiskFullTest, ARunOfQueuedRecordsIsOneWriteOrWrittenOneByOne) {
  struct Case {
    const char* name;
    std::function<int(int Write)> fault;  // the errno of the Nth journal write
    int writes;                           // the writes made
    bool stored;                          // the records are there
  };
  const Case cases[] = {
      {"room", [](int) { return 0; }, 1, true},
      {"the run's write refused", [](int n) { return n == 1 ? ENOSPC : 0; }, 1 + 6, true},
      {"every write refused", [](int) { return ENOSPC; }, 1 + 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    told.clear();
    Project p;
    tellAndPause(p);
    std::vector<std::pair<std::u16string, IDocument::TLinkFields>> records;
    for (int i = 0; i < 6; ++i) {
      IDocument::TLinkFields f;
      f.State = lsQueue;
      f.Level = i + 1;
      f.ParentURL = utf8ToUtf16(siteUrl("index"));
      records.emplace_back(utf8ToUtf16(siteUrl("q" + std::to_string(i))), f);
    }
    int writes = 0;
    SetRecordWriteFault([&](size_t) { return c.fault(++writes); });
    p.doc->SetFieldsRun(records);
    SetRecordWriteFault(nullptr);
    EXPECT_EQ(writes, c.writes);
    invoker.processPending();
    EXPECT_EQ(told.empty(), c.stored);
    for (int i = 0; i < 6; ++i) {
      const std::u16string& url = records[size_t(i)].first;
      EXPECT_EQ(p.doc->Contains(url, 1u << lsQueue), c.stored) << i;
      if (c.stored) {
        EXPECT_EQ(p.doc->GetLevel(url), i + 1);
      }
    }
    if (!c.stored) {
      // Kept: the next write of a record brings its fields along.
      p.doc->SetSize(records[2].first, 5);
      EXPECT_EQ(p.doc->GetLinkState(records[2].first), lsQueue);
      EXPECT_EQ(p.doc->GetLevel(records[2].first), 3);
    }
  }
}

}  // namespace
}  // namespace mv
