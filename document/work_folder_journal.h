#pragma once
// The journal of a work folder's records that have no file (".queued").

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/page_record.h"
#include "document/project_file.h"
#include "document/work_folder_io.h"
#include "foundation/text_hash.h"
#include "foundation/thread_safety.h"
#include "platform/file_layer.h"

#include <zlib.h>

namespace mv {

// The journal: entries appended one write each, every one its payload's size
// and CRC-32 (4 bytes each, little-endian) before it. A payload is the
// record's path below the folder (4-byte size, UTF-8), then the record's
// fields; none for a record gone from the journal. Replayed in order, the
// last entry of a path wins; the first entry that runs past the end or fails
// its check ends the journal (a kill cut it off) and is cut away.
struct TRecordJournal {
  explicit TRecordJournal(std::string Folder) : folder(std::move(Folder)), path(folder + "/.queued") {}
  ~TRecordJournal() {
    if (fd >= 0) close(fd);
  }

  // Where a live entry's payload lies in the file.
  struct Where {
    uint64_t at = 0;
    uint32_t size = 0;
  };
  static constexpr size_t kHead = 8;

  const std::string folder, path;
  mv::Mutex mutex;
  bool loaded MV_GUARDED_BY(mutex) = false;
  int fd MV_GUARDED_BY(mutex) = -1;
  uint64_t end MV_GUARDED_BY(mutex) = 0;
  // Moves (under mutex) before the file's bytes may change under a reader
  // that reads them outside it: emptied, cut, closed. Entries are only
  // appended, so within one generation an offset holds one entry for good.
  std::atomic<uint64_t> generation{0};
  // While a run of appends is open (holding), its entries wait here, to go at
  // `end` in one write when it ends; they are read from here meanwhile.
  bool holding MV_GUARDED_BY(mutex) = false;
  std::string held MV_GUARDED_BY(mutex);
  // The live entries by the hash of their path: a queued link costs a few
  // words here, its path and fields stay on the disk.
  std::unordered_multimap<uint64_t, Where> live MV_GUARDED_BY(mutex);
  // The journal of the folder this one's was moved to (TWorkFolder::MoveTo):
  // this one reads and writes nothing from then on.
  std::shared_ptr<TRecordJournal> movedTo MV_GUARDED_BY(mutex);

  // The hashes of the paths of live entries that a look at the disk found
  // without a record file, none made for them since: their readers go to the
  // journal without a look. filesMade counts the record files made, so that a
  // look that found none tells of the name only while it stands. Under their
  // own mutex, never held for I/O; taken after `mutex` when both are.
  mv::Mutex filelessMutex MV_ACQUIRED_AFTER(mutex);
  std::unordered_set<uint64_t> fileless MV_GUARDED_BY(filelessMutex);
  uint64_t filesMade MV_GUARDED_BY(filelessMutex) = 0;

  // Whether Name's hash is known fileless; Made gets filesMade.
  bool knownFileless(uint64_t Hash, uint64_t& Made) {
    mv::MutexLock guard(filelessMutex);
    Made = filesMade;
    return fileless.count(Hash) != 0;
  }
  // A look at the disk, after filesMade was Made, found no record file of a
  // live entry's path (none: the caller knows there is none).
  void markFileless(uint64_t Hash, std::optional<uint64_t> Made = std::nullopt) {
    mv::MutexLock guard(filelessMutex);
    if (!Made || filesMade == *Made) fileless.insert(Hash);
  }
  // A record file of the path of Hash was made, or its entry went.
  void unmarkFileless(uint64_t Hash, bool Made) {
    mv::MutexLock guard(filelessMutex);
    if (Made) ++filesMade;
    fileless.erase(Hash);
  }
  void clearFileless() {
    mv::MutexLock guard(filelessMutex);
    fileless.clear();
  }

  // The folders (by their keys) whose entries were read, each with the hashes of
  // the keys of the entries found then and of the record files made in it since:
  // a key of a read folder not among them has no record file, and its readers
  // need not look. A folder is read once its readers have looked for
  // kReadFolderAfter files it did not hold (a page's many new links); it has
  // an entry here from then on, its misses before are counted for the last
  // kMissedFolders folders looked in alone (most folders never get that far:
  // an entry each would cost every page of a big site). Under filelessMutex.
  static constexpr uint32_t kReadFolderAfter = 32;
  static constexpr size_t kMissedFolders = 64;
  struct FolderNames {
    std::unordered_set<uint64_t> names;
    bool read = false;  // false while it is read (or a read failed)
  };
  struct Missed {
    uint64_t folder = 0;  // the hash of its key
    uint32_t misses = 0;
  };
  std::array<Missed, kMissedFolders> missed MV_GUARDED_BY(filelessMutex){};
  size_t nextMissed MV_GUARDED_BY(filelessMutex) = 0;
  std::unordered_map<std::string, FolderNames, TextHash, std::equal_to<>> folders MV_GUARDED_BY(filelessMutex);

