#include "engine/start_url_requeue.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/crawl_test_fakes.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"

namespace {

using namespace std::chrono_literals;
using mv::StartUrlOffer;
using mv::test::FakePool;
using mv::test::Outcome;
using mv::test::u8;

const std::string kWorking = "http://site.test/working.html";

// The members are declared so that the invoker and the document outlive the download that uses
// them. The fetch counts are read and written under fetchMutex.
class StartUrlOfferTest : public ::testing::Test {
protected:
  void SetUp() override {
    mv::setMainThreadInvoker(&invoker);
    mv::CrawlTiming timing;
    timing.Sleeper = [this](std::chrono::milliseconds p) { sleeper(p); };
    dl = std::make_unique<TNimbDownload>(
        [this](TNimbDownload& owner) {
          auto p = std::make_unique<FakePool>(owner);
          // The download owns the pool; this plain pointer is for the tests and is valid only
          // while dl lives.
          pool = p.get();
          return p;
        },
        timing, std::make_unique<mv::test::NullTimer>());
    dl->SetNimbDocument(&doc);
    pool->Script = [this](const std::string& url) {
      std::lock_guard<std::mutex> g(fetchMutex);
      ++fetches[url];
      return url == kWorking ? Outcome::Hang : Outcome::Ready;
    };
  }
  void TearDown() override {
    // The download goes first, while the invoker is still set; calls it left waiting are then run
    // before the invoker is taken away.
    dl.reset();
    invoker.processPending();
    mv::setMainThreadInvoker(nullptr);
  }

  // Makes the link in the same two steps as offerStartUrl, so both compare the same form of a URL.
  static PNimbLink linkOf(const std::string& url) {
    const std::u16string text = mv::ansiToUtf16(url);
    PNimbLink link = TNimbLink::Create(text);
    link->SetLinkText(text);
    return link;
  }
  static bool holds(const TNimbBaseLinks& list, const std::string& url) {
    return list.ContainsURL(erAggresive, linkOf(url)->URL());
  }
  int fetchesOf(const std::string& url) {
    std::lock_guard<std::mutex> g(fetchMutex);
    // A URL that was never fetched gives 0, as the map creates the missing entry.
    return fetches[url];
  }
  bool pumpUntil(const std::function<bool()>& pred) { return invoker.pumpUntil(pred, 10s); }

  mv::QueueInvoker invoker;
  mv::test::TurnSleeper sleeper{invoker};
  mv::test::RecordingDocument doc;
  FakePool* pool = nullptr;
  std::unique_ptr<TNimbDownload> dl;
  std::mutex fetchMutex;
  std::map<std::string, int> fetches;
};

// A crawl with one connection busy on a start URL that hangs; the other lists
// are filled by hand.
TEST_F(StartUrlOfferTest, EachListGivesItsOutcomeDuringACrawlAndTheWorkingOneIsFetchedOnce) {
  // With a single connection, taken by the hanging URL, links put into the Queue stay there until
  // the release.
  dl->Settings().System.SetThreadsCount(1);
  dl->Settings().General.SetBaseURL({kWorking});
  dl->StartDownload();
  // Waits for the hanging fetch to begin; before that, the connection could take one of the links
  // added below.
  ASSERT_TRUE(pumpUntil([&] { return holds(dl->Working, kWorking); }));

  dl->Ignored.Add(linkOf("http://site.test/ignored.html"));
  dl->Ready.Add(linkOf("http://site.test/a b.html"));  // its URL as a link's: escapes decoded
  dl->Failed.Add(linkOf("http://site.test/failed.html"));
  dl->Queue.Add(linkOf("http://site.test/queued.html"));

  // The rows run in order on the same lists, so a row with Queued lengthens the Queue for those
  // after it.
  struct Case {
    std::string url;
    StartUrlOffer outcome;
  };
  const Case cases[] = {
      {"http://site.test/ignored.html", StartUrlOffer::LeftIgnored},
      {"http://site.test/a%20b.html", StartUrlOffer::Known},
      {"HTTP://SITE.TEST/failed.html", StartUrlOffer::Known},
      {"http://site.test/queued.html", StartUrlOffer::Known},
      {kWorking, StartUrlOffer::Known},
      {"http://site.test/new.html", StartUrlOffer::Queued},
      // A "%" that starts no escape is a character of the name.
      {"http://site.test/50%off.html", StartUrlOffer::Queued},
      {"news:comp.infosystems.www", StartUrlOffer::Unreadable},
  };
  for (const Case& c : cases) EXPECT_EQ(mv::offerStartUrl(*dl, c.url), c.outcome) << c.url;

  EXPECT_FALSE(holds(dl->Ignored, "http://site.test/ignored.html"));
  EXPECT_FALSE(holds(dl->Queue, "http://site.test/ignored.html"));  // not by this offer
  EXPECT_EQ(dl->Queue.Count(), 3);  // queued.html, new.html, 50%25off.html
  ASSERT_TRUE(holds(dl->Queue, "http://site.test/new.html"));
  // queued.html, added by hand, is at 0, and the offered links follow in the order of the rows.
  const PNimbLink added = dl->Queue.Items(1);
  EXPECT_EQ(added->Level, 0);
  EXPECT_EQ(u8(added->BaseURL()), "http://site.test/new.html");
  EXPECT_EQ(doc.writesOf("http://site.test/ignored.html").back(), "delete");

  pool->release(kWorking);  // ends as stopped: a start URL is then filed nowhere
  ASSERT_TRUE(pumpUntil([&] { return dl->State() == edsReady && pool->Count() == 0; }));
  // Its offer came while it was being fetched and was answered with Known, so there was no second
  // fetch.
  EXPECT_EQ(fetchesOf(kWorking), 1);
  EXPECT_EQ(fetchesOf("http://site.test/new.html"), 1);
  EXPECT_EQ(fetchesOf("http://site.test/queued.html"), 1);
  // The lone "%" was stored as "%25", and the fetch uses that form.
  EXPECT_EQ(fetchesOf("http://site.test/50%25off.html"), 1);
  EXPECT_EQ(dl->Ready.Count(), 4);  // a b, new, queued, 50%25off
}

}  // namespace
