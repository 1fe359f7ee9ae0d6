#pragma once
// Forks Count children one after another; each runs Child and ends with what it
// returns (0: passed). A child still running after 20 s ends by SIGALRM.
// Returns "" or how the first child that failed ended.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace mv::test {

inline std::string forkEach(int Count, const std::function<int()>& Child) {
  for (int i = 0; i < Count; ++i) {
    const pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
      alarm(20);
      _exit(Child());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "no wait";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "fork " + std::to_string(i) + ": " +
             (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status)));
  }
  return "";
}

}  // namespace mv::test
