// GetFileTags: every tag of a file in an id range with one path lookup, the
// same as probing the ids one by one. ListFolder: a folder's entries with
// their files' tags, the same as a search and GetFileTags for each file.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "storage/result_codes.h"
#include "storage/storage_test_util.h"
#include "storage/vault_storage.h"

namespace mv {
namespace {

constexpr uint16_t kFirst = 0x8000, kLast = 0x8010;

std::vector<VaultFileTag> probe(TVaultStorage& s, const std::u16string& name, uint16_t first, uint16_t last) {
  std::vector<VaultFileTag> tags;
  for (uint32_t id = first; id <= last; ++id) {
    bool exists = false;
    const uint32_t size = s.GetFileTagSize(name, uint16_t(id), exists);
    if (!exists) continue;
    VaultFileTag t{uint16_t(id), std::vector<uint8_t>(size)};
    EXPECT_EQ(s.GetFileTag(name, uint16_t(id), t.data.data(), size), size);
    tags.push_back(std::move(t));
  }
  return tags;
}

struct ListedEntry {
  std::u16string name;
  uint32_t attributes = 0;
  std::vector<VaultFileTag> tags;
  bool operator==(const ListedEntry&) const = default;
};

std::vector<ListedEntry> listed(const VaultFolderListing& l) {
  std::vector<ListedEntry> out;
  for (const auto& e : l.entries) {
    EXPECT_EQ(e.result, 0);
    ListedEntry x{std::u16string(l.name(e)), e.attributes, {}};
    for (const auto* t = l.tagsBegin(e); t != l.tagsEnd(e); ++t)
      x.tags.push_back({t->id, std::vector<uint8_t>(l.data(*t), l.data(*t) + t->length)});
    out.push_back(std::move(x));
  }
  return out;
}

// What a search of folder with "*" and GetFileTags of each file give.
std::vector<ListedEntry> searched(TVaultStorage& s, const std::u16string& folder, uint16_t first, uint16_t last) {
  std::vector<ListedEntry> out;
  const std::u16string base = folder.empty() ? folder : folder + u"\\";
  TVaultSearchRec rec;
  for (bool more = s.FindFirst(rec, base + u"*", 3); more; more = s.FindNext(rec)) {
    if (rec.name == u"." || rec.name == u"..") continue;
    ListedEntry x{rec.name, rec.attributes, {}};
    if (first <= last && !(rec.attributes & 2)) x.tags = s.GetFileTags(base + rec.name, first, last);
    out.push_back(std::move(x));
  }
  s.FindClose(rec);
  return out;
}

class FileTagsTest : public ::testing::Test {
protected:
  test::TempDir dir;
  TVaultStorage s;

  void SetUp() override {
    s.SetFileName(dir.name("tags.mrv"));
    s.SetPageSize(1024);
    s.SetUseTransactions(false);
    s.SetCaseSensitive(false);
    s.SetAutoCompact(0);
    s.Open(3);
  }

