// The bookmark tree: its stream ("Bookmarks.dat") byte by byte, damaged streams,
// the tree operations, loading and saving through a container from another
// thread, the offline pages it lists and the bookmark page in both modes.

#include "document/nimb_bookmarks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "document/nimb_document.h"
#include "document/page_record.h"
#include "document/project_file.h"
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/mem_ini.h"
#include "foundation/system_helpers.h"
#include "foundation/temp_folder_test_support.h"
#include "platform/test_support.h"
#include "resources/data/program_resources.h"
#include "storage/vault_storage.h"

namespace mv {
namespace {

// Low byte first whatever the machine's own order: 18 gives 12 00 00 00 in hex.
std::string u32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}
std::string u16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
// The length is given because the text holds zero bytes, and a plain literal would end at the
// first one. The cases below rely on the 12 bytes and on the version number at offset 6.
const std::string kIdentifier = std::string("\x45\x20V\0T\0\x02\0 \0\x46\x20", 12);

// A node record as the stream holds it, children given as their records.
std::string record(bool folder, const std::string& name, const std::string& url, const std::string& children = "",
                   uint32_t childCount = 0, uint16_t states = bnsInitialized | bnsVisible) {
  // The base chunk: 4 bytes of child count, 4 of height, 2 of states, 1 of alignment (0x32 is 50),
  // 2 zero bytes and 4 more, 17 in all, then the children's records. Height and alignment are the
  // node defaults.
  std::string base = u32(childCount) + u32(18) + u16(states) + "\x32" + std::string(2, '\0') + u32(0) + children;
  // The user chunk: a folder byte, then name and URL, each behind a length that counts its closing
  // zero. The name "a" is stored as 2, 'a', 0, and an empty text has length 1.
  std::string user = std::string(1, folder ? '\1' : '\0') + u32(uint32_t(name.size() + 1)) + name + '\0' +
                     u32(uint32_t(url.size() + 1)) + url + '\0';
  // Both chunks carry a type and a size of 4 bytes each, and so does the node around them. For the
  // name "a" and the URL "b" the user chunk is 13 bytes, the body 8 + 17 + 8 + 13 = 46 and the
  // whole record 54.
  std::string body = u32(2) + u32(uint32_t(base.size())) + base + u32(4) + u32(uint32_t(user.size())) + user;
  return u32(1) + u32(uint32_t(body.size())) + body;
}

TEST(BookmarksStream, AnEmptyTreeIsTheIdentifierAndACountOfZero) {
  TNimbBookmarks tree;
  const std::string bytes = tree.SaveToStream();
  EXPECT_EQ(bytes, kIdentifier + u32(0));
  EXPECT_EQ(bytes.size(), 16u);
}

TEST(BookmarksStream, AFolderWithABookmarkIsOneRecordWhoseBaseChunkCountsTheChild) {
  TNimbBookmarks tree;
  TNimbBookmarkNode* folder = tree.NewFolder(nullptr, "Caf\xE9s");
  tree.AddBookmark(folder, "Home", "(Offline)-http://www.a.test/");
  const std::string child = record(false, "Home", "(Offline)-http://www.a.test/");
  // bnsHasChildren is expected although neither NewFolder nor AddBookmark sets it: the writer adds
  // it. The child's record is 84 bytes here, so the base chunk is 17 + 84 = 101. Its size field
  // stands at offset 28: 16 bytes of identifier and count, then the node's type, the node's size
  // and the chunk's type.
  const std::string expected =
      kIdentifier + u32(1) + record(true, "Caf\xE9s", "", child, 1, bnsInitialized | bnsVisible | bnsHasChildren);
  EXPECT_EQ(tree.SaveToStream(), expected);
  // The base chunk's size: 17 bytes of fields and the child's record.
  EXPECT_EQ(expected.substr(16 + 12, 4), u32(uint32_t(17 + child.size())));
}

TEST(BookmarksStream, ANestedTreeComesBackAsItWas) {
  TNimbBookmarks tree;
  TNimbBookmarkNode* a = tree.NewFolder(nullptr, "A");
  TNimbBookmarkNode* b = tree.NewFolder(a, "B");
  tree.AddBookmark(b, "deep", "http://d.test/x?y=1");
  tree.AddBookmark(a, "", "");
  tree.NewFolder(b, "empty");
  tree.AddBookmark(nullptr, std::string("bytes \x80\xFF", 8), "http://t.test/");
  b->States |= bnsExpanded;
  b->Height = 24;
  const std::string bytes = tree.SaveToStream();

  TNimbBookmarks back;
  back.SetChanged(true);
  back.LoadFromStream(bytes);
  EXPECT_FALSE(back.Changed());
  EXPECT_EQ(back.SaveToStream(), bytes);
  // Depth-first: A, B, deep, empty, the nameless bookmark, then the top-level one, at 0 to 5.
  const std::vector<TNimbBookmarkNode*> nodes = back.AllNodes();
  ASSERT_EQ(nodes.size(), 6u);
  EXPECT_EQ(nodes[2]->Name, "deep");
  EXPECT_EQ(nodes[2]->Parent, nodes[1]);
  EXPECT_EQ(nodes[1]->Height, 24);
  EXPECT_TRUE(nodes[1]->States & bnsExpanded);
  EXPECT_TRUE(nodes[3]->IsFolder);
  EXPECT_EQ(nodes[5]->Name, std::string("bytes \x80\xFF", 8));
}

TEST(BookmarksStream, TheSiteTreeIdentifierIsReadToo) {
  std::string bytes = kIdentifier + u32(1) + record(false, "x", "http://x.test/");
  // Byte 0 is 0x45 in both identifiers; the difference is byte 1, 0 in place of 0x20.
  bytes[0] = 0x45;
  bytes[1] = 0;
  TNimbBookmarks tree;
  tree.LoadFromStream(bytes);
  ASSERT_EQ(tree.Root().Children.size(), 1u);
  EXPECT_EQ(tree.Root().Children[0]->URL, "http://x.test/");
}

TEST(BookmarksStream, UnknownChunksAreSkippedAndStatesNotSavedAreDropped) {
  std::string rec = record(false, "x", "u", "", 0, 0x2216 | bnsVisible);
  // A chunk of another type after the user chunk, counted in the node's size.
  const std::string extra = u32(9) + u32(3) + "abc";
  rec += extra;
  // A size leaves out its own type and size fields, 8 bytes. The extra chunk adds 11, so the node
  // grows from 46 to 57.
  const uint32_t size = uint32_t(rec.size() - 8);
  rec.replace(4, 4, u32(size));
  TNimbBookmarks tree;
  tree.LoadFromStream(kIdentifier + u32(1) + rec);
  // The reader skips type 9, and the states 0x2296 come back as 0x0081: the unsaved bits are gone
  // and bnsInitialized is set.
  EXPECT_EQ(tree.SaveToStream(), kIdentifier + u32(1) + record(false, "x", "u", "", 0, bnsInitialized | bnsVisible));
}

struct DamagedCase {
  const char* name;
  std::string bytes;
};

std::vector<DamagedCase> damagedCases() {
  // 136 bytes: 16 of identifier and count, and a folder record of 120 that holds the child's 67.
  // The cuts at the end fall one byte into the node's header (17), right behind that header (24),
  // within the base chunk's fields (40) and before the last zero byte (135).
  const std::string good = kIdentifier + u32(1) + record(true, "f", "", record(false, "b", "http://b.test/"), 1);
  // CountPastTheEnd and HugeCount promise more nodes than follow, while NodeSizePastTheEnd leaves
  // the contents whole and enlarges only the size field.
  std::vector<DamagedCase> cases = {
      {"Empty", ""},
      {"ShortIdentifier", kIdentifier.substr(0, 11)},
      {"NoCount", kIdentifier},
      {"OtherIdentifier", "XX" + kIdentifier.substr(2) + u32(0)},
      {"Version3", kIdentifier.substr(0, 6) + u16(3) + kIdentifier.substr(8) + u32(0)},
      {"CountPastTheEnd", kIdentifier + u32(2) + record(false, "a", "b")},
      {"HugeCount", kIdentifier + u32(0xFFFFFFFF)},
      {"NodeChunkOfOtherType", kIdentifier + u32(1) + u32(7) + record(false, "a", "b").substr(4)},
      {"NodeSizePastTheEnd", kIdentifier + u32(1) + u32(1) + u32(0x7FFFFFFF) + record(false, "a", "b").substr(8)},
  };
  {
    // A base chunk smaller than its fields.
    std::string rec = record(false, "a", "b");
    // Offset 12 lies behind the node's type and size and the chunk's type, at the base chunk's
    // size. 16 is one less than the 17 bytes of fields.
    rec.replace(12, 4, u32(16));
    cases.push_back({"BaseChunkTooSmall", kIdentifier + u32(1) + rec});
  }
  {
    // A base chunk whose size runs past its node.
    std::string rec = record(false, "a", "b");
    rec.replace(12, 4, u32(1000));
    cases.push_back({"BaseChunkPastItsNode", kIdentifier + u32(1) + rec});
  }
  {
    // A name whose length runs past the user chunk.
    std::string rec = record(false, "a", "b");
    // Counted from the end: the URL takes 4 bytes of length and 2 of text, and the name the same,
    // so its length field starts 12 bytes before the end.
    const size_t at = rec.size() - (4 + 2 + 4 + 2);
    rec.replace(at, 4, u32(200));
    cases.push_back({"NamePastItsChunk", kIdentifier + u32(1) + rec});
  }
  {
    // A text without its zero byte.
    std::string rec = record(false, "a", "b");
    rec[rec.size() - 1] = 'x';
    cases.push_back({"TextWithoutZero", kIdentifier + u32(1) + rec});
  }
  {
    // A length counts the closing zero, so even an empty text has 1 and 0 is not a valid length.
    std::string rec = record(false, "a", "b");
    const size_t at = rec.size() - (4 + 2);
    rec.replace(at, 4, u32(0));
    cases.push_back({"TextLengthZero", kIdentifier + u32(1) + rec});
  }
  // Every cut of a good stream.
  for (size_t cut : {size_t(17), size_t(24), size_t(40), good.size() - 1})
    cases.push_back({nullptr, good.substr(0, cut)});
  return cases;
}

class DamagedStream : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedStream, RaisesAndKeepsTheTree) {
  TNimbBookmarks tree;
  tree.AddBookmark(nullptr, "kept", "http://k.test/");
  EXPECT_THROW(tree.LoadFromStream(GetParam().bytes), EBookmarksError);
  ASSERT_EQ(tree.Root().Children.size(), 1u);
  EXPECT_EQ(tree.Root().Children[0]->Name, "kept");
  // Still set by AddBookmark: the flag is cleared only after the new root is in place.
  EXPECT_TRUE(tree.Changed());
}

