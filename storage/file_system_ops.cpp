#include "storage/file_system_ops.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/byte_order.h"
#include "storage/directory.h"
#include "storage/file_data.h"
#include "storage/host_services.h"
#include "storage/names.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/path_resolution.h"
#include "storage/result_codes.h"
#include "storage/storage_codecs.h"
#include "storage/storage_object.h"
#include "storage/storage_transaction.h"

namespace mv {

using Lock = StorageLock;

namespace {

int32_t writable(const StorageContext& c) {
  if (!c.open) return vrStorageNotActive;
  return c.readOnly ? vrReadOnlyStorage : 0;
}

// Ends a write transaction by the result: commit on success, else rollback.
int32_t finish(StorageContext& c, StorageTransaction* t, int32_t rc) {
  if (rc == 0) return CommitStorageTransaction(c, t);
  RollbackStorageTransaction(c, t);
  return rc;
}

// The stored attribute word follows the in-memory one (a setting changed it).
int32_t storeAttributes(StorageObject& o, StorageTransaction* t) {
  if (!o.entry || !o.parent) return 0;
  return SetEntryAttributes(o, o.entry->attributes, t);
}

bool isRootPath(const StorageContext& c, std::u16string_view path) {
  return path.size() == 1 && IsPathSeparator(path[0], c.pathSeparator);
}

}  // namespace

// ---------------------------------------------------------------- entries

int32_t StorageFileExists(StorageContext& c, std::u16string_view path, bool& exists) {
  exists = false;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkReadOnly);
  if (rc != 0) return rc;
  StorageObject* o = nullptr;
  rc = ResolvePath(c, path, o, false, t);
  exists = rc == 0;
  if (rc == vrFileNotFound) rc = 0;
  if (o) ReleaseObjectChain(c, o, true);
  EndStorageTransaction(c, t);
  return rc;
}

int32_t GetFolderEntryAttributes(StorageContext& c, std::u16string_view path, const std::u16string_view* names,
                                 size_t count, bool* found, uint32_t* attributes) {
  std::fill(found, found + count, false);
  std::fill(attributes, attributes + count, 0u);
  for (size_t i = 0; i < count; ++i)
    if (names[i].empty() || std::any_of(names[i].begin(), names[i].end(),
                                        [&](char16_t ch) { return IsPathSeparator(ch, c.pathSeparator); }))
      return vrInvalidParameter;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkReadOnly);
  if (rc != 0) return rc;
  StorageObject* o = nullptr;
  rc = ResolvePath(c, path, o, true, t);
  if (rc == vrFileNotFound || rc == vrPathNotFound) rc = 0;
  if (o && (o == c.rootObject || IsDirectoryObject(*o))) {
    rc = LoadDirectoryEntries(*o);
    for (size_t i = 0; rc == 0 && i < count; ++i) {
      EntryItem* item = nullptr;
      size_t position = 0;
      rc = FindEntryByName(*o, names[i], item, position);
      found[i] = rc == 0 && item;
      if (found[i]) attributes[i] = item->attributes;
    }
  }
  if (o) ReleaseObjectChain(c, o, true);
  EndStorageTransaction(c, t);
  if (rc != 0) {
    std::fill(found, found + count, false);
    std::fill(attributes, attributes + count, 0u);
  }
  return rc;
}

namespace {

// Creates the entry at the path with the attributes in a write transaction;
// the object comes back locked with its parent chain, the parent unlocked.
int32_t createEntry(StorageContext& c, std::u16string_view path, uint32_t attributes, bool acceptExisting,
                    bool& existed, StorageObject*& object, StorageObject*& parent, bool& parentCommitted,
                    StorageTransaction* t) {
  return CreateObjectByPath(c, path, attributes, !acceptExisting, existed, parentCommitted, object, parent, t);
}

// After the transaction: the parent's own transaction again, the locks and
// references given back.
void endCreate(StorageContext& c, StorageObject* object, StorageObject* parent, bool parentCommitted,
               int32_t& rc, bool keepObject) {
  if (parentCommitted) keepFirstFailure(rc, BeginObjectTransaction(*parent));
  if (parent) UnlockStorageObject(*parent);
  if (object && !keepObject) ReleaseObjectChain(c, object, true);
  else if (!object && parent) ReleaseObjectChain(c, parent, false);
}

}  // namespace

int32_t CreateStorageDirectory(StorageContext& c, std::u16string_view path) {
  if (!c.open) return vrStorageNotActive;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkChange);
  if (rc != 0) return rc;
  bool existed = false, parentCommitted = false;
  StorageObject* object = nullptr;
  StorageObject* parent = nullptr;
  rc = createEntry(c, path, faDirectory, false, existed, object, parent, parentCommitted, t);
  rc = finish(c, t, rc);
  endCreate(c, object, parent, parentCommitted, rc, false);
  FreePendingObjects(c, false);
  return rc;
}

