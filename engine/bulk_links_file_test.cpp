/*
 * Checks the stored bytes, the round trip and the handling of bad input for saved link lists. The
 * fixture gives each of its tests a newly opened container in a temporary directory, and its
 * helpers read or plant raw file bytes without going through the save and load functions. The
 * failed write has its own test on an in-memory file system, and the field encoding is tested last
 * with no container at all.
 */
#include "engine/bulk_links_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base_links.h"
#include "foundation/ansi.h"
#include "platform/test_support.h"
#include "storage/memory_host_file_system.h"
#include "storage/vault_storage.h"
#include "storage/vault_storage_test_support.h"

namespace {

using mv::kBulkLinksFile;

// Plain copies of a link's values, taken before the save, so the loaded links are compared with
// something the load can't touch.
struct Saved {
  std::u16string base, text;
  int level;
  TNimbPublishedTagsKind kind;
};

class BulkLinksFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    s.SetFileName(mv::utf8ToUtf16(dir.path() + "/p.mrv"));
    s.SetPageSize(1024);
    s.Open(1);
  }
  void TearDown() override {
    // Close is skipped when the container isn't open, for instance because a test has closed it
    // itself.
    if (s.Active()) s.Close();
  }

  // A link as a page yields it: Text is decoded when set.
  static PNimbLink link(const std::u16string& Base, const std::u16string& Text, int Level = 1,
                        TNimbPublishedTagsKind Kind = eptAnchor) {
    PNimbLink l = TNimbLink::Create(Base);
    l->SetLinkText(Text);
    l->Level = Level;
    l->ElementKind = Kind;
    return l;
  }
  std::string fileBytes() {
    mv::TVaultStream stream(s, std::u16string(kBulkLinksFile), 0x20);
    std::string bytes(size_t(stream.GetSize64()), '\0');
    // An empty file skips the read and gives an empty string.
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), int32_t(bytes.size()));
    stream.Close();
    return bytes;
  }
  // Plants bytes that SaveBulkLinks would not write, such as lines with a wrong number of fields.
  void writeFile(const std::string& bytes) {
    mv::TVaultStream stream(s, std::u16string(kBulkLinksFile), 0xFFFF);
    stream.WriteBuffer(bytes.data(), int32_t(bytes.size()));
    stream.Close();
  }
  bool hasFile() { return s.FileExists(std::u16string(kBulkLinksFile)); }

  // Declared before s, so it is destroyed after it: the directory outlives the container whose
  // file lies in it.
  mv::test::TempDir dir;
  mv::TVaultStorage s;
  TNimbBaseLinks bulk{true};
};

TEST_F(BulkLinksFileTest, LinesHoldLevelKindBaseAndTextSeparatedAndEndedAsStored) {
  bulk.Add(link(u"http://www.a.test/x/index.html", u"page.html", 2, eptImage));
  bulk.Add(link(u"http://www.a.test/", u"caf\u00e9.htm", 0, eptAnchor));
  mv::SaveBulkLinks(bulk, s);
  // The literals are cut where a hex digit follows \xA4, because C++ would otherwise take "11" or
  // the "caf" letters into the escape. The expected bytes pin eptImage to ordinal 11, eptAnchor to
  // 0 and U+00E9 to the single byte E9.
  EXPECT_EQ(fileBytes(),
            "2\xA4\xA4" "11\xA4\xA4http://www.a.test/x/index.html\xA4\xA4page.html\r\n"
            "0\xA4\xA4" "0\xA4\xA4http://www.a.test/\xA4\xA4" "caf\xE9.htm\r\n");
}

TEST_F(BulkLinksFileTest, AnEmptyBulkRemovesTheFile) {
  bulk.Add(link(u"http://www.a.test/", u"a.html"));
  mv::SaveBulkLinks(bulk, s);
  ASSERT_TRUE(hasFile());
  bulk.Clear();
  // This save deletes the earlier file and returns before opening a stream, as there is no text to
  // write.
  mv::SaveBulkLinks(bulk, s);
  EXPECT_FALSE(hasFile());
  // Loading without the file leaves Bulk as it is.
  bulk.Add(link(u"http://www.a.test/", u"b.html"));
  mv::LoadBulkLinks(bulk, s);
  EXPECT_EQ(bulk.Count(), 1);
}

