// Saving a project: the move of the work folder, failures, Save As, the
// auto-save name, templates, a save during writes from many threads and a
// save cut off by SIGKILL at each of its steps.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "document/discarded_folders_test_support.h"
#include "document/held_record_write_test_support.h"
#include "document/nimb_document.h"
#include "document/project_file.h"
#include "document/project_file_hold.h"
#include "document/project_format.h"
#include "document/project_guid.h"
#include "document/save_marker.h"
#include "document/work_folder.h"
#include "engine/fetch_content.h"
#include "foundation/ansi.h"
#include "foundation/list_error.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/mem_ini.h"
#include "foundation/message_dlg.h"
#include "foundation/sanitizer.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/templates.h"
#include "options/directories.h"
#include "options/options.h"
#include "platform/registry_store.h"
#include "storage/container_format.h"
#include "storage/host_file.h"
#include "storage/vault_storage.h"
#include "storage/vault_storage_test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

std::u16string pageUrl(int n) { return u"http://site.example/dir/page" + ansiToUtf16(std::to_string(n)) + u".html"; }

class SaveTest : public ::testing::Test {
protected:
  test::TempFolder dir;
  std::string file = dir / "p.mrv";
  QueueInvoker invoker;
  std::unique_ptr<TNimbDocument> doc;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, int>> progress;
  std::vector<std::string> told;

  void SetUp() override {
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME"}) {
      if (const char* old = getenv(var)) saved_.emplace_back(var, old);
      setenv(var, (dir / var).c_str(), 1);
    }
    setMainThreadInvoker(&invoker);
    setMessageDlgPresenter([&](const std::string& text, uint8_t, uint16_t, int32_t, const std::string& comment,
                               bool&) -> uint16_t {
      told.push_back(text + "|" + comment);
      return 1;
    });
  }
  void TearDown() override {
    doc.reset();
    invoker.processPending();
    setMainThreadInvoker(nullptr);
    setMessageDlgPresenter({});
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME"}) unsetenv(var);
    for (const auto& [var, value] : saved_) setenv(var.c_str(), value.c_str(), 1);
  }

  std::unique_ptr<TNimbDocument> wired(const std::string& name) {
    auto d = std::make_unique<TNimbDocument>(false);
    d->SetFileName(name);
    d->Timing.SaveWaitStep = std::chrono::milliseconds(100);
    d->OnSaveBegin = [&](TNimbDocument&) { events.push_back("begin"); };
    d->OnSaveEnd = [&](TNimbDocument&, bool ok) { events.push_back(ok ? "end ok" : "end failed"); };
    d->OnSaveProgress = [&](TNimbDocument&, const std::string& info, uint8_t p) { progress.emplace_back(info, p); };
    return d;
  }
  // Opens a saved project the way the program does, waiting for the load.
  std::unique_ptr<TNimbDocument> opened(const std::string& name) {
    auto d = std::make_unique<TNimbDocument>(false);
    EXPECT_TRUE(d->Open(name));
    EXPECT_TRUE(invoker.pumpUntil([&] { return d->Status() == dsReady; }, std::chrono::seconds(10)));
    return d;
  }
  static void openStorage(TVaultStorage& s, const std::string& name) {
    SetupProjectStorage(s);
    s.SetFileName(utf8ToUtf16(name));
    s.Open(omOpenExisting);
  }
  // The container's own copy of a page, read without any document.
  static std::optional<TFileContentInfo> stored(const std::string& name, const std::u16string& url) {
    TVaultStorage s;
    openStorage(s, name);
    std::optional<TFileContentInfo> out;
    if (StorageFileExists(s, StorageNameOf(url))) {
      TFileContentInfo r;
      ReadStorageRecord(s, StorageNameOf(url), r, true);
      out = r;
    }
    s.Close();
    return out;
  }
  static TGUID fileGuid(const std::string& name) {
    TVaultStorage s;
    openStorage(s, name);
    MemIni ini;
    EXPECT_TRUE(ReadSettingsFile(s, ini));
    s.Close();
    return ReadProjectGuid(ini);
  }
  // The file as an older program wrote it: no GUID in its settings.
  static void dropGuid(const std::string& name) {
    TVaultStorage s;
    openStorage(s, name);
    MemIni ini;
    ASSERT_TRUE(ReadSettingsFile(s, ini));
    ini.deleteKey(project::kGuidSection, project::kGuidKey);
    WriteSettingsFile(s, ini);
    s.Close();
    ASSERT_TRUE(IsNullGuid(fileGuid(name)));
  }
  size_t records(const TNimbDocument& d) { return TWorkFolder(d.Folder()).ListRecords().size(); }

private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Pages the crawl holds as Ready while their records say queued are saved as
// Ready, whether their records wait in the work folder or an earlier save moved
// them; a page whose record left the queue keeps it.
TEST_F(SaveTest, PagesNamedForTheReadyStateAreSavedReady) {
  struct Page {
    int n;
    TNimbLinkState state;
    bool savedBefore;  // its record moved by the save before
    TNimbLinkState saved;
  };
  const Page pages[] = {
      {1, lsQueue, false, lsReady}, {2, lsQueue, true, lsReady}, {3, lsFailed, false, lsFailed},
      {4, lsQueue, false, lsQueue},  // not named
  };
  doc = wired(file);
  for (bool before : {true, false}) {
    for (const Page& p : pages) {
      if (p.savedBefore != before) continue;
      doc->SetContent(pageUrl(p.n), "content " + std::to_string(p.n));
      doc->SetLinkState(pageUrl(p.n), p.state);
    }
    if (before) {
      ASSERT_TRUE(doc->Save(false));
    }
  }
  int asked = 0, files = 0;
  doc->OnSaveReadyPages = [&](TNimbDocument& Sender) {
    ++asked;
    EXPECT_EQ(&Sender, doc.get());
    EXPECT_EQ(files, 0);  // asked before the files are written
    return std::vector<std::u16string>{pageUrl(1), pageUrl(2), pageUrl(3)};
  };
  doc->OnSaveFiles = [&](TNimbDocument& Sender, TVaultStorage&) {
    EXPECT_EQ(&Sender, doc.get());
    ++files;
  };
  ASSERT_TRUE(doc->Save(false));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(records(*doc), 0u);
  doc.reset();
  for (const Page& p : pages) {
    SCOPED_TRACE(p.n);
    const auto page = stored(file, pageUrl(p.n));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->State, p.saved);
    EXPECT_EQ(page->Content, "content " + std::to_string(p.n));
    EXPECT_EQ(page->URL, utf16ToAnsi(pageUrl(p.n)));
  }
}