// GoogleTest wants test names that are unique and made of letters, digits and underscores; the
// cuts have different lengths, so their names differ.
INSTANTIATE_TEST_SUITE_P(Bookmarks, DamagedStream, ::testing::ValuesIn(damagedCases()),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) {
                           return info.param.name ? std::string(info.param.name)
                                                  : "CutAt" + std::to_string(info.param.bytes.size());
                         });

TEST(BookmarksStream, DeepNestingIsRefusedBeforeTheStackRunsOut) {
  std::string rec = record(false, "leaf", "u");
  // Each pass wraps the last record in one more folder, 53 bytes larger, with sizes and counts
  // that are right. The depth of 2001 is thus the only thing to refuse in a stream of about 106
  // KB.
  for (int i = 0; i < 2000; ++i) rec = record(true, "f", "", rec, 1);
  TNimbBookmarks tree;
  EXPECT_THROW(tree.LoadFromStream(kIdentifier + u32(1) + rec), EBookmarksError);
}

// ---- the tree's operations ------------------------------------------------

std::vector<std::string> names(const TNimbBookmarks& tree) {
  std::vector<std::string> out;
  for (const TNimbBookmarkNode* n : tree.AllNodes()) {
    std::string prefix;
    // Two spaces for each ancestor except the root, which the p->Parent test leaves out.
    for (const TNimbBookmarkNode* p = n->Parent; p && p->Parent; p = p->Parent) prefix += "  ";
    out.push_back(prefix + n->Name);
  }
  return out;
}

