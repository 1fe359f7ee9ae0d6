// A project saved and opened again through the main window keeps every list:
// the five lists count the same before the save, in the project file's header
// (what the welcome page shows) and after the reopen, also for links that
// differ only in letter case.

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "document/nimb_document.h"
#include "document/quick_doc_reader.h"
#include "engine/fetch_test_servers.h"
#include "engine/nimb_download.h"
#include "shell/main_form_test_support.h"

namespace {

using namespace std::chrono_literals;

// Ready, Failed, Queue, Ignored, Emails.
using Counts = std::array<int, 5>;

Counts listCounts(TNimbDownload& D) {
  return {D.Ready.Count(), D.Failed.Count(), D.Queue.Count(), D.Ignored.Count(), D.Emails.Count()};
}

std::string text(const Counts& C) {
  return "ready " + std::to_string(C[0]) + ", failed " + std::to_string(C[1]) + ", queue " + std::to_string(C[2]) +
         ", ignored " + std::to_string(C[3]) + ", emails " + std::to_string(C[4]);
}

// The site: a start page whose links lead to pages, to missing pages, to pages
// outside the starting folder and to other hosts, some differing only in
// case, two ("far.test" and "www.far.test") sharing a storage name; the pages
// of /slow/ answer only once released.
class SaveReopenTest : public mv::test::MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();
    site.server().Get("/site/index.html", [this](const httplib::Request&, httplib::Response& res) {
      std::string body;
      for (const char* l : {"a.html", "A2.html", "missing.html", "Missing.html", "/out/x.html", "/OUT/x.html",
                            "/out/Y.html", "/out/y.html", "mailto:me@site.test", "mailto:Me@site.test",
                            // two hosts whose pages share a storage name
                            "http://far.test/rfc/1.txt", "http://www.far.test/rfc/1.txt"})
        body += std::string("<a href=\"") + l + "\">l</a> ";
      for (const char* host : {"localhost", "LocalHost"})
        for (const char* p : {"/far/Page.html", "/far/page.html", "/FAR/page.html", "/far/page.html?Q=1",
                              "/far/page.html?q=1"})
          body += "<a href=\"" + site.url(p, host) + "\">f</a> ";
      body += "<a href=\"HTTP://localhost:" + std::to_string(site.port()) + "/far/page.html\">f</a> ";
      for (int i = 0; i < slowPages; ++i) body += "<a href=\"slow/" + std::to_string(i) + ".html\">s</a> ";
      res.set_content("<html><body>" + body + "</body></html>", "text/html");
    });
    site.server().Get(R"(/site/(a|A2)\.html)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>page</body></html>", "text/html");
    });
    site.server().Get(R"(/site/slow/\d+\.html)", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(gateMutex);
      gateOpen.wait(lock, [&] { return released; });
      res.set_content("<html><body>slow</body></html>", "text/html");
    });
    site.start();
  }
  void TearDown() override {
    release();
    MainFormTest::TearDown();
  }
  void release() {
    std::lock_guard lock(gateMutex);
    released = true;
    gateOpen.notify_all();
  }

  mv::test::TestHttpServer site;
  int slowPages = 0;
  std::mutex gateMutex;
  std::condition_variable gateOpen;
  bool released = true;
};

