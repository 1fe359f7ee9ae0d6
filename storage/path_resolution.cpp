#include "storage/path_resolution.h"

#include <algorithm>
#include <thread>

#include "storage/directory.h"
#include "storage/host_services.h"
#include "storage/path_cache.h"
#include "storage/result_codes.h"
#include "storage/storage_transaction.h"
#include "storage/tags.h"

namespace mv {

using Lock = StorageLock;

namespace {

size_t skipSeparators(std::u16string_view path, size_t pos, char16_t separator) {
  while (pos < path.size() && IsPathSeparator(path[pos], separator)) ++pos;
  return pos;
}


// Lets an object with a transaction of its own join another one: its own is
// committed first when it holds nothing else.
int32_t freeForJoin(StorageObject& o, StorageTransaction* t, bool& committed) {
  committed = false;
  if (!o.transaction || o.transaction == t) return 0;
  if (TransactionObjectCount(*o.transaction) != 1) return vrSharingViolation;
  int32_t rc = CommitObjectTransaction(o);
  committed = rc == 0;
  return rc;
}

void unlink(StorageContext& c, StorageObject& o) MV_REQUIRES(c.objectLock) {
  IdleLinksHeld(c, o);
  const bool directory = (o.flags & ofIdleDirectory) != 0;
  StorageObject*& head = directory ? c.idleDirHead : c.idleHead;
  StorageObject*& tail = directory ? c.idleDirTail : c.idleTail;
  if (StorageObject* previous = o.idlePrev) {
    IdleLinksHeld(c, *previous);
    previous->idleNext = o.idleNext;
  } else {
    head = o.idleNext;
  }
  if (StorageObject* next = o.idleNext) {
    IdleLinksHeld(c, *next);
    next->idlePrev = o.idlePrev;
  } else {
    tail = o.idlePrev;
  }
  o.idlePrev = o.idleNext = nullptr;
  o.flags &= ~(ofIdle | ofIdleDirectory);
  if (directory) c.idleDirs--;
}

// A directory whose entries are loaded is kept apart: its children are found
// without reading its table again, and trimming it looks at its entries.
bool hasChildObjects(const StorageObject& o) { return !o.nameIndex.empty(); }

// Under the object's lock: an entry of the directory in memory as an object,
// or an object waiting to be freed below it. Freeing the directory would
// free those too.
bool holdsObjects(StorageContext& c, const StorageObject& o) {
  for (const EntryItem* item : o.nameIndex)
    if (item->openObject) return true;
  Lock g(c.objectLock);
  for (const StorageObject* p : c.pendingObjects)
    if (p->parent == &o) return true;
  return false;
}

// Takes Victim, unlinked from its idle list with a passing reference, off
// the storage if no one else holds it and Freeable says so under its lock;
// else it is idle again, at its list's end. Its parent is locked first.
template <class FreeableFn>
void trimVictim(StorageContext& c, StorageObject* victim, const FreeableFn& Freeable) {
  StorageObject* parent = victim->parent;
  if (parent) LockStorageObject(*parent);
  LockStorageObject(*victim);
  // Its keys go before the count is read: a lookup either holds it by now
  // or can no longer find it.
  ForgetFreedObject(*victim);
  {
    Lock g(c.objectLock);
    IdleLinksHeld(c, *victim);
    victim->trimRefs--;
  }
  if (victim->refs == 1 && !victim->transaction && Freeable(*victim)) {
    victim->refs = 0;
    UnlockStorageObject(*victim);
    FreeStorageObject(victim);
  } else {
    victim->refs--;
    MakeObjectIdle(*victim);
    UnlockStorageObject(*victim);
  }
  if (parent) UnlockStorageObject(*parent);
}

}  // namespace

void ReleaseObjectChain(StorageContext& context, StorageObject* o, bool firstLocked) {
  while (o) {
    // The root has no parent, is never idle and never freed while the
    // storage is open: its reference goes without its lock, which every
    // chain would meet.
    if (o == context.rootObject && !firstLocked) {
      o->refs--;
      return;
    }
    // The parent is read under the object's lock: a move changes it, and the
    // references its holders keep above it, under that lock.
    if (!firstLocked) LockStorageObject(*o);
    StorageObject* parent = o->parent;
    firstLocked = false;
    ReleaseStorageObject(*o);
    o = parent;
  }
}

namespace {

// The path up to start (the directory part of a component starting there),
// with a leading separator.
void assignParentPath(std::u16string_view path, size_t start, char16_t sep, std::u16string& out) {
  out.clear();
  if (path.empty() || !IsPathSeparator(path[0], sep)) out.push_back(sep);
  out.append(path.substr(0, start));
}

// Walks the path from the root. A walk that met no symbolic link teaches the
// cache its object and the directory of its last component (key: null when
// the path names the root).
int32_t walkPath(StorageContext& c, std::u16string_view path, StorageObject*& object, std::u16string* lastName,
                 std::u16string* parentPath, bool wantParent, bool followLastLink, StorageTransaction* t,
                 const PathKey* key) {
  const uint64_t generation = PathCacheGeneration(c);
  const char16_t sep = c.pathSeparator;
  // The path is walked in place; a copy is made only when a link rewrites
  // it. A path without a leading separator reads as if it had one.
  std::u16string rewrittenPath;
  std::u16string_view current = path;
  uint32_t substitutions = 0;
  auto mapMissing = [&](int32_t rc) {
    if (rc != vrFileNotFound) return rc;
    if (substitutions > 0) return int32_t(vrLinkNotFound);
    return wantParent ? int32_t(vrPathNotFound) : rc;
  };
  for (;;) {
    StorageObject* dir = c.rootObject;
    LockStorageObject(*dir);
    AddStorageObjectRef(*dir);
    size_t pos = skipSeparators(current, 0, sep);
    if (pos >= current.size()) {
      // Nothing but separators: the root itself.
      if (wantParent || lastName || parentPath) {
        ReleaseObjectChain(c, dir, true);
        return mapMissing(vrFileNotFound);
      }
      object = dir;
      return 0;
    }
    bool restart = false;
    while (!restart) {
      const size_t start = pos;
      size_t end = start;
      while (end < current.size() && !IsPathSeparator(current[end], sep)) ++end;
      const size_t after = skipSeparators(current, end, sep);
      const bool last = after >= current.size();
      const std::u16string_view name = current.substr(start, end - start);
      StorageObject* child = nullptr;
      int32_t rc = OpenChildObject(*dir, name, vrFileNotFound, child, t);
      if (rc == vrFileNotFound && last && wantParent) rc = 0;
      if (rc != 0) {
        ReleaseObjectChain(c, dir, true);
        return mapMissing(rc);
      }
      if (child && child->entry && (child->entry->attributes & faSymbolicLink) && (!last || followLastLink)) {
        std::u16string destination;
        rc = ReadLinkDestination(*child, destination);
        if (rc == 0 && ++substitutions >= kMaxLinkSubstitutions) rc = vrLinkNotFound;
        std::u16string rewritten, dirPart;
        assignParentPath(current, start, sep, dirPart);
        if (rc == 0) rc = JoinLinkDestination(sep, dirPart, destination, current.substr(end), rewritten);
        UnlockStorageObject(*dir);
        ReleaseObjectChain(c, child, true);
        if (rc != 0) return mapMissing(rc);
        rewrittenPath = std::move(rewritten);
        current = rewrittenPath;
        if (current.empty() || !IsPathSeparator(current[0], sep)) {
          rewrittenPath.insert(rewrittenPath.begin(), sep);
          current = rewrittenPath;
        }
        restart = true;
        continue;
      }
      if (last) {
        if (lastName) lastName->assign(name);
        if (parentPath) assignParentPath(current, start, sep, *parentPath);
        if (key && substitutions == 0) {
          RememberPath(c, *key, key->parentLength, *dir, generation);
          if (child && !wantParent) RememberPath(c, *key, key->text.size(), *child, generation);
        }
        if (wantParent) {
          if (child) ReleaseStorageObject(*child);
          object = dir;
        } else {
          UnlockStorageObject(*dir);
          object = child;
        }
        return 0;
      }
      UnlockStorageObject(*dir);
      if (!IsDirectoryObject(*child)) {
        // Files hold no entries: nothing lies below one.
        ReleaseObjectChain(c, child, true);
        return vrPathNotFound;
      }
      dir = child;
      pos = after;
    }
  }
}

void fillNames(size_t lastStart, size_t lastEnd, std::u16string_view path, std::u16string* lastName,
               std::u16string* parentPath, char16_t sep) {
  if (lastName) lastName->assign(path.substr(lastStart, lastEnd - lastStart));
  if (parentPath) assignParentPath(path, lastStart, sep, *parentPath);
}

void fillNames(const PathKey& key, std::u16string_view path, std::u16string* lastName, std::u16string* parentPath,
               char16_t sep) {
  fillNames(key.lastStart, key.lastEnd, path, lastName, parentPath, sep);
}

bool followsLink(const StorageObject& o, bool followLastLink) {
  return followLastLink && o.entry && (o.entry->attributes & faSymbolicLink);
}

// Locks the object a cache lookup took. False, with everything given back,
// when something changed meanwhile or it is a link to follow.
bool holdCached(StorageContext& c, const CachedChain& chain, bool followLastLink) {
  StorageObject& o = *chain.object;
  LockStorageObject(o);
  UnidleObject(o);
  if (ConfirmCachedPath(c, chain) && !followsLink(o, followLastLink)) return true;
  ReleaseObjectChain(c, &o, true);
  return false;
}

// The path served from the cache: the object itself, else the directory of
// its last component and one lookup there. False when the walk must answer
// (nothing known, something changed meanwhile, a link to follow).
bool resolveCached(StorageContext& c, std::u16string_view path, const PathKey& key, StorageObject*& object,
                   std::u16string* lastName, std::u16string* parentPath, bool wantParent, bool followLastLink,
                   StorageTransaction* t, int32_t& rc) {
  CachedChain chain;
  if (!wantParent && TakeCachedPath(c, key, key.text.size(), chain)) {
    if (!holdCached(c, chain, followLastLink)) return false;
    StorageObject& o = *chain.object;
    RememberLastPath(c, path, key, o, chain.generation);
    fillNames(key, path, lastName, parentPath, c.pathSeparator);
    object = &o;
    rc = 0;
    return true;
  }
  if (key.parentLength == 0 || !TakeCachedPath(c, key, key.parentLength, chain)) return false;
  if (!holdCached(c, chain, true)) return false;
  StorageObject& dir = *chain.object;
  if (!IsDirectoryObject(dir)) {
    ReleaseObjectChain(c, &dir, true);
    return false;
  }
  StorageObject* child = nullptr;
  rc = OpenChildObject(dir, path.substr(key.lastStart, key.lastEnd - key.lastStart), vrFileNotFound, child, t);
  if (rc == vrFileNotFound && wantParent) rc = 0;
  if (rc != 0) {
    ReleaseObjectChain(c, &dir, true);
    return true;
  }
  if (child && followsLink(*child, followLastLink)) {
    ReleaseStorageObject(*child);
    ReleaseObjectChain(c, &dir, true);
    return false;
  }
  fillNames(key, path, lastName, parentPath, c.pathSeparator);
  if (wantParent) {
    if (child) ReleaseStorageObject(*child);
    object = &dir;
  } else {
    UnlockStorageObject(dir);
    RememberPath(c, key, key.text.size(), *child, chain.generation);
    object = child;
  }
  return true;
}

}  // namespace

int32_t ResolveStoragePath(StorageContext& c, std::u16string_view path, StorageObject*& object,
                           std::u16string* lastName, std::u16string* parentPath, bool wantParent, bool followLastLink,
                           StorageTransaction* t) {
  object = nullptr;
  if (!c.open || !c.rootObject) return vrStorageNotActive;
  // An encrypted storage shows nothing below its root until its password
  // has been accepted; nothing may be written into it without the key.
  if (c.passwordAccepted == 0) return vrInvalidPassword;
  if (!wantParent) {
    // The path asked about last, as written: no key to make.
    CachedChain chain;
    size_t lastStart = 0, lastEnd = 0;
    if (TakeLastPath(c, path, chain, lastStart, lastEnd) && holdCached(c, chain, followLastLink)) {
      fillNames(lastStart, lastEnd, path, lastName, parentPath, c.pathSeparator);
      object = chain.object;
      return 0;
    }
  }
  // One key per thread keeps its room from call to call.
  thread_local PathKey reused;
  thread_local bool inUse = false;
  PathKey own;
  PathKey& key = inUse ? own : reused;
  const bool mine = !inUse;
  inUse = true;
  int32_t rc = 0;
  if (!MakePathKey(c, path, key)) {
    rc = walkPath(c, path, object, lastName, parentPath, wantParent, followLastLink, t, nullptr);
  } else if (!resolveCached(c, path, key, object, lastName, parentPath, wantParent, followLastLink, t, rc)) {
    rc = walkPath(c, path, object, lastName, parentPath, wantParent, followLastLink, t, &key);
  }
  if (mine) inUse = false;
  return rc;
}

int32_t RunOnObjectAtPath(StorageContext& c, std::u16string_view path, bool followLast, bool change,
                          CallableRef<int32_t(StorageObject&)> op) {
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkReadOnly);
  if (rc != 0) return rc;
  StorageObject* o = nullptr;
  rc = ResolvePath(c, path, o, followLast, t);
  if (rc == 0) {
    bool started = false;
    if (change) rc = EnsureObjectTransaction(*o, started);
    if (rc == 0) rc = op(*o);
    if (started) {
      if (rc == 0) rc = CommitObjectTransaction(*o);
      else RollbackObjectTransaction(*o);
    }
    ReleaseObjectChain(c, o, true);
  }
  EndStorageTransaction(c, t);
  FreePendingObjects(c, false);
  return rc;
}

