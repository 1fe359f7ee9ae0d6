#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/test_support.h"

using namespace mv;
namespace fs = std::filesystem;

namespace {

class RegistryStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mv_registry_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    folder_ = dir_ + "/registry";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string fileText(RegistryHive hive) const {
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
    reg.writeString(HKCU, "\\Software\\Mirravane\\Entry", "", "C:\\path \"quoted\"");
    reg.writeString(HKCU, "Software\\Mirravane\\Entry", "Service", "/opt/mirravane/");
    reg.writeBinary(HKCU, "Software\\Mirravane\\Entry", "Contexts", std::string(1, '\x10'));
    reg.writeDword(HKCU, "Software\\Mirravane", "Count", 10);
  }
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  RegistryStore again(folder_);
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
  EXPECT_EQ(reg.subKeyNames(HKCR, ""), (std::vector<std::string>{".mrv", "Mirravane Project File"}));
  EXPECT_EQ(reg.subKeyNames(HKCR, "Mirravane Project File\\Shell\\Open"),
            (std::vector<std::string>{"Command", "ddeexec"}));
  EXPECT_EQ(reg.valueNames(HKCR, "Mirravane Project File\\Shell\\Open\\ddeexec"),
            (std::vector<std::string>{""}));

  EXPECT_TRUE(reg.deleteKey(HKCR, "MIRRAVANE PROJECT FILE\\shell"));
  EXPECT_FALSE(reg.keyExists(HKCR, "Mirravane Project File\\Shell\\Open\\Command"));
  EXPECT_TRUE(reg.keyExists(HKCR, "Mirravane Project File"));
  EXPECT_FALSE(reg.deleteKey(HKCR, "Mirravane Project File\\Shell"));
  // A key whose name only begins like the deleted one stays.
  reg.createKey(HKCR, ".mrvx");
  EXPECT_TRUE(reg.deleteKey(HKCR, ".mrv"));
  EXPECT_TRUE(reg.keyExists(HKCR, ".mrvx"));

  reg.writeString(HKCU, "A", "v", "1");
  reg.writeString(HKCU, "A", "V", "2");  // names without case: replaced
  EXPECT_EQ(reg.valueNames(HKCU, "A"), (std::vector<std::string>{"v"}));
  EXPECT_EQ(reg.readString(HKCU, "a", "v"), "2");
  EXPECT_TRUE(reg.deleteValue(HKCU, "A", "V"));
  EXPECT_FALSE(reg.deleteValue(HKCU, "A", "v"));
  EXPECT_TRUE(reg.valueNames(HKCU, "A").empty());
  EXPECT_THROW(reg.createKey(HKCU, "\\"), ERegistryError);
}

TEST_F(RegistryStoreTest, ParsesHandWrittenFilesAndKeepsTextWithLineBreaks) {
  fs::create_directories(folder_);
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
  EXPECT_EQ(reg.readBinary(HKCU, key, "Blob"), std::string("\x01\x02\x03"));
  EXPECT_FALSE(reg.valueExists(HKCU, key, "Broken"));
  EXPECT_EQ(reg.readString(HKCU, key, "Text"), "AB");

  reg.writeString(HKCU, "Multi", "Lines", "one\r\ntwo");
  EXPECT_NE(fileText(HKCU).find("\"Lines\"=hex(1):6f,6e,65,0d,0a,74,77,6f,00\r\n"), std::string::npos);
  EXPECT_EQ(RegistryStore(folder_).readString(HKCU, "Multi", "Lines"), "one\r\ntwo");
}

TEST_F(RegistryStoreTest, AReadOnlyHiveRefusesChangesAndStaysAsItWas) {
  RegistryStore reg(folder_);
  reg.writeString(HKLM, "Software\\Old", "X", "1");
  std::string before = fileText(HKLM);
  ASSERT_EQ(::chmod(reg.hiveFile(HKLM).c_str(), 0444), 0);
  EXPECT_THROW(reg.writeString(HKLM, "Software\\New", "X", "1"), ERegistryError);
  EXPECT_THROW(reg.deleteKey(HKLM, "Software\\Old"), ERegistryError);
  EXPECT_EQ(fileText(HKLM), before);
  EXPECT_EQ(reg.readString(HKLM, "Software\\Old", "X"), "1");
  // Other hives stay writable.
  reg.writeString(HKCU, "Software\\New", "X", "1");
  EXPECT_EQ(reg.readString(HKCU, "Software\\New", "X"), "1");
}

TEST_F(RegistryStoreTest, DefaultFolderFollowsTheEnvironment) {
  {
    test::EnvGuard reg("MIRRAVANE_REGISTRY_DIR", folder_.c_str());
    EXPECT_EQ(RegistryStore::defaultFolder(), folder_);
  }
  test::EnvGuard reg("MIRRAVANE_REGISTRY_DIR", nullptr);
  test::EnvGuard cfg("XDG_CONFIG_HOME", dir_.c_str());
  EXPECT_EQ(RegistryStore::defaultFolder(), dir_ + "/Mirravane/registry");
}