int32_t ForceStorageDirectories(StorageContext& c, std::u16string_view path) {
  auto isFolder = [&](std::u16string_view at) {
    bool folder = false;
    // A path that cannot be reached is no folder: making it reports why.
    (void)RunOnObjectAtPath(c, at, true, false, [&](StorageObject& o) {
      folder = IsDirectoryObject(o);
      return 0;
    });
    return folder;
  };
  // A folder that is there already needs no step per component.
  if (isFolder(path)) return 0;
  size_t pos = 0;
  while (pos < path.size() && IsPathSeparator(path[pos], c.pathSeparator)) ++pos;
  std::u16string accumulated;
  std::vector<size_t> ends;  // where each level's path ends in `accumulated`
  bool last = pos >= path.size();
  while (!last) {
    std::u16string component = NextPathComponent(path, pos, c.pathSeparator, last);
    if (component.empty()) break;
    accumulated += c.pathSeparator;
    accumulated += component;
    ends.push_back(accumulated.size());
  }
  // Levels down to the deepest folder that is there need no step (the whole
  // path was looked up above).
  size_t first = ends.empty() ? 0 : ends.size() - 1;
  while (first > 0 && !isFolder(std::u16string_view(accumulated).substr(0, ends[first - 1]))) --first;
  for (size_t i = first; i < ends.size(); ++i) {
    int32_t rc = CreateStorageDirectory(c, std::u16string_view(accumulated).substr(0, ends[i]));
    if (rc != 0 && rc != vrAlreadyExists) return rc;
  }
  return 0;
}

int32_t IsStorageDirectoryEmpty(StorageContext& c, std::u16string_view path, bool& empty) {
  empty = false;
  return RunOnObjectAtPath(c, path, true, false, [&](StorageObject& o) {
    int32_t rc = LoadDirectoryEntries(o);
    if (rc == 0) empty = o.nameIndex.empty();
    return rc;
  });
}

