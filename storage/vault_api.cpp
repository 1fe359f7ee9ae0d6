/*
 * The outer interface of the storage engine: it turns handles, null-terminated UTF-16 strings and
 * callback tables into engine calls and gives back result codes. Create and open build a context,
 * configure it and hand it out as the handle; closing takes it back and frees it. Operations on a
 * bare file name run on a temporary context instead. Most calls run inside guarded, which turns
 * exceptions into codes, and set their outputs to neutral values before the handle is checked.
 * Text and password arguments are views of the caller's memory, so they have to stay valid until
 * the call returns.
 */
#include "storage/vault_api.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "storage/byte_order.h"
#include "storage/check_repair.h"
#include "storage/compaction.h"
#include "storage/disk_image.h"
#include "storage/file_system_ops.h"
#include "storage/host_services.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/path_resolution.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/tags.h"

namespace mv {

namespace {

// A null string reads as an empty one, so callers need no test of their own. The view owns
// nothing; where the engine wants a string to keep, the caller of text makes a copy.
std::u16string_view text(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Any other exception. The interface has no code of its own for a failure
// inside: -24 is reported as a failure by every caller and asks nothing more
// of it (-26 would be taken for a stop the user asked for, -3 flags the
// storage).
constexpr int32_t kUnexpectedException = vrInvalidParameter;

// The interface promises result codes: nothing the engine or a caller's
// callback throws crosses it.
template <typename Run>
int32_t guarded(Run run) noexcept {
  // The function is noexcept, so an exception that got past both handlers would end the program.
  // Memory failures are caught first to keep their own code; the second handler takes the rest.
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return vrOutOfMemory;
  } catch (...) {
    return kUnexpectedException;
  }
}

const uint8_t* keyOf(const char16_t* password, uint32_t length) {
  // The length counts bytes, not characters: a password of 3 units is passed with 6. A null
  // pointer or a zero length both mean no password.
  return password && length ? reinterpret_cast<const uint8_t*>(password) : nullptr;
}
// Goes with keyOf. A null password with a length of 6 gives a null key and length 0, so the engine
// does not see a length without bytes.
uint32_t lengthOf(const char16_t* password, uint32_t length) { return password ? length : 0; }

// A missing host-file callback reports this failure.
constexpr int32_t kMissingCallback = ENOSYS;

using SharedCallbacks = std::shared_ptr<const VaultFileCallbacks>;

// A host file reached through the caller's callbacks.
class CallbackHostFile final : public HostFile {
public:
  // The callback table is shared with the file system that opened the file. It stays alive for
  // this file even after installFiles has put another file system in its place.
  CallbackHostFile(SharedCallbacks callbacks, uint32_t handle) : cb_(std::move(callbacks)), handle_(handle) {}
  // Closes a file nobody closed. After an explicit close() this does nothing, because closed_ is
  // set.
  ~CallbackHostFile() override { close(); }

  int32_t read(void* buffer, size_t count, uint64_t offset) override {
    // transfer hands over how far it has come, and the lambda moves the buffer pointer by that
    // much.
    return transfer(offset, count, [&](size_t done, uint32_t step) {
      return cb_->read ? cb_->read(cb_->data, handle_, static_cast<uint8_t*>(buffer) + done, step)
                       : kMissingCallback;
    });
  }
  int32_t write(const void* buffer, size_t count, uint64_t offset) override {
    return transfer(offset, count, [&](size_t done, uint32_t step) {
      return cb_->write ? cb_->write(cb_->data, handle_, static_cast<const uint8_t*>(buffer) + done, step)
                        : kMissingCallback;
    });
  }
  int32_t flush() override { return cb_->flush ? cb_->flush(cb_->data, handle_) : kMissingCallback; }
  int32_t getSize(uint64_t& size) override {
    size = 0;
    int64_t value = 0;
    int32_t rc = cb_->getSize ? cb_->getSize(cb_->data, handle_, value) : kMissingCallback;
    // The callback reports a signed size; a negative one counts as 0 instead of turning into a
    // huge unsigned number.
    if (rc == 0) size = value < 0 ? 0 : uint64_t(value);
    return rc;
  }
  int32_t setSize(uint64_t size) override {
    return cb_->setSize ? cb_->setSize(cb_->data, handle_, int64_t(size)) : kMissingCallback;
  }
  int32_t close() override {
    if (closed_) return 0;
    // Set before the callback runs, so a close that fails is not tried again by the destructor.
    // The callback sees at most one close for a handle.
    closed_ = true;
    return cb_->close ? cb_->close(cb_->data, handle_) : kMissingCallback;
  }

private:
  template <typename Step>
  int32_t transfer(uint64_t offset, size_t count, Step step) {
    // Seeks once, with origin 0, and then relies on the callback to move the file position on by
    // what it transferred. The callback gives no byte count, so 0 from it has to mean that the
    // whole part was done.
    if (!cb_->seek) return kMissingCallback;
    int32_t rc = cb_->seek(cb_->data, handle_, int64_t(offset), 0);
    for (size_t done = 0; rc == 0 && done < count;) {
      // The callbacks take a 32-bit count, so large transfers are cut into parts of at most 1 GiB:
      // 2.5 GiB become 1, 1 and 0.5. A count of 0 makes the seek and no transfer.
      const uint32_t part = uint32_t(std::min<size_t>(count - done, 0x40000000));
      rc = step(done, part);
      done += part;
    }
    return rc;
  }

  SharedCallbacks cb_;
  uint32_t handle_;
  bool closed_ = false;
};

// The caller's ten host-file callbacks as the engine's file system.
class CallbackFileSystem final : public HostFileSystem {
public:
  // Copies the caller's table, so that struct need not outlive the call. The data value in it is
  // handed back to each callback as it was given.
  explicit CallbackFileSystem(const VaultFileCallbacks& callbacks)
      : cb_(std::make_shared<const VaultFileCallbacks>(callbacks)) {}

