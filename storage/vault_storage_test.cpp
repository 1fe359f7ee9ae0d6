// The storage component: open modes, event groups, guards, errors, streams,
// tags, listings with local times, passwords, and the container the way the
// project document uses it.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "storage/fault_host_file.h"
#include "storage/result_codes.h"
#include "storage/storage_test_util.h"
#include "storage/vault_api.h"
#include "storage/vault_storage.h"
#include "storage/vault_storage_test_support.h"

namespace mv {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs f and gives the EVaultError it raised (ErrorCode 99 when none).
EVaultError vaultErrorOf(const std::function<void()>& f) {
  // Only EVaultError is caught. An exception of an unrelated type passes through to the test, so a
  // wrong kind of error is not mistaken for a wrong code.
  try {
    f();
  } catch (const EVaultError& e) {
    return e;
  }
  // ADD_FAILURE records the failure and goes on, so a value still has to be returned. No test here
  // expects 99, so the caller's comparison of the code fails as well and shows which call was
  // silent.
  ADD_FAILURE() << "no EVaultError raised";
  return EVaultError("", 99);
}

// Works as vaultErrorOf does, for the errors that Open raises about the platform's file. These are
// told apart by their text, so the text is returned as a copy, because the exception object ends
// with the catch block.
std::string filerErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EFilerError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no EFilerError raised";
  return "";
}

// Byte i is seed + i * 7 + (i >> 8), cut to eight bits. The product alone repeats every 256 bytes,
// so the shift adds one for each 256-byte block: with seed 1, b[0] is 1, b[1] is 8 and b[256] is
// 2. A block read from the wrong place therefore shows up in a comparison. Equal arguments give
// equal bytes, which lets the tests rebuild the expected data instead of keeping it.
Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
  return b;
}

// Mode 0xFFFF creates the file or empties an existing one, so data always becomes the whole
// content. Close is called here and not left to the destructor, because the destructor swallows a
// failed last write or commit while Close raises it. The size must fit in an int32_t.
void writeFile(TVaultStorage& s, const std::u16string& name, const Bytes& data) {
  TVaultStream stream(s, name, 0xFFFF);
  stream.WriteBuffer(data.data(), int32_t(data.size()));
  stream.Close();
}

// The buffer takes the size the stream reports, and ReadBuffer raises EStreamError when it cannot
// fill it, so a file shorter than its stated size cannot pass as read. The default mode 0 only
// reads; callers pass 0x20 to keep writers out meanwhile.
Bytes readFile(TVaultStorage& s, const std::u16string& name, uint16_t mode = 0) {
  TVaultStream stream(s, name, mode);
  Bytes data(size_t(stream.Size()));
  stream.ReadBuffer(data.data(), int32_t(data.size()));
  stream.Close();
  return data;
}

// Compares unsigned bytes with plain chars. Where char is signed, a needle byte above 0x7F would
// never match, so needles must be ASCII, or a test that expects false would pass without proving
// anything.
bool contains(const Bytes& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A fixed time zone for the length of a test.
class ScopedTimeZone {
public:
  // The old value is copied before setenv, since the pointer from getenv may not outlive the
  // change. had_ keeps an unset TZ apart from an empty one. TZ belongs to the whole process, so no
  // other thread should use local times while such an object lives.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Puts the variable back as it was, removing it if it was unset, then calls tzset so that the C
  // library drops the test's zone. It also runs when a fatal assertion returns early, so later
  // tests are not affected.
  ~ScopedTimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  std::string old_;
  bool had_ = false;
};

// Gives each test its own temporary directory and two spellings of one container path: name in
// UTF-16 for the storage, path in narrow characters for the C and stream calls. dir must stay
// declared first, because members are initialized in declaration order and the other two are built
// from it.
class VaultStorageTest : public ::testing::Test {
protected:
  test::TempDir dir;
  std::u16string name = dir.name("c.mrv");
  std::string path = dir.file("c.mrv");

  // Must run before Open, as an open storage refuses both setters. Tests count on the page size of
  // 1024: one patches a byte at 1024 + 12 in the container, and others choose data and tag sizes
  // to fit a page of that length.
  void prepare(TVaultStorage& s) {
    s.SetFileName(name);
    s.SetPageSize(1024);
  }
  // A container on disk holding the file "keep".
  void makeContainer() {
    // Uses mode 1, which makes a new container even over an existing file. The test of
    // IsValidStorage relies on this to replace a file of plain pattern bytes.
    TVaultStorage s;
    prepare(s);
    s.Open(1);
    writeFile(s, u"keep", pattern(100, 1));
    s.Close();
  }
  // The same made through host-file events, with transactions.
  void makeContainer(test::HostFileEvents& events, const std::u16string& file, const Bytes& data) {
    // Mode 1 is the one mode that creates a container through the events. The check at the end
    // makes sure that no host file stays open before the caller changes the stored bytes or binds
    // another storage to them.
    TVaultStorage s;
    prepare(s);
    s.SetUseTransactions(true);
    events.bind(s);
    s.Open(1);
    writeFile(s, file, data);
    s.Close();
    EXPECT_EQ(events.openCount(), 0u);
  }
};

// ------------------------------------------------------------ results, errors

TEST(VaultResults, RaiseByKindOfCode) {
  // Zero is success, a negative code raises EVaultError, and a positive one is taken as an errno
  // value and raises EOSError.
  EXPECT_NO_THROW(raiseStorageResult(0));
  struct Case {
    int32_t code;
    const char* message;
  };
  // The texts are matched letter for letter, spelling included, so a change to the library's
  // wording has to be made here as well.
  for (Case c : {Case{-1, "Storage Error: Invalid storage file"},
                 Case{-14, "Storage Error: Can not perform this opeartion on active storage"},
                 Case{-22, "Storage Error: Buffer is too small to contain the requested value"},
                 Case{-33, "Storage Error: Fuction is not implemented in this version of Vault"}}) {
    EVaultError e = vaultErrorOf([&] { raiseStorageResult(c.code); });
    EXPECT_EQ(e.ErrorCode, c.code);
    EXPECT_STREQ(e.what(), c.message);
  }
  // Cleared first so that the last check proves the raise itself set errno, and that no earlier
  // call left ENOENT behind.
  errno = 0;
  try {
    raiseStorageResult(ENOENT);
    ADD_FAILURE() << "no EOSError";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, ENOENT);
    EXPECT_STREQ(e.what(), "No such file or directory");
    EXPECT_EQ(errno, ENOENT);
  }
}

TEST(VaultResults, DateTimesFollowTheZoneOfNow) {
  // The sign in a POSIX TZ string is reversed, so -3 means ahead of UTC. The bias is UTC minus
  // local time in minutes, 3 * 60 = 180 below zero. Date times count days, so three hours are 3 /
  // 24 = 0.125: 45000.5 in UTC is 45000.625 local.
  ScopedTimeZone zone("XYZ-3");  // three hours east of UTC, no daylight time
  EXPECT_EQ(localTimeBiasMinutes(), -180);
  EXPECT_DOUBLE_EQ(UtcToLocalDateTime(45000.5), 45000.5 + 0.125);
  EXPECT_DOUBLE_EQ(LocalToUtcDateTime(45000.625), 45000.5);
}

// Other tests build on these values. Transactions are off and names are case sensitive unless a
// test says otherwise, and automatic compaction is on at 25, so a test that needs freed pages to
// stay in the file sets it to 0.
TEST(VaultStorageDefaults, AsConstructed) {
  TVaultStorage s;
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(s.AutoCompact(), 25u);
  EXPECT_EQ(s.PageSize(), 512u);
  EXPECT_EQ(s.PathSeparator(), u'\\');
  EXPECT_EQ(s.GetBuffering(), 1u);
  EXPECT_TRUE(s.CaseSensitive());
  EXPECT_FALSE(s.ReadOnly());
  EXPECT_FALSE(s.UseTransactions());
  EXPECT_FALSE(s.UseAccessTime());
  EXPECT_TRUE(s.Logo().empty());
  EXPECT_EQ(s.Compression(), crNoCompression);
  EXPECT_EQ(s.StorageEncryption(), ecNoEncryption);
  EXPECT_EQ(s.GetStorageAccessTime(), 0);
  EXPECT_EQ(s.GetStorageChangeTime(), 0);
}

// ---------------------------------------------------------------- event groups

TEST_F(VaultStorageTest, EventGroupsMustBeComplete) {
  // Its body does not matter: Open refuses the incomplete group before any handler could be
  // called.
  auto noFile = [](TVaultStorage&, uint32_t, void*, uint32_t, int32_t&) {};
  struct Case {
    std::function<void(TVaultStorage&)> assign;
    std::string message;
  };
  const std::string tail = "you must define all that events";
  // The message runs the names of the missing handlers together without a separator and leaves out
  // those that were assigned. It uses its own spelling, not the members': OnDataDecrypt and
  // OnHashCalculate appear as OnDecryptData and OnCalculateHash. With OnDataEncrypt and
  // OnHashValidate set, just these two are listed.
  std::vector<Case> cases = {
      {[&](TVaultStorage& s) { s.OnFileRead = noFile; },
       "Event 'OnCreateFileOnOpenFileOnCloseFileOnFlushFileOnGetFileSizeOnSetFileSizeOnSeekFileOnWriteFile' not "
       "defined\r\nIf you have defined one of the file events,\r\n" + tail},
      {[](TVaultStorage& s) {
         s.OnDataEncrypt = [](TVaultStorage&, const void*, uint32_t, void*, uint32_t, uint32_t, uint32_t,
                              int32_t&) {};
         s.OnHashValidate = [](TVaultStorage&, const void*, uint32_t, const void*, bool&, int32_t&) {};
       },
       "Event 'OnDecryptDataOnCalculateHash' not defined\r\nIf you have defined one of the encryption events,\r\n" +
           tail},
      {[](TVaultStorage& s) {
         s.OnDecompress = [](TVaultStorage&, const void*, uint32_t, void*, uint32_t&, int32_t&) {};
       },
       "Event 'OnCompressData' not defined\r\nIf you have defined one of the compression events,\r\n" + tail},
  };
  for (const Case& c : cases) {
    TVaultStorage s;
    prepare(s);
    c.assign(s);
    EVaultError e = vaultErrorOf([&] { s.Open(1); });
    // This error carries no storage result code, so the text is the only way to tell it apart. The
    // checks after it show that Open gave up before it created a host file.
    EXPECT_EQ(e.ErrorCode, 0);
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_FALSE(s.Active());
    EXPECT_FALSE(VaultHostFileExists(name));
    // The same check guards the other entry points that take the events.
    if (!s.OnFileRead) continue;
    // Reached only for the row that sets a file event. Both calls work on a closed storage, so
    // they cannot rely on Open having made the check.
    EXPECT_EQ(std::string(vaultErrorOf([&] { s.IsValidStorage(); }).what()), c.message);
    EXPECT_EQ(std::string(vaultErrorOf([&] { s.CheckAndRepair(1); }).what()), c.message);
  }
}

