/*
 * Checks what callers of a file layer may rely on, first against real files in a temporary folder,
 * then against the fake layer, which can be told to fail. A missing file reads as nothing, while
 * other failures throw ESystemError with the errno that errorOf() hands back for comparison.
 * Stamps link the calls: the one write() returns must equal what read() and status() report next,
 * and must differ after a further write.
 */
#include "platform/file_layer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/file_layer_fake.h"
#include "platform/test_support.h"

using namespace mv;
using mv::test::TempDir;
namespace fs = std::filesystem;

namespace {

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission bits and drops the file type, so results compare directly with values
  // such as 0600u.
  return st.st_mode & 07777;
}

// The errno of what fn throws; 0 when it throws nothing.
template <class Fn>
int errorOf(Fn fn) {
  try {
    // Only ESystemError is turned into a number; another exception type passes through and fails
    // the test.
    fn();
  } catch (const ESystemError& e) {
    return e.error();
  }
  return 0;
}

}  // namespace

TEST(SystemFileLayer, MissingIsNothingUnreadableIsAnError) {
  TempDir dir;
  FileLayer& files = systemFileLayer();
  const std::string path = dir.path() + "/config.dat";
  EXPECT_EQ(files.read(path), std::nullopt);
  EXPECT_EQ(files.status(path), std::nullopt);

  const FileStamp first = files.write(path, "one", 0600);
  EXPECT_EQ(modeOf(path), 0600u);
  auto content = files.read(path);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->bytes, "one");
  EXPECT_EQ(content->stamp, first);
  EXPECT_EQ(files.status(path)->stamp, first);
  EXPECT_EQ(files.status(path)->mode, 0600u);
  // Writing over a file of mode 0600 with 0644 must change the mode too, not just the bytes.
  const FileStamp second = files.write(path, "two!", 0644);
  EXPECT_NE(second, first);
  EXPECT_EQ(files.read(path)->bytes, "two!");
  EXPECT_EQ(modeOf(path), 0644u);

  // Something that is no file is no empty file either.
  fs::create_directory(dir.path() + "/folder");
  EXPECT_EQ(errorOf([&] { (void)files.read(dir.path() + "/folder"); }), EISDIR);
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  // Opening a FIFO without a writer normally blocks, so a layer that opened it in the plain way
  // would hang here instead of reporting EINVAL.
  EXPECT_EQ(errorOf([&] { (void)files.read(dir.path() + "/fifo"); }), EINVAL);
  // A write that cannot complete leaves the file as it was and says why.
  try {
    files.write(dir.path() + "/no/such/file", "x", 0600);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const ESystemError& e) {
    EXPECT_EQ(e.error(), ENOENT);
    EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
  }
}

TEST(SystemFileLayer, MakeFolderCreatesPrivateLevelsAndLeavesExistingOnes) {
  TempDir dir;
  FileLayer& files = systemFileLayer();
  const std::string settings = dir.path() + "/Mirravane";
  fs::create_directory(settings);
  // Set outright because the umask affects the mode create_directory leaves.
  ASSERT_EQ(::chmod(settings.c_str(), 0755), 0);
  files.makeFolder(settings + "/registry/deeper");
  EXPECT_EQ(modeOf(settings), 0755u);
  EXPECT_EQ(modeOf(settings + "/registry"), 0700u);
  EXPECT_EQ(modeOf(settings + "/registry/deeper"), 0700u);
  files.makeFolder(settings + "/registry");  // exists: nothing to do
  test::writeFile(dir.path() + "/file", "x");
  EXPECT_EQ(errorOf([&] { files.makeFolder(dir.path() + "/file/sub"); }), ENOTDIR);
}

TEST(FakeFileLayer, FailsChosenOperationsAndCountsWrites) {
  FakeFileLayer files;
  files.putFile("/cfg/config.dat", "[S]\r\n");
  EXPECT_TRUE(files.folderExists("/cfg"));
  EXPECT_EQ(files.read("/cfg/config.dat")->bytes, "[S]\r\n");
  EXPECT_EQ(files.read("/cfg/other"), std::nullopt);
  // The fake creates no parent folder on write, like the real layer above.
  EXPECT_EQ(errorOf([&] { files.write("/nowhere/x", "", 0600); }), ENOENT);

  files.fail(FakeFileLayer::Op::Read, "/cfg/config.dat", EIO);
  files.fail(FakeFileLayer::Op::Write, "/cfg/config.dat", EACCES);
  EXPECT_EQ(errorOf([&] { (void)files.read("/cfg/config.dat"); }), EIO);
  EXPECT_EQ(errorOf([&] { files.write("/cfg/config.dat", "new", 0600); }), EACCES);
  // The refused write must leave the bytes alone and not be counted; putFile() above is not
  // counted either.
  EXPECT_EQ(files.fileBytes("/cfg/config.dat"), "[S]\r\n");
  EXPECT_EQ(files.writes(), 0);
  files.clearFailures();
  const FileStamp before = files.status("/cfg/config.dat")->stamp;
  EXPECT_NE(files.write("/cfg/config.dat", "new", 0644), before);
  EXPECT_EQ(files.fileMode("/cfg/config.dat"), 0644u);
  EXPECT_EQ(files.writes("/cfg/config.dat"), 1);
}