  void writeFile(const std::u16string& name) {
    TVaultStream stream(s, name, 0xFFFF);
    stream.Close();
  }
};

// 2,000 files in a few folders, each with its own mix of tags: empty ones,
// ones at both ends of the range and outside it, and big ones that fill
// header pages so the tags of one file spread over several pages.
TEST_F(FileTagsTest, EqualsProbingOnTwoThousandFiles) {
  std::mt19937 random(33);
  std::vector<std::u16string> names;
  for (int i = 0; i < 2000; ++i) {
    std::u16string folder = u"http-www.site" + utf8ToUtf16(std::to_string(i % 7)) + u".example\\d" +
                            utf8ToUtf16(std::to_string(i % 13));
    std::u16string name = folder + u"\\page" + utf8ToUtf16(std::to_string(i)) + u".htm";
    s.ForceDirectories(folder);
    writeFile(name);
    const int count = int(random() % 9);
    for (int k = 0; k < count; ++k) {
      const uint16_t id = uint16_t(0x7FFE + random() % 0x16);  // 0x7FFE..0x8013, some invalid
      if (id < 0x8000) continue;
      const uint32_t size = random() % 5 == 0 ? 900 : random() % 40;
      std::vector<uint8_t> value(size);
      for (auto& b : value) b = uint8_t(random());
      s.SetFileTag(name, id, value.data(), size);
    }
    names.push_back(name);
  }
  size_t withTags = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // Looked up in another spelling: the container ignores case.
    std::u16string other = names[i];
    for (auto& c : other)
      if (c >= u'a' && c <= u'z' && i % 2) c = char16_t(c - 32);
    const auto expected = probe(s, names[i], kFirst, kLast);
    ASSERT_EQ(s.GetFileTags(other, kFirst, kLast), expected) << utf16ToUtf8(names[i]);
    ASSERT_EQ(s.GetFileTags(names[i], 0x8003, 0x800C), probe(s, names[i], 0x8003, 0x800C));
    withTags += !expected.empty();
  }
  EXPECT_GT(withTags, 1500u);
  // And the same after a reopen, from the disk.
  s.Close();
  s.Open(3);
  for (size_t i = 0; i < names.size(); i += 97)
    EXPECT_EQ(s.GetFileTags(names[i], kFirst, kLast), probe(s, names[i], kFirst, kLast));
}

// The listing of each folder matches a search with a lookup of each file:
// while changes sit in the cache, with a file held open, and after a reopen
// from the disk (the header pages then read ahead in runs).
TEST_F(FileTagsTest, ListFolderEqualsASearchAndALookupOfEachFile) {
  std::mt19937 random(7);
  const std::vector<std::u16string> folders = {u"a", u"a\\b", u"a\\c", u"d"};
  for (const auto& f : folders) s.ForceDirectories(f);
  for (int i = 0; i < 600; ++i) {
    const std::u16string name = folders[size_t(i) % folders.size()] + u"\\p" + utf8ToUtf16(std::to_string(i));
    writeFile(name);
    for (int k = int(random() % 6); k > 0; --k) {
      const uint32_t size = random() % 7 == 0 ? 900 : random() % 30;
      std::vector<uint8_t> value(size, uint8_t(random()));
      s.SetFileTag(name, uint16_t(0x8000 + random() % 0x12), value.data(), size);
    }
  }
  writeFile(u"root.dat");
  s.CreateSymbolicLink(u"d\\link", u"\\a\\p4");
  TVaultStream held(s, u"a\\p0", 0x20);
  VaultFolderListing listing;
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const std::u16string& f : {std::u16string(), folders[0], folders[1], folders[2], folders[3]}) {
      for (auto [first, last] : {std::pair<uint16_t, uint16_t>{kFirst, kLast}, {0x8005, 0x800D}, {1, 0}}) {
        s.ListFolder(f, 3, first, last, listing);
        ASSERT_EQ(listed(listing), searched(s, f, first, last)) << utf16ToUtf8(f) << " " << first;
      }
    }
  };
  check("cached");
  held.Close();
  s.Close();
  s.Open(3);
  check("reopened");
}

TEST_F(FileTagsTest, ListFolderFailures) {
  writeFile(u"a.htm");
  s.ForceDirectories(u"f");
  VaultFolderListing listing;
  struct Case {
    const char16_t* folder;
    uint16_t first, last;
    int32_t code;
  };
  for (const Case& c : {Case{u"missing", kFirst, kLast, vrPathNotFound}, Case{u"a.htm", kFirst, kLast, vrPathNotFound},
                        Case{u"no\\such", kFirst, kLast, vrPathNotFound}, Case{u"f", 0x7FFF, kLast, vrInvalidParameter},
                        Case{u"f", kFirst, 0xD000, vrInvalidParameter}}) {
    listing.names = u"stale";
    EXPECT_EQ(VaultListFolder(s.Handle(), c.folder, 3, c.first, c.last, listing), c.code) << utf16ToUtf8(c.folder);
    EXPECT_TRUE(listing.entries.empty() && listing.names.empty());
  }
  EXPECT_EQ(VaultListFolder(nullptr, u"", 3, kFirst, kLast, listing), vrInvalidParameter);
  s.Close();
  try {
    s.ListFolder(u"", 3, kFirst, kLast, listing);
    ADD_FAILURE() << "no error";
  } catch (const EVaultError& e) {
    EXPECT_EQ(e.ErrorCode, vrStorageNotActive);
  }
}

