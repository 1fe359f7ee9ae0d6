// The site tree, its updater (jobs from any thread applied in the main
// thread) and the saved tree blob.

#include "document/tree_updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "document/project_file.h"
#include "document/tree_blob.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/temp_folder_test_support.h"
#include "storage/container_format.h"
#include "storage/vault_storage.h"

namespace mv {
namespace {

const std::u16string kPage = u"http://site.example/one/two/page.html?x=1";
const std::u16string kSibling = u"http://site.example/one/other.html";

// The tree as lines of "indent caption image/selected/state".
std::string dump(const TSiteTree& tree) {
  std::string out;
  std::function<void(const std::vector<std::unique_ptr<TSiteTreeNode>>&, int)> walk = [&](const auto& nodes,
                                                                                            int depth) {
    for (const auto& n : nodes) {
      out += std::string(size_t(depth) * 2, ' ') + utf16ToAnsi(n->Caption()) + " " +
             std::to_string(n->Data().ImageIndex) + "/" + std::to_string(n->Data().SelectedIndex) + "/" +
             std::to_string(n->Data().StateIndex) + "\n";
      walk(n->Children(), depth + 1);
    }
  };
  walk(tree.TopNodes(), 0);
  return out;
}

class TreeUpdaterTest : public ::testing::Test {
protected:
  QueueInvoker invoker;
  TSiteTree tree;
  std::unique_ptr<TNimbTreeUpdater> updater = std::make_unique<TNimbTreeUpdater>();