  static std::string_view folderOf(std::string_view key) {
    const size_t slash = key.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
  }
  // Whether the key's folder was read and holds no entry of the key (Hash its hash).
  bool knownAbsent(std::string_view key, uint64_t Hash) {
    mv::MutexLock guard(filelessMutex);
    return absentLocked(key, Hash);
  }
  bool absentLocked(std::string_view key, uint64_t Hash) const MV_REQUIRES(filelessMutex) {
    const auto it = folders.find(folderOf(key));
    return it != folders.end() && it->second.read && it->second.names.count(Hash) == 0;
  }
  // A live entry's key has no record file: marked fileless, unless its folder
  // was read without it (which tells as much).
  void markNewFileless(std::string_view key, uint64_t Hash) {
    mv::MutexLock guard(filelessMutex);
    if (!absentLocked(key, Hash)) fileless.insert(Hash);
  }
  // A look found no record file of key; whether its folder is to be read now.
  bool noteAbsent(std::string_view key) {
    mv::MutexLock guard(filelessMutex);
    const std::string_view folderKey = folderOf(key);
    if (folders.find(folderKey) != folders.end()) return false;  // read, or being read
    const uint64_t hash = hashOf(folderKey);
    Missed* slot = nullptr;
    for (Missed& m : missed)
      if (m.misses != 0 && m.folder == hash) {
        slot = &m;
        break;
      }
    if (slot == nullptr) {
      slot = &missed[nextMissed];
      nextMissed = (nextMissed + 1) % kMissedFolders;
      *slot = Missed{hash, 0};
    }
    if (++slot->misses < kReadFolderAfter) return false;
    *slot = Missed();
    // Its entry before the read: the names made while it is read are kept.
    folders.try_emplace(std::string(folderKey));
    return true;
  }
  // Reads the key's folder (not under a lock); the names made meanwhile stay.
  void readFolderOf(std::string_view key) {
    const std::string folderKey(folderOf(key));
    std::vector<uint64_t> names;
    DIR* dir = opendir((folderKey.empty() ? folder : folder + "/" + folderKey).c_str());
    if (dir == nullptr && errno != ENOENT && errno != ENOTDIR) return;
    if (dir != nullptr) {
      const std::string prefix = folderKey.empty() ? std::string() : folderKey + "/";
      errno = 0;
      while (const dirent* e = readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name != "." && name != "..") names.push_back(hashOf(prefix + std::string(name)));
        errno = 0;
      }
      const bool failed = errno != 0;
      closedir(dir);
      if (failed) return;
    }
    mv::MutexLock guard(filelessMutex);
    FolderNames& f = folders[folderKey];
    f.names.reserve(f.names.size() + names.size());
    f.names.insert(names.begin(), names.end());
    f.read = true;
  }
  // A record file of key was made.
  void noteMade(std::string_view key) {
    mv::MutexLock guard(filelessMutex);
    const auto it = folders.find(folderOf(key));
    if (it != folders.end()) it->second.names.insert(hashOf(key));
  }
  void forgetFolders() {
    mv::MutexLock guard(filelessMutex);
    folders.clear();
    missed.fill(Missed());
  }