namespace {

// Moves the references that the object's other holders keep on the
// directories above it from the old chain to the new one.
void moveHolderReferences(StorageObject* oldParent, StorageObject* newParent, int32_t holders) {
  if (holders <= 0) return;
  for (StorageObject* d = oldParent; d; d = d->parent) d->refs -= holders;
  for (StorageObject* d = newParent; d; d = d->parent) d->refs += holders;
}

// What a move changes, each locked once and referenced: the two directories
// (one when they are the same), the moved entry and the entry of the new name
// (none when the name is free).
struct MoveObjects {
  StorageObject* from = nullptr;
  StorageObject* to = nullptr;
  StorageObject* moved = nullptr;
  StorageObject* target = nullptr;
};

// Unlocks and gives back everything held.
void releaseMoveObjects(StorageContext& c, MoveObjects& m) {
  if (m.target) ReleaseStorageObject(*m.target);
  if (m.moved) ReleaseStorageObject(*m.moved);
  if (m.to && m.to != m.from) UnlockStorageObject(*m.to);
  if (m.from) UnlockStorageObject(*m.from);
  if (m.from) ReleaseObjectChain(c, m.from, false);
  if (m.to) ReleaseObjectChain(c, m.to, false);
  m = {};
}

// How often a move walks its paths again before it reports the entries busy.
constexpr int kMoveWalks = 64;

// Locks them all (each as often as it stands) without waiting for one while
// holding another: moves change the depths the lock order goes by, so an order
// worked out before the locks are taken can be stale. Waits for the busy one
// alone, then tries the rest again.
void lockWithoutHolding(const std::vector<StorageObject*>& objects) {
  const size_t n = objects.size();
  size_t start = 0;
  for (;;) {
    LockStorageObject(*objects[start]);
    size_t taken = 1;
    while (taken < n && TryLockStorageObject(*objects[(start + taken) % n])) ++taken;
    if (taken == n) return;
    const size_t busy = (start + taken) % n;
    while (taken-- > 0) UnlockStorageObject(*objects[(start + taken) % n]);
    start = busy;
    std::this_thread::yield();
  }
}

// Resolves both paths and locks what the move changes. No lock is waited for
// while another is held: the directories are locked together, then the entries
// are taken only if they are free; if one is busy, both are held by reference
// with the directories let go, all four are locked together, and the walk
// starts again if a name changed meanwhile. On failure nothing is held.
int32_t lockMoveObjects(StorageContext& c, std::u16string_view oldPath, std::u16string_view newPath,
                        std::u16string& oldName, std::u16string& newName, MoveObjects& m, StorageTransaction* t) {
  // Any order does; the ids keep two moves of the same objects from taking
  // turns at each other (an object's depth may change meanwhile, its id not).
  auto byOrder = [](std::vector<StorageObject*> objects) {
    std::stable_sort(objects.begin(), objects.end(),
                     [](const StorageObject* a, const StorageObject* b) { return a->id < b->id; });
    return objects;
  };
  for (int walk = 0;; ++walk) {
    m = {};
    int32_t rc = ResolveStoragePath(c, oldPath, m.from, &oldName, nullptr, true, false, t);
    if (rc != 0) {
      if (m.from) ReleaseObjectChain(c, m.from, false);
      m = {};
      return rc;
    }
    // Resolve the second path with the first directory unlocked: walks take
    // locks from the root down.
    UnlockStorageObject(*m.from);
    rc = ResolveStoragePath(c, newPath, m.to, &newName, nullptr, true, false, t);
    if (rc != 0) {
      ReleaseObjectChain(c, m.from, false);
      if (m.to) ReleaseObjectChain(c, m.to, false);
      m = {};
      return rc;
    }
    UnlockStorageObject(*m.to);
    const std::vector<StorageObject*> directories =
        m.to == m.from ? std::vector<StorageObject*>{m.from} : byOrder({m.from, m.to});
    lockWithoutHolding(directories);
    auto fail = [&](int32_t code) {
      releaseMoveObjects(c, m);
      return code;
    };
    if (newName.empty() || !IsValidEntryName(newName)) return fail(vrInvalidFileName);
    EntryItem* movedItem = nullptr;
    EntryItem* targetItem = nullptr;
    size_t at = 0;
    rc = LoadDirectoryEntries(*m.from);
    if (rc == 0) rc = FindEntryByName(*m.from, oldName, movedItem, at);
    // A directory cannot move below itself; that is seen before it is locked,
    // as it lies above the target's directory (open, and so in its entry).
    for (StorageObject* d = m.to; rc == 0 && movedItem && d; d = d->parent)
      if (d == movedItem->openObject) rc = vrInvalidParameter;
    if (rc == 0 && !movedItem) rc = vrFileNotFound;
    if (rc == 0) rc = LoadDirectoryEntries(*m.to);
    if (rc == 0) rc = FindEntryByName(*m.to, newName, targetItem, at);
    if (rc != 0) return fail(rc);

    // The entries, taken only if free. One not open yet is made here, locked,
    // so nobody else holds it.
    bool busy = false;
    auto take = [&](StorageObject& d, EntryItem& item, StorageObject*& o) {
      if (StorageObject* open = item.openObject) {
        if (!TryLockStorageObject(*open)) {
          busy = true;
          return int32_t(0);
        }
        AddStorageObjectRef(*open);
        o = open;
        return int32_t(0);
      }
      return OpenChildItem(d, item, o, t);
    };
    rc = take(*m.from, *movedItem, m.moved);
    if (rc == 0 && !busy && targetItem) rc = take(*m.to, *targetItem, m.target);
    if (rc != 0) return fail(rc);
    if (!busy) return 0;

    // Hold the entries by reference instead. An open one is referenced without
    // its lock (its directory's lock keeps it from being trimmed meanwhile).
    if (m.target) ReleaseStorageObject(*m.target);
    if (m.moved) ReleaseStorageObject(*m.moved);
    m.moved = m.target = nullptr;
    auto hold = [&](StorageObject& d, EntryItem& item, StorageObject*& o) {
      if (StorageObject* open = item.openObject) {
        AddStorageObjectRef(*open);
        o = open;
        return int32_t(0);
      }
      const int32_t r = OpenChildItem(d, item, o, t);
      if (r == 0) UnlockStorageObject(*o);
      return r;
    };
    rc = hold(*m.from, *movedItem, m.moved);
    if (rc == 0 && targetItem) rc = hold(*m.to, *targetItem, m.target);
    for (auto d = directories.rbegin(); d != directories.rend(); ++d) UnlockStorageObject(**d);
    std::vector<StorageObject*> all = directories;
    if (m.moved) all.push_back(m.moved);
    if (m.target) all.push_back(m.target);
    lockWithoutHolding(byOrder(all));
    if (rc != 0) return fail(rc);

    // Nothing moved, went or came meanwhile.
    bool same = !((m.from->flags | m.to->flags | m.moved->flags) & ofDeleted) && m.moved->parent == m.from;
    EntryItem* now = nullptr;
    if (same)
      same = LoadDirectoryEntries(*m.from) == 0 && FindEntryByName(*m.from, oldName, now, at) == 0 && now &&
             now->openObject == m.moved;
    now = nullptr;
    if (same)
      same = LoadDirectoryEntries(*m.to) == 0 && FindEntryByName(*m.to, newName, now, at) == 0 &&
             (m.target ? now && now->openObject == m.target : !now);
    for (StorageObject* d = m.to; same && d; d = d->parent)
      if (d == m.moved) same = false;
    if (same) return 0;
    releaseMoveObjects(c, m);
    if (walk + 1 >= kMoveWalks) return vrSharingViolation;
  }
}

}  // namespace