TEST_F(SaveTest, MovesTheWorkFolderIntoTheFile) {
  doc = wired(file);
  for (int n = 1; n <= 3; ++n) {
    doc->SetContent(pageUrl(n), "content " + std::to_string(n));
    doc->SetLinkState(pageUrl(n), lsReady);
  }
  int files = 0, settings = 0;
  doc->OnSaveFiles = [&](TNimbDocument&, TVaultStorage&) { ++files; };
  doc->OnSaveSettings = [&](TNimbDocument& Sender, MemIni& ini, bool Template) {
    EXPECT_EQ(&Sender, doc.get());
    EXPECT_FALSE(Template);
    ini.writeString("Project", "Name", "saved");
    ++settings;
  };
  ASSERT_TRUE(doc->Save(false));
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "end ok"}));
  // The records are counted beside the move: the first steps may come
  // before the count, and go untold.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), (std::pair<std::string, int>{"Saving...", 0}));
  EXPECT_EQ(progress.back(), (std::pair<std::string, int>{"Saving... 100%", 100}));
  for (size_t i = 1; i < progress.size(); ++i) {
    const auto& [info, percent] = progress[i];
    EXPECT_TRUE(percent == 33 || percent == 67 || percent == 100) << percent;
    EXPECT_EQ(info, "Saving... " + std::to_string(percent) + "%");
    EXPECT_GT(percent, progress[i - 1].second);
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(settings, 1);
  EXPECT_EQ(records(*doc), 0u);
  EXPECT_FALSE(doc->Changed());
  EXPECT_FALSE(doc->NewFile());
  EXPECT_EQ(doc->Status(), dsReady);
  EXPECT_EQ(doc->SaveError(), "");
  EXPECT_FALSE(SaveMarkerExists(file));
  EXPECT_EQ(doc->GetContent(pageUrl(2)), "content 2");
  // The container keeps the name as the URL spells it, not folded.
  doc->SetContent(u"http://site.example/Dir/MixedCase.html", "mixed");
  ASSERT_TRUE(doc->Save(false));
  doc.reset();
  ASSERT_TRUE(fs::exists(file));
  auto page = stored(file, pageUrl(3));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Content, "content 3");
  {
    TVaultStorage s;
    SetupProjectStorage(s);
    s.SetFileName(utf8ToUtf16(file));
    s.Open(omOpenExisting);
    TVaultSearchRec rec;
    ASSERT_TRUE(s.FindFirst(rec, u"http-www.site.example\\dir\\M*", 1));
    EXPECT_EQ(rec.name, u"MixedCase.html");
    s.FindClose(rec);
    MemIni ini;
    ASSERT_TRUE(ReadSettingsFile(s, ini));
    EXPECT_EQ(ini.readString("Project", "Name", ""), "saved");
    s.Close();
  }
}

// Pages written again while the save runs, after their records were moved,
// keep the newer record in the work folder for the next save.
TEST_F(SaveTest, WritesDuringTheSaveOutliveIt) {
  struct Case {
    const char* step;  // the write comes with the first call of this step
    int page;
  };
  for (const Case& c : {Case{"compact", 2}, Case{"delete", 3}}) {
    SCOPED_TRACE(c.step);
    fs::remove(file);
    doc = wired(file);
    for (int n = 1; n <= 3; ++n) doc->SetContent(pageUrl(n), "first " + std::to_string(n));
    bool written = false;
    doc->OnSaveStep = [&](const char* step) {
      if (written || std::string(step) != c.step) return;
      written = true;
      doc->SetContent(pageUrl(c.page), "again");
    };
    ASSERT_TRUE(doc->Save(false));
    EXPECT_TRUE(written);
    EXPECT_EQ(records(*doc), 1u);
    EXPECT_EQ(doc->GetContent(pageUrl(c.page)), "again");
    doc->OnSaveStep = nullptr;
    ASSERT_TRUE(doc->Save(false));
    EXPECT_EQ(records(*doc), 0u);
    doc.reset();
    EXPECT_EQ(stored(file, pageUrl(c.page))->Content, "again");
    EXPECT_EQ(stored(file, pageUrl(1))->Content, "first 1");
  }
}

// A queued page whose content is stored while a save moves the records (as
// a page's store runs beside the save), and which is then confirmed Ready,
// keeps its content: in the document, after a second save, and reopened. Its
// folder holds enough queued links for the work folder to have learnt which
// names it lacks.
TEST_F(SaveTest, APageStoredWhileASaveMovesTheRecordsKeepsItsContentOnceReady) {
  doc = wired(file);
  std::vector<std::pair<std::u16string, IDocument::TLinkFields>> queuedLinks;
  for (int n = 0; n < 80; ++n) {
    IDocument::TLinkFields fields;
    fields.State = lsQueue;
    fields.Level = 1;
    queuedLinks.emplace_back(pageUrl(n), fields);
  }
  doc->SetFieldsRun(queuedLinks);
  const std::u16string page = pageUrl(7);
  const std::string bytes = "<html>" + std::string(5000, 'c') + "</html>";
  bool stored = false;
  doc->OnSaveStep = [&](const char* step) {
    if (stored || std::string(step) != "delete") return;
    stored = true;
    // The store of another thread, the save's thread waiting for it.
    std::thread([&] {
      FetchContent content;
      content.Append(bytes);
      doc->StorePage(page, u"text/html", 45000.0, &content, std::nullopt);
    }).join();
  };
  ASSERT_TRUE(doc->Save(false)) << doc->SaveError();
  ASSERT_TRUE(stored);
  doc->OnSaveStep = nullptr;
  EXPECT_EQ(doc->GetContent(page), bytes);
  // Its found links filed: the page is confirmed.
  doc->SetLinkStates({page}, lsReady);
  EXPECT_EQ(doc->GetLinkState(page), lsReady);
  EXPECT_EQ(doc->GetContent(page), bytes);
  ASSERT_TRUE(doc->Save(false)) << doc->SaveError();
  EXPECT_EQ(doc->GetContent(page), bytes);
  doc.reset();
  const std::optional<TFileContentInfo> saved = SaveTest::stored(file, page);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->State, lsReady);
  EXPECT_EQ(saved->Content.value_or(""), bytes);
  doc = opened(file);
  EXPECT_EQ(doc->GetContent(page), bytes);
}

// Pages of every size reach the file whole, the big ones among small ones.
TEST_F(SaveTest, PagesOfEverySizeAreMovedWhole) {
  doc = wired(file);
  const std::vector<size_t> sizes = {0, 1, 4096, 512 * 1024 - 100, 512 * 1024 + 100, 3 * 1024 * 1024, 7};
  auto content = [](size_t n, size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = char('a' + (i * 7 + n) % 26);
    return text;
  };
  for (size_t n = 0; n < sizes.size(); ++n) doc->SetContent(pageUrl(int(n)), content(n, sizes[n]));
  ASSERT_TRUE(doc->Save(false));
  EXPECT_EQ(records(*doc), 0u);
  doc.reset();
  for (size_t n = 0; n < sizes.size(); ++n) {
    SCOPED_TRACE(sizes[n]);
    const auto page = stored(file, pageUrl(int(n)));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->Content == content(n, sizes[n]));
  }
}

