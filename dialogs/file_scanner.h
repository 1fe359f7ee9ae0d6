#pragma once
// The file scanner: walks folders in a worker thread, matches file names against
// wildcard masks and reports progress and hits in the main thread. No Qt.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/exception.h"
#include "options/config_values.h"

namespace mv {

// A mask that cannot be compiled: "'%s' is an invalid mask at (%d)".
class EMaskError : public Exception {
public:
  using Exception::Exception;
};

// A compiled wildcard mask: "*", "?", sets "[a-c]" and "[!x]"; letters match
// in either case by the ASCII rule; the mask must match the whole name.
class TMask {
public:
  static constexpr int kMaxWildcards = 30;

  // Throws EMaskError for an invalid mask.
  explicit TMask(std::string_view Mask);
  bool Matches(std::string_view Name) const;

private:
  enum class Kind : uint8_t { Literal, Any, Set };
  struct State {
    bool skip = false;
    Kind kind = Kind::Literal;
    bool negate = false;
    unsigned char literal = 0;  // upper-cased; 0 is the end of the name
    std::array<uint64_t, 4> set{};
  };
  bool matchesAt(const State& s, std::string_view name, size_t pos) const;

  std::vector<State> states_;
};

// The masks of a ";"-separated list, blanks around each cut, empty parts skipped.
std::vector<std::string> ParseMaskList(std::string_view Files);

enum TScanStrategy : uint8_t { ssGlobal, ssSpecifiedDisk, ssSpecifiedDir };
enum TScanDrive : uint8_t { sdHard, sdCDROM, sdRAM, sdNetwork, sdFloppy };
using TScanDrives = uint8_t;  // bit n: TScanDrive n
constexpr TScanDrives scanDrive(TScanDrive d) { return TScanDrives(1u << d); }

// File attribute bits of a reported file.
enum : uint32_t {
  faReadOnly = 1,
  faHidden = 2,
  faSysFile = 4,
  faVolumeID = 8,
  faDirectory = 16,
  faArchive = 32,
};

// One line of /proc/self/mountinfo that matters here.
struct MountPoint {
  std::string path;    // unescaped
  std::string fsType;  // "ext4", "tmpfs", ...
};
// The mounts in their order; a later mount over the same point replaces the earlier.
std::vector<MountPoint> parseMountInfo(std::string_view text);
std::vector<MountPoint> readMountInfo(const std::string& file = "/proc/self/mountinfo");
// The kind of drive a mount is; false for kinds never walked (proc, sysfs, ...).
bool driveKindOf(const MountPoint& mount, TScanDrive& kind);
// The mount point that holds path (the longest mount path that is a prefix of it).
std::string mountPointOf(const std::vector<MountPoint>& mounts, const std::string& path);

class TBaseScanner {
public:
  using TDoProcess = std::function<void(TBaseScanner* Sender, int64_t ACount, int64_t ASize,
                                        const std::string& ACurrent, int64_t ACurrentSize,
                                        int64_t ACurrentPos)>;
  using TDoFileFound = std::function<void(TBaseScanner* Sender, const std::string& AName,
                                          const std::string& APath, uint32_t AAttr, int64_t ASize,
                                          TDateTime ADateTime)>;
  using TDoProcessDone = std::function<void(TBaseScanner* Sender, int64_t ACount, int64_t ASize)>;

  TBaseScanner();
  // Stops a running scan and waits for its thread (pumping main-thread work).
  ~TBaseScanner();
  TBaseScanner(const TBaseScanner&) = delete;
  TBaseScanner& operator=(const TBaseScanner&) = delete;

  std::string Files = "*";
  // ssSpecifiedDir: the start folder; ssSpecifiedDisk: the mount that holds it.
  std::string Directory = "/";
  // ssSpecifiedDir: further start folders, walked after Directory.
  std::vector<std::string> Directories;
  TScanStrategy ScanStrategy = ssGlobal;
  TScanDrives ScanDrives =
      scanDrive(sdHard) | scanDrive(sdCDROM) | scanDrive(sdRAM) | scanDrive(sdNetwork);
  uint32_t Attributes = faArchive;  // a reported file has all of them
  bool Recursive = true;
  // Where ssGlobal and ssSpecifiedDisk read the mounts.
  std::string MountInfoFile = "/proc/self/mountinfo";

  // A scan reports only to the handlers bound when it starts.
  TDoProcess OnProcess;        // once per folder entered
  TDoFileFound OnFileFound;    // one matching file
  TDoProcessDone OnProcessDone;  // the scan has ended

  // Starts a scan unless one runs. Main thread.
  void Start();
  // Asks a running scan to stop; it ends at its next folder entry.
  void Stop();
  bool IsRunning() const { return thread_ != nullptr; }
  // Why the last scan ended early (an invalid mask); empty when it did not.
  const std::string& ErrorText() const { return errorText_; }

private:
  class TScanThread;
  void threadDone();

  std::unique_ptr<TScanThread> thread_;    // the running scan
  std::unique_ptr<TScanThread> finished_;  // an ended scan whose thread is not joined yet
  std::string errorText_;
  bool dying_ = false;
};

}  // namespace mv
