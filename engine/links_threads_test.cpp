// Link lists used from several threads at once, with list events relayed to the main
// thread while the changing thread waits, as the crawl controller uses them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base_links.h"
#include "engine/engine_test_support.h"
#include "foundation/main_thread_invoker.h"

namespace {

const std::u16string kPage = u"http://www.site.com/dir/page.htm";

class LinkListThreads : public ::testing::Test {
protected:
  void SetUp() override { mv::setMainThreadInvoker(&invoker_); }
  void TearDown() override { mv::setMainThreadInvoker(nullptr); }

  // A list event that runs in the main thread while the raising thread waits.
  TNimbBaseLinks::TLinkEvent relayed(std::atomic<int>& count) {
    return [this, &count](TNimbBaseLinks&, const PNimbLink& link) {
      invoker_.invoke([&] {
        EXPECT_TRUE(invoker_.isMainThread());
        (void)link->URL();
        ++count;
      });
    };
  }

  // Moves a copy of the link at Index of From to the end of To (the way links
  // change lists), under From's write lock.
  static void move(TNimbBaseLinks& from, int index, TNimbBaseLinks& to) {
    from.BeginWrite();
    PNimbLink link = from.Items(index);
    PNimbLink copy = TNimbLink::CreateFrom(*link);
    copy->Assign(*link);
    to.Add(copy);
    from.Delete(index);
    from.EndWrite();
  }