TEST(BookmarksTree, SortPutsFoldersFirstThenNamesByCharacterCode) {
  TNimbBookmarks tree;
  tree.AddBookmark(nullptr, "b", "u");
  tree.AddBookmark(nullptr, "B", "u");
  TNimbBookmarkNode* z = tree.NewFolder(nullptr, "z");
  // 0xE9 as a signed char would be negative and come before "e"; the expected order needs it
  // after.
  tree.AddBookmark(z, "\xE9", "u");
  tree.AddBookmark(z, "e", "u");
  tree.NewFolder(nullptr, "a");
  tree.AddBookmark(nullptr, "a", "u");
  tree.Sort();
  EXPECT_EQ(names(tree), (std::vector<std::string>{"a", "z", "  e", "  \xE9", "B", "a", "b"}));
}

TEST(BookmarksTree, AddDeleteAndRenameSetChanged) {
  TNimbBookmarks tree;
  EXPECT_FALSE(tree.Changed());
  TNimbBookmarkNode* f = tree.NewFolder(nullptr, "New Folder");
  EXPECT_TRUE(tree.Changed());
  TNimbBookmarkNode* b = tree.AddBookmark(f, "page", "http://a.test/");
  EXPECT_EQ(tree.AddBookmark(b, "under a bookmark", "u"), nullptr);
  tree.SetChanged(false);
  tree.Rename(*b, "renamed");
  EXPECT_TRUE(tree.Changed());
  EXPECT_EQ(b->Name, "renamed");
  TNimbBookmarkNode* c = tree.AddBookmark(nullptr, "c", "u");
  // Cleared so that the next check sees the flag set by Delete and not by AddBookmark. b and f are
  // dead after that call.
  tree.SetChanged(false);
  // A folder and a node inside it: the folder goes with its content.
  tree.Delete({b, f});
  EXPECT_TRUE(tree.Changed());
  EXPECT_EQ(names(tree), std::vector<std::string>{"c"});
  tree.Delete({c});
  EXPECT_TRUE(tree.Root().Children.empty());
}

