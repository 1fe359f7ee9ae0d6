/*
 * Keeps files, folders and planned failures in maps and sets under one mutex. The interface
 * operations first call check(), which throws a planned error before anything is looked up or
 * changed. write() needs the parent folder to exist, as on a disk, while putFile() adds it and
 * skips both the planned failures and the write count. Each stored version takes a new number from
 * versions_, and the stamps are derived from it.
 */
#include "platform/file_layer_fake.h"

#include <cerrno>

namespace mv {
namespace {

// "/a/b" gives "/a"; "/a" and a bare "a" give an empty string, which callers take as no folder to
// look for.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

const char* verbOf(FakeFileLayer::Op op) {
  switch (op) {
    case FakeFileLayer::Op::Read:
    case FakeFileLayer::Op::Status: return "read file";
    case FakeFileLayer::Op::Write: return "write file";
    case FakeFileLayer::Op::MakeFolder: return "create the folder";
  }
  return "";
}

}  // namespace

// The caller holds mutex_. A failure is matched by operation and exact path, so failing Read
// leaves Status on the same file working.
void FakeFileLayer::check(Op op, const std::string& path) const {
  auto it = failures_.find({op, path});
  if (it != failures_.end()) throwFileError(verbOf(op), path, it->second);
}

FileStamp FakeFileLayer::stampOf(const File& f) const {
  // The version stands in for both inode and time, so rewriting a file with the same bytes still
  // changes its stamp.
  return FileStamp{1, static_cast<uint64_t>(f.version), static_cast<int64_t>(f.bytes.size()), f.version};
}

void FakeFileLayer::addFolders(const std::string& path) {
  // For "/a/b/c" this adds "/a/b/c", "/a/b" and "/a", then stops as the parent becomes empty.
  for (std::string p = path; !p.empty(); p = parentOf(p)) folders_.insert(p);
}

std::optional<FileContent> FakeFileLayer::read(const std::string& path) {
  std::lock_guard lock(mutex_);
  check(Op::Read, path);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return FileContent{it->second.bytes, stampOf(it->second)};
}

std::optional<FileStatus> FakeFileLayer::status(const std::string& path) {
  std::lock_guard lock(mutex_);
  check(Op::Status, path);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return FileStatus{stampOf(it->second), it->second.mode};
}

FileStamp FakeFileLayer::write(const std::string& path, std::string_view bytes, unsigned mode) {
  std::lock_guard lock(mutex_);
  check(Op::Write, path);
  const std::string folder = parentOf(path);
  if (!folder.empty() && !folders_.count(folder)) throwFileError("write file", path, ENOENT);
  File& f = files_[path];
  f.mode = mode;
  f.bytes = std::string(bytes);
  // The counter is shared by all files and not reset by removeFile(), so a file removed and
  // written again does not get its old stamp back.
  f.version = ++versions_;
  ++writes_[path];
  return stampOf(f);
}

void FakeFileLayer::makeFolder(const std::string& path) {
  std::lock_guard lock(mutex_);
  check(Op::MakeFolder, path);
  addFolders(path);
}

void FakeFileLayer::putFile(const std::string& path, std::string_view bytes, unsigned mode) {
  std::lock_guard lock(mutex_);
  addFolders(parentOf(path));
  files_[path] = File{std::string(bytes), mode, ++versions_};
}

void FakeFileLayer::removeFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase(path);
}

std::optional<std::string> FakeFileLayer::fileBytes(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second.bytes;
}

std::optional<unsigned> FakeFileLayer::fileMode(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second.mode;
}

bool FakeFileLayer::folderExists(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return folders_.count(path) != 0;
}

void FakeFileLayer::fail(Op op, const std::string& path, int error) {
  std::lock_guard lock(mutex_);
  failures_[{op, path}] = error;
}

void FakeFileLayer::clearFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

int FakeFileLayer::writes(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = writes_.find(path);
  // Uses find because operator[] would insert an entry and cannot be used in a const method.
  return it == writes_.end() ? 0 : it->second;
}

int FakeFileLayer::writes() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [path, count] : writes_) n += count;
  return n;
}

}  // namespace mv