// OnFileDelete does not belong to the group that must be complete, and alone it does not switch
// the storage to host-file events. Mode 3 then creates the missing container on the platform's
// disk, which the last check confirms.
TEST_F(VaultStorageTest, DeleteEventAloneIsNoGroup) {
  TVaultStorage s;
  prepare(s);
  s.OnFileDelete = [](TVaultStorage&, const std::u16string&, int32_t& r) { r = EPERM; };
  s.Open(3);  // the platform's files: creates on disk
  EXPECT_TRUE(s.Active());
  s.Close();
  EXPECT_TRUE(VaultHostFileExists(name));
}

TEST_F(VaultStorageTest, DeletingTheOldJournalNeedsOnFileDelete) {
  // An old journal beside the container: committed transaction 7, no pages.
  Bytes journal(2 * 1024, 0);
  // The journal is two pages of 1024 bytes, zero but for this byte. Its size follows the page size
  // set by prepare, so the two have to change together.
  journal[8] = 7;
  const std::u16string journalName = dir.name("c.log");
  // Both rounds start from the same container and journal in a new memory file system. They differ
  // only in whether bind also assigns OnFileDelete.
  for (bool withDelete : {true, false}) {
    SCOPED_TRACE(withDelete ? "with OnFileDelete" : "without OnFileDelete");
    test::MemoryHostFileSystem fs;
    test::HostFileEvents events(fs);
    makeContainer(events, u"keep", pattern(10, 1));
    Bytes container = fs.bytes(name);
    // Byte 12 of the second page, with pages of 1024 bytes. The change is made on a copy of the
    // stored bytes, so it takes effect only with the put that follows.
    container[1024 + 12] = 1;  // left open: the next open recovers
    fs.put(name, container);
    fs.put(journalName, journal);
    TVaultStorage s;
    prepare(s);
    s.SetUseTransactions(true);
    events.bind(s, withDelete);
    if (withDelete) {
      s.Open(2);
      EXPECT_FALSE(fs.has(journalName));
    } else {
      // Reported as a failure of the host file, without a handler to call.
      try {
        s.Open(2);
        ADD_FAILURE() << "the journal's deletion was taken as done";
      } catch (const EOSError& e) {
        // ENOSYS arrives as an EOSError, the same type a failing file handler would cause, so
        // callers need no separate path for a handler that is not assigned.
        EXPECT_EQ(e.ErrorCode, ENOSYS);
      }
      // The failed Open leaves the storage closed, so the same object can open again. The second
      // Open succeeds still without a delete handler, because the journal left behind is empty and
      // asks for no recovery.
      EXPECT_FALSE(s.Active());
      EXPECT_TRUE(fs.bytes(journalName).empty());  // replayed and emptied: the next open passes
      s.Open(2);
    }
    EXPECT_EQ(readFile(s, u"keep"), pattern(10, 1));
    s.Close();
  }
}

// ---------------------------------------------------------------------- guards

TEST_F(VaultStorageTest, SettersOfAnOpenStorageRefuse) {
  // The table pairs each refused call with a name for the failure message. Assigning an event
  // handler is among them: the assignment itself throws while the storage is open, even when the
  // new handler is empty.
  TVaultStorage s;
  prepare(s);
  s.Open(1);
  std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"ReadOnly", [&] { s.SetReadOnly(true); }},
      {"PageSize", [&] { s.SetPageSize(2048); }},
      {"FileName", [&] { s.SetFileName(u"x"); }},
      {"PathSeparator", [&] { s.SetPathSeparator(u'/'); }},
      {"UseTransactions", [&] { s.SetUseTransactions(true); }},
      {"UseAccessTime", [&] { s.SetUseAccessTime(true); }},
      {"CaseSensitive", [&] { s.SetCaseSensitive(false); }},
      {"OnFileCreate", [&] { s.OnFileCreate = {}; }},
      {"OnFileDelete", [&] { s.OnFileDelete = {}; }},
      {"OnHashValidate", [&] { s.OnHashValidate = {}; }},
      {"CheckAndRepair", [&] { s.CheckAndRepair(1); }},
      {"Format", [&] { s.Format(0, 0); }},
      {"Open", [&] { s.Open(3); }},
  };
  for (auto& [what, f] : refused) {
    EVaultError e = vaultErrorOf(f);
    EXPECT_EQ(e.ErrorCode, -14) << what;
    EXPECT_STREQ(e.what(), "Storage Error: Can not perform this opeartion on active storage") << what;
  }
  // A refused setter must leave the old value in place: the table tried 2048, and the page size is
  // still 1024.
  EXPECT_EQ(s.PageSize(), 1024u);
  // These may change at any time.
  s.OnCompress = {};
  s.OnProgress = {};
  s.OnPasswordNeeded = {};
  s.SetAutoCompact(10);
  s.SetBuffering(4);
  EXPECT_EQ(s.GetBuffering(), 4u);
  // Zero is refused for its value, with -24, and not for the storage being open, since the call
  // with 4 just before it passed.
  EXPECT_EQ(vaultErrorOf([&] { s.SetBuffering(0); }).ErrorCode, -24);
  s.Close();
}

TEST_F(VaultStorageTest, OperationsOfAClosedStorageRefuse) {
  // The container exists and holds "keep", so each refusal below comes from the storage being
  // closed and not from a missing file or entry.
  makeContainer();
  TVaultStorage s;
  prepare(s);
  TVaultSearchRec rec;
  uint8_t buffer[4];
  bool exists = false;
  std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"FileExists", [&] { s.FileExists(u"keep"); }},
      {"DeleteFile", [&] { s.DeleteFile(u"keep"); }},
      {"FindFirst", [&] { s.FindFirst(rec, u"*", 1); }},
      {"FindNext", [&] { s.FindNext(rec); }},
      {"GetFileTag", [&] { s.GetFileTag(u"keep", 0x8000, buffer, 4); }},
      {"GetFileTagSize", [&] { s.GetFileTagSize(u"keep", 0x8000, exists); }},
      {"Compact", [&] { s.Compact(); }},
      {"GetStorageSize", [&] { s.GetStorageSize(); }},
      {"SetMaxPageCount", [&] { s.SetMaxPageCount(10); }},
      {"OpenRootStream", [&] { s.OpenRootStream(); }},
      {"ForceDirectories", [&] { s.ForceDirectories(u"a\\b"); }},
      {"GetEncryption", [&] { s.GetEncryption(); }},
      {"Stream", [&] { TVaultStream stream(s, u"keep", 0); }},
  };
  for (auto& [what, f] : refused) {
    EVaultError e = vaultErrorOf(f);
    EXPECT_EQ(e.ErrorCode, -15) << what;
    EXPECT_STREQ(e.what(), "Storage Error: Can not perform this opeartion on not active storage") << what;
  }
  // These need no open storage.
  EXPECT_TRUE(s.IsValidStorage());
  // These calls need no Open: the first two look at the host file by its name, the access time
  // reads 0 while closed, and Close on a closed storage does nothing.
  EXPECT_FALSE(s.GetCorrupted());
  EXPECT_EQ(s.GetStorageAccessTime(), 0);
  EXPECT_NO_THROW(s.Close());
}

TEST_F(VaultStorageTest, IsValidStorageByContent) {
  TVaultStorage s;
  s.SetFileName(name);
  // A missing file raises an error instead of giving false, so a caller can tell "no file" from "a
  // file that is not a container".
  try {
    s.IsValidStorage();
    ADD_FAILURE() << "a missing host file is no answer";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, ENOENT);
  }
  // Four pages' worth of pattern bytes: a file that exists and can be read but does not hold a
  // container, so the answer is false and no error.
  test::writeBytes(path, pattern(4096, 9));
  EXPECT_FALSE(s.IsValidStorage());
  makeContainer();
  EXPECT_TRUE(s.IsValidStorage());
}

// ------------------------------------------------------------------ open modes

struct OpenCase {
  uint32_t mode;
  bool exists;
  // Created and Opened are told apart by the file "keep": a new container lacks it. The other two
  // are refusals. On the platform's files they arrive as EFilerError with a text; through
  // host-file events a missing container is an EOSError with ENOENT.
  enum { Created, Opened, AlreadyExists, NotFound } outcome;
};

TEST_F(VaultStorageTest, OpenModesOnTheHostFile) {
  // The rows cover each mode with and without an existing file. Mode 0 only creates, mode 1
  // creates even over an existing container, mode 2 only opens, and mode 3 opens or else creates.
  const OpenCase cases[] = {
      {0, true, OpenCase::AlreadyExists}, {0, false, OpenCase::Created}, {1, true, OpenCase::Created},
      {1, false, OpenCase::Created},      {2, true, OpenCase::Opened},   {2, false, OpenCase::NotFound},
      {3, true, OpenCase::Opened},        {3, false, OpenCase::Created},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.exists ? " existing" : " missing"));
    // Clears what the row before left behind. The result is ignored because the file may not be
    // there yet.
    std::remove(path.c_str());
    if (c.exists) makeContainer();
    // Taken before Open so that a refused call can be shown to leave the file's bytes as they
    // were, and not merely the file in place.
    Bytes before = test::readBytes(path);
    TVaultStorage s;
    prepare(s);
    if (c.outcome == OpenCase::AlreadyExists || c.outcome == OpenCase::NotFound) {
      std::string message = filerErrorOf([&] { s.Open(c.mode); });
      EXPECT_EQ(message, c.outcome == OpenCase::AlreadyExists ? "File already exists" : "File not found");
      EXPECT_FALSE(s.Active());
      EXPECT_EQ(VaultHostFileExists(name), c.exists);
      EXPECT_EQ(test::readBytes(path), before);
      continue;
    }
    s.Open(c.mode);
    EXPECT_TRUE(s.Active());
    // Mode 1 on an existing container loses "keep", so true here means the old content was opened
    // and false means a new container was made.
    EXPECT_EQ(s.FileExists(u"keep"), c.outcome == OpenCase::Opened);
    s.Close();
    EXPECT_FALSE(s.Active());
  }
}

