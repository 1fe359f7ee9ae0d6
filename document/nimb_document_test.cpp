// The project document's field jobs, Contains and ListFiles over pages held
// as records, as container files, as both, and marked deleted; write
// failures; jobs from many threads.

#include "document/nimb_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "document/project_file.h"
#include "document/save_marker.h"
#include "document/work_folder.h"
#include "engine/fetch_content.h"
#include "engine/links_index.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/mem_ini.h"
#include "foundation/message_dlg.h"
#include "foundation/password_cipher.h"
#include "foundation/temp_folder_test_support.h"
#include "storage/vault_storage.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class NimbDocumentTest : public ::testing::Test {
protected:
  test::TempFolder dir;
  std::string savedCache, savedDocs;
  bool hadCache = false, hadDocs = false;
  std::string file = dir / "p.mrv";
  std::unique_ptr<TNimbDocument> doc;

  void SetUp() override {
    if (const char* old = getenv("XDG_CACHE_HOME")) {
      hadCache = true;
      savedCache = old;
    }
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    if (const char* old = getenv("XDG_DOCUMENTS_DIR")) {
      hadDocs = true;
      savedDocs = old;
    }
    setenv("XDG_DOCUMENTS_DIR", (dir / "docs").c_str(), 1);
  }
  void TearDown() override {
    doc.reset();
    if (hadCache)
      setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
    if (hadDocs)
      setenv("XDG_DOCUMENTS_DIR", savedDocs.c_str(), 1);
    else
      unsetenv("XDG_DOCUMENTS_DIR");
  }

  // Changes the project file while no document has it open.
  void edit(const std::function<void(TVaultStorage&)>& change) {
    TVaultStorage s;
    SetupProjectStorage(s);
    s.SetFileName(utf8ToUtf16(file));
    s.Open(project::kOpenOrCreate);
    change(s);
    s.Close();
  }
  // Container files, written before the document attaches the file.
  void container(const std::vector<TFileContentInfo>& pages) {
    edit([&](TVaultStorage& s) {
      for (const auto& r : pages) {
        std::string bytes;
        WritePageRecord(bytes, r);
        WriteStorageFile(s, bytes, StorageNameOf(ansiToUtf16(r.URL)), true);
      }
    });
  }
  void open() {
    doc = std::make_unique<TNimbDocument>();
    doc->SetFileName(file);
  }
  // A container file with a URL tag and nothing else.
  void bareFile(const std::u16string& url) {
    edit([&](TVaultStorage& s) {
      const std::u16string name = StorageNameOf(url);
      s.ForceDirectories(name.substr(0, name.rfind(u'\\')));
      TVaultStream(s, name, 0xFFFF).Close();
      s.SetFileTag(name, project::tagURL, url.data(), uint32_t(url.size() * 2));
    });
  }
  static TFileContentInfo page(const std::string& url, int32_t state, std::string content = "stored") {
    TFileContentInfo r;
    r.URL = url;
    r.BaseURL = "http://site.example/";
    r.State = state;
    r.Level = 2;
    r.Date = 45000.5;
    r.ContentType = "text/html";
    r.Content = std::move(content);
    return r;
  }
  std::string recordPath(const std::u16string& url) {
    return TWorkFolder(doc->Folder()).RecordPath(StorageNameOf(url));
  }
  // Runs Job in a thread while this one holds the document lock shared, and
  // in another a write of URL's reason, which must wait for the reader: the
  // job ends while the reader holds the lock.
  void expectEndsBesideAReader(const std::function<void()>& Job, const std::u16string& URL) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, written = false;
    std::thread job, write;
    {
      std::shared_lock reader(DocumentLock());
      job = std::thread([&] {
        Job();
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
      });
      write = std::thread([&] {
        doc->SetReason(URL, u"written after the reader");
        std::lock_guard lock(mutex);
        written = true;
        ended.notify_all();
      });
      std::unique_lock lock(mutex);
      EXPECT_TRUE(ended.wait_for(lock, 10s, [&] { return done; }));
      EXPECT_FALSE(written);
    }
    job.join();
    write.join();
  }
};

const std::u16string kContainer = u"http://site.example/container.html";
const std::u16string kRecord = u"http://site.example/record.html";
const std::u16string kBoth = u"http://site.example/both.html";
const std::u16string kDeleted = u"http://site.example/deleted.html";
const std::u16string kNoState = u"http://site.example/nostate.html";
const std::u16string kNowhere = u"http://site.example/nowhere.html";

// One table over the four ways a page is held.
TEST_F(NimbDocumentTest, RecordContainerBothDeleted) {
  container({page("http://site.example/container.html", lsReady), page("http://site.example/both.html", lsFailed),
             page("http://site.example/deleted.html", lsReady)});
  bareFile(kNoState);
  open();
  doc->SetLinkState(kRecord, lsQueue);
  doc->SetLinkState(kBoth, lsReady);
  doc->DeletePage(kDeleted);

  std::vector<std::u16string> all, ready;
  doc->ListFiles(all, u"", u"*", true, false);
  doc->ListFiles(ready, u"", u"*", true, true);
  auto listed = [](const std::vector<std::u16string>& l, const std::u16string& u) {
    return std::count(l.begin(), l.end(), u);
  };

  struct Case {
    const char* name;
    std::u16string url;
    bool containsAll, containsReady;
    TNimbLinkState state;
    int inAll, inReady;
  };
  const Case cases[] = {
      {"container only", kContainer, true, true, lsReady, 1, 1},
      {"record only", kRecord, true, false, lsQueue, 1, 0},
      {"both: the record wins", kBoth, true, true, lsReady, 1, 1},
      {"deleted record hides the container file", kDeleted, false, false, lsReady, 0, 0},
      {"container file without a state", kNoState, true, true, lsReady, 1, 1},
      {"stored nowhere", kNowhere, false, false, lsReady, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(doc->Contains(c.url, kAllLinkStates), c.containsAll);
    EXPECT_EQ(doc->Contains(c.url, StateBit(lsReady)), c.containsReady);
    // The page read in one look-up where Contains holds, as GetPage reads it.
    for (const TNimbLinkStates states : {kAllLinkStates, StateBit(lsReady)}) {
      const std::optional<TFileContentInfo> got = doc->GetPage(c.url, states);
      ASSERT_EQ(got.has_value(), doc->Contains(c.url, states));
      if (!got) continue;
      const std::optional<TFileContentInfo> whole = doc->GetPage(c.url);
      ASSERT_TRUE(whole);
      EXPECT_EQ(got->Content, whole->Content);
      EXPECT_EQ(got->ContentType, whole->ContentType);
      EXPECT_EQ(got->State, whole->State);
    }
    EXPECT_EQ(doc->GetLinkState(c.url), c.state);
    EXPECT_EQ(listed(all, c.url), c.inAll);
    EXPECT_EQ(listed(ready, c.url), c.inReady);
  }
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(ready.size(), 3u);

  // Names, records first; the deleted page's container file stays hidden.
  std::vector<std::u16string> names;
  doc->ListFiles(names, u"", u"*", false, false);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], StorageNameOf(kBoth));
  EXPECT_EQ(names[1], StorageNameOf(kRecord));
}