  int32_t create(const std::u16string& name, bool overwrite, bool isJournal,
                 std::unique_ptr<HostFile>& file) override {
    if (!cb_->create) return kMissingCallback;
    uint32_t handle = 0;
    int32_t rc = cb_->create(cb_->data, name.c_str(), handle, overwrite, isJournal);
    // The file object is made only when the callback succeeded, so a failed create has no handle
    // to close.
    if (rc == 0) file = std::make_unique<CallbackHostFile>(cb_, handle);
    return rc;
  }
  int32_t open(const std::u16string& name, bool& readOnly, bool isJournal,
               std::unique_ptr<HostFile>& file) override {
    if (!cb_->open) return kMissingCallback;
    uint32_t handle = 0;
    // readOnly goes in as the wish and can come back changed by the callback, which is how a file
    // that opens only for reading is reported.
    int32_t rc = cb_->open(cb_->data, name.c_str(), handle, readOnly, isJournal);
    if (rc == 0) file = std::make_unique<CallbackHostFile>(cb_, handle);
    return rc;
  }
  int32_t remove(const std::u16string& name) override {
    return cb_->remove ? cb_->remove(cb_->data, name.c_str()) : kMissingCallback;
  }
  // The callbacks have no query of their own: a file exists when it opens.
  bool exists(const std::u16string& name) override {
    // Asks for a read-only open, since the file is just looked at.
    bool readOnly = true;
    std::unique_ptr<HostFile> file;
    if (open(name, readOnly, false, file) != 0) return false;
    (void)file->close();  // only looked at
    return true;
  }

private:
  SharedCallbacks cb_;
};

int32_t installFiles(StorageContext& c, const VaultFileCallbacks* files) {
  // Without callbacks the context keeps the file system it was created with.
  if (!files) return 0;
  // The nothrow form covers the object itself. The table copied in its constructor can still
  // throw, which the guarded call around every user of this function turns into vrOutOfMemory.
  auto fs = std::unique_ptr<CallbackFileSystem>(new (std::nothrow) CallbackFileSystem(*files));
  if (!fs) return vrOutOfMemory;
  // The context owns the file system through one member and uses it through the other, so the raw
  // pointer is taken after the move. The move destroys a file system installed earlier.
  c.ownedFileSystem = std::move(fs);
  c.fileSystem = c.ownedFileSystem.get();
  return 0;
}

void installCrypt(StorageContext& c, const VaultCryptCallbacks& crypt) {
  c.cipherHandlers = crypt.cipher;
  // Must follow the copy above, which overwrites the whole handler struct, user value included.
  // The same holds for the hash handlers.
  c.cipherHandlers.user = crypt.data;
  c.hashHandlers = crypt.hash;
  c.hashHandlers.user = crypt.data;
}

void installCompress(StorageContext& c, const VaultCompressCallbacks& compress) {
  c.compressionHandlers = compress.codec;
  // Set after the copy for the same reason as in installCrypt.
  c.compressionHandlers.user = compress.data;
}

// Makes a context; run fails or succeeds on it, and the context goes either
// way.
template <typename Run>
int32_t withTemporaryContext(const VaultFileCallbacks* files, Run run) {
  std::unique_ptr<StorageContext> context = CreateStorageContext();
  if (!context) return vrOutOfMemory;
  int32_t rc = installFiles(*context, files);
  // The inner guarded turns an exception from run into a code here, so FreeStorageContext below is
  // reached in that case as well.
  if (rc == 0) rc = guarded([&]() -> int32_t { return run(*context); });
  FreeStorageContext(context);
  return rc;
}

// Makes a context for a storage that stays open: on failure it is freed and
// the handle stays null.
template <typename Run>
int32_t withNewContext(VaultStorageHandle& storage, char16_t separator, bool useTransactions, bool useAccessTime,
                       const VaultFileCallbacks* files, Run run) {
  // Cleared first, so a failed call does not leave an old handle in the caller's variable.
  storage = nullptr;
  std::unique_ptr<StorageContext> context = CreateStorageContext();
  if (!context) return vrOutOfMemory;
  // The settings and the file system have to be in place before run formats or opens the storage.
  // The first failure skips the remaining steps, run included.
  int32_t rc = SetStoragePathSeparator(*context, separator);
  if (rc == 0) rc = SetStorageUseTransactions(*context, useTransactions);
  if (rc == 0) rc = SetStorageUseAccessTime(*context, useAccessTime);
  if (rc == 0) rc = installFiles(*context, files);
  if (rc == 0) rc = guarded([&]() -> int32_t { return run(*context); });
  if (rc != 0) {
    FreeStorageContext(context);
    return rc;
  }
  // Ownership passes to the caller as a bare pointer. VaultCloseStorage is the counterpart that
  // takes it back.
  storage = context.release();
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

int32_t VaultCreateStorage(const char16_t* fileName, bool overwrite, uint32_t pageSize, const char16_t* logo,
                           VaultStorageHandle& storage, char16_t pathSeparator, bool useTransactions,
                           bool useAccessTime, const VaultFileCallbacks* files) {
  // withNewContext guards just its run step, so this outer guarded catches what creating and
  // configuring the context may throw.
  return guarded([&]() -> int32_t {
    return withNewContext(storage, pathSeparator, useTransactions, useAccessTime, files, [&](StorageContext& c) {
      return FormatStorageFile(c, std::u16string(text(fileName)), std::u16string(), overwrite, pageSize, text(logo));
    });
  });
}

int32_t VaultOpenStorage(const char16_t* fileName, VaultStorageHandle& storage, char16_t pathSeparator,
                         bool useTransactions, bool useAccessTime, bool readOnly, const VaultFileCallbacks* files) {
  return guarded([&]() -> int32_t {
    // Differs from VaultCreateStorage in the step that runs on the new context; the handle is
    // handed out in the same way, and only after the open succeeded.
    return withNewContext(storage, pathSeparator, useTransactions, useAccessTime, files, [&](StorageContext& c) {
      return OpenStorageFile(c, std::u16string(text(fileName)), std::u16string(), readOnly, 0);
    });
  });
}

int32_t VaultCloseStorage(VaultStorageHandle storage) {
  if (!storage) return vrInvalidParameter;
  // Owned from here: the context goes whatever the close meets.
  std::unique_ptr<StorageContext> owned(storage);
  return guarded([&]() -> int32_t {
    // A context that is not open is simply freed. The code of a failed close is still returned,
    // but the handle is gone by then and must not be used again.
    int32_t rc = owned->open ? CloseStorageFile(*owned) : 0;
    FreeStorageContext(owned);
    return rc;
  });
}

int32_t VaultCheckStorageFile(const char16_t* fileName, bool* corrupted, uint32_t* storageId, uint32_t* pageSize,
                              char16_t* logoBuffer, uint32_t logoBufferSize, const VaultFileCallbacks* files) {
  return guarded([&]() -> int32_t {
    // Checked before a context is made, so a short buffer fails without touching the file. Passing
    // no buffer is allowed and skips the logo.
    if (logoBuffer && logoBufferSize < kLogoChars + 2) return vrInvalidParameter;
    return withTemporaryContext(files, [&](StorageContext& c) {
      StorageFileInfo info;
      int32_t rc = CheckStorageFile(c, std::u16string(text(fileName)), 0, info);
      if (rc != 0) return rc;
      // Each output is optional. They are written after a successful check, so on failure the
      // caller's variables keep their values.
      if (corrupted) *corrupted = info.corrupted;
      if (storageId) *storageId = info.storageId;
      if (pageSize) *pageSize = info.pageSize;
      if (logoBuffer) {
        // Leaves one unit for the terminator, whatever length the logo has.
        const size_t n = std::min<size_t>(info.logo.size(), logoBufferSize - 1);
        std::copy_n(info.logo.data(), n, logoBuffer);
        logoBuffer[n] = 0;
      }
      return 0;
    });
  });
}

int32_t VaultCheckAndRepair(const char16_t* fileName, uint32_t pageSize, uint8_t options, const char16_t* password,
                            uint32_t passwordLength, void* progressData, const StorageProgressHandler& progress,
                            const VaultFileCallbacks* files, const VaultCryptCallbacks* crypt,
                            const VaultCompressCallbacks* compress) {
  return guarded([&]() -> int32_t {
    return withTemporaryContext(files, [&](StorageContext& c) {
      // The handlers go in before the password check below, so that the check and the repair both
      // run with the caller's own.
      if (crypt) installCrypt(c, *crypt);
      if (compress) installCompress(c, *compress);
      const std::u16string name(text(fileName));
      RepairOptions o;
      o.pageSize = pageSize;
      // kRepairCheckOnly is the one bit that works in reverse: setting it turns the repair off.
      o.repair = !(options & kRepairCheckOnly);
      o.readAllPages = (options & kRepairAllPages) != 0;
      o.progressUser = progressData;
      o.progress = progress;
      const uint8_t* key = keyOf(password, passwordLength);
      const uint32_t keyLength = key ? passwordLength : 0;
      // With a password the storage is first opened read-only to verify it and to learn the
      // encryption mode and key variant. It is closed again before RepairStorage works on the same
      // file by name.
      if (keyLength) {
        int32_t rc = OpenStorageFile(c, name, std::u16string(), true, 0);
        bool valid = false;
        uint32_t mode = 0, variant = 0;
        if (rc == 0) rc = CheckStoragePassword(c, key, keyLength, valid, mode, variant);
        // Runs whether or not the open and the check succeeded, and its own failure counts only if
        // there was none before.
        keepFirstFailure(rc, CloseStorageFile(c));
        if (rc != 0) return rc;
        // A wrong password is not a failure of the check itself, which returns 0 with valid false.
        // It is turned into a code here, and the repair is not started.
        if (!valid) return int32_t(vrInvalidPassword);
        // What the check found is passed on, so the repair does not depend on the caller knowing
        // the mode.
        o.encryptionMode = mode;
        o.keyVariant = variant;
        o.key.assign(key, key + keyLength);
      }
      int32_t rc = RepairStorage(c, name, o);
      std::fill(o.key.begin(), o.key.end(), uint8_t(0));
      return rc;
    });
  });
}

int32_t VaultFormatStorage(const char16_t* fileName, uint64_t imageSize, uint32_t pageSize, const char16_t* logo,
                           uint32_t formatOptions, void* progressData, const StorageProgressHandler& progress,
                           const VaultFileCallbacks* files) {
  return guarded([&]() -> int32_t {
    return withTemporaryContext(files, [&](StorageContext& c) {
      // Formats on a temporary context, so no storage is left open. The result has to be opened
      // with VaultOpenStorage.
      return FormatFatImage(c, std::u16string(text(fileName)), imageSize, pageSize, text(logo), formatOptions,
                            progressData, progress);
    });
  });
}

int32_t VaultReopenHostFile(VaultStorageHandle storage, const char16_t* fileName, const VaultFileCallbacks* files) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    StorageContext& c = *storage;
    // The host file is closed before installFiles replaces the file system it came from. A failed
    // close stops here with names and file system unchanged.
    int32_t rc = CloseHostFile(c);
    if (rc != 0) return rc;
    // Cleared before the next step can fail, so after a failure the context does not name a file
    // it no longer has open.
    c.hostName.clear();
    c.journalName.clear();
    rc = installFiles(c, files);
    if (rc != 0) return rc;
    c.hostName = text(fileName);
    // The journal name is derived from the host name, so the two have to change together.
    c.journalName = VaultJournalFileName(c.hostName);
    // A copy goes to open, which may change it. The context takes the result over only if the open
    // succeeded.
    bool readOnly = c.readOnly;
    rc = c.fileSystem->open(c.hostName, readOnly, false, c.hostFile);
    NoteHostFileOpened(c);
    if (rc == 0) c.readOnly = readOnly;
    return rc;
  });
}

