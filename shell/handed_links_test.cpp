/*
 * Checks the link lists first as plain data, with counts that do not fit their entries, repeated
 * names and mixed line ends, and then against a real TNimbDownload. The engine tests fill its
 * lists or settings, hand over a link list and compare the resulting Queue or file rule.
 */
#include "shell/handed_links.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/crawl_test_fakes.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/check_strings.h"
#include "foundation/main_thread_invoker.h"

namespace {

using mv::LinkListMap;
using mv::TLinkLines;

TEST(LinkListMap, CountsNeverReachBeyondTheLinesPresent) {
  // The two large counts end differently: 2147483647 can be read and is cut to the number of
  // lines, while the twenty-digit one overflows, reads as 0 and gives no entries at all. In
  // "missing entry skipped" the indexes 0 to 2 are tried and 1 is passed over, so a gap does not
  // end the list.
  struct Case {
    const char* name;
    TLinkLines lines;
    std::vector<std::string> urls;
  } cases[] = {
      {"plain", {"URLCount=2", "URL0=http://a/", "URL1=http://b/"}, {"http://a/", "http://b/"}},
      {"huge count", {"URLCount=2147483647", "URL0=http://a/", "URL1=http://b/"}, {"http://a/", "http://b/"}},
      {"count above any integer", {"URLCount=99999999999999999999", "URL0=http://a/"}, {}},
      {"not a number", {"URLCount=two", "URL0=http://a/"}, {}},
      {"negative", {"URLCount=-1", "URL0=http://a/"}, {}},
      {"missing count", {"URL0=http://a/"}, {}},
      {"missing entry skipped", {"URLCount=3", "URL0=http://a/", "URL2=http://c/"}, {"http://a/", "http://c/"}},
      {"names without case, first wins", {"urlcount=1", "url0=http://a/", "URL0=http://x/"}, {"http://a/"}},
      {"count below entries", {"URLCount=1", "URL0=http://a/", "URL1=http://b/"}, {"http://a/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinkListMap(c.lines).Indexed("URLCount", "URL"), c.urls);
  }
}

TEST(LinkListMap, ValuesKeepEverythingAfterTheFirstEquals) {
  const LinkListMap map({"ProjectName=a=b", "ContentType=IMG", "no equals sign"});
  EXPECT_EQ(map.Value("projectname"), "a=b");
  EXPECT_EQ(map.Value("ContentType"), "IMG");
  // A line without "=" is dropped as a whole and does not become a name with an empty value.
  EXPECT_FALSE(map.Has("no equals sign"));
  EXPECT_EQ(map.Value("DocumentName"), "");
  EXPECT_EQ(map.Count("ContentType"), 0);
}

TEST(ClipboardLinkList, OneLinkPerLineAndTheFirstHostAsName) {
  // Mixes CR LF and LF; the CR LF at the end must not add a fourth, empty link.
  const TLinkLines lines = mv::ClipboardLinkList(u"http://Example.com/a\r\nhttp://b.org/x\nftp://c.net/f\r\n");
  const LinkListMap map(lines);
  EXPECT_EQ(map.Value("URLCount"), "3");
  EXPECT_EQ(map.Indexed("URLCount", "URL"),
            (std::vector<std::string>{"http://Example.com/a", "http://b.org/x", "ftp://c.net/f"}));
  // The host comes out in lower case, while the link itself keeps its "Example.com".
  EXPECT_EQ(map.Value("ProjectName"), "http://www.example.com");
  EXPECT_TRUE(mv::ClipboardLinkList(u"").empty());
}

class HandedLinksEngine : public ::testing::Test {
protected:
  void SetUp() override {
    mv::setMainThreadInvoker(&invoker);
    dl = std::make_unique<TNimbDownload>(TNimbDownload::PoolFactory{}, mv::CrawlTiming{},
                                         std::make_unique<mv::test::NullTimer>());
  }
  void TearDown() override {
    // The engine goes first, while the invoker is still registered; then the calls left in the
    // invoker are run, and only then is the global pointer cleared. The invoker is a member of the
    // fixture and so outlives all three steps.
    dl.reset();
    invoker.processPending();
    mv::setMainThreadInvoker(nullptr);
  }
  std::vector<std::u16string> queued() const {
    std::vector<std::u16string> out;
    for (int i = 0; i < dl->Queue.Count(); ++i) out.push_back(dl->Queue.Items(i)->URL());
    return out;
  }
  mv::QueueInvoker invoker;
  std::unique_ptr<TNimbDownload> dl;
};

TEST_F(HandedLinksEngine, QueuesOnlyLinksTheEngineDoesNotKnow) {
  PNimbLink ready = TNimbLink::Create(u"http://a.test/done.html");
  ready->SetLinkText(u"http://a.test/done.html");
  dl->Ready.Add(ready);

  // A "%" that starts no escape is a character of the name; a link of another
  // scheme is none.
  const int n = mv::QueueNewLinks({"http://a.test/new.html", "HTTP://A.TEST/done.html", "http://a.test/new.html",
                                   "http://a.test/%zz", "news:comp.lang"},
                                  *dl);
  // Of the five texts, the second matches the link in Ready although its scheme and host are in
  // capitals, the third repeats the first, and the "news:" one is skipped.
  EXPECT_EQ(n, 2);
  ASSERT_EQ(queued(), (std::vector<std::u16string>{u"http://a.test/new.html", u"http://a.test/%25zz"}));
  EXPECT_EQ(dl->Queue.Items(0)->Level.load(), 0);
}

TEST_F(HandedLinksEngine, ExcludedUrlsJoinTheFileRuleOnce) {
  TCheckStrings start;
  start.SetText("*.zip;");
  dl->Settings().FileRules.SetExcludedKeywords(start);

  mv::AddExcludedUrls(LinkListMap({"IURLCount=3", "IURL0=http://x/A", "IURL1=*.ZIP", "IURL2=http://x/a"}), *dl);
  TCheckStrings got;
  dl->Settings().FileRules.GetExcludedKeywords(got);
  EXPECT_EQ(got.Text(), "*.zip;http://x/A;");
  EXPECT_TRUE(dl->Settings().FileRules.Enabled());
  EXPECT_EQ(dl->Settings().FileRules.FileRules(), efrKeywords);
}

TEST_F(HandedLinksEngine, NoExcludedCountLeavesTheRuleAlone) {
  // The first list has no "IURLCount" and returns at once; the second has one, writes the keywords
  // back unchanged and stops at the check for a positive count.
  for (const TLinkLines& lines : {TLinkLines{"URLCount=0"}, TLinkLines{"IURLCount=0"}}) {
    mv::AddExcludedUrls(LinkListMap(lines), *dl);
    EXPECT_FALSE(dl->Settings().FileRules.Enabled());
    EXPECT_EQ(dl->Settings().FileRules.FileRules(), efrAll);
  }
}

}  // namespace
