/*
 * Runs real servers on sockets below a temporary runtime folder and talks to them through the
 * client functions and over raw connections. The test's own thread plays the main thread: the
 * listener thread acknowledges requests by itself, but macro handlers run only while the test
 * pumps the QueueInvoker. A test therefore sends, pumps, and only then looks at what was received.
 */
#include "platform/dde_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/dde_client.h"
#include "platform/dde_test_support.h"
#include "platform/local_socket.h"

using namespace mv;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

class DdeServerTest : public ::testing::Test {
protected:
  // The handlers capture the fixture, so the server must end before it does; as a local of the
  // test body, it does.
  std::unique_ptr<DdeServer> start(DdeServerConfig config = {}) {
    return std::make_unique<DdeServer>(
        std::move(config),
        [this](const DdeExecute& e) {
          received.push_back(e);
          threads.push_back(std::this_thread::get_id());
        },
        [this](const std::string& m) { errors.push_back(m); }, invoker);
  }

  DdeSendResult send(std::string_view macro, std::optional<std::string> item = std::nullopt,
                     std::string_view service = kDdeService, std::string_view topic = kDdeTopic) {
    return sendDdeMacro(service, topic, item, macro, 5s);
  }

  // Waits for at least n macros. Tests that must rule out extra ones check received.size()
  // afterwards.
  bool pumpUntilReceived(size_t n) {
    return invoker.pumpUntil([&] { return received.size() >= n; }, 5s);
  }

  // Sends raw bytes on a fresh connection; the server's answer header, or
  // nullopt when it closed without one.
  std::optional<DdeAnswerHeader> exchange(const std::string& path, const std::string& bytes) {
    UniqueFd fd = connectLocalSocket(path, SocketClock::now() + 5s);
    EXPECT_TRUE(fd);
    writeAllLocal(fd.get(), bytes.data(), bytes.size(), SocketClock::now() + 5s);
    std::string got(kDdeAnswerHeaderSize, '\0');
    // A connection closed early leaves fewer bytes than a header, which the decoder turns into
    // nullopt.
    got.resize(readFullLocal(fd.get(), got.data(), got.size(), SocketClock::now() + 5s));
    return decodeDdeAnswerHeader(got);
  }

  TempRuntimeDir runtime;
  QueueInvoker invoker;
  std::vector<DdeExecute> received;
  // Filled next to received, so threads[i] is the thread that handled received[i].
  std::vector<std::thread::id> threads;
  std::vector<std::string> errors;
};

}  // namespace

TEST_F(DdeServerTest, MacroReachesTheMainThreadUnchangedAfterTheAcknowledgement) {
  auto server = start();
  // The bytes from 0x80 up do not form valid UTF-8, so a conversion anywhere on the way would
  // change the macro.
  const std::string macro = "URLCount=1\r\nURL0=http://x/\xA4\x80\xFF\r\nProjectName=Caf\xE9\r\n";
  DdeSendResult r = send(macro, std::string(kDdeItem));
  ASSERT_TRUE(r) << r.error;
  ASSERT_TRUE(pumpUntilReceived(1));
  EXPECT_EQ(received[0].macro, macro);
  EXPECT_EQ(received[0].service, kDdeService);
  EXPECT_EQ(received[0].topic, kDdeTopic);
  EXPECT_EQ(received[0].lines(),
            (std::vector<std::string>{"URLCount=1", "URL0=http://x/\xA4\x80\xFF",
                                      "ProjectName=Caf\xE9"}));
  // The handler ran in the pumping thread, not in the listener's.
  EXPECT_EQ(threads[0], std::this_thread::get_id());
}

TEST_F(DdeServerTest, MacroSentWhileTheMainThreadIsBusyIsServedAfterwards) {
  auto server = start();
  // The main thread does not pump while it sends: the server still acknowledges.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send("OpenFile=/p/" + std::to_string(i) + ".mrv"));
  // No race: handlers run only in this thread, which has not pumped yet.
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(pumpUntilReceived(3));
  // The invoker's queue keeps the order in which the requests were accepted.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(received[i].macro, "OpenFile=/p/" + std::to_string(i) + ".mrv");
}