  void SetUp() override {
    setMainThreadInvoker(&invoker);
    updater->SetTree(&tree);
  }
  void TearDown() override {
    updater.reset();
    setMainThreadInvoker(nullptr);
  }
  void add(const std::u16string& url, int index) {
    PNimbLink link = TNimbLink::Create(u"http://site.example/");
    link->SetLinkText(url);
    updater->AddLink(link, index);
  }
  void settle() {
    ASSERT_TRUE(invoker.pumpUntil([&] { return updater->Idle(); }, std::chrono::seconds(10)));
  }
};

TEST_F(TreeUpdaterTest, AddAndDeleteJobs) {
  struct Step {
    const char* what;
    bool remove;
    std::u16string url;
    int index;
    const char* tree;
  };
  const Step steps[] = {
      {"a page two folders deep on a one-dot host", false, kPage, 0,
       "http://www.site.example 5/5/5\n  one 6/7/7\n    two 6/7/7\n      page.html?x=1 0/0/0\n"},
      {"the same URL again, another letter case", false, u"http://SITE.example/ONE/two/page.html?x=1", 3,
       "http://www.site.example 5/5/5\n  one 6/7/7\n    two 6/7/7\n      page.html?x=1 3/3/0\n"},
      {"a sibling in the first folder", false, kSibling, 0,
       "http://www.site.example 5/5/5\n  one 6/7/7\n    two 6/7/7\n      page.html?x=1 3/3/0\n"
       "    other.html 0/0/0\n"},
      {"a URL whose folder is not there", true, u"http://site.example/none/two/page.html?x=1", -1,
       "http://www.site.example 5/5/5\n  one 6/7/7\n    two 6/7/7\n      page.html?x=1 3/3/0\n"
       "    other.html 0/0/0\n"},
      {"the page: its file and second folder go", true, kPage, -1,
       "http://www.site.example 5/5/5\n  one 6/7/7\n    other.html 0/0/0\n"},
      {"the sibling: everything goes", true, kSibling, -1, ""},
      {"an empty URL", false, u"", 0, ""},
      {"the host's own page", false, u"http://site.example/", 0, "http://www.site.example 5/5/5\n"},
      {"a page of the host not in the tree: the host's page stays", true, u"http://site.example/a.html", -1,
       "http://www.site.example 5/5/5\n"},
      {"a folder's own page", false, u"http://site.example/docs/", 0, "http://www.site.example 5/5/5\n  docs 6/7/7\n"},
      {"a page of that folder not in the tree: the folder's page stays", true, u"http://site.example/docs/x.html",
       -1, "http://www.site.example 5/5/5\n  docs 6/7/7\n"},
      {"a page of a folder not in the tree", true, u"http://site.example/docs/more/x.html", -1,
       "http://www.site.example 5/5/5\n  docs 6/7/7\n"},
      {"the folder's page: it goes, and the host with no child left", true, u"http://site.example/docs/", -1, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.remove)
      updater->DeleteURL(s.url);
    else
      add(s.url, s.index);
    settle();
    EXPECT_EQ(dump(tree), s.tree);
  }
  EXPECT_TRUE(updater->Modified());
}

// A crawl deletes every link leaving the Queue from the site tree, which
// holds only the pages fetched: a link's delete is queued only when its URL
// may have a node of its own by the time it is applied; the tree ends as it
// would with every delete applied.
TEST_F(TreeUpdaterTest, ALinksDeleteIsQueuedOnlyWhenItsURLMayHaveANodeOfItsOwn) {
  auto link = [](const std::u16string& url) {
    PNimbLink l = TNimbLink::Create(u"http://site.example/");
    l->SetLinkText(url);
    return l;
  };
  updater->SetEnabled(false);
  add(kPage, 0);
  add(u"http://site.example/docs/", 0);
  struct Case {
    const char* what;
    std::u16string url;
    bool queued;
  };
  const Case cases[] = {
      {"a page never added", kSibling, false},
      {"a page of a host never added", u"http://other.example/one/two/page.html?x=1", false},
      {"a page below a folder's own page", u"http://site.example/docs/x.html", false},
      {"the page added", kPage, true},
      {"the page added, another letter case", u"http://SITE.example/ONE/two/page.html?x=1", true},
      {"a folder of the page added (its node is there)", u"http://site.example/one/two/", true},
      {"the host's own page (its node is there)", u"http://site.example/", true},
      {"a folder's own page added", u"http://site.example/DOCS/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = updater->PendingJobs();
    updater->DeleteLink(link(c.url));
    EXPECT_EQ(updater->PendingJobs() - before, c.queued ? 1u : 0u);
  }
  // A delete queued behind the add of its URL.
  add(kSibling, 0);
  const size_t before = updater->PendingJobs();
  updater->DeleteLink(link(kSibling));
  EXPECT_EQ(updater->PendingJobs() - before, 1u);

  // The nodes of a tree the updater is given count as its own.
  TSiteTree other;
  other.AddChild(other.AddChild(nullptr, {u"http://www.given.example", 5, 5, 5}), {u"page.html", 0, 0, 0});
  TNimbTreeUpdater given;
  given.SetEnabled(false);
  given.SetTree(&other);
  given.DeleteLink(link(u"http://given.example/page.html"));
  given.DeleteLink(link(u"http://given.example/other.html"));
  EXPECT_EQ(given.PendingJobs(), 1u);
  given.SetTree(nullptr);
}

// The same links added, and deleted through a link's delete or through a
// URL's (always queued), leave the same tree whatever was skipped.
TEST_F(TreeUpdaterTest, SkippedDeletesLeaveTheTreeAsAppliedOnesWould) {
  TSiteTree plainTree;
  TNimbTreeUpdater plain;
  plain.SetTree(&plainTree);
  const std::u16string hosts[] = {u"http://site.example", u"http://SITE.example", u"http://b.example"};
  const std::u16string paths[] = {u"/",         u"/a.html",  u"/A.html", u"/d/", u"/d/x.html", u"/d/e/",
                                  u"/d/e/y.html?q=1", u"/D/E/", u"/d",      u"/d/x.html/"};
  // Pages only ever deleted, as the links a crawl takes from its Queue.
  const std::u16string deletedOnly[] = {u"/q.html", u"/d/q.html", u"/d/e/q.html", u"/n/"};
  std::vector<std::u16string> urls, deleted;
  for (const auto& h : hosts) {
    for (const auto& p : paths) urls.push_back(h + p);
    for (const auto& p : deletedOnly) deleted.push_back(h + p);
  }
  deleted.insert(deleted.end(), urls.begin(), urls.end());
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  size_t skipped = 0;
  for (int round = 0; round < 600; ++round) {
    const bool adding = next() % 3 == 0;
    PNimbLink l = TNimbLink::Create(u"http://site.example/");
    l->SetLinkText(adding ? urls[next() % urls.size()] : deleted[next() % deleted.size()]);
    if (adding) {
      const int index = int(next() % 5);
      updater->AddLink(l, index);
      plain.AddLink(l, index);
    } else {
      const size_t before = updater->PendingJobs();
      updater->DeleteLink(l);
      if (updater->PendingJobs() == before) ++skipped;
      plain.DeleteURL(l->URL());
    }
    if (round % 50 == 49) {
      ASSERT_TRUE(invoker.pumpUntil([&] { return updater->Idle() && plain.Idle(); }, std::chrono::seconds(10)));
      ASSERT_EQ(dump(tree), dump(plainTree)) << "round " << round;
    }
  }
  EXPECT_GT(skipped, 50u);
  EXPECT_GT(tree.Count(), 0u);
}

TEST_F(TreeUpdaterTest, FindNodeAndNodePath) {
  add(kPage, 0);
  add(kSibling, 0);
  settle();
  const TSiteTreeNode* page = updater->FindNode(kPage);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(updater->GetNodePath(page), "http://www.site.example/one/two/page.html?x=1/");
  EXPECT_EQ(updater->FindNode(u"http://site.example/one/"), tree.TopNodes()[0]->Children()[0].get());
  EXPECT_EQ(updater->FindNode(u"http://site.example/one/missing.html"), nullptr);
  EXPECT_EQ(updater->FindNode(u"http://other.example/"), nullptr);
  EXPECT_EQ(updater->GetNodePath(nullptr), "");

  // Deleting the selected node unselects it first.
  std::vector<TSiteTreeNode*> selections;
  tree.OnSelectionChanged = [&](TSiteTreeNode* n) { selections.push_back(n); };
  tree.SetSelected(const_cast<TSiteTreeNode*>(page));
  updater->DeleteURL(kPage);
  settle();
  EXPECT_EQ(selections, (std::vector<TSiteTreeNode*>{const_cast<TSiteTreeNode*>(page), nullptr}));
}

TEST_F(TreeUpdaterTest, FindChildTakesTheFirstEqualChild) {
  // Among a few siblings and among many (a folder of many pages).
  for (int others : {0, 3, 40}) {
    SCOPED_TRACE(others);
    tree.Clear();
    auto addOthers = [&](TSiteTreeNode* parent, const std::u16string& prefix) {
      for (int i = 0; i < others; ++i)
        tree.AddChild(parent, {prefix + mv::ansiToUtf16(std::to_string(i)), 0, 0, 0});
    };
    addOthers(nullptr, u"a");
    TSiteTreeNode* a = tree.AddChild(nullptr, {u"Dir", 1, 1, 1});
    addOthers(nullptr, u"b");
    TSiteTreeNode* b = tree.AddChild(nullptr, {u"DIR", 2, 2, 2});
    TSiteTreeNode* c = tree.AddChild(nullptr, {u"dir", 3, 3, 3});
    EXPECT_EQ(tree.FindChild(nullptr, u"dir"), a);
    tree.DeleteNode(a);
    EXPECT_EQ(tree.FindChild(nullptr, u"dir"), b);
    tree.DeleteNode(b);
    EXPECT_EQ(tree.FindChild(nullptr, u"dIR"), c);
    EXPECT_EQ(tree.FindChild(nullptr, u"dirs"), nullptr);
    if (others > 0) {
      const std::u16string last = mv::ansiToUtf16(std::to_string(others - 1));
      EXPECT_EQ(tree.FindChild(nullptr, u"B" + last)->Data().Caption, u"b" + last);
    }
    // 8-bit upper case: accented letters fold too.
    addOthers(c, u"x");
    tree.AddChild(c, {u"caf\u00e9", 0, 0, 0});
    EXPECT_NE(tree.FindChild(c, u"CAF\u00c9"), nullptr);
    EXPECT_EQ(tree.Count(), size_t(3 * others + 2));
  }
}

TEST_F(TreeUpdaterTest, EnabledHoldsAndDropsJobs) {
  updater->SetEnabled(false);
  add(kPage, 0);
  invoker.processPending();
  EXPECT_EQ(tree.Count(), 0u);
  updater->SetEnabled(true);
  settle();
  EXPECT_EQ(tree.Count(), 4u);

  // Switched off by a handler during a pass: the jobs still queued go.
  tree.Clear();
  updater->SetEnabled(false);
  for (int i = 0; i < 50; ++i) add(u"http://site.example/p" + ansiToUtf16(std::to_string(i)) + u".html", 0);
  tree.OnNodeAdded = [&](TSiteTreeNode& n) {
    if (n.Caption() == u"p0.html") updater->SetEnabled(false);
  };
  updater->SetEnabled(true);
  ASSERT_TRUE(invoker.pumpUntil([&] { return updater->Idle(); }));
  EXPECT_EQ(tree.Count(), 2u);
  tree.OnNodeAdded = nullptr;
  updater->SetEnabled(true);
  add(kSibling, 0);
  settle();
  EXPECT_EQ(tree.Count(), 4u);
}

// Links reported from many threads all reach the tree, the last ones too
// (a job queued while a pass ends must not wait for another job).
TEST_F(TreeUpdaterTest, JobsFromManyThreadsAllArrive) {
  updater->Timing.SliceTime = std::chrono::milliseconds(0);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 5; ++i)
          add(u"http://site.example/r" + ansiToUtf16(std::to_string(round)) + u"/t" + ansiToUtf16(std::to_string(t)) +
                  u"-" + ansiToUtf16(std::to_string(i)) + u".html",
              0);
      });
    for (auto& th : threads) th.join();
    const size_t expected = 1 + size_t(round + 1) * 21;
    ASSERT_TRUE(invoker.pumpUntil([&] { return tree.Count() == expected; }, std::chrono::seconds(5)))
        << "round " << round << ": " << tree.Count() << " nodes";
  }
}

