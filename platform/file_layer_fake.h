#pragma once
// FileLayer for tests: files and folders in memory, every operation counted, and
// any of them made to fail with a chosen errno.

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/file_layer.h"

namespace mv {

class FakeFileLayer : public FileLayer {
public:
  enum class Op { Read, Status, Write, MakeFolder };

  std::optional<FileContent> read(const std::string& path) override;
  std::optional<FileStatus> status(const std::string& path) override;
  FileStamp write(const std::string& path, std::string_view bytes, unsigned mode) override;
  void makeFolder(const std::string& path) override;

  // A file as if it were on disk (its folder included); it counts as no write.
  void putFile(const std::string& path, std::string_view bytes, unsigned mode = 0600);
  void removeFile(const std::string& path);
  std::optional<std::string> fileBytes(const std::string& path) const;
  std::optional<unsigned> fileMode(const std::string& path) const;
  bool folderExists(const std::string& path) const;

  // Every later op on path fails with error until clearFailures.
  void fail(Op op, const std::string& path, int error);
  void clearFailures();
  // Successful writes of path.
  int writes(const std::string& path) const;
  int writes() const;

private:
  struct File {
    std::string bytes;
    unsigned mode = 0600;
    int64_t version = 0;
  };
  void check(Op op, const std::string& path) const;
  FileStamp stampOf(const File& f) const;
  void addFolders(const std::string& path);

  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::set<std::string> folders_;
  std::map<std::pair<Op, std::string>, int> failures_;
  std::map<std::string, int> writes_;
  int64_t versions_ = 0;
};

}  // namespace mv