int32_t VaultSetCryptCallbacks(VaultStorageHandle storage, const VaultCryptCallbacks& callbacks) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // Replaces the cipher and hash handlers together, with one data value for both.
    installCrypt(*storage, callbacks);
    return 0;
  });
}

int32_t VaultSetCompressCallbacks(VaultStorageHandle storage, const VaultCompressCallbacks& callbacks) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    installCompress(*storage, callbacks);
    return 0;
  });
}

int32_t VaultSetStorageSize(VaultStorageHandle storage, uint64_t newSize, void* progressData,
                            const StorageProgressHandler& progress) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // The size is in bytes and is passed on as it is; the progress handler gets progressData back.
    return ResizeStorage(*storage, newSize, progressData, progress);
  });
}

int32_t VaultGetSizes(VaultStorageHandle storage, bool& fixedSize, uint64_t& totalSize, uint64_t& freeSpace) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // This caller wants the free space, so its address is passed along with the total.
    return GetStorageSizes(*storage, fixedSize, totalSize, &freeSpace);
  });
}

int32_t VaultCompact(VaultStorageHandle storage, bool& done) {
  return guarded([&]() -> int32_t {
    done = false;
    if (!storage) return vrInvalidParameter;
    uint8_t ran = 0;
    int32_t rc = CompactStorage(*storage, &ran);
    // True only if the compaction succeeded and really ran. A return of 0 with done false means
    // there was no failure, but no compaction took place either.
    done = rc == 0 && ran != 0;
    return rc;
  });
}