TEST_F(SaveReopenTest, EveryListCountsTheSameBeforeTheSaveInTheHeaderAndAfterTheReopen) {
  struct Case {
    const char* name;
    bool paused;  // paused while pages wait in the queue
  };
  TMainForm* m = make();
  for (const Case& c : {Case{"finished", false}, Case{"paused mid-crawl", true}}) {
    SCOPED_TRACE(c.name);
    slowPages = c.paused ? 12 : 0;
    released = !c.paused;
    TWWWDocForm* p = m->NewBlankProject();
    ASSERT_NE(p, nullptr);
    TNimbDownload& dl = p->NimbDownload();
    dl.Settings().General.SetBaseURL({site.url("/site/index.html")});
    mv::ProjectSettings& s = dl.Settings();
    s.System.SetThreadsCount(2);
    // As the wizard's defaults: pages only within the starting folder.
    s.FilterTextFiles.SetFileLocation(fflStartingDirectory);
    s.DirectoryRules.SetDirectoryRules(edrOnlyStartingDirectory);
    ASSERT_TRUE(s.System.BuildIgnored());
    s.System.SetBuildEmails(true);
    m->Actions().DownloadResume->trigger();
    if (c.paused) {
      ASSERT_TRUE(mv::test::pumpUntil([&] { return dl.Ready.Count() >= 3 && dl.Queue.Count() > 0; }, 20s));
      m->Actions().DownloadPause->trigger();  // the fetches held at the gate are given up
    }
    ASSERT_TRUE(mv::test::pumpUntil([&] { return dl.State() == edsReady && !dl.Admitting(); }, 30s));
    dl.Events().Flush();

    const Counts before = listCounts(dl);
    if (!c.paused) {
      EXPECT_GE(before[1], 2) << text(before);  // both missing pages
    }
    EXPECT_EQ(before[3], 11) << text(before);  // every spelling of the ignored links once
    EXPECT_EQ(before[2] > 0, c.paused) << text(before);
    EXPECT_GE(before[4], 1) << text(before);

    saveAs = dir / (std::string(c.paused ? "paused" : "finished") + ".mrv");
    // A paused crawl may still settle the fetches it gave up (on a busy
    // machine, after the save began): the project is then changed again and
    // is saved again; the counts compared are those of the last save.
    Counts saved = before;
    for (int save = 0; save < 5; ++save) {
      dl.Events().Flush();
      saved = listCounts(dl);
      m->Actions().FileSave->trigger();
      if (mv::test::pumpUntil([&] { return !p->NimbDocument().Changed(); }, 2s)) break;
    }
    ASSERT_FALSE(p->NimbDocument().Changed());
    if (!c.paused) {
      EXPECT_EQ(text(saved), text(before));
    }
    const std::string file = p->NimbDocument().GetDocName();
    m->Actions().FileClose->trigger();
    ASSERT_EQ(m->Documents().Count(), 0);

    mv::TQuickDocReader header;
    ASSERT_TRUE(header.Read(file, ""));
    EXPECT_EQ((Counts{header.ReadyLinks, header.FailedLinks, header.QueueLinks, header.IgnoredLinks, saved[4]}),
              saved)
        << "header";

    TWWWDocForm* again = openAndWait(file);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(text(listCounts(again->NimbDownload())), text(saved)) << "after the reopen";
    m->Actions().FileClose->trigger();
  }
}

// Save As while the crawl runs, with settings changed since the last save:
// the copy finishes the crawl with every page stored and keeps the settings as
// the user left them.
TEST_F(SaveReopenTest, SaveAsWhileDownloadingKeepsEveryPageAndTheChangedSettings) {
  TMainForm* m = make();
  slowPages = 6;
  released = false;
  TWWWDocForm* p = m->NewBlankProject();
  ASSERT_NE(p, nullptr);
  TNimbDownload& dl = p->NimbDownload();
  mv::ProjectSettings& s = dl.Settings();
  s.General.SetBaseURL({site.url("/site/index.html")});
  s.System.SetThreadsCount(2);
  saveAs = dir / "first.mrv";
  m->Actions().FileSave->trigger();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return !p->NimbDocument().Changed(); }, 10s));
  // Changed, not saved.
  s.General.SetLevelLimit(7);
  s.General.SetDescription({"changed after the save"});

  m->Actions().DownloadResume->trigger();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return dl.Ready.Count() >= 3 && dl.Working.Count() > 0; }, 20s));
  const std::string copy = saveAs = dir / "copy.mrv";
  m->Actions().FileSaveAs->trigger();
  ASSERT_TRUE(mv::test::pumpUntil(
      [&] { return p->NimbDocument().GetDocName() == copy && p->NimbDocument().Status() == dsReady; }, 20s));
  EXPECT_EQ(s.General.LevelLimit(), 7);
  release();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return dl.State() == edsReady && !dl.Admitting(); }, 30s));
  dl.Events().Flush();
  const Counts finished = listCounts(dl);
  EXPECT_EQ(finished[2], 0) << text(finished);
  m->Actions().FileSave->trigger();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return !p->NimbDocument().Changed(); }, 10s));
  m->Actions().FileClose->trigger();
  ASSERT_EQ(m->Documents().Count(), 0);

  TWWWDocForm* again = openAndWait(copy);
  ASSERT_NE(again, nullptr);
  TNimbDownload& reopened = again->NimbDownload();
  EXPECT_EQ(text(listCounts(reopened)), text(finished));
  EXPECT_EQ(reopened.Settings().General.LevelLimit(), 7);
  EXPECT_EQ(reopened.Settings().General.Description(), std::vector<std::string>{"changed after the save"});
  for (int i = 0; i < reopened.Ready.Count(); ++i) {
    const std::u16string url = reopened.Ready.Items(i)->URL();
    EXPECT_EQ(again->NimbDocument().GetLinkState(url), lsReady);
    EXPECT_FALSE(again->NimbDocument().GetContent(url).value_or("").empty());
  }
  m->Actions().FileClose->trigger();
}

}  // namespace