TEST(BookmarksTree, DropEffectCopiesOnlyWithCtrlAlone) {
  EXPECT_EQ(BookmarkDropEffect(true, false, false), TBookmarkDropEffect::Copy);
  EXPECT_EQ(BookmarkDropEffect(false, false, false), TBookmarkDropEffect::Move);
  EXPECT_EQ(BookmarkDropEffect(true, true, false), TBookmarkDropEffect::Move);
  EXPECT_EQ(BookmarkDropEffect(false, true, false), TBookmarkDropEffect::Move);
  EXPECT_EQ(BookmarkDropEffect(true, false, true), TBookmarkDropEffect::Move);
}

struct DropCase {
  const char* name;
  std::vector<std::string> moved;  // names of the nodes dropped
  std::string target;
  TBookmarkAttach attach;
  TBookmarkDropEffect effect;
  std::vector<std::string> expected;
};

class BookmarksDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(BookmarksDrop, PlacesTheNodesInTreeOrder) {
  // F1 { a, b }, F2 { c }, d
  TNimbBookmarks tree;
  TNimbBookmarkNode* f1 = tree.NewFolder(nullptr, "F1");
  tree.AddBookmark(f1, "a", "u");
  tree.AddBookmark(f1, "b", "u");
  TNimbBookmarkNode* f2 = tree.NewFolder(nullptr, "F2");
  tree.AddBookmark(f2, "c", "u");
  tree.AddBookmark(nullptr, "d", "u");
  auto find = [&](const std::string& name) {
    for (TNimbBookmarkNode* n : tree.AllNodes())
      if (n->Name == name) return n;
    return static_cast<TNimbBookmarkNode*>(nullptr);
  };
  std::vector<TNimbBookmarkNode*> nodes;
  for (const std::string& name : GetParam().moved) nodes.push_back(find(name));
  // Building the tree set the flag; CopyOrMove has to set it again even where it places nothing.
  tree.SetChanged(false);
  tree.CopyOrMove(nodes, *find(GetParam().target), GetParam().attach, GetParam().effect);
  EXPECT_TRUE(tree.Changed());
  EXPECT_EQ(names(tree), GetParam().expected);
}

