#pragma once
// The work folder's file helpers, shared by its sources (work_folder*.cpp).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace mv {

[[noreturn]] void fileError(const char* what, const std::string& path, int error);
// The errno a test's fault gives the next write of Count bytes; 0: none.
int injectedFault(size_t count);
// Runs a test's hook (SetTempFolderMadeHook) for a temporary files' folder just made.
void tempFolderMade(const std::string& folder);
void writeAll(int fd, const char* data, size_t size, const std::string& path);
// Reads up to Count bytes at Offset, fewer only where the file ends; Whole:
// a file ending early is an error.
size_t readAt(int fd, char* Dest, size_t Count, uint64_t Offset, const std::string& path, bool Whole);
void writeAt(int fd, const char* Data, size_t Size, uint64_t Offset, const std::string& path);
// The storage name of the entry Entry of the folder named Name (the root:
// empty).
std::u16string nameBelow(const std::u16string& Name, const std::string& Entry);

// A descriptor closed when it goes out of scope.
struct FolderFd {
  explicit FolderFd(int Fd) : fd(Fd) {}
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  const int fd;
  ~FolderFd() {
    if (fd >= 0) close(fd);
  }
};
using SharedFolderFd = std::shared_ptr<const FolderFd>;

}  // namespace mv