  static uint64_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }
  static void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
  }
  static uint32_t get32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(p[i]);
    return v;
  }
  static uint32_t crc(const char* p, size_t n) {
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(p), uInt(n)));
  }
  // A payload's path and fields.
  static std::string_view nameIn(std::string_view payload) { return payload.substr(4, get32(payload.data())); }
  static std::string_view fieldsIn(std::string_view payload) { return payload.substr(4 + get32(payload.data())); }

  // Reads the journal into `live` once, cutting a torn tail away. Under mutex.
  void load() MV_REQUIRES(mutex) {
    if (movedTo) throw EProjectFileError("The work folder \"" + folder + "\" was moved");
    if (loaded) return;
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno != ENOENT && errno != ENOTDIR) fileError("Cannot open file", path, errno);
      loaded = true;
      return;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) fileError("Cannot open file", path, errno);
    std::string bytes(size_t(st.st_size), '\0');
    bytes.resize(readAt(fd, bytes.data(), bytes.size(), 0, path, false));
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
      const uint64_t hash = hashOf(name);
      auto [it, last] = live.equal_range(hash);
      while (it != last && nameIn(all.substr(it->second.at, it->second.size)) != name) ++it;
      const Where where{uint64_t(at + kHead), size};
      if (fieldsIn(payload).empty()) {
        if (it != last) live.erase(it);
      } else if (it != last) {
        it->second = where;
      } else {
        live.emplace(hash, where);
      }
      at += kHead + size;
    }
    if (at != all.size() && ftruncate(fd, off_t(at)) != 0) fileError("Cannot write file", path, errno);
    end = at;
    loaded = true;
  }

  // A live entry's payload. Under mutex.
  std::string read(const Where& w) MV_REQUIRES(mutex) {
    if (w.at >= end) return held.substr(size_t(w.at - end), w.size);
    std::string bytes(w.size, '\0');
    readAt(fd, bytes.data(), bytes.size(), w.at, path, true);
    return bytes;
  }

  // The live entry of Name (its payload into Payload when given), or end.
  std::unordered_multimap<uint64_t, Where>::iterator entryOf(std::string_view name, std::string* Payload = nullptr)
      MV_REQUIRES(mutex) {
    load();
    auto [it, last] = live.equal_range(hashOf(name));
    for (; it != last; ++it) {
      std::string payload = read(it->second);
      if (nameIn(payload) != name) continue;
      if (Payload) *Payload = std::move(payload);
      return it;
    }
    return live.end();
  }
  bool has(std::string_view name) MV_REQUIRES(mutex) { return entryOf(name) != live.end(); }

  // Appends the entry of Name (Fields empty: gone from the journal); Was: its
  // live entry when the caller has just looked it up. Under mutex.
  void append(const std::string& name, const std::string& fields,
              std::optional<std::unordered_multimap<uint64_t, Where>::iterator> Was = std::nullopt)
      MV_REQUIRES(mutex) {
    const auto was = Was ? *Was : entryOf(name);
    if (fd < 0) {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && errno == ENOENT) {
        try {
          systemFileLayer().makeFolder(folder);
        } catch (const Exception& e) {
          throw EProjectFileError(e.what());
        }
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      }
      if (fd < 0) fileError("Cannot create file", path, errno);
      end = 0;
    }
    // A run's entries are made in place at the end of the held bytes.
    std::string single;
    std::string& entries = holding ? held : single;
    const size_t start = entries.size();
    const uint64_t at = end + start;
    entries.reserve(start + kHead + 4 + name.size() + fields.size());
    put32(entries, uint32_t(4 + name.size() + fields.size()));
    put32(entries, 0);
    put32(entries, uint32_t(name.size()));
    entries += name;
    entries += fields;
    const uint32_t check = crc(entries.data() + start + kHead, entries.size() - start - kHead);
    for (int i = 0; i < 4; ++i) entries[start + 4 + i] = char((check >> (8 * i)) & 0xFF);
    const std::string_view entry = std::string_view(entries).substr(start);
    if (!holding) {
      try {
        if (const int error = injectedFault(entry.size())) fileError("Cannot write file", path, error);
        writeAt(fd, entry.data(), entry.size(), end, path);
      } catch (...) {
        (void)!ftruncate(fd, off_t(end));  // no part of the entry stays
        throw;
      }
      end += entry.size();
    }
    const Where where{at + kHead, uint32_t(entry.size() - kHead)};
    if (fields.empty()) {
      if (was != live.end()) live.erase(was);
      unmarkFileless(hashOf(name), false);
    } else if (was != live.end()) {
      was->second = where;
    } else {
      live.emplace(hashOf(name), where);
    }
  }

  // Ends a run of appends: its entries in one write. A failed write leaves the
  // journal as the disk has it, without the run's entries. Under mutex.
  void endRun(bool Write) MV_REQUIRES(mutex) {
    holding = false;
    if (held.empty()) return;
    // The bytes go; their room stays for the next run.
    struct Emptied {
      std::string& bytes;
      ~Emptied() { bytes.clear(); }
    } emptied{held};
    const std::string& bytes = held;
    try {
      if (!Write) throw EProjectFileError("The journal's appends were given up");
      if (const int error = injectedFault(bytes.size())) fileError("Cannot write file", path, error);
      writeAt(fd, bytes.data(), bytes.size(), end, path);
    } catch (...) {
      generation.fetch_add(1);
      if (fd >= 0) {
        (void)!ftruncate(fd, off_t(end));  // no part of the run stays
        close(fd);
      }
      fd = -1;
      live.clear();
      clearFileless();
      loaded = false;  // read again from the disk
      if (Write) throw;
      return;
    }
    end += bytes.size();
  }

  // The live entry of Name, its fields into Record; the mutex is held only
  // to take the entries of the name's hash: their payloads are read and
  // parsed after, beside the other readers and writers. A generation moved
  // meanwhile means the bytes may have changed: the look is made again
  // under the mutex. Not under mutex.
  bool find(const std::string& name, TFileContentInfo& Record, bool WithContent) {
    struct Candidate {
      Where where;
      std::string held;  // an entry of an open run: its bytes are in memory
    };
    std::vector<Candidate> candidates;
    uint64_t seen = 0;
    int readFd = -1;
    const uint64_t hash = hashOf(name);
    {
      mv::MutexLock guard(mutex);
      load();
      seen = generation.load();
      readFd = fd;
      auto [it, last] = live.equal_range(hash);
      for (; it != last; ++it)
        candidates.push_back({it->second, it->second.at >= end ? read(it->second) : std::string()});
    }
    for (const Candidate& c : candidates) {
      std::string payload = c.held;
      if (c.held.empty()) {
        payload.resize(c.where.size);
        try {
          readAt(readFd, payload.data(), payload.size(), c.where.at, path, true);
        } catch (const EProjectFileError&) {
          if (generation.load() == seen) throw;
          return findUnderMutex(name, Record, WithContent);
        }
        if (generation.load() != seen) return findUnderMutex(name, Record, WithContent);
      }
      if (nameIn(payload) != name) continue;
      lastFound = {this, seen, hash, c.where.at};
      ReadPageRecord(Record, fieldsIn(payload), WithContent);
      return true;
    }
    return false;
  }
  bool findUnderMutex(const std::string& name, TFileContentInfo& Record, bool WithContent) {
    std::string payload;
    {
      mv::MutexLock guard(mutex);
      if (entryOf(name, &payload) == live.end()) return false;
    }
    ReadPageRecord(Record, fieldsIn(payload), WithContent);
    return true;
  }
  // The entry this thread's last find read, by its offset: a store forgets
  // the entry its page's fields came from without reading it again.
  struct Found {
    const TRecordJournal* journal = nullptr;
    uint64_t generation = 0, hash = 0, at = 0;
  };
  static thread_local Found lastFound;

  // A record file now holds Name's record: its entry goes. Under mutex.
  void forget(const std::string& name) MV_REQUIRES(mutex) {
    const uint64_t hash = hashOf(name);
    const Found known = lastFound;
    if (known.journal == this && known.hash == hash && known.generation == generation.load() && loaded) {
      auto [it, last] = live.equal_range(hash);
      while (it != last && it->second.at != known.at) ++it;
      if (it != last) {
        append(name, std::string(), it);
        return;
      }
    }
    const auto it = entryOf(name);
    if (it != live.end()) append(name, std::string(), it);
  }

  // Each live entry's path and fields. Under mutex.
  void forEach(const std::function<void(std::string_view Name, std::string_view Fields)>& Visit) MV_REQUIRES(mutex) {
    load();
    for (const auto& [hash, where] : live) {
      const std::string payload = read(where);
      Visit(nameIn(payload), fieldsIn(payload));
    }
  }

  // Empties the journal. Under mutex.
  void clear() MV_REQUIRES(mutex) {
    generation.fetch_add(1);
    live.clear();
    clearFileless();
    held.clear();
    if (fd >= 0 && ftruncate(fd, 0) != 0) fileError("Cannot write file", path, errno);
    end = 0;
  }

  // Forgets everything read: the journal is gone with the folder.
  void reset() {
    mv::MutexLock guard(mutex);
    forgetAll();
  }
  // Its file went with the folder to Next's: the file is Next's alone.
  void retire(std::shared_ptr<TRecordJournal> Next) MV_REQUIRES(mutex) {
    forgetAll();
    movedTo = std::move(Next);
  }
  void forgetAll() MV_REQUIRES(mutex) {
    generation.fetch_add(1);
    if (fd >= 0) close(fd);
    fd = -1;
    live.clear();
    clearFileless();
    held.clear();
    holding = false;
    end = 0;
    loaded = false;
    forgetFolders();
  }
};

}  // namespace mv