// Contains remembers what it read; every write of a page is seen at once.
TEST_F(NimbDocumentTest, ContainsFollowsEveryWriteAfterAnAnswer) {
  container({page("http://site.example/container.html", lsReady), page("http://site.example/both.html", lsFailed)});
  open();
  doc->SetLinkState(kRecord, lsQueue);
  for (const std::u16string& url : {kContainer, kRecord, kBoth, kNowhere})
    (void)doc->Contains(url, StateBit(lsReady));  // answers now known

  doc->SetLinkState(kContainer, lsFailed);
  doc->SetLinkState(kRecord, lsReady);
  doc->DeletePage(kBoth);
  doc->SetLinkState(kNowhere, lsReady);

  struct Case {
    const char* name;
    std::u16string url;
    bool containsAll, containsReady;
  } const cases[] = {
      {"container page failed now", kContainer, true, false},
      {"record page ready now", kRecord, true, true},
      {"deleted now", kBoth, false, false},
      {"written now", kNowhere, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(doc->Contains(c.url, kAllLinkStates), c.containsAll);
    EXPECT_EQ(doc->Contains(c.url, StateBit(lsReady)), c.containsReady);
    EXPECT_EQ(doc->GetPage(c.url, kAllLinkStates).has_value(), c.containsAll);
    EXPECT_EQ(doc->GetPage(c.url, StateBit(lsReady)).has_value(), c.containsReady);
  }
}

TEST_F(NimbDocumentTest, WritingAContainerPageCopiesItIntoARecord) {
  container({page("http://site.example/container.html", lsQueue, "the content")});
  open();
  doc->SetChanged(false);
  doc->SetLinkState(kContainer, lsReady);
  EXPECT_TRUE(doc->Changed());
  TFileContentInfo r;
  ASSERT_TRUE(ReadPageRecordFile(recordPath(kContainer), r, true));
  EXPECT_EQ(r.Content, "the content");
  EXPECT_EQ(r.State, lsReady);
  EXPECT_EQ(r.BaseURL, "http://site.example/");
  EXPECT_EQ(r.Level, 2);
  EXPECT_EQ(r.Date, 45000.5);
  EXPECT_EQ(doc->GetContent(kContainer), "the content");
}

TEST_F(NimbDocumentTest, DeletedStateAndDeletePage) {
  container({page("http://site.example/container.html", lsReady)});
  open();
  doc->SetLinkState(kContainer, lsDeleted);
  EXPECT_FALSE(doc->Contains(kContainer, kAllLinkStates));
  EXPECT_EQ(doc->GetLinkState(kContainer), lsDeleted);

  doc->DeletePage(kNowhere);
  TFileContentInfo r;
  ASSERT_TRUE(ReadPageRecordFile(recordPath(kNowhere), r, false));
  EXPECT_TRUE(r.Deleted);
  EXPECT_EQ(r.URL, "http://site.example/nowhere.html");
}

TEST_F(NimbDocumentTest, ReadDefaults) {
  bareFile(kContainer);
  open();
  EXPECT_EQ(doc->GetDate(kContainer), TodayDate());
  doc->SetDate(kRecord, 0);
  EXPECT_EQ(doc->GetDate(kRecord), 0);

  EXPECT_EQ(doc->GetContent(kNowhere), std::optional<std::string>(""));
  EXPECT_EQ(doc->GetContent(u""), std::nullopt);
  EXPECT_EQ(doc->GetLevel(kNowhere), 0);
  EXPECT_EQ(doc->GetContentType(kNowhere), u"");
  doc->SetLevel(u"", 3);  // nothing
  std::vector<std::u16string> l;
  doc->ListFiles(l, u"", u"*", true, false);
  EXPECT_EQ(l, std::vector<std::u16string>({kRecord, kContainer}));
}

TEST_F(NimbDocumentTest, MasksAndPrefixes) {
  open();
  for (const char16_t* url : {u"http://site.example/a.html", u"http://site.example/B.HTML",
                              u"http://site.example/x:y.txt", u"http://other.example/c.html",
                              u"http://site.example/sub/d.html"})
    doc->SetLevel(url, 1);
  struct Case {
    const char* name;
    std::u16string url, mask;
    std::vector<std::u16string> expected;
  };
  const Case cases[] = {
      {"letter case aside", u"http://site.example/", u"*.html",
       {u"http://site.example/sub/d.html", u"http://site.example/a.html", u"http://site.example/B.HTML"}},
      {"question mark is no wildcard", u"http://site.example/", u"?.html", {}},
      {"a colon stands escaped", u"http://site.example/", u"x:y*", {u"http://site.example/x:y.txt"}},
      {"a folder below", u"http://site.example/sub/", u"*", {u"http://site.example/sub/d.html"}},
      {"another host", u"http://other.example/", u"*", {u"http://other.example/c.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::u16string> l;
    doc->ListFiles(l, c.url, c.mask, true, false);
    EXPECT_EQ(l, c.expected);
  }
}

// What the crawl controller reaches through the engine's document interface.
TEST_F(NimbDocumentTest, TheControllersInterface) {
  open();
  IDocument& engineSide = *doc;
  FetchContent content(8);  // spills to a temporary file past 8 bytes
  content.Append("<html>fetched page</html>");
  ASSERT_TRUE(content.Spilled());
  engineSide.SetContent(kRecord, content);
  engineSide.SetSize(kRecord, std::int64_t(5) << 32);
  EXPECT_EQ(doc->GetContent(kRecord), std::optional<std::string>("<html>fetched page</html>"));
  EXPECT_EQ(doc->GetSize(kRecord), INT32_MAX);
  engineSide.SetSize(kRecord, 1234);
  EXPECT_EQ(doc->GetSize(kRecord), 1234);

  std::vector<std::string> calls;
  TDocumentHooks hooks;
  hooks.OnLoadSettings = [&](const MemIni&, bool Template) { calls.push_back(Template ? "template" : "settings"); };
  hooks.OnRestoreLink = [&](const PNimbLink&, TNimbLinkState State) { calls.push_back("link " + std::to_string(State)); };
  hooks.OnSaveFiles = [&](TVaultStorage&) { calls.push_back("save files"); };
  engineSide.SetHooks(hooks);
  ASSERT_TRUE(doc->OnLoadSettings && doc->OnRestoreLink && doc->OnSaveFiles);
  EXPECT_FALSE(doc->OnLoadFiles);
  MemIni ini;
  doc->OnLoadSettings(*doc, ini, true);
  doc->OnRestoreLink(*doc, TNimbLink::Create(u"http://site.example/"), lsQueue);
  EXPECT_EQ(calls, (std::vector<std::string>{"template", "link 1"}));
}

// A write that cannot be stored keeps the old record, is counted, and is
// told to the main thread once per interval.
TEST_F(NimbDocumentTest, FailedWritesKeepTheRecordAndAreReported) {
  QueueInvoker invoker;
  setMainThreadInvoker(&invoker);
  open();
  std::vector<std::string> told;
  doc->OnWriteError = [&](TNimbDocument&, const std::string& e) { told.push_back(e); };
  doc->SetLevel(kRecord, 4);
  const std::string before = readBytes(recordPath(kRecord));
  // New records are written through the work folder's ".tmp" folder: a file
  // in its place makes those writes fail; fields written in place meet a
  // full disk.
  std::filesystem::remove_all(doc->Folder() + "/.tmp");
  std::ofstream(doc->Folder() + "/.tmp") << "x";
  SetRecordWriteFault([](size_t) { return ENOSPC; });
  doc->SetLevel(kRecord, 5);
  doc->SetSize(kRecord, 6);
  SetRecordWriteFault(nullptr);
  EXPECT_EQ(readBytes(recordPath(kRecord)), before);
  EXPECT_EQ(doc->GetLevel(kRecord), 4);
  ASSERT_TRUE(invoker.pumpUntil([&] { return !told.empty(); }, std::chrono::seconds(5)));
  invoker.processPending();
  EXPECT_EQ(told.size(), 1u);
  const auto errors = doc->TakeWriteErrors();
  EXPECT_EQ(errors.Count, 2);
  EXPECT_EQ(errors.FirstError, told[0]);
  EXPECT_FALSE(errors.FirstError.empty());
  EXPECT_EQ(doc->TakeWriteErrors().Count, 0);
  doc.reset();
  setMainThreadInvoker(nullptr);
}

// A link's fields given together are one record write: all of them land, and
// a write the disk refuses counts once and changes none of them.
TEST_F(NimbDocumentTest, ALinksFieldsAreOneRecordWrite) {
  QueueInvoker invoker;
  setMainThreadInvoker(&invoker);
  open();
  IDocument& engineSide = *doc;
  engineSide.SetFields(kRecord, {lsIgnored, 3, u"http://site.example/up.html", {}, u"no route", u"too deep"});
  auto fields = doc->GetPage(kRecord);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->State, lsIgnored);
  EXPECT_EQ(fields->Level, 3);
  EXPECT_EQ(fields->BaseURL, "http://site.example/up.html");
  EXPECT_EQ(fields->ErrorText, "no route");
  EXPECT_EQ(fields->Reason, "too deep");
  // Unset fields stay as they are.
  engineSide.SetFields(kRecord, {lsQueue, {}, {}, {}, {}, {}});
  fields = doc->GetPage(kRecord);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->State, lsQueue);
  EXPECT_EQ(fields->Level, 3);
  EXPECT_EQ(fields->Reason, "too deep");

  const std::string before = readBytes(recordPath(kRecord));
  std::filesystem::remove_all(doc->Folder() + "/.tmp");
  std::ofstream(doc->Folder() + "/.tmp") << "x";
  SetRecordWriteFault([](size_t) { return ENOSPC; });
  engineSide.SetFields(kRecord, {lsFailed, 7, u"http://site.example/other.html", {}, u"gone", {}});
  SetRecordWriteFault(nullptr);
  EXPECT_EQ(readBytes(recordPath(kRecord)), before);
  EXPECT_EQ(doc->TakeWriteErrors().Count, 1);
  invoker.processPending();
  doc.reset();
  setMainThreadInvoker(nullptr);
}

// A run of queued links' records leaves every page as the same records
// written one at a time do, wherever the page was held before; so does a run
// whose names were made beforehand (some of them for pages it does not write).
TEST_F(NimbDocumentTest, ARunOfRecordsReadsAsRecordsWrittenOneAtATime) {
  QueueInvoker invoker;
  setMainThreadInvoker(&invoker);
  container({page("http://site.example/container.html", lsReady), page("http://site.example/deleted.html", lsReady)});
  bareFile(kNoState);
  const std::vector<std::u16string> urls = {
      kContainer, kRecord, kDeleted, kNoState, kNowhere,
      u"http://site.example/NOWHERE.html",       // the same storage name: the next slot
      u"http://site.example/\u4e2d\u6587.html",  // not spelled in 8 bits
      kNowhere,                                  // twice in one run
  };
  struct Read {
    bool held = false;
    TFileContentInfo info;
  };
  auto readAll = [&] {
    std::vector<Read> all;
    for (const std::u16string& url : urls) {
      Read r;
      if (const auto got = doc->GetPage(url)) {
        r.held = true;
        r.info = *got;
      }
      all.push_back(r);
    }
    return all;
  };
  enum Way { kOneAtATime, kRun, kPreparedRun };
  std::vector<Read> results[3];
  std::vector<std::u16string> listed[3];
  for (const Way run : {kOneAtATime, kRun, kPreparedRun}) {
    SCOPED_TRACE(run == kOneAtATime ? "one at a time" : run == kRun ? "a run" : "a prepared run");
    open();
    doc->SetFields(kRecord, {lsReady, 1, u"http://site.example/", {}, {}, {}});
    doc->DeletePage(kDeleted);
    std::vector<std::pair<std::u16string, IDocument::TLinkFields>> records;
    for (size_t i = 0; i < urls.size(); ++i)
      records.push_back({urls[i], {lsQueue, int(i) + 3, u"http://site.example/up.html", {}, {}, u"why"}});
    if (run == kPreparedRun) {
      std::vector<std::u16string> prepared = urls;
      prepared.push_back(u"http://site.example/never.html");
      doc->PrepareFieldsRun(prepared);
    }
    if (run != kOneAtATime) {
      doc->SetFieldsRun(records);
    } else {
      for (const auto& [url, fields] : records) doc->SetFields(url, fields);
    }
    EXPECT_EQ(doc->TakeWriteErrors().Count, 0);
    results[run] = readAll();
    doc->ListFiles(listed[run], u"", u"*", true, false);
    doc.reset();
  }
  for (size_t i = 0; i < urls.size() * 2; ++i) {
    SCOPED_TRACE(utf16ToUtf8(urls[i % urls.size()]));
    const Read &one = results[0][i % urls.size()], &run = results[1 + i / urls.size()][i % urls.size()];
    ASSERT_TRUE(one.held);
    ASSERT_EQ(run.held, one.held);
    EXPECT_EQ(run.info.URL, one.info.URL);
    EXPECT_EQ(run.info.State, lsQueue);
    EXPECT_EQ(run.info.State, one.info.State);
    EXPECT_EQ(run.info.Level, one.info.Level);
    EXPECT_EQ(run.info.BaseURL, one.info.BaseURL);
    EXPECT_EQ(run.info.Reason, one.info.Reason);
    EXPECT_EQ(run.info.Content, one.info.Content);
    EXPECT_EQ(run.info.ContentType, one.info.ContentType);
  }
  for (auto& list : listed) std::sort(list.begin(), list.end());
  EXPECT_EQ(listed[1], listed[0]);
  EXPECT_EQ(listed[2], listed[0]);
  invoker.processPending();
  setMainThreadInvoker(nullptr);
}

// A run of states, of pages held every way there is, reads as the same
// states written one at a time.
TEST_F(NimbDocumentTest, ARunOfStatesReadsAsStatesWrittenOneAtATime) {
  QueueInvoker invoker;
  setMainThreadInvoker(&invoker);
  container({page("http://site.example/container.html", lsQueue), page("http://site.example/deleted.html", lsReady)});
  const std::u16string stored = u"http://site.example/stored.html";      // its own record file
  const std::u16string journal = u"http://site.example/journal.html";    // a journal record (no file)
  const std::u16string second = u"http://site.example/STORED.html";      // the same storage name: the next slot
  const std::u16string wide = u"http://site.example/\u4e2d\u6587.html";  // not spelled in 8 bits
  const std::vector<std::u16string> urls = {stored, journal, second, wide, kContainer, kDeleted, kNowhere, stored};
  std::vector<std::optional<TFileContentInfo>> results[2];
  for (const bool run : {false, true}) {
    SCOPED_TRACE(run ? "a run" : "one at a time");
    open();
    for (const std::u16string& url : {stored, second, wide}) {
      FetchContent content;
      content.Append("page of " + utf16ToUtf8(url));
      doc->StorePage(url, u"text/html", 45000, &content, lsQueue);
    }
    doc->SetFieldsRun({{journal, {lsQueue, 3, u"http://site.example/", {}, {}, {}}},
                       {u"http://site.example/other.html", {lsQueue, 3, {}, {}, {}, {}}}});
    doc->DeletePage(kDeleted);
    if (run) {
      doc->SetLinkStates(urls, lsReady);
    } else {
      for (const std::u16string& url : urls) doc->SetLinkState(url, lsReady);
    }
    EXPECT_EQ(doc->TakeWriteErrors().Count, 0);
    for (const std::u16string& url : urls) {
      results[run].push_back(doc->GetPage(url));
      EXPECT_TRUE(doc->Contains(url, StateBit(lsReady))) << utf16ToUtf8(url);
    }
    doc.reset();
  }
  for (size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(utf16ToUtf8(urls[i]));
    const auto &one = results[0][i], &run = results[1][i];
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->State, lsReady);
    EXPECT_EQ(run->URL, one->URL);
    EXPECT_EQ(run->Deleted, one->Deleted);
    EXPECT_EQ(run->Level, one->Level);
    EXPECT_EQ(run->BaseURL, one->BaseURL);
    EXPECT_EQ(run->Content, one->Content);
    EXPECT_EQ(run->ContentType, one->ContentType);
    EXPECT_EQ(run->Date, one->Date);
  }
  invoker.processPending();
  setMainThreadInvoker(nullptr);
}