TEST_F(DdeServerTest, NamesAreComparedWithoutCase) {
  auto server = start();
  // The service name passes two tests: its folded form picks the socket file, and the listener
  // then compares the name itself.
  ASSERT_TRUE(send("a", "ddemirravaneieserveritem"s, "MIRRAVANE", "ddemirravaneieserverconv"));
  ASSERT_TRUE(send("b", std::nullopt, "mirravane", "DDEMIRRAVANEIESERVERCONV"));
  ASSERT_TRUE(send("c", ""s));  // an empty item names none
  ASSERT_TRUE(pumpUntilReceived(3));
}

TEST_F(DdeServerTest, WrongTopicItemOrServiceIsRefusedAndNothingRuns) {
  auto server = start();
  DdeSendResult topic = send("OpenFile=/x.mrv", std::nullopt, kDdeService, "OtherConv");
  EXPECT_FALSE(topic);
  EXPECT_NE(topic.error.find("Unknown DDE topic \"OtherConv\""), std::string::npos) << topic.error;
  DdeSendResult item = send("OpenFile=/x.mrv", "OtherItem"s);
  EXPECT_FALSE(item);
  EXPECT_NE(item.error.find("Unknown DDE item"), std::string::npos) << item.error;
  DdeSendResult service = send("OpenFile=/x.mrv", std::nullopt, "Othervane");
  EXPECT_FALSE(service);
  // "Othervane" leads to a socket path that does not exist, so this message comes from the client
  // and the server sees nothing.
  EXPECT_NE(service.error.find("No DDE server for service \"Othervane\""), std::string::npos);
  // A service name that reaches this socket but is not the server's own.
  auto header = exchange(server->socketPath(),
                         encodeDdeRequest({"Other", kDdeTopic, "", "OpenFile=/x.mrv"}));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->status, DdeStatus::UnknownService);

  ASSERT_TRUE(send("ok"));  // the server still serves
  ASSERT_TRUE(pumpUntilReceived(1));
  // Refused requests are never posted, so the one accepted macro is all that arrives.
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].macro, "ok");
}

TEST_F(DdeServerTest, SizeCapHoldsOnBothSides) {
  auto server = start();
  // The limit covers names and macro together: the names take 9 + 24 = 33 bytes, which leaves
  // 1048576 - 33 = 1048543 for the macro.
  const size_t names = std::string(kDdeService).size() + std::string(kDdeTopic).size();
  const std::string largest(kDdeMaxMessage - names, 'x');
  ASSERT_TRUE(send(largest));
  ASSERT_TRUE(pumpUntilReceived(1));
  EXPECT_EQ(received[0].macro.size(), largest.size());

  // One byte more makes 1048577, just over the limit.
  DdeSendResult tooLarge = send(largest + "y");
  EXPECT_FALSE(tooLarge);
  EXPECT_NE(tooLarge.error.find("the limit is 1048576"), std::string::npos) << tooLarge.error;

  // A header that announces more than the cap is answered without reading on.
  DdeRequestSizes huge{9, 24, 0, 0xFFFFFFF0u};
  // Written by hand, since encodeDdeRequest() throws for such sizes. The lengths add up to
  // 4294967313; in 32 bits the sum would wrap to 17 and pass, so this also tests that total() adds
  // in 64 bits.
  std::string header = "MVDE";
  for (uint32_t v : {huge.service, huge.topic, huge.item, huge.macro})
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  auto answer = exchange(server->socketPath(), header);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, DdeStatus::TooLarge);
}

TEST_F(DdeServerTest, ServerWithASmallerCapRefusesWithItsReason) {
  DdeServerConfig config;
  // 200 bytes of macro and 33 of names make 233: encodeDdeRequest() lets that through, so the
  // refusal has to come from the server with its own limit in the text.
  config.maxMessage = 100;
  auto server = start(config);
  DdeSendResult r = send(std::string(200, 'x'));
  EXPECT_FALSE(r);
  EXPECT_NE(r.error.find("the limit is 100"), std::string::npos) << r.error;
  EXPECT_TRUE(received.empty());
}