// ---------------------------------------------------------------- properties

int32_t VaultSetLogo(VaultStorageHandle storage, const char16_t* logo) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // A null logo is passed on as an empty one.
    return SetStorageLogo(*storage, text(logo));
  });
}

int32_t VaultGetCorrupted(VaultStorageHandle storage, bool& corrupted) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return GetStorageCorrupted(*storage, &corrupted);
  });
}

int32_t VaultGetReadOnly(VaultStorageHandle storage, bool& readOnly) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return GetStorageReadOnly(*storage, readOnly);
  });
}

int32_t VaultGetPageSizeAndLogo(VaultStorageHandle storage, uint32_t& pageSize, const char16_t*& logo) {
  return guarded([&]() -> int32_t {
    logo = nullptr;
    if (!storage) return vrInvalidParameter;
    // GetStorageLogo fills a copy, which is dropped here; the call serves for the page size and
    // the result code.
    std::u16string copy;
    int32_t rc = GetStorageLogo(*storage, pageSize, copy);
    // Points into the context's header, not into memory of the caller's. It must not be freed, and
    // it ends with the storage handle at the latest.
    if (rc == 0) logo = reinterpret_cast<const char16_t*>(storage->header.data() + hoLogo);
    return rc;
  });
}

int32_t VaultGetFixedSize(VaultStorageHandle storage, bool& fixedSize) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return IsStorageFixedSize(*storage, fixedSize);
  });
}

int32_t VaultGetMaxPageCount(VaultStorageHandle storage, uint32_t& maxPageCount) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return GetStoragePageLimit(*storage, maxPageCount);
  });
}

int32_t VaultSetMaxPageCount(VaultStorageHandle storage, uint32_t maxPageCount) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return SetStoragePageLimit(*storage, maxPageCount);
  });
}

int32_t VaultSetCaseSensitive(VaultStorageHandle storage, bool caseSensitive) {
  if (!storage) return vrInvalidParameter;
  SetStorageCaseSensitive(*storage, caseSensitive);
  return 0;
}

int32_t VaultSetAutoCompact(VaultStorageHandle storage, uint32_t percentage) {
  if (!storage) return vrInvalidParameter;
  SetStorageAutoCompact(*storage, percentage);
  return 0;
}

int32_t VaultSetBuffering(VaultStorageHandle storage, uint32_t buffering) {
  if (!storage) return vrInvalidParameter;
  // The field is 16 bits wide, so the limit is 65535; 65536 would otherwise be cut to 0, a value
  // that is refused as well.
  if (buffering == 0 || buffering > 0xFFFF) return vrInvalidParameter;
  storage->Buffering = uint16_t(buffering);
  return 0;
}

int32_t VaultBeginWriteBatch(VaultStorageHandle storage) {
  if (!storage) return vrInvalidParameter;
  // ioLock is held over the test and the call, so that code taking the same lock cannot remove the
  // host file between the two.
  StorageLock io(storage->ioLock);
  if (!storage->open || !storage->hostFile) return vrStorageNotActive;
  storage->hostFile->beginWriteBatch();
  return 0;
}

int32_t VaultEndWriteBatch(VaultStorageHandle storage) {
  if (!storage) return vrInvalidParameter;
  // Same lock as in VaultBeginWriteBatch. Each begin should be paired with a call of this
  // function, whose code is the one that reports the outcome of the batch.
  StorageLock io(storage->ioLock);
  // A close in between has passed the writes on already.
  if (!storage->hostFile) return 0;
  return storage->hostFile->endWriteBatch();
}

int32_t VaultGetStorageAccessTime(VaultStorageHandle storage, double& time) {
  if (!storage) return vrInvalidParameter;
  time = storage->lastAccess;
  return 0;
}

int32_t VaultGetStorageChangeTime(VaultStorageHandle storage, double& time) {
  if (!storage) return vrInvalidParameter;
  time = storage->lastChange;
  return 0;
}

// ---------------------------------------------------------------- storage password

int32_t VaultGetEncryption(VaultStorageHandle storage, uint32_t& mode) {
  return guarded([&]() -> int32_t {
    mode = 0;
    if (!storage) return vrInvalidParameter;
    return GetStorageEncryption(*storage, mode);
  });
}

int32_t VaultCheckPassword(VaultStorageHandle storage, const char16_t* password, uint32_t passwordLength,
                           bool& valid, uint32_t& mode) {
  return guarded([&]() -> int32_t {
    valid = false;
    mode = 0;
    if (!storage) return vrInvalidParameter;
    // The variant is needed by a repair and not by callers of this function, so it is dropped. A
    // wrong password shows in valid; the result code speaks of the check itself.
    uint32_t variant = 0;
    return CheckStoragePassword(*storage, keyOf(password, passwordLength), lengthOf(password, passwordLength), valid,
                                mode, variant);
  });
}