using A = TBookmarkAttach;
using E = TBookmarkDropEffect;
// In MoveBefore the caller gives d before a, and tree order puts a first. In MoveAfter F2 is at 1,
// so a goes in at 2, before d. In AChildGoesWithItsFolder F1 is detached first, which brings d
// from index 2 to 1 and puts F1 at 2. AFolderCopiedIntoItselfOnce appends a clone taken
// beforehand, so the inner F1 holds a and b and no third F1.
INSTANTIATE_TEST_SUITE_P(
    Bookmarks, BookmarksDrop,
    ::testing::Values(
        DropCase{"MoveBefore", {"d", "a"}, "c", A::Before, E::Move, {"F1", "  b", "F2", "  a", "  d", "  c"}},
        DropCase{"MoveAfter", {"a"}, "F2", A::After, E::Move, {"F1", "  b", "F2", "  c", "a", "d"}},
        DropCase{"CopyAsLastChild", {"a", "d"}, "F2", A::LastChild, E::Copy,
                 {"F1", "  a", "  b", "F2", "  c", "  a", "  d", "d"}},
        DropCase{"OntoABookmarkPlacesNothing", {"a"}, "d", A::LastChild, E::Move, {"F1", "  a", "  b", "F2", "  c", "d"}},
        DropCase{"AFolderNeverIntoItself", {"F1"}, "a", A::After, E::Move, {"F1", "  a", "  b", "F2", "  c", "d"}},
        DropCase{"AFolderCopiedIntoItselfOnce", {"F1"}, "F1", A::LastChild, E::Copy,
                 {"F1", "  a", "  b", "  F1", "    a", "    b", "F2", "  c", "d"}},
        DropCase{"AChildGoesWithItsFolder", {"F1", "b"}, "d", A::After, E::Move, {"F2", "  c", "d", "F1", "  a", "  b"}}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

// ---- through a container, from the document's threads ----------------------

class BookmarksFile : public ::testing::Test {
protected:
  void SetUp() override {
    setMainThreadInvoker(&invoker);
    s.SetFileName(utf8ToUtf16(dir / "p.mrv"));
    s.SetPageSize(1024);
    s.Open(1);
  }
  void TearDown() override {
    if (s.Active()) s.Close();
    // The global pointer must not outlive the invoker, a member of this fixture.
    setMainThreadInvoker(nullptr);
  }
  // Runs fn in another thread while this one serves the main-thread work.
  void inWorker(const std::function<void()>& fn) {
    // An exception that left the thread's function would end the program, so it is carried over
    // and thrown again in the test's thread.
    std::exception_ptr error;
    bool done = false;
    std::thread t([&] {
      try {
        fn();
      } catch (...) {
        error = std::current_exception();
      }
      // Posted after success and failure alike. The queue runs it in the test's thread, so done
      // needs no lock.
      invoker.post([&] { done = true; });
    });
    // This thread has to serve the queue while the worker runs: joining at once would wait for a
    // worker that itself waits for main-thread work.
    EXPECT_TRUE(invoker.pumpUntil([&] { return done; }));
    t.join();
    if (error) std::rethrow_exception(error);
  }

  QueueInvoker invoker;
  test::TempFolder dir;
  TVaultStorage s;
};

TEST_F(BookmarksFile, SavedAndLoadedInWorkerThreads) {
  TNimbBookmarks tree;
  tree.AddBookmark(tree.NewFolder(nullptr, "f"), "b", "http://b.test/");
  inWorker([&] { tree.SaveToFile(s, u"Bookmarks.dat"); });
  EXPECT_FALSE(tree.Changed());
  // Saved again over the old file.
  tree.AddBookmark(nullptr, "second", "u");
  inWorker([&] { tree.SaveToFile(s, u"Bookmarks.dat"); });

  TNimbBookmarks back;
  back.SetChanged(true);
  inWorker([&] { back.LoadFromFile(s, u"Bookmarks.dat"); });
  EXPECT_FALSE(back.Changed());
  EXPECT_EQ(back.SaveToStream(), tree.SaveToStream());

  // No file: the tree stays.
  TNimbBookmarks none;
  none.AddBookmark(nullptr, "x", "u");
  inWorker([&] { none.LoadFromFile(s, u"Missing.dat"); });
  EXPECT_EQ(none.Root().Children.size(), 1u);
}

TEST_F(BookmarksFile, ADamagedFileRaises) {
  {
    TVaultStream stream(s, u"Bookmarks.dat", 0xFFFF);
    stream.WriteBuffer("damaged", 7);
    stream.Close();
  }
  TNimbBookmarks tree;
  tree.AddBookmark(nullptr, "kept", "u");
  EXPECT_THROW(inWorker([&] { tree.LoadFromFile(s, u"Bookmarks.dat"); }), EBookmarksError);
  EXPECT_EQ(tree.Root().Children.size(), 1u);
}

// ---- offline pages and the bookmark page ----------------------------------

class BookmarksProject : public ::testing::Test {
protected:
  void SetUp() override {
    setMainThreadInvoker(&invoker);
    // Set before the document is created, so that a cache folder looked up from then on lies in
    // the temporary folder.
    cache = std::make_unique<test::EnvGuard>("XDG_CACHE_HOME", (dir / "cache").c_str());
    doc = std::make_unique<TNimbDocument>(false);
    download = std::make_unique<TNimbDownload>();
    download->SetNimbDocument(doc.get());
    tree.NimbDownload = download.get();
  }
  void TearDown() override {
    // The controller was given a pointer to the document and is destroyed first. Work still queued
    // is then run while the invoker is installed, and the environment is restored last.
    download.reset();
    doc.reset();
    invoker.processPending();
    setMainThreadInvoker(nullptr);
    cache.reset();
  }
  // Makes a page count as stored in both places CollectOfflineURLs asks: the document, for content
  // and type, and the controller's Ready list.
  void ready(const std::string& url, const std::string& type, const std::string& content = "") {
    const std::u16string u = ansiToUtf16(url);
    doc->SetContent(u, std::string_view(content));
    doc->SetContentType(u, ansiToUtf16(type));
    doc->SetLinkState(u, lsReady);
    PNimbLink link = TNimbLink::Create(u);
    link->SetLinkText(u);
    download->Ready.Add(link);
  }

  QueueInvoker invoker;
  test::TempFolder dir;
  std::unique_ptr<test::EnvGuard> cache;
  std::unique_ptr<TNimbDocument> doc;
  std::unique_ptr<TNimbDownload> download;
  TNimbBookmarks tree;
};

TEST_F(BookmarksProject, CollectOfflineURLsWithAndWithoutPageLinks) {
  const std::string page = "http://www.a.test/index.html";
  // Of the five links one survives: pic.gif, once despite its repeat. other.html is HTML, and
  // missing.gif and the mail link are not in the Ready list. The literal is split before the 0
  // because that digit would otherwise be read as part of the hex escape.
  ready(page, std::string(kStoredHtmlContentType),
        writeStoredPage({"http://www.a.test/pic.gif", "http://www.a.test/other.html", "http://www.a.test/pic.gif",
                         "http://www.a.test/missing.gif", "mailto:x@a.test"},
                        "<img src=\"\xA4\xA4" "0\xA4\xA4\">"));
  ready("http://www.a.test/pic.gif", "image/gif", "GIF89a");
  ready("http://www.a.test/other.html", "text/html", "<p>other</p>");
  TNimbBookmarkNode* f = tree.NewFolder(nullptr, "f");
  tree.AddBookmark(f, "page", "(Offline)-" + page);
  // Its URL is in the Ready list, but without the prefix the bookmark is passed over.
  tree.AddBookmark(nullptr, "online", "http://www.a.test/pic.gif");
  tree.AddBookmark(nullptr, "not stored", "(Offline)-http://www.a.test/gone.html");

  std::vector<std::string> list;
  tree.CollectOfflineURLs(list, false);
  EXPECT_EQ(list, std::vector<std::string>{page});
  list.clear();
  tree.CollectOfflineURLs(list, true);
  EXPECT_EQ(list, (std::vector<std::string>{page, "http://www.a.test/pic.gif"}));
  // From one folder only; nothing without a controller.
  list.clear();
  tree.CollectOfflineURLs(list, false, tree.Root().Children[0].get());
  EXPECT_EQ(list, std::vector<std::string>{page});
  list.clear();
  tree.NimbDownload = nullptr;
  tree.CollectOfflineURLs(list, true);
  EXPECT_TRUE(list.empty());
}

std::vector<std::string> templateLines() {
  std::string text;
  LoadResourceToStream(ProgramResources(), "nimbbookmarks.htm", text);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST_F(BookmarksProject, ScriptPageOfASmallTree) {
  download->Settings().General.SetProjectName("Site");
  ready("http://www.a.test/index.html", "text/html", "x");
  TNimbBookmarkNode* f = tree.NewFolder(nullptr, "Docs");
  tree.AddBookmark(f, "Home", "(Offline)-http://www.a.test/index.html");
  tree.AddBookmark(f, "Not exported", "(Offline)-http://www.a.test/other.html");
  tree.AddBookmark(nullptr, "Live", "http://live.test/a\\b");
  TBookmarkPageExport exp;
  // Knows one page, so "Not exported" falls back to its site URL without the prefix.
  exp.LocalName = [](const std::string& site) -> std::optional<std::string> {
    if (site == "http://www.a.test/index.html") return std::string("www.a.test\\index.html");
    return std::nullopt;
  };
  std::vector<std::string> lines{"kept"};
  tree.WriteBookmarkPage(lines, exp, true);
  // The items are numbered in depth-first order, and a child names its folder's number: Docs is 0,
  // so its bookmarks go into div_sub_0, while top-level nodes go into parentdiv. One backslash in
  // a link comes out as four, which the script's literal reads as two.
  std::vector<std::string> expected = {
      "kept",
      "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">",
      "<HTML>",
      "<HEAD>",
      "<meta name=\"GENERATOR\" content=\"Corbelwright Mirravane\">",
      "<TITLE>Site Bookrmarks</TITLE>",
      "<script type=\"text/javascript\">",
      "var imgBook      = 'book.gif'",
      "var imgBookOpen  = 'bookopen.gif'",
      "var imgPlus      = 'plus.gif'",
      "var imgMinus     = 'minus.gif'",
      "var imgPage      = 'page.gif'",
      "function construct() {",
      "addItem(0, \"parentdiv\", \"Docs\", \"none\");",
      "addItem(1, \"div_sub_0\", \"Home\", \"www.a.test\\\\\\\\index.html\");",
      "addItem(2, \"div_sub_0\", \"Not exported\", \"http://www.a.test/other.html\");",
      "addItem(3, \"parentdiv\", \"Live\", \"http://live.test/a\\\\\\\\b\");",
  };
  for (const std::string& line : templateLines()) expected.push_back(line);
  EXPECT_EQ(lines, expected);

  lines.clear();
  exp.NumberedImages = true;
  tree.WriteBookmarkPage(lines, exp, true);
  ASSERT_GT(lines.size(), 12u);
  // Indexes 6 to 10 hold the five image variables, behind the document type, the opening tags, the
  // title and the script tag.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.begin() + 11),
            (std::vector<std::string>{"var imgBook      = '/995'", "var imgBookOpen  = '/994'",
                                      "var imgPlus      = '/998'", "var imgMinus     = '/996'",
                                      "var imgPage      = '/997'"}));
}

TEST_F(BookmarksProject, SitemapPageOfASmallTree) {
  TNimbBookmarkNode* f = tree.NewFolder(nullptr, "Docs");
  tree.AddBookmark(f, "Home", "(Offline)-http://www.a.test/index.html");
  tree.AddBookmark(nullptr, "Live", "http://live.test/a\\b");
  TBookmarkPageExport exp;
  // Answers for any URL, so the link expected for "Live" shows that a bookmark without the prefix
  // is not looked up.
  exp.LocalName = [](const std::string&) -> std::optional<std::string> { return std::string("www.a.test\\index.html"); };
  std::vector<std::string> lines;
  tree.WriteBookmarkPage(lines, exp, false);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">",
                       "<HTML>",
                       "<HEAD>",
                       "<meta name=\"GENERATOR\" content=\"Corbelwright Mirravane\">",
                       "<!-- Sitemap 1.0 -->",
                       "</HEAD><BODY>",
                       "<OBJECT type=\"text/site properties\">",
                       "</OBJECT>",
                       "<UL>",
                       "<LI> <OBJECT type=\"text/sitemap\">",
                       "<param name=\"Name\" value=\"Docs\">",
                       "</OBJECT>",
                       "<UL>",
                       "<LI><OBJECT type=\"text/sitemap\">",
                       "<param name=\"Name\" value=\"Home\">",
                       "<param name=\"Local\" value=\"www.a.test\\index.html\">",
                       "</OBJECT>",
                       "</UL>",
                       "</UL>",
                       "<UL>",
                       "<LI><OBJECT type=\"text/sitemap\">",
                       "<param name=\"Name\" value=\"Live\">",
                       "<param name=\"Local\" value=\"http://live.test/a\\b\">",
                       "</OBJECT>",
                       "</UL>",
                       "</UL>",
                       "</BODY></HTML>",
                   }));
}