int32_t RunOnChildAtPath(StorageContext& c, std::u16string_view path, bool joinChild,
                         CallableRef<int32_t(StorageObject&, StorageTransaction*)> op) {
  if (!c.open) return vrStorageNotActive;
  if (c.readOnly) return vrReadOnlyStorage;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkChange);
  if (rc != 0) return rc;
  StorageObject* parent = nullptr;
  StorageObject* child = nullptr;
  rc = ResolveParentAndChild(c, path, parent, child, t, joinChild);
  if (rc == 0) rc = op(*child, t);
  if (rc == 0) rc = CommitStorageTransaction(c, t);
  else RollbackStorageTransaction(c, t);
  if (parent) UnlockStorageObject(*parent);
  if (child) ReleaseObjectChain(c, child, true);
  FreePendingObjects(c, false);
  return rc;
}

int32_t ResolvePath(StorageContext& c, std::u16string_view path, StorageObject*& object, bool followLastLink,
                    StorageTransaction* t) {
  object = nullptr;
  if (!c.open) return vrStorageNotActive;
  return ResolveStoragePath(c, path, object, nullptr, nullptr, false, followLastLink, t);
}

int32_t ResolveParentAndChild(StorageContext& c, std::u16string_view path, StorageObject*& parent,
                              StorageObject*& child, StorageTransaction* t, bool joinChild) {
  parent = child = nullptr;
  if (!c.open) return vrStorageNotActive;
  if (c.readOnly) return vrReadOnlyStorage;
  std::u16string name;
  StorageObject* dir = nullptr;
  int32_t rc = ResolveStoragePath(c, path, dir, &name, nullptr, true, false, t);
  if (rc != 0) return rc;
  rc = JoinObjectTransaction(*dir, t);
  if (rc == 0) rc = OpenChildObject(*dir, name, vrFileNotFound, child, t);
  if (rc == 0 && joinChild) rc = JoinObjectTransaction(*child, t);
  if (rc != 0) {
    if (child) ReleaseStorageObject(*child);
    child = nullptr;
    ReleaseObjectChain(c, dir, true);
    return rc;
  }
  // The parent stays locked: the child's changes reach its entry, and the
  // commit locks it before the child.
  parent = dir;
  return 0;
}

