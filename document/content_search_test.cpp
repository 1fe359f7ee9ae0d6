// The full-text search over a project's stored pages: only visible text
// matches, titles and snippets, progress, stopping, which pages are searched,
// and character sets.

#include "document/content_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "document/damaged_bytes_test_support.h"
#include "foundation/message_dlg_test_support.h"
#include "document/nimb_document.h"
#include "document/page_record.h"
#include "document/project_file.h"
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"
#include "platform/test_support.h"
#include "storage/vault_storage.h"

namespace mv {
namespace {

// Drives a content search against a real document and checks which pages it reports, with what
// title and snippet, and how it stops. Tests store pages in memory or write a project file first,
// then start a search whose thread hands each event to the queue invoker; the events run only
// while the test's own thread pumps that queue. Rows gather in a list that stays until a test
// clears it, while the count of ends is checked and reset by each run. The document must exist
// before a test sets further events, since the search object is created along with it.
class ContentSearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Installed before any search exists, because the search thread delivers its rows, progress
    // and end through this invoker and blocks until they have run.
    setMainThreadInvoker(&invoker);
    cache = std::make_unique<test::EnvGuard>("XDG_CACHE_HOME", (dir / "cache").c_str());
  }
  void TearDown() override {
    // The search goes first: its destructor may have to pump the invoker and join a thread that
    // still reads pages through the download and the document. The invoker is therefore
    // uninstalled only after all three are gone and the queue is emptied.
    search.reset();
    download.reset();
    doc.reset();
    invoker.processPending();
    setMainThreadInvoker(nullptr);
    cache.reset();
  }
  // The document, attached to a project file when there is one.
  void makeDocument(const std::string& file = "") {
    doc = std::make_unique<TNimbDocument>(false);
    if (!file.empty()) doc->SetFileName(file);
    download = std::make_unique<TNimbDownload>();
    download->SetNimbDocument(doc.get());
    search = std::make_unique<TContentSearch>();
    search->NimbDownload = download.get();
    // No lock is needed around the list, as the event runs in the test's thread while the search
    // thread waits for it.
    search->OnFound = [this](TContentSearch&, const TSearchFound& f) { found.push_back(f); };
    search->OnSearchEnd = [this](TContentSearch& s) {
      ++ends;
      // The search marks itself idle just before raising this event, so a handler already sees it
      // as finished.
      EXPECT_TRUE(s.Idle());
    };
  }
  // Creates a document without a file on first use. A test that needs a project file must call
  // makeDocument with it before storing anything.
  void store(const std::string& url, const std::string& content, TNimbLinkState state = lsReady,
             const std::string& type = std::string(kStoredHtmlContentType)) {
    if (!doc) makeDocument();
    const std::u16string u = ansiToUtf16(url);
    doc->SetContent(u, std::string_view(content));
    doc->SetContentType(u, ansiToUtf16(type));
    doc->SetLinkState(u, state);
  }
  void run(const std::u16string& text) {
    search->Search(text);
    // Holds however fast the thread is: the flag is cleared before the thread starts, and it is
    // set again in work that this thread has not pumped yet.
    EXPECT_FALSE(search->Idle());
    // Idle and the end event belong to the same queued call, so once the pump sees the search
    // idle, the end has been counted too.
    ASSERT_TRUE(invoker.pumpUntil([this] { return search->Idle(); }));
    EXPECT_EQ(ends, 1);
    // Reset so that one test can run several searches; the found rows are left for the test to
    // clear.
    ends = 0;
  }
  // A project file holding Ready HTML pages: each URL with its content.
  static void writeProjectFile(const std::string& file, const std::vector<std::pair<std::string, std::string>>& pages) {
    // Builds the file through the storage layer alone and closes it, so that a document opened on
    // it afterwards has to read the pages from disk.
    TVaultStorage s;
    SetupProjectStorage(s);
    s.SetFileName(utf8ToUtf16(file));
    s.Open(project::kOpenOrCreate);
    for (const auto& [url, content] : pages) {
      TFileContentInfo r;
      r.URL = url;
      r.State = lsReady;
      r.ContentType = "text/html";
      r.Content = content;
      std::string bytes;
      WritePageRecord(bytes, r);
      WriteStorageFile(s, bytes, StorageNameOf(ansiToUtf16(r.URL)), true);
    }
    s.Close();
  }
  // Sorted, so that expectations do not depend on the order in which the document lists its pages.
  // A page reported twice would still show up twice.
  std::vector<std::string> foundURLs() const {
    std::vector<std::string> urls;
    for (const TSearchFound& f : found) urls.push_back(f.URL);
    std::sort(urls.begin(), urls.end());
    return urls;
  }