// The entries need URLs that differ from one another: levels rise through the list, so a repeated
// URL would be refused by the load and the counts would no longer agree.
TEST_F(BulkLinksFileTest, SaveAndLoadGiveTheSameLinksInOrder) {
  // Texts as written in pages; each is decoded once when set.
  const std::vector<std::pair<std::u16string, std::u16string>> found = {
      {u"http://www.a.test/", u"plain.html"},
      {u"http://www.a.test/", u"caf\u00e9.html"},                        // windows-1252
      {u"http://www.a.test/", u"\u0436\u0443\u043a.html"},              // outside it
      {u"http://www.a.test/", u"%D0%B6.html"},                           // decoded to bytes
      {u"http://www.a.test/", u"a%2525b.html"},                          // a "%" that stays
      {u"http://www.a.test/", u"x%2By+z.html?q=%2541"},                  // "+" and space
      {u"http://www.a.test/", u"cr%0Dlf%0A.html"},                       // CR and LF
      {u"http://www.a.test/", u"p\u00a4\u00a4q\u00a4.html"},             // the separator
      {u"http://www.a.test/\u00a4\u00a4d\u0436/", u"in.html"},           // in the base too
      {u"http://www.a.test/", u"emoji\U0001F600.html"},                 // a surrogate pair
  };
  int level = 0;
  for (const auto& [base, text] : found) {
    // Levels 0 to 9 give the kinds 0, 3, 6 and so on up to 24, then 27 % 25 = 2. All ten differ,
    // so links in the wrong order or swapped number fields show up.
    bulk.Add(link(base, text, level, TNimbPublishedTagsKind(level * 3 % 25)));
    ++level;
  }
  std::vector<Saved> before;
  std::vector<std::u16string> urls;
  for (int i = 0; i < bulk.Count(); ++i) {
    const PNimbLink l = bulk.Items(i);
    before.push_back({l->BaseURL(), l->LinkText(), l->Level.load(), l->ElementKind});
    urls.push_back(l->URL());
  }
  mv::SaveBulkLinks(bulk, s);
  const std::string bytes = fileBytes();
  // One line per link: no CR, LF or separator leaked out of a field.
  size_t lines = 0, separators = 0;
  // The search resumes two bytes after a match, so matches don't overlap.
  for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) ++lines;
  for (size_t at = bytes.find("\xA4\xA4"); at != std::string::npos; at = bytes.find("\xA4\xA4", at + 2))
    ++separators;
  EXPECT_EQ(lines, found.size());
  // Four fields have three separators between them, which makes 30 for the ten links. An unescaped
  // separator inside a text would raise the count.
  EXPECT_EQ(separators, 3 * found.size());

  // Reopening makes the load work from what was stored, not from the state of the container that
  // did the saving.
  s.Close();
  s.Open(2);
  TNimbBaseLinks loaded{true};
  loaded.Add(link(u"http://www.a.test/", u"old.html"));  // cleared by the load
  mv::LoadBulkLinks(loaded, s);
  // Stops the test on a mismatch, since the loop below indexes before by the position in loaded.
  ASSERT_EQ(loaded.Count(), int(before.size()));
  for (int i = 0; i < loaded.Count(); ++i) {
    const PNimbLink l = loaded.Items(i);
    // Adds the link's position to failure messages from this pass.
    SCOPED_TRACE(i);
    EXPECT_EQ(l->BaseURL(), before[size_t(i)].base);
    EXPECT_EQ(l->LinkText(), before[size_t(i)].text);
    EXPECT_EQ(l->URL(), urls[size_t(i)]);
    EXPECT_EQ(l->Level.load(), before[size_t(i)].level);
    EXPECT_EQ(l->ElementKind, before[size_t(i)].kind);
  }
}