int32_t CreateObjectByPath(StorageContext& c, std::u16string_view path, uint32_t attributes, bool failIfExists,
                           bool& existed, bool& parentCommitted, StorageObject*& object, StorageObject*& parent,
                           StorageTransaction* t) {
  existed = parentCommitted = false;
  object = parent = nullptr;
  if (!c.open) return vrStorageNotActive;
  if (!t) return vrInvalidParameter;
  std::u16string name;
  StorageObject* dir = nullptr;
  int32_t rc = ResolveStoragePath(c, path, dir, &name, nullptr, true, false, t);
  if (rc != 0) return rc;
  if (name.empty() || !IsValidEntryName(name)) rc = vrInvalidFileName;
  if (rc == 0) rc = freeForJoin(*dir, t, parentCommitted);
  if (rc == 0) rc = JoinObjectTransaction(*dir, t);
  bool created = false;
  StorageObject* made = nullptr;
  if (rc == 0) rc = CreateDirectoryEntry(*dir, name, attributes, made, nullptr, !failIfExists, created, true, t);
  if (rc != 0 && parentCommitted) {
    // The caller begins the parent's own transaction again after its
    // rollback, so it gets the parent all the same.
    parent = dir;
    return rc;
  }
  if (rc != 0) {
    ReleaseObjectChain(c, dir, true);
    return rc;
  }
  existed = !created;
  object = made;
  parent = dir;
  return 0;
}