// A job queued after a pass has emptied the queue, before the updater is
// idle again: queued by the worker itself as it comes back from the main
// thread.
TEST_F(TreeUpdaterTest, TheLateJobIsApplied) {
  struct LateInvoker : MainThreadInvoker {
    QueueInvoker& base;
    std::function<void()> onReturn;
    explicit LateInvoker(QueueInvoker& b) : base(b) {}
    bool isMainThread() const override { return base.isMainThread(); }
    void invoke(std::function<void()> fn) override {
      base.invoke(std::move(fn));
      if (auto late = std::exchange(onReturn, nullptr)) late();
    }
    void post(std::function<void()> fn) override { base.post(std::move(fn)); }
    void processPending() override { base.processPending(); }
  } late(invoker);
  setMainThreadInvoker(&late);
  late.onReturn = [&] { add(kSibling, 0); };
  add(kPage, 0);
  EXPECT_TRUE(invoker.pumpUntil([&] { return tree.Count() == 5; }, std::chrono::seconds(5))) << dump(tree);
  updater.reset();
  setMainThreadInvoker(&invoker);
}

// A busy crawl queues links faster than passes come: those queued after a pass
// wait for the gap and go in one more pass, one call of the main thread, not
// one call per link.
// Counts the calls a worker makes the main thread run (one a slice).
struct CountingInvoker : MainThreadInvoker {
  QueueInvoker& base;
  std::atomic<int> invokes{0};
  explicit CountingInvoker(QueueInvoker& b) : base(b) {}
  bool isMainThread() const override { return base.isMainThread(); }
  void invoke(std::function<void()> fn) override {
    ++invokes;
    base.invoke(std::move(fn));
  }
  void post(std::function<void()> fn) override { base.post(std::move(fn)); }
  void processPending() override { base.processPending(); }
};