TEST_F(BookmarksProject, HostileNamesAndLinksComeOutEscaped) {
  download->Settings().General.SetProjectName("</title><script>x()</script>");
  tree.AddBookmark(nullptr, "\"</script><script>alert(1)</script>\\", "javascript:'&\"<>\x01");
  std::vector<std::string> lines;
  tree.WriteBookmarkPage(lines, {}, true);
  EXPECT_EQ(lines[4], "<TITLE>&lt;/title&gt;&lt;script&gt;x()&lt;/script&gt; Bookrmarks</TITLE>");
  // Index 12 is the first line behind the opening of construct. Inside a script an entity would
  // not be decoded, so quotes, angle brackets, the ampersand and control characters are written as
  // \xNN; < as \x3C keeps the name from closing the script element.
  EXPECT_EQ(lines[12],
            "addItem(0, \"parentdiv\", \"\\x22\\x3C/script\\x3E\\x3Cscript\\x3Ealert(1)\\x3C/script\\x3E\\x5C\", "
            "\"javascript:\\x27\\x26\\x22\\x3C\\x3E\\x01\");");
  lines.clear();
  tree.WriteBookmarkPage(lines, {}, false);
  // In an attribute the double quote, angle brackets and ampersand become entities; the
  // apostrophe, the backslash and the control character stay, as the value stands in double
  // quotes.
  EXPECT_EQ(lines[10], "<param name=\"Name\" value=\"&quot;&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;\\\">");
  EXPECT_EQ(lines[11], "<param name=\"Local\" value=\"javascript:'&amp;&quot;&lt;&gt;\x01\">");
}