// The states of stored pages are written beside a reader that holds the
// document, as their stores are: a run needs no write lock for them. A
// write after it waits for the reader.
TEST_F(NimbDocumentTest, AStoredPagesStatesAreWrittenWhileAReaderHoldsTheDocument) {
  open();
  const std::vector<std::u16string> urls = {u"http://site.example/a.html", u"http://site.example/b.html"};
  for (const std::u16string& url : urls) {
    FetchContent content;
    content.Append("stored");
    doc->StorePage(url, u"text/html", 45000, &content, lsQueue);
  }
  expectEndsBesideAReader([&] { doc->SetLinkStates(urls, lsReady); }, urls[0]);
  for (const std::u16string& url : urls) {
    const std::optional<TFileContentInfo> page = doc->GetPage(url);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->State, lsReady);
    EXPECT_EQ(page->Content, std::optional<std::string>("stored"));
    EXPECT_EQ(page->Reason, url == urls[0] ? "written after the reader" : "");
  }
}

// A queued link's record costs the document a few words of memory: the
// record lies in the work folder's journal, and the names of its page are
// made again when the page is next read or written.
TEST_F(NimbDocumentTest, ARunsRecordsCostTheDocumentAFewWordsEach) {
  open();
  constexpr int kRuns = 40, kEach = 128;
  auto runOf = [](int Run) {
    std::vector<std::pair<std::u16string, IDocument::TLinkFields>> records;
    for (int i = 0; i < kEach; ++i)
      records.push_back({utf8ToUtf16("http://site.example/folder/a-page-of-the-site-" + std::to_string(Run) + "-" +
                                     std::to_string(i) + ".html"),
                         {lsQueue, 2, u"http://site.example/folder/index.html", {}, {}, {}}});
    return records;
  };
  doc->SetFieldsRun(runOf(kRuns));  // the journal open, its buffers made
  std::vector<std::vector<std::pair<std::u16string, IDocument::TLinkFields>>> runs;
  for (int r = 0; r < kRuns; ++r) runs.push_back(runOf(r));
  const size_t before = mallinfo2().uordblks;
  for (const auto& records : runs) doc->SetFieldsRun(records);
  const double perRecord = double(std::ptrdiff_t(mallinfo2().uordblks) - std::ptrdiff_t(before)) / (kRuns * kEach);
  EXPECT_LT(perRecord, 160.0);
  EXPECT_TRUE(doc->Contains(runs[7][5].first, StateBit(lsQueue)));
  EXPECT_EQ(doc->GetLevel(runs[7][5].first), 2);
}