TEST_F(DdeServerTest, GarbageIsAnsweredAndClosed) {
  auto server = start();
  // At 27 bytes this is longer than a header; with fewer than 20 the server would wait for more
  // and not answer.
  auto answer = exchange(server->socketPath(), "GET / HTTP/1.0\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, DdeStatus::Malformed);
}

TEST_F(DdeServerTest, IdleConnectionsAreClosed) {
  DdeServerConfig config;
  config.idleTimeout = 50ms;
  auto server = start(config);
  // One connection stays silent and the other stops after five bytes of a header; a request begun
  // but not finished must not hold its place either.
  for (const std::string& part : {""s, "MVDE\x01"s}) {
    UniqueFd fd = connectLocalSocket(server->socketPath(), SocketClock::now() + 5s);
    ASSERT_TRUE(fd);
    if (!part.empty()) writeAllLocal(fd.get(), part.data(), part.size(), SocketClock::now() + 5s);
    char c;
    // Closed by the server long before this deadline; nothing is answered.
    EXPECT_EQ(readFullLocal(fd.get(), &c, 1, SocketClock::now() + 10s), 0u);
  }
  EXPECT_TRUE(send("still here"));
}

TEST_F(DdeServerTest, OneConnectionMayCarrySeveralRequests) {
  auto server = start();
  UniqueFd fd = connectLocalSocket(server->socketPath(), SocketClock::now() + 5s);
  ASSERT_TRUE(fd);
  // Both requests are written before an answer is read, so the second lies in the socket while the
  // first is served. Reading beyond the first one's end would lose it.
  std::string both = encodeDdeRequest({kDdeService, kDdeTopic, "", "one"}) +
                     encodeDdeRequest({kDdeService, kDdeTopic, "", "two"});
  writeAllLocal(fd.get(), both.data(), both.size(), SocketClock::now() + 5s);
  // An accepted request is answered with empty text, so each answer is just its 9-byte header.
  std::string answers(2 * kDdeAnswerHeaderSize, '\0');
  ASSERT_EQ(readFullLocal(fd.get(), answers.data(), answers.size(), SocketClock::now() + 5s),
            answers.size());
  ASSERT_TRUE(pumpUntilReceived(2));
  EXPECT_EQ(received[0].macro, "one");
  EXPECT_EQ(received[1].macro, "two");
}

TEST_F(DdeServerTest, ManyClientsAtOnceAreAllServed) {
  auto server = start();
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  // Eight clients, each sending one request at a time, stay below the default of 32 connections. t
  // is captured by value because the loop moves on while the threads run.
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        if (sendDdeMacro(kDdeService, kDdeTopic, std::nullopt, std::to_string(t * 100 + i), 5s))
          ++ok;
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok, 80);
  // Only the number is checked, since the order among the clients is open.
  ASSERT_TRUE(pumpUntilReceived(80));
}

TEST_F(DdeServerTest, HandlerExceptionIsReportedAndServingGoesOn) {
  std::vector<std::string> got;
  // Built here and not with start(), because the handler has to throw. got is declared earlier, so
  // it outlives the server whose handler refers to it.
  DdeServer server(
      {}, [&](const DdeExecute& e) {
        if (e.macro == "bad") throw Exception("cannot open");
        got.push_back(e.macro);
      },
      [&](const std::string& m) { errors.push_back(m); }, invoker);
  ASSERT_TRUE(send("bad"));
  ASSERT_TRUE(send("good"));
  // Macros run in order, so once "good" has arrived, "bad" has been handled and its error
  // recorded.
  ASSERT_TRUE(invoker.pumpUntil([&] { return got.size() == 1; }, 5s));
  EXPECT_EQ(errors, std::vector<std::string>{"cannot open"});
}