TEST_F(VaultStorageTest, OpenModesThroughHostFileEvents) {
  // With the events nothing is asked of the platform: only mode 1 creates.
  const OpenCase cases[] = {
      {0, true, OpenCase::Opened},    {0, false, OpenCase::NotFound}, {1, true, OpenCase::Created},
      {1, false, OpenCase::Created},  {2, true, OpenCase::Opened},    {2, false, OpenCase::NotFound},
      {3, true, OpenCase::Opened},    {3, false, OpenCase::NotFound},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.exists ? " existing" : " missing"));
    test::MemoryHostFileSystem fs;
    test::HostFileEvents events(fs);
    if (c.exists) makeContainer(events, u"keep", pattern(100, 1));
    TVaultStorage s;
    prepare(s);
    events.bind(s);
    if (c.outcome == OpenCase::NotFound) {
      try {
        s.Open(c.mode);
        ADD_FAILURE() << "opened a missing container";
      } catch (const EOSError& e) {
        // The error is the errno value from the host-file events, so the type differs from the
        // EFilerError raised when the storage asks the platform itself.
        EXPECT_EQ(e.ErrorCode, ENOENT);
      }
      EXPECT_FALSE(s.Active());
      EXPECT_FALSE(fs.has(name));
      continue;
    }
    s.Open(c.mode);
    EXPECT_EQ(s.FileExists(u"keep"), c.outcome == OpenCase::Opened);
    s.Close();
    EXPECT_FALSE(VaultHostFileExists(name));  // nothing reached the disk
    EXPECT_TRUE(fs.has(name));
    EXPECT_EQ(events.openCount(), 0u);
  }
}

TEST_F(VaultStorageTest, ReadOnlyNeverCreatesNorWrites) {
  {
    TVaultStorage s;
    prepare(s);
    s.SetReadOnly(true);
    // Mode 3 would normally create the missing container. With ReadOnly set it can only open, so
    // it reports the file as not found and leaves the disk untouched.
    EXPECT_EQ(filerErrorOf([&] { s.Open(3); }), "File not found");
    EXPECT_FALSE(VaultHostFileExists(name));
  }
  makeContainer();
  // The status is kept along with the bytes, because writing the same bytes again would pass a
  // comparison of content. The modification time, compared down to nanoseconds at the end, catches
  // that too.
  struct stat st0 {};
  ASSERT_EQ(stat(path.c_str(), &st0), 0);
  Bytes before = test::readBytes(path);
  {
    TVaultStorage s;
    prepare(s);
    s.SetReadOnly(true);
    EXPECT_EQ(filerErrorOf([&] { s.Open(0); }), "File already exists");
    // Mode 1 would replace the container, so it fails with -17, the same code that a write to an
    // entry or a tag gets further down.
    EXPECT_EQ(vaultErrorOf([&] { s.Open(1); }).ErrorCode, -17);
    EXPECT_FALSE(s.Active());
  }
  TVaultStorage s;
  prepare(s);
  s.SetReadOnly(true);
  s.Open(2);
  EXPECT_TRUE(s.ReadOnly());
  EXPECT_EQ(readFile(s, u"keep"), pattern(100, 1));
  TVaultSearchRec rec;
  EXPECT_TRUE(s.FindFirst(rec, u"*", 3));
  s.FindClose(rec);
  EXPECT_EQ(vaultErrorOf([&] { writeFile(s, u"new", pattern(10, 2)); }).ErrorCode, -17);
  EXPECT_EQ(vaultErrorOf([&] { s.SetFileTag(u"keep", 0x8001, "x", 1); }).ErrorCode, -17);
  s.Close();
  struct stat st1 {};
  ASSERT_EQ(stat(path.c_str(), &st1), 0);
  EXPECT_EQ(test::readBytes(path), before);
  EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
  EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
}

TEST_F(VaultStorageTest, ReadOnlyThroughHostFileEventsOnlyReads) {
  test::MemoryHostFileSystem fs;
  test::HostFileEvents events(fs);
  makeContainer(events, u"keep", pattern(3000, 1));
  const Bytes before = fs.bytes(name);
  // A second set of events over the same memory disk starts with its own call counts. The creates
  // and writes made while building the container were counted by the first set and do not disturb
  // the checks below.
  test::HostFileEvents watched(fs);
  TVaultStorage s;
  prepare(s);
  s.SetUseTransactions(true);
  s.SetReadOnly(true);
  watched.bind(s);
  s.Open(2);
  EXPECT_TRUE(s.ReadOnly());
  EXPECT_EQ(readFile(s, u"keep"), pattern(3000, 1));
  s.Close();
  EXPECT_EQ(fs.bytes(name), before);
  // None of the calls that change a host file may happen, though transactions are on. The count of
  // reads checked afterwards shows that this object did see the storage's calls, so the zeros mean
  // something.
  for (const char* call : {"create", "write", "setSize", "delete", "flush"}) EXPECT_EQ(watched.callsOf(call), 0) << call;
  EXPECT_GT(watched.callsOf("read"), 0);
}

TEST_F(VaultStorageTest, FormatReportsProgressAndEncryptsWithTheStoragePassword) {
  TVaultStorage s;
  prepare(s);
  s.SetStorageEncryption(ecAES256_HMAC256);
  s.SetStoragePassword(u"image key");
  std::vector<TProgressOperation> operations;
  bool stop = false;
  // The handler captures stop by reference, so one handler serves both runs: the first Format is
  // told to stop and fails with -26, the second is let through. Stop has to arrive as false each
  // time, so an earlier answer does not carry over.
  s.OnProgress = [&](TVaultStorage& sender, const std::u16string& file, TProgressOperation op, uint32_t position,
                     uint32_t total, bool canStop, bool& Stop) {
    EXPECT_EQ(&sender, &s);
    EXPECT_TRUE(file.empty());
    EXPECT_TRUE(canStop);
    EXPECT_LE(position, total);
    EXPECT_FALSE(Stop);
    operations.push_back(op);
    Stop = stop;
  };
  stop = true;
  EXPECT_EQ(vaultErrorOf([&] { s.Format(0, 256 * 1024); }).ErrorCode, -26);
  stop = false;
  operations.clear();
  // The second argument becomes the fixed size of the container, 256 * 1024 = 262144 bytes or 256
  // pages of 1024. Format leaves the storage closed, so Open has to follow before anything is
  // written.
  s.Format(0, 256 * 1024);
  EXPECT_FALSE(s.Active());
  ASSERT_FALSE(operations.empty());
  EXPECT_EQ(operations.front(), poFormating);
  s.Open(2);
  EXPECT_EQ(s.GetEncryption(), ecAES256_HMAC256);
  EXPECT_EQ(s.GetStorageSize(), 256 * 1024);
  EXPECT_TRUE(s.FixedSize());
  writeFile(s, u"inside", pattern(100, 3));
  s.Close();
  // With the password removed the container still opens, but its entries cannot be listed. The
  // error comes from the first search and not from Open.
  s.SetStoragePassword(u"");
  s.Open(2);
  EXPECT_FALSE(s.CheckPassword(u"other"));
  TVaultSearchRec rec;
  EXPECT_EQ(vaultErrorOf([&] { s.FindFirst(rec, u"*", 1); }).ErrorCode, -16);
  s.Close();
}

// --------------------------------------------------------------------- streams

