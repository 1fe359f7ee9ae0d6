#include "document/work_folder_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "document/project_file.h"
#include "document/work_folder_io.h"
#include "platform/file_layer.h"

#include <zlib.h>

namespace mv {

namespace {

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
uint32_t get32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
  return v;
}
uint32_t crc(const char* p, size_t n) {
  return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(p), uInt(n)));
}
// A payload's path and fields.
std::string_view nameIn(std::string_view payload) { return payload.substr(4, get32(payload.data())); }
std::string_view fieldsIn(std::string_view payload) { return payload.substr(4 + get32(payload.data())); }

}  // namespace

thread_local TRecordJournal::Found TRecordJournal::lastFound;

TRecordJournal::TRecordJournal(std::string Folder) : folder_(std::move(Folder)), path_(folder_ + "/.queued") {}

TRecordJournal::~TRecordJournal() {
  if (fd_ >= 0) close(fd_);
}

bool TRecordJournal::Has(const std::string& Key) {
  mv::MutexLock guard(mutex_);
  return has(Key);
}

void TRecordJournal::ForEach(const std::function<void(std::string_view Key, std::string_view Fields)>& Visit) {
  mv::MutexLock guard(mutex_);
  forEach(Visit);
}

void TRecordJournal::Append(const std::string& Key, const std::string& Fields) {
  mv::MutexLock guard(mutex_);
  append(Key, Fields);
  // The name has no record file: its readers need not look for one.
  markNewFileless(Key, HashOf(Key));
}

bool TRecordJournal::Replace(const std::string& Key, const std::string& Fields) {
  mv::MutexLock guard(mutex_);
  const auto was = entryOf(Key);
  if (was == live_.end()) return false;
  append(Key, Fields, was);
  return true;
}

bool TRecordJournal::Drop(const std::string& Key) {
  mv::MutexLock guard(mutex_);
  const auto was = entryOf(Key);
  if (was == live_.end()) return false;
  append(Key, std::string(), was);
  return true;
}

void TRecordJournal::BeginRun() {
  mv::MutexLock guard(mutex_);
  holding_ = true;
}

void TRecordJournal::EndRun(bool Write) {
  mv::MutexLock guard(mutex_);
  endRun(Write);
}

void TRecordJournal::WriteOut(const std::function<bool(const std::string& Key, std::string_view Fields)>& MakeFile) {
  mv::MutexLock guard(mutex_);
  load();
  if (fd_ < 0) return;
  forEach([&](std::string_view key, std::string_view fields) {
    const std::string name(key);
    // Readers that learnt the name's folder lacks it look for the file now.
    if (MakeFile(name, fields)) FileMade(name);
  });
  clear();
}

void TRecordJournal::Forget(std::shared_ptr<TRecordJournal> Journal, const std::string& Key) noexcept {
  // A folder moved since took the file and the journal along.
  try {
    for (;;) {
      std::shared_ptr<TRecordJournal> next;
      {
        mv::MutexLock guard(Journal->mutex_);
        if (!Journal->movedTo_) {
          Journal->forget(Key);
          return;
        }
        next = Journal->movedTo_;
      }
      Journal = std::move(next);
    }
  } catch (const std::exception&) {
  }
}

void TRecordJournal::MoveFolder(const std::function<void()>& Move, std::shared_ptr<TRecordJournal> Next) {
  mv::MutexLock guard(mutex_);
  Move();
  // Its file went with the folder to Next's: the file is Next's alone.
  forgetAll();
  movedTo_ = std::move(Next);
}

void TRecordJournal::Reset() {
  mv::MutexLock guard(mutex_);
  forgetAll();
}

void TRecordJournal::NoteMiss(std::string_view Key) {
  if (noteAbsent(Key)) readFolderOf(Key);
}

void TRecordJournal::NoteNoFile(const std::string& Key, uint64_t Made) {
  // Only while the entry stands: one dropped since tells of no name.
  const uint64_t hash = HashOf(Key);
  mv::MutexLock guard(mutex_);
  if (live_.count(hash) != 0) markFileless(hash, Made);
}

// Whether Name's hash is known fileless; Made gets filesMade.
bool TRecordJournal::KnownFileless(uint64_t Hash, uint64_t& Made) {
  mv::MutexLock guard(filelessMutex_);
  Made = filesMade_;
  return fileless_.count(Hash) != 0;
}