// A handler that reaches the main thread during the save is served at once,
// not after the main thread's wait step.
TEST_F(SaveTest, HandlersThatCallTheMainThreadAreServedAtOnce) {
  doc = wired(file);
  doc->Timing.SaveWaitStep = std::chrono::minutes(1);
  doc->SetContent(pageUrl(1), "one");
  int calls = 0;
  doc->OnSaveFiles = [&](TNimbDocument&, TVaultStorage&) {
    for (int i = 0; i < 3; ++i) mainThreadInvoker().invoke([&] { ++calls; });
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(doc->Save(false));
  EXPECT_EQ(calls, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(SaveTest, SaveWithoutChangesStillWritesTheFiles) {
  doc = wired(file);
  ASSERT_TRUE(doc->Save(false));
  bool wroteFiles = false;
  doc->OnSaveFiles = [&](TNimbDocument&, TVaultStorage& s) {
    WriteStorageFile(s, "bookmarks", u"Bookmarks.dat", false);
    wroteFiles = true;
  };
  progress.clear();
  ASSERT_TRUE(doc->Save(false));
  EXPECT_TRUE(wroteFiles);
  EXPECT_EQ(progress, (std::vector<std::pair<std::string, int>>{{"Saving...", 0}}));
  EXPECT_EQ(fileGuid(file), doc->Guid());
}

TEST_F(SaveTest, DeletedPagesLeaveTheFile) {
  doc = wired(file);
  doc->SetContent(pageUrl(1), "one");
  doc->SetContent(pageUrl(2), "two");
  ASSERT_TRUE(doc->Save(false));
  doc->DeletePage(pageUrl(1));
  ASSERT_TRUE(doc->Save(false));
  doc.reset();
  EXPECT_FALSE(stored(file, pageUrl(1)));
  EXPECT_TRUE(stored(file, pageUrl(2)));
}

// A failed save keeps the project changed and every record that did not
// reach the file.
TEST_F(SaveTest, FailuresKeepChangedAndTheRecords) {
  struct Case {
    const char* name;
    bool damagedRecord;
    std::function<void(TNimbDocument&)> arrange;
    size_t recordsLeft;
  };
  const std::vector<Case> cases = {
      {"files hook raises", false,
       [](TNimbDocument& d) { d.OnSaveFiles = [](TNimbDocument&, TVaultStorage&) { throw Exception("no tree"); }; }, 3},
      {"settings hook raises", false,
       [](TNimbDocument& d) {
         d.OnSaveSettings = [](TNimbDocument&, MemIni&, bool) { throw Exception("no settings"); };
       },
       3},
      // Records are moved in name order: the damaged one is last.
      {"damaged record", true, [](TNimbDocument&) {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    events.clear();
    doc = wired(file);
    doc->SetContent(pageUrl(1), "one");
    doc->SetContent(pageUrl(2), "two");
    const std::u16string last = u"http://site.example/dir/zz.html";
    doc->SetContent(last, "zz");
    if (c.damagedRecord) {
      std::ofstream(TWorkFolder(doc->Folder()).RecordPath(StorageNameOf(last)), std::ios::trunc) << "xx";
    }
    c.arrange(*doc);
    EXPECT_FALSE(doc->Save(false));
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "end failed"}));
    EXPECT_TRUE(doc->Changed());
    EXPECT_NE(doc->SaveError(), "");
    EXPECT_EQ(doc->Status(), dsReady);
    EXPECT_EQ(records(*doc), c.recordsLeft);
    EXPECT_EQ(doc->GetContent(pageUrl(1)), "one");
    doc.reset();
  }
}

// Refuses the next opens of one file, passing every other call through.
class RefusedOpens final : public HostFileSystem {
public:
  std::u16string name;
  std::atomic<int> left{0};
  int32_t create(const std::u16string& n, bool overwrite, bool journal, std::unique_ptr<HostFile>& f) override {
    return posixHostFileSystem().create(n, overwrite, journal, f);
  }
  int32_t open(const std::u16string& n, bool& readOnly, bool journal, std::unique_ptr<HostFile>& f) override {
    if (n == name && left.load() > 0) {
      left.fetch_sub(1);
      return EIO;
    }
    return posixHostFileSystem().open(n, readOnly, journal, f);
  }
  int32_t remove(const std::u16string& n) override { return posixHostFileSystem().remove(n); }
  bool exists(const std::u16string& n) override { return posixHostFileSystem().exists(n); }
};

// The container is closed while Save As copies its file: whatever fails, the
// document is back on its old file, open and whole, and the Save As fails.
TEST_F(SaveTest, SaveAsThatFailsLeavesTheOldFileOpen) {
  RefusedOpens disk;
  disk.name = utf8ToUtf16(file);
  test::HostFileEvents hostEvents(disk);
  struct Unhook {
    ~Unhook() { SetProjectStorageHook(nullptr); }
  } unhook;
  // As root, only /proc refuses a new file.
  const std::string readOnly = geteuid() == 0 ? std::string("/proc") : dir / "ro";
  if (geteuid() != 0) {
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  }
  struct Case {
    const char* name;
    std::string target;
    int refusedOpens;
  };
  const std::vector<Case> cases = {
      {"the copy fails", readOnly + "/copy.mrv", 0},
      {"the reopen after the copy fails", dir / "copy.mrv", 1},
      {"the copy and the reopen fail", readOnly + "/copy.mrv", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    told.clear();
    doc = wired(file);
    doc->SetContent(pageUrl(1), "saved");
    ASSERT_TRUE(doc->Save(false));
    doc.reset();
    // Opened again with its file's opens under the test's control.
    SetProjectStorageHook([&](TVaultStorage& Storage) { hostEvents.bind(Storage); });
    doc = opened(file);
    doc->SetContent(pageUrl(2), "unsaved");
    doc->AskSaveFileName = [&](const std::string&, const std::string&, std::string& chosen) {
      chosen = c.target;
      return true;
    };
    disk.left.store(c.refusedOpens);
    EXPECT_FALSE(doc->SaveAs(false));
    EXPECT_EQ(disk.left.load(), 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].substr(0, told[0].find("Error description :")),
              "File Error|Unable to write the file to sepcified location.\r\n");
    EXPECT_FALSE(fs::exists(c.target));
    EXPECT_EQ(doc->GetDocName(), file);
    EXPECT_EQ(doc->GetContent(pageUrl(1)), "saved");
    EXPECT_EQ(doc->GetContent(pageUrl(2)), "unsaved");
    EXPECT_TRUE(doc->Save(false)) << doc->SaveError();
    doc.reset();
    SetProjectStorageHook(nullptr);
    doc = opened(file);
    EXPECT_EQ(doc->GetContent(pageUrl(1)), "saved");
    EXPECT_EQ(doc->GetContent(pageUrl(2)), "unsaved");
    doc.reset();
  }
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  if (geteuid() != 0) fs::permissions(readOnly, fs::perms::owner_all);
}

TEST_F(SaveTest, SaveWhileSavingIsRefused) {
  doc = wired(file);
  bool inner = true, innerAs = true;
  doc->AskSaveFileName = [&](const std::string&, const std::string&, std::string& chosen) {
    chosen = dir / "copy.mrv";
    return true;
  };
  doc->OnSaveBegin = [&](TNimbDocument& d) { inner = d.Save(false); };
  // Run by the waiting main thread while the save thread works.
  doc->OnSaveProgress = [&](TNimbDocument& d, const std::string&, uint8_t) { innerAs = d.SaveAs(true); };
  EXPECT_TRUE(doc->Save(false));
  EXPECT_FALSE(inner);
  EXPECT_FALSE(innerAs);
  EXPECT_FALSE(fs::exists(dir / "copy.mrv"));
}

TEST_F(SaveTest, AutoSaveOfUntitledNamesAFreshFile) {
  const fs::path cwd = fs::current_path();
  fs::create_directories(dir / "work");
  fs::current_path(dir / "work");
  fs::create_directories(dir / "XDG_DOCUMENTS_DIR");
  doc = wired("Untitled.mrv");
  doc->SetContent(pageUrl(1), "one");
  ASSERT_TRUE(doc->Save(true));
  const std::string name = doc->GetDocName();
  EXPECT_TRUE(std::regex_match(name, std::regex(dir / "XDG_DOCUMENTS_DIR" + "/autosave[0-9]{1,6}\\.mrv")))
      << name;
  doc.reset();
  EXPECT_EQ(stored(name, pageUrl(1))->Content, "one");
  fs::current_path(cwd);

  std::string unique;
  for (int i = 0; i < 20; ++i) {
    TNimbDocument::MakeUniqueFileName(dir / "work", "autosave", ".mrv", unique);
    EXPECT_FALSE(fs::exists(unique));
    EXPECT_TRUE(std::regex_match(unique, std::regex(dir / "work" + "/autosave[0-9]{1,6}\\.mrv")));
  }
}

TEST_F(SaveTest, UntitledWithoutAutoSaveAsksForAName) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  doc = wired("Untitled.mrv");
  std::string proposed = "unset";
  doc->AskSaveFileName = [&](const std::string& p, const std::string&, std::string&) {
    proposed = p;
    return false;
  };
  EXPECT_FALSE(doc->Save(false));
  EXPECT_EQ(proposed, "");  // an untitled name and no download folder
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(doc->Status(), dsReady);

  doc->AskSaveFileName = [&](const std::string&, const std::string&, std::string& chosen) {
    chosen = dir / "chosen.mrv";
    return true;
  };
  doc->SetContent(pageUrl(1), "one");
  EXPECT_TRUE(doc->Save(false));
  EXPECT_EQ(doc->GetDocName(), dir / "chosen.mrv");
  doc.reset();
  EXPECT_EQ(stored(dir / "chosen.mrv", pageUrl(1))->Content, "one");
  fs::current_path(cwd);
}

// The options' download folder names the proposed Save As file and the
// auto-saved one.
TEST_F(SaveTest, TheDownloadFolderNamesNewFiles) {
  RegistryStore registry(dir / "registry");
  OptionsEnvironment env;
  env.ConfigFolder = dir / "config";
  env.Registry = &registry;
  TOptions options(env);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  for (const std::string& folder : {dir / "downloads", dir / "downloads/"}) {
    SCOPED_TRACE(folder);
    options.Directories->SetDownDirectory(folder);
    doc = wired(dir / "Untitled0.mrv");
    doc->NimbOptions = &options;
    std::string proposed, initial;
    doc->AskSaveFileName = [&](const std::string& p, const std::string& i, std::string&) {
      proposed = p;
      initial = i;
      return false;
    };
    EXPECT_FALSE(doc->SaveAs(false));
    EXPECT_EQ(proposed, dir / "downloads/Untitled.mrv");
    EXPECT_EQ(initial, folder);
    doc.reset();

    doc = wired("Untitled.mrv");
    doc->NimbOptions = &options;
    ASSERT_TRUE(doc->Save(true));
    EXPECT_TRUE(std::regex_match(doc->GetDocName(), std::regex(dir / "downloads/autosave[0-9]{1,6}\\.mrv")))
        << doc->GetDocName();
    doc.reset();
  }
  fs::current_path(cwd);
}

// Save As keeps the project's settings as they are, changed since the last
// save or not: the copy is not read over them, and it is saved with them.
TEST_F(SaveTest, SaveAsKeepsTheSettingsChangedSinceTheLastSave) {
  std::string depth = "1", address = "offline:a.html";
  int loads = 0;
  auto hook = [&](TNimbDocument& d) {
    d.OnSaveSettings = [&](TNimbDocument&, MemIni& ini, bool) { ini.writeString("Rules", "Depth", depth); };
    d.OnLoadSettings = [&](TNimbDocument&, const MemIni& ini, bool) {
      ++loads;
      depth = ini.readString("Rules", "Depth", "");
    };
    d.OnLoadExtra = [&](TNimbDocument&, const MemIni& ini) { address = ini.readString("Extra", "WebAddress", ""); };
  };
  doc = wired(file);
  hook(*doc);
  ASSERT_TRUE(doc->Save(false));
  depth = "2";  // changed, not saved
  address = "offline:b.html";
  doc->AskSaveFileName = [&](const std::string&, const std::string&, std::string& chosen) {
    chosen = dir / "copy.mrv";
    return true;
  };
  loads = 0;
  ASSERT_TRUE(doc->SaveAs(false));
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(depth, "2");
  EXPECT_EQ(address, "offline:b.html");
  doc.reset();
  depth.clear();
  auto copy = std::make_unique<TNimbDocument>(false);
  hook(*copy);
  copy->SetFileName(dir / "copy.mrv");
  EXPECT_EQ(depth, "2");
}

TEST_F(SaveTest, SaveAsMakesACopyWithItsOwnGuid) {
  doc = wired(file);
  doc->SetContent(pageUrl(1), "saved");
  ASSERT_TRUE(doc->Save(false));
  doc.reset();
  doc = opened(file);
  const TGUID original = fileGuid(file);
  doc->SetContent(pageUrl(2), "unsaved");
  std::string proposed;
  const std::string copy = dir / "copy.mrv";
  doc->AskSaveFileName = [&](const std::string& p, const std::string&, std::string& chosen) {
    proposed = p;
    chosen = copy;
    return true;
  };
  ASSERT_TRUE(doc->SaveAs(false));
  EXPECT_EQ(proposed, file);
  EXPECT_EQ(doc->GetDocName(), copy);
  EXPECT_NE(fileGuid(copy), original);
  EXPECT_EQ(fileGuid(copy), doc->Guid());
  EXPECT_EQ(fileGuid(file), original);
  EXPECT_EQ(stored(copy, pageUrl(2))->Content, "unsaved");
  EXPECT_FALSE(stored(file, pageUrl(2)));
  doc.reset();

  // Both open side by side, each with its own work folder.
  auto first = opened(file);
  auto second = opened(copy);
  EXPECT_NE(first->Folder(), second->Folder());
  EXPECT_EQ(first->GetContent(pageUrl(1)), "saved");
  EXPECT_EQ(second->GetContent(pageUrl(2)), "unsaved");
}

// A page whose store is held while Save As moves the work folder, then let
// go: once the crawl confirms it, the copy has it Ready with its bytes, and
// the links queued before and after the move stay queued; the old folder is
// not made again. Held at the write of its content (its file takes its place
// after the move) and at the journal entry that drops its queued record (its
// file in place before the move; the disk answers once links were queued
// after the move, or Save As waits for it).
TEST_F(SaveTest, APageStoredWhileSaveAsMovesTheWorkFolderIsKept) {
  IDocument::TLinkFields queued;
  queued.State = lsQueue;
  queued.Level = 1;
  for (const bool atJournal : {false, true}) {
    SCOPED_TRACE(atJournal ? "held at its journal entry" : "held at its content");
    const std::string copy = dir / (atJournal ? "copy-j.mrv" : "copy-c.mrv");
    fs::remove(file);
    doc = wired(file);
    std::vector<std::u16string> links;
    auto queueLinks = [&](int From, int Count) {
      std::vector<std::pair<std::u16string, IDocument::TLinkFields>> run;
      for (int n = From; n < From + Count; ++n) {
        run.emplace_back(pageUrl(n), queued);
        links.push_back(pageUrl(n));
      }
      doc->SetFieldsRun(run);
    };
    doc->SetContent(pageUrl(1000), "saved before");
    ASSERT_TRUE(doc->Save(false)) << doc->SaveError();
    queueLinks(0, 40);
    const std::u16string page = links[7];
    links.erase(links.begin() + 7);
    const std::string bytes = "<html>" + std::string(77777, 'c') + "</html>";
    const std::string oldFolder = doc->Folder();
    // The entry that drops a record: its head, the path's size, the path.
    const size_t heldWrite =
        atJournal ? 8 + 4 + TWorkFolder(oldFolder).RecordPath(StorageNameOf(page)).size() - oldFolder.size() - 1
                  : bytes.size();
    std::optional<test::HeldRecordWrite> hold(std::in_place, heldWrite);
    std::thread store([&] {
      FetchContent content;
      content.Append(bytes);
      doc->StorePage(page, u"text/html", 45000.0, &content, std::nullopt);
    });
    ASSERT_TRUE(hold->WaitHeld(std::chrono::minutes(1)));
    std::thread disk;
    if (atJournal) disk = std::thread([&] { hold->LetGoOnSignal(std::chrono::seconds(1)); });
    doc->AskSaveFileName = [&](const std::string&, const std::string&, std::string& chosen) {
      chosen = copy;
      return true;
    };
    const bool savedAs = doc->SaveAs(false);
    queueLinks(100, 80);
    hold->Signal();
    hold->LetGo();
    store.join();
    if (disk.joinable()) disk.join();
    hold.reset();
    ASSERT_TRUE(savedAs);
    ASSERT_EQ(doc->GetDocName(), copy);
    EXPECT_NE(doc->Folder(), oldFolder);
    EXPECT_FALSE(fs::exists(oldFolder));
    // Its found links filed: the crawl confirms it.
    doc->SetLinkStates({page}, lsReady);
    ASSERT_TRUE(doc->Save(false)) << doc->SaveError();
    auto expectWhole = [&](const std::optional<std::string>& Content) {
      EXPECT_TRUE(Content == bytes) << (Content ? Content->size() : 0) << " bytes, " << bytes.size() << " expected";
    };
    EXPECT_EQ(doc->GetLinkState(page), lsReady);
    expectWhole(doc->GetContent(page));
    EXPECT_EQ(doc->TakeWriteErrors().Count, 0);
    doc.reset();
    const std::optional<TFileContentInfo> saved = stored(copy, page);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->State, lsReady);
    expectWhole(saved->Content);
    doc = opened(copy);
    EXPECT_EQ(doc->GetLinkState(page), lsReady);
    expectWhole(doc->GetContent(page));
    for (const std::u16string& link : links) EXPECT_EQ(doc->GetLinkState(link), lsQueue) << utf16ToUtf8(link);
    EXPECT_EQ(doc->GetContent(pageUrl(1000)), "saved before");
    doc.reset();
  }
}