TEST_F(VaultStorageTest, StreamModes) {
  TVaultStorage s;
  prepare(s);
  s.Open(1);
  writeFile(s, u"f", pattern(3000, 3));
  // 0xFFFF on an existing file empties it.
  {
    // Opening with 0xFFFF empties the file at once: the size is 0 before anything is written, so
    // the three new bytes are all that remains of the 3000.
    TVaultStream stream(s, u"f", 0xFFFF);
    EXPECT_EQ(stream.Size(), 0);
    stream.WriteBuffer("abc", 3);
    stream.Close();
  }
  EXPECT_EQ(readFile(s, u"f"), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(vaultErrorOf([&] { TVaultStream stream(s, u"missing", 0); }).ErrorCode, -8);
  EXPECT_FALSE(s.FileExists(u"missing"));
  {
    // 0 reads only; 0x20 reads and keeps writers out; 2 reads and writes.
    TVaultStream reader(s, u"f", 0);
    EXPECT_EQ(vaultErrorOf([&] { reader.Write("x", 1); }).ErrorCode, -31);
    // The guard opens beside the plain reader. While it lives, a writer is turned away with -10,
    // yet another reader still gets in.
    TVaultStream guard(s, u"f", 0x20);
    EXPECT_EQ(vaultErrorOf([&] { TVaultStream writer(s, u"f", 2); }).ErrorCode, -10);
    TVaultStream another(s, u"f", 0);
    EXPECT_EQ(another.Size(), 3);
  }
  {
    TVaultStream writer(s, u"f", 2);
    // Moves to the end first, since mode 2 keeps the content and starts at the beginning; writing
    // there at once would replace "ab" instead of adding to "abc". The writer can open at all
    // because the guard ended with the block above.
    writer.Seek64(0, TBaseVaultStream::soFromEnd);
    writer.WriteBuffer("de", 2);
    writer.Close();
  }
  EXPECT_EQ(readFile(s, u"f", 0x20), (Bytes{'a', 'b', 'c', 'd', 'e'}));
  s.Close();
}

TEST_F(VaultStorageTest, CreatedStreamsTakeTheStoragesFileSettings) {
  TVaultStorage s;
  prepare(s);
  s.Open(1);
  s.SetCompression(crZLib);
  s.SetCompressionLevel(9);
  s.SetFilesEncryption(ecAES256_HMAC256);
  s.SetFilesPassword(u"files");
  Bytes text(20000, 'a');
  writeFile(s, u"z", text);
  // The variables start with values that differ from the expected ones, so the checks prove that
  // GetFileCompression filled all three.
  TVaultCompression kind = crNoCompression;
  uint32_t level = 0, pagesPerBlock = 0;
  s.GetFileCompression(u"z", kind, level, pagesPerBlock);
  EXPECT_EQ(kind, crZLib);
  EXPECT_EQ(level, 9u);
  EXPECT_GT(pagesPerBlock, 0u);  // the kind's default
  EXPECT_EQ(s.GetFileEncryption(u"z"), ecAES256_HMAC256);
  EXPECT_EQ(readFile(s, u"z"), text);
  // A custom kind has no default block size: a new file cannot be made so.
  s.SetCompression(crCustom);
  EXPECT_EQ(vaultErrorOf([&] { writeFile(s, u"c", text); }).ErrorCode, -24);
  s.Close();
}

TEST_F(VaultStorageTest, StreamPositionsAndTransfers) {
  TVaultStorage s;
  prepare(s);
  s.Open(1);
  Bytes data = pattern(5000, 5);
  TVaultStream stream(s, u"f", 0xFFFF);
  stream.WriteBuffer(data.data(), int32_t(data.size()));
  EXPECT_EQ(stream.Position(), 5000);
  EXPECT_EQ(stream.Size(), 5000);
  uint8_t b[16];
  EXPECT_EQ(stream.Read(b, 16), 0);  // at the end: no error
  // The offset counts from the end, so -1 lands on 4999, the last byte. The next Read asks for 16
  // and gets 1, without an error.
  EXPECT_EQ(stream.Seek(-1, TBaseVaultStream::soFromEnd), 4999);
  EXPECT_EQ(stream.Read(b, 16), 1);
  EXPECT_EQ(b[0], data[4999]);
  // Read may return less than asked, but ReadBuffer must deliver it all. The position is 5000
  // after the last read, at the end, so even one byte raises EStreamError.
  EXPECT_THROW(stream.ReadBuffer(b, 1), EStreamError);
  // Only 10 bytes lie between 4990 and the end at 5000, so the count is cut to 10. An offset past
  // the end, as 6000 below, gives 0 and no error.
  EXPECT_EQ(stream.ReadAt(4990, b, 16), 10u);
  EXPECT_EQ(Bytes(b, b + 10), Bytes(data.begin() + 4990, data.end()));
  EXPECT_EQ(stream.ReadAt(6000, b, 16), 0u);
  EXPECT_EQ(stream.WriteAt(100, "XYZ", 3), 3u);
  // Reads bytes 99 to 103, one more on each side of the three just written at 100, so a write that
  // spilled over or landed one byte off would show.
  EXPECT_EQ(stream.ReadAt(99, b, 5), 5u);
  EXPECT_EQ(Bytes(b, b + 5), (Bytes{data[99], 'X', 'Y', 'Z', data[103]}));
  stream.SetSize64(200);
  EXPECT_EQ(stream.Size(), 200);
  stream.SetSize(7000);
  EXPECT_EQ(stream.Size(), 7000);
  stream.Flush();
  stream.Close();
  EXPECT_FALSE(stream.IsOpen());
  // A closed stream refuses reads with -30, while closing it again is allowed and does nothing.
  EXPECT_EQ(vaultErrorOf([&] { stream.Read(b, 1); }).ErrorCode, -30);
  EXPECT_NO_THROW(stream.Close());

  // CopyFrom: a count from the source's position, or 0 for all of it.
  TVaultStream source(s, u"f", 0);
  TVaultStream copy(s, u"g", 0xFFFF);
  source.SetPosition(150);
  EXPECT_EQ(copy.CopyFrom(source, 50), 50);
  // A count of 0 copies the source from its start, whatever its position. It stood at 200 after
  // the 50 bytes taken from 150, yet all 7000 are copied, which makes 7050 in the copy. The
  // comparisons below check both parts separately.
  EXPECT_EQ(copy.CopyFrom(source, 0), 7000);
  EXPECT_EQ(copy.Size(), 7050);
  copy.Close();
  Bytes g = readFile(s, u"g");
  Bytes f = readFile(s, u"f");
  EXPECT_EQ(Bytes(g.begin(), g.begin() + 50), Bytes(f.begin() + 150, f.begin() + 200));
  EXPECT_EQ(Bytes(g.begin() + 50, g.end()), f);
  source.Close();
  s.Close();
}

TEST_F(VaultStorageTest, StreamFailuresAreRaised) {
  test::MemoryHostFileSystem fs;
  test::HostFileEvents events(fs);
  makeContainer(events, u"f", pattern(6000, 4));
  TVaultStorage s;
  prepare(s);
  s.SetUseTransactions(true);
  events.bind(s);
  s.Open(2);
  {
    // A read the host file fails is a failure, not a short count.
    TVaultStream stream(s, u"f", 0);
    // The switch is set after the stream has opened, so the open succeeds and the failure falls on
    // the reads themselves.
    fs.failReads = true;
    EXPECT_THROW(stream.Read(std::array<uint8_t, 4096>().data(), 4096), EOSError);
    EXPECT_THROW(stream.ReadAt(2000, std::array<uint8_t, 10>().data(), 10), EOSError);
    fs.failReads = false;
  }
  {
    // The last block and the commit happen at close: their failure is raised.
    TVaultStream stream(s, u"f", 2);
    Bytes data = pattern(300, 8);
    stream.WriteBuffer(data.data(), int32_t(data.size()));
    // Set only after WriteBuffer has returned, so it is Close that meets the failure. The stream
    // still counts as closed afterwards, so a caller need not try again.
    fs.failWrites = true;
    EXPECT_THROW(stream.Close(), EOSError);
    EXPECT_FALSE(stream.IsOpen());
  }
  fs.failWrites = false;
  {
    // The destructor closes best-effort and does not throw.
    auto stream = std::make_unique<TVaultStream>(s, u"f", 2);
    // The destructor has no way to report the failed write, so the three bytes are lost in
    // silence. Code that needs to know whether its data was stored has to call Close.
    stream->WriteBuffer("abc", 3);
    fs.failWrites = true;
    EXPECT_NO_THROW(stream.reset());
  }
  // The storage's own close raises its failure too, once it is closed.
  fs.failWrites = true;
  EXPECT_THROW(s.Close(), EOSError);
  EXPECT_FALSE(s.Active());
  EXPECT_EQ(events.openCount(), 0u);
  fs.failWrites = false;
  s.Open(2);
  // The failed writes were never committed, so the file holds its first 6000 bytes, with neither
  // the 300-byte change nor "abc" at its start.
  EXPECT_EQ(readFile(s, u"f"), pattern(6000, 4));
  s.Close();
}

// A write handler's Result of 1 is EPERM, raised once: never taken for a
// page that waits for its commit, which made the eviction try the same page
// without end (the fault file ends its crash after 1000 failed writes).
TEST_F(VaultStorageTest, AWriteHandlerResultOfOneIsRaisedOnce) {
  test::MemoryHostFileSystem memory;
  FaultInjectingHostFileSystem fs(memory);
  test::HostFileEvents events(fs);
  TVaultStorage s;
  prepare(s);
  // Automatic compaction would give the pages of the deleted file back to the host file. They have
  // to stay free for the new file to take.
  s.SetAutoCompact(0);
  events.bind(s);
  s.Open(1);
  // Free pages to take, so the new file's pages are written only when the
  // cache lets them go.
  writeFile(s, u"old", pattern(600000, 2));
  s.DeleteFile(u"old");
  TVaultStream stream(s, u"new", 0xFFFF);
  // The current write count is the limit, so the very next write is the first to fail, and it does
  // so with EPERM, whose value is 1. The stream is opened before this, so its creation still
  // succeeds.
  fs.crashAfterWrites(fs.writeCount(), FaultInjectingHostFileSystem::AfterCrash::Fail, 0, EPERM);
  fs.endCrashAfterFailedWrites(1000);
  Bytes data = pattern(600000, 3);
  try {
    stream.WriteBuffer(data.data(), int32_t(data.size()));
    ADD_FAILURE() << "the failed write was not raised";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode, EPERM);
  }
  // Each eviction on the way tries the page that failed once more.
  EXPECT_LT(fs.failedWriteCount(), 10u);
}

TEST_F(VaultStorageTest, AStreamLeftOpenWhenItsStorageCloses) {
  TVaultStorage s;
  prepare(s);
  s.Open(1);
  // Held by pointer so that it can be destroyed after the storage has closed and before it opens
  // again.
  auto stream = std::make_unique<TVaultStream>(s, u"f", 0xFFFF);
  stream->WriteBuffer("kept", 4);
  auto root = s.OpenRootStream();
  s.Close();  // closes the files by force; their data is stored
  uint8_t b[4];
  // A stream whose storage has closed under it gives -29, not the -30 of a stream closed by its
  // owner. Its Close raises too, while destroying it, as with the root stream below, is quiet.
  EXPECT_EQ(vaultErrorOf([&] { stream->Read(b, 4); }).ErrorCode, -29);
  EXPECT_EQ(vaultErrorOf([&] { stream->Close(); }).ErrorCode, -29);
  EXPECT_NO_THROW(root.reset());
  stream.reset();
  s.Open(2);
  EXPECT_EQ(readFile(s, u"f"), (Bytes{'k', 'e', 'p', 't'}));
  s.Close();
}