namespace {

// One try of DeleteObjectByPath. Trimmed: the object was refused only because a
// trim in another thread held it for a moment; everything was let go, so that
// the trim can end, and the delete may be tried again.
int32_t deleteObjectOnce(StorageContext& c, std::u16string_view path, bool& trimmed) {
  trimmed = false;
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkChange);
  if (rc != 0) return rc;
  std::u16string name;
  StorageObject* dir = nullptr;
  StorageObject* child = nullptr;
  bool parentCommitted = false;
  rc = ResolveStoragePath(c, path, dir, &name, nullptr, true, false, t);
  if (rc == 0) rc = freeForJoin(*dir, t, parentCommitted);
  if (rc == 0) rc = JoinObjectTransaction(*dir, t);
  if (rc == 0) rc = OpenChildObject(*dir, name, vrFileNotFound, child, t);
  if (rc == 0 && IsDirectoryObject(*child)) {
    rc = LoadDirectoryEntries(*child);
    if (rc == 0 && !child->nameIndex.empty()) rc = vrDirectoryNotEmpty;
  }
  if (rc == 0) rc = JoinObjectTransaction(*child, t);
  if (rc == 0) rc = DeleteStorageObject(*child, t);
  if (rc == vrSharingViolation && child) {
    Lock g(c.objectLock);
    IdleLinksHeld(c, *child);
    trimmed = child->trimRefs > 0;
  }
  if (rc == 0) rc = CommitStorageTransaction(c, t);
  else RollbackStorageTransaction(c, t);
  if (parentCommitted) keepFirstFailure(rc, BeginObjectTransaction(*dir));
  if (child) ReleaseStorageObject(*child);
  if (dir) ReleaseObjectChain(c, dir, true);
  FreePendingObjects(c, false);
  return rc;
}

}  // namespace