// A look at the disk, after filesMade was Made, found no record file of a
// live entry's path (none: the caller knows there is none).
void TRecordJournal::markFileless(uint64_t Hash, std::optional<uint64_t> Made) {
  mv::MutexLock guard(filelessMutex_);
  if (!Made || filesMade_ == *Made) fileless_.insert(Hash);
}

// A record file of the path of Hash was made, or its entry went.
void TRecordJournal::unmarkFileless(uint64_t Hash, bool Made) {
  mv::MutexLock guard(filelessMutex_);
  if (Made) ++filesMade_;
  fileless_.erase(Hash);
}

void TRecordJournal::clearFileless() {
  mv::MutexLock guard(filelessMutex_);
  fileless_.clear();
}

std::string_view TRecordJournal::folderOf(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

// Whether the key's folder was read and holds no entry of the key (Hash its hash).
bool TRecordJournal::KnownAbsent(std::string_view key, uint64_t Hash) {
  mv::MutexLock guard(filelessMutex_);
  return absentLocked(key, Hash);
}

bool TRecordJournal::absentLocked(std::string_view key, uint64_t Hash) const {
  const auto it = folders_.find(folderOf(key));
  return it != folders_.end() && it->second.read && it->second.names.count(Hash) == 0;
}

// A live entry's key has no record file: marked fileless, unless its folder
// was read without it (which tells as much).
void TRecordJournal::markNewFileless(std::string_view key, uint64_t Hash) {
  mv::MutexLock guard(filelessMutex_);
  if (!absentLocked(key, Hash)) fileless_.insert(Hash);
}

// A look found no record file of key; whether its folder is to be read now.
bool TRecordJournal::noteAbsent(std::string_view key) {
  mv::MutexLock guard(filelessMutex_);
  const std::string_view folderKey = folderOf(key);
  if (folders_.find(folderKey) != folders_.end()) return false;  // read, or being read
  const uint64_t hash = HashOf(folderKey);
  Missed* slot = nullptr;
  for (Missed& m : missed_)
    if (m.misses != 0 && m.folder == hash) {
      slot = &m;
      break;
    }
  if (slot == nullptr) {
    slot = &missed_[nextMissed_];
    nextMissed_ = (nextMissed_ + 1) % kMissedFolders;
    *slot = Missed{hash, 0};
  }
  if (++slot->misses < kReadFolderAfter) return false;
  *slot = Missed();
  // Its entry before the read: the names made while it is read are kept.
  folders_.try_emplace(std::string(folderKey));
  return true;
}

// Reads the key's folder (not under a lock); the names made meanwhile stay.
void TRecordJournal::readFolderOf(std::string_view key) {
  const std::string folderKey(folderOf(key));
  std::vector<uint64_t> names;
  DIR* dir = opendir((folderKey.empty() ? folder_ : folder_ + "/" + folderKey).c_str());
  if (dir == nullptr && errno != ENOENT && errno != ENOTDIR) return;
  if (dir != nullptr) {
    const std::string prefix = folderKey.empty() ? std::string() : folderKey + "/";
    errno = 0;
    while (const dirent* e = readdir(dir)) {
      const std::string_view name(e->d_name);
      if (name != "." && name != "..") names.push_back(HashOf(prefix + std::string(name)));
      errno = 0;
    }
    const bool failed = errno != 0;
    closedir(dir);
    if (failed) return;
  }
  mv::MutexLock guard(filelessMutex_);
  FolderNames& f = folders_[folderKey];
  f.names.reserve(f.names.size() + names.size());
  f.names.insert(names.begin(), names.end());
  f.read = true;
}

// A record file of key was made.
void TRecordJournal::FileMade(std::string_view key) {
  {
    mv::MutexLock guard(filelessMutex_);
    const auto it = folders_.find(folderOf(key));
    if (it != folders_.end()) it->second.names.insert(HashOf(key));
  }
  unmarkFileless(HashOf(key), true);
}

void TRecordJournal::forgetFolders() {
  mv::MutexLock guard(filelessMutex_);
  folders_.clear();
  missed_.fill(Missed());
}

// Reads the journal into `live_` once, cutting a torn tail away. Under mutex_.
void TRecordJournal::load() {
  if (movedTo_) throw EProjectFileError("The work folder \"" + folder_ + "\" was moved");
  if (loaded_) return;
  fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    if (errno != ENOENT && errno != ENOTDIR) fileError("Cannot open file", path_, errno);
    loaded_ = true;
    return;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) fileError("Cannot open file", path_, errno);
  std::string bytes(size_t(st.st_size), '\0');
  bytes.resize(readAt(fd_, bytes.data(), bytes.size(), 0, path_, false));
  const std::string_view all(bytes);
  size_t at = 0;
  while (all.size() - at >= kHead) {
    const uint32_t size = get32(all.data() + at);
    if (size < 4 || size > all.size() - at - kHead) break;
    const std::string_view payload = all.substr(at + kHead, size);
    if (crc(payload.data(), size) != get32(all.data() + at + 4)) break;
    const uint32_t nameSize = get32(payload.data());
    if (nameSize == 0 || nameSize > size - 4) break;
    const std::string_view name = nameIn(payload);
    const uint64_t hash = HashOf(name);
    auto [it, last] = live_.equal_range(hash);
    while (it != last && nameIn(all.substr(it->second.at, it->second.size)) != name) ++it;
    const Where where{uint64_t(at + kHead), size};
    if (fieldsIn(payload).empty()) {
      if (it != last) live_.erase(it);
    } else if (it != last) {
      it->second = where;
    } else {
      live_.emplace(hash, where);
    }
    at += kHead + size;
  }
  if (at != all.size() && ftruncate(fd_, off_t(at)) != 0) fileError("Cannot write file", path_, errno);
  end_ = at;
  loaded_ = true;
}

