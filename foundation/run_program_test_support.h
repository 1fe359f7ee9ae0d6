#pragma once
// Runs a helper program for a test or a benchmark: no shell, its output and
// errors thrown away.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace mv::test {

// Starts Args[0] (looked up in PATH) with Args; its process id, -1 when it could
// not start.
inline pid_t spawnQuiet(const std::vector<std::string>& Args) {
  std::vector<char*> argv;
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit code in a waitpid status; -1 when the program did not exit by itself.
inline int exitCodeOf(int Status) { return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }

// Runs the program to its end: its exit code, -1 when it could not run.
inline int runProgram(const std::vector<std::string>& Args) {
  const pid_t pid = spawnQuiet(Args);
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return exitCodeOf(status);
}

}  // namespace mv::test
