/*
 * The tests drive the flat handle interface against real storages and check result codes, what
 * reads back and often the bytes of the host file. Most follow one path: write through the handle,
 * close or reopen, then read again, so that the answer comes from the stored file. The handle s,
 * the path name and the folder dir carry that state from step to step, and a test that continues
 * in another file changes name before it reopens. Two groups run against host files that refuse
 * writes or that live in memory, supplied through the callback table.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "storage/read_only_test_file_system.h"
#include "storage/storage_object.h"
#include "storage/vault_test_support.h"

namespace mv {
namespace {

using test::VaultFixture;

// Adds nothing to the fixture; it gives these tests a suite of their own, apart from the read-only
// group further down, which needs extra members.
class VaultApiTest : public VaultFixture {};

// A null handle is refused before the other arguments are looked at, so the calls can share a few
// dummy out variables and even pass the same one twice. The lambdas hold s and f by reference: a
// refused open has to leave f null, or the file calls after it would no longer test a null handle.
TEST(VaultApiNullHandles, EveryOperationRefusesANullHandle) {
  VaultStorageHandle s = nullptr;
  VaultFileHandle f = nullptr;
  bool b = false;
  uint32_t u = 0;
  uint64_t q = 0;
  double t = 0;
  const char16_t* p = nullptr;
  char16_t text[8] = {};
  TVaultSearchRec r;
  const std::function<int32_t()> calls[] = {
      [&] { return VaultCloseStorage(s); },
      [&] { return VaultReopenHostFile(s, u"x"); },
      [&] { return VaultSetCryptCallbacks(s, {}); },
      [&] { return VaultSetCompressCallbacks(s, {}); },
      [&] { return VaultSetStorageSize(s, 0, nullptr, {}); },
      [&] { return VaultGetSizes(s, b, q, q); },
      [&] { return VaultCompact(s, b); },
      [&] { return VaultSetLogo(s, u"x"); },
      [&] { return VaultGetCorrupted(s, b); },
      [&] { return VaultGetReadOnly(s, b); },
      [&] { return VaultGetPageSizeAndLogo(s, u, p); },
      [&] { return VaultGetFixedSize(s, b); },
      [&] { return VaultGetMaxPageCount(s, u); },
      [&] { return VaultSetMaxPageCount(s, 0); },
      [&] { return VaultSetCaseSensitive(s, true); },
      [&] { return VaultSetAutoCompact(s, 1); },
      [&] { return VaultSetBuffering(s, 1); },
      [&] { return VaultGetStorageAccessTime(s, t); },
      [&] { return VaultGetStorageChangeTime(s, t); },
      [&] { return VaultGetEncryption(s, u); },
      [&] { return VaultCheckPassword(s, u"x", 2, b, u); },
      [&] { return VaultSetPassword(s, u"x", 2); },
      [&] { return VaultSetEncryption(s, 1, nullptr, 0, u"x", 2); },
      [&] { return VaultFileExists(s, u"\\x", b); },
      [&] { return VaultCreateDirectory(s, u"\\x"); },
      [&] { return VaultForceDirectories(s, u"\\x"); },
      [&] { return VaultRemoveDirectory(s, u"\\x"); },
      [&] { return VaultIsDirectoryEmpty(s, u"\\x", b); },
      [&] { return VaultDeleteFile(s, u"\\x"); },
      [&] { return VaultMoveFile(s, u"\\x", u"\\y"); },
      [&] { return VaultMoveFileReplace(s, u"\\x", u"\\y"); },
      [&] { return VaultGetFileCreationTime(s, u"\\x", t); },
      [&] { return VaultGetFileLastAccessTime(s, u"\\x", t); },
      [&] { return VaultGetFileModificationTime(s, u"\\x", t); },
      [&] { return VaultSetFileCreationTime(s, u"\\x", t); },
      [&] { return VaultSetFileLastAccessTime(s, u"\\x", t); },
      [&] { return VaultSetFileModificationTime(s, u"\\x", t); },
      [&] { return VaultSetFileTag(s, u"\\x", 0x8000, "a", 1); },
      [&] { return VaultGetFileTagSize(s, u"\\x", 0x8000, b, u); },
      [&] { return VaultGetFileTag(s, u"\\x", 0x8000, text, u); },
      [&] { return VaultDeleteFileTag(s, u"\\x", 0x8000); },
      [&] { return VaultGetFileAttributes(s, u"\\x", u); },
      [&] { return VaultSetFileAttributes(s, u"\\x", 1); },
      [&] { return VaultGetFileEncryption(s, u"\\x", u); },
      [&] { return VaultSetFileEncryption(s, u"\\x", 1, nullptr, 0, u"x", 2); },
      [&] { return VaultCheckFilePassword(s, u"\\x", u"x", 2, 1, 0, b); },
      [&] { return VaultSetFilePassword(s, u"\\x", u"x", 2); },
      [&] { return VaultGetFileCompression(s, u"\\x", u, u, u); },
      [&] { return VaultSetFileCompression(s, u"\\x", 1, 0, 0, nullptr, 0); },
      [&] { return VaultCreateSymbolicLink(s, u"\\x", u"\\y"); },
      [&] { return VaultGetSymbolicLinkDestination(s, u"\\x", text, u); },
      [&] { return VaultGetResolvedPath(s, u"\\x", text, u); },
      [&] { return VaultFindFirst(s, r, u"\\*", 0xFFFF, 0); },
      [&] { return VaultOpenRootFile(s, f); },
      [&] { return VaultOpenFile(s, u"\\x", true, true, false, false, 0, nullptr, 0, f, true, false); },
      [&] { return VaultOpenFileEx(s, u"\\x", true, true, false, false, 0, nullptr, 0, f, true, false, 1, 0, 0); },
      [&] { return VaultOpenExistingFile(s, u"\\x", true, false, false, false, false, nullptr, 0, f); },
      [&] { return VaultCloseFile(f); },
      [&] { return VaultFlushFile(f, 0); },
      [&] { return VaultGetFileSize(f, q); },
      [&] { return VaultSetFileSize(f, 1); },
      [&] { return VaultSetFileSize64(f, 1); },
      [&] { return VaultSeekFile(f, 1, 0, u); },
      [&] { return VaultSeekFile64(f, 1, 0, q); },
      [&] { return VaultGetFilePosition(f, q); },
      [&] { return VaultReadFile(f, text, 1, u); },
      [&] { return VaultWriteFile(f, text, 1, u); },
      [&] { return VaultReadFileAt(f, 0, text, 1, u); },
      [&] { return VaultWriteFileAt(f, 0, text, 1, u); },
      [&] { return VaultSetOpenFileTags(f, {}); },
      [&] {
        // The function takes a pointer to an array of names, so the name needs a variable whose
        // address can be taken. With a count of 1, b and u serve as result arrays of one element.
        const std::u16string_view name = u"x";
        return VaultGetFolderEntryAttributes(s, u"", &name, 1, &b, &u);
      },
  };
  int index = 0;
  for (const auto& call : calls) EXPECT_EQ(call(), vrInvalidParameter) << "call " << index++;
}

// Each case lists the folders that must exist afterwards. A path counts from the root with or
// without a leading separator, a run of separators counts as one, and slash and colon separate as
// the backslash does: m//n:o gives \m, \m\n and \m\n\o. The cases share one storage and depend on
// their order, since the last two build on a\b\c from the first.
TEST_F(VaultApiTest, ForceDirectoriesMakesEachLevelOnce) {
  struct Case {
    const char16_t* path;
    std::vector<std::u16string> levels;
  };
  const Case cases[] = {
      {u"a\\b\\c", {u"\\a", u"\\a\\b", u"\\a\\b\\c"}},
      {u"\\p\\\\\\q", {u"\\p", u"\\p\\q"}},
      {u"m//n:o", {u"\\m", u"\\m\\n", u"\\m\\n\\o"}},
      {u"a\\b\\c", {u"\\a\\b\\c"}},  // every level exists already
      {u"a\\b\\x\\y", {u"\\a\\b\\x", u"\\a\\b\\x\\y"}},  // below levels that exist
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VaultForceDirectories(s, c.path), 0) << std::string(c.path, c.path + 2);
    for (const auto& level : c.levels) {
      uint32_t attributes = 0;
      EXPECT_EQ(VaultGetFileAttributes(s, level.c_str(), attributes), 0);
      EXPECT_TRUE(attributes & faDirectory);
    }
  }
  // If the three separators in \p\\\q had made a folder without a name, it would be listed here
  // beside or instead of q.
  EXPECT_EQ(list(u"\\p\\*"), std::vector<std::u16string>{u"q"});
  // A file standing where a folder is needed must stop the call; it is neither replaced nor passed
  // over, and the caller sees a path that was not found.
  ASSERT_EQ(put(u"\\file", ""), 0);
  EXPECT_EQ(VaultForceDirectories(s, u"\\file\\below"), vrPathNotFound);
}

TEST_F(VaultApiTest, TagsSetOnAnOpenFileAreStoredAsTagsSetAfterItsClose) {
  // Inline, one page, several pages, a page index: each written once with
  // the tags set by path after the close and once with them set on the open
  // file; both read back the same, the latter with one commit at the close.
  const size_t sizes[] = {0, 200, 5000, 40000};
  // The values are 2, 900 and 4 bytes long, the middle one close to a whole page of 1024. The ids
  // have gaps but ascend, because tags read back come in id order and the test compares the whole
  // vector.
  const std::string big(900, 'T');
  const std::vector<VaultFileTag> tags = {
      {0x8001, {'a', 'b'}}, {0x8003, std::vector<uint8_t>(big.begin(), big.end())}, {0x8007, {1, 2, 3, 4}}};
  // The letters repeat after 26 bytes, since 7 and 26 share no factor: index 0 gives a, index 1
  // gives h, index 4 gives c. As 26 does not divide the page size of 1024, a page read from the
  // wrong place shows up as a difference, which content of one repeated letter would hide.
  auto contentOf = [](size_t size) {
    std::string c(size, '\0');
    for (size_t i = 0; i < size; ++i) c[i] = char('a' + i * 7 % 26);
    return c;
  };
  for (size_t size : sizes) {
    const std::string content = contentOf(size);
    for (const bool open : {false, true}) {
      // The digit is the size modulo 7: 0 for 0, 4 for 200, and 2 for both 5000 and 40000. The
      // largest size therefore goes to the same names as the one before it, so the open below has
      // to accept an existing file and truncate it, and the reading checks have to stay inside the
      // loop over sizes.
      const std::u16string path = std::u16string(open ? u"\\open" : u"\\closed") + char16_t(u'0' + size % 7);
      VaultFileHandle f = nullptr;
      ASSERT_EQ(VaultOpenFile(s, path.c_str(), true, true, false, true, 0, nullptr, 0, f, true, true), 0);
      uint32_t done = 0;
      // With size 0 nothing is written, so the tags go to a file that has never had content.
      if (size) {
        ASSERT_EQ(VaultWriteFile(f, content.data(), uint32_t(size), done), 0);
      }
      if (open) {
        ASSERT_EQ(VaultSetOpenFileTags(f, tags), 0);
      }
      ASSERT_EQ(VaultCloseFile(f), 0);
      if (!open) {
        ASSERT_EQ(VaultSetFileTags(s, path.c_str(), tags), 0);
      }
    }
    // Closing and opening the storage in between makes both files come from the stored data and
    // not from pages still held in memory.
    reopen();
    for (const char16_t* name : {u"\\closed", u"\\open"}) {
      const std::u16string path = std::u16string(name) + char16_t(u'0' + size % 7);
      EXPECT_EQ(get(path), content) << size;
      std::vector<VaultFileTag> back;
      ASSERT_EQ(VaultGetFileTags(s, path.c_str(), 0x8000, 0x80FF, back), 0);
      EXPECT_EQ(back, tags) << size;
    }
  }
}

// Two kinds of refusal are covered: a handle opened for reading gets an access failure, and a list
// with one bad tag is refused as a whole. The last check finds tag 0x8002 alone, so neither the
// first handle nor the refused lists left their 0x8000 behind.
TEST_F(VaultApiTest, TagsOnAnOpenFileAreRefusedBeforeAnyIsWritten) {
  ASSERT_EQ(put(u"\\f", "content"), 0);
  VaultFileHandle f = nullptr;
  ASSERT_EQ(VaultOpenExistingFile(s, u"\\f", true, false, false, false, false, nullptr, 0, f), 0);
  EXPECT_EQ(VaultSetOpenFileTags(f, {{0x8000, {1}}}), vrAccessDenied);
  EXPECT_EQ(VaultCloseFile(f), 0);
  ASSERT_EQ(VaultOpenExistingFile(s, u"\\f", true, true, false, false, false, nullptr, 0, f), 0);
  // Both lists begin with a valid tag and fail on the second: 0x7FFF lies one below the first
  // allowed id 0x8000, and the other value is too long at 4096 bytes. Code that stored tags while
  // still checking the list would leave the first one in the file.
  const std::vector<VaultFileTag> refused[] = {
      {{0x8000, {1}}, {0x7FFF, {2}}},
      {{0x8000, {1}}, {0x8001, std::vector<uint8_t>(4096, 7)}},
  };
  for (const auto& tags : refused) EXPECT_EQ(VaultSetOpenFileTags(f, tags), vrInvalidParameter);
  // A write after the tags goes on from where the file stood.
  ASSERT_EQ(VaultSetOpenFileTags(f, {{0x8002, {9}}}), 0);
  uint64_t at = 0;
  // Offset 0 from the end puts the position at 7, the length of the content, so the five bytes are
  // appended. Without the seek the new handle, which has read nothing, would not stand at the end.
  ASSERT_EQ(VaultSeekFile64(f, 0, 2, at), 0);
  uint32_t done = 0;
  ASSERT_EQ(VaultWriteFile(f, " more", 5, done), 0);
  EXPECT_EQ(VaultCloseFile(f), 0);
  reopen();
  EXPECT_EQ(get(u"\\f"), "content more");
  std::vector<VaultFileTag> back;
  ASSERT_EQ(VaultGetFileTags(s, u"\\f", 0x8000, 0x80FF, back), 0);
  EXPECT_EQ(back, (std::vector<VaultFileTag>{{0x8002, {9}}}));
}

// The cases cover a present file, folder and link, a missing name, a missing folder on the way and
// a file in the folder's place. The last three are answers and not failures: the call returns 0
// and reports the names as not found. The link shows its own attribute although it leads to a
// file, because links are not followed at the names.
TEST_F(VaultApiTest, FolderEntryAttributesComeFromOneLookupOfTheFolder) {
  ASSERT_EQ(VaultForceDirectories(s, u"\\a\\sub"), 0);
  ASSERT_EQ(put(u"\\a\\file.html", "x"), 0);
  ASSERT_EQ(put(u"\\top", "y"), 0);
  ASSERT_EQ(VaultCreateSymbolicLink(s, u"\\a\\link", u"\\top"), 0);
  struct Case {
    const char16_t* folder;
    std::vector<std::u16string_view> names;
    std::vector<uint32_t> expected;  // 0: not found
  };
  const Case cases[] = {
      {u"\\a", {u"file.html", u"sub", u"none", u"link"}, {faFile, faDirectory, 0, faSymbolicLink}},
      {u"a", {u"file.html"}, {faFile}},
      {u"\\a\\sub", {u"file.html"}, {0}},
      {u"\\missing\\deeper", {u"file.html"}, {0}},
      {u"\\top", {u"file.html"}, {0}},  // a file where the folder would be
      {u"", {u"top", u"a"}, {faFile, faDirectory}},
      {u"\\", {u"top"}, {faFile}},
  };
  for (const Case& c : cases) {
    // The function writes one result for each name, so these arrays must be as long as the longest
    // list in the cases, which has four names. A longer case needs larger arrays.
    bool found[4] = {};
    uint32_t attributes[4] = {};
    ASSERT_EQ(VaultGetFolderEntryAttributes(s, c.folder, c.names.data(), c.names.size(), found, attributes), 0);
    for (size_t i = 0; i < c.names.size(); ++i) {
      const std::string what = std::string(c.folder, c.folder + std::char_traits<char16_t>::length(c.folder)) + " " +
                               std::string(c.names[i].begin(), c.names[i].end());
      EXPECT_EQ(found[i], c.expected[i] != 0) << what;
      // The comparison keeps just the bits that tell file, folder and link apart, so other
      // attributes an entry may carry do not disturb it. A name that was not found has to give 0.
      EXPECT_EQ(attributes[i] & (faFile | faDirectory | faSymbolicLink), c.expected[i]) << what;
    }
  }
  // Both start with values that a refusal must not leave behind: found has to turn false even when
  // the call fails, so a caller that reads the flag first is not misled.
  bool found = true;
  uint32_t attributes = 1;
  for (const std::u16string_view bad : {std::u16string_view(u""), std::u16string_view(u"a\\b")}) {
    EXPECT_EQ(VaultGetFolderEntryAttributes(s, u"\\a", &bad, 1, &found, &attributes), vrInvalidParameter);
    EXPECT_FALSE(found);
  }
  // As the storage compares names: without letter case once it is told so.
  const std::u16string_view upper = u"FILE.HTML";
  ASSERT_EQ(VaultGetFolderEntryAttributes(s, u"\\a", &upper, 1, &found, &attributes), 0);
  EXPECT_FALSE(found);
  ASSERT_EQ(VaultSetCaseSensitive(s, false), 0);
  // The folder part follows the same setting as the names: \A now leads to \a. Before the switch
  // the upper-case name was not found, so the fixture's storage starts out comparing letter case.
  ASSERT_EQ(VaultGetFolderEntryAttributes(s, u"\\A", &upper, 1, &found, &attributes), 0);
  EXPECT_TRUE(found);
}

TEST_F(VaultApiTest, PropertySettersRefuseBadValues) {
  // 0 and 65536 lie just outside the accepted range of 1 to 65535. The field is read directly
  // afterwards to show that a refused value leaves the old setting of 1 in place.
  EXPECT_EQ(VaultSetBuffering(s, 0), vrInvalidParameter);
  EXPECT_EQ(VaultSetBuffering(s, 0x10000), vrInvalidParameter);
  EXPECT_EQ(s->Buffering, 1);
  EXPECT_EQ(VaultSetBuffering(s, 8), 0);
  EXPECT_EQ(s->Buffering, 8);
  // 20000 bytes need at least 20 pages of 1024, so the limit of 4 asked for below is smaller than
  // what the storage already holds and must be refused, while 100000 leaves room.
  ASSERT_EQ(put(u"\\f", std::string(20000, 'z')), 0);
  // Starts at 1 so that the 0 expected next can only come from the call: a storage on which no
  // limit was set reports 0.
  uint32_t limit = 1;
  EXPECT_EQ(VaultGetMaxPageCount(s, limit), 0);
  EXPECT_EQ(limit, 0u);
  EXPECT_EQ(VaultSetMaxPageCount(s, 4), vrInvalidParameter);
  EXPECT_EQ(VaultSetMaxPageCount(s, 100000), 0);
  // The limit belongs to the stored file and not to the handle, so it has to come back after the
  // storage was closed and opened.
  reopen();
  EXPECT_EQ(VaultGetMaxPageCount(s, limit), 0);
  EXPECT_EQ(limit, 100000u);
}

// The logo is read in two ways: through the open storage, whose pointer is copied into a string
// before anything can invalidate it, and from the closed file by name into a buffer of the caller.
TEST_F(VaultApiTest, LogoAndHeaderQueries) {
  EXPECT_EQ(VaultSetLogo(s, u"My logo"), 0);
  uint32_t pageSize = 0;
  const char16_t* logo = nullptr;
  EXPECT_EQ(VaultGetPageSizeAndLogo(s, pageSize, logo), 0);
  EXPECT_EQ(pageSize, 1024u);
  EXPECT_EQ(std::u16string(logo), u"My logo");
  close();
  char16_t buffer[64];
  // 63 characters are one short of the required 64. The size is refused whatever the logo's real
  // length, so even this logo of seven characters does not get through.
  EXPECT_EQ(VaultCheckStorageFile(name.c_str(), nullptr, nullptr, nullptr, buffer, 63), vrInvalidParameter);
  bool corrupted = true;
  uint32_t id = 0;
  EXPECT_EQ(VaultCheckStorageFile(name.c_str(), &corrupted, &id, &pageSize, buffer, 64), 0);
  EXPECT_FALSE(corrupted);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(std::u16string(buffer), u"My logo");
  // The argument opens the storage for reading, after which the same logo call that worked above
  // is refused.
  reopen(true);
  EXPECT_EQ(VaultSetLogo(s, u"x"), vrReadOnlyStorage);
}

TEST_F(VaultApiTest, SeekFormsAndPositions) {
  VaultFileHandle f = nullptr;
  ASSERT_EQ(VaultOpenFile(s, u"\\f", true, true, false, false, 0, nullptr, 0, f, false, false), 0);
  uint32_t done = 0;
  ASSERT_EQ(VaultWriteFile(f, "abcdef", 6, done), 0);
  uint32_t at32 = 0;
  // The offset is signed: -1 from the end of six bytes gives position 5, where the f stands.
  // Reading that byte moves the position on to 6, which the getter confirms.
  EXPECT_EQ(VaultSeekFile(f, -1, 2, at32), 0);
  EXPECT_EQ(at32, 5u);
  char c = 0;
  EXPECT_EQ(VaultReadFile(f, &c, 1, done), 0);
  EXPECT_EQ(c, 'f');
  uint64_t at = 0;
  EXPECT_EQ(VaultGetFilePosition(f, at), 0);
  EXPECT_EQ(at, 6u);
  // A seek may go past the end without changing the size. Position 0x100000000 needs 33 bits, so
  // the 32-bit form that follows, asking for the current position with offset 0, has only zeros to
  // return although the file stands far from its beginning.
  EXPECT_EQ(VaultSeekFile64(f, 0x100000000LL, 0, at), 0);
  EXPECT_EQ(at, 0x100000000ULL);
  EXPECT_EQ(VaultSeekFile(f, 0, 1, at32), 0);
  EXPECT_EQ(at32, 0u);  // the low 32 bits
  // The file shrinks to three bytes while the position lies far behind them. The size is set on
  // its own and does not depend on the position.
  EXPECT_EQ(VaultSetFileSize(f, 3), 0);
  uint64_t size = 0;
  EXPECT_EQ(VaultGetFileSize(f, size), 0);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(VaultCloseFile(f), 0);
  EXPECT_EQ(get(u"\\f"), "abc");
}

TEST_F(VaultApiTest, ReadOnlyOpenWritesNothing) {
  ASSERT_EQ(put(u"\\f", "payload"), 0);
  close();
  const std::string file = dir.file("store.vlt");
  // Bytes and modification time are both recorded because each shows something the other misses:
  // rewriting a page with the same content leaves the bytes equal but moves the time. The time is
  // compared down to the nanosecond, since the test runs within far less than a second.
  const auto before = test::readBytes(file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const auto mtime = st.st_mtim;
  ASSERT_EQ(VaultOpenStorage(name.c_str(), s, u'\\', true, false, true), 0);
  bool readOnly = false;
  EXPECT_EQ(VaultGetReadOnly(s, readOnly), 0);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(get(u"\\f"), "payload");
  EXPECT_EQ(list(u"\\*"), std::vector<std::u16string>{u"f"});
  VaultFileHandle f = nullptr;
  // Asking for write access to a new file must fail at the open, before there is a handle to write
  // with. The exact code is left open here, while the folder call below names it.
  EXPECT_NE(VaultOpenFile(s, u"\\g", true, true, false, false, 0, nullptr, 0, f, false, false), 0);
  EXPECT_EQ(VaultCreateDirectory(s, u"\\d"), vrReadOnlyStorage);
  close();
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(test::readBytes(file), before);
  EXPECT_EQ(after.st_mtim.tv_sec, mtime.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, mtime.tv_nsec);
  // Transactions were switched on for this open, yet a storage that is only read leaves no log
  // file beside it.
  EXPECT_FALSE(VaultHostFileExists(dir.name("store.log")));
  // Opening never creates.
  VaultStorageHandle none = nullptr;
  EXPECT_NE(VaultOpenStorage(dir.name("absent.vlt").c_str(), none, u'\\', true, false, true), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(VaultHostFileExists(dir.name("absent.vlt")));
}

// A storage whose host file only reads: it was opened so, or its host file
// was opened again so under files open for writing.
class VaultReadOnlyTest : public VaultFixture {
protected:
  // Files and folders with tags, a link and an encrypted file; the storage
  // stays open for writing.
  void fill() {
    // The set is chosen so that each kind of entry is present for the changes tried later: a small
    // file, a file of several pages inside a folder, an empty folder, tags short and long, and a
    // link. Later tests name these paths, so renaming one here breaks them.
    ASSERT_EQ(put(u"\\a", "alpha"), 0);
    ASSERT_EQ(VaultForceDirectories(s, u"\\d\\e"), 0);
    ASSERT_EQ(put(u"\\d\\b", std::string(5000, 'b')), 0);
    ASSERT_EQ(VaultSetFileTags(s, u"\\a", {{0x8001, {1, 2}}, {0x8002, std::vector<uint8_t>(600, 3)}}), 0);
    ASSERT_EQ(VaultSetFileTag(s, u"\\d\\b", 0x8001, "t", 1), 0);
    ASSERT_EQ(VaultCreateSymbolicLink(s, u"\\l", u"\\a"), 0);
    VaultFileHandle f = nullptr;
    // The file gets a password of its own while the storage stays plain, so the reader has to
    // supply it for this one file.
    ASSERT_EQ(VaultOpenFile(s, u"\\x", true, true, false, false, ecAES256_SHA256, pw.c_str(), pwLength, f, false,
                            false),
              0);
    uint32_t done = 0;
    ASSERT_EQ(VaultWriteFile(f, "secret", 6, done), 0);
    ASSERT_EQ(VaultCloseFile(f), 0);
  }

  // Everything a reader sees: each entry's attributes, times, size, tags,
  // contents and link destination, and the storage's own properties.
  std::string state() {
    // The result is one text, so two states compare with a single equality and a failure prints
    // both. It relies on a search giving the entries in the same order as long as nothing has
    // changed.
    std::string out;
    walk(u"", out);
    bool fixed = false;
    uint64_t total = 0, free = 0;
    EXPECT_EQ(VaultGetSizes(s, fixed, total, free), 0);
    uint32_t pageSize = 0, limit = 0, mode = 0;
    // Starts as an empty string and not as null: a failed expectation does not end the function,
    // and measuring the length further down would otherwise read through a null pointer.
    const char16_t* logo = u"";
    EXPECT_EQ(VaultGetPageSizeAndLogo(s, pageSize, logo), 0);
    EXPECT_EQ(VaultGetMaxPageCount(s, limit), 0);
    EXPECT_EQ(VaultGetEncryption(s, mode), 0);
    out += std::to_string(total) + " " + std::to_string(free) + " " + std::to_string(limit) + " " +
           std::to_string(mode) + " " + std::string(logo, logo + std::char_traits<char16_t>::length(logo));
    return out;
  }

  // A storage whose host file turned read-only under it cannot finish what
  // it began while it could write: its close reports that.
  void closeReadOnly() {
    const int32_t rc = VaultCloseStorage(s);
    EXPECT_TRUE(rc == 0 || rc == vrReadOnlyStorage) << rc;
    // The handle is dropped whatever the close returned, so nothing uses it a second time.
    s = nullptr;
  }

  // Opens the storage's host file again through a file system that only
  // reads, under the files open now.
  void reopenHostReadOnly() { ASSERT_EQ(VaultReopenHostFile(s, name.c_str(), &readOnlyFiles), 0); }

  // Declared before its length, which is computed from it when the fixture is built. Lengths are
  // passed in bytes, so the two characters give 4.
  const std::u16string pw = u"pw";
  const uint32_t pwLength = uint32_t(pw.size() * 2);

private:
  // These three are built in the order of their declaration and each needs the one before: the
  // handle table refers to the file system, and the callbacks are taken from the handle table.
  // They are members because a storage reopened through them goes on calling them until it is
  // closed.
  test::ReadOnlyFileSystem readOnlyDisk;
  test::HostFileHandles readOnlyHandles{readOnlyDisk};
  const VaultFileCallbacks readOnlyFiles = readOnlyHandles.callbacks();

  // Gathers the entries of one folder first and ends the search before it opens files or descends,
  // so a single search is open at any depth. The entries for the folder itself and its parent are
  // left out, as following them would never end.
  void walk(const std::u16string& folder, std::string& out) {
    std::vector<TVaultSearchRec> entries;
    TVaultSearchRec r;
    int32_t rc = VaultFindFirst(s, r, (folder + u"\\*").c_str(), 0xFFFFFFFF, 0);
    for (; rc == 0; rc = VaultFindNext(r))
      if (r.name != u"." && r.name != u"..") entries.push_back(r);
    // Running out of entries is the one acceptable way to leave the loop. Another code would mean
    // a listing cut short, and two such listings could still compare equal.
    EXPECT_EQ(rc, vrNoMoreFiles);
    VaultFindClose(r);
    for (const TVaultSearchRec& e : entries) {
      const std::u16string path = folder + u"\\" + e.name;
      out += std::string(path.begin(), path.end()) + " " + std::to_string(e.attributes) + " " +
             std::to_string(e.size) + " " + std::to_string(e.creationTime) + " " +
             std::to_string(e.modificationTime) + " " + std::to_string(e.lastAccessTime);
      bool there = false;
      EXPECT_EQ(VaultFileExists(s, path.c_str(), there), 0);
      out += there ? " there" : " missing";
      std::vector<VaultFileTag> tags;
      EXPECT_EQ(VaultGetFileTags(s, path.c_str(), 0x8000, 0xCFFF, tags), 0);
      for (const VaultFileTag& t : tags)
        out += " tag" + std::to_string(t.tag) + "=" + std::string(t.data.begin(), t.data.end());
      // Links are tested first, so a link is described by its destination and never followed into
      // a folder. The size goes in as 128 bytes and comes back as the bytes used, hence the
      // division by two for characters.
      if (e.attributes & faSymbolicLink) {
        char16_t target[64] = {};
        uint32_t size = sizeof target;
        EXPECT_EQ(VaultGetSymbolicLinkDestination(s, path.c_str(), target, size), 0);
        out += " -> " + std::string(target, target + size / 2) + "\n";
      } else if (e.attributes & faDirectory) {
        out += "\n";
        walk(path, out);
      } else {
        out += " = " + get(path, (e.attributes & faEncrypted) ? pw : u"") + "\n";
      }
    }
  }
};

// Runs a list of changes against a storage opened for reading and compares the complete visible
// state after each one. Checking each time ties a difference to the change that caused it, and the
// byte comparison after the close covers what a reader would not see.
TEST_F(VaultReadOnlyTest, EveryChangeIsRefusedAndTheStorageReadsAsBefore) {
  fill();
  close();
  const std::string file = dir.file("store.vlt");
  const auto bytes = test::readBytes(file);
  reopen(true);
  uint32_t done = 0;
  // Opens path for reading, tries the change on the open file and closes it.
  auto onOpen = [&](const char16_t* path, const std::function<int32_t(VaultFileHandle)>& change) {
    // A null path stands for the root file, which has an opening function of its own. A failed
    // open returns its code as the result, so the caller sees the refusal wherever it happens.
    VaultFileHandle f = nullptr;
    int32_t rc = path ? VaultOpenExistingFile(s, path, true, false, false, false, false, nullptr, 0, f)
                      : VaultOpenRootFile(s, f);
    if (rc != 0) return rc;
    rc = change(f);
    EXPECT_EQ(VaultCloseFile(f), 0);
    return rc;
  };
  // An open that succeeds is not yet a refusal, so the helper goes on to write two bytes and
  // closes the file. A storage that let the open through would then either refuse the write or
  // show changed content. Level 6 and 4 pages per block are passed along even when no compression
  // is asked for.
  auto open = [&](const char16_t* path, bool write, bool acceptExisting, bool truncate, uint32_t encryption = 0,
                  uint32_t compression = 0) {
    VaultFileHandle f = nullptr;
    const int32_t rc = VaultOpenFileEx(s, path, true, write, false, false, encryption, encryption ? pw.c_str() : nullptr,
                                       encryption ? pwLength : 0, f, acceptExisting, truncate, compression, 6, 4);
    if (rc != 0) return rc;
    // Opened: what it lets through is written.
    int32_t written = VaultWriteFile(f, "zz", 2, done);
    keepFirstFailure(written, VaultCloseFile(f));
    return written;
  };
  // The refusal defaults to the read-only code. The entries that name another one ask for more
  // than their access allows, such as writing through a handle opened for reading or truncating
  // without write access, and get an access failure.
  struct Change {
    const char* what;
    std::function<int32_t()> call;
    int32_t refusal = vrReadOnlyStorage;
  };
  // The state of the storage can outrank the rights of the handle: setting tags through a handle
  // opened for reading gives the read-only code here, although the same call on a writable storage
  // gives an access failure. Writing and resizing through such a handle report the access failure
  // in both.
  const Change changes[] = {
      {"create file", [&] { return open(u"\\new", true, false, false); }},
      {"create file to read", [&] { return open(u"\\d\\new", false, true, false); }},
      {"create compressed file", [&] { return open(u"\\new", true, false, false, 0, crZLib); }},
      {"create encrypted file", [&] { return open(u"\\new", true, false, false, ecAES256_SHA256); }},
      {"open for writing", [&] { return open(u"\\a", true, true, false); }},
      {"open truncating", [&] { return open(u"\\d\\b", false, true, true); }, vrAccessDenied},
      {"create folder", [&] { return VaultCreateDirectory(s, u"\\n"); }},
      {"create folder in folder", [&] { return VaultCreateDirectory(s, u"\\d\\n"); }},
      {"force folders", [&] { return VaultForceDirectories(s, u"\\d\\p\\q"); }},
      {"remove folder", [&] { return VaultRemoveDirectory(s, u"\\d\\e"); }},
      {"delete file", [&] { return VaultDeleteFile(s, u"\\a"); }},
      {"delete file in folder", [&] { return VaultDeleteFile(s, u"\\d\\b"); }},
      {"delete link", [&] { return VaultDeleteFile(s, u"\\l"); }},
      {"rename", [&] { return VaultMoveFile(s, u"\\a", u"\\z"); }},
      {"move", [&] { return VaultMoveFile(s, u"\\a", u"\\d\\e\\a"); }},
      {"move folder", [&] { return VaultMoveFile(s, u"\\d\\e", u"\\e"); }},
      {"move replacing", [&] { return VaultMoveFileReplace(s, u"\\a", u"\\d\\b"); }},
      {"creation time", [&] { return VaultSetFileCreationTime(s, u"\\a", 1000); }},
      {"access time", [&] { return VaultSetFileLastAccessTime(s, u"\\d\\b", 1000); }},
      {"modification time", [&] { return VaultSetFileModificationTime(s, u"\\d", 1000); }},
      {"tags", [&] { return VaultSetFileTags(s, u"\\a", {{0x8001, {9}}, {0x8005, std::vector<uint8_t>(700, 5)}}); }},
      {"tag", [&] { return VaultSetFileTag(s, u"\\d\\b", 0x8003, "new", 3); }},
      {"delete tag", [&] { return VaultDeleteFileTag(s, u"\\a", 0x8002); }},
      {"attributes", [&] { return VaultSetFileAttributes(s, u"\\a", faFile | faHidden | faReadOnly); }},
      {"encrypt file", [&] {
         return VaultSetFileEncryption(s, u"\\d\\b", ecAES256_SHA256, nullptr, 0, pw.c_str(), pwLength);
       }},
      {"decrypt file", [&] { return VaultSetFileEncryption(s, u"\\x", 0, pw.c_str(), pwLength, nullptr, 0); }},
      {"compress file", [&] { return VaultSetFileCompression(s, u"\\d\\b", crZLib, 6, 4, nullptr, 0); }},
      {"compress root", [&] { return VaultSetFileCompression(s, u"\\", crZLib, 6, 4, nullptr, 0); }},
      {"symbolic link", [&] { return VaultCreateSymbolicLink(s, u"\\d\\l", u"\\a"); }},
      {"write", [&] { return onOpen(u"\\a", [&](VaultFileHandle f) { return VaultWriteFile(f, "zz", 2, done); }); },
       vrAccessDenied},
      {"grow", [&] { return onOpen(u"\\a", [&](VaultFileHandle f) { return VaultSetFileSize64(f, 9000); }); },
       vrAccessDenied},
      {"open file tags",
       [&] { return onOpen(u"\\a", [&](VaultFileHandle f) { return VaultSetOpenFileTags(f, {{0x8004, {4}}}); }); }},
      {"write root", [&] {
         return onOpen(nullptr, [&](VaultFileHandle f) { return VaultWriteFileAt(f, 0, "zz", 2, done); });
       }, vrAccessDenied},
      {"logo", [&] { return VaultSetLogo(s, u"new logo"); }},
      {"page limit", [&] { return VaultSetMaxPageCount(s, 100000); }},
      {"storage size", [&] { return VaultSetStorageSize(s, 1 << 20, nullptr, {}); }},
      {"compact", [&] {
         bool compacted = false;
         return VaultCompact(s, compacted);
       }},
      {"storage encryption", [&] { return VaultSetEncryption(s, ecAES256_SHA256, nullptr, 0, pw.c_str(), pwLength); }},
      {"in a write batch", [&] {
         // The refusal has to come from the call itself and not be put off to the end of the
         // batch. The end returns 0 because nothing was held back.
         EXPECT_EQ(VaultBeginWriteBatch(s), 0);
         const int32_t rc = VaultCreateDirectory(s, u"\\n");
         EXPECT_EQ(VaultEndWriteBatch(s), 0);
         return rc;
       }},
  };
  const std::string before = state();
  // Guards the comparisons below: if the walk had failed and found nothing, two empty states would
  // agree and the test would pass without having looked.
  ASSERT_NE(before.find("\\d\\b"), std::string::npos);
  for (const Change& c : changes) {
    EXPECT_EQ(c.call(), c.refusal) << c.what;
    EXPECT_EQ(state(), before) << c.what;
  }
  close();
  EXPECT_EQ(test::readBytes(file), bytes);
}

// Here the files were opened with write access before the host file changed, so the handles allow
// writing and the refusal has to come from the storage. Each change must fail and leave no trace
// for readers, whether its file is still open or already closed.
TEST_F(VaultReadOnlyTest, FilesOpenForWritingWhenTheHostFileTurnsReadOnlyChangeNothing) {
  fill();
  uint32_t done = 0;
  struct Change {
    const char* what;
    std::function<int32_t(VaultFileHandle)> call;
  };
  // Each file has 3000 bytes, more than two pages of 1024. Offset 2500 therefore lies beyond the
  // first page, 6000 leaves a gap behind the end, and 3001 grows the file by a single byte.
  const Change changes[] = {
      {"write", [&](VaultFileHandle f) { return VaultWriteFile(f, "zz", 2, done); }},
      {"write in a later page", [&](VaultFileHandle f) { return VaultWriteFileAt(f, 2500, "zz", 2, done); }},
      {"write past the end", [&](VaultFileHandle f) { return VaultWriteFileAt(f, 6000, "zz", 2, done); }},
      {"shrink", [&](VaultFileHandle f) { return VaultSetFileSize64(f, 10); }},
      {"grow", [&](VaultFileHandle f) { return VaultSetFileSize64(f, 9000); }},
      {"grow a little", [&](VaultFileHandle f) { return VaultSetFileSize(f, 3001); }},
      {"tags", [&](VaultFileHandle f) { return VaultSetOpenFileTags(f, {{0x8001, {9}}, {0x8004, {4}}}); }},
  };
  // Each change on a file of its own, open for writing from before.
  std::vector<VaultFileHandle> files;
  // The files are \w0 to \w6, each filled with its own letter so that content ending up in the
  // wrong file is noticed. The name is built from one digit, which suffices for up to ten changes.
  for (size_t i = 0; i < std::size(changes); ++i) {
    const std::u16string path = u"\\w" + std::u16string(1, char16_t(u'0' + i));
    ASSERT_EQ(put(path, std::string(3000, char('a' + i))), 0);
    ASSERT_EQ(VaultSetFileTag(s, path.c_str(), 0x8001, "t", 1), 0);
    VaultFileHandle f = nullptr;
    ASSERT_EQ(VaultOpenExistingFile(s, path.c_str(), true, true, false, false, false, nullptr, 0, f), 0);
    files.push_back(f);
  }
  const std::string file = dir.file("store.vlt");
  // Taken after the files were opened for writing, since such an open may already write to the
  // host file. From here on not one byte may differ.
  const auto bytes = test::readBytes(file);
  reopenHostReadOnly();
  bool readOnly = false;
  ASSERT_EQ(VaultGetReadOnly(s, readOnly), 0);
  ASSERT_TRUE(readOnly);
  const std::string before = state();
  for (size_t i = 0; i < std::size(changes); ++i) {
    EXPECT_EQ(changes[i].call(files[i]), vrReadOnlyStorage) << changes[i].what;
    EXPECT_EQ(state(), before) << changes[i].what;
    // What its transaction reserved while the host file could be written
    // cannot be given back on disk: the close may report it.
    const int32_t closed = VaultCloseFile(files[i]);
    EXPECT_TRUE(closed == 0 || closed == vrReadOnlyStorage) << changes[i].what << " " << closed;
    EXPECT_EQ(state(), before) << changes[i].what;
  }
  closeReadOnly();
  EXPECT_EQ(test::readBytes(file), bytes);
}

TEST_F(VaultReadOnlyTest, AWriteHeldBackWhenTheHostFileTurnsReadOnlyIsNotRead) {
  const std::string content(3000, 'h');
  ASSERT_EQ(put(u"\\w", content), 0);
  VaultFileHandle f = nullptr;
  ASSERT_EQ(VaultOpenExistingFile(s, u"\\w", true, true, false, false, false, nullptr, 0, f), 0);
  uint32_t done = 0;
  // The nine bytes lie in the middle of the file, so old content surrounds them on both sides. The
  // write is accepted because the host file can still be written; the switch comes before the
  // flush.
  ASSERT_EQ(VaultWriteFileAt(f, 1500, "held back", 9, done), 0);
  const std::string file = dir.file("store.vlt");
  const auto bytes = test::readBytes(file);
  reopenHostReadOnly();
  // Its pages are changed in the cache on the way to the host file, which
  // refuses them.
  EXPECT_EQ(VaultFlushFile(f, 0), vrReadOnlyStorage);
  // The failed flush must not leave the altered pages where other readers find them, so the old
  // content is expected right away and once more after the close, which has to report the failure
  // too.
  EXPECT_EQ(get(u"\\w"), content);
  EXPECT_NE(VaultCloseFile(f), 0);
  EXPECT_EQ(get(u"\\w"), content);
  closeReadOnly();
  EXPECT_EQ(test::readBytes(file), bytes);
}

// Compares unsigned bytes with plain chars, which may be signed, so the text looked for should be
// ASCII: a byte above 127 could then fail to match itself. An empty text is found in any file that
// is not empty.
bool contains(const std::vector<uint8_t>& bytes, const std::string& needle) {
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

TEST_F(VaultApiTest, StorageEncryptionReenciphersAndGatesFileOperations) {
  const std::string marker = "PLAINTEXT-MARKER-0123456789";
  ASSERT_EQ(put(u"\\f", marker), 0);
  // A deleted file leaves its text in a freed page. It is here to show that encryption also covers
  // pages that belong to no file.
  ASSERT_EQ(put(u"\\gone", marker + "-deleted"), 0);
  ASSERT_EQ(VaultDeleteFile(s, u"\\gone"), 0);
  const std::u16string pw = u"pass word";
  // Nine characters, so 18 bytes. The old password is null in the first change because the storage
  // is still plain.
  const uint32_t len = uint32_t(pw.size() * 2);
  EXPECT_EQ(VaultSetEncryption(s, ecAES256_SHA256, nullptr, 0, pw.c_str(), len), 0);
  close();
  const auto bytes = test::readBytes(dir.file("store.vlt"));
  EXPECT_FALSE(contains(bytes, marker));  // neither the file nor the freed page

  reopen();
  uint32_t mode = 0;
  EXPECT_EQ(VaultGetEncryption(s, mode), 0);
  EXPECT_EQ(mode, ecAES256_SHA256);
  uint32_t pageSize = 0;
  const char16_t* logo = nullptr;
  // The page size and logo can be read before a password is given, and so can the encryption mode
  // above and the corruption flag below. Operations on the content are the ones that wait for it.
  EXPECT_EQ(VaultGetPageSizeAndLogo(s, pageSize, logo), 0);
  TVaultSearchRec r;
  // A name is filled in beforehand to show that a refused search leaves the caller's record as it
  // was.
  r.name = u"untouched";
  EXPECT_EQ(VaultFindFirst(s, r, u"\\*", 0xFFFFFFFF, 0), vrInvalidPassword);
  EXPECT_EQ(r.name, u"untouched");
  struct Gated {
    const char* what;
    std::function<int32_t()> call;
  };
  const Gated gated[] = {
      {"exists", [&] {
         bool e = false;
         return VaultFileExists(s, u"\\f", e);
       }},
      {"open", [&] {
         VaultFileHandle f = nullptr;
         return VaultOpenExistingFile(s, u"\\f", true, false, false, false, false, nullptr, 0, f);
       }},
      {"tag", [&] {
         bool e = false;
         uint32_t size = 0;
         return VaultGetFileTagSize(s, u"\\f", 0x8000, e, size);
       }},
      {"new directory", [&] { return VaultCreateDirectory(s, u"\\d"); }},
      {"root compression", [&] { return VaultSetFileCompression(s, u"\\", crZLib, 6, 16, nullptr, 0); }},
      {"root file", [&] {
         VaultFileHandle f = nullptr;
         return VaultOpenRootFile(s, f);
       }},
  };
  for (const Gated& g : gated) EXPECT_EQ(g.call(), vrInvalidPassword) << g.what;
  bool corrupted = true;
  EXPECT_EQ(VaultGetCorrupted(s, corrupted), 0);
  EXPECT_FALSE(corrupted);
  bool valid = true;
  // Checking a wrong password is not a failure: the call returns 0 and puts the verdict in valid.
  // Setting the same password fails with a code of its own, and only the right one opens the way
  // to the files.
  EXPECT_EQ(VaultCheckPassword(s, u"nope", 8, valid, mode), 0);
  EXPECT_FALSE(valid);
  EXPECT_EQ(VaultSetPassword(s, u"nope", 8), vrInvalidPassword);
  EXPECT_EQ(VaultSetPassword(s, pw.c_str(), len), 0);
  EXPECT_EQ(get(u"\\f"), marker);
  EXPECT_EQ(list(u"\\*"), std::vector<std::u16string>{u"f"});

  // Back to plain: the marker is readable in the file again.
  EXPECT_EQ(VaultSetEncryption(s, ecNoEncryption, pw.c_str(), len, nullptr, 0), 0);
  close();
  EXPECT_TRUE(contains(test::readBytes(dir.file("store.vlt")), marker));
  reopen();
  EXPECT_EQ(get(u"\\f"), marker);
}

// An open writer blocks a change of encryption, and closing the file is enough to allow it. The
// last call then has a password to check: the wrong old one is refused although the new one would
// be acceptable.
TEST_F(VaultApiTest, EncryptionChangeRefusedWhileAFileIsOpenForWriting) {
  VaultFileHandle f = nullptr;
  ASSERT_EQ(VaultOpenFile(s, u"\\f", true, true, false, false, 0, nullptr, 0, f, false, false), 0);
  EXPECT_EQ(VaultSetEncryption(s, ecAES256_SHA256, nullptr, 0, u"pw", 4), vrActiveTransactions);
  EXPECT_EQ(VaultCloseFile(f), 0);
  EXPECT_EQ(VaultSetEncryption(s, ecAES256_SHA256, nullptr, 0, u"pw", 4), 0);
  EXPECT_EQ(VaultSetEncryption(s, ecAES256_HMAC256, u"bad", 6, u"pw2", 6), vrInvalidPassword);
}

TEST_F(VaultApiTest, AFailedEncryptionChangeLeavesTheStorageUsable) {
  ASSERT_EQ(put(u"\\f", "before"), 0);
  // The custom mode without its callbacks cannot encipher a page.
  EXPECT_NE(VaultSetEncryption(s, ecCustom256, nullptr, 0, u"pw", 4), 0);
  // Writing another file right after the failure shows that the storage was not left half changed,
  // and the reopening shows the same for the stored file: both files read back without a password.
  ASSERT_EQ(put(u"\\g", "after"), 0);
  reopen();
  // Starts at a value that the expected mode has to overwrite, so a getter that does nothing would
  // be noticed.
  uint32_t mode = 9;
  EXPECT_EQ(VaultGetEncryption(s, mode), 0);
  EXPECT_EQ(mode, ecNoEncryption);
  EXPECT_EQ(get(u"\\f"), "before");
  EXPECT_EQ(get(u"\\g"), "after");
}

TEST_F(VaultApiTest, CheckAndRepairWithAWrongPasswordRepairsNothing) {
  ASSERT_EQ(put(u"\\f", "data"), 0);
  ASSERT_EQ(VaultSetEncryption(s, ecAES256_SHA256, nullptr, 0, u"right", 10), 0);
  close();
  const auto before = test::readBytes(dir.file("store.vlt"));
  // Options 0 allow repairs, so the password has to be checked before the first page is written;
  // otherwise pages deciphered with the wrong key could be taken for damage. Both passwords have
  // five characters, hence 10 bytes, so they differ in content and not in length.
  EXPECT_EQ(VaultCheckAndRepair(name.c_str(), 1024, 0, u"wrong", 10, nullptr, {}), vrInvalidPassword);
  EXPECT_EQ(test::readBytes(dir.file("store.vlt")), before);
  EXPECT_EQ(VaultCheckAndRepair(name.c_str(), 1024, kRepairCheckOnly, u"right", 10, nullptr, {}), 0);
  EXPECT_EQ(test::readBytes(dir.file("store.vlt")), before);
}

// The interface answers with result codes whatever is thrown below it: out
// of memory for bad_alloc, -24 for anything else.
TEST_F(VaultApiTest, ExceptionsStopAtTheInterface) {
  // The third case has the checker open this file by its name, so the fixture gives it up first.
  close();
  // Setting the one callback is enough, because it throws before the others could be needed. The
  // handlers capture nothing, since only such lambdas convert to the plain function pointers of
  // the table.
  VaultFileCallbacks outOfMemory;
  outOfMemory.create = [](void*, const char16_t*, uint32_t&, bool, bool) -> int32_t { throw std::bad_alloc(); };
  VaultFileCallbacks failing;
  failing.create = [](void*, const char16_t*, uint32_t&, bool, bool) -> int32_t {
    throw std::runtime_error("handler failed");
  };
  const StorageProgressHandler throwingProgress = [](void*, uint32_t, uint64_t, uint64_t, uint32_t, bool&) {
    throw std::runtime_error("progress failed");
  };
  const struct {
    const char* what;
    std::function<int32_t(VaultStorageHandle&)> call;
    int32_t expected;
  } cases[] = {
      {"create callback throws bad_alloc",
       [&](VaultStorageHandle& h) {
         return VaultCreateStorage(u"x", true, 1024, u"", h, u'\\', true, false, &outOfMemory);
       },
       vrOutOfMemory},
      {"create callback throws",
       [&](VaultStorageHandle& h) {
         return VaultCreateStorage(u"x", true, 1024, u"", h, u'\\', true, false, &failing);
       },
       vrInvalidParameter},
      {"progress handler throws",
       [&](VaultStorageHandle&) {
         return VaultCheckAndRepair(name.c_str(), 1024, kRepairCheckOnly, nullptr, 0, nullptr, throwingProgress);
       },
       vrInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed creation must not hand out a storage, so the handle has to be null still. The
    // repair case does not use it and passes that check trivially.
    VaultStorageHandle h = nullptr;
    int32_t rc = 0;
    // The assignment stands inside the macro, so an exception that does escape is reported and
    // leaves rc at 0, which then differs from the expected code as well.
    EXPECT_NO_THROW(rc = c.call(h));
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(h, nullptr);
  }
  // The storage the run checked opens as before.
  reopen();
}

// The root file is opened for one user at a time: a second open is a sharing violation while the
// first handle exists, and it works again once that handle is closed.
TEST_F(VaultApiTest, RootFileOpensWithBothDenials) {
  VaultFileHandle root = nullptr;
  ASSERT_EQ(VaultOpenRootFile(s, root), 0);
  VaultFileHandle again = nullptr;
  EXPECT_EQ(VaultOpenRootFile(s, again), vrSharingViolation);
  EXPECT_EQ(VaultCloseFile(root), 0);
  ASSERT_EQ(VaultOpenRootFile(s, again), 0);
  EXPECT_EQ(VaultCloseFile(again), 0);
}

// Handles and searches left open when the storage closes stay usable in so far as they answer with
// a code. What the writer had written is stored by the forced close, although its own close never
// ran.
TEST_F(VaultApiTest, ClosingTheStorageClosesItsFilesByForce) {
  VaultFileHandle writer = nullptr;
  ASSERT_EQ(VaultOpenFile(s, u"\\w", true, true, false, false, 0, nullptr, 0, writer, false, false), 0);
  uint32_t done = 0;
  ASSERT_EQ(VaultWriteFile(writer, "kept at close", 13, done), 0);
  ASSERT_EQ(put(u"\\r", "r"), 0);
  VaultFileHandle reader = nullptr;
  ASSERT_EQ(VaultOpenExistingFile(s, u"\\r", true, false, false, false, false, nullptr, 0, reader), 0);
  TVaultSearchRec search;
  ASSERT_EQ(VaultFindFirst(s, search, u"\\*", 0xFFFFFFFF, 0), 0);
  close();
  // A search that outlives the storage answers without reaching it.
  EXPECT_EQ(VaultFindNext(search), vrFileClosed);
  // Ending the search still works and clears its pointer, so the record holds nothing of the
  // closed storage.
  EXPECT_EQ(VaultFindClose(search), 0);
  EXPECT_EQ(search.search, nullptr);
  char byte = 0;
  EXPECT_EQ(VaultReadFile(reader, &byte, 1, done), vrFileClosed);
  EXPECT_EQ(VaultWriteFile(writer, "x", 1, done), vrFileClosed);
  EXPECT_EQ(VaultCloseFile(reader), vrFileClosed);
  // Even the close of a file reports that it was closed by force, which tells the caller that the
  // close that counted was not this one. The content checked after reopening shows that the code
  // does not mean lost data.
  EXPECT_EQ(VaultCloseFile(writer), vrFileClosed);
  reopen();
  EXPECT_EQ(get(u"\\w"), "kept at close");
}

TEST_F(VaultApiTest, CustomCallbacksReachTheContextWithTheirDataWord) {
  // Each handler adds a different power of ten, so the sum tells which ones ran and how often: one
  // hash, one encryption and one decompression give 1 + 10 + 100 = 111.
  int word = 0;
  VaultCryptCallbacks crypt;
  crypt.data = &word;
  crypt.hash.calculate = [](void* user, const uint8_t*, uint32_t count, uint8_t* hash) -> int32_t {
    ++*static_cast<int*>(user);
    // The hash is filled with the count it was given, so 7 in its last byte proves both that the
    // count arrived and that the whole 32 bytes were written.
    std::memset(hash, int(count), 32);
    return 0;
  };
  crypt.cipher.encrypt = [](void* user, const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t) -> int32_t {
    *static_cast<int*>(user) += 10;
    return 0;
  };
  VaultCompressCallbacks compress;
  compress.data = &word;
  compress.codec.decompress = [](void* user, const uint8_t*, uint32_t, uint8_t*, uint32_t&) -> int32_t {
    *static_cast<int*>(user) += 100;
    return 0;
  };
  ASSERT_EQ(VaultSetCryptCallbacks(s, crypt), 0);
  ASSERT_EQ(VaultSetCompressCallbacks(s, compress), 0);
  uint8_t hash[32] = {};
  uint32_t size = 0;
  // Stops the test before the direct calls if a handler did not reach the storage, since calling a
  // null pointer would end the whole run. The user value passed below is the one the storage
  // holds, which must have become the data word.
  ASSERT_TRUE(s->hashHandlers.calculate && s->cipherHandlers.encrypt && s->compressionHandlers.decompress);
  EXPECT_EQ(s->hashHandlers.calculate(s->hashHandlers.user, nullptr, 7, hash), 0);
  EXPECT_EQ(s->cipherHandlers.encrypt(s->cipherHandlers.user, nullptr, 0, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(s->compressionHandlers.decompress(s->compressionHandlers.user, nullptr, 0, nullptr, size), 0);
  EXPECT_EQ(word, 111);
  EXPECT_EQ(hash[31], 7);
}

TEST_F(VaultApiTest, ReopenHostFileContinuesInTheNamedCopy) {
  ASSERT_EQ(put(u"\\f", "first"), 0);
  // The bytes are copied while the storage is open and has no file being written, so the copy
  // matches what the storage goes on from. A copy taken in the middle of a change would not.
  const auto original = test::readBytes(dir.file("store.vlt"));
  test::writeBytes(dir.file("copy.vlt"), original);
  EXPECT_EQ(VaultReopenHostFile(s, dir.name("copy.vlt").c_str()), 0);
  ASSERT_EQ(put(u"\\g", "second"), 0);
  EXPECT_EQ(get(u"\\f"), "first");
  close();
  EXPECT_EQ(test::readBytes(dir.file("store.vlt")), original);
  // The fixture opens whatever name holds, so it has to point to the copy. The original lacks the
  // second file, as the byte comparison just showed.
  name = dir.name("copy.vlt");
  reopen();
  EXPECT_EQ(get(u"\\g"), "second");
  // A name that does not open leaves the storage without a host file.
  EXPECT_EQ(VaultReopenHostFile(s, dir.name("absent.vlt").c_str()), ENOENT);
  // The system's own error code came through from the failed open. With no host file left the
  // close has to fail too, and the handle is cleared so that it is not closed again.
  EXPECT_NE(VaultCloseStorage(s), 0);
  s = nullptr;
}

TEST_F(VaultApiTest, FormattedImageIsFixedInSize) {
  close();
  // Formatting makes a new image under this name, and the later reopening takes it from the same
  // variable.
  name = dir.name("image.vlt");
  int reports = 0;
  const StorageProgressHandler progress = [&](void*, uint32_t operation, uint64_t, uint64_t, uint32_t, bool&) {
    EXPECT_EQ(operation, poFormating);
    ++reports;
  };
  // 256 * 1024 is 262144 bytes, or 256 pages of 1024. The total size must stay at that figure, and
  // compaction has to return without a failure and keep the file, whether or not it did anything.
  ASSERT_EQ(VaultFormatStorage(name.c_str(), 256 * 1024, 1024, u"Image", 0, nullptr, progress), 0);
  EXPECT_GT(reports, 0);
  reopen();
  bool fixed = false;
  uint64_t total = 0, free = 0;
  EXPECT_EQ(VaultGetFixedSize(s, fixed), 0);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(VaultGetSizes(s, fixed, total, free), 0);
  EXPECT_EQ(total, 256u * 1024);
  EXPECT_GT(free, 0u);
  ASSERT_EQ(put(u"\\f", "inside"), 0);
  bool compacted = false;
  EXPECT_EQ(VaultCompact(s, compacted), 0);
  EXPECT_EQ(get(u"\\f"), "inside");
}

// The handle table counts the host files that are open, so 0 after each close shows that the
// storage gave back what it opened. The data survives between the two openings in the memory file
// system alone, which therefore has to outlive both.
TEST(VaultApiCallbacks, StorageLivesInTheCallersFiles) {
  test::MemoryHostFileSystem memory;
  test::HostFileHandles handles(memory);
  const VaultFileCallbacks cb = handles.callbacks();
  VaultStorageHandle s = nullptr;
  ASSERT_EQ(VaultCreateStorage(u"mem.vlt", false, 1024, u"", s, u'\\', true, false, &cb), 0);
  VaultFileHandle f = nullptr;
  ASSERT_EQ(VaultOpenFile(s, u"\\f", true, true, false, false, 0, nullptr, 0, f, false, false), 0);
  uint32_t done = 0;
  ASSERT_EQ(VaultWriteFile(f, "in memory", 9, done), 0);
  ASSERT_EQ(VaultCloseFile(f), 0);
  ASSERT_EQ(VaultCloseStorage(s), 0);
  EXPECT_EQ(handles.openCount(), 0u);
  ASSERT_TRUE(memory.has(u"mem.vlt"));
  EXPECT_GE(memory.bytes(u"mem.vlt").size(), 3u * 1024);

  ASSERT_EQ(VaultOpenStorage(u"mem.vlt", s, u'\\', true, false, false, &cb), 0);
  ASSERT_EQ(VaultOpenExistingFile(s, u"\\f", true, false, false, false, false, nullptr, 0, f), 0);
  // One byte longer than the text and filled with zeros, so the nine bytes read end in a
  // terminator for the string comparison.
  char back[10] = {};
  EXPECT_EQ(VaultReadFile(f, back, 9, done), 0);
  EXPECT_STREQ(back, "in memory");
  EXPECT_EQ(VaultCloseFile(f), 0);
  EXPECT_EQ(VaultCloseStorage(s), 0);
  EXPECT_EQ(handles.openCount(), 0u);
  // The close takes the handle by value, so s still holds the old pointer at this point. Finding
  // null afterwards means that the failed open cleared it.
  EXPECT_NE(VaultOpenStorage(u"other.vlt", s, u'\\', true, false, false, &cb), 0);
  EXPECT_EQ(s, nullptr);
}

class VaultApiMemoryTest : public test::MemoryVaultFixture {};

// Checks at scale what the small tests check singly. Path, content and tags are computed from the
// file's number, so nothing has to be remembered for the comparison after reopening.
TEST_F(VaultApiMemoryTest, TwoThousandTaggedFilesSurviveReopen) {
  constexpr int kFiles = 2000;
  auto pathOf = [](int i) {
    // File 1 becomes \h1\d1\file1. As 7 and 13 share no factor, the numbers run through each of
    // the 91 folder pairs before one repeats, which puts about 22 files in each folder.
    std::string p = "\\h" + std::to_string(i % 7) + "\\d" + std::to_string(i % 13) + "\\file" + std::to_string(i);
    return std::u16string(p.begin(), p.end());
  };
  // Each fifth file is empty, the others have up to 2999 bytes: file 81 gets 2997, and file 82
  // starts over with 34. Files therefore range from nothing to several pages.
  auto contentOf = [](int i) { return std::string(size_t(i % 5 == 0 ? 0 : (i * 37) % 3000), char('a' + i % 26)); };
  auto tagOf = [](int i, int k) { return "tag " + std::to_string(k) + " of " + std::to_string(i); };
  for (int i = 0; i < kFiles; ++i) {
    // As a document writes: the tags join the open file's transaction and
    // are stored with its content at the close.
    const std::u16string path = pathOf(i);
    // Cuts the path before its last separator to get the folder. Most calls find the folder there
    // already and have to succeed all the same.
    ASSERT_EQ(VaultForceDirectories(s, path.substr(0, path.rfind(u'\\')).c_str()), 0);
    VaultFileHandle f = nullptr;
    ASSERT_EQ(VaultOpenFile(s, path.c_str(), true, true, false, true, 0, nullptr, 0, f, false, false), 0) << i;
    const std::string content = contentOf(i);
    uint32_t done = 0;
    if (!content.empty()) {
      ASSERT_EQ(VaultWriteFile(f, content.data(), uint32_t(content.size()), done), 0);
    }
    // A file gets between 5 and 10 tags with consecutive ids from 0x8000. The reading loop below
    // uses the same formula, so the two have to change together.
    for (int k = 0; k < 5 + i % 6; ++k) {
      const std::string tag = tagOf(i, k);
      ASSERT_EQ(VaultSetFileTag(s, path.c_str(), uint16_t(0x8000 + k), tag.data(), uint32_t(tag.size())), 0);
    }
    ASSERT_EQ(VaultCloseFile(f), 0);
  }
  reopen();
  size_t listed = 0;
  for (int h = 0; h < 7; ++h)
    for (int d = 0; d < 13; ++d) {
      const std::string dirPath = "\\h" + std::to_string(h) + "\\d" + std::to_string(d) + "\\*";
      listed += list(std::u16string(dirPath.begin(), dirPath.end())).size();
    }
  // The second-level folders hold nothing but these files, so the counts of the 91 listings must
  // add up to the number written: none lost and none listed twice.
  EXPECT_EQ(listed, size_t(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::u16string path = pathOf(i);
    ASSERT_EQ(get(path), contentOf(i)) << i;
    for (int k = 0; k < 5 + i % 6; ++k) {
      char buffer[64];
      // Set anew for each tag, because the call replaces the room in the buffer with the tag's
      // size. The longest text, such as "tag 5 of 1999" with 13 characters, fits easily.
      uint32_t size = sizeof buffer;
      ASSERT_EQ(VaultGetFileTag(s, path.c_str(), uint16_t(0x8000 + k), buffer, size), 0);
      EXPECT_EQ(std::string(buffer, size), tagOf(i, k));
    }
    bool there = true;
    uint32_t size = 0;
    // Asks for the first id after the file's last tag: file 1 has six tags, 0x8000 to 0x8005, so
    // 0x8006 is tried. A missing tag is an answer and not a failure, which is why there starts as
    // true and must be turned to false.
    EXPECT_EQ(VaultGetFileTagSize(s, path.c_str(), uint16_t(0x8000 + 5 + i % 6), there, size), 0);
    EXPECT_FALSE(there);
  }
}

}  // namespace
}  // namespace mv