TEST_F(VaultStorageTest, ThreadsShareOneStorage) {
  TVaultStorage s;
  prepare(s);
  s.SetUseTransactions(true);
  s.SetCaseSensitive(false);
  s.Open(1);
  s.ForceDirectories(u"shared");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < 15; ++i) {
          // Each thread has its own names, t * 100 + i: thread 0 writes t0 to t14 and thread 3
          // writes t300 to t314. No two threads touch the same file, so a mismatch means the
          // storage mixed up their data.
          std::u16string file = u"shared\\t" + utf8ToUtf16(std::to_string(t * 100 + i));
          Bytes data = pattern(size_t(500 + 300 * i), uint8_t(t * 16 + i));
          writeFile(s, file, data);
          s.SetFileTag(file, 0x8001, data.data(), 16);
          if (readFile(s, file) != data) ++failures;
        }
      } catch (const Exception&) {
        // The exception has to end here: one that left a thread's function would terminate the
        // whole test program.
        ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  TVaultSearchRec rec;
  int listed = 0;
  for (bool more = s.FindFirst(rec, u"shared\\*", 1); more; more = s.FindNext(rec)) ++listed;
  s.FindClose(rec);
  // Four threads with 15 files each make 60 entries, so a file lost between threads shows up even
  // though each thread could read its own back.
  EXPECT_EQ(listed, 60);
  s.Close();
}

// A commit that ends a deleted file (it reaches the object list under the map
// lock) beside compactions, automatic and asked for, in other threads: the
// locks are taken in one order, or the threads stop for good.
TEST_F(VaultStorageTest, DeletesAndCompactionsInSeveralThreadsNeverDeadlock) {
  TVaultStorage s;
  prepare(s);
  // A low threshold makes automatic compaction likely while the files are being deleted, beside
  // the compactions that the third thread asks for.
  s.SetAutoCompact(1);
  s.Open(1);
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::mutex lock;
  std::condition_variable ended;
  int running = 3;
  // Each thread calls this as its last act, on success and on failure. The count is changed under
  // the lock that the waiting code holds while it checks, so no wakeup is missed.
  auto done = [&] {
    std::lock_guard<std::mutex> guard(lock);
    --running;
    ended.notify_all();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < 150; ++i) {
          const std::u16string file = u"t" + utf8ToUtf16(std::to_string(t * 1000 + i));
          writeFile(s, file, pattern(size_t(2000 + 100 * (i % 7)), uint8_t(i)));
          // Each thread keeps only its newest file: from the second round on it deletes the one
          // before. At the end just t149 and t1149 are left, the two files that are read back
          // below.
          if (i > 0) s.DeleteFile(u"t" + utf8ToUtf16(std::to_string(t * 1000 + i - 1)));
        }
      } catch (const Exception&) {
        ++failures;
      }
      done();
    });
  threads.emplace_back([&] {
    try {
      while (writing) s.Compact();
    } catch (const Exception&) {
      ++failures;
    }
    done();
  });
  {
    // Waiting goes in two stages. The compacting thread runs until writing turns false, so at
    // first one running thread is accepted; then the flag is cleared and the last one gets ten
    // seconds to finish. wait_for releases the lock while it waits, which lets done take it.
    std::unique_lock<std::mutex> guard(lock);
    const bool writersEnded = ended.wait_for(guard, std::chrono::seconds(60), [&] { return running <= 1; });
    writing = false;
    if (!writersEnded || !ended.wait_for(guard, std::chrono::seconds(10), [&] { return running == 0; })) {
      // Deadlocked threads cannot be joined.
      std::fprintf(stderr, "the storage's threads deadlocked\n");
      // Leaving the test would be no way out either, since destroying a std::thread that was not
      // joined terminates the program. Aborting here puts the message out first.
      std::abort();
    }
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // For i = 149 the remainder 149 % 7 is 2, so the file has 2000 + 200 = 2200 bytes, made with
  // seed 149. The expression repeats the one in the writers and has to change with it.
  EXPECT_EQ(readFile(s, u"t149"), pattern(2000 + 100 * (149 % 7), uint8_t(149)));
  EXPECT_EQ(readFile(s, u"t1149"), pattern(2000 + 100 * (149 % 7), uint8_t(149)));
  s.Close();
}

// ------------------------------------------------------------------------ tags

// The writes of a batch reach the host file at its outermost end; reads see
// them at once.
TEST_F(VaultStorageTest, AWriteBatchPassesItsWritesOnAtItsEnd) {
  const std::string marker = "held-back-tag-4711";
  // Reads the host file with a plain stream, past the storage and its cache, so it sees only what
  // was really passed on. The container is not encrypted, so the marker can be found as text.
  auto onDisk = [&] {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(marker) != std::string::npos;
  };
  TVaultStorage s;
  prepare(s);
  s.Open(1);
  writeFile(s, u"f", pattern(3000, 1));
  s.BeginWriteBatch();
  // The batch is opened twice to show that they nest: the first EndWriteBatch below closes only
  // the inner one, and the marker must still be missing from the disk.
  s.BeginWriteBatch();
  s.SetFileTag(u"f", 0x8001, marker.data(), uint32_t(marker.size()));
  std::string back(marker.size(), ' ');
  EXPECT_EQ(s.GetFileTag(u"f", 0x8001, back.data(), uint32_t(back.size())), marker.size());
  EXPECT_EQ(back, marker);
  s.EndWriteBatch();
  EXPECT_FALSE(onDisk());
  s.EndWriteBatch();
  EXPECT_TRUE(onDisk());
  s.EndWriteBatch();  // no batch open: nothing to pass on
  s.Close();
  s.Open(2);
  EXPECT_EQ(s.GetFileTag(u"f", 0x8001, back.data(), uint32_t(back.size())), marker.size());
  EXPECT_EQ(back, marker);
  s.Close();
}

TEST_F(VaultStorageTest, TagsRoundTripAndSmallBuffers) {
  TVaultStorage s;
  prepare(s);
  s.Open(1);
  writeFile(s, u"f", pattern(10, 1));
  const Bytes ten = pattern(10, 42);
  s.SetFileTag(u"f", 0x8000, ten.data(), 10);
  std::vector<Bytes> tags;
  for (uint16_t i = 1; i < 8; ++i) {
    // The sizes grow by 37 bytes, from 37 to 259, so a tag returned for the wrong id differs in
    // length as well as in content.
    tags.push_back(pattern(i * 37, uint8_t(i)));
    s.SetFileTag(u"f", uint16_t(0x8000 + i), tags.back().data(), uint32_t(tags.back().size()));
  }
  std::array<uint8_t, 4> small{9, 9, 9, 9};
  // A buffer that is too small is no error: the call returns the size needed, 10, and leaves the
  // buffer untouched, which the four nines prove. Callers have to compare the result with their
  // buffer's size.
  EXPECT_EQ(s.GetFileTag(u"f", 0x8000, small.data(), 4), 10u);
  EXPECT_EQ(small, (std::array<uint8_t, 4>{9, 9, 9, 9}));
  // Starts as true so that the check for false shows the call did set it. A missing tag is no
  // failure when its size is asked for, but reading its value raises -27.
  bool exists = true;
  EXPECT_EQ(s.GetFileTagSize(u"f", 0x8100, exists), 0u);
  EXPECT_FALSE(exists);
  EXPECT_EQ(vaultErrorOf([&] { s.GetFileTag(u"f", 0x8100, small.data(), 4); }).ErrorCode, -27);
  EXPECT_EQ(vaultErrorOf([&] { s.SetFileTag(u"f", 0x7FFF, small.data(), 4); }).ErrorCode, -24);
  s.DeleteFileTag(u"f", 0x8007);
  s.Close();

  s.Open(2);
  Bytes back(10);
  EXPECT_EQ(s.GetFileTag(u"f", 0x8000, back.data(), 10), 10u);
  EXPECT_EQ(back, ten);
  // Stops before 0x8007, which was deleted just before the storage closed. The sizes sit at i - 1,
  // since tag 0x8001 was the first one added to the list.
  for (uint16_t i = 1; i < 7; ++i) {
    EXPECT_EQ(s.GetFileTagSize(u"f", uint16_t(0x8000 + i), exists), tags[i - 1].size());
    EXPECT_TRUE(exists);
    Bytes b(tags[i - 1].size());
    EXPECT_EQ(s.GetFileTag(u"f", uint16_t(0x8000 + i), b.data(), uint32_t(b.size())), b.size());
    EXPECT_EQ(b, tags[i - 1]);
  }
  s.GetFileTagSize(u"f", 0x8007, exists);
  EXPECT_FALSE(exists);
  s.Close();
}

// -------------------------------------------------------------------- listings

