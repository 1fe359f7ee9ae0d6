/*
 * Checks the registry store against the exact text and modes of its hive files. One fixture works
 * in a temporary folder on the real disk, for file text, permission bits and the environment. The
 * other puts a fake file layer under the store, so that read and write errors can be set and
 * writes counted. Many tests open a second store on the same folder: it starts with nothing in
 * memory, so its answers have to come from the file that the first store wrote.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_layer_fake.h"
#include "platform/test_support.h"

using namespace mv;
namespace fs = std::filesystem;

namespace {

// Gives a test a folder of its own on disk. folder_ is only a path below dir_ and is not created
// here, so a store's first write has to make it.
class RegistryStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/mv_registry_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    folder_ = dir_ + "/registry";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string fileText(RegistryHive hive) const {
    // The temporary store serves only to name the file. Binary mode keeps CR LF as it stands, and
    // a file that cannot be opened gives the empty text.
    std::ifstream in(RegistryStore(folder_).hiveFile(hive), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_, folder_;
};

constexpr auto HKCU = RegistryHive::CurrentUser;
constexpr auto HKLM = RegistryHive::LocalMachine;
constexpr auto HKCR = RegistryHive::ClassesRoot;

}  // namespace

TEST_F(RegistryStoreTest, WritesRegedit4TextAndReadsItBackInAnotherStore) {
  {
    RegistryStore reg(folder_);
    // The leading "\" adds no level: this and the next write land in the same key.
    reg.writeString(HKCU, "\\Software\\Mirravane\\Entry", "", "C:\\path \"quoted\"");
    reg.writeString(HKCU, "Software\\Mirravane\\Entry", "Service", "/opt/mirravane/");
    reg.writeBinary(HKCU, "Software\\Mirravane\\Entry", "Contexts", std::string(1, '\x10'));
    reg.writeDword(HKCU, "Software\\Mirravane", "Count", 10);
  }
  // Keys come out by path, not in the order of writing: Mirravane, written last with its Count,
  // stands before its subkey Entry. Software, never written to, still gets a line as a missing
  // level. Values keep the order of writing, 10 becomes 0000000a, and "\" and quotes inside text
  // get a "\" in front.
  EXPECT_EQ(fileText(HKCU),
            "REGEDIT4\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Mirravane]\r\n"
            "\"Count\"=dword:0000000a\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Mirravane\\Entry]\r\n"
            "@=\"C:\\\\path \\\"quoted\\\"\"\r\n"
            "\"Service\"=\"/opt/mirravane/\"\r\n"
            "\"Contexts\"=hex:10\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(RegistryStore(folder_).hiveFile(HKCU).c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  RegistryStore again(folder_);
  // Key paths and value names are spelled in another case than in the file, and must still be
  // found.
  EXPECT_EQ(again.readString(HKCU, "SOFTWARE\\mirravane\\entry", ""), "C:\\path \"quoted\"");
  EXPECT_EQ(again.readString(HKCU, "Software\\Mirravane\\Entry", "service"), "/opt/mirravane/");
  EXPECT_EQ(again.readBinary(HKCU, "Software\\Mirravane\\Entry", "Contexts"), std::string(1, '\x10'));
  EXPECT_EQ(again.readDword(HKCU, "Software\\Mirravane", "Count"), 10u);
  // Another type, another hive or a missing name gives nothing.
  EXPECT_EQ(again.readString(HKCU, "Software\\Mirravane", "Count"), std::nullopt);
  EXPECT_EQ(again.readString(HKLM, "Software\\Mirravane\\Entry", ""), std::nullopt);
  EXPECT_EQ(again.readString(HKCU, "Software\\Mirravane\\Entry", "Nope"), std::nullopt);
  EXPECT_FALSE(again.keyExists(HKCR, "Software"));
}

TEST_F(RegistryStoreTest, KeysAreCreatedEnumeratedAndDeletedWithTheirSubKeys) {
  RegistryStore reg(folder_);
  reg.createKey(HKCR, ".mrv");
  reg.createKey(HKCR, "Mirravane Project File\\Shell\\Open\\Command");
  reg.writeString(HKCR, "Mirravane Project File\\Shell\\Open\\ddeexec", "", "OpenFile=%1");
  EXPECT_TRUE(reg.keyExists(HKCR, "mirravane project file\\SHELL"));
  // The empty path stands for the hive itself and lists its top level.
  EXPECT_EQ(reg.subKeyNames(HKCR, ""), (std::vector<std::string>{".mrv", "Mirravane Project File"}));
  EXPECT_EQ(reg.subKeyNames(HKCR, "Mirravane Project File\\Shell\\Open"),
            (std::vector<std::string>{"Command", "ddeexec"}));
  // A default value is listed under its empty name, so this list has one entry and is not empty.
  EXPECT_EQ(reg.valueNames(HKCR, "Mirravane Project File\\Shell\\Open\\ddeexec"),
            (std::vector<std::string>{""}));

  EXPECT_TRUE(reg.deleteKey(HKCR, "MIRRAVANE PROJECT FILE\\shell"));
  // Two levels below the deleted key: the whole branch has to go, while the parent checked next
  // stays.
  EXPECT_FALSE(reg.keyExists(HKCR, "Mirravane Project File\\Shell\\Open\\Command"));
  EXPECT_TRUE(reg.keyExists(HKCR, "Mirravane Project File"));
  EXPECT_FALSE(reg.deleteKey(HKCR, "Mirravane Project File\\Shell"));
  // A key whose name only begins like the deleted one stays.
  reg.createKey(HKCR, ".mrvx");
  // ".mrvx" starts with the four characters of ".mrv". A deletion that compared bare prefixes,
  // without the "\" after the key, would take it too.
  EXPECT_TRUE(reg.deleteKey(HKCR, ".mrv"));
  EXPECT_TRUE(reg.keyExists(HKCR, ".mrvx"));

  reg.writeString(HKCU, "A", "v", "1");
  reg.writeString(HKCU, "A", "V", "2");  // names without case: replaced
  // Replacing keeps the spelling of the first write, "v", and takes the data of the second, "2".
  EXPECT_EQ(reg.valueNames(HKCU, "A"), (std::vector<std::string>{"v"}));
  EXPECT_EQ(reg.readString(HKCU, "a", "v"), "2");
  EXPECT_TRUE(reg.deleteValue(HKCU, "A", "V"));
  EXPECT_FALSE(reg.deleteValue(HKCU, "A", "v"));
  EXPECT_TRUE(reg.valueNames(HKCU, "A").empty());
  // Without its leading "\" this path has no level left to create, which is an error and not an
  // empty success.
  EXPECT_THROW(reg.createKey(HKCU, "\\"), ERegistryError);
}

TEST_F(RegistryStoreTest, ParsesHandWrittenFilesAndKeepsTextWithLineBreaks) {
  // An output stream makes no folders, so the folder must exist before the file is opened.
  fs::create_directories(folder_);
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // store reads it. Lines end in a bare LF here, which the store has to accept although it writes
  // CR LF.
  std::ofstream(folder_ + "/HKEY_CURRENT_USER.reg")
      << "REGEDIT4\n\n; comment\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
         "\"ProxyServer\"=\"http=proxy:8080;ftp=other:21\"\n"
         "\"ProxyEnable\"=dword:00000001\n"
         "\"Blob\"=hex:01,02,\\\n  03\n"
         "\"Broken\"=what\n"
         "\"Text\"=hex(1):41,42,00\n";
  RegistryStore reg(folder_);
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  EXPECT_EQ(reg.readString(HKCU, key, "ProxyServer"), "http=proxy:8080;ftp=other:21");
  EXPECT_EQ(reg.readDword(HKCU, key, "ProxyEnable"), 1u);
  // The hex list runs over two lines joined by the "\" at the end of the first: 01,02 and then 03.
  EXPECT_EQ(reg.readBinary(HKCU, key, "Blob"), std::string("\x01\x02\x03"));
  EXPECT_FALSE(reg.valueExists(HKCU, key, "Broken"));
  // hex(1) is a string given as bytes: 41 and 42 are "AB", and the closing 00 is the terminator,
  // not part of the value.
  EXPECT_EQ(reg.readString(HKCU, key, "Text"), "AB");

  reg.writeString(HKCU, "Multi", "Lines", "one\r\ntwo");
  // A quoted value has to fit on one line, so text with a line break goes out as hex(1): 6f,6e,65
  // is "one", 0d,0a the break, 74,77,6f "two", 00 the terminator.
  EXPECT_NE(fileText(HKCU).find("\"Lines\"=hex(1):6f,6e,65,0d,0a,74,77,6f,00\r\n"), std::string::npos);
  EXPECT_EQ(RegistryStore(folder_).readString(HKCU, "Multi", "Lines"), "one\r\ntwo");
}

TEST_F(RegistryStoreTest, AReadOnlyHiveRefusesChangesAndStaysAsItWas) {
  RegistryStore reg(folder_);
  reg.writeString(HKLM, "Software\\Old", "X", "1");
  std::string before = fileText(HKLM);
  // Mode 0444 leaves no write bit for anyone, which is the store's mark of a read-only hive.
  ASSERT_EQ(::chmod(reg.hiveFile(HKLM).c_str(), 0444), 0);
  EXPECT_THROW(reg.writeString(HKLM, "Software\\New", "X", "1"), ERegistryError);
  EXPECT_THROW(reg.deleteKey(HKLM, "Software\\Old"), ERegistryError);
  EXPECT_EQ(fileText(HKLM), before);
  // The refused changes must not linger in memory either: the deleted key still answers.
  EXPECT_EQ(reg.readString(HKLM, "Software\\Old", "X"), "1");
  // Other hives stay writable.
  reg.writeString(HKCU, "Software\\New", "X", "1");
  EXPECT_EQ(reg.readString(HKCU, "Software\\New", "X"), "1");
}

TEST_F(RegistryStoreTest, DefaultFolderFollowsTheEnvironment) {
  {
    // The block ends this guard before the next one is made for the same variable. This variable
    // names the folder itself, while XDG_CONFIG_HOME below gets "/Mirravane/registry" added.
    test::EnvGuard reg("MIRRAVANE_REGISTRY_DIR", folder_.c_str());
    EXPECT_EQ(RegistryStore::defaultFolder(), folder_);
  }
  test::EnvGuard reg("MIRRAVANE_REGISTRY_DIR", nullptr);
  test::EnvGuard cfg("XDG_CONFIG_HOME", dir_.c_str());
  EXPECT_EQ(RegistryStore::defaultFolder(), dir_ + "/Mirravane/registry");
}

namespace {

// A store over the fake file layer, its hives in /reg.
class RegistryOnFakeFilesTest : public ::testing::Test {
protected:
  std::string file(RegistryHive hive) const { return reg_.hiveFile(hive); }
  std::string text(RegistryHive hive) const { return files_.fileBytes(file(hive)).value_or(""); }

  // Must stay declared before reg_: members are built in this order and destroyed in reverse, and
  // the store holds a reference to the layer.
  FakeFileLayer files_;
  RegistryStore reg_{"/reg", &files_};
};

// The errno texts an ERegistryError from fn carries; empty when it throws nothing.
template <class Fn>
std::string registryError(Fn fn) {
  // Another kind of exception is not caught, so it fails the test instead of passing for a
  // registry error.
  try {
    fn();
  } catch (const ERegistryError& e) {
    return e.what();
  }
  return {};
}

}  // namespace

TEST_F(RegistryOnFakeFilesTest, AnUnreadableHiveIsAnErrorAndIsNeverWrittenOver) {
  const std::string hive = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kept]\r\n\"Value\"=\"mine\"\r\n";
  // A refused permission and a device error are both unlike a missing file: treating either as an
  // empty hive would let the next write wipe the user's keys.
  for (int error : {EACCES, EIO}) {
    files_.putFile(file(HKCU), hive);
    files_.fail(FakeFileLayer::Op::Read, file(HKCU), error);
    // A new store for each error, so that the hive is first loaded while reading fails.
    RegistryStore reg("/reg", &files_);
    const std::string cause = std::strerror(error);
    // The list is built first, so all five calls have run before the first message is checked.
    // Reads and changes alike must name the cause and the file.
    for (const std::string& message : {
             registryError([&] { (void)reg.readString(HKCU, "Software\\Kept", "Value"); }),
             registryError([&] { (void)reg.keyExists(HKCU, "Software"); }),
             registryError([&] { reg.writeString(HKCU, "Software\\New", "X", "1"); }),
             registryError([&] { reg.createKey(HKCU, "Software\\Other"); }),
             registryError([&] { (void)reg.deleteKey(HKCU, "Software\\Kept"); }),
         }) {
      EXPECT_NE(message.find(cause), std::string::npos) << "\"" << message << "\"";
      EXPECT_NE(message.find(file(HKCU)), std::string::npos) << message;
    }
    {
      // The refused write leaves nothing pending, so commit() must end the batch without throwing;
      // an exception here would fail the test.
      RegistryStore::Batch batch(reg);
      EXPECT_THROW(reg.writeString(HKCU, "Software\\New", "X", "1"), ERegistryError);
      batch.commit();
    }
    EXPECT_EQ(files_.writes(file(HKCU)), 0);
    EXPECT_EQ(text(HKCU), hive);
    // Asking why throws nothing; a hive without a file is no error.
    EXPECT_NE(reg.readError(HKCU).find(cause), std::string::npos) << reg.readError(HKCU);
    EXPECT_EQ(reg.readError(HKLM), "");
    // Other hives are not touched by it; once readable, the hive is there as it was.
    reg.writeString(HKLM, "Software\\New", "X", "1");
    files_.clearFailures();
    // The same store that failed before must try the file again rather than remember the failure.
    EXPECT_EQ(reg.readString(HKCU, "Software\\Kept", "Value"), "mine");
    EXPECT_EQ(reg.readError(HKCU), "");
  }
}

TEST_F(RegistryOnFakeFilesTest, LinesItCannotReadAreWrittenBackAsTheyWere) {
  // Holds the forms the store has to carry along unread: lines before any key, a bad hex list on
  // one line and over two, one whose last "\" takes in the blank line after it, and a removal
  // section with a value below it.
  const std::string hand =
      "REGEDIT4\n"
      "; before any key\n"
      "\"Loose\"=\"no key\"\n"
      "\n[HKEY_CURRENT_USER\\Software\\Mirravane]\n"
      "\"Weird\"=hex(2):zz,00\n"
      "; a comment\n"
      "\"Good\"=dword:00000002\n"
      "\"Spread\"=hex(7):41,\\\n"
      "  zz,00\n"
      "\"Open\"=hex:01,zz\\\n"
      "\n[-HKEY_CURRENT_USER\\Software\\Gone]\n"
      "\"Under\"=\"a removed key\"\n";
  files_.putFile(file(HKCU), hand);
  EXPECT_FALSE(reg_.valueExists(HKCU, "Software\\Mirravane", "Weird"));
  EXPECT_EQ(reg_.valueNames(HKCU, "Software\\Mirravane"), (std::vector<std::string>{"Good"}));
  reg_.writeString(HKCU, "Software\\Mirravane", "New", "1");
  // The removal section is no key of the store, so it moves to the front with the value under it
  // and joins the loose lines there. The blank line after "Open" belongs to that value, being its
  // continuation, and stays with it. Line ends become CR LF, and the new value goes last in its
  // key.
  EXPECT_EQ(text(HKCU),
            "REGEDIT4\r\n"
            "; before any key\r\n"
            "\"Loose\"=\"no key\"\r\n"
            "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
            "\"Under\"=\"a removed key\"\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Mirravane]\r\n"
            "\"Weird\"=hex(2):zz,00\r\n"
            "; a comment\r\n"
            "\"Good\"=dword:00000002\r\n"
            "\"Spread\"=hex(7):41,\\\r\n"
            "  zz,00\r\n"
            "\"Open\"=hex:01,zz\\\r\n"
            "\r\n"
            "\"New\"=\"1\"\r\n");
  // Read and written again, the text stays the same.
  const std::string written = text(HKCU);
  // Text the store has written must be a fixed point, or unread lines would drift a little with
  // every rewrite.
  EXPECT_EQ(RegistryStore::format(HKCU, RegistryStore::parse(written)), written);
  RegistryStore again("/reg", &files_);
  // Going to "2" and back forces two real rewrites; writing "1" at once would change nothing and
  // so write nothing.
  again.writeString(HKCU, "Software\\Mirravane", "New", "2");
  again.writeString(HKCU, "Software\\Mirravane", "New", "1");
  EXPECT_EQ(text(HKCU), written);
}

TEST_F(RegistryOnFakeFilesTest, AChangeIsWrittenOnlyWhenItChangesSomethingOncePerBatch) {
  reg_.writeString(HKCU, "Software\\A", "X", "1");
  // The counts below build on this one, so the test stops here if it is off.
  ASSERT_EQ(files_.writes(file(HKCU)), 1);
  // Nothing changes: nothing is written.
  reg_.writeString(HKCU, "software\\a", "x", "1");
  reg_.createKey(HKCU, "Software\\A");
  EXPECT_FALSE(reg_.deleteKey(HKCU, "Software\\Missing"));
  EXPECT_FALSE(reg_.deleteValue(HKCU, "Software\\A", "Missing"));
  EXPECT_EQ(files_.writes(file(HKCU)), 1);

  {
    RegistryStore::Batch outer(reg_);
    for (int i = 0; i < 50; ++i) reg_.writeDword(HKCU, "Software\\A", "N" + std::to_string(i), i);
    {
      RegistryStore::Batch inner(reg_);
      reg_.writeString(HKLM, "Software\\B", "Y", "2");
      inner.commit();  // the outer batch still holds the writes
    }
    EXPECT_EQ(reg_.readDword(HKCU, "Software\\A", "N49"), 49u);  // seen before it is written
    // Counts the writes of all files: still just the one from before the batch, although two hives
    // have changes waiting.
    EXPECT_EQ(files_.writes(), 1);
    outer.commit();
  }
  // Fifty changed values cost one write: 1 before the batch, 2 after it.
  EXPECT_EQ(files_.writes(file(HKCU)), 2);
  EXPECT_EQ(files_.writes(file(HKLM)), 1);
  {
    RegistryStore::Batch ended(reg_);  // ended by its destructor: written too
    reg_.deleteValue(HKCU, "Software\\A", "N0");
  }
  EXPECT_EQ(files_.writes(file(HKCU)), 3);
  EXPECT_EQ(RegistryStore("/reg", &files_).readDword(HKCU, "Software\\A", "N0"), std::nullopt);
}

TEST_F(RegistryOnFakeFilesTest, AFailedWriteLeavesTheHiveAsItIsOnDisk) {
  reg_.writeString(HKCU, "Software\\A", "X", "1");
  const std::string before = text(HKCU);
  // The failure stays set to the end of the test, so it hits the batch below as well as the single
  // write.
  files_.fail(FakeFileLayer::Op::Write, file(HKCU), ENOSPC);
  const std::string message = registryError([&] { reg_.writeString(HKCU, "Software\\A", "X", "2"); });
  EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
  EXPECT_EQ(reg_.readString(HKCU, "Software\\A", "X"), "1");
  // A batch: the hive that fails drops the batch's changes, the others are written.
  try {
    RegistryStore::Batch batch(reg_);
    reg_.writeString(HKCU, "Software\\A", "X", "3");
    reg_.writeString(HKLM, "Software\\B", "Y", "3");
    batch.commit();
    // Reached only when commit() did not throw.
    ADD_FAILURE() << "the failed write was not reported";
  } catch (const ERegistryError& e) {
    EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
  }
  EXPECT_EQ(text(HKCU), before);
  EXPECT_EQ(reg_.readString(HKCU, "Software\\A", "X"), "1");
  // HKEY_LOCAL_MACHINE has to be written although the other hive of the same batch failed.
  EXPECT_EQ(reg_.readString(HKLM, "Software\\B", "Y"), "3");
}

TEST_F(RegistryOnFakeFilesTest, AHiveChangedByAnotherStoreIsReadAgain) {
  RegistryStore other("/reg", &files_);
  // Makes reg_ look while there is no file yet; the next lookup must notice that one has appeared
  // since.
  EXPECT_FALSE(reg_.keyExists(HKCU, "Software\\A"));
  other.writeString(HKCU, "Software\\A", "X", "1");
  EXPECT_EQ(reg_.readString(HKCU, "Software\\A", "X"), "1");
  // reg_ rewrites the whole hive, so it must have taken in X from the other store, or this write
  // would lose it.
  reg_.writeString(HKCU, "Software\\A", "Y", "2");
  EXPECT_EQ(other.valueNames(HKCU, "Software\\A"), (std::vector<std::string>{"X", "Y"}));
}

TEST_F(RegistryOnFakeFilesTest, TwentyThousandKeysAreReadAndWrittenInOnePass) {
  // A search through the keys per key took 94 s per load at this size.
  constexpr int kKeys = 20000;
  {
    // Without the batch each of the 20000 writes would rewrite the whole file.
    RegistryStore::Batch batch(reg_);
    for (int i = 0; i < kKeys; ++i)
      reg_.writeString(HKCU, "Software\\Many\\Key" + std::to_string(i), "", std::to_string(i));
    batch.commit();
  }
  EXPECT_EQ(files_.writes(), 1);
  RegistryStore fresh("/reg", &files_);
  EXPECT_EQ(fresh.subKeyNames(HKCU, "Software\\Many").size(), static_cast<size_t>(kKeys));
  int found = 0;
  for (int i = 0; i < kKeys; i += 7)
    found += fresh.readString(HKCU, "SOFTWARE\\many\\key" + std::to_string(i), "") == std::to_string(i);
  // Steps of 7 from 0 to 19999 touch 2858 keys, which is 20006 / 7; adding 6 rounds the division
  // up.
  EXPECT_EQ(found, (kKeys + 6) / 7);
  EXPECT_TRUE(fresh.deleteKey(HKCU, "Software\\Many"));
  // Software was made only as a missing level, yet it is a key in its own right and outlives its
  // last subkey.
  EXPECT_EQ(text(HKCU), "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n");
}

TEST_F(RegistryStoreTest, TheRegistryFolderIsPrivateAndAnExistingSettingsFolderKeepsItsMode) {
  const std::string settings = dir_ + "/Mirravane";
  fs::create_directory(settings);
  // Set outright, because the mode a new folder gets depends on the umask.
  ASSERT_EQ(::chmod(settings.c_str(), 0755), 0);
  RegistryStore reg(settings + "/registry");
  reg.writeString(HKCU, "Software\\A", "X", "1");
  struct stat st {};
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  // Only the missing last level may be made private; the folder above it was there before and
  // keeps 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((settings + "/registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(reg.hiveFile(HKCU).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
