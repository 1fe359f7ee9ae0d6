#pragma once
// Asking the system to power off. Production asks for a normal power-off (open
// programs are asked to close, nothing is forced); MIRRAVANE_SYSTEM_POWER=
// record:FILE appends one line per request to FILE instead.

#include <memory>
#include <string>
#include <vector>

#include "foundation/exception.h"

namespace mv {

class ESystemPowerError : public Exception {
public:
  using Exception::Exception;
};

class SystemPower {
public:
  virtual ~SystemPower() = default;
  // Asks for a power-off; throws when the request could not be made.
  virtual void powerOff() = 0;
};

// Runs a command (argument vector, no shell) and waits for it; the request
// failed unless it exits with 0.
class CommandSystemPower : public SystemPower {
public:
  explicit CommandSystemPower(std::vector<std::string> argv);
  void powerOff() override;
  const std::vector<std::string>& argv() const { return argv_; }

private:
  std::vector<std::string> argv_;
};

// Appends the line "poweroff" to a file for each request.
class RecordingSystemPower : public SystemPower {
public:
  explicit RecordingSystemPower(std::string file);
  void powerOff() override;
  const std::string& file() const { return file_; }

private:
  std::string file_;
};

// "systemctl poweroff" (or "loginctl poweroff" where only that exists), by
// absolute path.
std::vector<std::string> normalPowerOffCommand();

// The implementation the setting asks for: null or empty gives the system's,
// "record:FILE" the recorder. Anything else throws, so that a mistyped setting
// never powers the machine off.
std::unique_ptr<SystemPower> makeSystemPower(const char* setting);
// Reads MIRRAVANE_SYSTEM_POWER.
std::unique_ptr<SystemPower> makeSystemPower();

}  // namespace mv