// A record that cannot be read whole is never written back in part.
TEST_F(NimbDocumentTest, DamagedRecordIsNotOverwritten) {
  QueueInvoker invoker;
  setMainThreadInvoker(&invoker);
  open();
  doc->SetContent(kRecord, std::string(100, 'c'));
  const std::string path = recordPath(kRecord);
  const std::string damaged = readBytes(path).substr(0, 10);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
  doc->SetLevel(kRecord, 9);
  EXPECT_EQ(readBytes(path), damaged);
  EXPECT_EQ(doc->TakeWriteErrors().Count, 1);
  doc.reset();
  invoker.processPending();
  setMainThreadInvoker(nullptr);
}

// Eight threads write one page's fields and their own pages while others
// read: every write survives and every read sees a whole content.
TEST_F(NimbDocumentTest, JobsFromEightThreads) {
  open();
  const std::u16string shared = u"http://site.example/shared.html";
  constexpr int kThreads = 8, kRounds = 25;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::u16string own = u"http://site.example/own" + ansiToUtf16(std::to_string(t)) + u".html";
      for (int i = 1; i <= kRounds; ++i) {
        doc->SetLevel(own, i);
        switch (t) {
          case 0: doc->SetContent(shared, std::string(size_t(1000 + i), char('a' + i % 26))); break;
          case 1: doc->SetContentType(shared, u"type" + ansiToUtf16(std::to_string(i))); break;
          case 2: doc->SetDate(shared, i); break;
          case 3: doc->SetParentURL(shared, u"base" + ansiToUtf16(std::to_string(i))); break;
          case 4: doc->SetErrorText(shared, u"error" + ansiToUtf16(std::to_string(i))); break;
          case 5: doc->SetLevel(shared, i); break;
          case 6: doc->SetSize(shared, i); break;
          default: {
            const auto c = doc->GetContent(shared);
            if (c && !c->empty() && (c->size() < 1000 || c->find_first_not_of((*c)[0]) != std::string::npos))
              ++torn;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn, 0);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(doc->GetLevel(u"http://site.example/own" + ansiToUtf16(std::to_string(t)) + u".html"), kRounds);
  EXPECT_EQ(doc->GetContent(shared), std::string(1000 + kRounds, char('a' + kRounds % 26)));
  EXPECT_EQ(doc->GetContentType(shared), u"type25");
  EXPECT_EQ(doc->GetDate(shared), kRounds);
  EXPECT_EQ(doc->GetParentURL(shared), u"base25");
  EXPECT_EQ(doc->GetLevel(shared), kRounds);
  EXPECT_EQ(doc->GetSize(shared), kRounds);
  EXPECT_EQ(doc->TakeWriteErrors().Count, 0);
}

// A connection's store that waits for the disk (a busy disk) holds up no
// other connection's work: while its content is written, the others' pages
// are stored whole; while the journal's entry that drops its queued record
// is written (its file in place), stored pages are read and have their
// fields written. Then the slow page is stored whole too.
TEST_F(NimbDocumentTest, AStoreWaitingForTheDiskHoldsUpNoOtherStore) {
  open();
  const std::string slowBytes(77777, 's');
  auto store = [&](const std::u16string& url, const std::string& bytes) {
    FetchContent content;
    content.Append(bytes);
    doc->StorePage(url, u"text/html", 45000, &content, lsReady);
  };
  for (const bool slowJournal : {false, true}) {
    SCOPED_TRACE(slowJournal ? "the journal's entry" : "the content");
    const std::string tag = slowJournal ? "j" : "c";
    const std::u16string slow = ansiToUtf16("http://site.example/slow" + tag + ".html");
    std::vector<std::u16string> others;
    for (int i = 0; i < 3; ++i)
      others.push_back(ansiToUtf16("http://site.example/other" + tag + std::to_string(i) + ".html"));
    for (const std::u16string& url : others) {
      doc->SetLinkState(url, lsQueue);
      if (slowJournal) store(url, "other page");
    }
    doc->SetLinkState(slow, lsQueue);
    // The entry that drops a record: its head, the path's size, the path.
    const size_t slowWrite =
        slowJournal ? 8 + 4 + recordPath(slow).size() - doc->Folder().size() - 1 : slowBytes.size();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, release = false;
    SetRecordWriteFault([&](size_t Count) {
      std::unique_lock lock(mutex);
      if (Count != slowWrite || held) return 0;
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      return 0;
    });
    std::thread slowStore([&] { store(slow, slowBytes); });
    int done = 0;
    std::thread otherWork;
    {
      std::unique_lock lock(mutex);
      if (changed.wait_for(lock, 10s, [&] { return held; })) {
        otherWork = std::thread([&] {
          for (const std::u16string& url : others) {
            if (slowJournal) {
              doc->SetLevel(url, 3);
              EXPECT_EQ(doc->GetContent(url), "other page");
            } else {
              store(url, "other page");
            }
            std::lock_guard guard(mutex);
            ++done;
            changed.notify_all();
          }
        });
        changed.wait_for(lock, 10s, [&] { return done == int(others.size()); });
      }
      EXPECT_TRUE(held);
      EXPECT_EQ(done, int(others.size())) << "pages done while the slow store waited";
      release = true;
    }
    changed.notify_all();
    slowStore.join();
    if (otherWork.joinable()) otherWork.join();
    SetRecordWriteFault(nullptr);
    for (const std::u16string& url : others) {
      EXPECT_EQ(doc->GetLinkState(url), lsReady);
      EXPECT_EQ(doc->GetContent(url), "other page");
      EXPECT_EQ(doc->GetLevel(url), slowJournal ? 3 : 0);
    }
    EXPECT_EQ(doc->GetLinkState(slow), lsReady);
    EXPECT_EQ(doc->GetContent(slow), slowBytes);
  }
  EXPECT_EQ(doc->TakeWriteErrors().Count, 0);
}

namespace fs = std::filesystem;

// A queued page's store keeps the fields of the page's record as they are when
// its file takes the record's place: those written while its content was
// written (its level, a reason) and, with none, those the page was queued
// with; the fields the store gives win either way.
TEST_F(NimbDocumentTest, AStoreKeepsTheFieldsWrittenWhileItsContentWasWritten) {
  open();
  const std::string bytes(54321, 'p');
  for (const bool writtenMeanwhile : {false, true}) {
    SCOPED_TRACE(writtenMeanwhile ? "written meanwhile" : "none written meanwhile");
    const std::u16string url = writtenMeanwhile ? u"http://site.example/meanwhile.html" : u"http://site.example/quiet.html";
    IDocument::TLinkFields queued;
    queued.State = lsQueue;
    queued.Level = 4;
    queued.ParentURL = u"http://site.example/";
    doc->SetFields(url, queued);
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, release = false;
    SetRecordWriteFault([&](size_t Count) {
      std::unique_lock lock(mutex);
      if (Count != bytes.size() || held) return 0;
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      return 0;
    });
    std::thread store([&] {
      FetchContent content;
      content.Append(bytes);
      IDocument::TLinkFields fields;
      fields.Size = std::int64_t(bytes.size());
      doc->StorePage(url, u"text/html", 45000, &content, lsReady, &fields);
    });
    {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return held; }));
    }
    if (writtenMeanwhile) {
      doc->SetLevel(url, 6);
      doc->SetReason(url, u"the reason");
    }
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
    store.join();
    SetRecordWriteFault(nullptr);
    const std::optional<TFileContentInfo> stored = doc->GetPage(url);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Content, std::optional<std::string>(bytes));
    EXPECT_EQ(stored->State, lsReady);
    EXPECT_EQ(stored->Size, int32_t(bytes.size()));
    EXPECT_EQ(stored->ContentType, "text/html");
    EXPECT_EQ(stored->BaseURL, "http://site.example/");
    EXPECT_EQ(stored->Level, writtenMeanwhile ? 6 : 4);
    EXPECT_EQ(stored->Reason, writtenMeanwhile ? "the reason" : "");
  }
}