TEST_F(VaultStorageTest, ListingWithLocalTimes) {
  ScopedTimeZone zone("XYZ-3");
  TVaultStorage s;
  prepare(s);
  s.SetCaseSensitive(false);
  s.Open(1);
  // The path holds a doubled separator. The empty level between the two is skipped, and a\b\c is
  // found further down.
  s.ForceDirectories(u"a\\b\\\\c");
  s.ForceDirectories(u"a\\b");  // every level exists: nothing to do
  s.CreateDirectory(u"a\\empty");
  writeFile(s, u"a\\one.htm", pattern(10, 1));
  writeFile(s, u"a\\two.htm", pattern(20, 2));
  // Each time is set in local time and kept in UTC.
  using Setter = void (TVaultStorage::*)(const std::u16string&, double);
  using Getter = double (TVaultStorage::*)(const std::u16string&);
  using Raw = int32_t (*)(VaultStorageHandle, const char16_t*, double&);
  // One row for each kind of time: the component's setter and getter, which speak local time, and
  // the call beneath them, which gives the stored UTC value. For the first row 44000.75 local must
  // be stored as 44000.625.
  struct TimeCase {
    Setter set;
    Getter get;
    Raw raw;
    double local;
  };
  const double local = 45000.25;
  for (const TimeCase& c : {TimeCase{&TVaultStorage::SetFileCreationTime, &TVaultStorage::GetFileCreationTime,
                                     VaultGetFileCreationTime, 44000.75},
                            TimeCase{&TVaultStorage::SetFileAccessTime, &TVaultStorage::GetFileAccessTime,
                                     VaultGetFileLastAccessTime, 44500.5},
                            TimeCase{&TVaultStorage::SetFileModificationTime,
                                     &TVaultStorage::GetFileModificationTime, VaultGetFileModificationTime, local}}) {
    (s.*c.set)(u"a\\one.htm", c.local);
    EXPECT_DOUBLE_EQ((s.*c.get)(u"a\\one.htm"), c.local);
    double utc = 0;
    ASSERT_EQ(c.raw(s.Handle(), u"a\\one.htm", utc), 0);
    EXPECT_DOUBLE_EQ(utc, c.local - 0.125);
  }

  TVaultSearchRec rec;
  // A folder without entries gives false from FindFirst, so an empty result is no error. Asking
  // IsDirectoryEmpty about a missing folder does raise one.
  EXPECT_FALSE(s.FindFirst(rec, u"a\\empty\\*", 3));
  EXPECT_TRUE(s.IsDirectoryEmpty(u"a\\empty"));
  EXPECT_FALSE(s.IsDirectoryEmpty(u"A\\B"));
  EXPECT_EQ(vaultErrorOf([&] { s.IsDirectoryEmpty(u"a\\none"); }).ErrorCode, -8);

  std::map<std::u16string, uint32_t> seen;
  // The last argument chooses the kinds of entry: 1 gives files and 2 gives directories. Masking
  // the attributes with 3 keeps just these two bits, so others cannot upset the comparison.
  for (bool more = s.FindFirst(rec, u"a\\*", 1); more; more = s.FindNext(rec)) {
    seen[rec.name] = rec.attributes & 3;
    if (rec.name == u"one.htm") {
      EXPECT_DOUBLE_EQ(rec.modificationTime, local);
    }
  }
  s.FindClose(rec);
  EXPECT_EQ(seen, (std::map<std::u16string, uint32_t>{{u"one.htm", 1}, {u"two.htm", 1}}));
  seen.clear();
  for (bool more = s.FindFirst(rec, u"a\\*", 2); more; more = s.FindNext(rec)) seen[rec.name] = rec.attributes & 3;
  s.FindClose(rec);
  EXPECT_EQ(seen, (std::map<std::u16string, uint32_t>{{u"b", 2}, {u"empty", 2}}));
  EXPECT_TRUE(s.FileExists(u"A\\B\\C"));

  // A search still running when the storage closes is let go of afterwards.
  ASSERT_TRUE(s.FindFirst(rec, u"a\\*", 1));
  s.Close();
  // The record outlives the storage's Close. FindClose has to cope with that and clear the handle,
  // so that a second use cannot reach a search that is gone.
  EXPECT_NO_THROW(s.FindClose(rec));
  EXPECT_EQ(rec.search, nullptr);
}

TEST_F(VaultStorageTest, LinksAndResolvedPaths) {
  TVaultStorage s;
  prepare(s);
  s.Open(1);
  // Destinations longer than the first 1024-byte buffer take a second call.
  for (size_t length : {5u, 511u, 700u}) {
    // With the leading separator, 511 letters make 512 characters or 1024 bytes, right at the size
    // of the first buffer; 700 make 1402 bytes, well over it. Each round creates the link again
    // under the same name, which replaces its destination.
    std::u16string target = u"\\" + std::u16string(length, u'd');
    s.CreateSymbolicLink(u"link", target);
    EXPECT_EQ(s.GetSymbolicLinkDestination(u"link"), target) << length;
  }
  s.ForceDirectories(u"real\\inner");
  writeFile(s, u"real\\inner\\f", pattern(5, 5));
  s.CreateSymbolicLink(u"link", u"\\real");
  EXPECT_EQ(s.GetResolvedPath(u"link\\inner\\f"), u"\\real\\inner\\f");
  EXPECT_EQ(s.GetFileAttributes(u"link") & faSymbolicLink, faSymbolicLink);
  EXPECT_EQ(readFile(s, u"link\\inner\\f"), pattern(5, 5));
  // Here "real" is a directory and not a link, and asking for its destination fails with -21.
  EXPECT_EQ(vaultErrorOf([&] { s.GetSymbolicLinkDestination(u"real"); }).ErrorCode, -21);
  s.Close();
}

// ------------------------------------------------------------------- passwords

TEST_F(VaultStorageTest, PasswordLoopAsksUntilTheFileOpens) {
  TVaultStorage s;
  prepare(s);
  s.Open(1);
  s.SetFilesEncryption(ecAES256_SHA256);
  s.SetFilesPassword(u"right");
  writeFile(s, u"secret", pattern(2000, 6));
  EXPECT_EQ(s.GetFileEncryption(u"secret"), ecAES256_SHA256);
  s.CreateSymbolicLink(u"alias", u"\\secret");

  s.SetFilesPassword(u"wrong");
  // Without a handler to ask, the wrong password fails at once with -16, the code the loop also
  // ends with when the handler cancels.
  EXPECT_EQ(vaultErrorOf([&] { readFile(s, u"secret"); }).ErrorCode, -16);

  std::vector<int32_t> attempts;
  std::vector<std::u16string> names;
  s.OnPasswordNeeded = [&](TVaultStorage& sender, const std::u16string& file, int32_t attempt,
                           std::u16string& password, bool& cancel) {
    EXPECT_EQ(&sender, &s);
    attempts.push_back(attempt);
    names.push_back(file);
    // Attempts count from 0. The first answer is wrong on purpose, so the handler must be asked a
    // second time with attempt 1 before the file opens.
    password = attempt == 0 ? u"still wrong" : u"right";
    cancel = false;
  };
  EXPECT_EQ(readFile(s, u"alias"), pattern(2000, 6));
  EXPECT_EQ(attempts, (std::vector<int32_t>{0, 1}));
  // The file was opened as "alias", but the handler is told the path the link leads to, so a user
  // interface can name the file that is really encrypted.
  EXPECT_EQ(names.front(), u"\\secret");

  attempts.clear();
  s.OnPasswordNeeded = [&](TVaultStorage&, const std::u16string&, int32_t attempt, std::u16string&, bool& cancel) {
    attempts.push_back(attempt);
    cancel = true;
  };
  EXPECT_EQ(vaultErrorOf([&] { readFile(s, u"secret"); }).ErrorCode, -16);
  EXPECT_EQ(attempts, (std::vector<int32_t>{0}));
  // A file that is not encrypted asks nothing.
  s.SetFilesEncryption(ecNoEncryption);
  writeFile(s, u"plain", pattern(10, 1));
  // Cleared after the write, so only the read of the unencrypted file is judged. The storage still
  // holds the wrong password at this point, and that must not matter.
  attempts.clear();
  readFile(s, u"plain");
  EXPECT_TRUE(attempts.empty());
  s.Close();
}