// A store that made its temporary files' folder and is about to make its
// file there when Save As moves the whole folder away: the page is written in
// the folder's new place, not lost to a write error.
TEST_F(SaveTest, APageWhoseTemporaryFolderSaveAsMovesAwayIsKept) {
  const std::string copy = dir / "copy.mrv";
  doc = wired(file);
  ASSERT_TRUE(doc->Save(false)) << doc->SaveError();
  IDocument::TLinkFields queued;
  queued.State = lsQueue;
  queued.Level = 1;
  const std::u16string page = pageUrl(3);
  doc->SetFieldsRun({{page, queued}, {pageUrl(4), queued}});
  const std::string oldFolder = doc->Folder();
  fs::remove_all(oldFolder + "/" + std::string(project::kWorkFolderTemp));
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, released = false;
  SetTempFolderMadeHook([&](const std::string&) {
    std::unique_lock lock(mutex);
    if (held) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  const std::string bytes = "<html>" + std::string(50000, 'm') + "</html>";
  std::string storeError;
  std::thread store([&] {
    FetchContent content;
    content.Append(bytes);
    try {
      doc->StorePage(page, u"text/html", 45000.0, &content, std::nullopt);
    } catch (const std::exception& e) {
      storeError = e.what();
    }
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(1), [&] { return held; }));
  }
  doc->AskSaveFileName = [&](const std::string&, const std::string&, std::string& chosen) {
    chosen = copy;
    return true;
  };
  const bool savedAs = doc->SaveAs(false);
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  store.join();
  SetTempFolderMadeHook(nullptr);
  EXPECT_EQ(storeError, "");
  ASSERT_TRUE(savedAs);
  EXPECT_NE(doc->Folder(), oldFolder);
  EXPECT_EQ(doc->TakeWriteErrors().Count, 0);
  doc->SetLinkStates({page}, lsReady);
  ASSERT_TRUE(doc->Save(false)) << doc->SaveError();
  doc.reset();
  doc = opened(copy);
  EXPECT_EQ(doc->GetLinkState(page), lsReady);
  const std::optional<std::string> content = doc->GetContent(page);
  EXPECT_TRUE(content == bytes) << (content ? content->size() : 0) << " bytes, " << bytes.size() << " expected";
  EXPECT_EQ(doc->GetLinkState(pageUrl(4)), lsQueue);
  doc.reset();
}

TEST_F(SaveTest, SaveAsOntoItselfOrIntoAReadOnlyFolder) {
  doc = wired(file);
  doc->SetContent(pageUrl(1), "saved");
  ASSERT_TRUE(doc->Save(false));
  const auto size = fs::file_size(file);

  // The attached file under another spelling: nothing is copied.
  doc->AskSaveFileName = [&](const std::string&, const std::string&, std::string& chosen) {
    chosen = dir.path() + "/./p.mrv";
    return true;
  };
  ASSERT_TRUE(doc->SaveAs(true));
  EXPECT_EQ(fs::file_size(file), size);
  EXPECT_EQ(doc->GetContent(pageUrl(1)), "saved");
  EXPECT_TRUE(told.empty());

  // A folder no one may write in (as root, only /proc is such a folder).
  std::string readOnly = dir / "ro";
  if (geteuid() == 0) {
    readOnly = "/proc";
  } else {
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  }
  doc->AskSaveFileName = [&](const std::string&, const std::string&, std::string& chosen) {
    chosen = readOnly + "/copy.mrv";
    return true;
  };
  EXPECT_FALSE(doc->SaveAs(false));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].substr(0, told[0].find("Error description :")),
            "File Error|Unable to write the file to sepcified location.\r\n");
  EXPECT_EQ(doc->GetDocName(), file);
  EXPECT_FALSE(fs::exists(readOnly + "/copy.mrv"));
  EXPECT_TRUE(events == (std::vector<std::string>{"begin", "end ok"}));
  if (geteuid() != 0) {
    EXPECT_TRUE(fs::is_empty(readOnly));
    fs::permissions(readOnly, fs::perms::owner_all);
  }
  // Still a working project on its old file.
  doc->SetContent(pageUrl(2), "more");
  EXPECT_TRUE(doc->Save(false));
}