// A fetched page's store reads its record and moves its new record file into
// place beside the document's readers: a reader holding the document (the
// local server reading a page, say) does not hold up the crawl's stores, new
// pages' and queued links' alike; a write still waits for the reader.
TEST_F(NimbDocumentTest, AFetchedPagesStoreGoesOnWhileAReaderHoldsTheDocument) {
  open();
  const std::string bytes(4000, 'c');
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "a queued link's page" : "a page stored nowhere");
    const std::u16string url = queued ? u"http://site.example/queued.html" : u"http://site.example/new.html";
    if (queued) {
      IDocument::TLinkFields fields;
      fields.State = lsQueue;
      fields.Level = 2;
      doc->SetFields(url, fields);
    }
    expectEndsBesideAReader(
        [&] {
          FetchContent content;
          content.Append(bytes);
          doc->StorePage(url, u"text/html", 45000, &content, lsReady);
        },
        url);
    const std::optional<TFileContentInfo> page = doc->GetPage(url);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->Content, std::optional<std::string>(bytes));
    EXPECT_EQ(page->State, lsReady);
    EXPECT_EQ(page->Reason, "written after the reader");
    EXPECT_EQ(page->Level, queued ? 2 : 0);
    EXPECT_TRUE(doc->Contains(url, StateBit(lsReady)));
  }
}

// Stores move their pages' record files into place, or runs write stored
// pages' states into their records in place, while other threads ask for the
// pages' states: what a reader learnt just before a page's write is never kept
// past the write, so every page reads as written after it.
TEST_F(NimbDocumentTest, APageStateReadWhileItsStoreMovesTheRecordIsNotKept) {
  constexpr int kStores = 4, kPages = 150;
  for (const bool statesInPlace : {false, true}) {
    SCOPED_TRACE(statesInPlace ? "states written in place" : "pages stored");
    open();
    auto urlOf = [](int Store, int Page) {
      return u"http://site.example/s" + utf8ToUtf16(std::to_string(Store)) + u"/p" +
             utf8ToUtf16(std::to_string(Page)) + u".html";
    };
    for (int t = 0; t < kStores; ++t)
      for (int i = 0; i < kPages; ++i) {
        if (statesInPlace) {
          FetchContent content;
          content.Append("page " + std::to_string(i));
          doc->StorePage(urlOf(t, i), u"text/html", 45000, &content, lsQueue);
          continue;
        }
        IDocument::TLinkFields fields;
        fields.State = lsQueue;
        doc->SetFields(urlOf(t, i), fields);
      }
    std::atomic<int> storesLeft{kStores};
    std::vector<std::thread> threads;
    for (int t = 0; t < kStores; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPages; ++i) {
          if (statesInPlace) {
            if (i % 2 == 0) doc->SetLinkStates({urlOf(t, i), urlOf(t, i + 1)}, lsReady);
            continue;
          }
          FetchContent content;
          content.Append("page " + std::to_string(i));
          doc->StorePage(urlOf(t, i), u"text/html", 45000, &content, lsReady);
        }
        --storesLeft;
      });
    for (int r = 0; r < kStores; ++r)
      threads.emplace_back([&, r] {
        while (storesLeft.load() > 0)
          for (int i = 0; i < kPages; ++i) (void)doc->Contains(urlOf(r, i), StateBit(lsQueue));
      });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kStores; ++t)
      for (int i = 0; i < kPages; ++i) {
        SCOPED_TRACE(utf16ToUtf8(urlOf(t, i)));
        EXPECT_TRUE(doc->Contains(urlOf(t, i), StateBit(lsReady)));
        EXPECT_FALSE(doc->Contains(urlOf(t, i), StateBit(lsQueue)));
      }
    doc.reset();
  }
}

// Contains answers from what it learnt without the document lock: a thread's own
// write is seen by its next Contains while seven others write and ask too, and
// every write moves the revision on.
TEST_F(NimbDocumentTest, ContainsAndRevisionFollowWritesOfEightThreads) {
  open();
  constexpr int kThreads = 8, kRounds = 40;
  std::atomic<int> stale{0}, stuck{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::u16string own = u"http://site.example/own" + ansiToUtf16(std::to_string(t)) + u".html";
      for (int i = 0; i < kRounds; ++i) {
        const uint64_t before = doc->Revision();
        const bool ready = i % 2 == 0;
        if (i % 8 == 7)
          doc->DeletePage(own);
        else
          doc->SetLinkState(own, ready ? lsReady : lsQueue);
        if (doc->Revision() == before) ++stuck;
        const bool expected = ready && i % 8 != 7;
        if (doc->Contains(own, StateBit(lsReady)) != expected) ++stale;
        // The others' pages and pages stored nowhere, to fill what Contains keeps.
        (void)doc->Contains(u"http://site.example/own" + ansiToUtf16(std::to_string((t + i) % kThreads)) + u".html",
                            kAllLinkStates);
        (void)doc->Contains(u"http://nowhere.example/" + ansiToUtf16(std::to_string(t * kRounds + i)), kAllLinkStates);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(stuck, 0);
  // Two documents never share a revision.
  TNimbDocument other(false);
  EXPECT_NE(other.Revision(), doc->Revision());
}

TEST_F(NimbDocumentTest, NewDocumentsTakeNumberedUntitledNames) {
  const std::string websites = dir / "docs/Mirravane Websites";
  auto first = std::make_unique<TNimbDocument>();
  EXPECT_EQ(first->GetDocName(), websites + "/Untitled0.mrv");
  EXPECT_FALSE(fs::exists(websites + "/untitled.mrv"));  // no placeholder left behind
  auto second = std::make_unique<TNimbDocument>();
  EXPECT_EQ(second->GetDocName(), websites + "/Untitled1.mrv");
  EXPECT_TRUE(first->NewFile());
  EXPECT_TRUE(first->Changed());

  // Another name attached: the numbered file, never saved, goes.
  second->SetFileName("\"" + file + "\"");
  EXPECT_EQ(second->GetDocName(), file);
  EXPECT_FALSE(fs::exists(websites + "/Untitled1.mrv"));
  second.reset();
  EXPECT_FALSE(fs::exists(file));  // made by the document, never loaded or saved
  first.reset();
  EXPECT_FALSE(fs::exists(websites + "/Untitled0.mrv"));
}

// A new document attached to a file it did not make leaves that file alone.
TEST_F(NimbDocumentTest, NewDocumentKeepsAFileItDidNotMake) {
  container({page("http://site.example/container.html", lsReady)});
  const auto size = fs::file_size(file);
  auto d = std::make_unique<TNimbDocument>();
  d->SetFileName(file);
  const std::string folder = d->Folder();
  d->SetLevel(kContainer, 3);
  ASSERT_TRUE(fs::exists(folder));
  d.reset();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), size);
  EXPECT_FALSE(fs::exists(folder));
}

