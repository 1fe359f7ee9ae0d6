// The project file layout: container settings, link files and their tags,
// named files, storage names of hostile URLs.

#include "document/project_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "document/work_folder.h"
#include "foundation/ansi.h"
#include "foundation/confined_path.h"
#include "foundation/temp_folder_test_support.h"
#include "storage/result_codes.h"

namespace mv {
namespace {

using namespace std::string_literals;
using Ids = std::vector<uint16_t>;

// The base record for most tests below, changed field by field where a case needs it. BaseURL and
// URL add the tags 0x8004 and 0x8005 to those a default record gets; Size, Content and the other
// texts stay unset. The date's fraction of .25 is exact in a double, so records can be compared
// with ==.
TFileContentInfo queued(const std::string& url) {
  TFileContentInfo r;
  r.State = 1;
  r.Level = 3;
  r.Date = 45000.25;
  r.BaseURL = "http://site.example/";
  r.URL = url;
  return r;
}

// Serializes a record as WritePageRecord lays it out, the form that WriteStorageFile and
// WriteStorageFileFromDisk take when their last argument is true.
std::string recordBytes(const TFileContentInfo& r) {
  std::string bytes;
  WritePageRecord(bytes, r);
  return bytes;
}

// GoogleTest builds a new fixture for each test, so each starts with its own folder and an open
// container. dir is declared before s, so s is destroyed first, while its folder object still
// exists.
class ProjectFileTest : public ::testing::Test {
protected:
  test::TempFolder dir;
  TVaultStorage s;

  void SetUp() override { open(); }

