#pragma once
// Resolved paths: a normalised path that a walk followed without meeting a
// symbolic link, and the object it reached. A lookup takes its references
// under the cache's mutex; an object loses its keys under the same mutex
// before anything frees it, so a lookup either holds it first or misses.
// The cache's mutex is the innermost lock: nothing else is taken under it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/name_case_table.h"
#include "storage/storage_object.h"

namespace mv {

// The cache is cleared when it holds this many keys.
constexpr size_t kPathCacheLimit = 16384;

// A path as a key: its components each after one '/' (runs of separators
// collapsed), folded to lower case when names are not case-sensitive.
// parentLength: the length of the key of the directory of the last
// component (0 for the root); lastStart/lastEnd: the last component in the
// path itself. False when the path names nothing but the root.
struct PathKey {
  std::u16string text;
  size_t parentLength = 0;
  size_t lastStart = 0;
  size_t lastEnd = 0;
  bool caseSensitive = true;
  char16_t separator = u'/';
};
bool MakePathKey(const StorageContext& context, std::u16string_view path, PathKey& key);
// NameLowerCase with ASCII answered without the table.
inline char16_t FoldNameUnit(char16_t u) {
  if (u < 0x80) return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u;
  return NameLowerCase(u);
}

// What a lookup found, and the generation it found it in.
struct CachedChain {
  StorageObject* object = nullptr;
  uint64_t generation = 0;
};

// The generation a walk starts from: keys it learns are kept only when
// nothing was invalidated meanwhile.
uint64_t PathCacheGeneration(const StorageContext& context);
// The object of a key with a reference taken on it and on every directory
// above it (unlocked); false when the key is unknown. The caller takes the
// object out of the idle list once it holds its lock; the directories above
// it hold a child in memory, so none of them is in that list. An unused
// lookup is given back with ReleaseObjectChain like a walk's: a move that
// happened meanwhile moved its references along with the object's.
bool TakeCachedPath(StorageContext& context, const PathKey& key, size_t length, CachedChain& chain);
// The same for the last path served, as written (no key made); lastStart and
// lastEnd: where its last component lies.
bool TakeLastPath(StorageContext& context, std::u16string_view path, CachedChain& chain, size_t& lastStart,
                  size_t& lastEnd);
// Remembers the path just served from the cache as the last one (the caller
// holds a reference on its object).
void RememberLastPath(StorageContext& context, std::u16string_view path, const PathKey& key, StorageObject& object,
                      uint64_t generation);
// With the found object locked: whether nothing was invalidated since the
// lookup and the object still stands.
bool ConfirmCachedPath(StorageContext& context, const CachedChain& chain);
// Remembers the object of a key (its first length units) unless something
// was invalidated since generation; the caller holds a reference on it.
void RememberPath(StorageContext& context, const PathKey& key, size_t length, StorageObject& object,
                  uint64_t generation);

// Forgets every key.
void DropPathCache(StorageContext& context);
// The object's name, place or existence changes: its keys go, and for a
// directory every key (the paths below it change too).
void ForgetObjectPaths(StorageObject& object);
// The object is about to be freed: its keys go.
void ForgetFreedObject(StorageObject& object);

}  // namespace mv