TEST_F(TreeUpdaterTest, JobsQueuedBetweenPassesGoInOnePass) {
  CountingInvoker counting(invoker);
  setMainThreadInvoker(&counting);
  updater->Timing.PassGap = std::chrono::seconds(3);
  updater->Timing.SliceTime = std::chrono::seconds(10);  // one slice a pass, however slow the machine
  // The first pass ends after this: the next begins no earlier than a gap later.
  const auto begun = std::chrono::steady_clock::now();
  add(kPage, 0);
  ASSERT_TRUE(invoker.pumpUntil([&] { return tree.Count() == 4; }, std::chrono::seconds(60)));
  const int first = counting.invokes.load();
  EXPECT_EQ(first, 1);
  // Each link from a connection thread once the main thread's loop has had
  // turns since the last one.
  constexpr int kLinks = 40;
  std::atomic<int> queued{0}, turns{0};
  std::thread connection([&] {
    for (int i = 0; i < kLinks; ++i) {
      add(u"http://site.example/one/p" + ansiToUtf16(std::to_string(i)) + u".html", 0);
      const int seen = turns.load();
      ++queued;
      while (i + 1 < kLinks && turns.load() < seen + 2) std::this_thread::yield();
    }
  });
  while (queued.load() < kLinks) {
    invoker.processPending();
    ++turns;
  }
  connection.join();
  const bool queuedWithinTheGap = std::chrono::steady_clock::now() < begun + updater->Timing.PassGap;
  ASSERT_TRUE(invoker.pumpUntil([&] { return tree.Count() == 4u + kLinks; }, std::chrono::seconds(60)));
  // On a machine so busy that queueing took longer than the gap, a pass may
  // have begun in between.
  if (queuedWithinTheGap) {
    EXPECT_EQ(counting.invokes.load() - first, 1);
  }
  RecordProperty("passes", counting.invokes.load() - first);
  updater.reset();
  setMainThreadInvoker(&invoker);
}

