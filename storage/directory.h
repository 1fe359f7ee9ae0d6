#pragma once
// Directories: entry tables of 64-byte entries, names (22 units inline, the
// rest in name pages), the sorted name index of a loaded directory, and
// creating, renaming, moving and deleting entries. The caller holds the
// directory's lock; changes go to the directory's transaction when it has
// one, else to the one given, and the directory joins it.

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/page_format.h"
#include "storage/storage_object.h"

namespace mv {

// EntryItem flags.
constexpr uint32_t efFullName = 2;

inline uint32_t EntriesPerTablePage(const StorageContext& c) { return (c.pageSize - kPageHeaderSize) / kEntrySize; }
inline uint32_t UnitsPerNamePage(const StorageContext& c) { return (c.pageSize - kPageHeaderSize) / 2; }

// An object joins a transaction: 0 when it already belongs to it, -10 when it
// belongs to another.
[[nodiscard]] int32_t JoinObjectTransaction(StorageObject& object, StorageTransaction* transaction);

[[nodiscard]] int32_t LoadDirectoryEntries(StorageObject& directory);
[[nodiscard]] int32_t ReadDirectoryEntry(StorageObject& directory, const EntryItem& item, uint8_t* entry,
                                         uint32_t& page);
[[nodiscard]] int32_t WriteDirectoryEntry(StorageObject& directory, const uint8_t* entry, uint32_t index,
                                          StorageTransaction* transaction);
[[nodiscard]] int32_t LoadFullEntryName(StorageObject& directory, EntryItem& item);
// Loads every full name and sorts the index on them (flag 0x80).
[[nodiscard]] int32_t LoadAllEntryNames(StorageObject& directory);

// The item with the name and its place, or none with the place where it would
// stand. Full names are loaded only for items that share the first 22 units.
[[nodiscard]] int32_t FindEntryByName(StorageObject& directory, std::u16string_view name, EntryItem*& item,
                                      size_t& position);
[[nodiscard]] int32_t AddToNameIndex(StorageObject& directory, EntryItem* item, bool allowDuplicate);
void RemoveFromNameIndex(StorageObject& directory, EntryItem* item);

// The child's object, locked and referenced; absentResult when no entry has
// the name (child none); -24 for an empty name.
[[nodiscard]] int32_t OpenChildObject(StorageObject& directory, std::u16string_view name, int32_t absentResult,
                                      StorageObject*& child, StorageTransaction* transaction = nullptr);
[[nodiscard]] int32_t OpenChildItem(StorageObject& directory, EntryItem& item, StorageObject*& child,
                                    StorageTransaction* transaction = nullptr);

// object in: the object to move here (its old 64-byte entry in oldEntry),
// or none for a new one; out: the object of the entry, locked and referenced
// unless it was given.
[[nodiscard]] int32_t CreateDirectoryEntry(StorageObject& directory, std::u16string_view name, uint32_t attributes,
                                           StorageObject*& object, const uint8_t* oldEntry, bool openExisting,
                                           bool& created, bool touchParent, StorageTransaction* transaction);
[[nodiscard]] int32_t RenameStorageObject(StorageObject& object, std::u16string_view name, bool force, bool touch,
                                          StorageTransaction* transaction);
[[nodiscard]] int32_t ClearDirectoryEntry(StorageObject& object, StorageTransaction* transaction);
// Deletes the object with everything below it. Refused with -10, before
// anything changes, when the object or an object below it is held by anyone
// but the caller.
[[nodiscard]] int32_t DeleteStorageObject(StorageObject& object, StorageTransaction* transaction);
[[nodiscard]] int32_t SetEntryAttributes(StorageObject& object, uint32_t attributes, StorageTransaction* transaction);

// Object hooks: the object's directory state and the objects of its loaded
// children are freed with it; after a transaction a changed directory is read
// again when it was rolled back, and objects deleted or made in it wait for
// FreePendingObjects.
void FreeObjectDirectory(StorageObject& object);
void ObjectTransactionEnded(StorageObject& object, bool committed);
// Frees pending objects nobody holds any more (all of them with force).
void FreePendingObjects(StorageContext& context, bool force);

}  // namespace mv