int32_t VaultSetPassword(VaultStorageHandle storage, const char16_t* password, uint32_t passwordLength) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // keyOf and lengthOf take the same pair of arguments, so a missing password arrives as a null
    // key with length 0 and not as a mix of the two.
    return SetStoragePassword(*storage, keyOf(password, passwordLength), lengthOf(password, passwordLength));
  });
}

int32_t VaultSetEncryption(VaultStorageHandle storage, uint32_t mode, const char16_t* oldPassword,
                           uint32_t oldPasswordLength, const char16_t* newPassword, uint32_t newPasswordLength) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // Both passwords go through keyOf and lengthOf separately, so either one may be missing.
    return SetStorageEncryption(*storage, mode, keyOf(oldPassword, oldPasswordLength),
                                lengthOf(oldPassword, oldPasswordLength), keyOf(newPassword, newPasswordLength),
                                lengthOf(newPassword, newPasswordLength));
  });
}

// ---------------------------------------------------------------- file system

int32_t VaultFileExists(VaultStorageHandle storage, const char16_t* path, bool& exists) {
  return guarded([&]() -> int32_t {
    // Set first, so a caller who ignores the result code reads a bad handle as "does not exist".
    exists = false;
    if (!storage) return vrInvalidParameter;
    return StorageFileExists(*storage, text(path), exists);
  });
}

int32_t VaultCreateDirectory(VaultStorageHandle storage, const char16_t* path) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return CreateStorageDirectory(*storage, text(path));
  });
}

int32_t VaultForceDirectories(VaultStorageHandle storage, const char16_t* path) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return ForceStorageDirectories(*storage, text(path));
  });
}

int32_t VaultRemoveDirectory(VaultStorageHandle storage, const char16_t* path) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // The same engine call as in VaultDeleteFile. This layer does not look at whether the path
    // names a directory or a file.
    return DeleteObjectByPath(*storage, text(path));
  });
}

int32_t VaultIsDirectoryEmpty(VaultStorageHandle storage, const char16_t* path, bool& empty) {
  return guarded([&]() -> int32_t {
    // A failed call reports the directory as not empty, which keeps a caller from removing it on
    // that answer.
    empty = false;
    if (!storage) return vrInvalidParameter;
    return IsStorageDirectoryEmpty(*storage, text(path), empty);
  });
}

int32_t VaultDeleteFile(VaultStorageHandle storage, const char16_t* path) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return DeleteObjectByPath(*storage, text(path));
  });
}

int32_t VaultMoveFile(VaultStorageHandle storage, const char16_t* oldPath, const char16_t* newPath) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // The last argument is the sole difference from VaultMoveFileReplace: false here, true there,
    // where an existing target may be replaced.
    return MoveStorageEntry(*storage, text(oldPath), text(newPath), false);
  });
}

int32_t VaultMoveFileReplace(VaultStorageHandle storage, const char16_t* oldPath, const char16_t* newPath) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return MoveStorageEntry(*storage, text(oldPath), text(newPath), true);
  });
}

namespace {

// Shared by the three getters below. Each passes a mask with a single time.
int32_t getTime(VaultStorageHandle storage, const char16_t* path, uint32_t mask, double& time) {
  return guarded([&]() -> int32_t {
    time = 0;
    if (!storage) return vrInvalidParameter;
    // One variable stands in all three output places, which works because the mask selects just
    // one of them. A mask with two times would let one overwrite the other.
    return GetStorageFileTimes(*storage, text(path), mask, &time, &time, &time);
  });
}

int32_t setTime(VaultStorageHandle storage, const char16_t* path, uint32_t mask, double time) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // The same value is given three times and the mask decides which time it is stored as.
    return SetStorageFileTimes(*storage, text(path), mask, time, time, time);
  });
}

}  // namespace

int32_t VaultGetFileCreationTime(VaultStorageHandle storage, const char16_t* path, double& time) {
  return getTime(storage, path, tmCreation, time);
}
int32_t VaultGetFileLastAccessTime(VaultStorageHandle storage, const char16_t* path, double& time) {
  return getTime(storage, path, tmLastAccess, time);
}
int32_t VaultGetFileModificationTime(VaultStorageHandle storage, const char16_t* path, double& time) {
  return getTime(storage, path, tmModification, time);
}
int32_t VaultSetFileCreationTime(VaultStorageHandle storage, const char16_t* path, double time) {
  return setTime(storage, path, tmCreation, time);
}
int32_t VaultSetFileLastAccessTime(VaultStorageHandle storage, const char16_t* path, double time) {
  return setTime(storage, path, tmLastAccess, time);
}
int32_t VaultSetFileModificationTime(VaultStorageHandle storage, const char16_t* path, double time) {
  return setTime(storage, path, tmModification, time);
}

int32_t VaultSetFileTag(VaultStorageHandle storage, const char16_t* path, uint16_t tag, const void* data,
                        uint32_t size) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // data may be null when size is 0, which sets an empty tag.
    return SetFileTag(*storage, text(path), tag, data, size);
  });
}

int32_t VaultSetFileTags(VaultStorageHandle storage, const char16_t* path, const std::vector<VaultFileTag>& tags) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    std::vector<StorageTagRef> refs;
    refs.reserve(tags.size());
    // The references point at the bytes inside the caller's tags and copy nothing. That is enough,
    // because they are used within this call alone.
    for (const VaultFileTag& t : tags) refs.push_back({t.tag, t.data.data(), uint32_t(t.data.size())});
    return SetFileTags(*storage, text(path), refs.data(), refs.size());
  });
}

int32_t VaultGetFileTagSize(VaultStorageHandle storage, const char16_t* path, uint16_t tag, bool& exists,
                            uint32_t& size) {
  return guarded([&]() -> int32_t {
    // A bad handle or a missing tag both leave exists false and size 0, so the result code is
    // needed to tell them apart.
    exists = false;
    size = 0;
    if (!storage) return vrInvalidParameter;
    return GetFileTagSize(*storage, text(path), tag, &exists, &size);
  });
}