// Ten lines go in and two links come out. Six lines fail on field count, level or kind, the blank
// one has a single field, and the second copy of good is refused because its URL is already held
// at the same level 3.
TEST_F(BulkLinksFileTest, BadLinesAreSkippedAndDuplicatesAddedOnce) {
  const std::string sep = "\xA4\xA4";
  const std::string good = "3" + sep + "0" + sep + "http://www.a.test/" + sep + "good.html";
  writeFile("1" + sep + "0" + sep + "http://www.a.test/\r\n"                                    // three fields
            "1" + sep + "0" + sep + "http://www.a.test/" + sep + "a" + sep + "b.html\r\n"       // five
            "x" + sep + "0" + sep + "http://www.a.test/" + sep + "level.html\r\n"               // level
            "1" + sep + "" + sep + "http://www.a.test/" + sep + "kind.html\r\n"                 // kind
            "1" + sep + "99" + sep + "http://www.a.test/" + sep + "range.html\r\n"              // no kind
            "1" + sep + "0x1" + sep + "http://www.a.test/" + sep + "hex.html\r\n"               // not decimal
            "\r\n" +
            good + "\r\n" + good + "\r\n" +
            "2" + sep + "0" + sep + "http://www.a.test/" + sep + "bad%zz.html");  // no line end
  mv::LoadBulkLinks(bulk, s);
  ASSERT_EQ(bulk.Count(), 2);
  EXPECT_EQ(bulk.Items(0)->URL(), u"http://www.a.test/good.html");
  EXPECT_EQ(bulk.Items(0)->Level.load(), 3);
  // The last line counts although no CR LF follows it, and "%zz" stays as text because z is not a
  // hex digit.
  EXPECT_EQ(bulk.Items(1)->LinkText(), u"bad%zz.html");
}

TEST(BulkLinksFileFullTest, AFailedWriteRaises) {
  // The file system and its events are declared before the container, so they are destroyed after
  // it.
  mv::test::MemoryHostFileSystem fs(48 * 1024);
  mv::test::HostFileEvents events(fs);
  mv::TVaultStorage s;
  s.SetFileName(u"p.mrv");
  s.SetPageSize(1024);
  events.bind(s);
  s.Open(1);
  TNimbBaseLinks bulk{true};
  // Each line takes at least 38 bytes, so the 2000 lines come to more than 76,000 bytes, well
  // above the 48 * 1024 = 49,152 given to fs.
  for (int i = 0; i < 2000; ++i) {
    PNimbLink l = TNimbLink::Create(u"http://www.a.test/");
    l->SetLinkText(u"page" + mv::utf8ToUtf16(std::to_string(i)) + u".html");
    bulk.Add(l);
  }
  EXPECT_ANY_THROW(mv::SaveBulkLinks(bulk, s));
  // Saving just reads the list, so a failed save loses no links.
  EXPECT_EQ(bulk.Count(), 2000);
  // An error from closing after the failed write is not what is tested here, and uncaught it would
  // fail the test.
  try {
    s.Close();
  } catch (...) {
  }
}

TEST(BulkFieldTest, FieldsEncodeAndDecodeBack) {
  struct Case {
    std::u16string text;
    std::string field;
  };
  const Case cases[] = {
      {u"a b.html", "a b.html"},
      {u"100%", "100%25"},
      {u"\r\n\u00a4", "%0D%0A%A4"},
      {u"\u00e9", "\xE9"},
      {u"\u0436", "%D0%B6"},
      {u"\u0436\u00a4", "%D0%B6%A4"},
  };
  // Both directions are checked. In the last case the three bytes D0 B6 A4 are decoded as one run:
  // the first two form U+0436, and A4, which can't start a sequence, becomes U+00A4.
  for (const Case& c : cases) {
    EXPECT_EQ(mv::encodeBulkField(c.text), c.field);
    EXPECT_EQ(mv::decodeBulkField(c.field), c.text);
  }
  // A "%" without two hex digits is kept; a stray UTF-8 byte is a windows-1252 one.
  EXPECT_EQ(mv::decodeBulkField("%4%"), u"%4%");
  // C3 announces one more byte but the run ends there, so it is taken as a single windows-1252
  // character.
  EXPECT_EQ(mv::decodeBulkField("%C3"), u"\u00c3");
}

}  // namespace