  QueueInvoker invoker;
  test::TempFolder dir;
  std::unique_ptr<test::EnvGuard> cache;
  std::unique_ptr<TNimbDocument> doc;
  std::unique_ptr<TNimbDownload> download;
  std::unique_ptr<TContentSearch> search;
  std::vector<TSearchFound> found;
  int ends = 0;
};

TEST_F(ContentSearchTest, OnlyVisibleTextMatches) {
  store("http://a.test/text.html", writeStoredPage({}, "<html><body><p>A Needle here</p></body></html>"));
  store("http://a.test/attribute.html", writeStoredPage({}, "<p title=\"needle\">x</p><img alt=\"needle\">"));
  store("http://a.test/script.html", writeStoredPage({}, "<script>var needle = 1;</script><style>.needle{}</style>"));
  store("http://a.test/comment.html", "<!-- needle --><p>nothing</p>");
  // Old content after a zero byte is no part of the page.
  store("http://a.test/zero.html", std::string("<p>short</p>\0<p>needle</p>", 26));
  // Text split by inline markup reads as one.
  store("http://a.test/split.html", "<p>nee<b>dle</b></p>");
  // Here the word stands only in the header of the stored page; the check drops everything up to
  // and including the content marker before parsing.
  store("http://a.test/header.html", writeStoredPage({"http://needle.test/"}, "<p>x</p>"));
  // The entities are decoded to the text "<needle>", which is searched as text and not taken for a
  // tag.
  store("http://a.test/entity.html", "<p>&lt;needle&gt;</p>");
  run(u"NEEDLE");
  EXPECT_EQ(foundURLs(), (std::vector<std::string>{"http://a.test/entity.html", "http://a.test/split.html",
                                                "http://a.test/text.html"}));
}

TEST_F(ContentSearchTest, TitleSnippetAndColour) {
  const std::string longText(400, 'x');
  store("http://a.test/titled.html", "<html><head><title> My  Page </title></head><body>find me " + longText + "</body>");
  store("http://a.test/untitled.html", "<p>find   me\r\n too</p>");
  run(u"find");
  ASSERT_EQ(found.size(), 2u);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.URL < b.URL; });
  EXPECT_EQ(found[0].Title, " My Page ");
  // Eight characters of "find me " and 242 of the filler make up the limit of 250. The snippet
  // starts with the body, so the title is not part of the searched text.
  EXPECT_EQ(found[0].Snippet, "find me " + std::string(250 - 8, 'x'));
  EXPECT_EQ(found[0].Color, kFoundColor);
  EXPECT_EQ(found[1].Title, "(no title)");
  // Runs of white space, the line break included, collapse to one space before the text is
  // searched.
  EXPECT_EQ(found[1].Snippet, "find me too");
}

// A hit past the first characters: the snippet is cut around it.
TEST_F(ContentSearchTest, TheSnippetShowsAHitFarIntoThePage) {
  struct Case {
    const char* name;
    std::string before;
    std::string snippet;
  };
  // The hit has 3 characters, so a cut snippet starts (250 - 3) / 2 = 123 characters before it. At
  // offset 245 the hit ends at 248, within 250, and the snippet starts with the page. At 249 it
  // would end at 252, so the snippet starts at 126: 122 letters, the space, then the hit. Offset
  // 5001 gives the same picture from 4878.
  const Case cases[] = {
      {"within the first characters", std::string(244, 'a') + " ", std::string(244, 'a') + " Hit"},
      {"just past them", std::string(248, 'a') + " ", std::string(122, 'a') + " Hit"},
      {"far in", std::string(5000, 'a') + " ", std::string(122, 'a') + " Hit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    found.clear();
    store("http://a.test/far.html", "<p>" + c.before + "Hit" + std::string(400, 'z') + "</p>");
    run(u"hit");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Snippet, (c.snippet + std::string(400, 'z')).substr(0, 250));
    EXPECT_NE(found[0].Snippet.find("Hit"), std::string::npos);
  }
}

