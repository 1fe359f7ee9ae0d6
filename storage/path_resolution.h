#pragma once
// Path resolution: walking a path from the root through directories and
// symbolic links; finding, creating and deleting the object at a path; and
// the idle objects a storage keeps in memory for a quick reopening.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "storage/callable_ref.h"
#include "storage/storage_object.h"

namespace mv {

constexpr uint32_t kMaxLinkSubstitutions = 32;

// The object found is locked and referenced, and holds a reference on every
// directory above it (ReleaseObjectChain gives them all up). Paths walked
// without a symbolic link are remembered (path_cache.h): the same path, or
// another name in the same directory, is found again without the walk. With wantParent
// the result is the directory of the last component, whose object (when it
// exists) is not kept. lastName and parentPath may be null.
[[nodiscard]] int32_t ResolveStoragePath(StorageContext& context, std::u16string_view path, StorageObject*& object,
                                         std::u16string* lastName, std::u16string* parentPath, bool wantParent,
                                         bool followLastLink, StorageTransaction* transaction);
[[nodiscard]] int32_t ResolvePath(StorageContext& context, std::u16string_view path, StorageObject*& object,
                                  bool followLastLink, StorageTransaction* transaction);
// The parent joined to the transaction (locked, with its chain) and the child
// (locked and referenced). The caller unlocks the parent, then releases the
// child's chain (which releases the parent's).
[[nodiscard]] int32_t ResolveParentAndChild(StorageContext& context, std::u16string_view path, StorageObject*& parent,
                                            StorageObject*& child, StorageTransaction* transaction, bool joinChild);
// The object is locked and referenced, the parent locked with its chain.
// parentCommitted: the parent's own transaction was committed to let it
// join; the caller begins a new one for it once its transaction has ended
// (on failure too: the parent is then handed back without an object).
[[nodiscard]] int32_t CreateObjectByPath(StorageContext& context, std::u16string_view path, uint32_t attributes,
                                         bool failIfExists, bool& existed, bool& parentCommitted,
                                         StorageObject*& object, StorageObject*& parent,
                                         StorageTransaction* transaction);
[[nodiscard]] int32_t DeleteObjectByPath(StorageContext& context, std::u16string_view path);
// Releases the object and every directory above it; firstLocked: the object
// is locked by the caller already.
// Runs op on the object at the path (locked and referenced) inside a read
// transaction; with change the object works in its own transaction, ended
// here when begun here. Frees what the transactions left pending.
[[nodiscard]] int32_t RunOnObjectAtPath(StorageContext& context, std::u16string_view path, bool followLastLink,
                                        bool change, CallableRef<int32_t(StorageObject&)> op);
// Runs op on the child at the path inside a write transaction that the
// parent joined (the child too with joinChild), committed on success and
// rolled back on failure. -15 when closed, -17 when read-only.
[[nodiscard]] int32_t RunOnChildAtPath(StorageContext& context, std::u16string_view path, bool joinChild,
                                       CallableRef<int32_t(StorageObject&, StorageTransaction*)> op);
void ReleaseObjectChain(StorageContext& context, StorageObject* object, bool firstLocked);

void MakeObjectIdle(StorageObject& object);
void UnidleObject(StorageObject& object);
void RemoveFromIdleList(StorageObject& object);
// Idle objects a trim takes out of the list at once.
constexpr size_t kTrimBatch = 16;
// Frees idle objects while the storage holds more objects than its limit.
void TrimIdleObjects(StorageContext& context);
// The same once the storage holds a batch more than its limit: an open that
// adds one object past it frees nothing, the batch goes at once.
void TrimIdleObjectsPastBatch(StorageContext& context);

}  // namespace mv
