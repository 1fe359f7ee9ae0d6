#pragma once
// Starting an external program without waiting for it: the program and its
// arguments go to posix_spawn as a vector, never through a shell.

#include <sys/types.h>

#include <string>
#include <vector>

namespace mv {

// Starts Program (a path; no search of PATH) with Arguments after its own name
// and returns its process id at once. Programs that have ended are reaped at
// the next start and by ReapStartedPrograms. Raises "Failed to execute program.
// Error Code %d" when the program cannot be started.
pid_t StartProgram(const std::string& Program, const std::vector<std::string>& Arguments);
// Reaps the started programs that have ended; returns how many still run.
int ReapStartedPrograms();

}  // namespace mv