TEST_F(FileTagsTest, OneIdRangeAndTheWholeTagSpace) {
  writeFile(u"a.htm");
  const uint8_t a[] = {1, 2, 3};
  s.SetFileTag(u"a.htm", 0x8000, a, 3);
  s.SetFileTag(u"a.htm", 0xCFFF, a, 1);
  s.SetFileTag(u"a.htm", 0x8005, nullptr, 0);
  EXPECT_EQ(s.GetFileTags(u"a.htm", 0x8005, 0x8005), (std::vector<VaultFileTag>{{0x8005, {}}}));
  EXPECT_TRUE(s.GetFileTags(u"a.htm", 0x8006, 0x8006).empty());
  EXPECT_EQ(s.GetFileTags(u"A.HTM", 0x8000, 0xCFFF),
            (std::vector<VaultFileTag>{{0x8000, {1, 2, 3}}, {0x8005, {}}, {0xCFFF, {1}}}));
}

// Tags set together read back as the same tags set one at a time, new ones
// and replaced ones, small and big (over several header pages); a refused
// tag in the list fails the call with nothing written.
TEST_F(FileTagsTest, SetTogetherAsOneAtATime) {
  writeFile(u"one.htm");
  writeFile(u"all.htm");
  std::vector<VaultFileTag> tags;
  for (uint16_t id : {0x8001, 0x8003, 0x8004, 0x800D})
    tags.push_back({id, std::vector<uint8_t>(id == 0x8004 ? 600 : 7, uint8_t(id))});
  tags.push_back({0x8002, {}});
  for (int round = 0; round < 2; ++round) {
    for (const VaultFileTag& t : tags) s.SetFileTag(u"one.htm", t.tag, t.data.data(), uint32_t(t.data.size()));
    s.SetFileTags(u"all.htm", tags);
    EXPECT_EQ(s.GetFileTags(u"all.htm", kFirst, kLast), s.GetFileTags(u"one.htm", kFirst, kLast));
    EXPECT_EQ(s.GetFileTags(u"all.htm", kFirst, kLast).size(), tags.size());
    for (VaultFileTag& t : tags) t.data.assign(t.data.size() + 300, uint8_t(round));
  }
  const std::vector<VaultFileTag> before = s.GetFileTags(u"all.htm", kFirst, kLast);
  std::vector<VaultFileTag> refused{{0x8001, {9}}, {0x7FFF, {9}}};
  EXPECT_EQ(VaultSetFileTags(s.Handle(), u"all.htm", refused), vrInvalidParameter);
  EXPECT_EQ(s.GetFileTags(u"all.htm", kFirst, kLast), before);
  EXPECT_EQ(VaultSetFileTags(s.Handle(), u"missing.htm", {{0x8001, {9}}}), vrFileNotFound);
}

TEST_F(FileTagsTest, FailuresAreResultCodes) {
  writeFile(u"a.htm");
  struct Case {
    const char16_t* name;
    uint16_t first, last;
    int32_t code;
  };
  // A missing name fails as probing it fails.
  bool exists = false;
  uint32_t size = 0;
  const int32_t missingFolder = VaultGetFileTagSize(s.Handle(), u"no\\such\\a.htm", 0x8005, exists, size);
  EXPECT_NE(missingFolder, 0);
  for (const Case& c : {Case{u"missing.htm", kFirst, kLast, vrFileNotFound},
                        Case{u"no\\such\\a.htm", kFirst, kLast, missingFolder},
                        Case{u"a.htm", 0x7FFF, kLast, vrInvalidParameter},
                        Case{u"a.htm", kFirst, 0xD000, vrInvalidParameter},
                        Case{u"a.htm", 0x8005, 0x8004, vrInvalidParameter}}) {
    std::vector<VaultFileTag> tags{{1, {}}};
    EXPECT_EQ(VaultGetFileTags(s.Handle(), c.name, c.first, c.last, tags), c.code) << utf16ToUtf8(c.name);
    EXPECT_TRUE(tags.empty());
  }
  std::vector<VaultFileTag> tags;
  EXPECT_EQ(VaultGetFileTags(nullptr, u"a.htm", kFirst, kLast, tags), vrInvalidParameter);
  try {
    (void)s.GetFileTags(u"missing.htm", kFirst, kLast);
    ADD_FAILURE() << "no error";
  } catch (const EVaultError& e) {
    EXPECT_EQ(e.ErrorCode, vrFileNotFound);
  }
  s.Close();
  try {
    (void)s.GetFileTags(u"a.htm", kFirst, kLast);
    ADD_FAILURE() << "no error";
  } catch (const EVaultError& e) {
    EXPECT_EQ(e.ErrorCode, vrStorageNotActive);
  }
}

}  // namespace
}  // namespace mv