TEST_F(ContentSearchTest, ProgressRisesAtMostOncePerPercent) {
  for (int i = 0; i < 200; ++i) store("http://a.test/p" + std::to_string(1000 + i) + ".html", "<p>page</p>");
  std::vector<int> percents;
  search->OnSearchProgress = [&](TContentSearch&, int percent, bool&, const std::string& url) {
    percents.push_back(percent);
    EXPECT_EQ(url.rfind("http://a.test/p", 0), 0u);
  };
  run(u"page");
  EXPECT_EQ(found.size(), 200u);
  ASSERT_FALSE(percents.empty());
  EXPECT_LE(percents.size(), 100u);
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
  // The percentage is taken from the page's index before the page is checked. The first page gives
  // 0, which is not above the starting value and so is not reported.
  EXPECT_GE(percents.front(), 1);
  // The last page has index 199 of 200, or 99.5 %, which rounding can bring up to 100 but not
  // beyond.
  EXPECT_LE(percents.back(), 100);
}

TEST_F(ContentSearchTest, TheStopFlagEndsTheSearchAfterThatPage) {
  for (int i = 0; i < 50; ++i) store("http://a.test/p" + std::to_string(i) + ".html", "<p>page</p>");
  int calls = 0;
  // With 50 pages each one adds 2 %, so the second page is the first to raise this event.
  search->OnSearchProgress = [&](TContentSearch&, int, bool& stop, const std::string&) {
    ++calls;
    stop = true;
  };
  run(u"page");
  EXPECT_EQ(calls, 1);
  // The first page reports no progress (0 %); the second one stops after it is checked.
  EXPECT_EQ(found.size(), 2u);
}

TEST_F(ContentSearchTest, StopWaitsForTheThreadAndANewSearchRunsAfterwards) {
  for (int i = 0; i < 50; ++i) store("http://a.test/p" + std::to_string(i) + ".html", "<p>page</p>");
  search->Search(u"page");
  search->Search(u"ignored while running");
  // The second call returned before touching the stored text, because the first search cannot
  // become idle until its end event is pumped.
  EXPECT_EQ(search->SearchText(), u"page");
  // Stop pumps the invoker while it waits, which is how the end event gets delivered without a
  // call to run.
  search->Stop();
  EXPECT_TRUE(search->Idle());
  EXPECT_EQ(ends, 1);
  ends = 0;
  // The stopped search may have reported some pages already; they must not count towards the 50 of
  // the full one.
  found.clear();
  run(u"page");
  EXPECT_EQ(found.size(), 50u);
}

TEST_F(ContentSearchTest, OnlyReadyHtmlPagesAreSearched) {
  store("http://a.test/queued.html", "<p>needle</p>", lsQueue);
  store("http://a.test/deleted.html", "<p>needle</p>");
  doc->DeletePage(u"http://a.test/deleted.html");
  store("http://a.test/style.css", "needle", lsReady, "text/css");
  store("http://a.test/plain.txt", "needle", lsReady, "text/plain");
  // The type is compared in upper case and only has to contain "text/html", so other letter case
  // and a trailing parameter are accepted.
  store("http://a.test/ready.html", "<p>needle</p>", lsReady, "TEXT/HTML; charset=x");
  run(u"needle");
  EXPECT_EQ(foundURLs(), std::vector<std::string>{"http://a.test/ready.html"});
}