// A live entry's payload. Under mutex_.
std::string TRecordJournal::read(const Where& w) {
  if (w.at >= end_) return held_.substr(size_t(w.at - end_), w.size);
  std::string bytes(w.size, '\0');
  readAt(fd_, bytes.data(), bytes.size(), w.at, path_, true);
  return bytes;
}

// The live entry of Name (its payload into Payload when given), or end.
TRecordJournal::Live::iterator TRecordJournal::entryOf(std::string_view name, std::string* Payload) {
  load();
  auto [it, last] = live_.equal_range(HashOf(name));
  for (; it != last; ++it) {
    std::string payload = read(it->second);
    if (nameIn(payload) != name) continue;
    if (Payload) *Payload = std::move(payload);
    return it;
  }
  return live_.end();
}

// Appends the entry of Name (Fields empty: gone from the journal); Was: its
// live entry when the caller has just looked it up. Under mutex_.
void TRecordJournal::append(const std::string& name, const std::string& fields, std::optional<Live::iterator> Was) {
  const auto was = Was ? *Was : entryOf(name);
  if (fd_ < 0) {
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0 && errno == ENOENT) {
      try {
        systemFileLayer().makeFolder(folder_);
      } catch (const Exception& e) {
        throw EProjectFileError(e.what());
      }
      fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd_ < 0) fileError("Cannot create file", path_, errno);
    end_ = 0;
  }
  // A run's entries are made in place at the end of the held bytes.
  std::string single;
  std::string& entries = holding_ ? held_ : single;
  const size_t start = entries.size();
  const uint64_t at = end_ + start;
  entries.reserve(start + kHead + 4 + name.size() + fields.size());
  put32(entries, uint32_t(4 + name.size() + fields.size()));
  put32(entries, 0);
  put32(entries, uint32_t(name.size()));
  entries += name;
  entries += fields;
  const uint32_t check = crc(entries.data() + start + kHead, entries.size() - start - kHead);
  for (int i = 0; i < 4; ++i) entries[start + 4 + i] = char((check >> (8 * i)) & 0xFF);
  const std::string_view entry = std::string_view(entries).substr(start);
  if (!holding_) {
    try {
      if (const int error = injectedFault(entry.size())) fileError("Cannot write file", path_, error);
      writeAt(fd_, entry.data(), entry.size(), end_, path_);
    } catch (...) {
      (void)!ftruncate(fd_, off_t(end_));  // no part of the entry stays
      throw;
    }
    end_ += entry.size();
  }
  const Where where{at + kHead, uint32_t(entry.size() - kHead)};
  if (fields.empty()) {
    if (was != live_.end()) live_.erase(was);
    unmarkFileless(HashOf(name), false);
  } else if (was != live_.end()) {
    was->second = where;
  } else {
    live_.emplace(HashOf(name), where);
  }
}