int32_t MoveStorageEntry(StorageContext& c, std::u16string_view oldPath, std::u16string_view newPath,
                         bool replace) {
  int32_t rc = writable(c);
  if (rc != 0) return rc;
  StorageTransaction* t = nullptr;
  rc = BeginStorageTransaction(c, t, tkChange);
  if (rc != 0) return rc;
  std::u16string oldName, newName;
  MoveObjects m;
  rc = lockMoveObjects(c, oldPath, newPath, oldName, newName, m, t);
  StorageObject* const from = m.from;
  StorageObject* const to = m.to;
  StorageObject* const moved = m.moved;
  bool fromCommitted = false, toCommitted = false;
  auto join = [&](StorageObject& d, bool& committed) {
    if (d.transaction && d.transaction != t) {
      if (TransactionObjectCount(*d.transaction) != 1) return int32_t(vrSharingViolation);
      int32_t r = CommitObjectTransaction(d);
      committed = r == 0;
      if (r != 0) return r;
    }
    return JoinObjectTransaction(d, t);
  };
  if (rc == 0) rc = join(*from, fromCommitted);
  if (rc == 0 && to != from) rc = join(*to, toCommitted);
  if (rc == 0) rc = JoinObjectTransaction(*moved, t);
  if (rc == 0 && m.target) {
    if (m.target != moved && replace) {
      rc = JoinObjectTransaction(*m.target, t);
      if (rc == 0) rc = DeleteStorageObject(*m.target, t);
    } else if (!(m.target == moved && !c.CaseSensitive && oldPath != newPath)) {
      rc = vrAlreadyExists;
    }
  }
  if (m.target) {
    ReleaseStorageObject(*m.target);
    m.target = nullptr;
  }
  const bool sameDirectory = from == to;
  if (rc == 0 && sameDirectory) {
    rc = RenameStorageObject(*moved, newName, false, true, t);
  } else if (rc == 0) {
    uint8_t entry[kEntrySize];
    uint32_t page = 0;
    rc = ReadDirectoryEntry(*from, *moved->entry, entry, page);
    const uint32_t attributes = moved->entry->attributes;
    if (rc == 0) rc = ClearDirectoryEntry(*moved, t);
    bool created = false;
    StorageObject* placed = moved;
    if (rc == 0) rc = CreateDirectoryEntry(*to, newName, attributes, placed, entry, false, created, true, t);
  }
  rc = finish(c, t, rc);
  if (rc == 0 && !sameDirectory) moveHolderReferences(from, to, moved->refs - 1);
  if (fromCommitted) keepFirstFailure(rc, BeginObjectTransaction(*from));
  if (toCommitted) keepFirstFailure(rc, BeginObjectTransaction(*to));
  // The body's own reference on the moved object was never chained.
  releaseMoveObjects(c, m);
  FreePendingObjects(c, false);
  return rc;
}

// ---------------------------------------------------------------- times

int32_t GetStorageFileTimes(StorageContext& c, std::u16string_view path, uint32_t mask, double* creation,
                            double* lastAccess, double* modification) {
  return RunOnObjectAtPath(c, path, false, false, [&](StorageObject& o) {
    return GetObjectTimes(o, mask, creation, lastAccess, modification);
  });
}

int32_t SetStorageFileTimes(StorageContext& c, std::u16string_view path, uint32_t mask, double creation,
                            double lastAccess, double modification) {
  int32_t rc = writable(c);
  if (rc != 0) return rc;
  return RunOnObjectAtPath(c, path, false, true, [&](StorageObject& o) {
    return SetObjectTimes(o, mask, creation, lastAccess, modification, o.transaction);
  });
}

// ---------------------------------------------------------------- file settings

int32_t GetStorageFileEncryption(StorageContext& c, std::u16string_view path, uint32_t& mode) {
  mode = 0;
  return RunOnObjectAtPath(c, path, false, false,
                           [&](StorageObject& o) { return GetFileEncryptionMode(o, mode); });
}

int32_t SetStorageFileEncryption(StorageContext& c, std::u16string_view path, uint32_t mode, const uint8_t* oldKey,
                                 uint32_t oldKeyLength, const uint8_t* newKey, uint32_t newKeyLength) {
  return RunOnChildAtPath(c, path, true, [&](StorageObject& o, StorageTransaction* t) {
    int32_t rc = SetObjectEncryption(o, true, mode, oldKey, oldKeyLength, newKey, newKeyLength);
    if (rc == 0) rc = storeAttributes(o, t);
    return rc;
  });
}