class NimbDocumentOpenTest : public NimbDocumentTest {
protected:
  QueueInvoker invoker;
  std::vector<std::string> events;
  std::vector<std::pair<std::u16string, TNimbLinkState>> restored;
  std::vector<int> percents;

  void SetUp() override {
    NimbDocumentTest::SetUp();
    setMainThreadInvoker(&invoker);
  }
  void TearDown() override {
    doc.reset();
    invoker.processPending();
    setMainThreadInvoker(nullptr);
    setMessageDlgPresenter({});
    NimbDocumentTest::TearDown();
  }
  void settings(const MemIni& ini) {
    edit([&](TVaultStorage& s) { WriteSettingsFile(s, ini); });
  }
  void wire() {
    doc = std::make_unique<TNimbDocument>();
    doc->OnLoadBegin = [&](TNimbDocument&) { events.push_back("begin"); };
    doc->OnLoadEnd = [&](TNimbDocument&) { events.push_back("end"); };
    doc->OnLoadError = [&](TNimbDocument&, const std::string& e) { events.push_back("error: " + e); };
    doc->OnRestoreLink = [&](TNimbDocument&, const PNimbLink& l, TNimbLinkState st) {
      restored.emplace_back(l->LinkText(), st);
    };
    doc->OnLoadProgress = [&](TNimbDocument&, const std::string&, uint8_t p) { percents.push_back(p); };
  }
  bool openAndWait() {
    if (!doc->Open(file)) return false;
    EXPECT_TRUE(invoker.pumpUntil([&] { return doc->Status() == dsReady; }, std::chrono::seconds(10)));
    return true;
  }
};

TEST_F(NimbDocumentOpenTest, PasswordFlows) {
  MemIni ini;
  ini.writeString("FGeneral", "GUI", EncryptPassword("pw"));
  settings(ini);
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // "<cancel>" cancels
    bool opened;
    std::vector<std::string> shown;    // what the prompt showed each time
    int warnings;
  };
  const Case cases[] = {
      {"right at once", {"pw"}, true, {""}, 0},
      {"cancel", {"<cancel>"}, false, {""}, 0},
      {"wrong, then right", {"PW", "pw"}, true, {"", "PW"}, 1},
      {"empty answer asks again without a warning", {"", "pw"}, true, {"", ""}, 0},
      {"wrong, then cancel", {"x", "<cancel>"}, false, {"", "x"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int warnings = 0;
    setMessageDlgPresenter([&](const std::string& text, uint8_t, uint16_t, int32_t, const std::string& caption,
                               bool&) -> uint16_t {
      EXPECT_EQ(text, "You have entered an invalid password. Please try again");
      EXPECT_EQ(caption, "Password required");
      ++warnings;
      return 1;
    });
    wire();
    std::vector<std::string> shown;
    size_t next = 0;
    doc->AskPassword = [&](std::string& password) {
      shown.push_back(password);
      if (next >= c.answers.size() || c.answers[next] == "<cancel>") return false;
      password = c.answers[next++];
      return true;
    };
    EXPECT_EQ(openAndWait(), c.opened);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(doc->GetDocName() == file, c.opened);
    doc.reset();
  }
}

TEST_F(NimbDocumentOpenTest, LoadRestoresEachPageOnce) {
  TFileContentInfo mail = page("someone@site.example", lsEmail);
  TFileContentInfo fresh = page("http://site.example/fresh.html", lsQueue);
  container({page("http://site.example/container.html", lsReady), page("http://site.example/both.html", lsFailed),
             page("http://site.example/deleted.html", lsReady), fresh});
  bareFile(kNoState);  // no base URL: dropped
  edit([](TVaultStorage& s) {
    // An e-mail page, and named files at the root.
    const std::u16string name = StorageNameOf(u"mailto:someone@site.example");
    s.ForceDirectories(name.substr(0, name.rfind(u'\\')));
    TVaultStream(s, name, 0xFFFF).Close();
    for (auto [tag, text] : {std::pair<uint16_t, std::u16string>{project::tagURL, u"someone@site.example"},
                             {project::tagBaseURL, u"http://site.example/"}})
      s.SetFileTag(name, tag, text.data(), uint32_t(text.size() * 2));
    const int32_t email = lsEmail;
    s.SetFileTag(name, project::tagState, &email, 4);
    WriteStorageFile(s, "tree", u"AllTree.dat", false);
    WriteStorageFile(s, "marks", u"Bookmarks.dat", false);
  });
  // Records of an earlier run, found through the GUID in the settings.
  TGUID guid = NewGuid();
  {
    MemIni ini;
    WriteProjectGuid(ini, guid);
    settings(ini);
    TWorkFolder work(TWorkFolder::PathOf(guid));
    TFileContentInfo both = page("http://site.example/both.html", lsReady);
    work.WriteRecord(StorageNameOf(kBoth), both);
    TFileContentInfo gone = page("http://site.example/deleted.html", lsReady);
    gone.Deleted = true;
    work.WriteRecord(StorageNameOf(kDeleted), gone);
  }
  wire();
  ASSERT_TRUE(openAndWait());
  EXPECT_EQ(doc->Guid(), guid);
  std::sort(restored.begin(), restored.end());
  const std::vector<std::pair<std::u16string, TNimbLinkState>> expected = {
      {kBoth, lsReady}, {kContainer, lsReady}, {u"http://site.example/fresh.html", lsQueue},
      {u"mailto:someone@site.example", lsEmail}};
  EXPECT_EQ(restored, expected);
  EXPECT_EQ(events, std::vector<std::string>({"begin", "end"}));
  EXPECT_FALSE(doc->Changed());
  EXPECT_FALSE(doc->NewFile());
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
}

// Pages come back in the container's order: each folder's sub-folders first,
// then its files, both by name, over more folders than are listed ahead; so
// too where the pages lie a few single folders down (the load shares the
// first folder with several sub-folders between its threads).
TEST_F(NimbDocumentOpenTest, PagesComeBackInTheContainersOrder) {
  std::vector<std::string> wide;
  for (int i = 0; i < 40; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    wide.push_back("http://site.example/f" + n + "/p.html");
  }
  for (const char* url : {"http://site.example/g/h/x.html", "http://site.example/g/y.html",
                          "http://site.example/z.html"})
    wide.push_back(url);
  std::vector<std::string> deep;
  for (const char* dir : {"c1", "c2", "c3", "c4", "c5"})
    for (const char* name : {"p.html", "q.html"}) deep.push_back(std::string("http://site.example/a/b/") + dir + "/" + name);
  for (const char* url : {"http://site.example/a/b/q.html", "http://site.example/a/r.html", "http://site.example/s.html"})
    deep.push_back(url);
  // However many threads share the folders (three: shares of unequal size).
  for (const size_t parts : {1, 2, 3, 4})
  for (const auto& expected : {wide, deep}) {
    SCOPED_TRACE(expected.front() + ", parts " + std::to_string(parts));
    TNimbDocument::SetLoadPartsForTest(parts);
    doc.reset();
    invoker.processPending();
    restored.clear();
    events.clear();
    fs::remove(file);
    std::vector<TFileContentInfo> pages;
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) pages.push_back(page(*it, lsReady));
    container(pages);
    settings(MemIni());
    wire();
    ASSERT_TRUE(openAndWait());
    std::vector<std::string> got;
    for (const auto& [url, state] : restored) got.push_back(utf16ToAnsi(url));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(events, std::vector<std::string>({"begin", "end"}));
  }
  TNimbDocument::SetLoadPartsForTest(0);
}