// Ends a run of appends: its entries in one write. A failed write leaves the
// journal as the disk has it, without the run's entries. Under mutex_.
void TRecordJournal::endRun(bool Write) {
  holding_ = false;
  if (held_.empty()) return;
  // The bytes go; their room stays for the next run.
  struct Emptied {
    std::string& bytes;
    ~Emptied() { bytes.clear(); }
  } emptied{held_};
  const std::string& bytes = held_;
  try {
    if (!Write) throw EProjectFileError("The journal's appends were given up");
    if (const int error = injectedFault(bytes.size())) fileError("Cannot write file", path_, error);
    writeAt(fd_, bytes.data(), bytes.size(), end_, path_);
  } catch (...) {
    generation_.fetch_add(1);
    if (fd_ >= 0) {
      (void)!ftruncate(fd_, off_t(end_));  // no part of the run stays
      close(fd_);
    }
    fd_ = -1;
    live_.clear();
    clearFileless();
    loaded_ = false;  // read again from the disk
    if (Write) throw;
    return;
  }
  end_ += bytes.size();
}

// The live entry of Name, its fields into Record; the mutex_ is held only
// to take the entries of the name's hash: their payloads are read and
// parsed after, beside the other readers and writers. A generation moved
// meanwhile means the bytes may have changed: the look is made again
// under the mutex. Not under mutex.
bool TRecordJournal::Find(const std::string& name, TFileContentInfo& Record, bool WithContent) {
  struct Candidate {
    Where where;
    std::string held;  // an entry of an open run: its bytes are in memory
  };
  std::vector<Candidate> candidates;
  uint64_t seen = 0;
  int readFd = -1;
  const uint64_t hash = HashOf(name);
  {
    mv::MutexLock guard(mutex_);
    load();
    seen = generation_.load();
    readFd = fd_;
    auto [it, last] = live_.equal_range(hash);
    for (; it != last; ++it)
      candidates.push_back({it->second, it->second.at >= end_ ? read(it->second) : std::string()});
  }
  for (const Candidate& c : candidates) {
    std::string payload = c.held;
    if (c.held.empty()) {
      payload.resize(c.where.size);
      try {
        readAt(readFd, payload.data(), payload.size(), c.where.at, path_, true);
      } catch (const EProjectFileError&) {
        if (generation_.load() == seen) throw;
        return findUnderMutex(name, Record, WithContent);
      }
      if (generation_.load() != seen) return findUnderMutex(name, Record, WithContent);
    }
    if (nameIn(payload) != name) continue;
    lastFound = {this, seen, hash, c.where.at};
    ReadPageRecord(Record, fieldsIn(payload), WithContent);
    return true;
  }
  return false;
}

bool TRecordJournal::findUnderMutex(const std::string& name, TFileContentInfo& Record, bool WithContent) {
  std::string payload;
  {
    mv::MutexLock guard(mutex_);
    if (entryOf(name, &payload) == live_.end()) return false;
  }
  ReadPageRecord(Record, fieldsIn(payload), WithContent);
  return true;
}

// A record file now holds Name's record: its entry goes. Under mutex_.
void TRecordJournal::forget(const std::string& name) {
  const uint64_t hash = HashOf(name);
  const Found known = lastFound;
  if (known.journal == this && known.hash == hash && known.generation == generation_.load() && loaded_) {
    auto [it, last] = live_.equal_range(hash);
    while (it != last && it->second.at != known.at) ++it;
    if (it != last) {
      append(name, std::string(), it);
      return;
    }
  }
  const auto it = entryOf(name);
  if (it != live_.end()) append(name, std::string(), it);
}

// Each live entry's path and fields. Under mutex_.
void TRecordJournal::forEach(const std::function<void(std::string_view Name, std::string_view Fields)>& Visit) {
  load();
  for (const auto& [hash, where] : live_) {
    const std::string payload = read(where);
    Visit(nameIn(payload), fieldsIn(payload));
  }
}

// Empties the journal. Under mutex_.
void TRecordJournal::clear() {
  generation_.fetch_add(1);
  live_.clear();
  clearFileless();
  held_.clear();
  if (fd_ >= 0 && ftruncate(fd_, 0) != 0) fileError("Cannot write file", path_, errno);
  end_ = 0;
}

void TRecordJournal::forgetAll() {
  generation_.fetch_add(1);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  live_.clear();
  clearFileless();
  held_.clear();
  holding_ = false;
  end_ = 0;
  loaded_ = false;
  forgetFolders();
}

}  // namespace mv
