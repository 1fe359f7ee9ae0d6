#pragma once
// The file operations behind the settings files (config.dat, the registry hives):
// the system's, and a fake (file_layer_fake.h) through which tests make any of
// them fail on purpose. Paths are UTF-8. Failures throw ESystemError with the
// errno; its message names the file and ends with the text of the error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/exception.h"

namespace mv {

// Tells one version of a file from another: it changes whenever the file is
// replaced or written.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

struct FileStatus {
  FileStamp stamp;
  unsigned mode = 0;  // the permission bits
};

struct FileContent {
  std::string bytes;
  FileStamp stamp;  // of the version read
};

// The largest settings file read (a larger one is an error, EFBIG).
constexpr int64_t kMaxSettingsFileSize = int64_t(256) << 20;

class FileLayer {
public:
  virtual ~FileLayer() = default;

  // The whole file; nothing when it does not exist (ENOENT). A file that exists
  // but cannot be read (EACCES, EIO, a folder, too large) throws: it is never
  // taken for an empty one.
  [[nodiscard]] virtual std::optional<FileContent> read(const std::string& path) = 0;
  // The file's stamp and permission bits; nothing when it does not exist.
  [[nodiscard]] virtual std::optional<FileStatus> status(const std::string& path) = 0;
  // Replaces the file through a temporary file beside it (made with mode, synced,
  // then renamed over it). On failure the file stays as it was. Returns the stamp
  // of the new version.
  virtual FileStamp write(const std::string& path, std::string_view bytes, unsigned mode) = 0;
  // Makes the folder with every missing level, each with mode 0700 (the program's
  // own); folders that exist are left as they are, their mode included.
  virtual void makeFolder(const std::string& path) = 0;
};

// The real files.
FileLayer& systemFileLayer();

// Throws ESystemError "Cannot <what> "<path>". <strerror(error)>" (what: "read
// file", "write file", "create the folder").
[[noreturn]] void throwFileError(std::string_view what, const std::string& path, int error);

}  // namespace mv