// OpenExisting opens with the files' password in one path lookup and falls
// back to the password loop only when that open fails; a missing file is no
// stream and no error.
TEST_F(VaultStorageTest, OpenExistingStreamsAndTheirTags) {
  TVaultStorage s;
  prepare(s);
  s.Open(1);
  const Bytes big = pattern(70000, 3), small = pattern(40, 5), tag = pattern(90, 8);
  s.ForceDirectories(u"d");
  writeFile(s, u"d\\big", big);
  writeFile(s, u"small", small);
  // The tags are set in falling order of their ids, and GetTags is expected to give them in rising
  // order below.
  s.SetFileTag(u"d\\big", 0x8005, tag.data(), uint32_t(tag.size()));
  s.SetFileTag(u"d\\big", 0x8001, small.data(), 4);
  s.SetFilesEncryption(ecAES256_SHA256);
  s.SetFilesPassword(u"right");
  writeFile(s, u"secret", pattern(3000, 6));
  // Turned off again, so of the files in the rows only "secret" is encrypted and can cause a
  // question.
  s.SetFilesEncryption(ecNoEncryption);
  s.CreateSymbolicLink(u"alias", u"\\d\\big");
  int asked = 0;
  s.OnPasswordNeeded = [&](TVaultStorage&, const std::u16string&, int32_t, std::u16string& password, bool& cancel) {
    ++asked;
    password = u"right";
    cancel = false;
  };
  auto whole = [](TVaultStream& stream) {
    Bytes data(size_t(stream.Size()));
    stream.ReadBuffer(data.data(), int32_t(data.size()));
    return data;
  };
  struct Row {
    std::u16string name, password;
    Bytes want;
    int asks;
  } rows[] = {
      {u"d\\big", u"", big, 0},   {u"small", u"", small, 0},          {u"alias", u"", big, 0},
      {u"secret", u"right", pattern(3000, 6), 0}, {u"secret", u"wrong", pattern(3000, 6), 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(utf16ToUtf8(r.name + u" " + r.password));
    // Reset for each row, because asks is the count for one open. A right password must open the
    // file with no question, and a wrong one with just one, as the handler answers correctly the
    // first time.
    asked = 0;
    s.SetFilesPassword(r.password);
    const std::unique_ptr<TVaultStream> stream = TVaultStream::OpenExisting(s, r.name, 0x20);
    ASSERT_TRUE(stream);
    EXPECT_EQ(whole(*stream), r.want);
    // The stream's own tags must equal those looked up by name. For "alias" this also shows that
    // both ways follow the link to the same file.
    EXPECT_EQ(stream->GetTags(0x8000, 0xCFFF), s.GetFileTags(r.name, 0x8000, 0xCFFF));
    stream->Close();
    EXPECT_EQ(asked, r.asks);
  }
  const std::unique_ptr<TVaultStream> tagged = TVaultStream::OpenExisting(s, u"d\\big", 0x20);
  EXPECT_EQ(tagged->GetTags(0x8000, 0xCFFF), (std::vector<VaultFileTag>{{0x8001, Bytes(small.begin(), small.begin() + 4)},
                                                                        {0x8005, tag}}));
  // Ids 0x8001 and 0x8005 lie on either side of this range, so an empty list is right and no
  // error. A range that starts below 0x8000 is refused instead.
  EXPECT_EQ(tagged->GetTags(0x8002, 0x8004), std::vector<VaultFileTag>{});
  EXPECT_EQ(vaultErrorOf([&] { tagged->GetTags(0x7000, 0x8001); }).ErrorCode, -24);
  tagged->Close();
  EXPECT_FALSE(TVaultStream::OpenExisting(s, u"d\\missing", 0x20));
  EXPECT_FALSE(TVaultStream::OpenExisting(s, u"nowhere\\missing", 0x20));
  // A file another stream holds denying reads raises as the constructor does.
  TVaultStream holder(s, u"small", 0x10);
  EXPECT_THROW(TVaultStream::OpenExisting(s, u"small", 0x20), EVaultError);
  holder.Close();
  s.OnPasswordNeeded = [&](TVaultStorage&, const std::u16string&, int32_t, std::u16string&, bool& cancel) {
    cancel = true;
  };
  s.SetFilesPassword(u"wrong");
  EXPECT_EQ(vaultErrorOf([&] { TVaultStream::OpenExisting(s, u"secret", 0x20); }).ErrorCode, -16);
  // Begins with an entry in it, to show that a missing file also empties the caller's list and
  // leaves nothing old to be taken for a result.
  std::vector<VaultFileTag> tags{{1, {}}};
  EXPECT_FALSE(s.TryGetFileTags(u"d\\missing", 0x8000, 0xCFFF, tags));
  EXPECT_TRUE(tags.empty());
  EXPECT_TRUE(s.TryGetFileTags(u"d\\big", 0x8005, 0x8005, tags));
  EXPECT_EQ(tags, (std::vector<VaultFileTag>{{0x8005, tag}}));
  s.Close();
}

// Readers through OpenExisting beside a thread that writes, tags and deletes
// other files, with and without transactions: every read is whole.
TEST_F(VaultStorageTest, OpenExistingReadersBesideAWriter) {
  constexpr int kFiles = 24;
  auto nameOf = [](const char* folder, int i) { return utf8ToUtf16(std::string(folder) + "\\f" + std::to_string(i)); };
  // Sizes run from 900 bytes to 900 + 4100 * 23 = 95200. Readers build the expected bytes anew
  // from i, so they share no buffer with one another.
  auto dataOf = [](int i) { return pattern(size_t(900 + 4100 * i), uint8_t(i)); };
  for (bool transactions : {false, true}) {
    SCOPED_TRACE(transactions ? "transactions" : "no transactions");
    TVaultStorage s;
    prepare(s);
    s.SetUseTransactions(transactions);
    s.Open(1);
    s.ForceDirectories(u"read");
    s.ForceDirectories(u"write");
    for (int i = 0; i < kFiles; ++i) {
      writeFile(s, nameOf("read", i), dataOf(i));
      const Bytes tag = pattern(20, uint8_t(i));
      s.SetFileTag(nameOf("read", i), 0x8005, tag.data(), uint32_t(tag.size()));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, reads{0};
    std::thread writer([&] {
      try {
        for (int round = 0; !stop; ++round) {
          const int i = round % kFiles;
          const Bytes data = pattern(size_t(700 + 3000 * i), uint8_t(round));
          writeFile(s, nameOf("write", i), data);
          s.SetFileTag(nameOf("write", i), 0x8005, data.data(), 16);
          // Deletes a file seven places ahead, in every fifth round and only if it is there. Since
          // only this thread changes the folder "write", the answer of FileExists still holds when
          // DeleteFile runs.
          const std::u16string other = nameOf("write", (i + 7) % kFiles);
          if (round % 5 == 0 && s.FileExists(other)) s.DeleteFile(other);
        }
      } catch (const Exception& e) {
        ADD_FAILURE() << "writer: " << e.what();
        ++failures;
      }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
      readers.emplace_back([&, t] {
        try {
          for (int pass = 0; pass < 4; ++pass)
            for (int k = 0; k < kFiles; ++k) {
              // Each reader starts five files further on than the one before, so they are mostly
              // busy with different files while the order of each stays fixed.
              const int i = (k + t * 5) % kFiles;
              const std::unique_ptr<TVaultStream> stream = TVaultStream::OpenExisting(s, nameOf("read", i), 0x20);
              if (!stream) {
                ++failures;
                continue;
              }
              const std::vector<VaultFileTag> tags = stream->GetTags(0x8000, 0xCFFF);
              Bytes data(size_t(stream->Size()));
              stream->ReadBuffer(data.data(), int32_t(data.size()));
              stream->Close();
              if (data != dataOf(i) || tags.size() != 1 || tags[0].data != pattern(20, uint8_t(i))) ++failures;
              ++reads;
            }
        } catch (const Exception& e) {
          ADD_FAILURE() << "reader: " << e.what();
          ++failures;
        }
      });
    // The readers are joined before stop is set, so the writer is kept going for as long as
    // anything is being read.
    for (auto& r : readers) r.join();
    stop = true;
    writer.join();
    EXPECT_EQ(failures, 0);
    // Three readers, four passes and 24 files make 288 reads. A missing stream or an exception
    // cuts this count, so the test cannot pass with reads left out.
    EXPECT_EQ(reads, 3 * 4 * kFiles);
    s.Close();
  }
}

// A tag that pushes a file's inline data out of its header page: the file
// reads whole at once, after more writes and after a reopen.
TEST_F(VaultStorageTest, DataATagPushesOutOfItsHeaderPageStillReads) {
  struct Row {
    size_t size, tag;
    bool transactions;
  } rows[] = {{900, 20, false}, {900, 20, true}, {700, 250, false}, {400, 600, false}, {950, 8, true}};
  // Data and tag together come to between 920 and 1000 bytes in each row, close to the 1024-byte
  // page set by prepare. With another page size the rows would need new numbers to reach the same
  // case.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.size) + " bytes, tag of " + std::to_string(r.tag) +
                 (r.transactions ? ", transactions" : ""));
    TVaultStorage s;
    prepare(s);
    s.SetUseTransactions(r.transactions);
    s.Open(1);
    const Bytes data = pattern(r.size, uint8_t(r.size)), tag = pattern(r.tag, 3);
    writeFile(s, u"f", data);
    EXPECT_EQ(readFile(s, u"f"), data);
    s.SetFileTag(u"f", 0x8005, tag.data(), uint32_t(tag.size()));
    EXPECT_EQ(readFile(s, u"f"), data);
    {
      TVaultStream grow(s, u"f", 2);
      // The added data goes to the end, so reading the file back as the same bytes twice proves
      // that both the moved part and the new part are in place.
      grow.Seek64(0, TBaseVaultStream::soFromEnd);
      grow.WriteBuffer(data.data(), int32_t(data.size()));
      grow.Close();
    }
    Bytes twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    EXPECT_EQ(readFile(s, u"f"), twice);
    s.Close();
    s.Open(2);
    EXPECT_EQ(readFile(s, u"f"), twice);
    Bytes back(tag.size());
    EXPECT_EQ(s.GetFileTag(u"f", 0x8005, back.data(), uint32_t(back.size())), tag.size());
    EXPECT_EQ(back, tag);
    s.Close();
  }
}

TEST_F(VaultStorageTest, StorageEncryptionThroughStoragePassword) {
  const std::string secret = "a sentence that must not be seen on the disk";
  {
    TVaultStorage s;
    prepare(s);
    s.SetStorageEncryption(ecAES256_SHA256);
    s.SetStoragePassword(u"pass");
    s.Open(1);
    EXPECT_EQ(s.GetEncryption(), ecAES256_SHA256);
    writeFile(s, u"doc", Bytes(secret.begin(), secret.end()));
    s.SetFileTag(u"doc", 0x8001, secret.data(), uint32_t(secret.size()));
    s.Close();
  }
  // Searches the whole host file. The text was stored as content and as a tag, so this covers
  // both.
  EXPECT_FALSE(contains(test::readBytes(path), secret));
  {
    TVaultStorage s;
    prepare(s);
    s.SetStoragePassword(u"pass");
    // The kind of encryption is not set this time: it comes from the container, and only the
    // password has to be supplied.
    s.Open(2);
    EXPECT_TRUE(s.CheckPassword(u"pass"));
    EXPECT_FALSE(s.CheckPassword(u"other"));
    EXPECT_EQ(readFile(s, u"doc"), Bytes(secret.begin(), secret.end()));
    s.Close();
  }
  {
    TVaultStorage s;
    prepare(s);
    s.Open(2);  // no password: the header opens, the entries do not
    TVaultSearchRec rec;
    EXPECT_EQ(vaultErrorOf([&] { s.FindFirst(rec, u"*", 1); }).ErrorCode, -16);
    // A wrong password is raised with the storage left open.
    EXPECT_EQ(vaultErrorOf([&] { s.SetStoragePassword(u"nope"); }).ErrorCode, -16);
    // On an open storage the password takes effect at once, so after the refused one the right one
    // is enough to reach the entries, without closing and opening again.
    s.SetStoragePassword(u"pass");
    EXPECT_TRUE(s.FileExists(u"doc"));
    s.Close();
  }
  {
    TVaultStorage s;
    prepare(s);
    s.SetStoragePassword(u"nope");
    EXPECT_EQ(vaultErrorOf([&] { s.Open(2); }).ErrorCode, -16);
    // This Open raises and yet leaves the storage open. A caller that catches the error has to
    // supply the right password or call Close.
    EXPECT_TRUE(s.Active());
    s.Close();
  }
}

// ------------------------------------------------- the project document's use

TEST_F(VaultStorageTest, ProjectDocumentUse) {
  // Used for creating and for opening again: mode 3 makes the container the first time and opens
  // it the second. The settings come before Open because most of them are refused afterwards.
  auto setUp = [&](TVaultStorage& s) {
    s.SetAutoCompact(0);
    s.SetPageSize(1024);
    s.SetLogo(u"Mirravane Project file");
    s.SetUseTransactions(false);
    s.SetCaseSensitive(false);
    s.SetBuffering(1);
    s.SetFileName(name);
    s.Open(3);
  };
  const std::u16string settings = u"settings.dat";
  std::vector<std::u16string> pages;
  {
    TVaultStorage s;
    setUp(s);
    EXPECT_TRUE(VaultHostFileExists(name));
    EXPECT_EQ(s.PageSize(), 1024u);
    EXPECT_EQ(s.Logo(), u"Mirravane Project file");
    writeFile(s, settings, pattern(700, 1));
    s.ForceDirectories(u"http\\example.com\\docs");
    for (int i = 0; i < 40; ++i) {
      std::u16string page = u"http\\example.com\\docs\\p" + utf8ToUtf16(std::to_string(i)) + u".htm";
      pages.push_back(page);
      // Page i holds i * 300 bytes, so page 0 is empty and the largest has 11700. That covers the
      // empty file and files over several pages in one run.
      writeFile(s, page, pattern(size_t(i * 300), uint8_t(i)));
      std::u16string url = u"http://example.com/docs/p" + utf8ToUtf16(std::to_string(i)) + u".htm";
      // Tags are counted in bytes and a UTF-16 character takes two, hence the doubled length here
      // and the halved one when the tag is read back.
      s.SetFileTag(page, 0x8001, url.data(), uint32_t(url.size() * 2));
    }
    s.Close();
    EXPECT_FALSE(s.Active());
  }
  TVaultStorage s;
  setUp(s);
  EXPECT_EQ(s.Logo(), u"Mirravane Project file");
  EXPECT_TRUE(s.FileExists(u"SETTINGS.DAT"));
  EXPECT_FALSE(s.FileExists(u"http\\example.com\\nothing"));
  EXPECT_FALSE(s.FileExists(u"nowhere\\nothing"));
  EXPECT_EQ(readFile(s, settings, 0x20), pattern(700, 1));
  // Reading a page with its URL tag, as a listing does.
  TVaultSearchRec rec;
  size_t listed = 0;
  for (bool more = s.FindFirst(rec, u"http\\example.com\\docs\\*", 1); more; more = s.FindNext(rec)) {
    std::u16string page = u"http\\example.com\\docs\\" + rec.name;
    bool exists = false;
    uint32_t size = s.GetFileTagSize(page, 0x8001, exists);
    ASSERT_TRUE(exists);
    std::u16string url(size / 2, u'\0');
    EXPECT_EQ(s.GetFileTag(page, 0x8001, url.data(), size), size);
    // The address and the file name end alike, for instance in "p7.htm", so comparing that part
    // shows each page has its own tag and not a neighbour's.
    EXPECT_EQ(url.substr(url.size() - rec.name.size()), rec.name);
    ++listed;
  }
  s.FindClose(rec);
  EXPECT_EQ(listed, pages.size());
  // Delete half of the pages and an emptied folder; compact after the save.
  for (size_t i = 0; i < pages.size(); ++i)
    if (i % 2) s.DeleteFile(pages[i]);
  s.ForceDirectories(u"http\\gone\\deeper");
  // A folder with something in it is refused with -28, so folders have to be deleted from the
  // inside out.
  EXPECT_EQ(vaultErrorOf([&] { s.DeleteFile(u"http\\gone"); }).ErrorCode, -28);
  s.DeleteFile(u"http\\gone\\deeper");
  s.DeleteFile(u"http\\gone");
  EXPECT_FALSE(s.FileExists(u"http\\gone"));
  int64_t before = s.GetStorageSize();
  s.Compact();
  // Compaction must not make the container larger. An equal size is accepted, since the test does
  // not fix how many pages can be given back.
  EXPECT_LE(s.GetStorageSize(), before);
  s.Close();
  s.Open(3);
  // The pages with odd numbers were deleted, so the even ones are read, after compaction and a
  // reopen, to show that moving pages kept their content.
  for (size_t i = 0; i < pages.size(); i += 2) EXPECT_EQ(readFile(s, pages[i]), pattern(i * 300, uint8_t(i)));
  s.Close();
}

// ------------------------------------------------------------- custom events

// The caller's own cipher, hash and block codec, counting their calls.
struct CustomCodecs {
  // Counts by handler name. The handlers bound below capture this object, so it has to outlive
  // each storage it is bound to.
  std::map<std::string, int> calls;

  // XOR undoes itself, so one function both encrypts and decrypts, provided that it gets the same
  // key, a and b each time. The byte's index is mixed in, so equal bytes do not come out equal.
  // The test of keyLength avoids a remainder by zero when there is no key.
  static void keystream(const void* key, uint32_t keyLength, uint8_t* data, uint32_t size, uint32_t a, uint32_t b) {
    auto* k = static_cast<const uint8_t*>(key);
    for (uint32_t i = 0; i < size; ++i)
      data[i] ^= uint8_t((keyLength ? k[i % keyLength] : 0) + a * 7 + b * 13 + i * 29 + (i >> 8));
  }

  void bind(TVaultStorage& s) {
    s.OnDataEncrypt = [this](TVaultStorage&, const void* key, uint32_t keyLength, void* data, uint32_t size,
                             uint32_t a, uint32_t b, int32_t& result) {
      ++calls["encrypt"];
      keystream(key, keyLength, static_cast<uint8_t*>(data), size, a, b);
      result = 0;
    };
    s.OnDataDecrypt = [this](TVaultStorage&, const void* key, uint32_t keyLength, void* data, uint32_t size,
                             uint32_t a, uint32_t b, int32_t& result) {
      ++calls["decrypt"];
      keystream(key, keyLength, static_cast<uint8_t*>(data), size, a, b);
      result = 0;
    };
    s.OnHashCalculate = [this](TVaultStorage&, const void* buffer, uint32_t count, void* hash, int32_t& result) {
      ++calls["hash"];
      // EVP_Digest returns 1 on success, while the event's result is 0 for success, so the answer
      // is turned round here.
      result = EVP_Digest(buffer, count, static_cast<uint8_t*>(hash), nullptr, EVP_sha256(), nullptr) ? 0 : -1;
    };
    s.OnHashValidate = [this](TVaultStorage&, const void* buffer, uint32_t count, const void* hash, bool& valid,
                              int32_t& result) {
      ++calls["validate"];
      uint8_t made[32];
      result = EVP_Digest(buffer, count, made, nullptr, EVP_sha256(), nullptr) ? 0 : -1;
      valid = std::memcmp(made, hash, 32) == 0;
    };
    // Runs of equal bytes as (length, byte) pairs.
    s.OnCompress = [this](TVaultStorage&, const void* in, uint32_t inSize, void* out, uint32_t& outSize, int32_t,
                          int32_t& result) {
      ++calls["compress"];
      auto* src = static_cast<const uint8_t*>(in);
      auto* dst = static_cast<uint8_t*>(out);
      uint32_t n = 0;
      for (uint32_t i = 0; i < inSize;) {
        // A run ends at 255 so that its length fits in one byte; a longer one simply goes on as
        // the next pair. For example "AAAB" becomes 3, 'A', 1, 'B'.
        uint32_t run = 1;
        while (i + run < inSize && run < 255 && src[i + run] == src[i]) ++run;
        // outSize comes in as the room available and goes out as the bytes used. The check is made
        // before each pair, so nothing is written past the buffer; data with few repeats can grow
        // to twice its size and ends here.
        if (n + 2 > outSize) {
          result = -22;
          return;
        }
        dst[n++] = uint8_t(run);
        dst[n++] = src[i];
        i += run;
      }
      outSize = n;
      result = 0;
    };
    s.OnDecompress = [this](TVaultStorage&, const void* in, uint32_t inSize, void* out, uint32_t& outSize,
                            int32_t& result) {
      ++calls["decompress"];
      auto* src = static_cast<const uint8_t*>(in);
      auto* dst = static_cast<uint8_t*>(out);
      uint32_t n = 0;
      // Reads one pair at a time, and the test of i + 1 keeps a single byte left at the end from
      // being used as a length without its value.
      for (uint32_t i = 0; i + 1 < inSize; i += 2) {
        // Checked before the memset, so a length taken from the data cannot write beyond the room
        // the caller gave.
        if (n + src[i] > outSize) {
          result = -23;
          return;
        }
        std::memset(dst + n, src[i + 1], src[i]);
        n += src[i];
      }
      outSize = n;
      result = 0;
    };
  }
};

TEST_F(VaultStorageTest, CustomCipherHashAndCompressionEvents) {
  Bytes runs;
  // Runs of 40 to 89 equal bytes, each of which the codec above packs into a single pair, so the
  // data compresses well.
  for (int i = 0; i < 200; ++i) runs.insert(runs.end(), size_t(40 + i % 50), uint8_t('A' + i % 26));
  const std::string marker = "plain words that must stay hidden";
  runs.insert(runs.end(), marker.begin(), marker.end());
  CustomCodecs codecs;
  {
    TVaultStorage s;
    prepare(s);
    codecs.bind(s);
    s.SetStorageEncryption(ecCustom256);
    s.SetStoragePassword(u"key");
    s.Open(1);
    EXPECT_EQ(s.GetEncryption(), ecCustom256);
    // The long form of the constructor sets compression for this stream alone. Its last argument
    // gives the pages in a block, since a custom kind has no default, and GetFileCompression
    // confirms the 4 below.
    TVaultStream stream(s, u"packed", true, true, true, false, true, u"", ecNoEncryption, 0, crCustom, 0, 4);
    stream.WriteBuffer(runs.data(), int32_t(runs.size()));
    stream.Close();
    TVaultCompression kind = crNoCompression;
    uint32_t level = 0, pagesPerBlock = 0;
    s.GetFileCompression(u"packed", kind, level, pagesPerBlock);
    EXPECT_EQ(kind, crCustom);
    EXPECT_EQ(pagesPerBlock, 4u);
    s.Close();
  }
  EXPECT_GT(codecs.calls["hash"], 0);
  EXPECT_GT(codecs.calls["encrypt"], 0);
  EXPECT_GT(codecs.calls["compress"], 0);
  EXPECT_FALSE(contains(test::readBytes(path), marker));
  {
    TVaultStorage s;
    prepare(s);
    // Bound again because handlers belong to the storage object and not to the container. They
    // have to be in place before Open, which already needs the cipher and the hash.
    codecs.bind(s);
    s.SetStoragePassword(u"key");
    s.Open(2);
    EXPECT_EQ(readFile(s, u"packed"), runs);
    s.Close();
  }
  EXPECT_GT(codecs.calls["validate"], 0);
  EXPECT_GT(codecs.calls["decrypt"], 0);
  EXPECT_GT(codecs.calls["decompress"], 0);
  {
    TVaultStorage s;
    prepare(s);
    codecs.bind(s);
    s.SetStoragePassword(u"other");
    // The wrong password is noticed with the caller's own cipher and hash too, and gives the same
    // -16 as the built-in kinds.
    EXPECT_EQ(vaultErrorOf([&] { s.Open(2); }).ErrorCode, -16);
    s.Close();
  }
}

}  // namespace
}  // namespace mv
