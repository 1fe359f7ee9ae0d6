/*
 * Compiles wildcard masks, reads the mount table and walks folder trees on a worker thread,
 * handing hits to handlers on the main thread. Start copies the scanner's settings into a
 * TScanThread; there Execute compiles the masks, Scan picks the start folders by strategy, and
 * walk visits them, with one set of visited folders for the whole scan. Reports cross over through
 * mainThreadInvoker, so the main thread has to keep processing its queue for a scan to advance. At
 * the end threadDone moves the worker from thread_ to finished_, where the next Start or the
 * destructor joins it.
 */
#include "dialogs/file_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "foundation/folder_walk.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/named_thread.h"

namespace mv {

namespace {

// Bytes from 0x80 up pass unchanged, so a UTF-8 letter such as é is compared byte by byte and
// never equals É.
unsigned char upperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

[[noreturn]] void invalidMask(std::string_view mask, size_t pos) {
  throw EMaskError("'" + std::string(mask) + "' is an invalid mask at (" + std::to_string(pos + 1) + ")");
}

}  // namespace

// Builds one state per character to match, plus a closing one. A "*" makes no state of its own but
// sets skip on the next: "a*b" becomes A, B with skip, end.
TMask::TMask(std::string_view Mask) {
  bool skip = false;
  int wildcards = 0;
  size_t p = 0;
  // Appends a state and hands it the pending "*". The limit is counted here, so "**" costs one
  // wildcard, and an excess one is reported at the position after the star.
  auto write = [&](State s) {
    s.skip = skip;
    if (skip && ++wildcards > kMaxWildcards) invalidMask(Mask, p);
    skip = false;
    states_.push_back(s);
  };
  for (; p < Mask.size(); ++p) {
    const auto c = static_cast<unsigned char>(Mask[p]);
    if (c == '*') {
      skip = true;
    } else if (c == '?') {
      // A "?" straight after "*" is dropped, so "*?" matches the empty name as well.
      if (!skip) write(State{false, Kind::Any, false, 0, {}});
    } else if (c == '[') {
      State s{false, Kind::Set, false, 0, {}};
      ++p;
      if (p < Mask.size() && Mask[p] == '!') {
        s.negate = true;
        ++p;
      }
      bool any = false;
      int previous = -1;
      for (;; ++p) {
        if (p >= Mask.size()) invalidMask(Mask, p);
        const auto m = upperAscii(static_cast<unsigned char>(Mask[p]));
        if (m == ']') break;
        if (m == '-') {
          if (previous < 0 || p + 1 >= Mask.size()) invalidMask(Mask, p);
          ++p;
          const auto last = upperAscii(static_cast<unsigned char>(Mask[p]));
          // Each of the four words holds 64 byte values: "a-c" runs from 65 to 67 and sets bits 1
          // to 3 of word 1.
          for (int x = previous; x <= last; ++x) s.set[x >> 6] |= uint64_t(1) << (x & 63);
          previous = -1;
        } else {
          s.set[m >> 6] |= uint64_t(1) << (m & 63);
          previous = m;
        }
        any = true;
      }
      if (!any) invalidMask(Mask, p);
      write(s);
    } else {
      write(State{false, Kind::Literal, false, upperAscii(c), {}});
    }
  }
  // A pending "*" lands on this state and lets a trailing star swallow the rest. Without the
  // state, "hhc.exe" would also accept "hhc.exe.bak".
  write(State{false, Kind::Literal, false, 0, {}});  // the end of the name
}

bool TMask::matchesAt(const State& s, std::string_view name, size_t pos) const {
  if (pos >= name.size()) return s.kind == Kind::Literal && s.literal == 0;
  const auto c = upperAscii(static_cast<unsigned char>(name[pos]));
  switch (s.kind) {
    case Kind::Literal: return s.literal != 0 && c == s.literal;
    case Kind::Any: return true;
    case Kind::Set: return ((s.set[c >> 6] >> (c & 63)) & 1) != s.negate;
  }
  return false;
}

// Backtracks without recursion. A state with skip takes the first position that fits and saves the
// one after it; when a later state fails, the newest saved choice is retried. With "*a*b" on
// "xxaybzb" the B state first stops at index 4, the closing state fails at 5, and the retry from 5
// finds the b at index 6, which ends the name.
bool TMask::Matches(std::string_view Name) const {
  struct Resume {
    size_t pos;
    size_t state;
  };
  std::vector<Resume> stack;
  stack.reserve(kMaxWildcards);
  size_t pos = 0;
  size_t i = 0;
  for (;;) {
    bool failed = false;
    while (i < states_.size()) {
      const State& s = states_[i];
      if (s.skip) {
        size_t p = pos;
        while (p < Name.size() && !matchesAt(s, Name, p)) ++p;
        if (!matchesAt(s, Name, p)) {
          failed = true;
          break;
        }
        // An entry is popped before its state can push again, so there is at most one per skip
        // state, and the constructor allows no more than kMaxWildcards of those.
        if (p < Name.size() && stack.size() < size_t(kMaxWildcards)) stack.push_back({p + 1, i});
        pos = p;
      } else if (!matchesAt(s, Name, pos)) {
        failed = true;
        break;
      }
      if (pos < Name.size()) ++pos;
      ++i;
    }
    if (!failed) return true;
    if (stack.empty()) return false;
    pos = stack.back().pos;
    i = stack.back().state;
    stack.pop_back();
  }
}

std::vector<std::string> ParseMaskList(std::string_view Files) {
  std::vector<std::string> masks;
  std::string current;
  auto add = [&] {
    while (!current.empty() && current.back() == ' ') current.pop_back();
    if (!current.empty()) masks.push_back(current);
    current.clear();
  };
  for (const char c : Files) {
    if (c == ';') add();
    else if (c == ' ' && current.empty()) continue;
    else current += c;
  }
  add();
  return masks;
}

namespace {

// "\040" and the like in mountinfo paths.
std::string unescapeMountPath(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. The first digit stops at 3 so that the
      // value fits a byte.
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool underFolder(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

}  // namespace

std::vector<MountPoint> parseMountInfo(std::string_view text) {
  std::vector<MountPoint> mounts;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // id parent major:minor root mount-point options [optional...] - type source ...
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // The type follows the "-", whose place varies with the number of optional fields. A line
    // without it, or with nothing behind it, is skipped.
    if (f.size() < 5 || dash + 1 >= f.size()) continue;
    MountPoint m{unescapeMountPath(f[4]), f[dash + 1]};
    for (auto it = mounts.begin(); it != mounts.end(); ++it) {
      if (it->path == m.path) {
        mounts.erase(it);
        break;
      }
    }
    mounts.push_back(std::move(m));
  }
  return mounts;
}

std::vector<MountPoint> readMountInfo(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parseMountInfo(text.str());
}

bool driveKindOf(const MountPoint& mount, TScanDrive& kind) {
  static const std::pair<const char*, TScanDrive> kTypes[] = {
      {"ext2", sdHard},    {"ext3", sdHard},   {"ext4", sdHard},     {"xfs", sdHard},
      {"btrfs", sdHard},   {"f2fs", sdHard},   {"zfs", sdHard},      {"overlay", sdHard},
      {"iso9660", sdCDROM}, {"udf", sdCDROM},  {"tmpfs", sdRAM},     {"ramfs", sdRAM},
      {"nfs", sdNetwork},  {"nfs4", sdNetwork}, {"cifs", sdNetwork}, {"smb3", sdNetwork},
  };
  const std::string& t = mount.fsType;
  if (t == "vfat" || t == "exfat" || t == "msdos") {
    const bool removable = underFolder(mount.path, "/media") || underFolder(mount.path, "/run/media");
    kind = removable ? sdFloppy : sdHard;
    return true;
  }
  for (const auto& [name, k] : kTypes) {
    if (t == name) {
      kind = k;
      return true;
    }
  }
  return false;
}

// The longest fitting mount is the innermost: "/boot/efi/x" lies under both "/" and "/boot/efi",
// and the latter wins. The result is empty when no mount holds the path.
std::string mountPointOf(const std::vector<MountPoint>& mounts, const std::string& path) {
  std::string best;
  for (const MountPoint& m : mounts)
    if (underFolder(path, m.path) && m.path.size() >= best.size()) best = m.path;
  return best;
}

namespace {

// The latest and the earliest time the packed file-date form holds (local time).
TDateTime packedDateTime(time_t t) {
  struct tm lt {};
  if (!localtime_r(&t, &lt)) return EncodeDateTime(1980, 1, 1, 0, 0, 0);
  const int year = lt.tm_year + 1900;
  // Times outside 1980 to 2107 are clamped to the nearer end, so time 0 is reported as the start
  // of 1980.
  if (year < 1980) return EncodeDateTime(1980, 1, 1, 0, 0, 0);
  if (year > 2107) return EncodeDateTime(2107, 12, 31, 23, 59, 58);
  return EncodeDateTime(year, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec & ~1);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// Holds one scan. The settings are copied when it is built, so changing them on the scanner later
// does not reach the running worker.
class TBaseScanner::TScanThread {
public:
  TScanThread(TBaseScanner& scanner)
      : scanner_(scanner),
        recursive_(scanner.Recursive),
        attributes_(scanner.Attributes),
        files_(scanner.Files),
        directory_(scanner.Directory),
        directories_(scanner.Directories),
        drives_(scanner.ScanDrives),
        strategy_(scanner.ScanStrategy),
        mountInfo_(scanner.MountInfoFile),
        reportProcess_(bool(scanner.OnProcess)),
        reportFiles_(bool(scanner.OnFileFound)) {}
  ~TScanThread() {
    if (thread_.joinable()) thread_.join();
  }

  void start() { thread_ = mv::startNamedThread("mv-file-scan", [this] { Execute(); }); }
  void terminate() { terminated_ = true; }
  bool finished() const { return finished_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  int64_t count = 0;  // main thread only
  int64_t total = 0;
  std::string errorText;  // read after the end

private:
  struct Frame {
    std::string path;
    std::vector<std::string> entries;
    size_t next = 0;
    dev_t dev = 0;
    ino_t ino = 0;
  };

  // The body of the worker thread. Masks are compiled before any folder is opened, so a bad one
  // ends the scan with errorText set and no file reported.
  void Execute() {
    try {
      error_ = 0;
      for (const std::string& m : ParseMaskList(files_)) masks_.emplace_back(m);
      Scan();
    } catch (const std::exception& e) {
      errorText = e.what();
      current_ = errorText;
      error_ = -1;
    }
    masks_.clear();
    try {
      mainThreadInvoker().invoke([this] { scanner_.threadDone(); });
    } catch (...) {
      // the scanner learns of the end when it stops or goes
    }
    finished_ = true;
  }

  void Scan() {
    switch (strategy_) {
      case ssGlobal:
      {
        const std::vector<MountPoint> mounts = readMountInfo(mountInfo_);
        // Filled with every mount, including kinds not chosen, before the first walk, because walk
        // uses the set to stay out of mounts nested below another.
        for (const MountPoint& m : mounts) mountPaths_.insert(m.path);
        for (const MountPoint& m : mounts) {
          TScanDrive kind;
          if (driveKindOf(m, kind) && (drives_ & scanDrive(kind))) walk(m.path, true);
        }
        break;
      }
      case ssSpecifiedDisk: {
        // Mount points are compared as text, so links are resolved first; a path that cannot be
        // resolved is used as given.
        char* real = realpath(directory_.c_str(), nullptr);
        const std::string path = real ? real : directory_;
        free(real);
        const std::vector<MountPoint> mounts = readMountInfo(mountInfo_);
        for (const MountPoint& m : mounts) mountPaths_.insert(m.path);
        const std::string mount = mountPointOf(mounts, path);
        if (!mount.empty()) walk(mount, true);
        break;
      }
      case ssSpecifiedDir:
        walk(directory_, false);
        for (const std::string& d : directories_) walk(d, false);
        break;
    }
  }

  bool stopped() const { return terminated_ || error_ != 0; }

  // Walks one start folder (itself reached through links) without following any
  // link below it, each folder once per scan; oneDevice keeps to its mount.
  void walk(const std::string& start, bool oneDevice) {
    if (stopped() || start.empty()) return;
    const std::string root = withoutTrailingSlashes(start);
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* cur = fdopendir(fd);
    if (!cur) {
      close(fd);
      return;
    }
    struct stat st;
    // Folders are known by device and inode, not by path, so overlapping start folders are not
    // walked twice.
    if (fstat(dirfd(cur), &st) != 0 || !seen_.insert({st.st_dev, st.st_ino}).second) {
      closedir(cur);
      return;
    }
    const dev_t rootDev = st.st_dev;
    std::vector<Frame> stack;
    DoProcess(root);
    // The whole listing is taken now because one folder stays open at a time: cur belongs to the
    // top frame, and a deep tree does not use up descriptors.
    stack.push_back({root, listEntries(cur), 0, st.st_dev, st.st_ino});
    while (!stack.empty() && !stopped()) {
      // The push_back below may reallocate the stack and invalidate this reference, so nothing may
      // use f after it.
      Frame& f = stack.back();
      if (f.next >= f.entries.size()) {
        stack.pop_back();
        if (stack.empty()) break;
        // Lookups in the parent need a handle to it again. If that fails, its remaining entries
        // are skipped and the frames above it are tried in turn.
        cur = backTo(cur, stack.back());
        if (!cur) stack.back().next = stack.back().entries.size();
        continue;
      }
      if (!cur) {
        f.next = f.entries.size();
        continue;
      }
      const std::string name = f.entries[f.next++];
      const int dfd = dirfd(cur);
      struct stat own;
      if (fstatat(dfd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // own is the entry itself, file is what gets reported. A link to a regular file is reported
      // with its target's size and time; a link to a folder stays a link, gets faSysFile and is
      // not entered.
      struct stat file = own;
      if (S_ISLNK(own.st_mode)) {
        struct stat target;
        if (fstatat(dfd, name.c_str(), &target, 0) == 0 && S_ISREG(target.st_mode)) file = target;
      }
      uint32_t attr = S_ISREG(file.st_mode) ? faArchive : S_ISDIR(file.st_mode) ? faDirectory : faSysFile;
      if ((file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= faReadOnly;
      if (name[0] == '.') attr |= faHidden;
      // With faArchive | faReadOnly (33) required, a writable file (32) leaves 32 and is refused.
      // A folder refused here can still be entered below.
      if ((attr & attributes_) == attributes_ && matchesAnyMask(name)) {
        current_ = f.path;
        if (!stopped()) DoFileFound(name, f.path, attr, file.st_size, file.st_mtime);
      }
      if (!recursive_ || !S_ISDIR(own.st_mode) || (oneDevice && own.st_dev != rootDev)) continue;
      if (seen_.count({own.st_dev, own.st_ino})) continue;
      const std::string path = joinPath(f.path, name);
      // Needed besides the device test, since a bind mount can show the same device as the folder
      // around it.
      if (oneDevice && mountPaths_.count(path)) continue;  // another mount: walked on its own
      DIR* child = openFolderAt(dfd, name);
      if (!child) continue;
      struct stat cst;
      // The folder actually opened decides, as the name may have passed to another one since the
      // earlier stat.
      if (fstat(dirfd(child), &cst) != 0 || !seen_.insert({cst.st_dev, cst.st_ino}).second) {
        closedir(child);
        continue;
      }
      closedir(cur);
      cur = child;
      DoProcess(path);
      stack.push_back({path, listEntries(cur), 0, cst.st_dev, cst.st_ino});
    }
    if (cur) closedir(cur);
  }

  // The folder of `to`, reached from the child folder cur (closed here) through
  // "..", else by its path; null when it is no longer the folder walked.
  static DIR* backTo(DIR* cur, const Frame& to) {
    // A folder moved during the scan has another parent, so ".." is accepted only when device and
    // inode are those of the frame.
    auto same = [&](DIR* d) {
      struct stat st;
      return d && fstat(dirfd(d), &st) == 0 && st.st_dev == to.dev && st.st_ino == to.ino;
    };
    DIR* up = cur ? openFolderAt(dirfd(cur), "..") : nullptr;
    if (cur) closedir(cur);
    if (same(up)) return up;
    if (up) closedir(up);
    const int fd = open(to.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    up = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!up && fd >= 0) close(fd);
    if (same(up)) return up;
    if (up) closedir(up);
    return nullptr;
  }

  bool matchesAnyMask(const std::string& name) const {
    for (const TMask& m : masks_)
      if (m.Matches(name)) return true;
    return false;
  }

  void DoProcess(const std::string& folder) {
    current_ = folder;
    if (!reportProcess_) return;
    mainThreadInvoker().invoke([this] {
      if (scanner_.dying_ || !scanner_.OnProcess) return;
      scanner_.OnProcess(&scanner_, count, total, current_, 0, 0);
    });
  }

  void DoFileFound(const std::string& name, const std::string& path, uint32_t attr, int64_t size,
                   time_t mtime) {
    if (!reportFiles_) return;
    // Captures by reference, which relies on invoke not returning before the lambda has run. The
    // totals grow only here, so a scan without OnFileFound ends with zero for both.
    mainThreadInvoker().invoke([&] {
      if (scanner_.dying_ || !scanner_.OnFileFound) return;
      ++count;
      total += size;
      scanner_.OnFileFound(&scanner_, name, path, attr, size, packedDateTime(mtime));
    });
  }

  TBaseScanner& scanner_;
  const bool recursive_;
  const uint32_t attributes_;
  const std::string files_;
  const std::string directory_;
  const std::vector<std::string> directories_;
  const TScanDrives drives_;
  const TScanStrategy strategy_;
  const std::string mountInfo_;
  const bool reportProcess_;  // the handlers bound at the start
  const bool reportFiles_;

  std::vector<TMask> masks_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::set<std::string> mountPaths_;
  std::string current_;
  int error_ = 0;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

TBaseScanner::TBaseScanner() = default;

TBaseScanner::~TBaseScanner() {
  dying_ = true;
  if (thread_) {
    thread_->terminate();
    // The worker may be waiting for a call into this thread, so main-thread work is pumped until
    // threadDone has emptied thread_; a plain join could wait forever.
    while (thread_ && !pumpingWait([this] { return !thread_; }, std::chrono::seconds(1))) {
    }
  }
  if (finished_) finished_->join();
}

void TBaseScanner::Start() {
  if (thread_) return;
  if (finished_) {
    finished_->join();
    finished_.reset();
  }
  errorText_.clear();
  thread_ = std::make_unique<TScanThread>(*this);
  thread_->start();
}

void TBaseScanner::Stop() {
  if (thread_) thread_->terminate();
}

void TBaseScanner::threadDone() {
  if (finished_) finished_->join();
  // The worker still has the end of Execute to run, so its object is kept for a later join instead
  // of being destroyed here. IsRunning is already false when OnProcessDone is called.
  finished_ = std::move(thread_);
  errorText_ = finished_->errorText;
  if (!dying_ && OnProcessDone) OnProcessDone(this, finished_->count, finished_->total);
}

}  // namespace mv
