// Plain files in a folder as a peer: each file at its local path below the
// folder, its tags in a side file "<name>.mvtags" beside it (id u16, length u32,
// bytes; little-endian).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage_bench_contender.h"

namespace mv::bench {
namespace {

const std::string kTagsSuffix = ".mvtags";

// Reads errno, so it must be called directly after the failed system call, before anything else
// can change it.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file) {
  throw BenchError(what + " " + file.string() + ": " + std::strerror(errno));
}

// Owns one descriptor and cannot be copied, so it is closed once. The destructor ignores a close
// error; call close() where that error must be reported.
class Fd {
 public:
  Fd(const std::filesystem::path& file, int flags) : file_(file) {
    fd_ = ::open(file.c_str(), flags | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("open", file);
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  // write() may take only part of the data, so the view shrinks by what was accepted until it is
  // empty. An interrupted call is repeated.
  void writeAll(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("write", file_);
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Replaces the contents of the string, sized from fstat. If the file ends earlier than that, the
  // loop stops and the final resize drops the unread part.
  void readAll(std::string& into) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail("stat", file_);
    into.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < into.size()) {
      const ssize_t n = ::read(fd_, into.data() + done, into.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("read", file_);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    into.resize(done);
  }
  void close() {
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the same number again when
    // fail() throws.
    fd_ = -1;
    if (::close(fd) != 0) fail("close", file_);
  }

 private:
  std::filesystem::path file_;
  int fd_ = -1;
};

// Each tag takes 6 bytes plus its value, so a 4-byte value takes 10. No tags give an empty string,
// which unpackTags() reads back as an empty list.
std::string packTags(const std::vector<FileTag>& tags) {
  std::string out;
  for (const FileTag& t : tags) {
    const uint32_t size = static_cast<uint32_t>(t.value.size());
    out.append(reinterpret_cast<const char*>(&t.id), 2);
    out.append(reinterpret_cast<const char*>(&size), 4);
    out += t.value;
  }
  return out;
}

// Checks the 6-byte header and then the stated length against what remains before reading either,
// so a truncated side file throws BenchError.
std::vector<FileTag> unpackTags(std::string_view in, const std::filesystem::path& file) {
  std::vector<FileTag> tags;
  while (!in.empty()) {
    FileTag t;
    uint32_t size = 0;
    if (in.size() < 6) throw BenchError("bad tag file " + file.string());
    std::memcpy(&t.id, in.data(), 2);
    std::memcpy(&size, in.data() + 2, 4);
    in.remove_prefix(6);
    if (in.size() < size) throw BenchError("bad tag file " + file.string());
    t.value = std::string(in.substr(0, size));
    in.remove_prefix(size);
    tags.push_back(std::move(t));
  }
  return tags;
}

// Needs create() or open() first, as these set the root that the paths are built on. No descriptor
// stays open between calls.
class PlainFilesContender final : public StorageContender {
 public:
  std::string name() const override { return "plain files"; }
  std::string describe() const override {
    return "plain files: one file per entry below a folder, tags in a side file "
           "\"<name>" + kTagsSuffix + "\"; size = allocated blocks of all files and folders";
  }

  void create(const std::filesystem::path& folder) override {
    // Only the "root" subfolder is cleared; anything else in the folder stays.
    std::filesystem::remove_all(folder / "root");
    open(folder);
  }
  void open(const std::filesystem::path& folder) override {
    root_ = folder / "root";
    std::filesystem::create_directories(root_);
  }

  void writeFile(const std::string& path, std::string_view data,
                 const std::vector<FileTag>& tags) override {
    const std::filesystem::path file = diskPath(path);
    std::filesystem::create_directories(file.parent_path());
    writeWhole(file, data);
    // Written even when there are no tags, because listAll() and deleteFile() throw if the side
    // file is missing.
    writeWhole(tagsPath(file), packTags(tags));
  }

  void listAll(const std::function<void(ListedFile&&)>& out) override {
    std::string tagBytes;
    for (auto it = std::filesystem::recursive_directory_iterator(root_);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file()) continue;
      const std::filesystem::path& file = it->path();
      const std::string fileName = file.filename().string();
      // The suffix alone marks a side file, so an entry whose own name ends in it would not be
      // listed. The size test lets a file named just ".mvtags" through.
      if (fileName.size() > kTagsSuffix.size() && fileName.ends_with(kTagsSuffix)) continue;
      ListedFile listed;
      // Reverses diskPath(): the part below the root, with backslashes again, is the path that
      // writeFile() was given.
      std::string local = file.lexically_relative(root_).string();
      for (char& c : local)
        if (c == '/') c = '\\';
      listed.path = std::move(local);
      listed.size = it->file_size();
      const std::filesystem::path tagsFile = tagsPath(file);
      Fd fd(tagsFile, O_RDONLY);
      fd.readAll(tagBytes);
      listed.tags = unpackTags(tagBytes, tagsFile);
      out(std::move(listed));
    }
  }

  void readFile(const std::string& path, std::string& into) override {
    Fd fd(diskPath(path), O_RDONLY);
    fd.readAll(into);
  }

  // Removes the data file and its side file but leaves emptied folders, which storeBytes() goes on
  // counting.
  void deleteFile(const std::string& path) override {
    const std::filesystem::path file = diskPath(path);
    if (::unlink(file.c_str()) != 0) fail("unlink", file);
    if (::unlink(tagsPath(file).c_str()) != 0) fail("unlink", tagsPath(file));
  }

  void close() override {}

  uint64_t storeBytes(const std::filesystem::path& folder) const override {
    return allocatedBytes(folder / "root");
  }

 private:
  std::filesystem::path diskPath(const std::string& local) const {
    std::string relative = local;
    for (char& c : relative)
      if (c == '\\') c = '/';
    return root_ / relative;
  }
  static std::filesystem::path tagsPath(const std::filesystem::path& file) {
    std::filesystem::path p = file;
    // Appends to the name itself, "page.html" to "page.html.mvtags"; the / operator would make a
    // path below the file.
    p += kTagsSuffix;
    return p;
  }
  static void writeWhole(const std::filesystem::path& file, std::string_view data) {
    Fd fd(file, O_WRONLY | O_CREAT | O_TRUNC);
    fd.writeAll(data);
    // Closed explicitly so that an error reported at close throws instead of being lost in the
    // destructor.
    fd.close();
  }

  std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<StorageContender> makePlainFilesContender() {
  return std::make_unique<PlainFilesContender>();
}

uint64_t allocatedBytes(const std::filesystem::path& folder) {
  uint64_t total = 0;
  struct stat st {};
  // The iterator does not yield the starting folder, so it is added here. st_blocks counts
  // 512-byte units: 8 blocks are 4096 bytes, even for a one-byte file.
  if (::lstat(folder.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_blocks) * 512;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (::lstat(entry.path().c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_blocks) * 512;
  return total;
}

// Returns 0 when the size cannot be read, so a missing file counts as empty.
uint64_t apparentFileBytes(const std::filesystem::path& file) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace mv::bench
