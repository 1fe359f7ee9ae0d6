/*
 * Keeps a map from normalised path keys to the objects they reach, and beside it the last path as
 * it was written. A walk reads the generation before it starts and hands what it learnt to
 * RememberPath; a later lookup takes references up the parent chain, and ConfirmCachedPath checks
 * it once the object is locked. Two counters void old knowledge: the generation for walks and
 * lookups under way, the epoch for the key lists kept in the objects.
 */
#include "storage/path_cache.h"

#include <algorithm>
#include <mutex>

#include "storage/host_services.h"
#include "storage/name_case_table.h"
#include "storage/path_resolution.h"

namespace mv {

using CacheLock = MutexLock;

namespace {

bool isDirectory(const StorageObject& o) {
  return !o.nameIndex.empty() || IsDirectoryObject(o);
}

// Clears the map; the caller holds the lock.
void clearLocked(StorageContext& c) MV_REQUIRES(c.pathCacheLock) {
  c.lastPathObject = nullptr;
  c.pathCache.clear();
  // The objects' key lists point at strings that the clear has just freed. Moving the epoch voids
  // these lists without visiting a single object.
  ++c.pathCacheEpoch;
  c.pathCacheGeneration.fetch_add(1);
}

// Keys made with other settings are void.
bool settingsMatch(StorageContext& c, const PathKey& key) MV_REQUIRES(c.pathCacheLock) {
  // After a change of settings the map starts afresh. The key may itself date from before the
  // change, so it is compared as well and can still be refused.
  if (c.pathCacheCaseSensitive != c.CaseSensitive || c.pathCacheSeparator != c.pathSeparator) {
    clearLocked(c);
    c.pathCacheCaseSensitive = c.CaseSensitive;
    c.pathCacheSeparator = c.pathSeparator;
  }
  return key.caseSensitive == c.pathCacheCaseSensitive && key.separator == c.pathCacheSeparator;
}

// A reference on the object and every directory above it; the caller holds
// the lock.
void takeChain(StorageContext& c, StorageObject& object, CachedChain& chain) {
  for (StorageObject* o = &object; o; o = o->parent) o->refs++;
  chain.object = &object;
  chain.generation = c.pathCacheGeneration.load();
}

void forgetLocked(StorageContext& c, StorageObject& o) MV_REQUIRES(c.pathCacheLock) {
  PathKeysHeld(c, o);
  if (c.lastPathObject == &o) c.lastPathObject = nullptr;
  // Only a list of the current epoch may be followed; older pointers lead to freed strings. A key
  // that names another object by now stays in the map.
  if (o.pathKeysEpoch == c.pathCacheEpoch) {
    for (const std::u16string* key : o.pathKeys) {
      auto found = c.pathCache.find(*key);
      if (found != c.pathCache.end() && found->second == &o) c.pathCache.erase(found);
    }
  }
  o.pathKeys.clear();
  o.pathKeysEpoch = c.pathCacheEpoch;
}

}  // namespace

// Without case sensitivity, \A//b.txt gives the key /a/b.txt with parentLength 2, lastStart 4 and
// lastEnd 9: the first counts in the key, the other two in the path as written.
bool MakePathKey(const StorageContext& c, std::u16string_view path, PathKey& key) {
  const char16_t sep = c.pathSeparator;
  key.caseSensitive = c.CaseSensitive;
  key.separator = sep;
  key.parentLength = key.lastStart = key.lastEnd = 0;
  // As IsPathSeparator, inline: every unit of every path passes here.
  auto separator = [sep](char16_t u) { return u == sep || u == u'\\' || u == u'/' || u == u':'; };
  // Each component takes one '/' more than its units: never more than the
  // path and one.
  key.text.resize(path.size() + 1);
  char16_t* out = key.text.data();
  size_t n = 0, pos = 0;
  bool any = false;
  while (pos < path.size()) {
    while (pos < path.size() && separator(path[pos])) ++pos;
    if (pos >= path.size()) break;
    const size_t start = pos;
    while (pos < path.size() && !separator(path[pos])) ++pos;
    key.parentLength = n;
    key.lastStart = start;
    key.lastEnd = pos;
    out[n++] = u'/';
    if (key.caseSensitive) {
      std::copy(path.begin() + ptrdiff_t(start), path.begin() + ptrdiff_t(pos), out + n);
      n += pos - start;
    } else {
      for (size_t i = start; i < pos; ++i) out[n++] = FoldNameUnit(path[i]);
    }
    any = true;
  }
  key.text.resize(n);
  return any;
}

uint64_t PathCacheGeneration(const StorageContext& c) { return c.pathCacheGeneration.load(); }

bool TakeCachedPath(StorageContext& c, const PathKey& key, size_t length, CachedChain& chain) {
  chain.object = nullptr;
  CacheLock g(c.pathCacheLock);
  if (!settingsMatch(c, key)) return false;
  // The length may cut the key short: with parentLength, 2 for /a/b.txt, the lookup asks for the
  // directory /a.
  auto found = c.pathCache.find(std::u16string_view(key.text).substr(0, length));
  if (found == c.pathCache.end()) return false;
  takeChain(c, *found->second, chain);
  return true;
}

bool TakeLastPath(StorageContext& c, std::u16string_view path, CachedChain& chain, size_t& lastStart,
                  size_t& lastEnd) {
  chain.object = nullptr;
  CacheLock g(c.pathCacheLock);
  // No key exists here, so the settings are compared directly. The path must match unit for unit:
  // /a//b misses after /a/b, though both give the same key.
  if (!c.lastPathObject || c.pathCacheCaseSensitive != c.CaseSensitive || c.pathCacheSeparator != c.pathSeparator ||
      path != c.lastPath)
    return false;
  takeChain(c, *c.lastPathObject, chain);
  lastStart = c.lastPathStart;
  lastEnd = c.lastPathEnd;
  return true;
}

void RememberLastPath(StorageContext& c, std::u16string_view path, const PathKey& key, StorageObject& o,
                      uint64_t generation) {
  CacheLock g(c.pathCacheLock);
  // Only an object the cache names now: its keys going takes this along.
  PathKeysHeld(c, o);
  if (!settingsMatch(c, key) || c.pathCacheGeneration.load() != generation || o.pathKeysEpoch != c.pathCacheEpoch ||
      o.pathKeys.empty() || (o.flags & ofDeleted))
    return;
  c.lastPath.assign(path);
  c.lastPathObject = &o;
  c.lastPathStart = key.lastStart;
  c.lastPathEnd = key.lastEnd;
}

bool ConfirmCachedPath(StorageContext& c, const CachedChain& chain) {
  // Invalidations move the generation before their changer lets go of the
  // object's lock, which the caller holds now: a plain load sees them.
  return c.pathCacheGeneration.load() == chain.generation && !(chain.object->flags & ofDeleted);
}

void RememberPath(StorageContext& c, const PathKey& key, size_t length, StorageObject& o, uint64_t generation) {
  if (length == 0) return;
  CacheLock g(c.pathCacheLock);
  if (!settingsMatch(c, key) || c.pathCacheGeneration.load() != generation) return;
  if (o.flags & ofDeleted) return;
  // Clearing moves the generation, but the check above has passed, so this key is still kept.
  // Further keys from the same walk are refused.
  if (c.pathCache.size() >= kPathCacheLimit) clearLocked(c);
  auto [at, added] = c.pathCache.try_emplace(key.text.substr(0, length), &o);
  if (!added) {
    if (at->second == &o) return;
    // The key changes hands. Its pointer must leave the previous object's list, or it would dangle
    // there once the key is erased.
    StorageObject& previous = *at->second;
    PathKeysHeld(c, previous);
    if (previous.pathKeysEpoch == c.pathCacheEpoch) {
      auto& keys = previous.pathKeys;
      keys.erase(std::remove(keys.begin(), keys.end(), &at->first), keys.end());
    }
    at->second = &o;
  }
  PathKeysHeld(c, o);
  // A list from an older epoch is dropped unread, since its strings are gone.
  if (o.pathKeysEpoch != c.pathCacheEpoch) {
    o.pathKeys.clear();
    o.pathKeysEpoch = c.pathCacheEpoch;
  }
  o.pathKeys.push_back(&at->first);
}

void DropPathCache(StorageContext& c) {
  CacheLock g(c.pathCacheLock);
  clearLocked(c);
}

void ForgetObjectPaths(StorageObject& o) {
  StorageContext& c = *o.context;
  CacheLock g(c.pathCacheLock);
  if (isDirectory(o)) {
    clearLocked(c);
    return;
  }
  forgetLocked(c, o);
  // A walk under way may have reached this object by its old path; the moved generation keeps it
  // from storing that.
  c.pathCacheGeneration.fetch_add(1);
}

void ForgetFreedObject(StorageObject& o) {
  StorageContext& c = *o.context;
  CacheLock g(c.pathCacheLock);
  // The generation stays as it is: paths to other objects hold as before.
  forgetLocked(c, o);
}

}  // namespace mv
