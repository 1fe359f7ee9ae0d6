/*
 * Exercises the socket helpers with real folders and sockets under a temporary runtime folder,
 * which TempRuntimeDir also puts in XDG_RUNTIME_DIR. The folder tests cover which path is chosen
 * and what ensurePrivateFolder() repairs or refuses. The connection tests tell nobody listening,
 * an invalid UniqueFd, from errors that throw, and then run both ends of one connection in this
 * process.
 */
#include "platform/local_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/dde_test_support.h"

using namespace mv;
using namespace std::chrono_literals;

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st{};
  // lstat() looks at the name itself, so a link would not pass for its target. The file type stays
  // in the result; callers mask with 0777.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

}  // namespace

TEST(LocalSocketFolder, RuntimeFolderOrPrivateFallback) {
  TempRuntimeDir rt;
  const std::string uid = std::to_string(::geteuid());
  EXPECT_EQ(localSocketFolderPath(), rt.path() + "/mirravane");
  EXPECT_EQ(localSocketFolderPathFor(rt.path(), "/base"), rt.path() + "/mirravane");
  EXPECT_EQ(localSocketFolderPathFor("", "/base"), "/base/mirravane-" + uid);
  EXPECT_EQ(localSocketFolderPathFor("relative/dir", "/base"), "/base/mirravane-" + uid);
  EXPECT_EQ(localSocketFolderPathFor(rt.path() + "/missing", "/base"), "/base/mirravane-" + uid);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(localSocketFolderPath(), "/tmp/mirravane-" + uid);
}

TEST(LocalSocketFolder, SocketPathFallsBackWhenTheRuntimeFolderIsTooDeep) {
  TempRuntimeDir rt;
  EXPECT_EQ(localSocketPath("s.sock"), rt.path() + "/mirravane/s.sock");
  std::string deep = rt.path();
  while (deep.size() < maxLocalSocketPath() - 30) deep += "/deeper";
  // The folder must exist, since localSocketFolderPathFor() falls back when stat() fails.
  std::filesystem::create_directories(deep);
  ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  // With the limit of 107 on Linux the loop stops at 77 to 83 characters, if the base is shorter.
  // Adding 17 for this name gives at most 100, which fits; the 30-letter name below adds 41 and
  // reaches at least 118.
  EXPECT_EQ(localSocketPath("s.sock"), deep + "/mirravane/s.sock");
  const std::string name(30, 'n');
  EXPECT_EQ(localSocketPath(name), "/tmp/mirravane-" + std::to_string(::geteuid()) + "/" + name);
}

TEST(LocalSocketFolder, MadePrivateAndLinksOrFilesRefused) {
  TempRuntimeDir rt;
  const std::string folder = rt.path() + "/sockets";
  ensurePrivateFolder(folder);
  EXPECT_EQ(modeOf(folder) & 0777, 0700u);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ensurePrivateFolder(folder);
  EXPECT_EQ(modeOf(folder) & 0777, 0700u);

  const std::string link = rt.path() + "/link";
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  // Refused although the target is a private folder of this user.
  EXPECT_THROW(ensurePrivateFolder(link), ELocalSocketError);
  const std::string file = rt.path() + "/file";
  std::ofstream(file) << "x";
  EXPECT_THROW(ensurePrivateFolder(file), ELocalSocketError);
  EXPECT_THROW(ensurePrivateFolder(rt.path() + "/no/such/parent"), ELocalSocketError);
}

TEST(LocalSocket, ConnectToNothingAndOverlongPaths) {
  TempRuntimeDir rt;
  EXPECT_FALSE(connectLocalSocket(rt.path() + "/none.sock", SocketClock::now() + 1s));
  const std::string plain = rt.path() + "/plain";
  std::ofstream(plain) << "x";
  // connect() on a plain file is refused, which counts as nobody listening.
  EXPECT_FALSE(connectLocalSocket(plain, SocketClock::now() + 1s));
  const std::string tooLong = rt.path() + "/" + std::string(maxLocalSocketPath(), 'a');
  EXPECT_THROW(connectLocalSocket(tooLong, SocketClock::now() + 1s), ELocalSocketError);
  EXPECT_THROW(listenLocalSocket(tooLong, 1), ELocalSocketError);
}

TEST(LocalSocket, WholeReadsAndWritesWithDeadlinesAndPeer) {
  TempRuntimeDir rt;
  const std::string path = rt.path() + "/s.sock";
  UniqueFd listener = listenLocalSocket(path, 4);
  EXPECT_EQ(modeOf(path) & 0777, 0600u);
  UniqueFd client = connectLocalSocket(path, SocketClock::now() + 5s);
  ASSERT_TRUE(client);
  UniqueFd server;
  // The listener is non-blocking, so accept4() may return -1 and leave server invalid; hence the
  // retry loop.
  for (auto until = SocketClock::now() + 5s; !server && SocketClock::now() < until;)
    server.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(server);
  EXPECT_EQ(localSocketPeerUid(server.get()), ::geteuid());
  EXPECT_TRUE(localSocketPeerIsThisUser(client.get()));

  const std::string big(3 << 20, 'z');  // more than the socket buffers hold
  std::string got(big.size(), '\0');
  // Reading needs its own thread: 3 MiB does not fit the buffers, so a writer with nobody reading
  // would wait until its deadline.
  std::thread reader([&] {
    EXPECT_EQ(readFullLocal(server.get(), got.data(), got.size(), SocketClock::now() + 10s),
              got.size());
  });
  writeAllLocal(client.get(), big.data(), big.size(), SocketClock::now() + 10s);
  reader.join();
  EXPECT_EQ(got, big);

  char c;
  // The peer is open but silent, so the deadline throws; after the close below the same read
  // returns 0.
  EXPECT_THROW(readFullLocal(server.get(), &c, 1, SocketClock::now() + 20ms), ELocalSocketError);
  client.reset();
  EXPECT_EQ(readFullLocal(server.get(), &c, 1, SocketClock::now() + 5s), 0u);
  EXPECT_THROW(
      for (int i = 0; i < 100; ++i) writeAllLocal(server.get(), big.data(), 1024, SocketClock::now() + 5s),
      ELocalSocketError);
}
