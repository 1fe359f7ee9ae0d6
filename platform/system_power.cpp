/*
 * Powers the machine off by running a command, or only notes the request in a file.
 * makeSystemPower() picks one by the environment variable: unset or empty means the command,
 * "record:FILE" the file. Any other setting throws, so a mistyped one never leads to a real
 * power-off.
 */
#include "platform/system_power.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace mv {
namespace {

std::string joined(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

}  // namespace

CommandSystemPower::CommandSystemPower(std::vector<std::string> argv) : argv_(std::move(argv)) {
  if (argv_.empty()) throw ESystemPowerError("No power-off command given");
}

void CommandSystemPower::powerOff() {
  // These pointers lead into argv_'s own strings, and the null pointer marks the end of the list
  // for the new program.
  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, and does not search PATH.
  int err = ::posix_spawn(&pid, argv_[0].c_str(), nullptr, nullptr, args.data(), environ);
  if (err != 0)
    throw ESystemPowerError("Cannot run " + argv_[0] + ": " + std::strerror(err));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw ESystemPowerError("Lost track of " + joined(argv_) + ": " + std::strerror(errno));
  }
  // A command ended by a signal has no exit status and is reported as -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw ESystemPowerError("\"" + joined(argv_) + "\" failed (status " +
                            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
}

RecordingSystemPower::RecordingSystemPower(std::string file) : file_(std::move(file)) {
  if (file_.empty()) throw ESystemPowerError("No file given to record power requests in");
}

void RecordingSystemPower::powerOff() {
  int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw ESystemPowerError("Cannot open " + file_ + ": " + std::strerror(errno));
  static constexpr std::string_view line = "poweroff\n";
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());  // O_APPEND: one write, one whole line
  } while (n < 0 && errno == EINTR);
  // A short write sets no errno, so it is reported as EIO. The error is saved before close() can
  // change errno.
  int err = n < 0 ? errno : (n != static_cast<ssize_t>(line.size()) ? EIO : 0);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0)
    throw ESystemPowerError("Cannot record the power-off request in " + file_ + ": " +
                            std::strerror(err));
}

std::vector<std::string> normalPowerOffCommand() {
  for (const char* program :
       {"/usr/bin/systemctl", "/bin/systemctl", "/usr/bin/loginctl", "/bin/loginctl"}) {
    if (::access(program, X_OK) == 0) return {program, "poweroff"};
  }
  // With none of them found, the failure surfaces in powerOff().
  return {"/usr/bin/systemctl", "poweroff"};
}

std::unique_ptr<SystemPower> makeSystemPower(const char* setting) {
  // A string_view must not be built from a null pointer.
  const std::string_view s = setting ? setting : "";
  if (s.empty()) return std::make_unique<CommandSystemPower>(normalPowerOffCommand());
  constexpr std::string_view record = "record:";
  // "record:" with nothing after it gives an empty file name, which the constructor refuses.
  if (s.substr(0, record.size()) == record)
    return std::make_unique<RecordingSystemPower>(std::string(s.substr(record.size())));
  throw ESystemPowerError("MIRRAVANE_SYSTEM_POWER must be empty or \"record:FILE\", not \"" +
                          std::string(s) + "\"");
}

std::unique_ptr<SystemPower> makeSystemPower() {
  return makeSystemPower(std::getenv("MIRRAVANE_SYSTEM_POWER"));
}

}  // namespace mv