int32_t CheckStorageFilePassword(StorageContext& c, std::u16string_view path, const uint8_t* key,
                                 uint32_t keyLength, uint8_t mode, bool ownMode, bool& valid) {
  valid = false;
  if (keyLength == 0) key = nullptr;
  return RunOnObjectAtPath(c, path, true, false, [&](StorageObject& o) {
    const int64_t asked = ownMode || mode == 255 ? -1 : int64_t(mode);
    return CheckObjectPassword(o, asked, key, keyLength, valid);
  });
}

int32_t SetStorageFilePassword(StorageContext& c, std::u16string_view path, const uint8_t* key,
                               uint32_t keyLength) {
  return RunOnObjectAtPath(c, path, true, false,
                           [&](StorageObject& o) { return SetObjectPassword(o, key, keyLength); });
}

int32_t GetStorageFileCompression(StorageContext& c, std::u16string_view path, uint32_t& kind, uint32_t& level,
                                  uint32_t& pagesPerBlock) {
  kind = level = 0;
  pagesPerBlock = 1;
  return RunOnObjectAtPath(c, path, false, false, [&](StorageObject& o) {
    return GetObjectCompression(o, kind, level, pagesPerBlock);
  });
}

int32_t SetStorageFileCompression(StorageContext& c, std::u16string_view path, uint32_t kind, uint32_t level,
                                  uint32_t pagesPerBlock, const uint8_t* key, uint32_t keyLength) {
  if (!isRootPath(c, path)) {
    return RunOnChildAtPath(c, path, true, [&](StorageObject& o, StorageTransaction* t) {
      int32_t rc = SetObjectCompression(o, true, kind, level, pagesPerBlock, key, keyLength);
      if (rc == 0) rc = storeAttributes(o, t);
      return rc;
    });
  }
  int32_t rc = writable(c);
  if (rc != 0) return rc;
  if (c.passwordAccepted == 0) return vrInvalidPassword;
  StorageTransaction* t = nullptr;
  rc = BeginStorageTransaction(c, t, tkChange);
  if (rc != 0) return rc;
  StorageObject& root = *c.rootObject;
  LockStorageObject(root);
  AddStorageObjectRef(root);
  rc = JoinObjectTransaction(root, t);
  if (rc == 0) rc = SetObjectCompression(root, true, kind, level, pagesPerBlock, key, keyLength);
  if (rc == 0) {
    uint32_t attributes = c.headerU32(hoRootEntry + deAttributes);
    attributes = kind != 0 ? (attributes | faCompressed) : (attributes & ~faCompressed);
    c.setHeaderU32(hoRootEntry + deAttributes, attributes);
    if (c.rootEntry) c.rootEntry->attributes = attributes;
    rc = WriteHeaderPage(c);
  }
  rc = finish(c, t, rc);
  ReleaseStorageObject(root);
  FreePendingObjects(c, false);
  return rc;
}

int32_t GetStorageResolvedPath(StorageContext& c, std::u16string_view path, char16_t* buffer, uint32_t& size) {
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkReadOnly);
  if (rc != 0) return rc;
  std::u16string name, directory;
  StorageObject* o = nullptr;
  rc = ResolveStoragePath(c, path, o, &name, &directory, false, true, t);
  if (o) ReleaseObjectChain(c, o, true);
  EndStorageTransaction(c, t);
  if (rc != 0) return rc;
  const std::u16string resolved = directory + name;
  const uint32_t needed = uint32_t(resolved.size() + 1);
  const uint32_t room = size;
  size = needed;
  if (!buffer || room < needed) return vrBufferTooSmall;
  std::memcpy(buffer, resolved.c_str(), needed * sizeof(char16_t));
  return 0;
}

// ---------------------------------------------------------------- storage password

namespace {

// The storage's encryption record: found, its mode and check value.
int32_t readStorageRecord(StorageContext& c, StorageTransaction* t, bool& found, uint32_t& mode,
                          std::vector<uint8_t>& check) {
  found = false;
  mode = 0;
  RecordPosition at;
  int32_t rc = FindObjectRecord(*c.rootObject, rkStorageEncryption, 0, false, t, at);
  if (rc == 0 && at.page) {
    const uint32_t length = RecordSize(at.record());
    if (length < kRecordHeaderSize + kPlainEncryptionData) {
      rc = Corrupted(c);
    } else {
      found = true;
      const uint8_t* data = RecordData(at.record());
      mode = loadLE32(data + edMode);
      check.assign(data + edCheckValue, data + (length - kRecordHeaderSize));
    }
    ReleaseRecord(c, at, rc);
  }
  return rc;
}

int32_t checkAgainstRecord(StorageContext& c, uint32_t mode, const std::vector<uint8_t>& check, const uint8_t* key,
                           uint32_t keyLength, bool& valid, uint32_t& variant) {
  valid = false;
  variant = 0;
  if (mode == ecNoEncryption) {
    valid = true;
    return 0;
  }
  if (check.size() < 32) return Corrupted(c);
  if (mode == ecCustom256) {
    const StorageHashCallbacks& h = c.hashHandlers;
    if (!h.validate) return vrNoEncryptionHandlers;
    bool ok = false;
    valid = h.validate(h.user, key, keyLength, check.data(), ok) == 0 && ok;
    return 0;
  }
  if (!c.checkPassword) return vrNoEncryptionHandlers;
  return c.checkPassword(mode, key, keyLength, c.pageSize, check.data(), valid, variant);
}

// Under a read transaction with the root locked and held.
template <typename Op>
int32_t onRoot(StorageContext& c, Op op) {
  if (!c.open) return vrStorageNotActive;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkReadOnly);
  if (rc != 0) return rc;
  StorageObject& root = *c.rootObject;
  LockStorageObject(root);
  AddStorageObjectRef(root);
  rc = op(t);
  ReleaseStorageObject(root);
  EndStorageTransaction(c, t);
  return rc;
}