  // The container's settings and its name are given before Open, which creates p.mrv when it is
  // missing.
  void open() {
    SetupProjectStorage(s);
    s.SetFileName(utf8ToUtf16(dir / "p.mrv"));
    s.Open(project::kOpenOrCreate);
  }
  // Works on the same storage object: SetupProjectStorage and SetFileName are not run again, so
  // the name given in open() has to carry over.
  void reopen() {
    s.Close();
    s.Open(project::kOpenOrCreate);
  }
  // The true marks the bytes as a page record: its fields go to file tags and its content to the
  // file itself. With false, as for settings.dat below, the bytes are stored as they are.
  void write(const std::u16string& name, const TFileContentInfo& r) {
    WriteStorageFile(s, recordBytes(r), name, true);
  }
  // Keeps the order in which GetFileTags returns the tags, so the expected lists below check order
  // as well as presence. They are ascending, unlike the order in which a record's tags are set.
  Ids tagIds(const std::u16string& name) {
    Ids ids;
    for (const VaultFileTag& t : s.GetFileTags(name, 0x8000, 0x80FF)) ids.push_back(t.tag);
    return ids;
  }
  // ReadStorageFile appends to its target, hence the new empty string for each call.
  std::string content(const std::u16string& name) {
    std::string out;
    ReadStorageFile(s, name, out);
    return out;
  }
  // Used for folders as well as files. An EVaultError counts as absent; another exception would
  // fail the test.
  bool has(const std::u16string& name) {
    try {
      return s.FileExists(name);
    } catch (const EVaultError&) {
      return false;
    }
  }
};

TEST_F(ProjectFileTest, ContainerIsSetUpAsEveryProjectFile) {
  // Closed and opened first, so the settings are checked on a container that already exists, not
  // on one just created.
  reopen();
  EXPECT_EQ(s.PageSize(), 1024u);
  EXPECT_EQ(s.Logo(), u"Mirravane Project file");
  EXPECT_EQ(s.AutoCompact(), 0u);
  EXPECT_FALSE(s.UseTransactions());
  EXPECT_FALSE(s.CaseSensitive());
  EXPECT_EQ(s.GetBuffering(), 1u);
  EXPECT_EQ(s.PathSeparator(), u'\\');
  EXPECT_EQ(s.StorageEncryption(), ecNoEncryption);
  EXPECT_EQ(s.Compression(), crNoCompression);
  // No journal beside it.
  EXPECT_FALSE(dir.exists("p.log"));
}

// Which tags a link file gets, each under its condition, and their bytes.
TEST_F(ProjectFileTest, TagsByCondition) {
  struct Case {
    const char* name;
    TFileContentInfo record;
    Ids ids;
  };
  // The size tag 0x800C depends on the value: size0 leaves Size at its default and gets none,
  // while 1 here and -1 in the full record both get one.
  TFileContentInfo size0 = queued("http://site.example/s0.htm");
  TFileContentInfo size1 = queued("http://site.example/s1.htm");
  size1.Size = 1;
  TFileContentInfo full = queued("http://site.example/full.htm");
  full.ContentType = "text/html";
  full.ErrorText = "e";
  full.Reserved1 = "1";
  full.Reserved2 = "2";
  full.Reserved3 = "3";
  full.Reason = "r";
  full.Size = -1;
  TFileContentInfo bare;  // everything empty: date, level and state only
  // 0x800E is the digest, and it is expected in each row although none of these records has
  // content. 0x8003, 0x800A and 0x800D also appear in each row, even for the bare record; the
  // others depend on their field being filled.
  const std::vector<Case> cases = {
      {"queued", queued("http://site.example/q.htm"), {0x8003, 0x8004, 0x8005, 0x800A, 0x800D, 0x800E}},
      {"size0", size0, {0x8003, 0x8004, 0x8005, 0x800A, 0x800D, 0x800E}},
      {"size1", size1, {0x8003, 0x8004, 0x8005, 0x800A, 0x800C, 0x800D, 0x800E}},
      {"full", full, {0x8002, 0x8003, 0x8004, 0x8005, 0x8006, 0x8007, 0x8008, 0x8009, 0x800A, 0x800B, 0x800C, 0x800D, 0x800E}},
      {"bare", bare, {0x8003, 0x800A, 0x800D, 0x800E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a file of its own, so no tags of an earlier case can show up in a later one.
    const std::u16string name = u"http-www.site.example\\" + utf8ToUtf16(c.name) + u".htm";
    write(name, c.record);
    EXPECT_EQ(tagIds(name), c.ids);
    EXPECT_EQ(content(name), "");
    TFileContentInfo back;
    const TTagSet found = ReadStorageRecord(s, name, back, true);
    for (uint16_t id : c.ids) {
      if (id == project::tagDigest) continue;  // the digest is no field
      EXPECT_TRUE(HasTag(found, id)) << id;
    }
    // The record was written without content, but a read that asks for content returns an empty
    // string, not an absent value. The expected record is changed to match before the whole
    // comparison.
    TFileContentInfo expected = c.record;
    expected.Content = "";
    EXPECT_EQ(back, expected);
  }
  // The order in which they are set.
  EXPECT_EQ(RecordTags(full).size(), 12u);
  // RecordTags gives the 13 tags of the full case without the digest, so 12. They come in the
  // order of setting, where 0x8005 follows 0x800A, not in the ascending order the container
  // reports.
  Ids order;
  for (const VaultFileTag& t : RecordTags(full)) order.push_back(t.tag);
  EXPECT_EQ(order, (Ids{0x8002, 0x8003, 0x8004, 0x8006, 0x8007, 0x8008, 0x8009, 0x800A, 0x8005, 0x800B, 0x800C,
                        0x800D}));
}

TEST_F(ProjectFileTest, TagBytes) {
  // Record texts are single bytes in windows-1252 and become UTF-16LE in the tags: 0xE9 is stored
  // as E9 00, and 0x80 as AC 20, which is U+20AC.
  TFileContentInfo r = queued("http://site.example/caf\xE9.htm");
  r.ContentType = "\x80";  // the euro sign in windows-1252
  r.Level = -2;
  // Four different bytes, so a swapped byte order would show: the tag holds 04 03 02 01.
  r.Size = 0x01020304;
  r.State = 4;
  // 1.5 is the double 0x3FF8000000000000; stored low byte first, only its last two bytes, F8 3F,
  // are not zero.
  r.Date = 1.5;
  const std::u16string name = u"http-www.site.example\\caf%E9.htm";
  write(name, r);
  std::vector<VaultFileTag> tags = s.GetFileTags(name, 0x8002, 0x800D);
  auto tag = [&](uint16_t id) {
    for (const VaultFileTag& t : tags)
      if (t.tag == id) return t.data;
    // A missing tag gives an empty vector, so the comparison below fails with a readable message.
    return std::vector<uint8_t>{};
  };
  EXPECT_EQ(tag(0x8002), (std::vector<uint8_t>{0xAC, 0x20}));  // UTF-16LE, no terminator
  EXPECT_EQ(tag(0x8003), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  EXPECT_EQ(tag(0x800A), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(tag(0x800C), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(tag(0x800D), (std::vector<uint8_t>{4, 0, 0, 0}));
  const std::vector<uint8_t> url = tag(0x8005);
  // An assertion that ends the test, because the lines after it index back from the end and would
  // read outside a shorter vector.
  ASSERT_EQ(url.size(), 2 * r.URL.size());
  // The last five characters take ten bytes, so the low byte of the accented letter is ten from
  // the end and its high byte nine.
  EXPECT_EQ(url[url.size() - 10], 0xE9);  // "é.htm"
  EXPECT_EQ(url[url.size() - 9], 0x00);
}

TEST_F(ProjectFileTest, ContentAndReplacedTags) {
  const std::u16string name = u"http-www.site.example\\dir\\page.htm";
  TFileContentInfo first = queued("http://site.example/dir/page.htm");
  // These texts are given to the first version only. If the rewrite merged tags instead of
  // replacing them, theirs would still be listed at the end.
  first.ErrorText = "old error";
  first.Reason = "old reason";
  first.Content = std::string(40000, 'x');
  write(name, first);
  EXPECT_EQ(content(name), *first.Content);

  TFileContentInfo second = queued("http://site.example/dir/page.htm");
  second.State = 0;
  // A size that is not zero, so the new version gains the tag 0x800C, which the first one did not
  // have.
  second.Size = 3;
  second.Content = "new";
  // Another spelling: the container ignores case, so it replaces the file.
  write(u"HTTP-WWW.SITE.EXAMPLE\\Dir\\Page.htm", second);
  TVaultSearchRec rec;
  int files = 0;
  for (bool more = s.FindFirst(rec, u"http-www.site.example\\dir\\*", 1); more; more = s.FindNext(rec)) ++files;
  s.FindClose(rec);
  EXPECT_EQ(files, 1);
  // Read under the first spelling. The count alone would not prove the replacement, since a
  // separate folder in the other spelling would also leave one file here; the new content does.
  EXPECT_EQ(content(name), "new");
  EXPECT_EQ(tagIds(name), (Ids{0x8003, 0x8004, 0x8005, 0x800A, 0x800C, 0x800D, 0x800E}));  // the old texts are gone; the content's digest is new
}

// What a failed save or an older project left at a link file's names is
// found by the one lookup of their folder: the new file stands alone, with
// its content and tags, wherever its folder is (the root too).
TEST_F(ProjectFileTest, ALinkFileReplacesWhatItsNamesHeld) {
  // What lies at the names before the write. kAll means the three files together; kFolder stands
  // alone, because the folder takes the very name that kFile uses.
  enum Left { kNothing, kFile, kTemp, kLongFields, kFolder, kAll };
  const std::u16string temp(project::kLinkFileTempSuffix), companion(project::kLongFieldsSuffix);
  int n = 0;
  for (const std::u16string folder : {u"http-www.site.example\\d", u""}) {
    for (Left left : {kNothing, kFile, kTemp, kLongFields, kFolder, kAll}) {
      // n runs on through both folders, so the twelve files are pa.htm to pl.htm and no case meets
      // what another one left. kNothing comes first in each folder, so in the first one write()
      // has to make the folder itself.
      const std::u16string name = (folder.empty() ? u"" : folder + u"\\") + u"p" + char16_t(u'a' + n++) + u".htm";
      // Writes the leftover straight through a stream, not through WriteStorageFile, so that it is
      // a plain file without a record's tags. The root needs no folder made.
      auto put = [&](const std::u16string& at) {
        if (!folder.empty()) s.ForceDirectories(folder);
        TVaultStream f(s, at, 0xFFFF);
        f.WriteBuffer("old", 3);
        f.Close();
      };
      if (left == kFile || left == kAll) put(name);
      if (left == kTemp || left == kAll) put(name + temp);
      if (left == kLongFields || left == kAll) put(name + companion);
      if (left == kFolder) s.ForceDirectories(name);  // an empty one
      TFileContentInfo r = queued("http://site.example/d/p.htm");
      r.State = 0;
      // The letter tells the cases apart: 'a' for kNothing up to 'f' for kAll, which is 5.
      r.Content = std::string(3000, char('a' + left));
      write(name, r);
      const std::string what = std::to_string(n) + " left " + std::to_string(int(left));
      EXPECT_EQ(content(name), *r.Content) << what;
      EXPECT_EQ(tagIds(name), (Ids{0x8003, 0x8004, 0x8005, 0x800A, 0x800D, 0x800E})) << what;
      EXPECT_FALSE(has(name + temp)) << what;
      EXPECT_FALSE(has(name + companion)) << what;
    }
  }
  reopen();
  // The last file written: the twelfth name, in the root, with kAll's letter 'f'. It is read after
  // reopening, to show that the result was stored.
  EXPECT_EQ(content(u"pl.htm"), std::string(3000, char('a' + kAll)));
}

TEST_F(ProjectFileTest, DeletedRecords) {
  const std::u16string a = u"http-www.site.example\\dir\\a.htm";
  const std::u16string b = u"http-www.site.example\\dir\\b.htm";
  write(a, queued("http://site.example/dir/a.htm"));
  write(b, queued("http://site.example/dir/b.htm"));
  // The name written to decides what is deleted; the URL may be empty, as here. This one record
  // serves for each deletion below.
  TFileContentInfo gone = queued("");
  gone.Deleted = true;

  write(a, gone);  // its folder still holds b
  EXPECT_FALSE(has(a));
  EXPECT_TRUE(has(u"http-www.site.example\\dir"));
  write(b, gone);  // the folder is left empty and goes; the host folder above stays
  EXPECT_FALSE(has(b));
  EXPECT_FALSE(has(u"http-www.site.example\\dir"));
  EXPECT_TRUE(has(u"http-www.site.example"));

  // A page that was never saved: nothing changes, nothing fails.
  write(u"http-www.site.example\\c.htm", queued("http://site.example/c.htm"));
  // Neither the host folder nor the file exists. The deletion must not create the folder on its
  // way, which is checked two lines further down.
  EXPECT_NO_THROW(write(u"http-www.other.example\\x\\never.htm", gone));
  EXPECT_NO_THROW(write(u"http-www.site.example\\never.htm", gone));
  EXPECT_FALSE(has(u"http-www.other.example"));
  EXPECT_TRUE(has(u"http-www.site.example\\c.htm"));
}

// Fields longer than a file tag holds (signed URLs, long queries, a long
// content type or redirect target) are saved and read back whole, by every
// reader; a shorter rewrite or a deletion leaves no long fields behind.
TEST_F(ProjectFileTest, FieldsLongerThanATagAreSavedAndReadBackWhole) {
  // The numbers are how many filler characters a field gets. The URL's 29 fixed characters come on
  // top, so the row of 300 makes a URL of 329. In the last row the count is half of
  // kLongFieldPrefix, because each character takes two bytes in a tag.
  struct Row {
    const char* what;
    size_t url, type, error;
  } rows[] = {{"URL of 300", 300, 0, 0},         {"URL of 600", 600, 0, 0},
              {"URL of 5,000", 5000, 0, 0},      {"URL of 16,000", 16000, 0, 0},
              {"2 KB content type", 20, 2048, 0}, {"100 KB redirect target", 20, 0, 100000},
              {"a field of exactly a tag's room", 20, project::kLongFieldPrefix / 2, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The same name for all rows: each round ends with a deletion, so the next one starts without
    // a file or companion.
    const std::u16string name = u"http-www.site.example\\long.htm";
    TFileContentInfo r = queued("http://site.example/long.htm?" + std::string(row.url, 'q'));
    r.ContentType = std::string(row.type, 't');
    r.ErrorText = std::string(row.error, 'e');
    r.Content = "content";
    ASSERT_NO_THROW(write(name, r));
    // Three readers follow in turn: the whole record, the tags alone, and the single open with a
    // callback. Each must put the long fields together again.
    TFileContentInfo back;
    ReadStorageRecord(s, name, back, true);
    EXPECT_EQ(back.URL, r.URL);
    EXPECT_EQ(back.ContentType, r.ContentType);
    EXPECT_EQ(back.ErrorText, r.ErrorText);
    EXPECT_EQ(back.Content.value_or(""), "content");
    TFileContentInfo tagsOnly;
    TTagSet found = 0;
    ASSERT_TRUE(ReadStorageTagsIfAny(s, name, tagsOnly, found));
    EXPECT_EQ(tagsOnly.URL, r.URL);
    TFileContentInfo opened;
    // The callback declines the content, yet the long text still has to come back whole: long
    // fields do not depend on the content being read.
    ASSERT_TRUE(ReadStorageRecordIfAny(s, name, opened, found, [](const TFileContentInfo&) { return false; }));
    EXPECT_EQ(opened.ErrorText, r.ErrorText);
    // The companion is no link file of its own.
    EXPECT_TRUE(IsLinkFileTemp(name + std::u16string(project::kLongFieldsSuffix)));
    // Short again, then deleted: nothing of the long fields stays.
    const TFileContentInfo shortOne = queued("http://site.example/long.htm");
    // A rewrite whose fields all fit their tags has to remove the companion too, or the old long
    // texts could be joined to the new record.
    write(name, shortOne);
    TFileContentInfo again;
    ReadStorageRecord(s, name, again, false);
    EXPECT_EQ(again.URL, shortOne.URL);
    EXPECT_EQ(again.ErrorText, "");
    EXPECT_FALSE(StorageFileExists(s, name + std::u16string(project::kLongFieldsSuffix)));
    // Written long once more, so that the deletion has a companion to remove.
    write(name, r);
    TFileContentInfo gone = r;
    gone.Deleted = true;
    write(name, gone);
    EXPECT_FALSE(StorageFileExists(s, name));
    EXPECT_FALSE(StorageFileExists(s, name + std::u16string(project::kLongFieldsSuffix)));
  }
}

TEST_F(ProjectFileTest, ReadStorageFileInBlocks) {
  // Nothing, one byte, and sizes on and beside 16384 and at three times that, where a loop that
  // reads in blocks could lose or repeat its last part.
  for (size_t size : {size_t(0), size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(3 * 16384)}) {
    // The letter changes with the size (16384 % 26 is 4, so 'e'), so bytes left from the round
    // before cannot pass for the new ones.
    const std::string bytes(size, char('a' + size % 26));
    WriteStorageFile(s, bytes, u"Blob.dat", false);
    // Shows that the read appends: what the string already held must stay in front of the file's
    // bytes.
    std::string dest = "kept";
    ReadStorageFile(s, u"blob.DAT", dest);
    EXPECT_EQ(dest, "kept" + bytes) << size;
  }
  std::string dest;
  EXPECT_THROW(ReadStorageFile(s, u"missing.dat", dest), EVaultError);
}

// A record read with one open: its tags, and its content only when asked
// for; a missing file leaves the record as it was.
TEST_F(ProjectFileTest, ARecordIsReadWithOneOpenOfItsFile) {
  struct Row {
    const char16_t* name;
    size_t size;
  } rows[] = {{u"h\\empty.htm", 0}, {u"h\\one.htm", 1}, {u"h\\block.htm", 16384},
              {u"h\\d\\big.bin", 300001}, {u"h\\d\\mid.bin", 16385}};
  for (const Row& r : rows) {
    SCOPED_TRACE(utf16ToUtf8(r.name));
    TFileContentInfo stored = queued("http://site.example/" + utf16ToUtf8(r.name));
    std::string bytes(r.size, '\0');
    // The first term repeats every 256 bytes; the second adds one every 512. A block 16384 bytes
    // further on is therefore shifted by 32, and a repeated or swapped block would not compare
    // equal.
    for (size_t i = 0; i < r.size; ++i) bytes[i] = char(i * 31 + (i >> 9));
    stored.Content = bytes;
    write(r.name, stored);
    TFileContentInfo plain;
    // The plain reader gives the reference that the two other readers are compared with.
    const TTagSet plainTags = ReadStorageRecord(s, r.name, plain, true);
    for (bool withContent : {true, false}) {
      TFileContentInfo read;
      TTagSet tags = 0;
      std::string seen;
      // The callback gets the fields before the content is read, and its answer decides whether it
      // is. Keeping the URL in seen proves that it ran with the fields already filled.
      ASSERT_TRUE(ReadStorageRecordIfAny(s, r.name, read, tags, [&](const TFileContentInfo& fields) {
        seen = fields.URL;
        return withContent;
      }));
      EXPECT_EQ(seen, stored.URL);
      EXPECT_EQ(tags, plainTags);
      EXPECT_EQ(read.URL, plain.URL);
      EXPECT_EQ(read.Level, plain.Level);
      EXPECT_EQ(read.Content.has_value(), withContent);
      if (withContent) {
        EXPECT_EQ(*read.Content, bytes);
      }
      TFileContentInfo fields;
      // Set back to zero, so the next comparison cannot succeed on the value of the call before.
      tags = 0;
      ASSERT_TRUE(ReadStorageTagsIfAny(s, r.name, fields, tags));
      EXPECT_EQ(tags, plainTags);
      EXPECT_EQ(fields.URL, stored.URL);
      EXPECT_FALSE(fields.Content.has_value());
    }
  }
  // One name is missing from a folder that exists, the other lies in a folder that does not; both
  // must give false without an exception.
  for (const char16_t* missing : {u"h\\gone.htm", u"nohost\\gone.htm"}) {
    TFileContentInfo untouched = queued("http://kept.example/");
    // A marker value: a reader that cleared the tags before finding out that the file is missing
    // would be caught below.
    TTagSet tags = 7;
    EXPECT_FALSE(ReadStorageRecordIfAny(s, missing, untouched, tags, [](const TFileContentInfo&) { return true; }));
    EXPECT_FALSE(ReadStorageTagsIfAny(s, missing, untouched, tags));
    EXPECT_EQ(untouched.URL, "http://kept.example/");
    EXPECT_EQ(tags, 7u);
  }
}

TEST_F(ProjectFileTest, NamedFilesAreReplacedWholeAndFoundInAnyCase) {
  WriteStorageFile(s, "first", u"settings.dat", false);
  EXPECT_EQ(content(u"Settings.dat"), "first");
  // A temporary file left by a cut-off write is written over.
  WriteStorageFile(s, "stale", u"settings.dat.tmp", false);
  WriteStorageFile(s, "second", u"Settings.dat", false);
  EXPECT_EQ(content(u"settings.dat"), "second");
  EXPECT_FALSE(has(u"settings.dat.tmp"));
  TVaultSearchRec rec;
  std::vector<std::u16string> root;
  for (bool more = s.FindFirst(rec, u"*", 1); more; more = s.FindNext(rec)) root.push_back(rec.name);
  s.FindClose(rec);
  // One entry in the root: the second spelling made no file of its own, and the temporary file is
  // gone.
  EXPECT_EQ(root.size(), 1u);
  reopen();
  EXPECT_EQ(content(u"SETTINGS.DAT"), "second");
}

TEST_F(ProjectFileTest, SettingsFileAndGuid) {
  MemIni ini;
  // A project without a settings file is no error; the reader just returns false.
  EXPECT_FALSE(ReadSettingsFile(s, ini));
  const TGUID guid = NewGuid();
  WriteProjectGuid(ini, guid);
  ini.writeString("FGeneral", "ProjectName", "p\xE9");
  WriteSettingsFile(s, ini);
  // The exact bytes: CRLF line ends, an empty line after each section, and 0xE9 kept as one byte,
  // not turned into UTF-8.
  EXPECT_EQ(content(u"settings.dat"),
            "[Default]\r\nGUID=" + GuidToString(guid) + "\r\n\r\n[FGeneral]\r\nProjectName=p\xE9\r\n\r\n");
  MemIni back;
  ASSERT_TRUE(ReadSettingsFile(s, back));
  EXPECT_EQ(ReadProjectGuid(back), guid);
  EXPECT_EQ(back.readString("FGeneral", "ProjectName", ""), "p\xE9");

  // A GUID that is not in registry form names no folder.
  for (const char* text : {"", "{../../../../tmp/x}", "{00000000-0000-0000-0000-00000000000G}",
                           "00000000-0000-0000-0000-000000000000", "{00000000-0000-0000-0000-0000000000001}"}) {
    // Text that is empty, has a path or a letter G between the braces, lacks the braces or has a
    // digit too many reads as the null GUID.
    MemIni bad;
    bad.writeString("Default", "GUID", text);
    EXPECT_TRUE(IsNullGuid(ReadProjectGuid(bad))) << text;
  }
}

TEST_F(ProjectFileTest, FromDisk) {
  TFileContentInfo r = queued("http://site.example/d.htm");
  r.Content = "disk";
  dir.write("record", recordBytes(r));
  // With true the disk file is parsed as a page record, so the container gets only its content and
  // tags; with false, as below for Bookmarks.dat, it gets the file's bytes unchanged.
  WriteStorageFileFromDisk(s, u"http-www.site.example\\d.htm", dir / "record", true);
  EXPECT_EQ(content(u"http-www.site.example\\d.htm"), "disk");
  dir.write("named", "named bytes");
  WriteStorageFileFromDisk(s, u"Bookmarks.dat", dir / "named", false);
  EXPECT_EQ(content(u"Bookmarks.dat"), "named bytes");
  EXPECT_THROW(WriteStorageFileFromDisk(s, u"x.dat", dir / "missing", false), EProjectFileError);
  // The first 20 bytes of a good record. The parser must refuse it with its own error type, and
  // the file stored earlier must keep its content.
  dir.write("damaged", recordBytes(r).substr(0, 20));
  EXPECT_THROW(WriteStorageFileFromDisk(s, u"http-www.site.example\\d.htm", dir / "damaged", true), EPageRecordError);
  EXPECT_EQ(content(u"http-www.site.example\\d.htm"), "disk");
}

TEST_F(ProjectFileTest, DamagedTagsAreReported) {
  const std::u16string name = u"http-www.site.example\\t.htm";
  write(name, queued("http://site.example/t.htm"));
  // Each size is wrong for its tag: three bytes for a four-byte integer, four for an eight-byte
  // double, and an odd three for UTF-16 text.
  for (auto [id, size] : {std::pair<uint16_t, uint32_t>{0x800D, 3}, {0x8003, 4}, {0x8005, 3}}) {
    const uint8_t junk[8] = {};
    s.SetFileTag(name, id, junk, size);
    TFileContentInfo r;
    EXPECT_THROW(ReadStorageRecord(s, name, r, false), EProjectFileError) << id;
    // Puts good tags back, so that each round has a single damaged tag and the exception can come
    // from that one only.
    write(name, queued("http://site.example/t.htm"));
  }
}

TEST(StorageName, LocalPathRuleWithSafeEmailNames) {
  struct Case {
    const char* url;
    const char16_t* name;
  };
  const Case cases[] = {
      {"http://www.site.example/dir/page.html", u"http-www.site.example\\dir\\page.html"},
      {"http://site.example/", u"http-www.site.example\\$$default$$"},
      {"   ", u""},
      {"john@site.example", u"$$email$$\\john@site.example"},
      {"mailto:john@site.example", u"$$email$$\\mailto%3Ajohn@site.example"},
      {"a/b\\c@site.example", u"$$email$$\\a%2Fb%5Cc@site.example"},
      {"100%@x?*<>|", u"$$email$$\\100%25@x%3F%2A%3C%3E%7C"},
      {"a\x01" "b@x", u"$$email$$\\a%01b@x"},
      {"http://site.example/a\x01" "b/c.htm?q\x03", u"http-www.site.example\\\"a%01b\"\\c.htm%3Fq%03"},
      {"http://h<x>.example:80:90/a.htm", u"http-www.h%3Cx%3E.example_80%3A90\\a.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(StorageNameOf(ansiToUtf16(c.url)), c.name) << c.url;
  // The second argument stands in for $$default$$ when the URL ends in a slash; with an empty one
  // the name ends at the folder's backslash.
  EXPECT_EQ(StorageNameOf(u"http://site.example/dir/", u""), u"http-www.site.example\\dir\\");
}

TEST(StorageName, EmailEscapeIsReversible) {
  std::string all;
  // Every byte value but zero, so each character that needs an escape is covered.
  for (int c = 1; c < 256; ++c) all += char(c);
  // Some addresses already look escaped or half escaped. They come back unchanged only if % is
  // escaped itself: were "%25" left as it is, it would be read back as "%".
  for (const std::string& address : {all, "%25"s, "%"s, "a%4"s, "%%3A:"s, "plain@site.example"s}) {
    const std::string escaped = EscapeEmailName(address);
    EXPECT_EQ(UnescapeEmailName(escaped), address);
    // Taken as unsigned char: where char is signed, bytes from 0x80 up would be negative and fail
    // the comparison with 0x20.
    for (unsigned char c : escaped) EXPECT_TRUE(c >= 0x20 && !std::strchr(":/\\?*<>|", c)) << int(c);
  }
}

// Hostile URLs: the record stays inside the work folder, the container takes
// the name, the link comes back.
TEST_F(ProjectFileTest, HostileUrlsStayInsideAndComeBack) {
  const std::string folder = dir / "work";
  TWorkFolder work(folder);
  const char* urls[] = {
      "http://site.example/a/../../../../etc/passwd",
      "http://site.example/%2e%2e/%2E%2E/x.htm",
      "http://site.example/x/..",
      "http://site.example/.tmp/x.htm",
      "mailto:john@site.example",
      "../../../x@site.example",
      "..\\..\\x@site.example",
      "a/b\\c:d@site.example",
      "x\x01y\x1F@site.example",
      "http://site.example/a\x01" "b/c.htm?q\x03",
      "http://h<x>|.example:80:90/a.htm",
      "http://site.example/a.htm?<x>|*\x7F",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    const std::u16string name = StorageNameOf(ansiToUtf16(url));
    TFileContentInfo r = queued(url);
    r.Content = "c";
    // The way of a downloaded page: first a record file in the work folder, then from that file
    // into the container. It is read back and checked after each step.
    work.WriteRecord(name, r);
    const std::string path = work.RecordPath(name);
    // A search from position 0 that must match there is a test for a prefix. The added slash keeps
    // a sibling whose name merely begins with "work" from passing.
    EXPECT_EQ(path.rfind(folder + "/", 0), 0u) << path;
    // The slash is added so that a path ending in ".." is found as well as one with it in the
    // middle.
    EXPECT_EQ((path + "/").find("/../"), std::string::npos) << path;
    TFileContentInfo fromDisk;
    ASSERT_TRUE(ReadPageRecordFile(path, fromDisk, true));
    EXPECT_EQ(fromDisk, r);

    ASSERT_NO_THROW(WriteStorageFileFromDisk(s, name, path, true));
    TFileContentInfo back;
    ReadStorageRecord(s, name, back, true);
    EXPECT_EQ(back.URL, url);
    EXPECT_EQ(*back.Content, "c");
  }
  // Everything landed in the container below its scheme-and-host and e-mail
  // folders, and on disk below the work folder.
  TVaultSearchRec rec;
  std::vector<std::u16string> root;
  for (bool more = s.FindFirst(rec, u"*", 3); more; more = s.FindNext(rec)) root.push_back(rec.name);
  s.FindClose(rec);
  for (const std::u16string& n : root)
    EXPECT_TRUE(n == u"$$email$$" || n.rfind(u"http-", 0) == 0) << utf16ToUtf8(n);
  // As many records as URLs: no two of them were given the same file, and none is missing from the
  // list.
  EXPECT_EQ(work.ListRecords().size(), std::size(urls));
  // The first URL climbs towards etc/passwd; one step out of the work folder would have made "etc"
  // here.
  EXPECT_FALSE(dir.exists("etc"));
}

TEST(StorageSlots, NamesNumbersAndOwners) {
  struct SlotCase {
    std::u16string name;
    int slot;
    std::u16string slotName;
  } const slots[] = {
      {u"http-h\\d\\index.html", 1, u"http-h\\d\\index.html"},
      {u"http-h\\d\\index.html", 2, u"http-h\\d\\index~2.html"},
      {u"http-h\\d.x\\file", 12, u"http-h\\d.x\\file~12"},
      {u"http-h\\.htaccess", 3, u"http-h\\.htaccess~3"},
  };
  // Slot 1 is the plain name; a higher slot puts ~n before the extension, as in index~2.html. A
  // dot in a folder name, or one that begins the file name, starts no extension, so there the
  // number goes at the end. StorageSlotOf must lead back to the same number.
  for (const SlotCase& c : slots) {
    EXPECT_EQ(StorageSlotName(c.name, c.slot), c.slotName);
    EXPECT_EQ(StorageSlotOf(c.slotName), c.slot);
  }
  // Names that only look numbered count as slot 1: a zero, nothing before the tilde, or a letter
  // after it.
  EXPECT_EQ(StorageSlotOf(u"http-h\\a~0.html"), 1);
  EXPECT_EQ(StorageSlotOf(u"http-h\\~2.html"), 1);
  EXPECT_EQ(StorageSlotOf(u"http-h\\a~x2.html"), 1);

  // The stored URL is in single bytes, as a record holds it, and the asked one in UTF-16, so 0xE9
  // has to match U+00E9.
  struct OwnerCase {
    std::string stored;
    std::u16string asked;
    bool same;
  } const owners[] = {
      {"http://h.test/d/index.html", u"http://h.test/d/index.html", true},
      {"http://h.test/d/index.html", u"HTTP://H.TEST/d/index.html#top", true},
      {"http://www.h.test/a%c3%a9.html", u"http://h.test/a%C3%A9.html", true},  // the name settles the host
      {"http://h.test/a.html", u"http://h.test/A.html", false},
      {"http://h.test/d/index.html", u"http://h.test/d/", false},
      {"http://h.test/p?a=1", u"http://h.test/p?A=1", false},
      {"mailto:Joe@h.test", u"mailto:joe@h.test", true},
      {"", u"http://h.test/anything.html", true},  // no URL tag: anyone's
      {"http://h.test/p?a=1#f", u"http://h.test/p?a=1#f", true},  // its own URL as written
      {"http://h.test/caf\xE9.html", u"http://h.test/caf\u00E9.html", true},
      {"http://h.test/caf\xE9.html", u"http://h.test/caf\u00C9.html", false},
  };
  for (const OwnerCase& c : owners) EXPECT_EQ(StoredUrlIs(c.stored, c.asked), c.same) << c.stored;

  // Whose own page: the host as the link lists tell hosts apart.
  const OwnerCase exactly[] = {
      {"http://h.test/d/index.html", u"HTTP://H.TEST/d/index.html#top", true},
      {"http://www.h.test/a.html", u"http://h.test/a.html", false},  // one storage name, two hosts
      {"https://h.test/a.html", u"http://h.test/a.html", false},
      {"http://h.test:81/a.html", u"http://h.test/a.html", false},
      {"http://h.test/a.html", u"http://h.test/A.html", false},
      {"", u"http://h.test/anything.html", true},
      {"http://www.h.test/a.html#f", u"http://www.h.test/a.html#f", true},
      {"http://h.test/caf\xE9.html", u"http://h.test/caf\u00E9.html", true},
      {"http://h.test/caf\xE9.html", u"http://www.h.test/caf\u00E9.html", false},
  };
  for (const OwnerCase& c : exactly) EXPECT_EQ(StoredUrlIsExactly(c.stored, c.asked), c.same) << c.stored;
}

}  // namespace
}  // namespace mv