// Save As onto the file of a project that is open, in this process or in
// another, is refused and says why: both files stay as they were, and the
// open project goes on saving into its own file. Once it is closed, the same
// Save As goes through.
TEST_F(SaveTest, SaveAsOntoAnotherOpenProjectIsRefused) {
  const std::string other = dir / "other.mrv";
  auto bytes = [](const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  enum class Holder { SavedHere, NeverSavedHere, OpenInAnotherProcess };
  struct Case {
    const char* name;
    Holder holder;
    // The other project is made first, on a home whose cache folder does not
    // exist yet, as on a first start.
    bool newCacheFolder;
  };
  const Case cases[] = {
      {"open here, saved", Holder::SavedHere, false},
      {"open here, never saved", Holder::NeverSavedHere, false},
      {"open in another process", Holder::OpenInAnotherProcess, false},
      {"open here, never saved, made before the cache folder was", Holder::NeverSavedHere, true},
      {"open here, saved, made before the cache folder was", Holder::SavedHere, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.holder == Holder::OpenInAnotherProcess && mv::kThreadSanitizer) continue;
    fs::remove(file);
    fs::remove(other);
    told.clear();
    std::unique_ptr<TNimbDocument> first;
    if (c.newCacheFolder) {
      const fs::path home = dir / ("home" + std::to_string(++round));
      ASSERT_TRUE(fs::create_directory(home));
      const std::string cache = home / ".cache";
      setenv("XDG_CACHE_HOME", cache.c_str(), 1);
      first = wired(other);
    }
    doc = wired(file);
    doc->SetContent(pageUrl(1), "mine");
    ASSERT_TRUE(doc->Save(false));
    doc->SetContent(pageUrl(2), "mine, not saved yet");

    std::unique_ptr<TNimbDocument> held;
    pid_t child = -1;
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    {
      auto o = first ? std::move(first) : wired(other);
      o->SetContent(pageUrl(1), "theirs");
      if (c.holder != Holder::NeverSavedHere) {
        ASSERT_TRUE(o->Save(false));
      }
      if (c.holder == Holder::OpenInAnotherProcess) {
        o.reset();
        child = fork();
        if (child == 0) {
          auto d = std::make_unique<TNimbDocument>(false);
          if (!d->Open(other) || !invoker.pumpUntil([&] { return d->Status() == dsReady; })) _exit(1);
          char b = 1;
          (void)!write(ready[1], &b, 1);
          (void)!read(done[0], &b, 1);
          d.reset();
          _exit(0);
        }
        char b = 0;
        ASSERT_EQ(read(ready[0], &b, 1), 1);
      } else {
        held = std::move(o);
      }
    }
    const std::string mineBefore = bytes(file), theirsBefore = bytes(other);
    doc->AskSaveFileName = [&](const std::string&, const std::string&, std::string& chosen) {
      chosen = other;
      return true;
    };
    EXPECT_FALSE(doc->SaveAs(false));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "File Error|Unable to write the file to sepcified location.\r\nError description :\"" + other +
                           "\" is a project open in Mirravane. Close it first, or choose another name.");
    EXPECT_EQ(doc->GetDocName(), file);
    EXPECT_TRUE(bytes(file) == mineBefore);
    EXPECT_TRUE(bytes(other) == theirsBefore);

    // The open project still saves into its own file.
    if (held) {
      held->SetContent(pageUrl(3), "theirs, later");
      ASSERT_TRUE(held->Save(false)) << held->SaveError();
      held.reset();
    } else {
      char b = 1;
      ASSERT_EQ(write(done[1], &b, 1), 1);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    EXPECT_EQ(stored(other, pageUrl(1))->Content, "theirs");
    if (c.holder != Holder::OpenInAnotherProcess) {
      EXPECT_EQ(stored(other, pageUrl(3))->Content, "theirs, later");
    }

    // Closed: the Save As goes through.
    told.clear();
    ASSERT_TRUE(doc->SaveAs(false));
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(doc->GetDocName(), other);
    doc.reset();
    EXPECT_EQ(stored(other, pageUrl(1))->Content, "mine");
    EXPECT_EQ(stored(other, pageUrl(2))->Content, "mine, not saved yet");
  }
}

// Another instance's hold is seen whatever part of the cache folder was
// missing when that instance took it, as on a first start.
TEST_F(SaveTest, AProjectFileHeldInAnotherProcessIsSeenOnAFirstStart) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "forks a threaded process, which ThreadSanitizer does not follow";
  const struct {
    const char* name;
    const char* made;   // made before the hold, under the test folder
    const char* cache;  // the cache folder, under the test folder
  } cases[] = {
      {"cache folder there", "home1/.cache", "home1/.cache"},
      {"home without its cache folder", "home2", "home2/.cache"},
      {"cache folder two levels down missing", "home3", "home3/.local/cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::create_directories(dir / c.made));
    setenv("XDG_CACHE_HOME", (dir / c.cache).c_str(), 1);
    const std::string project = fs::path(dir / c.made) / "held.mrv";
    std::ofstream(project) << "project";
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
      TProjectFileHold hold;
      char b = hold.Hold(project) ? 1 : 0;
      (void)!write(ready[1], &b, 1);
      (void)!read(done[0], &b, 1);
      _exit(0);
    }
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    EXPECT_EQ(b, 1);
    EXPECT_TRUE(ProjectFileHeld(project));
    ASSERT_EQ(write(done[1], &b, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
    EXPECT_FALSE(ProjectFileHeld(project));
  }
}

// A project file that cannot be made says which file.
TEST_F(SaveTest, AProjectFileThatCannotBeMadeIsNamed) {
  const std::string plain = dir / "plain";
  std::ofstream(plain) << "not a folder";
  const std::string name = plain + "/p.mrv";
  auto d = std::make_unique<TNimbDocument>(false);
  try {
    d->SetFileName(name);
    ADD_FAILURE() << "made";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + name + "\". Not a directory");
  }
}

TEST_F(SaveTest, Templates) {
  doc = wired(file);
  EXPECT_TRUE(doc->SaveAsTemplate("none.template"));  // no templates: nothing to do

  TNimbTemplates templates;
  fs::create_directories(dir / "templates");
  templates.SetTemplateFolder(dir / "templates/");
  doc->Templates = &templates;
  doc->OnSaveSettings = [&](TNimbDocument&, MemIni& ini, bool Template) {
    EXPECT_TRUE(Template);
    ini.writeString("Rules", "Depth", "3");
  };
  ASSERT_TRUE(doc->SaveAsTemplate("mine.template"));
  const std::string path = dir / "templates/mine.template";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  MemIni written;
  written.loadFromFile(path);
  EXPECT_EQ(written.readString("Rules", "Depth", ""), "3");

  for (const char* bad : {"../x.template", "a/b.template", "a\\b.template", ".", "..", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(doc->SaveAsTemplate(bad));
  }
  EXPECT_FALSE(fs::exists(dir / "x.template"));
  EXPECT_EQ(templates.Count(), 1);

  doc->SetChanged(false);
  std::string applied;
  doc->OnLoadSettings = [&](TNimbDocument&, const MemIni& ini, bool Template) {
    EXPECT_TRUE(Template);
    applied = ini.readString("Rules", "Depth", "");
  };
  doc->ApplyTemplate("mine.template");
  EXPECT_EQ(applied, "3");
  EXPECT_FALSE(doc->Changed());
  EXPECT_THROW(doc->ApplyTemplate("Mine.template"), EListError);
}

// Eight threads write pages while the main thread saves: every write ends in
// the file or in the work folder, and a last save takes them all.
TEST_F(SaveTest, SaveDuringWritesFromEightThreads) {
  doc = wired(file);
  ASSERT_TRUE(doc->Save(false));
  constexpr int kThreads = 8, kPages = 6, kRounds = 30;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 1; i <= kRounds; ++i)
        for (int p = 0; p < kPages; ++p)
          doc->SetContent(pageUrl(t * 100 + p), std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (int s = 0; s < 3; ++s) EXPECT_TRUE(doc->Save(false));
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int p = 0; p < kPages; ++p)
      EXPECT_EQ(doc->GetContent(pageUrl(t * 100 + p)), std::to_string(t) + ":" + std::to_string(kRounds));
  EXPECT_TRUE(doc->Changed() || records(*doc) == 0);
  ASSERT_TRUE(doc->Save(false));
  EXPECT_EQ(records(*doc), 0u);
  doc.reset();
  for (int t = 0; t < kThreads; ++t)
    for (int p = 0; p < kPages; ++p)
      EXPECT_EQ(stored(file, pageUrl(t * 100 + p))->Content, std::to_string(t) + ":" + std::to_string(kRounds));
}

// A child saving is killed (SIGKILL) before each step of its save; reopening
// the project shows every change, from the file or from the work folder. A
// file without a GUID (an older program's) is cut off in its first save,
// which is the one that writes the GUID in.
TEST_F(SaveTest, KilledAtEachStepOfASaveLosesNothing) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "forks a threaded process, which ThreadSanitizer does not follow";
  for (const bool withGuid : {true, false}) {
    SCOPED_TRACE(withGuid ? "a file with a GUID" : "a file without a GUID");
    auto setUp = [&] {
      fs::remove(file);
      doc = wired(file);
      for (int n = 1; n <= 4; ++n) doc->SetContent(pageUrl(n), "old " + std::to_string(n));
      ASSERT_TRUE(doc->Save(false));
      doc.reset();
      if (!withGuid) {
        ASSERT_NO_FATAL_FAILURE(dropGuid(file));
      }
    };
    auto change = [](TNimbDocument& d) {
      d.SetContent(pageUrl(1), std::string(30000, 'n'));
      d.SetContent(pageUrl(2), "new 2");
      d.SetContent(pageUrl(5), "new 5");
      d.DeletePage(pageUrl(3));
    };
    // The steps of one save, counted in a child.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    setUp();
    if (fork() == 0) {
      auto d = std::make_unique<TNimbDocument>(false);
      if (!d->Open(file) || !invoker.pumpUntil([&] { return d->Status() == dsReady; })) _exit(1);
      change(*d);
      int steps = 0;
      d->OnSaveStep = [&](const char*) { ++steps; };
      if (!d->Save(false)) _exit(2);
      (void)!write(pipeFds[1], &steps, sizeof steps);
      _exit(0);
    }
    int steps = 0;
    ASSERT_EQ(read(pipeFds[0], &steps, sizeof steps), ssize_t(sizeof steps));
    close(pipeFds[0]);
    close(pipeFds[1]);
    wait(nullptr);
    ASSERT_GT(steps, 10);

    for (int k = 0; k <= steps; ++k) {
      SCOPED_TRACE(testing::Message() << "killed before step " << k);
      setUp();
      const pid_t pid = fork();
      if (pid == 0) {
        auto d = std::make_unique<TNimbDocument>(false);
        if (!d->Open(file) || !invoker.pumpUntil([&] { return d->Status() == dsReady; })) _exit(1);
        change(*d);
        int step = 0;
        d->OnSaveStep = [&](const char*) {
          if (step++ == k) kill(getpid(), SIGKILL);
        };
        (void)d->Save(false);
        kill(getpid(), SIGKILL);  // never closed: the work folder stays
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      doc = opened(file);
      // A trash the save left goes in the background.
      EXPECT_TRUE(invoker.pumpUntil([&] { return !fs::exists(doc->Folder() + "/.trash"); }, std::chrono::seconds(60)));
      EXPECT_EQ(doc->GetContent(pageUrl(1)), std::string(30000, 'n'));
      EXPECT_EQ(doc->GetContent(pageUrl(2)), "new 2");
      EXPECT_FALSE(doc->Contains(pageUrl(3), kAllLinkStates));
      EXPECT_EQ(doc->GetContent(pageUrl(4)), "old 4");
      EXPECT_EQ(doc->GetContent(pageUrl(5)), "new 5");
      // And a save completes the file.
      ASSERT_TRUE(doc->Save(false));
      doc.reset();
      EXPECT_EQ(stored(file, pageUrl(1))->Content, std::string(30000, 'n'));
      EXPECT_FALSE(stored(file, pageUrl(3)));
      EXPECT_EQ(stored(file, pageUrl(5))->Content, "new 5");
    }
  }
}

// A file that holds no GUID (an older program wrote it) finds, after a crash,
// the work folder of its last open: what a download stored before its first
// save comes back. Another file put at that path does not take that folder.
TEST_F(SaveTest, AFileWithoutAGuidGetsBackWhatWasStoredBeforeACrash) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "forks a threaded process, which ThreadSanitizer does not follow";
  auto withoutGuid = [&](const std::string& Name, const std::string& Page) {
    auto d = wired(Name);
    d->SetContent(pageUrl(1), Page);
    ASSERT_TRUE(d->Save(false));
    d.reset();
    dropGuid(Name);
  };
  ASSERT_NO_FATAL_FAILURE(withoutGuid(file, "old 1"));
  const pid_t pid = fork();
  if (pid == 0) {
    auto d = std::make_unique<TNimbDocument>(false);
    if (!d->Open(file) || !invoker.pumpUntil([&] { return d->Status() == dsReady; })) _exit(1);
    d->SetContent(pageUrl(2), "stored before the crash");
    kill(getpid(), SIGKILL);  // never saved, never closed
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  doc = opened(file);
  EXPECT_EQ(doc->GetContent(pageUrl(1)), "old 1");
  EXPECT_EQ(doc->GetContent(pageUrl(2)), "stored before the crash");
  const std::string folder = doc->Folder();
  // The save writes the GUID that named the folder.
  ASSERT_TRUE(doc->Save(false));
  EXPECT_EQ(fileGuid(file), doc->Guid());
  doc.reset();

  // Another GUID-less file at that path: a folder of its own.
  fs::remove(file);
  ASSERT_NO_FATAL_FAILURE(withoutGuid(file, "other 1"));
  doc = opened(file);
  EXPECT_NE(doc->Folder(), folder);
  EXPECT_EQ(doc->GetContent(pageUrl(1)), "other 1");
  EXPECT_FALSE(doc->Contains(pageUrl(2), kAllLinkStates));
}

// A close right after a save leaves the records the save moved, and the rest
// of the work folder, to the background: the folder goes aside at once and is
// deleted afterwards. A program killed before that leaves them for the next
// start, which deletes them; the project opens with every page.
TEST_F(SaveTest, ACloseLeavesTheWorkFolderToTheBackground) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "forks a threaded process, which ThreadSanitizer does not follow";
  constexpr int kPages = 2000;
  doc = wired(file);
  for (int n = 0; n < kPages; ++n) doc->SetContent(pageUrl(n), "content " + std::to_string(n));
  ASSERT_TRUE(doc->Save(false));
  const std::string work = doc->Folder();
  const std::string discarded = fs::path(work).parent_path() / ".trash";
  {
    test::DiscardedFoldersHeld held;
    doc->SetContent(pageUrl(kPages), "never saved");
    doc.reset();
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(test::entriesIn(discarded), 1u);
  }
  ASSERT_TRUE(test::discardedFoldersDeleted());
  EXPECT_EQ(test::entriesIn(discarded), 0u);

  // Killed with its work folder aside and not deleted.
  const pid_t pid = fork();
  if (pid == 0) {
    auto d = std::make_unique<TNimbDocument>(false);
    if (!d->Open(file) || !invoker.pumpUntil([&] { return d->Status() == dsReady; })) _exit(1);
    d->SetContent(pageUrl(1), "changed");
    if (!d->Save(false)) _exit(2);
    test::DiscardedFoldersHeld held;
    d.reset();
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_EQ(test::entriesIn(discarded), 1u);
  doc = opened(file);
  EXPECT_TRUE(invoker.pumpUntil([&] { return test::entriesIn(discarded) == 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(doc->GetContent(pageUrl(0)), "content 0");
  EXPECT_EQ(doc->GetContent(pageUrl(1)), "changed");
  EXPECT_EQ(doc->GetContent(pageUrl(kPages - 1)), "content " + std::to_string(kPages - 1));
  EXPECT_FALSE(doc->Contains(pageUrl(kPages), kAllLinkStates));
}

// URLs that the local path rule gives one storage name (a folder's page and its
// index.html, and letter-case twins on a server that tells them apart) keep one
// page each: through writes, a save, a reopen and the deletion of one of them.
TEST_F(SaveTest, PagesThatShareAStorageNameKeepOnePageEach) {
  const std::u16string pages[] = {u"http://site.example/d/index.html", u"http://site.example/d/",
                                  u"http://site.example/D/Index.html", u"http://site.example/d/INDEX.HTML"};
  auto content = [](size_t i) { return "page " + std::to_string(i); };
  auto expectPages = [&](TNimbDocument& d, const std::vector<size_t>& present, const char* when) {
    SCOPED_TRACE(when);
    for (size_t i = 0; i < std::size(pages); ++i) {
      const bool there = std::find(present.begin(), present.end(), i) != present.end();
      EXPECT_EQ(d.Contains(pages[i], kAllLinkStates), there) << i;
      if (there) {
        EXPECT_EQ(d.GetContent(pages[i]).value_or("?"), content(i)) << i;
      }
    }
  };
  doc = wired(file);
  for (size_t i = 0; i < std::size(pages); ++i) {
    doc->SetContent(pages[i], content(i));
    doc->SetLinkState(pages[i], lsReady);
  }
  expectPages(*doc, {0, 1, 2, 3}, "written");
  ASSERT_TRUE(doc->Save(false));
  expectPages(*doc, {0, 1, 2, 3}, "saved");
  doc.reset();
  doc = opened(file);
  expectPages(*doc, {0, 1, 2, 3}, "reopened");

  // The deletion of the first frees no slot before the others.
  doc->DeletePage(pages[0]);
  expectPages(*doc, {1, 2, 3}, "one deleted");
  doc->SetLinkState(pages[2], lsDeleted);
  expectPages(*doc, {1, 3}, "two deleted");
  ASSERT_TRUE(doc->Save(false));
  doc.reset();
  doc = opened(file);
  expectPages(*doc, {1, 3}, "two deleted, reopened");
  doc->SetContent(pages[0], content(0));
  doc->SetLinkState(pages[0], lsReady);
  expectPages(*doc, {0, 1, 3}, "written again");
  ASSERT_TRUE(doc->Save(false));
  doc.reset();
  doc = opened(file);
  expectPages(*doc, {0, 1, 3}, "written again, reopened");
}

}  // namespace
}  // namespace mv
