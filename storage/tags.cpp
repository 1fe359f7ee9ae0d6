/*
 * Works on what hangs beside a file's data: its tags, its attribute word and the destination of a
 * symbolic link. Path operations check their arguments, then pass a lambda to RunOnObjectAtPath or
 * RunOnChildAtPath, which finds the object and hands it over; SetOpenFileTags works straight on
 * the object of a handle instead. Tags are records of the object, while a link keeps its
 * destination as file data behind an rkLinkData record, written and read through a handle built on
 * the stack. A destination once read or written stays in linkDestination, marked by ofLinkCached,
 * so later reads need no page. Failures travel as result codes, and cleanup steps go through
 * keepFirstFailure so that the first one is what the caller sees.
 */
#include "storage/tags.h"

#include <cstring>

#include "storage/byte_order.h"
#include "storage/directory.h"
#include "storage/file_data.h"
#include "storage/file_handle.h"
#include "storage/page_store.h"
#include "storage/path_resolution.h"
#include "storage/result_codes.h"
#include "storage/storage_transaction.h"

namespace mv {

using Lock = StorageLock;

namespace {

// Both ends belong to the range: 0x8000 and 0xCFFF are accepted, 0x7FFF and 0xD000 are refused.
bool validTag(uint16_t tag) { return tag >= rkFirstTag && tag <= rkLastTag; }

// Every tag one a file takes: its id and length.
bool validTags(const StorageContext& c, const StorageTagRef* tags, size_t count) {
  // Runs over the whole array before anything is written, so a bad last entry leaves the first
  // ones unwritten too. Null data is accepted with length 0, which makes an empty tag.
  for (size_t i = 0; i < count; ++i)
    if (!validTag(tags[i].tag) || tags[i].length > MaxRecordData(c) || (tags[i].length && !tags[i].data)) return false;
  return true;
}

int32_t writableStorage(const StorageContext& c) {
  // This test comes first, so a storage that is not open reports vrStorageNotActive whatever its
  // readOnly flag says. 0 means the caller may go on.
  if (!c.open) return vrStorageNotActive;
  return c.readOnly ? vrReadOnlyStorage : 0;
}

// The data length of a tag record, or none. With a buffer the data is copied
// into it when it holds `room` bytes or more.
int32_t findTag(StorageObject& o, uint16_t tag, bool& exists, uint32_t& length, void* buffer = nullptr,
                uint32_t room = 0) {
  // An absent tag is not a failure here: the lookup returns 0 and leaves at.page null, and the
  // caller gets exists false with length 0. Each caller decides what absence means to it.
  RecordPosition at;
  int32_t rc = FindObjectRecord(o, tag, 0, false, o.transaction, at);
  exists = at.page != nullptr;
  length = 0;
  if (rc != 0 || !exists) return rc;
  const uint8_t* r = at.record();
  length = RecordSize(r) - kRecordHeaderSize;
  // The copy has to come before ReleaseRecord, because r points into the page the record position
  // holds. A buffer that is too small gets nothing at all: with room 299 and a tag of 300 bytes
  // not one byte is copied, but length still reports 300.
  if (buffer && length && room >= length) std::memcpy(buffer, RecordData(r), length);
  ReleaseRecord(*o.context, at, rc);
  return rc;
}

// A handle of the engine's own on a link's data: no sharing, no password.
FileHandle internalHandle(StorageObject& o) {
  // The handle lives on the caller's stack and is not opened through OpenObjectHandle. Whoever
  // uses it must call ReleaseFileBlock on its block before it goes out of scope.
  FileHandle h;
  h.object = &o;
  h.context = o.context;
  h.canRead = h.canWrite = true;
  return h;
}

}  // namespace

// ---------------------------------------------------------------- tags

int32_t SetFileTag(StorageContext& c, std::u16string_view path, uint16_t tag, const void* data, uint32_t length) {
  int32_t rc = writableStorage(c);
  if (rc != 0) return rc;
  if (!validTag(tag) || length > MaxRecordData(c) || (length && !data)) return vrInvalidParameter;
  // The first flag makes a path that names a link lead on to the link's file, so a tag set on /l
  // lands on /f. GetFileAttributes passes false there and sees the link itself.
  return RunOnObjectAtPath(c, path, true, true, [&](StorageObject& o) {
    uint32_t hint = 0;
    return WriteObjectRecord(o, tag, static_cast<const uint8_t*>(data), length, o.transaction, hint);
  });
}

int32_t SetFileTags(StorageContext& c, std::u16string_view path, const StorageTagRef* tags, size_t count) {
  int32_t rc = writableStorage(c);
  if (rc != 0) return rc;
  if (!validTags(c, tags, count)) return vrInvalidParameter;
  return RunOnObjectAtPath(c, path, true, true, [&](StorageObject& o) {
    // The first failure ends the loop and is returned from the lambda, which leaves
    // RunOnObjectAtPath to deal with the tags written before it.
    for (size_t i = 0; i < count; ++i) {
      uint32_t hint = 0;
      const int32_t written =
          WriteObjectRecord(o, tags[i].tag, static_cast<const uint8_t*>(tags[i].data), tags[i].length, o.transaction, hint);
      if (written != 0) return written;
    }
    return int32_t(0);
  });
}

int32_t SetOpenFileTags(FileHandle& h, const StorageTagRef* tags, size_t count) {
  StorageObject* o = h.object;
  // Must come before the context is reached, since the context is found through the object.
  if (!o) return vrFileClosed;
  StorageContext& c = *o->context;
  int32_t rc = writableStorage(c);
  if (rc != 0) return rc;
  if (!h.canWrite) return vrAccessDenied;
  if (!validTags(c, tags, count)) return vrInvalidParameter;
  // No RunOnObjectAtPath stands around this call, so the object's lock is taken here and held over
  // the block, the transaction and the tags.
  Lock g(o->lock);
  rc = ReleaseFileBlock(h.block);
  bool started = false;
  if (rc == 0) rc = EnsureObjectTransaction(*o, started);
  for (size_t i = 0; rc == 0 && i < count; ++i) {
    uint32_t hint = 0;
    rc = WriteObjectRecord(*o, tags[i].tag, static_cast<const uint8_t*>(tags[i].data), tags[i].length, o->transaction,
                           hint);
  }
  return rc;
}

int32_t GetFileTagSize(StorageContext& c, std::u16string_view path, uint16_t tag, bool* exists, uint32_t* length) {
  // The two output pointers are required, unlike the buffer of GetFileTag. A tag the object lacks
  // gives 0 with exists false, not vrTagNotFound.
  if (!validTag(tag) || !exists || !length) return vrInvalidParameter;
  return RunOnObjectAtPath(c, path, true, false,
                           [&](StorageObject& o) { return findTag(o, tag, *exists, *length); });
}

int32_t GetFileTag(StorageContext& c, std::u16string_view path, uint16_t tag, void* buffer, uint32_t& length) {
  if (!validTag(tag)) return vrInvalidParameter;
  return RunOnObjectAtPath(c, path, true, false, [&](StorageObject& o) {
    bool exists = false;
    uint32_t size = 0;
    // length is both input and output, so the buffer's size is kept before the tag's size replaces
    // it. With length 299 and a tag of 300 bytes the caller gets vrBufferTooSmall and length 300,
    // and can retry with that. When the tag is missing, length keeps its old value.
    const uint32_t room = length;
    int32_t rc = findTag(o, tag, exists, size, buffer, room);
    if (rc != 0) return rc;
    if (!exists) return int32_t(vrTagNotFound);
    length = size;
    return room < size ? int32_t(vrBufferTooSmall) : 0;
  });
}

int32_t DeleteFileTag(StorageContext& c, std::u16string_view path, uint16_t tag) {
  int32_t rc = writableStorage(c);
  if (rc != 0) return rc;
  if (!validTag(tag)) return vrInvalidParameter;
  return RunOnObjectAtPath(c, path, true, true, [&](StorageObject& o) {
    // Here a missing record is a failure: deleting a tag that is not there returns vrTagNotFound.
    return DeleteObjectRecord(o, tag, 0, true, o.transaction);
  });
}

// ---------------------------------------------------------------- attributes

int32_t GetFileAttributes(StorageContext& c, std::u16string_view path, uint32_t& attributes) {
  attributes = 0;
  return RunOnObjectAtPath(c, path, false, false, [&](StorageObject& o) {
    // The attribute word is kept in the directory entry, so an object without an entry has none to
    // report.
    if (!o.entry) return int32_t(vrFileNotFound);
    attributes = o.entry->attributes;
    return 0;
  });
}

int32_t SetFileAttributes(StorageContext& c, std::u16string_view path, uint32_t attributes) {
  return RunOnChildAtPath(c, path, false, [&](StorageObject& child, StorageTransaction* t) {
    const uint32_t current = child.entry->attributes;
    // A change to an engine bit fails the whole call instead of being dropped silently. Going from
    // faFile to faFile with faHidden passes; going from faFile to faDirectory does not.
    if ((attributes & faEngineMask) != (current & faEngineMask)) return int32_t(vrInvalidParameter);
    return SetEntryAttributes(child, (attributes & ~faEngineMask) | (current & faEngineMask), t);
  });
}

// ---------------------------------------------------------------- links

int32_t WriteLinkDestination(StorageObject& o, std::u16string_view destination) {
  StorageContext& c = *o.context;
  if (c.readOnly) return vrReadOnlyStorage;
  Lock g(o.lock);
  bool started = false;
  int32_t rc = EnsureObjectTransaction(o, started);
  RecordPosition at;
  if (rc == 0) rc = FindObjectRecord(o, rkLinkData, 0, false, o.transaction, at);
  // No failure and no page means the link has no data record yet, as on its first write. A link
  // that is pointed elsewhere already has one and keeps it.
  const bool missing = rc == 0 && !at.page;
  ReleaseRecord(c, at, rc);
  uint32_t hint = 0;
  if (rc == 0 && missing) rc = AddObjectRecord(o, rkLinkData, nullptr, 0, o.transaction, hint);
  if (rc == 0) {
    // The object's data settings are put in place before the handle is used: plain, uncompressed
    // data of the link kind with one page to a block.
    o.dataKind = rkLinkData;
    o.readCompression = o.writeCompression = o.compressionLevel = 0;
    o.pagesPerBlock = 1;
    o.dataEnd = UINT64_MAX;
    FileHandle h = internalHandle(o);
    // Two bytes to a UTF-16 unit, low byte first and without a terminator, so 100 units make 200
    // bytes on any host.
    std::vector<uint8_t> bytes(destination.size() * 2);
    for (size_t i = 0; i < destination.size(); ++i) storeLE16(bytes.data() + 2 * i, destination[i]);
    uint32_t done = 0;
    rc = WriteStorageFileData(h, bytes.data(), uint32_t(bytes.size()), done);
    // Without this a shorter destination would keep the tail of the longer one it replaces, since
    // the write alone does not shrink the data.
    if (rc == 0) rc = TruncateAtPosition(h);
    keepFirstFailure(rc, ReleaseFileBlock(h.block));
  }
  if (rc == 0) {
    o.linkDestination.assign(destination);
    o.flags |= ofLinkCached;
  }
  // Ends the transaction only if this call began it. One that was already running belongs to
  // whoever started it and is left open, on success and on failure.
  if (started) {
    if (rc == 0) rc = CommitObjectTransaction(o);
    else RollbackObjectTransaction(o);
  }
  return rc;
}

int32_t ReadLinkDestination(StorageObject& o, std::u16string& destination) {
  destination.clear();
  if (!o.entry || !(o.entry->attributes & faSymbolicLink)) return vrNotSymbolicLink;
  StorageContext& c = *o.context;
  Lock g(o.lock);
  if (!(o.flags & ofLinkCached)) {
    uint64_t size = 0;
    int32_t rc = GetObjectSize(o, size);
    if (rc != 0) return rc;
    // Data cannot be larger than the storage that holds it, so such a size is damage, and it is
    // caught before memory is reserved for it. The cast makes the product 64 bits wide.
    if (size > uint64_t(c.pageCount) * c.pageSize) return Corrupted(c);
    RecordPosition at;
    // Here the record must exist, unlike in WriteLinkDestination. It is looked up as a check and
    // released at once; the bytes come through the handle.
    rc = FindObjectRecord(o, rkLinkData, 0, true, o.transaction, at);
    ReleaseRecord(c, at, rc);
    if (rc != 0) return rc;
    std::vector<uint8_t> bytes(size_t(size) + 2);
    FileHandle h = internalHandle(o);
    uint32_t done = 0;
    if (size) rc = ReadStorageFileData(h, bytes.data(), uint32_t(size), done);
    keepFirstFailure(rc, ReleaseFileBlock(h.block));
    if (rc != 0) return rc;
    // Counts the bytes really read, two to a unit, so an odd last byte is dropped: 7 bytes give 3
    // units.
    o.linkDestination.resize(done / 2);
    for (size_t i = 0; i < done / 2; ++i) o.linkDestination[i] = char16_t(loadLE16(bytes.data() + 2 * i));
    o.flags |= ofLinkCached;
  }
  destination = o.linkDestination;
  return 0;
}

int32_t ReadLinkDestination(StorageObject& o, char16_t* buffer, uint32_t& size) {
  std::u16string destination;
  int32_t rc = ReadLinkDestination(o, destination);
  if (rc != 0) return rc;
  // Counts the terminator: /f is 2 units, so (2 + 1) * 2 = 6 bytes. size is set before the room is
  // compared, so a call with a null buffer asks for the size.
  const uint32_t needed = uint32_t(destination.size() + 1) * 2;
  const uint32_t room = size;
  size = needed;
  if (!buffer || room < needed) return vrBufferTooSmall;
  std::memcpy(buffer, destination.c_str(), needed);
  return 0;
}

int32_t CreateSymbolicLink(StorageContext& c, std::u16string_view linkPath, std::u16string_view destination) {
  int32_t rc = writableStorage(c);
  if (rc != 0) return rc;
  StorageTransaction* t = nullptr;
  rc = BeginStorageTransaction(c, t, tkChange);
  if (rc != 0) return rc;
  bool existed = false, parentCommitted = false;
  StorageObject* link = nullptr;
  StorageObject* parent = nullptr;
  rc = CreateObjectByPath(c, linkPath, faSymbolicLink, false, existed, parentCommitted, link, parent, t);
  // An existing link is accepted and gets the new destination; an existing entry of another kind
  // is refused, and the transaction is rolled back.
  if (rc == 0 && existed && !(link->entry->attributes & faSymbolicLink)) rc = vrAlreadyExists;
  if (rc == 0) rc = CommitStorageTransaction(c, t);
  else RollbackStorageTransaction(c, t);
  // The storage transaction has ended by now, and the destination goes into a transaction of the
  // link object's own.
  if (rc == 0) rc = WriteLinkDestination(*link, destination);
  // parentCommitted says that the creation ended the parent's own transaction, so a new one is
  // begun for it while the parent is still locked.
  if (parentCommitted) keepFirstFailure(rc, BeginObjectTransaction(*parent));
  if (parent) UnlockStorageObject(*parent);
  // One chain is released: the link's if there is a link, else the parent's if the path got that
  // far. The parent is unlocked before that.
  if (link) ReleaseObjectChain(c, link, true);
  else if (parent) ReleaseObjectChain(c, parent, false);
  FreePendingObjects(c, false);
  return rc;
}

int32_t GetSymbolicLinkDestination(StorageContext& c, std::u16string_view path, char16_t* buffer, uint32_t& size) {
  StorageTransaction* t = nullptr;
  int32_t rc = BeginStorageTransaction(c, t, tkReadOnly);
  if (rc != 0) return rc;
  StorageObject* o = nullptr;
  // Passing false keeps a link at the end of the path from being followed, so o is the link and
  // not its target. The transaction serves the lookup and is ended before the destination is read.
  rc = ResolvePath(c, path, o, false, t);
  EndStorageTransaction(c, t);
  if (rc != 0) return rc;
  rc = ReadLinkDestination(*o, buffer, size);
  ReleaseObjectChain(c, o, true);
  return rc;
}

}  // namespace mv
