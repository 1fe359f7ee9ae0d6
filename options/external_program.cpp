/*
 * Launches programs with posix_spawn and remembers their process ids in a list guarded by a mutex,
 * so that ended children can be collected and do not linger as zombies. Each start first sweeps
 * the list, then spawns, then adds the new id. An id leaves the list only through a sweep.
 */
#include "options/external_program.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "foundation/exception.h"

extern char** environ;

namespace mv {

namespace {

std::mutex& startedMutex() {
  static std::mutex m;
  return m;
}

std::vector<pid_t>& started() {
  static std::vector<pid_t> pids;
  return pids;
}

[[noreturn]] void failed(int code) {
  char message[80];
  std::snprintf(message, sizeof message, "Failed to execute program.  Error Code %d", code);
  throw Exception(message);
}

}  // namespace

int ReapStartedPrograms() {
  std::lock_guard<std::mutex> lock(startedMutex());
  auto& pids = started();
  // With WNOHANG, waitpid returns 0 for a child still running, which stays listed. The id itself
  // means it was reaped just now, and ECHILD that there is no such child left to wait for.
  std::erase_if(pids, [](pid_t pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
  return static_cast<int>(pids.size());
}

pid_t StartProgram(const std::string& Program, const std::vector<std::string>& Arguments) {
  ReapStartedPrograms();
  if (Program.empty()) failed(ENOENT);
  std::vector<char*> argv;
  // Two extra slots hold the program's own path and the closing null, so one argument gives three
  // entries.
  argv.reserve(Arguments.size() + 2);
  argv.push_back(const_cast<char*>(Program.c_str()));
  for (const auto& a : Arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The program gets none of our descriptors beyond the standard three, and
  // default signal handling with nothing blocked.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, Program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself; errno is not consulted.
  if (rc != 0) failed(rc);
  std::lock_guard<std::mutex> lock(startedMutex());
  started().push_back(pid);
  return pid;
}

}  // namespace mv