TEST_F(BookmarksProject, AMissingTemplateRaisesAndWritesNothing) {
  ResourceModule empty;
  tree.Resources = &empty;
  tree.AddBookmark(nullptr, "a", "u");
  std::vector<std::string> lines;
  EXPECT_THROW(tree.WriteBookmarkPage(lines, {}, true), Exception);
  // The template has to be found before the first line is appended, or half a page would be left
  // here.
  EXPECT_TRUE(lines.empty());
  // The sitemap needs no template.
  tree.WriteBookmarkPage(lines, {}, false);
  EXPECT_FALSE(lines.empty());
}

// A damaged "Bookmarks.dat" is told as the load's error; the project's pages
// load all the same.
TEST_F(BookmarksProject, ADamagedFileStillLetsTheProjectLoad) {
  const std::string file = dir / "p.mrv";
  {
    // In a block of its own, so the container is closed before the document opens the same file.
    TVaultStorage s;
    SetupProjectStorage(s);
    s.SetFileName(utf8ToUtf16(file));
    s.Open(project::kOpenOrCreate);
    TFileContentInfo r;
    r.URL = "http://a.test/page.html";
    r.BaseURL = "http://a.test/";
    r.State = lsReady;
    r.ContentType = "text/html";
    r.Content = "<p>page</p>";
    std::string bytes;
    WritePageRecord(bytes, r);
    WriteStorageFile(s, bytes, StorageNameOf(ansiToUtf16(r.URL)), true);
    // Announces three nodes and holds none; the identifier is right, so the reader gets as far as
    // the count.
    WriteStorageFile(s, kIdentifier + u32(3), u"Bookmarks.dat", false);
    WriteSettingsFile(s, MemIni());
    s.Close();
  }
  // Hooks the tree into the project's load, which then reads "Bookmarks.dat" into it.
  download->Bookmarks = &tree;
  tree.AddBookmark(nullptr, "kept", "u");
  std::vector<std::string> errors;
  doc->OnLoadError = [&](TNimbDocument&, const std::string& e) { errors.push_back(e); };
  ASSERT_TRUE(doc->Open(file));
  // The load may go on after Open returns, and its main-thread work is served here; the checks
  // wait for dsReady.
  ASSERT_TRUE(invoker.pumpUntil([&] { return doc->Status() == dsReady; }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("bookmarks are damaged"), std::string::npos);
  EXPECT_EQ(download->Ready.Count(), 1);
  EXPECT_EQ(tree.Root().Children.size(), 1u);
}

}  // namespace
}  // namespace mv