int32_t VaultGetFileTag(VaultStorageHandle storage, const char16_t* path, uint16_t tag, void* buffer,
                        uint32_t& size) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // size goes in as the buffer's size and comes out as the tag's length, so it is not cleared
    // here as other outputs are.
    return GetFileTag(*storage, text(path), tag, buffer, size);
  });
}

int32_t VaultDeleteFileTag(VaultStorageHandle storage, const char16_t* path, uint16_t tag) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // Returns vrTagNotFound if the file lacks the tag, whereas VaultGetFileTagSize treats a
    // missing tag as a normal answer.
    return DeleteFileTag(*storage, text(path), tag);
  });
}

int32_t VaultGetFileAttributes(VaultStorageHandle storage, const char16_t* path, uint32_t& attributes) {
  return guarded([&]() -> int32_t {
    attributes = 0;
    if (!storage) return vrInvalidParameter;
    // Reports a link's own attributes, not those of the file it points to.
    return GetFileAttributes(*storage, text(path), attributes);
  });
}

int32_t VaultSetFileAttributes(VaultStorageHandle storage, const char16_t* path, uint32_t attributes) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // The caller must hand back the engine's bits unchanged, so read the word first, change the
    // free bits and write the result.
    return SetFileAttributes(*storage, text(path), attributes);
  });
}

int32_t VaultGetFileEncryption(VaultStorageHandle storage, const char16_t* path, uint32_t& mode) {
  return guarded([&]() -> int32_t {
    mode = 0;
    if (!storage) return vrInvalidParameter;
    return GetStorageFileEncryption(*storage, text(path), mode);
  });
}

int32_t VaultSetFileEncryption(VaultStorageHandle storage, const char16_t* path, uint32_t mode,
                               const char16_t* oldPassword, uint32_t oldPasswordLength, const char16_t* newPassword,
                               uint32_t newPasswordLength) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return SetStorageFileEncryption(*storage, text(path), mode, keyOf(oldPassword, oldPasswordLength),
                                    lengthOf(oldPassword, oldPasswordLength), keyOf(newPassword, newPasswordLength),
                                    lengthOf(newPassword, newPasswordLength));
  });
}

int32_t VaultCheckFilePassword(VaultStorageHandle storage, const char16_t* path, const char16_t* password,
                               uint32_t passwordLength, uint8_t mode, uint8_t ownMode, bool& valid) {
  return guarded([&]() -> int32_t {
    valid = false;
    if (!storage) return vrInvalidParameter;
    // ownMode arrives as a byte; any value but 0 counts as true.
    return CheckStorageFilePassword(*storage, text(path), keyOf(password, passwordLength),
                                    lengthOf(password, passwordLength), mode, ownMode != 0, valid);
  });
}

int32_t VaultSetFilePassword(VaultStorageHandle storage, const char16_t* path, const char16_t* password,
                             uint32_t passwordLength) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return SetStorageFilePassword(*storage, text(path), keyOf(password, passwordLength),
                                  lengthOf(password, passwordLength));
  });
}

int32_t VaultGetFileCompression(VaultStorageHandle storage, const char16_t* path, uint32_t& compression,
                                uint32_t& level, uint32_t& pagesPerBlock) {
  return guarded([&]() -> int32_t {
    // The neutral answer is no compression, level 0 and one page to a block.
    compression = level = 0;
    pagesPerBlock = 1;
    if (!storage) return vrInvalidParameter;
    return GetStorageFileCompression(*storage, text(path), compression, level, pagesPerBlock);
  });
}

int32_t VaultSetFileCompression(VaultStorageHandle storage, const char16_t* path, uint32_t compression,
                                uint32_t level, uint16_t pagesPerBlock, const char16_t* password,
                                uint32_t passwordLength) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // The password is that of the file. It may be missing, as for the other password arguments.
    return SetStorageFileCompression(*storage, text(path), compression, level, pagesPerBlock,
                                     keyOf(password, passwordLength), lengthOf(password, passwordLength));
  });
}

int32_t VaultCreateSymbolicLink(VaultStorageHandle storage, const char16_t* linkPath, const char16_t* destination) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // Calling this on an existing link points it to the new destination. The destination is stored
    // as text and is not looked up here.
    return CreateSymbolicLink(*storage, text(linkPath), text(destination));
  });
}

int32_t VaultGetSymbolicLinkDestination(VaultStorageHandle storage, const char16_t* path, char16_t* buffer,
                                        uint32_t& size) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    // size goes in and out in bytes, terminator included, so a null buffer can be used to ask for
    // the size first.
    return GetSymbolicLinkDestination(*storage, text(path), buffer, size);
  });
}

int32_t VaultGetResolvedPath(VaultStorageHandle storage, const char16_t* path, char16_t* buffer, uint32_t& size) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    return GetStorageResolvedPath(*storage, text(path), buffer, size);
  });
}

int32_t VaultFindFirst(VaultStorageHandle storage, TVaultSearchRec& record, const char16_t* mask,
                       uint32_t attributeMask, uint32_t options) {
  return guarded([&]() -> int32_t {
    if (!storage) return vrInvalidParameter;
    int32_t rc = FindFirst(*storage, record, text(mask), attributeMask, options);
    // A search that finds nothing is closed here, so the caller owes no VaultFindClose after
    // vrNoMoreFiles from this function.
    if (rc == vrNoMoreFiles) FindClose(*storage, record);
    return rc;
  });
}

int32_t VaultFindNext(TVaultSearchRec& record) {
  // Needs no storage handle, because the record carries what the search needs.
  return guarded([&]() -> int32_t { return FindNextRecord(record); });
}

int32_t VaultFindClose(TVaultSearchRec& record) {
  return guarded([&]() -> int32_t {
    CloseSearchRecord(record);
    // The strings are emptied after the search is closed, so the record does not show the last
    // file found.
    record.fullPath.clear();
    record.name.clear();
    return 0;
  });
}