void wipe(std::vector<uint8_t>& key) {
  std::fill(key.begin(), key.end(), uint8_t(0));
  key.clear();
}

int32_t checkStorage(StorageContext& c, StorageTransaction* t, const uint8_t* key, uint32_t keyLength, bool& found,
                     bool& valid, uint32_t& mode, uint32_t& variant) {
  std::vector<uint8_t> check;
  valid = false;
  variant = 0;
  int32_t rc = readStorageRecord(c, t, found, mode, check);
  if (rc == 0 && found) rc = checkAgainstRecord(c, mode, check, key, keyLength, valid, variant);
  std::fill(check.begin(), check.end(), uint8_t(0));
  return rc;
}

// A storage password checked against the record; a valid one keys both slots.
int32_t applyPassword(StorageContext& c, StorageTransaction* t, const uint8_t* key, uint32_t keyLength) {
  bool found = false, valid = false;
  uint32_t mode = 0, variant = 0;
  int32_t rc = checkStorage(c, t, key, keyLength, found, valid, mode, variant);
  if (rc != 0 || !found) return rc;
  c.passwordAccepted = valid ? 255 : 0;
  if (!valid) return vrInvalidPassword;
  StorageLock g(c.mapLock);
  wipe(c.readSlot.key);
  wipe(c.writeSlot.key);
  c.readSlot = CipherSlot{mode, std::vector<uint8_t>(key, key + keyLength), variant};
  c.writeSlot = c.readSlot;
  return 0;
}

}  // namespace

int32_t GetStorageEncryption(StorageContext& c, uint32_t& mode) {
  mode = 0;
  return onRoot(c, [&](StorageTransaction* t) {
    bool found = false;
    std::vector<uint8_t> check;
    return readStorageRecord(c, t, found, mode, check);
  });
}

int32_t CheckStoragePassword(StorageContext& c, const uint8_t* key, uint32_t keyLength, bool& valid, uint32_t& mode,
                             uint32_t& variant) {
  valid = false;
  mode = 0;
  variant = 0;
  return onRoot(c, [&](StorageTransaction* t) {
    bool found = false;
    return checkStorage(c, t, key, keyLength, found, valid, mode, variant);
  });
}

int32_t SetStoragePassword(StorageContext& c, const uint8_t* key, uint32_t keyLength) {
  return onRoot(c, [&](StorageTransaction* t) { return applyPassword(c, t, key, keyLength); });
}