// A controller that takes links in runs gets the container's pages in the
// same order as one by one, each run of one state, each link with the index
// entry of its URL; the one-by-one hook gets none of them.
TEST_F(NimbDocumentOpenTest, LinksComeInRunsOfOneStateWithTheirKeys) {
  const TNimbLinkState states[] = {lsReady, lsReady, lsFailed, lsIgnored, lsReady, lsQueue};
  std::vector<TFileContentInfo> pages;
  for (int i = 0; i < 48; ++i)
    pages.push_back(page("http://site.example/d" + std::to_string(i % 5) + "/p" + std::to_string(i) + ".html?q=" +
                             std::to_string(i),
                         states[i % 6]));
  container(pages);
  settings(MemIni());
  for (const size_t parts : {1, 3}) {
    SCOPED_TRACE("parts " + std::to_string(parts));
    TNimbDocument::SetLoadPartsForTest(parts);
    doc.reset();
    invoker.processPending();
    restored.clear();
    wire();
    ASSERT_TRUE(openAndWait());
    const auto oneByOne = restored;
    ASSERT_EQ(oneByOne.size(), pages.size());

    doc.reset();
    invoker.processPending();
    restored.clear();
    wire();
    std::vector<std::pair<std::u16string, TNimbLinkState>> inRuns;
    doc->OnRestoreLinks = [&](TNimbDocument&, const std::vector<PNimbLink>& links,
                              std::vector<PreparedLinkEntry>& entries, TNimbLinkState state) {
      ASSERT_EQ(links.size(), entries.size());
      for (size_t i = 0; i < links.size(); ++i) {
        const LinkUrlKeys expected(links[i]->URL());
        EXPECT_EQ(entries[i].Key(), expected.Of(erAggresive));
        EXPECT_EQ(entries[i].BasicLength(), expected.BasicLength());
        inRuns.emplace_back(links[i]->LinkText(), state);
      }
    };
    ASSERT_TRUE(openAndWait());
    EXPECT_TRUE(restored.empty());
    EXPECT_EQ(inRuns, oneByOne);
  }
  TNimbDocument::SetLoadPartsForTest(0);
}

// Over several sites (the container's top folders), records hiding pages in
// the first and the last of them: each page comes back once, records first,
// then the container's pages in its order, and the progress goes through the
// same steps as if the total had been known from the start. So too when the
// file can no longer be opened a second time once the load has begun.
TEST_F(NimbDocumentOpenTest, PagesOfManySitesComeBackInOrderWithExactProgress) {
  for (const size_t parts : {2, 3})
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(std::string(removed ? "file removed as the load begins" : "file in place") + ", parts " +
                 std::to_string(parts));
    TNimbDocument::SetLoadPartsForTest(parts);
    doc.reset();
    invoker.processPending();
    restored.clear();
    percents.clear();
    events.clear();
    fs::remove(file);
    std::vector<std::string> inContainer;
    for (const char* site : {"a", "b", "c", "d", "e"})
      for (const char* path : {"x/1.html", "x/2.html", "3.html"})
        inContainer.push_back(std::string("http://") + site + ".example/" + path);
    std::vector<TFileContentInfo> pages;
    for (auto it = inContainer.rbegin(); it != inContainer.rend(); ++it) pages.push_back(page(*it, lsReady));
    container(pages);
    TGUID guid = NewGuid();
    const std::vector<std::string> records = {"http://a.example/x/2.html", "http://e.example/3.html",
                                              "http://f.example/new.html"};
    {
      MemIni ini;
      WriteProjectGuid(ini, guid);
      settings(ini);
      TWorkFolder work(TWorkFolder::PathOf(guid));
      for (const std::string& url : records) work.WriteRecord(StorageNameOf(ansiToUtf16(url)), page(url, lsQueue));
    }
    size_t namedFiles = 0;  // files at the root: steps of the progress without a link
    edit([&](TVaultStorage& s) {
      VaultFolderListing root;
      s.ListFolder(u"", 1 /* files */, 1, 0, root);
      namedFiles = root.entries.size();
    });
    wire();
    if (removed) {
      // The document keeps the file it opened; the name is gone.
      doc->OnLoadBegin = [&](TNimbDocument&) {
        events.push_back("begin");
        fs::remove(file);
      };
    }
    ASSERT_TRUE(openAndWait());
    EXPECT_EQ(events, std::vector<std::string>({"begin", "end"}));

    std::vector<std::string> got;
    for (const auto& [url, state] : restored) got.push_back(utf16ToAnsi(url));
    ASSERT_EQ(got.size(), inContainer.size() + 1);
    std::vector<std::string> firstGot(got.begin(), got.begin() + 3), sortedRecords = records;
    std::sort(firstGot.begin(), firstGot.end());
    EXPECT_EQ(firstGot, sortedRecords);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(restored[i].second, lsQueue) << got[i];
    std::vector<std::string> expected;
    for (const std::string& url : inContainer)
      if (std::find(records.begin(), records.end(), url) == records.end()) expected.push_back(url);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()), expected);

    const size_t total = restored.size() + namedFiles;
    std::vector<int> steps;
    for (size_t i = 0; i < total; ++i) {
      const int percent = int(std::nearbyint(100.0 - double(total - i - 1) / double(total) * 100.0));
      if (steps.empty() || steps.back() != percent) steps.push_back(percent);
    }
    EXPECT_EQ(percents, steps);
  }
  TNimbDocument::SetLoadPartsForTest(0);
}

// A stored URL comes back as it was stored: its escapes are not decoded again.
TEST_F(NimbDocumentOpenTest, RestoredLinksKeepTheEscapesOfTheirURLs) {
  const std::vector<std::string> inContainer = {"http://site.example/uni/%E6%97%A5%E6%9C%AC.html",
                                                "http://site.example/a%20b.html", "http://site.example/100%25.html"};
  std::vector<TFileContentInfo> pages;
  for (const std::string& u : inContainer) pages.push_back(page(u, lsReady));
  container(pages);
  TGUID guid = NewGuid();
  {
    MemIni ini;
    WriteProjectGuid(ini, guid);
    settings(ini);
    TWorkFolder work(TWorkFolder::PathOf(guid));
    const std::u16string record = u"http://site.example/q%3Fx%26y.html";
    work.WriteRecord(StorageNameOf(record), page(utf16ToAnsi(record), lsQueue));
  }
  wire();
  std::vector<std::string> urls;
  doc->OnRestoreLink = [&](TNimbDocument&, const PNimbLink& l, TNimbLinkState) { urls.push_back(utf16ToAnsi(l->URL())); };
  ASSERT_TRUE(openAndWait());
  std::sort(urls.begin(), urls.end());
  std::vector<std::string> expected = inContainer;
  expected.push_back("http://site.example/q%3Fx%26y.html");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(urls, expected);
}