// Jobs that trickle in after the updater went idle, soon after its last pass
// (a paced crawl's, a page at a time), wait for the trickle gap and go in one
// pass.
TEST_F(TreeUpdaterTest, JobsThatTrickleInSoonAfterAPassGoInOnePass) {
  CountingInvoker counting(invoker);
  setMainThreadInvoker(&counting);
  updater->Timing.PassGap = std::chrono::milliseconds(0);
  updater->Timing.TrickleGap = std::chrono::seconds(3);
  updater->Timing.SliceTime = std::chrono::seconds(10);  // one slice a pass, however slow the machine
  add(kPage, 0);  // after no pass: at once
  ASSERT_TRUE(invoker.pumpUntil([&] { return tree.Count() == 4 && updater->Idle(); }, std::chrono::seconds(60)));
  const auto passEnded = std::chrono::steady_clock::now();
  EXPECT_EQ(counting.invokes.load(), 1);
  // Three pages' jobs, the main thread's loop turning between them.
  for (int i = 0; i < 3; ++i) {
    add(u"http://site.example/one/p" + ansiToUtf16(std::to_string(i)) + u".html", 0);
    for (int turn = 0; turn < 20; ++turn) {
      invoker.processPending();
      std::this_thread::yield();
    }
  }
  const bool withinTheGap = std::chrono::steady_clock::now() < passEnded + updater->Timing.TrickleGap;
  ASSERT_TRUE(invoker.pumpUntil([&] { return tree.Count() == 7 && updater->Idle(); }, std::chrono::seconds(60)));
  // On a machine so busy that the three took longer than the gap, a pass may
  // have begun in between.
  if (withinTheGap) {
    EXPECT_EQ(counting.invokes.load(), 2);
  }
  RecordProperty("passes", counting.invokes.load());
  updater.reset();
  setMainThreadInvoker(&invoker);
}

TEST(TreeBlob, Layout) {
  EXPECT_EQ(WriteTreeBlob(std::vector<TTreeBlobNode>{}),
            std::string("E\0V\0T\0\x02\0 \0\x46\x20\0\0\0\0", 16));
  TTreeBlobNode leaf{{u"a", 1, 2, 3}, {}};
  const std::string blob = WriteTreeBlob({leaf});
  // Marker, count, node header, base chunk (8 + 17), user chunk (8 + 4 + 2 + 12).
  ASSERT_EQ(blob.size(), 12u + 4 + 8 + 25 + 26);
  EXPECT_EQ(blob.substr(16, 8), std::string("\1\0\0\0\x33\0\0\0", 8));
  EXPECT_EQ(blob.substr(24, 8), std::string("\2\0\0\0\x11\0\0\0", 8));
  EXPECT_EQ(blob.substr(49, 14), std::string("\4\0\0\0\x12\0\0\0\2\0\0\0a\0", 14));
}

TEST(TreeBlob, RoundTripAndTheOtherMarker) {
  std::vector<TTreeBlobNode> nodes = {
      {{u"http://www.site.example", 5, 5, 5},
       {{{u"one", 6, 7, 7}, {{{u"page.html", 0, 0, 0}, {}}, {{u"caf\u00e9.html", 2, 2, 2}, {}}}}}},
      {{u"ftp://ftp.example", 5, 5, 5}, {}}};
  std::string blob = WriteTreeBlob(nodes);
  EXPECT_EQ(ReadTreeBlob(blob), nodes);
  blob[1] = 0x20;  // the marker's first unit as 0x2045
  EXPECT_EQ(ReadTreeBlob(blob), nodes);
  // Straight into a tree: each node is added, caption and all, before its
  // children (whose chunks come before its caption in the blob).
  TSiteTree tree;
  tree.AddChild(nullptr, {u"left from before", 0, 0, 0});
  std::vector<std::u16string> added;
  tree.OnNodeAdded = [&](TSiteTreeNode& node) { added.push_back(node.Caption()); };
  LoadTreeBlob(tree, blob);
  EXPECT_EQ(added, (std::vector<std::u16string>{u"http://www.site.example", u"one", u"page.html", u"caf\u00e9.html",
                                                u"ftp://ftp.example"}));
  EXPECT_EQ(tree.Count(), 5u);
  EXPECT_EQ(WriteTreeBlob(tree), WriteTreeBlob(nodes));
}