int32_t SetStorageEncryption(StorageContext& c, uint32_t mode, const uint8_t* oldKey, uint32_t oldKeyLength,
                             const uint8_t* newKey, uint32_t newKeyLength) {
  if (!c.open) return vrStorageNotActive;
  if (c.readOnly) return vrReadOnlyStorage;
  if (mode > ecAES256_HMAC256) return vrInvalidParameter;
  // A mode without a password could never be opened again.
  if (mode != ecNoEncryption && newKeyLength == 0) return vrInvalidParameter;
  // The root's lock comes before the transactions lock, as everywhere else
  // (objects locked begin transactions); holding the transactions lock keeps
  // every other transaction from beginning until this one has ended.
  StorageObject& root = *c.rootObject;
  LockStorageObject(root);
  AddStorageObjectRef(root);
  StorageUniqueLock transactions(c.transactionsLock);
  if (!c.activeTransactions.empty()) {
    transactions.unlock();
    ReleaseStorageObject(root);
    return vrActiveTransactions;
  }
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkChange);
  if (rc != 0) {
    transactions.unlock();
    ReleaseStorageObject(root);
    return rc;
  }
  rc = JoinObjectTransaction(root, t);
  if (rc == 0) rc = applyPassword(c, t, oldKey, oldKeyLength);
  bool current = false;
  uint32_t currentMode = 0;
  std::vector<uint8_t> check;
  if (rc == 0) rc = readStorageRecord(c, t, current, currentMode, check);
  if (rc == 0) rc = EnsurePageMapScanned(c);
  if (rc == 0 && (mode != ecNoEncryption || currentMode != ecNoEncryption)) {
    {
      StorageLock g(c.mapLock);
      c.writeSlot = CipherSlot{mode, std::vector<uint8_t>(newKey, newKey + newKeyLength), 0};
    }
    rc = ReencipherStoragePages(c);
    StorageLock g(c.mapLock);
    // On failure pages are written with the old key again.
    CipherSlot& stale = rc == 0 ? c.readSlot : c.writeSlot;
    wipe(stale.key);
    stale = rc == 0 ? c.writeSlot : c.readSlot;
  }
  if (rc == 0 && (mode != ecNoEncryption || current)) {
    uint8_t record[kEncryptionData] = {};
    storeLE32(record + edMode, mode);
    if (mode == ecCustom256) {
      const StorageHashCallbacks& h = c.hashHandlers;
      rc = h.calculate ? h.calculate(h.user, newKey, newKeyLength, record + edCheckValue)
                       : int32_t(vrNoEncryptionHandlers);
    } else if (mode != ecNoEncryption) {
      rc = c.makeCheckValue ? c.makeCheckValue(mode, newKey, newKeyLength, c.pageSize, record + edCheckValue)
                            : int32_t(vrNoEncryptionHandlers);
    }
    uint32_t hint = 0;
    const uint32_t length = mode == ecNoEncryption ? kPlainEncryptionData : kEncryptionData;
    if (rc == 0) rc = WriteObjectRecord(root, rkStorageEncryption, record, length, t, hint);
    std::fill(record, record + sizeof record, uint8_t(0));
  }
  rc = finish(c, t, rc);
  if (rc == 0) c.passwordAccepted = 255;
  transactions.unlock();
  ReleaseStorageObject(root);
  FreePendingObjects(c, false);
  return rc;
}

// ---------------------------------------------------------------- open files

namespace {

// What an open reads ahead from the object's first header page on: the
// header page, the first 17 data pages and the page index a file of that
// many pages gets after them (a saved record lies in a row), at most 64 KB.
// A small record is read whole; a larger file's read goes on from there.
uint32_t openReadAhead(const StorageContext& c) { return std::max<uint32_t>(2, std::min<uint32_t>(20, 65536 / c.pageSize)); }

// The end of an open: on success the object is unlocked and keeps the
// handle's references; on failure the transaction this open began is rolled
// back before the handle goes (so its close commits nothing), and the object
// is released with the directories above it.
int32_t endOpen(StorageContext& c, StorageObject* object, FileHandle*& handle, bool rollback, int32_t rc) {
  if (rc == 0) {
    UnlockStorageObject(*object);
    TrimIdleObjectsPastBatch(c);
    return 0;
  }
  if (rollback) RollbackObjectTransaction(*object);
  if (handle) {
    (void)CloseFileHandle(*handle, false);  // rolled back: it commits nothing
    FreeFileHandle(handle);
    handle = nullptr;
  }
  ReleaseObjectChain(c, object, true);
  FreePendingObjects(c, false);
  return rc;
}

}  // namespace

int32_t CreateStorageFileHandle(StorageContext& c, std::u16string_view path, const OpenFileRequest& r,
                                FileHandle*& handle) {
  handle = nullptr;
  if (!c.open) return vrStorageNotActive;
  // An existing file opens here too: not for writing in a read-only storage.
  if (r.write && c.readOnly) return vrReadOnlyStorage;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkChange);
  if (rc != 0) return rc;
  uint32_t attributes = faFile;
  if (r.encryption != ecNoEncryption) attributes |= faEncrypted;
  if (r.compression != 0) attributes |= faCompressed;
  bool existed = false, parentCommitted = false;
  StorageObject* object = nullptr;
  StorageObject* parent = nullptr;
  rc = createEntry(c, path, attributes, r.acceptExisting, existed, object, parent, parentCommitted, t);
  if (rc == 0 && existed && !(object->entry->attributes & faFile)) rc = vrAlreadyExists;
  if (rc == 0 && !existed && r.encryption != ecNoEncryption)
    rc = SetObjectEncryption(*object, false, r.encryption, nullptr, 0, r.key, r.keyLength);
  if (rc == 0 && !existed && r.compression != 0)
    rc = SetObjectCompression(*object, false, r.compression, r.level, r.pagesPerBlock, r.key, r.keyLength);
  // After a rollback a new object goes with its release.
  rc = finish(c, t, rc);
  if (rc != 0) {
    endCreate(c, object, parent, parentCommitted, rc, false);
    FreePendingObjects(c, false);
    return rc;
  }
  endCreate(c, object, parent, parentCommitted, rc, true);
  bool started = false;
  rc = EnsureObjectTransaction(*object, started);
  if (rc == 0)
    rc = OpenObjectHandle(*object, object->transaction, std::u16string(path), r.read, r.write, r.denyRead,
                          r.denyWrite, r.encryption, r.key, r.keyLength, handle);
  if (rc == 0 && r.truncate) rc = TruncateAtPosition(*handle);
  bool beganAgain = true;
  if (rc == 0) {
    rc = CommitObjectTransaction(*object);
    const int32_t again = BeginObjectTransaction(*object);
    beganAgain = again == 0;
    keepFirstFailure(rc, again);
  }
  return endOpen(c, object, handle, started || !beganAgain, rc);
}