TEST_F(ContentSearchTest, APageInTheFileAndChangedSinceIsSearchedOnceAndADeletedOneNot) {
  const std::string file = dir / "p.mrv";
  writeProjectFile(file, {{"http://a.test/changed.html", "<p>needle in the file</p>"},
                          {"http://a.test/gone.html", "<p>needle in the file</p>"},
                          {"http://a.test/saved.html", "<p>needle in the file</p>"}});
  makeDocument(file);
  store("http://a.test/changed.html", "<p>needle changed</p>");
  doc->DeletePage(u"http://a.test/gone.html");
  run(u"needle");
  ASSERT_EQ(foundURLs(), (std::vector<std::string>{"http://a.test/changed.html", "http://a.test/saved.html"}));
  for (const TSearchFound& f : found) {
    if (f.URL == "http://a.test/changed.html") {
      // The snippet shows that the content set in memory was searched in place of the one in the
      // file.
      EXPECT_EQ(f.Snippet, "needle changed");
    }
  }
}

// A page whose bytes in the project file are not those it was stored with is
// not searched: it goes back to the Queue and the user is told.
TEST_F(ContentSearchTest, ADamagedPageIsNotSearchedButQueuedAndTold) {
  const std::string file = dir / "p.mrv";
  writeProjectFile(file, {{"http://a.test/damaged.html", "<p>needle</p><p><<http://a.test/damaged.html>></p>"},
                          {"http://a.test/sound.html", "<p>needle</p><p><<http://a.test/sound.html>></p>"}});
  // The doubled angle brackets make this text differ from the plain URL, which the record holds as
  // well, so the damage lands in the page's content. It is done before the document opens the
  // file.
  ASSERT_TRUE(test::flipBitIn(file, "<<http://a.test/damaged.html>>"));
  test::KeptMessages kept;
  const std::vector<std::string>& told = kept.told;
  makeDocument(file);
  run(u"needle");
  // Runs whatever is still queued after the search went idle, before the messages are compared.
  invoker.processPending();
  EXPECT_EQ(foundURLs(), std::vector<std::string>{"http://a.test/sound.html"});
  EXPECT_EQ(doc->GetLinkState(u"http://a.test/damaged.html"), lsQueue);
  EXPECT_EQ(told, std::vector<std::string>{
                      "The project file is damaged. 1 page was damaged and will be downloaded again."});
}

TEST_F(ContentSearchTest, APageInAnotherCharacterSetIsFound) {
  // "Привет, мир" in windows-1251, as the page declares.
  store("http://a.test/ru.html",
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
        "<title>\xCF\xF0\xE8\xE2\xE5\xF2</title></head><body><p>\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0</p></body>");
  // A stored page in the engine's own code page: "ươ" are single bytes there.
  store("http://a.test/vi.html", writeStoredPage({}, "<meta http-equiv=\"Content-Type\" "
                                                     "content=\"text/html;charset=Windows_1258\"><p>\xFD\xF5</p>"));
  // Parsing begins with the windows-1258 decoder, so this matches only if the page's meta tag
  // switched the decoder to windows-1251.
  run(u"\u043C\u0418\u0420");  // "мИР", letter case aside
  EXPECT_EQ(foundURLs(), std::vector<std::string>{"http://a.test/ru.html"});
  found.clear();
  run(u"\u01B0\u01A1");
  EXPECT_EQ(foundURLs(), std::vector<std::string>{"http://a.test/vi.html"});
}