int32_t VaultOpenRootFile(VaultStorageHandle storage, VaultFileHandle& file) {
  return guarded([&]() -> int32_t {
    file = nullptr;
    if (!storage) return vrInvalidParameter;
    // Takes no path: the handle is for the root file of the storage itself.
    return OpenRootFileHandle(*storage, file);
  });
}

// ---------------------------------------------------------------- open files

namespace {

// Gathers the settings the two ways of opening share. Encryption, compression and acceptExisting
// keep their defaults here, and VaultOpenFileEx fills them in afterwards.
OpenFileRequest request(bool read, bool write, bool denyRead, bool denyWrite, const char16_t* password,
                        uint32_t passwordLength, bool truncate) {
  OpenFileRequest r;
  r.read = read;
  r.write = write;
  r.denyRead = denyRead;
  r.denyWrite = denyWrite;
  // Points at the caller's password and copies nothing, so the request must not outlive the call
  // it is built for.
  r.key = keyOf(password, passwordLength);
  r.keyLength = lengthOf(password, passwordLength);
  r.truncate = truncate;
  return r;
}

}  // namespace

int32_t VaultOpenFile(VaultStorageHandle storage, const char16_t* path, bool read, bool write, bool denyRead,
                      bool denyWrite, uint32_t encryption, const char16_t* password, uint32_t passwordLength,
                      VaultFileHandle& file, bool acceptExisting, bool truncate) {
  // The short form of the call below, with compression, level and pages per block all 0.
  return VaultOpenFileEx(storage, path, read, write, denyRead, denyWrite, encryption, password, passwordLength, file,
                         acceptExisting, truncate, 0, 0, 0);
}

int32_t VaultOpenFileEx(VaultStorageHandle storage, const char16_t* path, bool read, bool write, bool denyRead,
                        bool denyWrite, uint32_t encryption, const char16_t* password, uint32_t passwordLength,
                        VaultFileHandle& file, bool acceptExisting, bool truncate, uint32_t compression,
                        uint32_t level, uint16_t pagesPerBlock) {
  return guarded([&]() -> int32_t {
    // Null until the engine has opened the file, so the caller can test the handle alone.
    file = nullptr;
    if (!storage) return vrInvalidParameter;
    OpenFileRequest r = request(read, write, denyRead, denyWrite, password, passwordLength, truncate);
    r.encryption = encryption;
    r.compression = compression;
    r.level = level;
    r.pagesPerBlock = pagesPerBlock;
    // Decides what happens when the path already exists, which is the case that sets this call
    // apart from VaultOpenExistingFile.
    r.acceptExisting = acceptExisting;
    return CreateStorageFileHandle(*storage, text(path), r, file);
  });
}

int32_t VaultOpenExistingFile(VaultStorageHandle storage, const char16_t* path, bool read, bool write,
                              bool denyRead, bool denyWrite, bool truncate, const char16_t* password,
                              uint32_t passwordLength, VaultFileHandle& file) {
  return guarded([&]() -> int32_t {
    file = nullptr;
    if (!storage) return vrInvalidParameter;
    // The request carries no encryption or compression settings, as the file exists and has its
    // own.
    return OpenExistingFileHandle(*storage, text(path),
                                  request(read, write, denyRead, denyWrite, password, passwordLength, truncate), file);
  });
}

int32_t VaultCloseFile(VaultFileHandle file) {
  return guarded([&]() -> int32_t {
    if (!file) return vrInvalidParameter;
    // Passes the pointer and not a reference, unlike the other file calls. The handle must not be
    // used after this.
    return CloseStorageFileHandle(file);
  });
}

int32_t VaultFlushFile(VaultFileHandle file, uint32_t flags) {
  return guarded([&]() -> int32_t {
    if (!file) return vrInvalidParameter;
    return FlushFileHandle(*file, flags);
  });
}

int32_t VaultGetFileSize(VaultFileHandle file, uint64_t& size) {
  return guarded([&]() -> int32_t {
    size = 0;
    if (!file) return vrInvalidParameter;
    return GetStorageFileSize(*file, size);
  });
}

// The 32-bit form reaches sizes below 4 GiB; larger ones need VaultSetFileSize64.
int32_t VaultSetFileSize(VaultFileHandle file, uint32_t size) { return VaultSetFileSize64(file, size); }

int32_t VaultSetFileSize64(VaultFileHandle file, uint64_t size) {
  return guarded([&]() -> int32_t {
    if (!file) return vrInvalidParameter;
    return SetStorageFileSize(*file, size);
  });
}

int32_t VaultSeekFile(VaultFileHandle file, int32_t offset, uint32_t origin, uint32_t& position) {
  position = 0;
  uint64_t at = 0;
  int32_t rc = VaultSeekFile64(file, int64_t(offset), origin, at);
  // Keeps the low 32 bits: a position of 0x100000005 is reported as 5. The seek itself is done in
  // 64 bits, so beyond 4 GiB use VaultSeekFile64 to learn the position.
  position = uint32_t(at);
  return rc;
}

int32_t VaultSeekFile64(VaultFileHandle file, int64_t offset, uint32_t origin, uint64_t& position) {
  return guarded([&]() -> int32_t {
    // Set before the handle is tested, so a failure does not leave the caller's old position
    // standing.
    position = 0;
    if (!file) return vrInvalidParameter;
    return SeekStorageFileData(*file, offset, int(origin), position);
  });
}

int32_t VaultGetFilePosition(VaultFileHandle file, uint64_t& position) {
  position = 0;
  if (!file) return vrInvalidParameter;
  // Read from the handle directly, with no engine call and so no check that the file is still
  // open.
  position = file->position;
  return 0;
}

int32_t VaultReadFile(VaultFileHandle file, void* buffer, uint32_t count, uint32_t& done) {
  return guarded([&]() -> int32_t {
    // Cleared before the handle check, so done can be read after any failure of this call.
    done = 0;
    if (!file) return vrInvalidParameter;
    return ReadStorageFileData(*file, buffer, count, done);
  });
}