int32_t DeleteObjectByPath(StorageContext& c, std::u16string_view path) {
  if (!c.open) return vrStorageNotActive;
  if (c.readOnly) return vrReadOnlyStorage;
  // A trim's passing reference is no user of the object: wait for it to end.
  constexpr int kTries = 10000;
  for (int i = 1;; ++i) {
    bool trimmed = false;
    const int32_t rc = deleteObjectOnce(c, path, trimmed);
    if (!trimmed || i == kTries) return rc;
    std::this_thread::yield();
  }
}

// ---------------------------------------------------------------- idle objects

void MakeObjectIdle(StorageObject& o) {
  // Still held: its last holder makes it idle (each release drops its
  // reference before it looks).
  if (o.refs > 0) return;
  StorageContext& c = *o.context;
  Lock g(c.objectLock);
  if (o.refs > 0 || o.transaction || (o.flags & (ofIdle | ofDeleted)) || &o == c.rootObject) return;
  IdleLinksHeld(c, o);
  if (hasChildObjects(o)) {
    // Among the idle directories: trimming the others passes them by.
    o.idlePrev = c.idleDirTail;
    o.idleNext = nullptr;
    if (StorageObject* last = c.idleDirTail) {
      IdleLinksHeld(c, *last);
      last->idleNext = &o;
    } else {
      c.idleDirHead = &o;
    }
    c.idleDirTail = &o;
    c.idleDirs++;
    o.flags |= ofIdle | ofIdleDirectory;
    return;
  }
  o.idlePrev = c.idleTail;
  o.idleNext = nullptr;
  if (StorageObject* last = c.idleTail) {
    IdleLinksHeld(c, *last);
    last->idleNext = &o;
  } else {
    c.idleHead = &o;
  }
  c.idleTail = &o;
  o.flags |= ofIdle;
}

