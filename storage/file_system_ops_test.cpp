/*
 * Drives the vault's path and handle calls end to end and checks both their result codes and what
 * the storage holds afterwards. Most tests are tables of cases run against the fixture's storage
 * `s`: put() or a Vault call sets up the entries, the case runs, and get(), list() or a query
 * reads the outcome, often after reopen() so that the stored state is what answers. The rollback
 * test instead builds its own contexts over one memory disk, with a layer between that makes
 * writes fail at a chosen point. The last four tests keep several handles or threads on the same
 * file or folders, and the threaded ones count failures in the workers and assert on the main
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <future>
#include <thread>

#include "storage/fault_host_file.h"
#include "storage/host_file.h"
#include "storage/memory_host_file_system.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_object.h"
#include "storage/vault_test_support.h"

namespace mv {
namespace {

using test::VaultFixture;

// Adds nothing of its own: `s` and the helpers put, get, list, exists, create and reopen come from
// the fixture.
class FileSystemOpsTest : public test::MemoryVaultFixture {};

// All cases run in turn on one storage and each must be refused, so no case may depend on a change
// made by an earlier one.
TEST_F(FileSystemOpsTest, EntryEdgeCases) {
  ASSERT_EQ(VaultCreateDirectory(s, u"\\d"), 0);
  ASSERT_EQ(put(u"\\d\\f", "x"), 0);
  struct Case {
    const char* what;
    // Held as a callable so that the call runs in the loop below, not while the table is being
    // built.
    std::function<int32_t()> call;
    int32_t expected;
  };
  const Case cases[] = {
      {"directory over directory", [&] { return VaultCreateDirectory(s, u"\\d"); }, vrAlreadyExists},
      {"directory over file", [&] { return VaultCreateDirectory(s, u"\\d\\f"); }, vrAlreadyExists},
      {"wildcard in name", [&] { return VaultCreateDirectory(s, u"\\a*b"); }, vrInvalidFileName},
      {"parent missing", [&] { return VaultCreateDirectory(s, u"\\x\\y"); }, vrPathNotFound},
      {"open a directory as file", [&] {
         // acceptExisting is true here and the open is still refused: the flag accepts an existing
         // file, not a directory of that name.
         VaultFileHandle f = nullptr;
         return VaultOpenFile(s, u"\\d", true, true, false, false, 0, nullptr, 0, f, true, false);
       }, vrAlreadyExists},
      {"create an existing file", [&] {
         VaultFileHandle f = nullptr;
         return VaultOpenFile(s, u"\\d\\f", true, true, false, false, 0, nullptr, 0, f, false, false);
       }, vrAlreadyExists},
      {"remove a full directory", [&] { return VaultRemoveDirectory(s, u"\\d"); }, vrDirectoryNotEmpty},
      {"delete a missing file", [&] { return VaultDeleteFile(s, u"\\d\\nothing"); }, vrFileNotFound},
      {"directory bit of attributes", [&] { return VaultSetFileAttributes(s, u"\\d\\f", faFile | faDirectory); },
       vrInvalidParameter},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // The refused calls must have left neither a new entry in the folder nor a change in the file's
  // content.
  EXPECT_EQ(list(u"\\d\\*"), std::vector<std::u16string>{u"f"});
  EXPECT_EQ(get(u"\\d\\f"), "x");
}

// Covers the four combinations of the two flags. Truncation takes effect only together with
// acceptExisting: with truncate alone the open is refused and the content stays "old".
TEST_F(FileSystemOpsTest, OpenFlagsOnAnExistingFile) {
  struct Case {
    bool acceptExisting;
    bool truncate;
    int32_t expected;
    std::string after;
  };
  const Case cases[] = {{false, false, vrAlreadyExists, "old"},
                        {true, false, 0, "old"},
                        {true, true, 0, ""},
                        {false, true, vrAlreadyExists, "old"}};
  for (const Case& c : cases) {
    // Writes the content anew for every case, because the truncating one leaves the file empty for
    // its successor.
    ASSERT_EQ(put(u"\\f", "old"), 0);
    VaultFileHandle f = nullptr;
    EXPECT_EQ(VaultOpenFile(s, u"\\f", true, true, false, false, 0, nullptr, 0, f, c.acceptExisting, c.truncate),
              c.expected);
    // The handle stays null when the open is refused, so there is something to close only in the
    // accepted cases.
    if (f) {
      EXPECT_EQ(VaultCloseFile(f), 0);
    }
    EXPECT_EQ(get(u"\\f"), c.after) << c.acceptExisting << c.truncate;
  }
}

// Compression and encryption given at creation must already apply to the first write and be
// recorded with the file, without a later call to set them.
TEST_F(FileSystemOpsTest, NewFileTakesItsSettingsAtOnce) {
  const std::string data(10000, 'r');
  VaultFileHandle f = nullptr;
  // The password length counts bytes: the two UTF-16 characters of "pw" make 4. crDefault leaves
  // the choice of compression to the storage, and the concrete choice is what the queries below
  // report.
  ASSERT_EQ(VaultOpenFileEx(s, u"\\z", true, true, false, false, ecAES256_HMAC256, u"pw", 4, f, false, false,
                            crDefault, 0, 0),
            0);
  uint32_t done = 0;
  ASSERT_EQ(VaultWriteFile(f, data.data(), uint32_t(data.size()), done), 0);
  ASSERT_EQ(VaultCloseFile(f), 0);
  reopen();
  uint32_t attributes = 0, kind = 0, level = 0, pages = 0, mode = 0;
  EXPECT_EQ(VaultGetFileAttributes(s, u"\\z", attributes), 0);
  // Masking first and comparing with the full set demands all three bits, where a plain truth test
  // would pass with one.
  EXPECT_EQ(attributes & (faFile | faCompressed | faEncrypted), faFile | faCompressed | faEncrypted);
  EXPECT_EQ(VaultGetFileCompression(s, u"\\z", kind, level, pages), 0);
  EXPECT_EQ(kind, crZLib);  // the default is zlib at level 6 in blocks of 16 pages
  EXPECT_EQ(level, 6u);
  EXPECT_EQ(pages, 16u);
  EXPECT_EQ(VaultGetFileEncryption(s, u"\\z", mode), 0);
  EXPECT_EQ(mode, ecAES256_HMAC256);
  ASSERT_EQ(VaultOpenExistingFile(s, u"\\z", true, false, false, false, false, u"pw", 4, f), 0);
  std::string back(data.size(), '\0');
  EXPECT_EQ(VaultReadFile(f, back.data(), uint32_t(back.size()), done), 0);
  EXPECT_EQ(back, data);
  EXPECT_EQ(VaultCloseFile(f), 0);
}

// Compression set on the root serves as the setting for files created later: "\new" is written
// with no compression request of its own and reports crRLE.
TEST_F(FileSystemOpsTest, RootCompressionReachesTheHeaderAndNewFiles) {
  ASSERT_EQ(VaultSetFileCompression(s, u"\\", crRLE, 0, 0, nullptr, 0), 0);
  reopen();
  uint32_t attributes = 0, kind = 0, level = 0, pages = 0;
  EXPECT_EQ(VaultGetFileAttributes(s, u"\\", attributes), 0);
  EXPECT_TRUE(attributes & faCompressed);
  ASSERT_EQ(put(u"\\new", std::string(4000, 'n')), 0);
  EXPECT_EQ(VaultGetFileCompression(s, u"\\new", kind, level, pages), 0);
  EXPECT_EQ(kind, crRLE);
  EXPECT_EQ(get(u"\\new"), std::string(4000, 'n'));
  // "/" reaches the same root as "\", as the attributes read back through "\" show. Setting
  // crNoCompression must clear the bit again, not only change the kind.
  ASSERT_EQ(VaultSetFileCompression(s, u"/", crNoCompression, 0, 1, nullptr, 0), 0);
  reopen();
  EXPECT_EQ(VaultGetFileAttributes(s, u"\\", attributes), 0);
  EXPECT_FALSE(attributes & faCompressed);
}

TEST_F(FileSystemOpsTest, ExistsAndEmptiness) {
  ASSERT_EQ(VaultCreateDirectory(s, u"\\d"), 0);
  ASSERT_EQ(VaultCreateSymbolicLink(s, u"\\dangling", u"\\nowhere"), 0);
  EXPECT_FALSE(exists(u"\\missing"));
  EXPECT_TRUE(exists(u"\\d"));
  EXPECT_TRUE(exists(u"\\dangling"));  // the link itself exists
  bool empty = false;
  EXPECT_EQ(VaultIsDirectoryEmpty(s, u"\\d", empty), 0);
  EXPECT_TRUE(empty);
  // A file of zero bytes still counts as an entry, so the folder is no longer empty.
  ASSERT_EQ(put(u"\\d\\f", ""), 0);
  EXPECT_EQ(VaultIsDirectoryEmpty(s, u"\\d", empty), 0);
  EXPECT_FALSE(empty);
  EXPECT_EQ(VaultDeleteFile(s, u"\\d\\f"), 0);
  EXPECT_EQ(VaultRemoveDirectory(s, u"\\d"), 0);
  EXPECT_FALSE(exists(u"\\d"));
}

// Every case gets a fresh storage holding \f, \g and \sub, so that a move that succeeds cannot
// affect the next case. The expected listings are compared as vectors, so the order of the names
// matters as well.
TEST_F(FileSystemOpsTest, MoveCases) {
  struct Case {
    const char* what;
    // Chosen when the storage is created, which is why the loop calls create() for each case.
    bool caseSensitive;
    const char16_t* from;
    const char16_t* to;
    bool replace;
    int32_t expected;
    std::vector<std::u16string> rootAfter;
    std::vector<std::u16string> subAfter;
  };
  // A change of letter case alone must pass even where names ignore case and the target therefore
  // matches the source itself. The identical path is refused in both kinds of storage, so a check
  // for "same entry" is not enough: the spelling has to be compared too. Refused moves must leave
  // both listings as they were.
  const Case cases[] = {
      {"letter case, insensitive", false, u"\\f", u"\\F", false, 0, {u"F", u"g", u"sub"}, {}},
      {"letter case, sensitive", true, u"\\f", u"\\F", false, 0, {u"F", u"g", u"sub"}, {}},
      {"identical path", false, u"\\f", u"\\f", false, vrAlreadyExists, {u"f", u"g", u"sub"}, {}},
      {"identical path, sensitive", true, u"\\f", u"\\f", false, vrAlreadyExists, {u"f", u"g", u"sub"}, {}},
      {"onto a file", true, u"\\f", u"\\g", false, vrAlreadyExists, {u"f", u"g", u"sub"}, {}},
      {"onto a file, replacing", true, u"\\f", u"\\g", true, 0, {u"g", u"sub"}, {}},
      {"into a directory", true, u"\\f", u"\\sub\\h", false, 0, {u"g", u"sub"}, {u"h"}},
      {"a directory into itself", true, u"\\sub", u"\\sub\\x", false, vrInvalidParameter, {u"f", u"g", u"sub"}, {}},
      {"missing source", true, u"\\none", u"\\x", false, vrFileNotFound, {u"f", u"g", u"sub"}, {}},
      {"invalid target name", true, u"\\f", u"\\a?b", false, vrInvalidFileName, {u"f", u"g", u"sub"}, {}},
  };
  for (const Case& c : cases) {
    create(c.caseSensitive);
    ASSERT_EQ(put(u"\\f", "F"), 0);
    ASSERT_EQ(put(u"\\g", "G"), 0);
    ASSERT_EQ(VaultCreateDirectory(s, u"\\sub"), 0);
    EXPECT_EQ(c.replace ? VaultMoveFileReplace(s, c.from, c.to) : VaultMoveFile(s, c.from, c.to), c.expected)
        << c.what;
    EXPECT_EQ(list(u"\\*"), c.rootAfter) << c.what;
    EXPECT_EQ(list(u"\\sub\\*"), c.subAfter) << c.what;
  }
}

// An open file refuses to be moved itself, but a folder above it may move, and the handle goes on
// reading the same object under its new path.
TEST_F(FileSystemOpsTest, MovingADirectoryCarriesItsOpenFiles) {
  ASSERT_EQ(VaultForceDirectories(s, u"\\a\\b"), 0);
  ASSERT_EQ(VaultCreateDirectory(s, u"\\c"), 0);
  ASSERT_EQ(put(u"\\a\\b\\f", std::string(5000, 'q')), 0);
  VaultFileHandle open = nullptr;
  ASSERT_EQ(VaultOpenExistingFile(s, u"\\a\\b\\f", true, false, false, false, false, nullptr, 0, open), 0);
  // An open file works in its own transaction: it cannot move itself.
  EXPECT_EQ(VaultMoveFile(s, u"\\a\\b\\f", u"\\c\\f2"), vrSharingViolation);
  // Moves the folder that holds the open file, so the handle's chain of parents changes while it
  // is in use.
  EXPECT_EQ(VaultMoveFile(s, u"\\a\\b", u"\\c\\b2"), 0);
  char byte = 0;
  uint32_t done = 0;
  // The content is 5000 bytes long, so offset 4999 is its last byte and a read there also shows
  // that the size is still right.
  EXPECT_EQ(VaultReadFileAt(open, 4999, &byte, 1, done), 0);
  EXPECT_EQ(byte, 'q');
  EXPECT_EQ(VaultCloseFile(open), 0);
  // The old parent holds no reference of the open file any more.
  EXPECT_EQ(VaultRemoveDirectory(s, u"\\a"), 0);
  reopen();
  EXPECT_EQ(get(u"\\c\\b2\\f"), std::string(5000, 'q'));
  EXPECT_FALSE(exists(u"\\a"));
}

// Checks both ends of the accepted tag range and of the data size: 0x8000 and 0xCFFF pass while
// 0x7FFF and 0xD000 are refused, and 976 bytes (1024 - 48) pass while 977 are refused.
TEST_F(FileSystemOpsTest, TagLimitsAndQueries) {
  ASSERT_EQ(put(u"\\f", "x"), 0);
  const uint32_t most = 1024 - 48;
  // One byte longer than the limit, so the oversized case still points at memory that exists.
  std::vector<uint8_t> data(most + 1, 7);
  struct Case {
    uint16_t tag;
    uint32_t size;
    int32_t expected;
  };
  const Case cases[] = {{0x7FFF, 4, vrInvalidParameter}, {0xD000, 4, vrInvalidParameter}, {0x8000, 4, 0},
                        {0xCFFF, most, 0},               {0x8001, most + 1, vrInvalidParameter}};
  for (const Case& c : cases)
    EXPECT_EQ(VaultSetFileTag(s, u"\\f", c.tag, data.data(), c.size), c.expected) << std::hex << c.tag;
  // Starts as true so that the expected false can only come from the call. A missing tag is
  // reported through this flag with result 0, not as an error.
  bool there = true;
  uint32_t size = 99;
  EXPECT_EQ(VaultGetFileTagSize(s, u"\\f", 0x9000, there, size), 0);
  EXPECT_FALSE(there);
  EXPECT_EQ(VaultGetFileTagSize(s, u"\\f", 0xCFFF, there, size), 0);
  EXPECT_TRUE(there);
  EXPECT_EQ(size, most);
  std::vector<uint8_t> buffer(most);
  // One byte short of the stored tag: the call fails and writes the needed size, 976, back into
  // the variable, which then serves unchanged for the second call.
  size = most - 1;
  EXPECT_EQ(VaultGetFileTag(s, u"\\f", 0xCFFF, buffer.data(), size), vrBufferTooSmall);
  EXPECT_EQ(size, most);
  EXPECT_EQ(VaultGetFileTag(s, u"\\f", 0xCFFF, buffer.data(), size), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(most, 7));
  EXPECT_EQ(VaultDeleteFileTag(s, u"\\f", 0xCFFF), 0);
  // Deleting, unlike asking for the size, does report a missing tag as an error.
  EXPECT_EQ(VaultDeleteFileTag(s, u"\\f", 0xCFFF), vrTagNotFound);
}

// Sets the three times in separate calls, so a call that also wrote the other two would show in
// the values read back. The fractions .25, .5 and .75 are exact in binary, which allows comparing
// doubles for equality.
TEST_F(FileSystemOpsTest, TimesOneMaskPerCall) {
  ASSERT_EQ(put(u"\\f", "x"), 0);
  ASSERT_EQ(VaultSetFileCreationTime(s, u"\\f", 100.25), 0);
  ASSERT_EQ(VaultSetFileLastAccessTime(s, u"\\f", 200.5), 0);
  ASSERT_EQ(VaultSetFileModificationTime(s, u"\\f", 300.75), 0);
  reopen();
  double t = 0;
  EXPECT_EQ(VaultGetFileCreationTime(s, u"\\f", t), 0);
  EXPECT_EQ(t, 100.25);
  EXPECT_EQ(VaultGetFileLastAccessTime(s, u"\\f", t), 0);
  EXPECT_EQ(t, 200.5);
  EXPECT_EQ(VaultGetFileModificationTime(s, u"\\f", t), 0);
  EXPECT_EQ(t, 300.75);
  // Opened read-only, the storage must refuse the change with its own code.
  reopen(true);
  EXPECT_EQ(VaultSetFileCreationTime(s, u"\\f", 1), vrReadOnlyStorage);
}

TEST_F(FileSystemOpsTest, SearchEndsAndStaysEnded) {
  ASSERT_EQ(VaultCreateDirectory(s, u"\\empty"), 0);
  ASSERT_EQ(put(u"\\one", "1"), 0);
  ASSERT_EQ(put(u"\\two", "2"), 0);
  TVaultSearchRec r;
  // A search that finds nothing leaves no search object behind, so the record can be used for the
  // next search without closing it.
  EXPECT_EQ(VaultFindFirst(s, r, u"\\empty\\*", 0xFFFFFFFF, 0), vrNoMoreFiles);
  EXPECT_EQ(r.search, nullptr);
  ASSERT_EQ(VaultFindFirst(s, r, u"\\one", 0xFFFFFFFF, 0), 0);
  EXPECT_EQ(r.name, u"one");
  EXPECT_EQ(VaultFindNext(r), vrNoMoreFiles);
  // Asking again after the end must give the same answer, and the search still has to be closed.
  EXPECT_EQ(VaultFindNext(r), vrNoMoreFiles);
  EXPECT_EQ(VaultFindClose(r), 0);
}

// The two queries count differently: the resolved path is measured in characters and the link's
// destination in bytes, both with the terminator.
TEST_F(FileSystemOpsTest, LinksAndResolvedPath) {
  ASSERT_EQ(VaultForceDirectories(s, u"\\real\\deep"), 0);
  ASSERT_EQ(put(u"\\real\\deep\\f", "data"), 0);
  ASSERT_EQ(VaultCreateSymbolicLink(s, u"\\ln", u"\\real\\deep"), 0);
  EXPECT_EQ(get(u"\\ln\\f"), "data");
  uint32_t size = 0;
  // A null buffer with size 0 is the way to ask for the length. For \real\deep\f it is 12
  // characters and the terminator, 13.
  EXPECT_EQ(VaultGetResolvedPath(s, u"\\ln\\f", nullptr, size), vrBufferTooSmall);
  std::u16string resolved(size, u'?');
  EXPECT_EQ(VaultGetResolvedPath(s, u"\\ln\\f", resolved.data(), size), 0);
  // The string was made as long as the reported size, so the comparison includes the terminator.
  EXPECT_EQ(resolved, std::u16string(u"\\real\\deep\\f") + u'\0');
  size = 0;
  EXPECT_EQ(VaultGetSymbolicLinkDestination(s, u"\\ln", nullptr, size), vrBufferTooSmall);
  // \real\deep has 10 characters, so with the terminator it takes 2 * 11 = 22 bytes.
  EXPECT_EQ(size, 2 * (10 + 1));
  EXPECT_EQ(VaultCreateSymbolicLink(s, u"\\real", u"\\x"), vrAlreadyExists);
}

// Compresses and then encrypts a file that already has content. The second change must keep the
// first, and the content must read back whole through both.
TEST_F(FileSystemOpsTest, FileSettingsThroughPaths) {
  ASSERT_EQ(put(u"\\f", std::string(3000, 'a')), 0);
  EXPECT_EQ(VaultSetFileCompression(s, u"\\f", crZLib, 6, 4, nullptr, 0), 0);
  uint32_t kind = 0, level = 0, pages = 0;
  EXPECT_EQ(VaultGetFileCompression(s, u"\\f", kind, level, pages), 0);
  EXPECT_EQ(kind, crZLib);
  EXPECT_EQ(pages, 4u);
  uint32_t attributes = 0;
  EXPECT_EQ(VaultGetFileAttributes(s, u"\\f", attributes), 0);
  EXPECT_TRUE(attributes & faCompressed);

  const std::u16string pw = u"secret";
  const uint32_t len = uint32_t(pw.size() * 2);
  // The file is not encrypted yet, so there is no old key to give. `len` is in bytes: 6 characters
  // make 12.
  EXPECT_EQ(VaultSetFileEncryption(s, u"\\f", ecAES256_SHA256, nullptr, 0, pw.c_str(), len), 0);
  uint32_t mode = 0;
  EXPECT_EQ(VaultGetFileEncryption(s, u"\\f", mode), 0);
  EXPECT_EQ(mode, ecAES256_SHA256);
  reopen();
  EXPECT_EQ(VaultGetFileAttributes(s, u"\\f", attributes), 0);
  EXPECT_TRUE(attributes & faEncrypted);
  EXPECT_TRUE(attributes & faCompressed);
  struct Check {
    const char16_t* password;
    uint8_t mode;
    uint8_t own;
    bool valid;
  };
  // The right password counts only under the right mode: given with ecAES256_HMAC256 it is
  // invalid. Mode 255, or a set own flag, takes the mode recorded with the file, so in the third
  // row the 0 given as mode is ignored.
  const Check checks[] = {{u"secret", ecAES256_SHA256, 0, true}, {u"secret", 255, 0, true},
                          {u"secret", 0, 1, true},               {u"wrong", 255, 0, false},
                          {u"secret", ecAES256_HMAC256, 0, false}};
  for (const Check& c : checks) {
    // Starts as the opposite of the expected answer, so a call that returns 0 without setting it
    // fails the check.
    bool valid = !c.valid;
    const std::u16string p = c.password;
    // A wrong password is an answer here and the call still returns 0. Opening the file with one,
    // further down, fails with vrInvalidPassword.
    EXPECT_EQ(VaultCheckFilePassword(s, u"\\f", p.c_str(), uint32_t(p.size() * 2), c.mode, c.own, valid), 0);
    EXPECT_EQ(valid, c.valid) << int(c.mode);
  }
  VaultFileHandle f = nullptr;
  EXPECT_EQ(VaultOpenExistingFile(s, u"\\f", true, false, false, false, false, u"wrong", 10, f), vrInvalidPassword);
  ASSERT_EQ(VaultOpenExistingFile(s, u"\\f", true, false, false, false, false, pw.c_str(), len, f), 0);
  std::string back(3000, '\0');
  uint32_t done = 0;
  EXPECT_EQ(VaultReadFile(f, back.data(), 3000, done), 0);
  EXPECT_EQ(back, std::string(3000, 'a'));
  EXPECT_EQ(VaultCloseFile(f), 0);
}

// What a test storage holds: both directories with sizes, the file's tag.
std::string snapshot(VaultStorageHandle s) {
  // Gives one line that can be compared as a whole. With \a\f of 7 bytes, an empty \b\e and no tag
  // it is "f:7 | e:0 | 0 -".
  std::string out;
  for (const char16_t* mask : {u"\\a\\*", u"\\b\\*"}) {
    TVaultSearchRec r;
    for (int32_t step = VaultFindFirst(s, r, mask, 0xFFFFFFFF, sfSize); step == 0; step = VaultFindNext(r))
      out += std::string(r.name.begin(), r.name.end()) + ":" + std::to_string(r.size) + " ";
    VaultFindClose(r);
    out += "| ";
  }
  bool there = false;
  uint32_t size = 0;
  // The result code goes into the text as well, so a file that was moved or deleted differs from
  // one that is there without the tag.
  const int32_t rc = VaultGetFileTagSize(s, u"\\a\\f", 0x8100, there, size);
  out += std::to_string(rc) + (there ? " tag" : " -");
  return out;
}

// Every changing operation, failing at each write in turn, leaves the
// entries, objects and pages as they were, or, when the failure came after
// the commit point (the journal completes it at the next open), as the
// operation left them; never anything in between.
TEST(FileSystemOpsRollback, FailedWritesLeaveEverythingAsBefore) {
  const std::u16string name = u"s.vlt";
  // Outlives every context and fault layer below. Each pass formats the storage on it anew.
  test::MemoryHostFileSystem disk;
  struct Op {
    const char* what;
    std::function<int32_t(VaultStorageHandle)> run;
    // The operation commits in two steps; a failure in the second leaves
    // the first one's result.
    bool twoSteps = false;
  };
  const uint8_t tag[40] = {1, 2, 3};
  const Op ops[] = {
      {"create directory", [](VaultStorageHandle s) { return VaultCreateDirectory(s, u"\\a\\new"); }},
      {"move across", [](VaultStorageHandle s) { return VaultMoveFile(s, u"\\a\\f", u"\\b\\g"); }},
      {"replace", [](VaultStorageHandle s) { return VaultMoveFileReplace(s, u"\\a\\f", u"\\b\\e"); }},
      {"rename", [](VaultStorageHandle s) { return VaultMoveFile(s, u"\\a\\f", u"\\a\\renamed"); }},
      {"delete", [](VaultStorageHandle s) { return VaultDeleteFile(s, u"\\a\\f"); }},
      {"tag", [&](VaultStorageHandle s) { return VaultSetFileTag(s, u"\\a\\f", 0x8100, tag, sizeof tag); }},
      {"new file", [](VaultStorageHandle s) {
         VaultFileHandle f = nullptr;
         // The entry is stored when the open returns.
         int32_t rc = VaultOpenFile(s, u"\\b\\n", true, true, false, false, 0, nullptr, 0, f, false, false);
         if (rc == 0) (void)VaultCloseFile(f);  // the entry is in already
         return rc;
       },
       true},
  };
  for (const Op& op : ops) {
    // Counts the passes in which the operation failed. Zero at the end would mean that no fault
    // ever hit it and the test proved nothing.
    int failures = 0;
    std::string before, after;
    // The first pass, k = 0, runs without a fault and only records the snapshots before and after.
    // From k = 1 on, each pass lets the operation get one write further, until it succeeds and the
    // loop ends.
    for (uint64_t k = 0; k < 60; ++k) {
      // The whole storage is built again in every pass, so the operation always starts from the
      // state that `before` describes and nothing of an earlier failure carries over.
      FaultInjectingHostFileSystem faults(disk);
      auto context = CreateStorageContext();
      ASSERT_EQ(SetStoragePathSeparator(*context, u'\\'), 0);
      ASSERT_EQ(SetStorageFileSystem(*context, &faults), 0);
      ASSERT_EQ(FormatStorageFile(*context, name, u"", true, 1024, u""), 0);
      VaultStorageHandle s = context.get();
      ASSERT_EQ(VaultForceDirectories(s, u"\\a"), 0);
      ASSERT_EQ(VaultForceDirectories(s, u"\\b"), 0);
      VaultFileHandle f = nullptr;
      ASSERT_EQ(VaultOpenFile(s, u"\\a\\f", true, true, false, false, 0, nullptr, 0, f, false, false), 0);
      uint32_t done = 0;
      ASSERT_EQ(VaultWriteFile(f, "content", 7, done), 0);
      ASSERT_EQ(VaultCloseFile(f), 0);
      ASSERT_EQ(VaultOpenFile(s, u"\\b\\e", true, true, false, false, 0, nullptr, 0, f, false, false), 0);
      ASSERT_EQ(VaultCloseFile(f), 0);
      // An empty `before` marks the first pass. A snapshot is never empty, since it contains at
      // least the separators, so the branch is taken once per operation.
      if (before.empty()) {
        before = snapshot(s);
        ASSERT_EQ(op.run(s), 0) << op.what;
        after = snapshot(s);
        // An operation that left no trace in the snapshot could not be checked for rollback, so
        // equal texts stop the test here.
        ASSERT_NE(before, after) << op.what;
        FreeStorageContext(context);
        continue;
      }
      // The limit is set relative to the writes the setup has already made, so k counts the
      // operation's own writes only.
      faults.crashAfterWrites(faults.writeCount() + k, FaultInjectingHostFileSystem::AfterCrash::Fail);
      const int32_t rc = op.run(s);
      // Success means that the fault now lies beyond the operation's last write, and larger values
      // of k would add nothing.
      if (rc == 0) {
        EXPECT_EQ(snapshot(s), after) << op.what;
        FreeStorageContext(context);
        break;
      }
      ++failures;
      // Read through the context that has just failed, without reopening, so what it holds in
      // memory must be rolled back too.
      const std::string now = snapshot(s);
      // Past the commit point the new state is the right one. An operation of two steps may also
      // show the new state when its second step failed. Any other failure must show the old state,
      // even if the new one happens to be complete.
      const bool committed = context->unfinishedCommit || (op.twoSteps && now == after);
      EXPECT_EQ(now, committed ? after : before) << op.what << " k=" << k;
      FreeStorageContext(context);
    }
    EXPECT_GT(failures, 0) << op.what;
  }
}

// Two threads share one handle, one on the even and one on the odd chunks. If seek and transfer
// were separate steps, one thread could move the position between the other's two, and data would
// land in or come from the wrong chunk.
TEST_F(FileSystemOpsTest, ConcurrentPositionedTransfersOnOneHandle) {
  // Not a divisor of the page size of 1 KiB, so neighbouring chunks share pages: chunk 1 covers
  // bytes 700 to 1399 and crosses the boundary at 1024. The threads thus change different parts of
  // the same page.
  constexpr uint32_t kChunk = 700;
  constexpr uint32_t kChunks = 60;
  VaultFileHandle f = nullptr;
  ASSERT_EQ(VaultOpenFile(s, u"\\shared", true, true, false, false, 0, nullptr, 0, f, false, false), 0);
  // The full 42000 bytes are there before the threads start, so no write has to extend the file.
  ASSERT_EQ(VaultSetFileSize64(f, uint64_t(kChunk) * kChunks), 0);
  std::atomic<int> failures{0};
  auto worker = [&](uint32_t parity) {
    std::vector<uint8_t> out(kChunk), in(kChunk);
    for (int round = 0; round < 5; ++round) {
      for (uint32_t i = parity; i < kChunks; i += 2) {
        // The value depends on chunk and round, so stale data from the round before is noticed.
        // The largest is 59 + 4 = 63 and fits a byte.
        std::fill(out.begin(), out.end(), uint8_t(i + round));
        uint32_t done = 0;
        if (VaultWriteFileAt(f, uint64_t(i) * kChunk, out.data(), kChunk, done) != 0 || done != kChunk) ++failures;
        // Only this thread writes the chunk, so it must read back just what it wrote, whatever the
        // other thread does.
        if (VaultReadFileAt(f, uint64_t(i) * kChunk, in.data(), kChunk, done) != 0 || in != out) ++failures;
      }
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(VaultCloseFile(f), 0);
  const std::string back = get(u"\\shared");
  ASSERT_EQ(back.size(), size_t(kChunk) * kChunks);
  // The last round is number 4, so chunk i must end up filled with i + 4.
  for (uint32_t i = 0; i < kChunks; ++i) EXPECT_EQ(uint8_t(back[size_t(i) * kChunk]), uint8_t(i + 4));
}

// A handle that only reads still joins the file's transaction; until a
// writer beside it changes the file, its reads go straight from the host
// file (not through the page cache) and show the file as committed, then
// the writer's bytes; the change is kept whichever of the two closes last.
TEST_F(FileSystemOpsTest, AReaderBesideAWriterReadsTheWritersBytes) {
  std::string old(64 << 10, '\0');
  // The pattern repeats every 23 bytes, which does not divide a page of 1024: each page starts 12
  // letters further on than the one before, so a page read from the wrong place shows.
  for (size_t i = 0; i < old.size(); ++i) old[i] = char('a' + i % 23);
  std::string changed = old;
  changed.replace(5000, 3, "new");
  const auto cached = [&] {
    // The lock is held while the size is taken, as the index is shared state of the context.
    StorageLock g(s->mapLock);
    return s->cacheIndex.size();
  };
  // Runs once for each order of closing. The put() at the top restores the old content that the
  // first run changed.
  for (const bool readerLast : {false, true}) {
    ASSERT_EQ(put(u"\\f", old), 0);
    // Starts from a newly opened storage, so that pages cached while writing the file do not hide
    // what the read adds.
    reopen();
    VaultFileHandle reader = nullptr, writer = nullptr;
    ASSERT_EQ(VaultOpenExistingFile(s, u"\\f", true, false, false, false, false, nullptr, 0, reader), 0);
    std::string back(old.size(), '\0');
    uint32_t done = 0;
    // Taken after the open, so only the pages added by the read are counted.
    const size_t before = cached();
    ASSERT_EQ(VaultReadFileAt(reader, 0, back.data(), uint32_t(back.size()), done), 0);
    EXPECT_TRUE(back == old) << readerLast;
    // Its 64 pages of 1 KiB; a few index pages may join the cache.
    EXPECT_LT(cached() - before, 8u) << readerLast;
    ASSERT_EQ(VaultOpenExistingFile(s, u"\\f", true, true, false, false, false, nullptr, 0, writer), 0);
    ASSERT_EQ(VaultWriteFileAt(writer, 5000, "new", 3, done), 0);
    // The writer is still open here, so the reader must see bytes that no close has finished yet.
    ASSERT_EQ(VaultReadFileAt(reader, 0, back.data(), uint32_t(back.size()), done), 0);
    EXPECT_TRUE(back == changed) << readerLast;
    EXPECT_EQ(VaultCloseFile(readerLast ? writer : reader), 0);
    EXPECT_EQ(VaultCloseFile(readerLast ? reader : writer), 0);
    EXPECT_TRUE(get(u"\\f") == changed) << readerLast;
  }
}

// Files move both ways between two folders while another thread changes the
// attributes of files in the first (which takes the folder's lock with the
// file's) and a third looks them up (a walk takes the folder's, then the
// file's).
TEST_F(FileSystemOpsTest, OppositeMovesDoNotDeadlock) {
  struct Case {
    const char* what;
    std::u16string first, second;
  };
  const Case cases[] = {
      {"folders of different depths", u"\\x\\deep", u"\\y"},
      {"sibling folders", u"\\a", u"\\b"},
  };
  for (const Case& c : cases) {
    create();
    ASSERT_EQ(VaultForceDirectories(s, c.first.c_str()), 0) << c.what;
    ASSERT_EQ(VaultForceDirectories(s, c.second.c_str()), 0) << c.what;
    // Builds for example "\a" + "\" + "f" + "a" = \a\fa. The letter runs from a to t for the 20
    // files.
    auto name = [](const std::u16string& folder, const char16_t* prefix, int i) {
      return folder + u"\\" + prefix + std::u16string(1, char16_t(u'a' + i));
    };
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(put(name(c.first, u"f", i), "1"), 0) << c.what;
      ASSERT_EQ(put(name(c.second, u"g", i), "2"), 0) << c.what;
      ASSERT_EQ(put(name(c.first, u"s", i), "3"), 0) << c.what;
    }
    // A sharing violation only says that another thread holds the entry at the moment, so the call
    // is repeated. Any other code is returned and counted as a failure.
    auto untilShared = [](auto op) {
      int32_t rc;
      do rc = op();
      while (rc == vrSharingViolation);
      return rc;
    };
    // One thread carries the f files from the first folder to the second while the other carries
    // the g files back, so the two take the folders in opposite roles. The different prefixes keep
    // the targets from colliding.
    auto mover = [&](bool out) {
      int failures = 0;
      for (int i = 0; i < 20; ++i) {
        const std::u16string from = out ? name(c.first, u"f", i) : name(c.second, u"g", i);
        const std::u16string to = out ? name(c.second, u"f", i) : name(c.first, u"g", i);
        if (untilShared([&] { return VaultMoveFile(s, from.c_str(), to.c_str()); }) != 0) ++failures;
      }
      return failures;
    };
    auto changer = [&] {
      int failures = 0;
      for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 20; ++i) {
          const std::u16string path = name(c.first, u"s", i);
          // The first round sets the read-only bit and the second clears it, which is why the
          // final check expects it to be gone.
          const uint32_t attributes = faFile | (round == 0 ? faReadOnly : 0);
          if (untilShared([&] { return VaultSetFileAttributes(s, path.c_str(), attributes); }) != 0) ++failures;
        }
      return failures;
    };
    auto looker = [&] {
      int failures = 0;
      for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 20; ++i) {
          bool found = false;
          // The s files are never moved, so each lookup must succeed and find its file. There is
          // no retry here: even a sharing violation counts as a failure.
          if (VaultFileExists(s, name(c.first, u"s", i).c_str(), found) != 0 || !found) ++failures;
        }
      return failures;
    };
    auto one = std::async(std::launch::async, mover, true);
    auto two = std::async(std::launch::async, mover, false);
    auto three = std::async(std::launch::async, changer);
    auto four = std::async(std::launch::async, looker);
    // Waits with a limit before any get(), which would wait without end on a thread that is stuck.
    for (auto* f : {&one, &two, &three, &four})
      ASSERT_EQ(f->wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock: " << c.what;
    EXPECT_EQ(one.get(), 0) << c.what;
    EXPECT_EQ(two.get(), 0) << c.what;
    EXPECT_EQ(three.get(), 0) << c.what;
    EXPECT_EQ(four.get(), 0) << c.what;
    // All 20 files have to arrive on each side: a move that reported success without taking effect
    // would show here.
    EXPECT_EQ(list(c.second + u"\\f*").size(), 20u) << c.what;
    EXPECT_EQ(list(c.first + u"\\g*").size(), 20u) << c.what;
    uint32_t attributes = 0;
    ASSERT_EQ(VaultGetFileAttributes(s, name(c.first, u"s", 0).c_str(), attributes), 0) << c.what;
    EXPECT_EQ(attributes & faReadOnly, 0u) << c.what;
  }
}

// A folder moves into a deeper folder and back while another thread moves
// files out of it into that deeper folder and back. The moving folder comes
// before the deeper one in the lock order, and the other thread holds it while
// it waits for the deeper one.
TEST_F(FileSystemOpsTest, AFolderMovedDeeperBesideMovesOutOfIt) {
  ASSERT_EQ(VaultForceDirectories(s, u"\\a\\m"), 0);
  ASSERT_EQ(VaultForceDirectories(s, u"\\x\\y\\z"), 0);
  constexpr int kFiles = 8;
  // The first argument is the folder with the file's prefix already attached: \a\m\f and 2 give
  // \a\m\fc.
  auto file = [](const char16_t* folder, int k) { return folder + std::u16string(1, char16_t(u'a' + k)); };
  // File k holds the digit k, so the last check can tell a file from one that got its name by
  // mistake.
  for (int k = 0; k < kFiles; ++k) ASSERT_EQ(put(file(u"\\a\\m\\f", k), std::string(1, char('0' + k))), 0);
  auto untilShared = [](auto op) {
    int32_t rc;
    do rc = op();
    while (rc == vrSharingViolation);
    return rc;
  };
  std::atomic<bool> folderDone{false};
  std::atomic<int> failures{0};
  std::atomic<int> fileMoves{0};
  auto folderMover = [&] {
    // Long enough for the files to move too, however the threads are scheduled.
    for (int i = 0; i < 400 || (fileMoves < 20 && i < 20000); ++i) {
      if (untilShared([&] { return VaultMoveFile(s, u"\\a\\m", u"\\x\\y\\z\\m"); }) != 0) ++failures;
      if (untilShared([&] { return VaultMoveFile(s, u"\\x\\y\\z\\m", u"\\a\\m"); }) != 0) ++failures;
    }
    // Set last, as it is the only thing that ends the other thread's loop.
    folderDone = true;
  };
  auto fileMover = [&] {
    // Where each file is now: true for \x\y\z. It changes only after a successful move, and only
    // this thread moves the files, so it needs no lock.
    bool out[kFiles] = {};
    while (!folderDone) {
      for (int k = 0; k < kFiles; ++k) {
        const std::u16string inside = file(u"\\a\\m\\f", k), outside = file(u"\\x\\y\\z\\f", k);
        const std::u16string& from = out[k] ? outside : inside;
        const std::u16string& to = out[k] ? inside : outside;
        // Not retried on the spot: a refused file keeps its direction and gets its next turn in
        // the following pass. While the folder is at \x\y\z\m, the path \a\m does not exist and
        // both directions fail.
        const int32_t rc = VaultMoveFile(s, from.c_str(), to.c_str());
        if (rc == 0) {
          out[k] = !out[k];
          ++fileMoves;
        } else if (rc != vrSharingViolation && rc != vrPathNotFound && rc != vrFileNotFound) {
          ++failures;  // the folder is elsewhere for a while; nothing else may fail
        }
      }
    }
  };
  auto one = std::async(std::launch::async, folderMover);
  auto two = std::async(std::launch::async, fileMover);
  // The file mover stops soon after folderDone is set, so once the folder mover has finished, a
  // short second wait is enough.
  if (one.wait_for(std::chrono::seconds(120)) != std::future_status::ready ||
      two.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Deadlocked threads cannot be joined.
    std::fprintf(stderr, "the moves deadlocked\n");
    // Returning would run the destructors of the futures, which wait for their threads, and the
    // test would hang instead of failing.
    std::abort();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(fileMoves.load(), 0);
  // Every file is in one of the two places, whole.
  for (int k = 0; k < kFiles; ++k) {
    bool inside = false, outside = false;
    ASSERT_EQ(VaultFileExists(s, file(u"\\a\\m\\f", k).c_str(), inside), 0);
    ASSERT_EQ(VaultFileExists(s, file(u"\\x\\y\\z\\f", k).c_str(), outside), 0);
    // Exactly one of the two must be true: both would be a duplicated file and neither a lost one.
    EXPECT_NE(inside, outside) << k;
    EXPECT_EQ(get(file(inside ? u"\\a\\m\\f" : u"\\x\\y\\z\\f", k)), std::string(1, char('0' + k))) << k;
  }
}

}  // namespace
}  // namespace mv