int32_t OpenExistingFileHandle(StorageContext& c, std::u16string_view path, const OpenFileRequest& r,
                               FileHandle*& handle) {
  handle = nullptr;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkReadOnly);
  if (rc != 0) return rc;
  StorageObject* object = nullptr;
  rc = ResolvePath(c, path, object, true, t);
  EndStorageTransaction(c, t);
  if (rc != 0) return rc;
  // The object's header pages, its page index and first data pages mostly
  // follow its first header page: one read for what the open and a read of
  // the file then look at.
  ReadAheadHostRun(c, object->firstHeaderPage, openReadAhead(c));
  bool started = false;
  if (r.write && c.readOnly) rc = vrReadOnlyStorage;
  if (rc == 0 && !c.readOnly) rc = EnsureObjectTransaction(*object, started);
  // Mode 0 takes whatever mode the file has.
  if (rc == 0)
    rc = OpenObjectHandle(*object, object->transaction, std::u16string(path), r.read, r.write, r.denyRead,
                          r.denyWrite, 0, r.key, r.keyLength, handle);
  if (rc == 0 && r.truncate) rc = TruncateAtPosition(*handle);
  return endOpen(c, object, handle, started, rc);
}

int32_t OpenRootFileHandle(StorageContext& c, FileHandle*& handle) {
  handle = nullptr;
  if (!c.open) return vrStorageNotActive;
  if (c.passwordAccepted == 0) return vrInvalidPassword;
  StorageObject& root = *c.rootObject;
  LockStorageObject(root);
  AddStorageObjectRef(root);
  bool started = false;
  int32_t rc = c.readOnly ? 0 : EnsureObjectTransaction(root, started);
  if (rc == 0)
    rc = OpenObjectHandle(root, root.transaction, std::u16string(1, c.pathSeparator), true, !c.readOnly, true, true,
                          0, nullptr, 0, handle);
  if (rc != 0) {
    if (started) RollbackObjectTransaction(root);
    ReleaseStorageObject(root);
    return rc;
  }
  UnlockStorageObject(root);
  return 0;
}

int32_t CloseStorageFileHandle(FileHandle* handle) {
  if (!handle->object) {
    // Closed by force (its storage or directory went first): only the record
    // is left, and its context may be gone.
    FreeFileHandle(handle);
    return vrFileClosed;
  }
  StorageContext* c = handle->context;
  int32_t rc = CloseFileHandle(*handle, true);
  FreeFileHandle(handle);
  if (c) FreePendingObjects(*c, false);
  return rc;
}

int32_t GetStorageFileSize(FileHandle& h, uint64_t& size) {
  size = 0;
  StorageObject* o = h.object;
  if (!o) return vrFileClosed;
  Lock g(o->lock);
  return GetObjectSize(*o, size);
}

int32_t SetStorageFileSize(FileHandle& h, uint64_t size) {
  StorageObject* o = h.object;
  if (!o) return vrFileClosed;
  if (!h.canWrite) return vrAccessDenied;
  if (o->context->readOnly) return vrReadOnlyStorage;
  Lock g(o->lock);
  bool started = false;
  int32_t rc = EnsureObjectTransaction(*o, started);
  if (rc == 0) rc = SetObjectSize(*o, size, true, false);
  return rc;
}

namespace {

template <typename Transfer>
int32_t atPosition(FileHandle& h, uint64_t position, Transfer transfer) {
  StorageObject* o = h.object;
  if (!o) return vrFileClosed;
  Lock g(o->lock);
  uint64_t at = 0;
  int32_t rc = SeekStorageFileData(h, int64_t(position), 0, at);
  if (rc != 0) return rc;
  return transfer();
}

}  // namespace

int32_t ReadStorageFileAt(FileHandle& h, uint64_t position, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  return atPosition(h, position, [&] { return ReadStorageFileData(h, buffer, count, done); });
}

int32_t WriteStorageFileAt(FileHandle& h, uint64_t position, const void* data, uint32_t count, uint32_t& done) {
  done = 0;
  return atPosition(h, position, [&] { return WriteStorageFileData(h, data, count, done); });
}

}  // namespace mv
