/*
 * Reads and writes byte ranges through file descriptors, carrying on after interrupted and partial
 * calls, and turns failures into EProjectFileError with the path and the errno text. It also keeps
 * two replaceable test callbacks under one mutex, each with an atomic flag that spares the lock
 * while none is set. writeAll consults the write fault itself; writeAt does not, so a caller that
 * wants faults asks injectedFault first.
 */
#include "document/work_folder_io.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <atomic>

#include "document/project_file.h"
#include "document/project_format.h"
#include "document/work_folder.h"
#include "foundation/ansi.h"

namespace mv {

[[noreturn]] void fileError(const char* what, const std::string& path, int error) {
  throw EProjectFileError(std::string(what) + " \"" + path + "\". " + std::strerror(error));
}

namespace {

std::mutex& faultMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<const std::function<int(size_t)>>& writeFault() {
  static std::shared_ptr<const std::function<int(size_t)>> fault;
  return fault;
}
std::atomic<bool> faultSet{false};
std::shared_ptr<const std::function<void(const std::string&)>>& folderMadeHook() {
  static std::shared_ptr<const std::function<void(const std::string&)>> hook;
  return hook;
}
std::atomic<bool> folderHookSet{false};

}  // namespace

void tempFolderMade(const std::string& folder) {
  if (!folderHookSet.load(std::memory_order_acquire)) return;
  std::shared_ptr<const std::function<void(const std::string&)>> hook;
  {
    std::lock_guard guard(faultMutex());
    // The copied pointer keeps the callable alive once the lock is released, even if another
    // thread replaces the hook during the call.
    hook = folderMadeHook();
  }
  if (hook) (*hook)(folder);
}

// The errno a test's fault gives the next write of Count bytes; 0: none.
// Called without the lock: a fault may hold one thread's write while others
// write.
int injectedFault(size_t count) {
  if (!faultSet.load(std::memory_order_acquire)) return 0;
  std::shared_ptr<const std::function<int(size_t)>> fault;
  {
    std::lock_guard guard(faultMutex());
    fault = writeFault();
  }
  // The fault may have been removed after the flag was read, so the pointer is tested too.
  return fault ? (*fault)(count) : 0;
}

void writeAll(int fd, const char* data, size_t size, const std::string& path) {
  // Asked once, with the full size and before any byte goes out, so an injected failure leaves the
  // file as it was.
  if (const int error = injectedFault(size)) fileError("Cannot write file", path, error);
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fileError("Cannot write file", path, errno);
    data += n;
    size -= size_t(n);
  }
}

// Reads up to Count bytes at Offset, fewer only where the file ends; Whole:
// a file ending early is an error.
size_t readAt(int fd, char* Dest, size_t Count, uint64_t Offset, const std::string& path, bool Whole) {
  size_t done = 0;
  while (done < Count) {
    // pread leaves the descriptor's own offset alone, so threads can share it. With Count 10 and 6
    // bytes left, the first call gives 6 and the next 0: the result is 6, or an error if Whole.
    const ssize_t n = pread(fd, Dest + done, Count - done, off_t(Offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fileError("Cannot read file", path, errno);
    if (n == 0) {
      // Reaching the end sets no errno, so EIO is supplied.
      if (Whole) fileError("Cannot read file", path, EIO);
      break;
    }
    done += size_t(n);
  }
  return done;
}

void writeAt(int fd, const char* Data, size_t Size, uint64_t Offset, const std::string& path) {
  for (size_t done = 0; done < Size;) {
    const ssize_t n = pwrite(fd, Data + done, Size - done, off_t(Offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fileError("Cannot write file", path, errno);
    done += size_t(n);
  }
}

// The storage name of the entry Entry of the folder named Name (the root:
// empty).
std::u16string nameBelow(const std::u16string& Name, const std::string& Entry) {
  return (Name.empty() ? u"" : Name + project::kPathSeparator) + utf8ToUtf16(Entry);
}

void SetRecordWriteFault(std::function<int(size_t Count)> Fault) {
  std::lock_guard guard(faultMutex());
  // A reader that sees the flag before the pointer is stored waits for this mutex, then finds the
  // new pointer.
  faultSet.store(bool(Fault), std::memory_order_release);
  writeFault() = Fault ? std::make_shared<const std::function<int(size_t)>>(std::move(Fault)) : nullptr;
}

void SetTempFolderMadeHook(std::function<void(const std::string& Folder)> Hook) {
  std::lock_guard guard(faultMutex());
  folderHookSet.store(bool(Hook), std::memory_order_release);
  folderMadeHook() =
      Hook ? std::make_shared<const std::function<void(const std::string&)>>(std::move(Hook)) : nullptr;
}

}  // namespace mv