// A damaged record is told and skipped; it still hides its page's container
// copy, and every other page loads.
TEST_F(NimbDocumentOpenTest, DamagedRecordIsSkippedAndTold) {
  container({page("http://site.example/container.html", lsReady), page("http://site.example/both.html", lsFailed)});
  TGUID guid = NewGuid();
  MemIni ini;
  WriteProjectGuid(ini, guid);
  settings(ini);
  TWorkFolder work(TWorkFolder::PathOf(guid));
  work.WriteRecord(StorageNameOf(kBoth), page("http://site.example/both.html", lsReady));
  work.WriteRecord(StorageNameOf(u"http://site.example/fresh.html"), page("http://site.example/fresh.html", lsQueue));
  const std::string path = work.RecordPath(StorageNameOf(kBoth));
  const std::string damaged = readBytes(path).substr(0, 10);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
  wire();
  ASSERT_TRUE(openAndWait());
  std::sort(restored.begin(), restored.end());
  EXPECT_EQ(restored, (std::vector<std::pair<std::u16string, TNimbLinkState>>{
                          {kContainer, lsReady}, {u"http://site.example/fresh.html", lsQueue}}));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "begin");
  EXPECT_EQ(events[1].rfind("error: ", 0), 0u);
  EXPECT_EQ(events[2], "end");
  EXPECT_EQ(percents.back(), 100);
}

TEST_F(NimbDocumentOpenTest, ProgressOfTwoHundredEntries) {
  std::vector<TFileContentInfo> pages;
  for (int i = 0; i < 200; ++i) pages.push_back(page("http://site.example/p" + std::to_string(i) + ".html", lsReady));
  container(pages);
  settings(MemIni());
  wire();
  ASSERT_TRUE(openAndWait());
  EXPECT_EQ(restored.size(), 200u);
  EXPECT_LE(percents.size(), 101u);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

// The controller's own files failing to load: the links load all the same
// and the error is told before the end.
TEST_F(NimbDocumentOpenTest, LoadErrorIsToldBeforeTheEnd) {
  container({page("http://site.example/container.html", lsReady)});
  settings(MemIni());
  wire();
  doc->OnLoadFiles = [](const std::string&, TNimbDocument&, TVaultStorage&) {
    throw Exception("AllTree.dat is damaged");
  };
  ASSERT_TRUE(openAndWait());
  EXPECT_EQ(events, std::vector<std::string>({"begin", "error: AllTree.dat is damaged", "end"}));
  EXPECT_EQ(restored.size(), 1u);
}

// An open that fails after the password check leaves the document ready.
TEST_F(NimbDocumentOpenTest, FailedOpenReturnsToReady) {
  MemIni ini;
  ini.writeString("Default", "GUID", "not a guid");
  settings(ini);
  wire();
  EXPECT_THROW((void)doc->Open(file), Exception);
  EXPECT_EQ(doc->Status(), dsReady);
  EXPECT_EQ(events, std::vector<std::string>());
}

// Opening a name that is gone says so and makes no file in its place.
TEST_F(NimbDocumentOpenTest, OpeningAMissingFileSaysSoAndMakesNone) {
  wire();
  const std::string gone = file + ".gone";
  try {
    (void)doc->Open(gone);
    ADD_FAILURE() << "opened";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "The file \"" + gone + "\" does not exist");
  }
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_EQ(doc->Status(), dsReady);
  EXPECT_EQ(events, std::vector<std::string>());
}

// Two documents of one file (a copy made by hand keeps the GUID) never share
// a work folder.
TEST_F(NimbDocumentOpenTest, SecondDocumentOfOneGuidTakesItsOwnFolder) {
  MemIni ini;
  WriteProjectGuid(ini, NewGuid());
  settings(ini);
  wire();
  ASSERT_TRUE(openAndWait());
  doc->SetLevel(kRecord, 7);
  auto second = std::make_unique<TNimbDocument>();
  ASSERT_TRUE(second->Open(file));
  ASSERT_TRUE(invoker.pumpUntil([&] { return second->Status() == dsReady; }));
  EXPECT_NE(second->Guid(), doc->Guid());
  EXPECT_NE(second->Folder(), doc->Folder());
  second.reset();
  EXPECT_EQ(doc->GetLevel(kRecord), 7);
}

// The settings a project was given are kept in its work folder until a save
// has them: a program that ended before its first save (its work folder left
// as it was) opens the project with them and Changed; the save writes them
// into the file and drops the kept copy, and the next open reads the file's.
TEST_F(NimbDocumentOpenTest, SettingsKeptInTheWorkFolderComeBackAfterACrash) {
  // The controller's settings: the project's name.
  std::string name;
  auto hook = [&](TNimbDocument& Doc) {
    name.clear();
    Doc.OnSaveSettings = [&](TNimbDocument&, MemIni& Ini, bool) { Ini.writeString("FGeneral", "FProjectName", name); };
    Doc.OnLoadSettings = [&](TNimbDocument&, const MemIni& Ini, bool) {
      name = Ini.readString("FGeneral", "FProjectName", "");
    };
  };
  std::string folder;
  {
    TNimbDocument first(false);
    hook(first);
    first.SetFileName(file);
    name = "Kept project";
    first.SetLevel(kRecord, 3);
    first.KeepSettings();
    // Ended here: the file and the folder as they stand, neither removed.
    folder = first.Folder();
    std::filesystem::copy(folder, folder + ".left", std::filesystem::copy_options::recursive);
    std::filesystem::copy(file, file + ".left");
  }
  std::filesystem::rename(folder + ".left", folder);
  std::filesystem::rename(file + ".left", file);
  doc = std::make_unique<TNimbDocument>(false);
  hook(*doc);
  ASSERT_TRUE(openAndWait());
  EXPECT_EQ(name, "Kept project");
  EXPECT_TRUE(doc->Changed());
  EXPECT_EQ(doc->GetLevel(kRecord), 3);
  ASSERT_TRUE(doc->Save(false)) << doc->SaveError();
  EXPECT_FALSE(std::filesystem::exists(doc->Folder() + "/.settings"));
  doc = std::make_unique<TNimbDocument>(false);
  hook(*doc);
  ASSERT_TRUE(openAndWait());
  EXPECT_EQ(name, "Kept project");
  EXPECT_FALSE(doc->Changed());
}

// A file that a save left unfinished is checked; a damaged one is kept as
// "<name>.damaged", repaired, and the user is told.
TEST_F(NimbDocumentOpenTest, UnfinishedSaveIsCheckedAndRepaired) {
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  std::vector<std::string> told;
  setMessageDlgPresenter([&](const std::string& text, uint8_t, uint16_t, int32_t, const std::string&, bool&)
                             -> uint16_t {
    told.push_back(text);
    return 1;
  });
  settings(MemIni());
  container({page("http://site.example/container.html", lsReady),
             page("http://site.example/big.html", lsReady, std::string(20000, 'b'))});

  // Whole file, marker left: checked, opened, the marker goes.
  WriteSaveMarker(file);
  wire();
  ASSERT_TRUE(openAndWait());
  EXPECT_TRUE(told.empty());
  EXPECT_FALSE(SaveMarkerExists(file));
  EXPECT_FALSE(fs::exists(file + ".damaged"));
  doc.reset();

  // The file cut short: references to pages past its end.
  fs::resize_file(file, fs::file_size(file) - 8 * 1024);
  const std::string damagedBytes = readBytes(file);
  WriteSaveMarker(file);
  restored.clear();
  wire();
  ASSERT_TRUE(openAndWait());
  ASSERT_EQ(told.size(), 1u);
  // The big page lost its last bytes: it goes back to the Queue, and the
  // user is told.
  EXPECT_EQ(told[0], "The project was not closed properly. It was checked and repaired; the damaged file was kept as " +
                         file + ".damaged. 1 page was damaged and will be downloaded again.");
  for (const auto& [url, state] : restored)
    EXPECT_EQ(state, url == u"http://site.example/big.html" ? lsQueue : lsReady) << utf16ToUtf8(url);
  EXPECT_EQ(readBytes(file + ".damaged"), damagedBytes);
  EXPECT_FALSE(SaveMarkerExists(file));
  unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace mv