int32_t VaultWriteFile(VaultFileHandle file, const void* buffer, uint32_t count, uint32_t& done) {
  return guarded([&]() -> int32_t {
    done = 0;
    if (!file) return vrInvalidParameter;
    // done can be less than count after a failure, so a caller that wants to resume has to look at
    // it.
    return WriteStorageFileData(*file, buffer, count, done);
  });
}

int32_t VaultReadFileAt(VaultFileHandle file, uint64_t position, void* buffer, uint32_t count, uint32_t& done) {
  return guarded([&]() -> int32_t {
    done = 0;
    if (!file) return vrInvalidParameter;
    // Takes the position as an argument, which spares the caller a separate seek.
    return ReadStorageFileAt(*file, position, buffer, count, done);
  });
}

int32_t VaultWriteFileAt(VaultFileHandle file, uint64_t position, const void* buffer, uint32_t count,
                         uint32_t& done) {
  return guarded([&]() -> int32_t {
    done = 0;
    if (!file) return vrInvalidParameter;
    return WriteStorageFileAt(*file, position, buffer, count, done);
  });
}

namespace {

// The object's tags from firstTag to lastTag, in id order; tags is set only
// on success.
int32_t collectTags(StorageObject& o, uint16_t firstTag, uint16_t lastTag, std::vector<VaultFileTag>& tags) {
  // Collected in a local list, so a failure halfway leaves the caller's tags as they were.
  std::vector<VaultFileTag> found;
  // Tags always lie inline in their header page.
  const int32_t rc = CollectObjectRecords(o, firstTag, lastTag, o.transaction,
                                          [&](uint16_t id, const uint8_t* data, uint32_t length) -> int32_t {
                                            // Turns a lack of memory into a code inside the
                                            // callback, so the engine's walk over the records ends
                                            // by its normal return path and not by an exception
                                            // passing through it.
                                            try {
                                              // Copies the bytes, because data points into a page
                                              // that is not ours to keep.
                                              found.push_back({id, std::vector<uint8_t>(data, data + length)});
                                            } catch (const std::bad_alloc&) {
                                              return vrOutOfMemory;
                                            }
                                            return 0;
                                          });
  if (rc != 0) return rc;
  // Records need not lie in id order in the header pages: found as 0x8002, 0x8000 they are
  // returned as 0x8000, 0x8002.
  std::sort(found.begin(), found.end(), [](const VaultFileTag& a, const VaultFileTag& b) { return a.tag < b.tag; });
  tags = std::move(found);
  return 0;
}

}  // namespace

int32_t VaultGetFileTags(VaultStorageHandle storage, const char16_t* path, uint16_t firstTag, uint16_t lastTag,
                         std::vector<VaultFileTag>& tags) {
  tags.clear();
  if (!storage) return vrInvalidParameter;
  // The range is inclusive and must lie within the tag ids. First and last may be equal, which
  // asks for one tag; a first above last is refused rather than read as empty.
  if (firstTag < rkFirstTag || lastTag > rkLastTag || firstTag > lastTag) return vrInvalidParameter;
  // Follows links, like the other tag calls, and collects the tags in one lookup of the path.
  const int32_t rc = RunOnObjectAtPath(*storage, text(path), true, false,
                                       [&](StorageObject& o) { return collectTags(o, firstTag, lastTag, tags); });
  if (rc != 0) tags.clear();
  return rc;
}

int32_t VaultGetOpenFileTags(VaultFileHandle file, uint16_t firstTag, uint16_t lastTag,
                             std::vector<VaultFileTag>& tags) {
  tags.clear();
  if (!file) return vrInvalidParameter;
  if (firstTag < rkFirstTag || lastTag > rkLastTag || firstTag > lastTag) return vrInvalidParameter;
  return guarded([&]() -> int32_t {
    // A handle can outlive its object after a forced close. This has to be tested before the
    // object is locked.
    if (!file->object) return vrFileClosed;
    StorageObject& o = *file->object;
    // The path version gets its object through RunOnObjectAtPath; here the lock is taken directly
    // and held until the tags are copied. The lookup uses the object's own transaction, so tags
    // set through VaultSetOpenFileTags are seen before the file is closed.
    StorageLock g(o.lock);
    return collectTags(o, firstTag, lastTag, tags);
  });
}

int32_t VaultSetOpenFileTags(VaultFileHandle file, const std::vector<VaultFileTag>& tags) {
  return guarded([&]() -> int32_t {
    if (!file) return vrInvalidParameter;
    std::vector<StorageTagRef> refs;
    refs.reserve(tags.size());
    // Refers to the caller's bytes as VaultSetFileTags does. A tag with no bytes gives length 0,
    // which is allowed whatever its pointer is.
    for (const VaultFileTag& t : tags) refs.push_back({t.tag, t.data.data(), uint32_t(t.data.size())});
    return SetOpenFileTags(*file, refs.data(), refs.size());
  });
}

int32_t VaultGetFolderEntryAttributes(VaultStorageHandle storage, const char16_t* path,
                                      const std::u16string_view* names, size_t count, bool* found,
                                      uint32_t* attributes) {
  return guarded([&]() -> int32_t {
    // The three arrays are needed only if count is not 0, and each must then have room for count
    // elements.
    if (!storage || (count && (!names || !found || !attributes))) return vrInvalidParameter;
    if (!storage->open) return vrStorageNotActive;
    // Asks for many names of one folder in a single call; found and attributes are filled by the
    // index of the name.
    return GetFolderEntryAttributes(*storage, text(path), names, count, found, attributes);
  });
}

int32_t VaultListFolder(VaultStorageHandle storage, const char16_t* path, uint32_t attributeMask, uint16_t firstTag,
                        uint16_t lastTag, VaultFolderListing& listing) {
  // Emptied before the handle is checked, so a refused call does not leave the previous listing
  // behind.
  listing.clear();
  if (!storage) return vrInvalidParameter;
  // The tag range is passed on unchecked by this function, unlike in VaultGetFileTags.
  return guarded([&]() -> int32_t { return ListFolder(*storage, text(path), attributeMask, firstTag, lastTag, listing); });
}

}  // namespace mv