  mv::QueueInvoker invoker_;
};

TEST_F(LinkListThreads, FourThreadsAddMoveAndLookUpLinksAcrossLists) {
  constexpr int kFound = 1200;  // every fourth a duplicate of an earlier one
  TNimbBaseLinks bulk(true), queue(true), working(false), ready(true);
  std::atomic<int> queueDeletes{0}, readyAdds{0};
  queue.OnDelete = relayed(queueDeletes);
  ready.OnAdd = relayed(readyAdds);
  std::atomic<bool> producerDone{false}, admissionDone{false}, fetcherDone{false};
  std::atomic<int> admitted{0};

  auto textOf = [](int i) {
    const int n = i % 4 == 3 ? i - 3 : i;
    const std::string number = std::to_string(n);
    return u"p" + std::u16string(1, char16_t(u'a' + n % 26)) + u"/" +
           std::u16string(number.begin(), number.end()) + u".htm?q=" + char16_t(u'0' + n % 7);
  };

  std::thread producer([&] {
    for (int i = 0; i < kFound; ++i) {
      PNimbLink link = TNimbLink::Create(kPage);
      link->SetLinkText(textOf(i));
      link->Level = 1;
      bulk.Add(link);
    }
    producerDone = true;
  });
  std::thread admission([&] {
    while (!producerDone || bulk.Count() > 0) {
      if (bulk.Count() == 0) {
        std::this_thread::yield();
        continue;
      }
      PNimbLink link = bulk.Items(0);
      const std::u16string url = link->URL();
      // Links move Queue -> Working -> Ready, a copy added before the old one goes.
      if (!queue.ContainsURL(erBasic, url) && !working.ContainsURL(erBasic, url) &&
          !ready.ContainsURL(erBasic, url)) {
        PNimbLink copy = TNimbLink::CreateFrom(*link);
        copy->Assign(*link);
        queue.Add(copy);
        ++admitted;
      }
      bulk.Delete(0);
    }
    admissionDone = true;
  });
  std::thread fetcher([&] {
    while (!admissionDone || queue.Count() > 0 || working.Count() > 0) {
      queue.BeginWrite();
      const bool any = queue.Count() > 0;
      if (any) move(queue, 0, working);
      queue.EndWrite();
      working.BeginWrite();
      if (working.Count() > 0) {
        PNimbLink link = working.Items(0);
        link->Size = 1234;
        link->SetContentType(u"text/html");
        move(working, working.IndexOf(link->URL()), ready);
      }
      working.EndWrite();
      if (!any) std::this_thread::yield();
    }
    fetcherDone = true;
  });
  std::thread looker([&] {
    int lookups = 0;
    while (!fetcherDone) {
      const std::u16string url = u"http://www.site.com/dir/p" + std::u16string(1, char16_t(u'a' + lookups % 26)) +
                                 u"/" + std::u16string(1, char16_t(u'0' + lookups % 10)) + u".htm";
      for (TNimbBaseLinks* list : {&bulk, &queue, &working, &ready}) {
        (void)list->IndexOfURL(erBasic, url);
        list->BeginRead();
        for (int i = 0; i < list->Count(); i += 17) (void)list->Items(i)->URL();
        list->EndRead();
      }
      if (lookups % 16 == 0) (void)ready.GetNames(2);
      ++lookups;
    }
  });

  // The main thread serves the relayed events and reads the lists meanwhile.
  int mainReads = 0;
  while (!fetcherDone) {
    invoker_.pumpUntil([&] { return fetcherDone.load(); }, std::chrono::milliseconds(2));
    (void)ready.Count();
    (void)queue.IndexOf(u"http://www.site.com/dir/pa/0.htm?q=0");
    ++mainReads;
  }
  for (std::thread* t : {&producer, &admission, &fetcher, &looker}) t->join();
  invoker_.processPending();

  const int distinct = kFound - kFound / 4;
  EXPECT_EQ(admitted.load(), distinct);
  EXPECT_EQ(bulk.Count(), 0);
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(working.Count(), 0);
  ASSERT_EQ(ready.Count(), distinct);
  EXPECT_EQ(ready.Index()->Count(), distinct);
  EXPECT_EQ(queueDeletes.load(), distinct);
  EXPECT_EQ(readyAdds.load(), distinct);
  std::set<std::u16string> urls;
  for (int i = 0; i < ready.Count(); ++i) {
    PNimbLink link = ready.Items(i);
    EXPECT_EQ(link->Owner(), &ready);
    EXPECT_EQ(link->Size.load(), 1234);
    EXPECT_EQ(link->Level.load(), 1);
    EXPECT_EQ(ready.IndexOf(link->URL()), i);
    urls.insert(link->URL());
  }
  EXPECT_EQ(int(urls.size()), distinct);
  EXPECT_GT(mainReads, 0);
}

// TryCount neither waits for a writer nor runs the main thread's waiting work:
// it tells the count once the list is free.
TEST_F(LinkListThreads, TryCountGivesUpWhileAnotherThreadWritesAndCountsOnceItIsFree) {
  TNimbBaseLinks list(true);
  for (const char16_t* text : {u"a.htm", u"b.htm"}) {
    PNimbLink l = TNimbLink::Create(kPage);
    l->SetLinkText(text);
    list.Add(l);
  }
  int count = -1;
  ASSERT_TRUE(list.TryCount(count));
  EXPECT_EQ(count, 2);
  std::atomic<bool> holding{false}, release{false};
  std::thread writer([&] {
    const TLinksWriteGuard lock(list);
    holding = true;
    while (!release) std::this_thread::yield();
  });
  ASSERT_TRUE(mv::test::spinUntil([&] { return holding.load(); }));
  count = -1;
  EXPECT_FALSE(list.TryCount(count));
  EXPECT_EQ(count, -1);
  release = true;
  writer.join();
  EXPECT_TRUE(list.TryCount(count));
  EXPECT_EQ(count, 2);
  // A thread that holds the write lock itself counts.
  const TLinksWriteGuard lock(list);
  EXPECT_TRUE(list.TryCount(count));
}

TEST_F(LinkListThreads, AMainThreadReadWaitsOutAWriterWhoseEventWaitsForTheMainThread) {
  TNimbBaseLinks list(true);
  PNimbLink link = TNimbLink::Create(kPage);
  link->SetLinkText(u"a.htm");
  list.Add(link);
  std::atomic<bool> inHandler{false};
  bool handledInMain = false;
  list.OnDelete = [&](TNimbBaseLinks&, const PNimbLink&) {
    inHandler = true;  // the worker holds the write lock from here on
    invoker_.invoke([&] { handledInMain = invoker_.isMainThread(); });
  };
  std::thread worker([&] { list.Delete(0); });
  ASSERT_TRUE(mv::test::spinUntil([&] { return inHandler.load(); }));
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/dir/a.htm"), -1);  // pumps, then reads
  EXPECT_TRUE(handledInMain);
  EXPECT_EQ(list.Count(), 0);
  worker.join();

  // The same for copies whose add events run under both lists' locks.
  TNimbBaseLinks source(false), target(true);
  for (const char16_t* text : {u"a.htm", u"b.htm", u"c.htm"}) {
    PNimbLink l = TNimbLink::Create(kPage);
    l->SetLinkText(text);
    source.Add(l);
  }
  std::atomic<int> addsRun{0};
  std::atomic<bool> adding{false};
  target.OnAdd = [&](TNimbBaseLinks&, const PNimbLink&) {
    adding = true;
    invoker_.invoke([&] { ++addsRun; });
  };
  std::thread copier([&] { target.AddFrom(source); });
  ASSERT_TRUE(mv::test::spinUntil([&] { return adding.load(); }));
  EXPECT_EQ(target.Count(), 3);  // after every add event ran in this thread
  EXPECT_EQ(addsRun.load(), 3);
  EXPECT_EQ(source.Count(), 3);
  copier.join();
}

}  // namespace