void UnidleObject(StorageObject& o) {
  StorageContext& c = *o.context;
  Lock g(c.objectLock);
  if ((o.refs > 0 || o.transaction) && (o.flags & ofIdle)) unlink(c, o);
}

void RemoveFromIdleList(StorageObject& o) {
  StorageContext& c = *o.context;
  Lock g(c.objectLock);
  if (o.flags & ofIdle) unlink(c, o);
}

namespace {

// Takes out of the idle list, with a passing reference each, up to max
// objects that may go until the count is down to its limit.
size_t takeVictims(StorageContext& c, StorageObject** victims, size_t max) {
  Lock g(c.objectLock);
  if (c.openObjects.size() <= c.objectLimit) return 0;
  max = std::min(max, c.openObjects.size() - c.objectLimit);
  size_t n = 0;
  for (StorageObject* o = c.idleHead; o && n < max;) {
    IdleLinksHeld(c, *o);
    StorageObject* next = o->idleNext;
    if (o->refs == 0 && !o->transaction && !hasChildObjects(*o)) {
      unlink(c, *o);
      o->refs++;
      o->trimRefs++;
      victims[n++] = o;
    }
    o = next;
  }
  return n;
}

}  // namespace

void TrimIdleObjects(StorageContext& c) {
  FreePendingObjects(c, false);
  for (;;) {
    StorageObject* victims[kTrimBatch];
    const size_t n = takeVictims(c, victims, kTrimBatch);
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i)
      trimVictim(c, victims[i], [](const StorageObject& o) { return !hasChildObjects(o); });
  }
  // The directories: past their limit the oldest go, each once nothing below
  // it is in memory. One that still holds some goes to the end; a few looks
  // a run, so a tree held open is not walked over and over.
  constexpr int kDirectoryLooks = 8;
  for (int look = 0; look < kDirectoryLooks; ++look) {
    StorageObject* victim = nullptr;
    {
      Lock g(c.objectLock);
      if (c.idleDirs <= c.directoryLimit) return;
      for (StorageObject* o = c.idleDirHead; o && !victim;) {
        IdleLinksHeld(c, *o);
        if (o->refs == 0 && !o->transaction) victim = o;
        o = o->idleNext;
      }
      if (!victim) return;
      unlink(c, *victim);
      IdleLinksHeld(c, *victim);
      victim->refs++;
      victim->trimRefs++;
    }
    trimVictim(c, victim, [&c](const StorageObject& o) { return !holdsObjects(c, o); });
  }
}

void TrimIdleObjectsPastBatch(StorageContext& c) {
  {
    Lock g(c.objectLock);
    if (c.openObjects.size() <= size_t(c.objectLimit) + kTrimBatch) return;
  }
  TrimIdleObjects(c);
}

}  // namespace mv