TEST_F(DdeServerTest, StoppedServerDropsWhatItHasNotHandedOver) {
  auto server = start();
  ASSERT_TRUE(send("queued"));
  // The macro is still queued at this point. Its call keeps the Shared block alive, finds the
  // alive flag cleared when pumped below, and returns without calling the handler.
  server.reset();
  invoker.processPending();
  EXPECT_TRUE(received.empty());
  EXPECT_FALSE(send("late"));
}

TEST_F(DdeServerTest, SecondServerForTheServiceIsRefusedAndFindsTheFirst) {
  EXPECT_FALSE(isOtherInstanceRunning(kDdeService));
  auto first = start();
  EXPECT_TRUE(isOtherInstanceRunning(kDdeService));
  EXPECT_TRUE(isOtherInstanceRunning("MIRRAVANE"));
  EXPECT_FALSE(isOtherInstanceRunning("Othervane"));
  DdeServerConfig upper;
  upper.service = "MIRRAVANE";
  // The lock path comes from the folded name, so both spellings meet at one file. flock() ties a
  // lock to the opened file and not to the process, so a second server conflicts even within this
  // process.
  EXPECT_THROW(start(upper), EDdeServiceInUse);
  EXPECT_TRUE(send("first still serves"));

  first.reset();
  EXPECT_FALSE(isOtherInstanceRunning(kDdeService));
  // The lock file is still there, but its lock went with the first server's descriptor, so the
  // service can be taken again.
  auto again = start(upper);
  EXPECT_TRUE(send("served again"));
}

TEST_F(DdeServerTest, LeftoverSocketFileIsReplaced) {
  const std::string path = ddeSocketPath(kDdeService);
  // No server has run in this test, so the folder has to be made before a socket can be put there.
  ensurePrivateFolder(localSocketFolderPath());
  {
    UniqueFd dead = listenLocalSocket(path, 1);  // closed without removing its file
  }
  // The file exists but nobody listens behind it; a file alone must not count as a running
  // instance.
  EXPECT_FALSE(isOtherInstanceRunning(kDdeService));
  auto server = start();
  EXPECT_TRUE(send("fresh"));
}

TEST_F(DdeServerTest, SocketAndFolderAreUserOnly) {
  auto server = start();
  struct stat st{};
  ASSERT_EQ(::stat(server->socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(localSocketFolderPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(localSocketFolderPath(), runtime.path() + "/mirravane");
  // Searching backwards from position 0 tests for a prefix. The rest of the name holds the user id
  // and is left out of the comparison.
  EXPECT_EQ(server->socketPath().rfind(runtime.path() + "/mirravane/dde-mirravane-", 0), 0u);
}

TEST_F(DdeServerTest, PeerOfAnotherUserIsNotServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto server = start();
  // Loosen the permissions so that only the peer check stands in the way.
  ASSERT_EQ(::chmod(localSocketFolderPath().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(server->socketPath().c_str(), 0666), 0);
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0711), 0);
  // The request and the address are built before the fork: the server's thread makes this process
  // multithreaded, so the child must not allocate memory.
  const std::string request = encodeDdeRequest({kDdeService, kDdeTopic, "", "OpenFile=/evil"});
  const sockaddr_un addr = [&] {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, server->socketPath().data(), server->socketPath().size());
    return a;
  }();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // only system calls from here on
    ::alarm(20);
    // The group ids go first, because the process may no longer change them once it has given up
    // user 0. Exit codes 2 and 3 mark a failed setup, while 1 means that the server sent an
    // answer.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char c;
    ::_exit(::read(fd, &c, 1) <= 0 ? 0 : 1);  // closed without an answer
  }
  int status = 0;
  // The child ends with 0 only after its connection was closed, so the server is done with it
  // before the user's own request is sent.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(send("own user"));
  ASSERT_TRUE(pumpUntilReceived(1));
  EXPECT_EQ(received.size(), 1u);
  // Had the other user's macro been accepted, it would have been queued earlier and stand first
  // here.
  EXPECT_EQ(received[0].macro, "own user");
}