// The searched text is the page's text written out escaped and read back:
// "&" and "<" stay, U+FFFD reads as "?", a surrogate outside a pair as U+FFFD
// (nothing at the very end), a pair as itself; letter case is folded unit by
// unit, so the Kelvin sign matches "k".
TEST_F(ContentSearchTest, TheTextMatchesAsItReadsBackAfterEscaping) {
  const std::string a = "http://a.test/";
  store(a + "amp.html", "<p>fish &amp; chips &lt;3</p>");
  store(a + "fffd.html", "<p>x&#xFFFD;y</p>");
  store(a + "high.html", "<p>lo&#xD800;ne</p>");
  store(a + "end.html", "<p>end&#xD800;</p>");
  store(a + "low.html", "<p>lo&#xDC00;w</p>");
  store(a + "pair.html", "<p>smile &#x1F600;!</p>");
  store(a + "sign.html", "<p>&#x212A;elvin</p>");
  store(a + "word.html", "<p>Kelvin scale</p>");
  store(a + "iota.html", "<p>&#x399;&#x3B9;&#x345;&#x1FBE;</p>");
  struct Case {
    std::u16string text;
    std::vector<std::string> pages;
    std::u16string snippet;  // of the first page
  };
  // Pages with a lone surrogate are written out escaped and parsed again, the others are searched
  // directly, so the cases cover both ways. Only the page text is converted, not the search text:
  // a page's U+FFFD has become "?" and is no longer found as U+FFFD. Matching goes by code unit,
  // so half of a pair finds the whole pair. The four iotas are different characters that fold to
  // the same unit. An empty search text matches nothing.
  const Case cases[] = {
      {u"& CHIPS <3", {"amp.html"}, u"fish & chips <3"},
      {u"x?y", {"fffd.html"}, u"x?y"},
      {u"x\uFFFDy", {}, u""},
      {u"lo\uFFFDne", {"high.html"}, u"lo\uFFFDne"},
      {u"lo" + std::u16string(1, char16_t(0xD800)) + u"ne", {}, u""},
      {u"end", {"end.html"}, u"end"},
      {u"\uFFFDw", {"low.html"}, u"lo\uFFFDw"},
      {u"\U0001F600!", {"pair.html"}, u"smile \U0001F600!"},
      {std::u16string(1, char16_t(0xD83D)), {"pair.html"}, u"smile \U0001F600!"},
      {u"KELVIN", {"sign.html", "word.html"}, u"\u212Aelvin"},
      {u"\u212Aelvin", {"sign.html", "word.html"}, u"\u212Aelvin"},
      {u"\u03B9\u03B9\u03B9\u03B9", {"iota.html"}, u"\u0399\u03B9\u0345\u1FBE"},
      {u"", {}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf16ToUtf8(c.text));
    found.clear();
    run(c.text);
    std::vector<std::string> pages;
    for (const std::string& url : foundURLs()) pages.push_back(url.substr(a.size()));
    EXPECT_EQ(pages, c.pages);
    if (!found.empty() && !c.pages.empty()) {
      const auto first = std::find_if(found.begin(), found.end(),
                                      [&](const TSearchFound& f) { return f.URL == a + c.pages[0]; });
      ASSERT_NE(first, found.end());
      // Snippets are 8-bit, so the expected text goes through the same conversion before the
      // comparison.
      EXPECT_EQ(first->Snippet, utf16ToAnsi(c.snippet));
    }
  }
}

TEST_F(ContentSearchTest, NothingFoundRaisesOnlyTheEnd) {
  store("http://a.test/a.html", "<p>text</p>");
  int begins = 0;
  search->OnSearchBegin = [&](TContentSearch&) { ++begins; };
  run(u"absent");
  EXPECT_EQ(begins, 1);
  EXPECT_TRUE(found.empty());
}

// The events never start or wait for a search: the thread that raised them
// is still waiting for them.
TEST_F(ContentSearchTest, SearchAndStopInsideTheEventsDoNotWait) {
  store("http://a.test/a.html", "<p>text</p>");
  store("http://a.test/b.html", "<p>text</p>");
  // Inside an event Stop only sets the flag that ends the page loop; waiting there would deadlock,
  // as the thread is itself waiting for the event to return.
  search->OnSearchProgress = [](TContentSearch& s, int, bool&, const std::string&) { s.Stop(); };
  // Replaces the fixture's handler, so it has to count the end itself for the check in run.
  search->OnSearchEnd = [this](TContentSearch& s) {
    ++ends;
    // The search is already idle here, so it is the mark for being inside an event that turns this
    // call away; otherwise it would join the thread that is waiting for this handler.
    s.Search(u"again");
    s.Stop();
  };
  run(u"text");
  EXPECT_EQ(search->SearchText(), u"text");
  EXPECT_EQ(found.size(), 2u);  // stopped after the page that reported progress
}

}  // namespace
}  // namespace mv