TEST(TreeBlob, DamagedBlobsAreRefused) {
  const std::string good = WriteTreeBlob({{{u"a", 1, 2, 3}, {{{u"b", 0, 0, 0}, {}}}}});
  auto with = [&](size_t at, std::string_view bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  const struct {
    const char* what;
    std::string blob;
  } cases[] = {
      {"shorter than the marker", good.substr(0, 11)},
      {"another marker", with(2, "X")},
      {"version 3", with(6, "\3")},
      {"no count", good.substr(0, 14)},
      {"more nodes counted than there are", with(12, "\2")},
      {"a node chunk larger than the blob", with(20, "\xff\xff")},
      {"not a node chunk", with(16, "\3")},
      {"a base chunk smaller than its fields", with(28, std::string("\x10\0\0\0", 4))},
      {"a caption count past its chunk", with(good.size() - 26 + 8, "\xff")},
      {"cut inside a chunk", good.substr(0, good.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(ReadTreeBlob(c.blob), ETreeBlobError);
    // Read into a tree: nothing of it is kept, not even the nodes read
    // before the fault.
    TSiteTree tree;
    tree.AddChild(nullptr, {u"left from before", 0, 0, 0});
    EXPECT_THROW(LoadTreeBlob(tree, c.blob), ETreeBlobError);
    EXPECT_EQ(tree.Count(), 0u);
    EXPECT_TRUE(tree.TopNodes().empty());
  }
  // A nest deeper than any URL.
  TTreeBlobNode deep{{u"x", 0, 0, 0}, {}};
  for (int i = 0; i < treeblob::kMaxDepth + 1; ++i) deep = TTreeBlobNode{{u"x", 0, 0, 0}, {deep}};
  EXPECT_THROW(ReadTreeBlob(WriteTreeBlob({deep})), ETreeBlobError);
}

TEST_F(TreeUpdaterTest, SavedTreeInTheProjectFile) {
  test::TempFolder dir;
  TVaultStorage s;
  SetupProjectStorage(s);
  s.SetFileName(utf8ToUtf16(dir / "p.mrv"));
  s.Open(omOpenOrCreate);

  add(kPage, 0);
  add(kSibling, 2);
  settle();
  const std::string before = dump(tree);
  // Saved from another thread: the tree is read in the main thread.
  std::thread saver([&] { updater->SaveToFile(s, u"AllTree.dat"); });
  ASSERT_TRUE(invoker.pumpUntil([&] { return !updater->Modified(); }));
  saver.join();
  EXPECT_TRUE(StorageFileExists(s, u"AllTree.dat"));

  TSiteTree other;
  TNimbTreeUpdater loader;
  loader.SetTree(&other);
  loader.LoadFromFile(s, u"AllTree.dat");
  EXPECT_EQ(dump(other), before);
  EXPECT_FALSE(loader.Modified());
  // Right after a load nothing is written.
  s.DeleteFile(u"AllTree.dat");
  loader.SaveToFile(s, u"AllTree.dat");
  EXPECT_FALSE(StorageFileExists(s, u"AllTree.dat"));
  // A missing file leaves the tree; a damaged one raises with the tree
  // cleared.
  loader.LoadFromFile(s, u"AllTree.dat");
  EXPECT_EQ(dump(other), before);
  WriteStorageFile(s, "not a tree", u"AllTree.dat", false);
  EXPECT_THROW(loader.LoadFromFile(s, u"AllTree.dat"), ETreeBlobError);
  EXPECT_EQ(other.Count(), 0u);
  s.Close();
}

// Links queued but not yet applied (the updater held, or its slice still to
// come) are in the saved tree: their pages may be saved beside it.
TEST_F(TreeUpdaterTest, QueuedLinksAreInTheSavedTree) {
  test::TempFolder dir;
  TVaultStorage s;
  SetupProjectStorage(s);
  s.SetFileName(utf8ToUtf16(dir / "p.mrv"));
  s.Open(omOpenOrCreate);
  updater->SetEnabled(false);
  add(kPage, 0);
  add(kSibling, 2);
  updater->SaveToFile(s, u"AllTree.dat");
  EXPECT_FALSE(updater->Modified());

  TSiteTree other;
  TNimbTreeUpdater loader;
  loader.SetTree(&other);
  loader.LoadFromFile(s, u"AllTree.dat");
  EXPECT_EQ(dump(other), dump(tree));
  EXPECT_NE(loader.FindNode(kPage), nullptr);
  EXPECT_NE(loader.FindNode(kSibling), nullptr);
  s.Close();
}

}  // namespace
}  // namespace mv
