/*
 * Wraps the engine's C-style Vault functions in storage and stream classes that raise exceptions
 * instead of returning codes. Open picks create or open, openHandle obtains the engine handle and
 * registers callbacks, and afterOpen exchanges settings with it and applies the password. From
 * then on the storage methods reach the engine through handle(), which refuses a closed storage.
 * Streams own a file handle taken from an open storage and reach it through file(). Engine
 * callbacks travel the other way: adapters turn the data word back into the storage and raise its
 * events, converting exceptions into result codes.
 */
#include "storage/vault_storage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "storage/container_format.h"
#include "storage/host_file.h"
#include "storage/result_codes.h"
#include "storage/vault_api.h"

namespace mv {

// The message comes from the standard errno text for the code, while ErrorCode keeps the number
// itself, so callers can compare it without parsing text.
EOSError::EOSError(int32_t code)
    : Exception(std::error_code(code, std::generic_category()).message()), ErrorCode(code) {}

// Splits codes by sign: positive ones are errno values and become EOSError, the rest are the
// engine's own results and become EVaultError. ENOSYS from an adapter therefore ends as an
// EOSError, vrStorageActive as an EVaultError if it is negative like the other engine codes.
void throwStorageResult(int32_t code) {
  if (code > 0) {
    // Set before the throw, so code that looks at errno after catching finds the same value as in
    // the exception.
    errno = code;
    throw EOSError(code);
  }
  // The lookup may yield no text; the null test matters because building a std::string from a null
  // pointer is undefined.
  const char* text = StorageResultText(code);
  throw EVaultError(std::string("Storage Error: ") + (text ? text : ""), code);
}

// Zero is the one success value. Methods that accept a further code, such as vrNoMoreFiles or
// vrBufferTooSmall, must filter it out before calling this.
void raiseStorageResult(int32_t code) {
  if (code != 0) throwStorageResult(code);
}

// Each look at the zone reads the zone file: a thread keeps the bias it found
// for the rest of that minute unless TZ changes.
int32_t localTimeBiasMinutes() {
  // The cached look at the zone. The starting minute of -1 matches no present time, so a thread's
  // first call computes the bias; zoneSet tells an unset TZ from one set to an empty string, which
  // the zone text alone could not.
  struct Seen {
    time_t minute = -1;
    std::string zone;
    bool zoneSet = false;
    int32_t bias = 0;
  };
  thread_local Seen seen;
  const time_t now = time(nullptr);
  const char* zone = std::getenv("TZ");
  // The cached bias holds only while the minute, the presence of TZ and its text are unchanged.
  // The text is compared only when TZ is set, since zone is null otherwise.
  if (now / 60 == seen.minute && (zone != nullptr) == seen.zoneSet && (!zone || seen.zone == zone))
    return seen.bias;
  // localtime_r is not required to reread TZ, so tzset has to come first or a changed zone could
  // go unnoticed.
  tzset();
  struct tm local {};
  localtime_r(&now, &local);
  seen.minute = now / 60;
  seen.zoneSet = zone != nullptr;
  seen.zone = zone ? zone : "";
  // The sign is that of minutes to add to local time to get UTC. Two hours east of Greenwich
  // tm_gmtoff is 7200 and the bias -120; five hours west it is -18000 and the bias 300.
  seen.bias = int32_t(-local.tm_gmtoff / 60);
  return seen.bias;
}

// Times are counted in days, hence the division by the 1440 minutes of a day. With a bias of -120
// this adds 120/1440, about 0.0833 days or two hours. Both directions use the bias of the present
// moment, so a value converted there and back under one bias keeps its meaning.
double UtcToLocalDateTime(double utc) { return utc - localTimeBiasMinutes() / 1440.0; }
double LocalToUtcDateTime(double local) { return local + localTimeBiasMinutes() / 1440.0; }

// ---------------------------------------------------------------------------
// TBaseVaultStorage

TBaseVaultStorage::TBaseVaultStorage() = default;

// Guards the settings that are handed over when the storage is created or opened. Changing them
// later would leave the field and the engine disagreeing.
void TBaseVaultStorage::RequireClosed() const {
  if (Active_) throwStorageResult(vrStorageActive);
}

void TBaseVaultStorage::RequireOpen() const {
  if (!Active_) throwStorageResult(vrStorageNotActive);
}

// The value is a request: afterOpen replaces the field with the state the engine reports for the
// opened storage.
void TBaseVaultStorage::SetReadOnly(bool value) {
  RequireClosed();
  ReadOnly_ = value;
}

void TBaseVaultStorage::SetFileName(const std::u16string& value) {
  RequireClosed();
  FileName_ = value;
}

void TBaseVaultStorage::SetUseTransactions(bool value) {
  RequireClosed();
  UseTransactions_ = value;
}

void TBaseVaultStorage::SetUseAccessTime(bool value) {
  RequireClosed();
  UseAccessTime_ = value;
}

// Matters when a storage is created, formatted or repaired. Opening overwrites the field with the
// page size the storage really has, so a value set earlier does not survive Open.
void TBaseVaultStorage::SetPageSize(uint32_t value) {
  RequireClosed();
  PageSize_ = value;
}

void TBaseVaultStorage::SetPathSeparator(char16_t value) {
  RequireClosed();
  PathSeparator_ = value;
}

void TBaseVaultStorage::SetCaseSensitive(bool value) {
  RequireClosed();
  CaseSensitive_ = value;
}

// ---------------------------------------------------------------------------
// Callback adapters: the data word is the storage; each raises the matching
// event with the storage as Sender. A handler's exception must not cross the
// engine: it becomes a failure.

namespace {

// The engine takes password lengths in bytes, without a terminator. A password of 8 UTF-16 units
// gives 16.
uint32_t passwordBytes(const std::u16string& password) { return uint32_t(password.size() * 2); }

// Valid only because the callback tables store a TVaultStorage pointer in data. Storing a pointer
// to a base class there would make this cast from void wrong.
TVaultStorage* senderOf(void* data) { return static_cast<TVaultStorage*>(data); }

// Raises the event that pick selects, with the storage as Sender first and
// Result last; missing is the answer when the event is not assigned.
template <class Pick, class... A>
int32_t raiseEvent(void* data, int32_t missing, int32_t failure, Pick pick, A&&... args) {
  // The template behind the callback adapters. It answers -1 without a storage, missing without a
  // handler, failure after an exception, and otherwise whatever the handler left in result.
  TVaultStorage* sender = senderOf(data);
  if (!sender) return -1;
  // Taken by reference, so the event object is not copied on each callback, which matters for
  // reads and writes.
  const auto& event = pick(*sender);
  if (!event) return missing;
  // Starts at success: a handler that never touches its result parameter reports that it worked.
  int32_t result = 0;
  try {
    // Forwarding keeps lvalue arguments as references, so an event that takes a handle, size or
    // flag by reference writes straight into the caller's variable. The result goes last, where
    // raiseEvent reads it back.
    event(*sender, std::forward<A>(args)..., result);
  } catch (...) {
    return failure;
  }
  return result;
}

// Yields a small function that selects one event member. The explicit reference return type is
// needed, as a plain auto return would copy the event.
#define MV_EVENT(name) [](TVaultStorage& s) -> const auto& { return s.name; }

// Host-file events. OnFileDelete stands outside the group: without a handler
// the deletion is reported as not done.
int32_t onCreate(void* data, const char16_t* fileName, uint32_t& handle, bool overwrite, bool isJournal) {
  // The host-file adapters answer with positive errno values: ENOSYS for an event that is not
  // assigned, EIO for a handler that threw. Should such a code come back from the engine,
  // throwStorageResult makes it an EOSError. The name is copied into a string, so the handler does
  // not hold the engine's pointer.
  return raiseEvent(data, ENOSYS, EIO, MV_EVENT(OnFileCreate), std::u16string(fileName), handle, overwrite,
                    isJournal);
}
int32_t onOpen(void* data, const char16_t* fileName, uint32_t& handle, bool& readOnly, bool isJournal) {
  return raiseEvent(data, ENOSYS, EIO, MV_EVENT(OnFileOpen), std::u16string(fileName), handle, readOnly, isJournal);
}
int32_t onClose(void* data, uint32_t& handle) {
  return raiseEvent(data, ENOSYS, EIO, MV_EVENT(OnFileClose), handle);
}
int32_t onFlush(void* data, uint32_t handle) { return raiseEvent(data, ENOSYS, EIO, MV_EVENT(OnFileFlush), handle); }
int32_t onDelete(void* data, const char16_t* fileName) {
  return raiseEvent(data, ENOSYS, EIO, MV_EVENT(OnFileDelete), std::u16string(fileName));
}
int32_t onGetSize(void* data, uint32_t handle, int64_t& size) {
  return raiseEvent(data, ENOSYS, EIO, MV_EVENT(OnFileGetSize), handle, size);
}
int32_t onSetSize(void* data, uint32_t handle, int64_t size) {
  return raiseEvent(data, ENOSYS, EIO, MV_EVENT(OnFileSetSize), handle, size);
}
int32_t onSeek(void* data, uint32_t handle, int64_t offset, uint16_t origin) {
  return raiseEvent(data, ENOSYS, EIO, MV_EVENT(OnFileSeek), handle, offset, origin);
}
int32_t onRead(void* data, uint32_t handle, void* buffer, uint32_t count) {
  return raiseEvent(data, ENOSYS, EIO, MV_EVENT(OnFileRead), handle, buffer, count);
}
int32_t onWrite(void* data, uint32_t handle, const void* buffer, uint32_t count) {
  return raiseEvent(data, ENOSYS, EIO, MV_EVENT(OnFileWrite), handle, buffer, count);
}

// Binds the table to this storage by address. The storage must therefore stay alive, and in place,
// for as long as the engine may call back.
VaultFileCallbacks fileCallbacks(TVaultStorage& storage) {
  VaultFileCallbacks c;
  c.data = &storage;
  c.create = onCreate;
  c.open = onOpen;
  c.close = onClose;
  c.flush = onFlush;
  c.remove = onDelete;
  c.getSize = onGetSize;
  c.setSize = onSetSize;
  c.seek = onSeek;
  c.read = onRead;
  c.write = onWrite;
  return c;
}

// Crypt and hash events: -18 without a handler; compression events: -32.
VaultCryptCallbacks cryptCallbacks(TVaultStorage& storage) {
  // One code serves both for a missing handler and for one that threw, so the engine cannot tell
  // the two apart. Being constexpr, it can be used in the lambdas below although they capture
  // nothing.
  constexpr int32_t missing = vrNoEncryptionHandlers;
  VaultCryptCallbacks c;
  c.data = &storage;
  c.cipher.encrypt = [](void* data, const uint8_t* key, uint32_t keyLength, uint8_t* buffer, uint32_t length,
                        uint32_t objectId, uint32_t unit) {
    return raiseEvent(data, missing, missing, MV_EVENT(OnDataEncrypt), key, keyLength, buffer, length, objectId,
                      unit);
  };
  c.cipher.decrypt = [](void* data, const uint8_t* key, uint32_t keyLength, uint8_t* buffer, uint32_t length,
                        uint32_t objectId, uint32_t unit) {
    return raiseEvent(data, missing, missing, MV_EVENT(OnDataDecrypt), key, keyLength, buffer, length, objectId,
                      unit);
  };
  c.hash.calculate = [](void* data, const uint8_t* buffer, uint32_t count, uint8_t* hash) {
    return raiseEvent(data, missing, missing, MV_EVENT(OnHashCalculate), buffer, count, hash);
  };
  c.hash.validate = [](void* data, const uint8_t* buffer, uint32_t count, const uint8_t* hash, bool& valid) {
    return raiseEvent(data, missing, missing, MV_EVENT(OnHashValidate), buffer, count, hash, valid);
  };
  return c;
}

VaultCompressCallbacks compressCallbacks(TVaultStorage& storage) {
  // Same scheme as for the crypt events: missing handler and thrown exception share one code.
  constexpr int32_t missing = vrNoCompressionHandlers;
  VaultCompressCallbacks c;
  c.data = &storage;
  c.codec.compress = [](void* data, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t& outSize,
                        int32_t level) {
    return raiseEvent(data, missing, missing, MV_EVENT(OnCompress), in, inSize, out, outSize, level);
  };
  c.codec.decompress = [](void* data, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t& outSize) {
    return raiseEvent(data, missing, missing, MV_EVENT(OnDecompress), in, inSize, out, outSize);
  };
  return c;
}

#undef MV_EVENT

// One shared handler for the long operations. It holds no state of its own: the storage arrives
// through user, so callers pass this next to it. The static object makes the returned reference
// good for the rest of the program.
const StorageProgressHandler& progressAdapter() {
  static const StorageProgressHandler handler = [](void* user, uint32_t operation, uint64_t position,
                                                   uint64_t total, uint32_t extra, bool& stop) {
    // Cleared first, so an operation goes on when there is no storage or no OnProgress handler.
    stop = false;
    TVaultStorage* s = senderOf(user);
    if (!s || !s->OnProgress) return;
    try {
      s->OnProgress(*s, std::u16string(), TProgressOperation(operation), uint32_t(position), uint32_t(total),
                    extra != 0, stop);
    } catch (...) {
      // An exception cannot travel through the engine, so it is turned into a request to stop; the
      // original exception is not kept.
      stop = true;
    }
  };
  return handler;
}

// The names of a group's missing events, run together, in the message's
// three lines.
void checkGroup(std::initializer_list<std::pair<bool, const char*>> members, const char* groupLine) {
  // Collects the names without separators and returns quietly if none is missing. With only
  // OnCompress assigned, the text begins with Event 'OnDecompressData' not defined.
  std::string missing;
  for (const auto& [assigned, name] : members)
    if (!assigned) missing += name;
  if (missing.empty()) return;
  throw EVaultError("Event '" + missing + "' not defined\r\n" + groupLine + "\r\nyou must define all that events",
                    0);
}

}  // namespace

// ---------------------------------------------------------------------------
// TVaultStorage

TVaultStorage::TVaultStorage() = default;

// Close and the failure path of Format clear Handle_, so a storage already closed is not closed a
// second time here.
TVaultStorage::~TVaultStorage() {
  if (Handle_) (void)VaultCloseStorage(Handle_);  // quietly: Close() raises
}

// The common entry to the engine: used as the first argument of a call, it raises
// vrStorageNotActive before the engine is reached, so the callers need no check of their own.
StorageContext* TVaultStorage::handle() const {
  RequireOpen();
  return Handle_;
}

// A single assigned event is enough to route host-file access through the events, after which the
// check demands the whole group. OnFileDelete does not count: assigned alone it leaves the storage
// on ordinary host files.
bool TVaultStorage::hasFileEvents() const {
  return OnFileCreate || OnFileOpen || OnFileClose || OnFileFlush || OnFileGetSize || OnFileSetSize ||
         OnFileSeek || OnFileRead || OnFileWrite;
}

bool TVaultStorage::hasCryptEvents() const {
  return OnDataEncrypt || OnDataDecrypt || OnHashCalculate || OnHashValidate;
}

bool TVaultStorage::hasCompressEvents() const { return OnCompress || OnDecompress; }

void TVaultStorage::checkFileEvents() const {
  checkGroup({{bool(OnFileCreate), "OnCreateFile"},
              {bool(OnFileOpen), "OnOpenFile"},
              {bool(OnFileClose), "OnCloseFile"},
              {bool(OnFileFlush), "OnFlushFile"},
              {bool(OnFileGetSize), "OnGetFileSize"},
              {bool(OnFileSetSize), "OnSetFileSize"},
              {bool(OnFileSeek), "OnSeekFile"},
              {bool(OnFileRead), "OnReadFile"},
              {bool(OnFileWrite), "OnWriteFile"}},
             "If you have defined one of the file events,");
}

void TVaultStorage::checkCryptEvents() const {
  checkGroup({{bool(OnDataEncrypt), "OnEncryptData"},
              {bool(OnDataDecrypt), "OnDecryptData"},
              {bool(OnHashCalculate), "OnCalculateHash"},
              {bool(OnHashValidate), "OnValidateHash"}},
             "If you have defined one of the encryption events,");
}

void TVaultStorage::checkCompressEvents() const {
  checkGroup({{bool(OnCompress), "OnCompressData"}, {bool(OnDecompress), "OnDecompressData"}},
             "If you have defined one of the compression events,");
}

// Each group is all or nothing, but a group with no event assigned is skipped, so compression
// events can be used without crypt events.
void TVaultStorage::checkAssignedGroups() const {
  if (hasFileEvents()) checkFileEvents();
  if (hasCryptEvents()) checkCryptEvents();
  if (hasCompressEvents()) checkCompressEvents();
}

// On an open storage the engine is asked first, so a refusal leaves the field at its old value. On
// a closed one the value waits in the field until afterOpen applies it.
void TVaultStorage::SetAutoCompact(uint32_t value) {
  if (Active_) raiseStorageResult(VaultSetAutoCompact(Handle_, value));
  AutoCompact_ = value;
}

// The field changes before the engine is called and keeps the new text even if the call raises.
// Set on a closed storage, the logo is used by creation and Format; opening an existing storage
// replaces it with the stored one.
void TVaultStorage::SetLogo(const std::u16string& value) {
  Logo_ = value;
  if (Active_) raiseStorageResult(VaultSetLogo(Handle_, Logo_.c_str()));
}

// With the storage closed the password is only remembered, and afterOpen uses it. With the storage
// open it is presented to the engine at once; the encryption itself is changed by SetEncryption,
// not here.
void TVaultStorage::SetStoragePassword(const std::u16string& value) {
  StoragePassword_ = value;
  if (Active_) SetPassword(StoragePassword_);
}

void TVaultStorage::SetBuffering(uint32_t value) {
  Buffering_ = value;
  if (Active_) raiseStorageResult(VaultSetBuffering(Handle_, value));
}

void TVaultStorage::BeginWriteBatch() { raiseStorageResult(VaultBeginWriteBatch(handle())); }

void TVaultStorage::EndWriteBatch() { raiseStorageResult(VaultEndWriteBatch(handle())); }

// Works in both states: an open storage is asked through its handle, a closed one is checked by
// its file name. A failure to find out is raised rather than reported as corrupted.
bool TVaultStorage::GetCorrupted() {
  bool corrupted = false;
  if (Active_)
    raiseStorageResult(VaultGetCorrupted(Handle_, corrupted));
  else
    raiseStorageResult(VaultCheckStorageFile(FileName_.c_str(), &corrupted));
  return corrupted;
}

uint32_t TVaultStorage::GetMaxPageCount() {
  uint32_t count = 0;
  raiseStorageResult(VaultGetMaxPageCount(handle(), count));
  return count;
}

void TVaultStorage::SetMaxPageCount(uint32_t value) { raiseStorageResult(VaultSetMaxPageCount(handle(), value)); }

// A closed storage gives 0 here instead of raising, unlike GetMaxPageCount. The value is passed on
// as the engine gives it, without the shift to local time that getFileTime applies.
double TVaultStorage::GetStorageAccessTime() {
  double time = 0;
  if (Active_) raiseStorageResult(VaultGetStorageAccessTime(Handle_, time));
  return time;
}

double TVaultStorage::GetStorageChangeTime() {
  double time = 0;
  if (Active_) raiseStorageResult(VaultGetStorageChangeTime(Handle_, time));
  return time;
}

// One engine call yields three values, and FixedSize_ is refreshed on the way, so reading a size
// also updates that field. A caller passes null for a number it does not want.
void TVaultStorage::refreshSizes(uint64_t* total, uint64_t* free) {
  bool fixed = false;
  uint64_t t = 0, f = 0;
  raiseStorageResult(VaultGetSizes(handle(), fixed, t, f));
  FixedSize_ = fixed;
  if (total) *total = t;
  if (free) *free = f;
}

int64_t TVaultStorage::GetStorageSize() {
  uint64_t total = 0;
  refreshSizes(&total, nullptr);
  return int64_t(total);
}

int64_t TVaultStorage::GetFreeSpace() {
  uint64_t free = 0;
  refreshSizes(nullptr, &free);
  return int64_t(free);
}

// this goes along as the user word because progressAdapter casts it back to the storage to raise
// OnProgress.
void TVaultStorage::SetStorageSize(int64_t value) {
  raiseStorageResult(VaultSetStorageSize(handle(), uint64_t(value), this, progressAdapter()));
}

void TVaultStorage::Open(uint32_t Mode) {
  // A second open would lose the handle of the first.
  RequireClosed();
  // Incomplete groups are rejected before the engine is called, so an error in the event setup
  // does not leave a new or overwritten file behind. openHandle checks the file events equally
  // early.
  if (hasCryptEvents()) checkCryptEvents();
  if (hasCompressEvents()) checkCompressEvents();
  const bool fileEvents = hasFileEvents();
  // With file events the host file system is not consulted, so only omCreateAlways creates and
  // other modes open. Otherwise existence decides: an existing file fails omCreateNew, is
  // overwritten by omCreateAlways and is opened in other modes; an absent one fails omOpenExisting
  // or a read-only storage and is created in other modes.
  bool create;
  if (fileEvents) {
    create = Mode == omCreateAlways;
  } else if (VaultHostFileExists(FileName_)) {
    if (Mode == omCreateNew) throw EFilerError("File already exists");
    create = Mode == omCreateAlways;
  } else {
    if (Mode == omOpenExisting || ReadOnly_) throw EFilerError("File not found");
    create = true;
  }
  // A read-only storage is never made or overwritten.
  if (create && ReadOnly_) throwStorageResult(vrReadOnlyStorage);
  // The overwrite flag is separate from create: a storage made because no file was there goes to
  // the engine without permission to replace one, should a file appear in the meantime.
  openHandle(create, Mode == omCreateAlways, fileEvents);
  afterOpen(create);
}

void TVaultStorage::openHandle(bool create, bool overwrite, bool fileEvents) {
  // Stays unused without file events; the engine then gets a null pointer instead of this table.
  VaultFileCallbacks files;
  if (fileEvents) {
    checkFileEvents();
    files = fileCallbacks(*this);
  }
  const VaultFileCallbacks* callbacks = fileEvents ? &files : nullptr;
  StorageContext* h = nullptr;
  int32_t rc = create ? VaultCreateStorage(FileName_.c_str(), overwrite, PageSize_, Logo_.c_str(), h,
                                           PathSeparator_, UseTransactions_, UseAccessTime_, callbacks)
                      : VaultOpenStorage(FileName_.c_str(), h, PathSeparator_, UseTransactions_, UseAccessTime_,
                                         ReadOnly_, callbacks);
  // Raised before h is used: on failure there is no handle to close or to give callbacks to.
  raiseStorageResult(rc);
  // rc carries the first failure through both registrations; the compression callbacks are skipped
  // when the crypt ones were refused.
  if (hasCryptEvents()) rc = VaultSetCryptCallbacks(h, cryptCallbacks(*this));
  if (rc == 0 && hasCompressEvents()) rc = VaultSetCompressCallbacks(h, compressCallbacks(*this));
  // Handle_ is not set yet, so neither Close nor the destructor would release h; it has to be
  // closed here.
  if (rc != 0) {
    (void)VaultCloseStorage(h);  // rc is what is raised
    throwStorageResult(rc);
  }
  // Set only after the callbacks are accepted, and before afterOpen, whose password calls go
  // through handle() and need an active storage. If afterOpen then raises, the storage remains
  // open until Close or destruction.
  Handle_ = h;
  Active_ = true;
}

void TVaultStorage::afterOpen(bool created) {
  // The first three calls push settings into the engine, the following ones pull the storage's
  // real properties back into the fields. The password comes last.
  raiseStorageResult(VaultSetAutoCompact(Handle_, AutoCompact_));
  raiseStorageResult(VaultSetCaseSensitive(Handle_, CaseSensitive_));
  raiseStorageResult(VaultSetBuffering(Handle_, Buffering_));
  const char16_t* logo = nullptr;
  raiseStorageResult(VaultGetPageSizeAndLogo(Handle_, PageSize_, logo));
  // The engine's pointer is copied into a string of our own, and a null pointer counts as an empty
  // logo.
  Logo_ = logo ? logo : u"";
  raiseStorageResult(VaultGetReadOnly(Handle_, ReadOnly_));
  raiseStorageResult(VaultGetFixedSize(Handle_, FixedSize_));
  // Without a password nothing is encrypted here, whatever mode StorageEncryption_ holds.
  if (StoragePassword_.empty()) return;
  // A new storage has no password yet, so encryption is switched on from an empty old one. An
  // existing storage is already as it is, and the password is only presented.
  if (created)
    SetEncryption(StorageEncryption_, u"", StoragePassword_);
  else
    SetPassword(StoragePassword_);
}

// Calling it on a closed storage does nothing, so it may be repeated.
void TVaultStorage::Close() {
  if (!Active_) return;
  StorageContext* h = Handle_;
  // The fields are cleared before the engine call: if closing raises, the object still counts as
  // closed and the destructor does not hand the same handle over again.
  Handle_ = nullptr;
  Active_ = false;
  raiseStorageResult(VaultCloseStorage(h));
}

void TVaultStorage::ReopenHostFile() {
  VaultFileCallbacks files;
  bool fileEvents = hasFileEvents();
  if (fileEvents) files = fileCallbacks(*this);
  // The engine handle is kept, so Handle_ and Active_ need no change here.
  raiseStorageResult(VaultReopenHostFile(handle(), FileName_.c_str(), fileEvents ? &files : nullptr));
}

TVaultEncryption TVaultStorage::GetEncryption() {
  uint32_t mode = 0;
  raiseStorageResult(VaultGetEncryption(handle(), mode));
  return TVaultEncryption(mode);
}

// Only asks: neither the password nor the mode found is stored. The mode variable exists because
// the engine call requires it.
bool TVaultStorage::CheckPassword(const std::u16string& Password) {
  bool valid = false;
  uint32_t mode = 0;
  raiseStorageResult(VaultCheckPassword(handle(), Password.c_str(), passwordBytes(Password), valid, mode));
  return valid;
}

// Presents the password to the engine without recording it in StoragePassword_; SetStoragePassword
// does both.
void TVaultStorage::SetPassword(const std::u16string& Password) {
  raiseStorageResult(VaultSetPassword(handle(), Password.c_str(), passwordBytes(Password)));
}

void TVaultStorage::SetEncryption(TVaultEncryption Mode, const std::u16string& OldPassword,
                                  const std::u16string& NewPassword) {
  raiseStorageResult(VaultSetEncryption(handle(), Mode, OldPassword.c_str(), passwordBytes(OldPassword),
                                        NewPassword.c_str(), passwordBytes(NewPassword)));
  // Recorded only after the engine agreed, so a refusal leaves the remembered mode and password as
  // they were. NewPassword may be a reference to StoragePassword_ itself, as in afterOpen and
  // Format; assigning a string to itself is harmless.
  StorageEncryption_ = Mode;
  StoragePassword_ = NewPassword;
}

// Goes by FileName_ and needs no open storage.
bool TVaultStorage::IsValidStorage() {
  VaultFileCallbacks files;
  bool fileEvents = hasFileEvents();
  if (fileEvents) {
    checkFileEvents();
    files = fileCallbacks(*this);
  }
  int32_t rc = VaultCheckStorageFile(FileName_.c_str(), nullptr, nullptr, nullptr, nullptr, 0,
                                     fileEvents ? &files : nullptr);
  // Only this code means that the file is not a storage. Other failures, such as an unreadable
  // file, say nothing about its validity and are raised.
  if (rc == vrInvalidStorageFile) return false;
  raiseStorageResult(rc);
  return true;
}

void TVaultStorage::CheckAndRepair(uint8_t Options) {
  // The repair works on the host file by name, so this object must not hold it open at the same
  // time.
  RequireClosed();
  const bool fileEvents = hasFileEvents();
  int32_t rc;
  // With no events assigned the engine is called without callback tables. Otherwise the assigned
  // groups must be complete before the tables are built.
  if (!fileEvents && !hasCryptEvents() && !hasCompressEvents()) {
    rc = VaultCheckAndRepair(FileName_.c_str(), PageSize_, Options, StoragePassword_.c_str(),
                             passwordBytes(StoragePassword_), this, progressAdapter());
  } else {
    checkAssignedGroups();
    VaultFileCallbacks files = fileCallbacks(*this);
    VaultCryptCallbacks crypt = cryptCallbacks(*this);
    VaultCompressCallbacks compress = compressCallbacks(*this);
    rc = VaultCheckAndRepair(FileName_.c_str(), PageSize_, Options, StoragePassword_.c_str(),
                             passwordBytes(StoragePassword_), this, progressAdapter(),
                             fileEvents ? &files : nullptr, &crypt, &compress);
  }
  raiseStorageResult(rc);
}

// Lays out a storage of the given size under FileName_ and leaves the object closed, as it began.
// With a password set, encryption is a second stage that needs an open handle, hence the open and
// close at the end.
void TVaultStorage::Format(uint32_t Options, int64_t ImageSize) {
  RequireClosed();
  // Declared outside the test so the table is still alive when its address is passed below.
  VaultFileCallbacks files;
  bool fileEvents = hasFileEvents();
  if (fileEvents) {
    checkFileEvents();
    files = fileCallbacks(*this);
  }
  raiseStorageResult(VaultFormatStorage(FileName_.c_str(), uint64_t(ImageSize), PageSize_, Logo_.c_str(), Options,
                                        this, progressAdapter(), fileEvents ? &files : nullptr));
  if (StoragePassword_.empty()) return;
  Open(omOpenExisting);
  try {
    SetEncryption(StorageEncryption_, u"", StoragePassword_);
  } catch (...) {
    // Closed by hand because Close() could raise an error of its own and replace the one being
    // handled. Clearing both fields keeps the promise that Format ends with a closed storage.
    if (Handle_) (void)VaultCloseStorage(Handle_);  // what was thrown is raised
    Handle_ = nullptr;
    Active_ = false;
    throw;
  }
  Close();
}

// False is an answer, not an error: the engine reported no failure but did not mark the compaction
// as done.
bool TVaultStorage::Compact() {
  bool done = false;
  raiseStorageResult(VaultCompact(handle(), done));
  return done;
}

// The stream takes over the file handle and closes it in its destructor or in Close.
std::unique_ptr<TVaultStream> TVaultStorage::OpenRootStream() {
  FileHandle* file = nullptr;
  raiseStorageResult(VaultOpenRootFile(handle(), file));
  return std::unique_ptr<TVaultStream>(new TVaultStream(file));
}

bool TVaultStorage::FileExists(const std::u16string& FileName) {
  bool exists = false;
  int32_t rc = VaultFileExists(handle(), FileName.c_str(), exists);
  // Not found is the plain answer no. Other failures are raised, so false is never used to hide an
  // unreadable directory or a similar error.
  if (rc == vrFileNotFound) return false;
  raiseStorageResult(rc);
  return exists;
}

void TVaultStorage::DeleteFile(const std::u16string& FileName) {
  raiseStorageResult(VaultDeleteFile(handle(), FileName.c_str()));
}

void TVaultStorage::MoveFile(const std::u16string& OldName, const std::u16string& NewName) {
  raiseStorageResult(VaultMoveFile(handle(), OldName.c_str(), NewName.c_str()));
}

void TVaultStorage::MoveFileReplacing(const std::u16string& OldName, const std::u16string& NewName) {
  raiseStorageResult(VaultMoveFileReplace(handle(), OldName.c_str(), NewName.c_str()));
}

// Shared ending of FindFirst and FindNext. The end of the search gives false and leaves the
// record's times alone; other failures are raised.
bool TVaultStorage::searchResult(int32_t code, TVaultSearchRec& Rec) {
  if (code == vrNoMoreFiles) return false;
  raiseStorageResult(code);
  // One look at the zone for the three times.
  const double shift = localTimeBiasMinutes() / 1440.0;
  // The record is shifted in place from UTC to local time, so this must run once per record the
  // engine fills; a second pass would shift the times again.
  Rec.creationTime -= shift;
  Rec.lastAccessTime -= shift;
  Rec.modificationTime -= shift;
  return true;
}

bool TVaultStorage::FindFirst(TVaultSearchRec& Rec, const std::u16string& Mask, uint32_t Attributes) {
  return FindFirst(Rec, Mask, Attributes, 7);
}

bool TVaultStorage::FindFirst(TVaultSearchRec& Rec, const std::u16string& Mask, uint32_t Attributes,
                              uint32_t Options) {
  // The search runs while the arguments are evaluated, so Rec is already filled when searchResult
  // adjusts it.
  return searchResult(VaultFindFirst(handle(), Rec, Mask.c_str(), Attributes, Options), Rec);
}

bool TVaultStorage::FindNext(TVaultSearchRec& Rec) {
  // VaultFindNext gets only the record and no storage handle, so the check that handle() makes
  // elsewhere has to be written out.
  RequireOpen();
  return searchResult(VaultFindNext(Rec), Rec);
}

// Ends a search also after the storage closed, so the record lets go of it.
void TVaultStorage::FindClose(TVaultSearchRec& Rec) { raiseStorageResult(VaultFindClose(Rec)); }

void TVaultStorage::CreateDirectory(const std::u16string& Path) {
  raiseStorageResult(VaultCreateDirectory(handle(), Path.c_str()));
}

void TVaultStorage::ForceDirectories(const std::u16string& Path) {
  raiseStorageResult(VaultForceDirectories(handle(), Path.c_str()));
}

bool TVaultStorage::IsDirectoryEmpty(const std::u16string& Path) {
  bool empty = false;
  raiseStorageResult(VaultIsDirectoryEmpty(handle(), Path.c_str(), empty));
  return empty;
}

void TVaultStorage::RemoveDirectory(const std::u16string& Path) {
  raiseStorageResult(VaultRemoveDirectory(handle(), Path.c_str()));
}

// One routine for the three file times. A mask other than tmCreation or tmLastAccess selects the
// modification time, so a new kind of time needs its own branch here and in setFileTime.
double TVaultStorage::getFileTime(const std::u16string& FileName, uint32_t mask) {
  StorageContext* h = handle();
  double time = 0;
  int32_t rc = mask == tmCreation     ? VaultGetFileCreationTime(h, FileName.c_str(), time)
               : mask == tmLastAccess ? VaultGetFileLastAccessTime(h, FileName.c_str(), time)
                                      : VaultGetFileModificationTime(h, FileName.c_str(), time);
  // Comes before the conversion, so a failed call does not return a shifted zero as if it were a
  // date.
  raiseStorageResult(rc);
  return UtcToLocalDateTime(time);
}

void TVaultStorage::setFileTime(const std::u16string& FileName, uint32_t mask, double value) {
  StorageContext* h = handle();
  // The engine keeps UTC while callers deal in local time; this is the inverse of the conversion
  // in getFileTime.
  double time = LocalToUtcDateTime(value);
  int32_t rc = mask == tmCreation     ? VaultSetFileCreationTime(h, FileName.c_str(), time)
               : mask == tmLastAccess ? VaultSetFileLastAccessTime(h, FileName.c_str(), time)
                                      : VaultSetFileModificationTime(h, FileName.c_str(), time);
  raiseStorageResult(rc);
}

double TVaultStorage::GetFileCreationTime(const std::u16string& FileName) {
  return getFileTime(FileName, tmCreation);
}
void TVaultStorage::SetFileCreationTime(const std::u16string& FileName, double Value) {
  setFileTime(FileName, tmCreation, Value);
}
double TVaultStorage::GetFileAccessTime(const std::u16string& FileName) {
  return getFileTime(FileName, tmLastAccess);
}
void TVaultStorage::SetFileAccessTime(const std::u16string& FileName, double Value) {
  setFileTime(FileName, tmLastAccess, Value);
}
double TVaultStorage::GetFileModificationTime(const std::u16string& FileName) {
  return getFileTime(FileName, tmModification);
}
void TVaultStorage::SetFileModificationTime(const std::u16string& FileName, double Value) {
  setFileTime(FileName, tmModification, Value);
}

void TVaultStorage::SetFileTag(const std::u16string& FileName, uint16_t TagId, const void* Data, uint32_t Size) {
  raiseStorageResult(VaultSetFileTag(handle(), FileName.c_str(), TagId, Data, Size));
}

void TVaultStorage::SetFileTags(const std::u16string& FileName, const std::vector<VaultFileTag>& Tags) {
  raiseStorageResult(VaultSetFileTags(handle(), FileName.c_str(), Tags));
}

uint32_t TVaultStorage::GetFileTagSize(const std::u16string& FileName, uint16_t TagId, bool& Exists) {
  uint32_t size = 0;
  // Cleared before the call, so the caller sees false even when the call raises.
  Exists = false;
  raiseStorageResult(VaultGetFileTagSize(handle(), FileName.c_str(), TagId, Exists, size));
  return size;
}

uint32_t TVaultStorage::GetFileTag(const std::u16string& FileName, uint16_t TagId, void* Buffer, uint32_t Size) {
  uint32_t size = Size;
  int32_t rc = VaultGetFileTag(handle(), FileName.c_str(), TagId, Buffer, size);
  // A short buffer is not raised: the size the engine left in the variable is returned instead.
  // Callers must compare the result with Size before relying on the buffer.
  if (rc != vrBufferTooSmall) raiseStorageResult(rc);
  return size;
}

void TVaultStorage::DeleteFileTag(const std::u16string& FileName, uint16_t TagId) {
  raiseStorageResult(VaultDeleteFileTag(handle(), FileName.c_str(), TagId));
}

TVaultEncryption TVaultStorage::GetFileEncryption(const std::u16string& FileName) {
  uint32_t mode = 0;
  raiseStorageResult(VaultGetFileEncryption(handle(), FileName.c_str(), mode));
  return TVaultEncryption(mode);
}

void TVaultStorage::SetFileEncryption(const std::u16string& FileName, TVaultEncryption Mode,
                                      const std::u16string& OldPassword, const std::u16string& NewPassword) {
  raiseStorageResult(VaultSetFileEncryption(handle(), FileName.c_str(), Mode, OldPassword.c_str(),
                                            passwordBytes(OldPassword), NewPassword.c_str(),
                                            passwordBytes(NewPassword)));
}

// A wrong password is reported as false; only a check that could not be carried out raises.
// passwordLoop relies on this to ask again.
bool TVaultStorage::CheckFilePassword(const std::u16string& FileName, const std::u16string& Password,
                                      TVaultEncryption Mode, uint8_t UseFileMode) {
  bool valid = false;
  raiseStorageResult(VaultCheckFilePassword(handle(), FileName.c_str(), Password.c_str(), passwordBytes(Password),
                                            uint8_t(Mode), UseFileMode, valid));
  return valid;
}

void TVaultStorage::SetFilePassword(const std::u16string& FileName, const std::u16string& Password) {
  raiseStorageResult(VaultSetFilePassword(handle(), FileName.c_str(), Password.c_str(), passwordBytes(Password)));
}

void TVaultStorage::GetFileCompression(const std::u16string& FileName, TVaultCompression& Compression,
                                       uint32_t& Level, uint32_t& PagesPerBlock) {
  // The engine reports the kind as a plain number, so it goes through a local and is converted
  // only after success. Level and PagesPerBlock are written directly.
  uint32_t kind = 0;
  raiseStorageResult(VaultGetFileCompression(handle(), FileName.c_str(), kind, Level, PagesPerBlock));
  Compression = TVaultCompression(kind);
}

void TVaultStorage::SetFileCompression(const std::u16string& FileName, TVaultCompression Compression,
                                       uint32_t Level, uint32_t PagesPerBlock, const std::u16string& Password) {
  // The engine takes PagesPerBlock as 16 bits, so values have to stay at or below 65535.
  raiseStorageResult(VaultSetFileCompression(handle(), FileName.c_str(), Compression, Level,
                                             uint16_t(PagesPerBlock), Password.c_str(), passwordBytes(Password)));
}

uint32_t TVaultStorage::GetFileAttributes(const std::u16string& FileName) {
  uint32_t attributes = 0;
  raiseStorageResult(VaultGetFileAttributes(handle(), FileName.c_str(), attributes));
  return attributes;
}

void TVaultStorage::SetFileAttributes(const std::u16string& FileName, uint32_t Value) {
  raiseStorageResult(VaultSetFileAttributes(handle(), FileName.c_str(), Value));
}

void TVaultStorage::CreateSymbolicLink(const std::u16string& LinkName, const std::u16string& Destination) {
  raiseStorageResult(VaultCreateSymbolicLink(handle(), LinkName.c_str(), Destination.c_str()));
}

namespace {
// Cuts at the first zero unit, as the buffers are usually longer than the text. With no zero in
// the buffer the whole of it is the text.
std::u16string untilTerminator(const std::vector<char16_t>& buffer) {
  auto end = std::find(buffer.begin(), buffer.end(), u'\0');
  return std::u16string(buffer.begin(), end);
}
}  // namespace

std::u16string TVaultStorage::GetSymbolicLinkDestination(const std::u16string& LinkName) {
  StorageContext* h = handle();
  uint32_t size = 1024;
  // size counts bytes and the vector counts UTF-16 units: 1024 bytes are 512 units. This first
  // guess spares a second call for ordinary paths.
  std::vector<char16_t> buffer(size / 2);
  int32_t rc = VaultGetSymbolicLinkDestination(h, LinkName.c_str(), buffer.data(), size);
  if (rc == vrBufferTooSmall) {
    // Relies on size now holding the bytes needed. Halving rounds up so that an odd count still
    // fits: 1501 bytes give 751 units, or 1502 bytes.
    buffer.assign((size + 1) / 2, u'\0');
    rc = VaultGetSymbolicLinkDestination(h, LinkName.c_str(), buffer.data(), size);
  }
  raiseStorageResult(rc);
  return untilTerminator(buffer);
}

std::u16string TVaultStorage::GetResolvedPath(const std::u16string& Path) {
  StorageContext* h = handle();
  uint32_t size = 0;
  // The first call has no buffer and only asks for the size, so vrBufferTooSmall is the expected
  // reply and not an error. The second call fills a buffer made to that size.
  int32_t rc = VaultGetResolvedPath(h, Path.c_str(), nullptr, size);
  if (rc != vrBufferTooSmall) raiseStorageResult(rc);
  std::vector<char16_t> buffer(size);
  raiseStorageResult(VaultGetResolvedPath(h, Path.c_str(), buffer.data(), size));
  return untilTerminator(buffer);
}

// Finds a password that fits an existing file. It returns without raising when the file is
// missing, unencrypted, or the user gives up; the open that follows then reports the problem.
// Password is both the first guess and the result, and Encryption receives the file's own mode.
void TVaultStorage::passwordLoop(const std::u16string& FileName, std::u16string& Password,
                                 TVaultEncryption& Encryption) {
  if (!FileExists(FileName)) return;
  std::u16string name = FileName;
  // For a link the encryption and the password belong to the file it leads to, so the checks and
  // the event use the resolved name.
  if (GetFileAttributes(name) & faSymbolicLink) name = GetResolvedPath(name);
  Encryption = GetFileEncryption(name);
  if (Encryption == ecNoEncryption) return;
  // The password passed in is tried before anyone is asked. If it fails, the handler gets attempt
  // 0 and may change Password, which is checked again; a second miss brings attempt 1. Nothing
  // limits the count here, so the handler ends the loop with cancel.
  for (int32_t attempt = 0;; ++attempt) {
    if (CheckFilePassword(name, Password, Encryption, 0)) return;
    if (!OnPasswordNeeded) return;
    bool cancel = false;
    OnPasswordNeeded(*this, name, attempt, Password, cancel);
    if (cancel) return;
  }
}

// ---------------------------------------------------------------------------
// Streams

void TBaseVaultStream::ReadBuffer(void* Buffer, int32_t Count) {
  // All or an error: Read may return fewer bytes at the end of the data, and here that becomes an
  // exception. A Count of zero or less does nothing.
  if (Count > 0 && Read(Buffer, Count) != Count) throw EStreamError("Stream read error");
}

void TBaseVaultStream::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count > 0 && Write(Buffer, Count) != Count) throw EStreamError("Stream write error");
}

// A positive Count copies from the source's current position. Zero or less means the whole source:
// it is rewound and its size is taken. The result is the number of bytes copied.
int64_t TBaseVaultStream::CopyFrom(TBaseVaultStream& Source, int64_t Count) {
  if (Count <= 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  constexpr int64_t kChunk = 0xF000;
  // Never larger than the copy needs, and empty for an empty source, for which the loop does not
  // run.
  std::vector<uint8_t> buffer(size_t(std::min(Count, kChunk)));
  // Works in pieces of at most 61440 bytes: 150000 bytes go as 61440, 61440 and 27120. If the
  // source ends early ReadBuffer raises, and the pieces already written stay in the target.
  for (int64_t left = Count; left > 0;) {
    int32_t n = int32_t(std::min(left, kChunk));
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return Count;
}

namespace {
// The streams accept the base class but need engine access that only TVaultStorage has; another
// kind of storage is refused with vrInvalidParameter.
TVaultStorage& vaultStorageOf(TBaseVaultStorage& storage) {
  auto* s = dynamic_cast<TVaultStorage*>(&storage);
  if (!s) throwStorageResult(vrInvalidParameter);
  return *s;
}
}  // namespace

// Returns the engine's code instead of raising, so TryCreate can report it while the constructor
// raises it. The first four flags are read, write, deny read and deny write: others may read the
// new file but not write it.
int32_t TVaultStream::createFile(TVaultStorage& storage, const std::u16string& FileName, FileHandle*& file) {
  const std::u16string password = storage.FilesPassword();
  const TVaultEncryption encryption = storage.FilesEncryption();
  StorageContext* h = storage.handle();
  if (storage.Compression() != crNoCompression)
    return VaultOpenFileEx(h, FileName.c_str(), true, true, false, true, encryption, password.c_str(),
                           passwordBytes(password), file, true, true, storage.Compression(),
                           storage.CompressionLevel(), 0);
  return VaultOpenFile(h, FileName.c_str(), true, true, false, true, encryption, password.c_str(),
                       passwordBytes(password), file, true, true);
}

// Gives null with the code in Result when the file cannot be created. A closed storage or one of
// the wrong kind still raises, since those checks come before the engine call.
std::unique_ptr<TVaultStream> TVaultStream::TryCreate(TBaseVaultStorage& Storage, const std::u16string& FileName,
                                                      int32_t& Result) {
  FileHandle* file = nullptr;
  Result = createFile(vaultStorageOf(Storage), FileName, file);
  if (Result != 0) return nullptr;
  return std::unique_ptr<TVaultStream>(new TVaultStream(file));
}

TVaultStream::TVaultStream(TBaseVaultStorage& Storage, const std::u16string& FileName, uint16_t Mode) {
  TVaultStorage& storage = vaultStorageOf(Storage);
  std::u16string password = storage.FilesPassword();
  TVaultEncryption encryption = storage.FilesEncryption();
  // Taken before the password loop, so a closed storage raises at once and the user is not asked
  // for a password in vain.
  StorageContext* h = storage.handle();
  FileHandle* file = nullptr;
  int32_t rc;
  // smCreate is compared as a whole value; in other modes separate bits are tested for write
  // access and sharing.
  if (Mode == smCreate) {
    rc = createFile(storage, FileName, file);
  } else {
    storage.passwordLoop(FileName, password, encryption);
    rc = VaultOpenExistingFile(h, FileName.c_str(), true, (Mode & smWriteMask) != 0, (Mode & smDenyReadMask) != 0,
                               (Mode & smDenyWriteMask) != 0, false, password.c_str(), passwordBytes(password), file);
  }
  // A constructor that throws has no destructor run, so File_ is set only after this check, when
  // there is a handle to own.
  raiseStorageResult(rc);
  File_ = file;
}

// Tries a plain open with the storage's file password first, which avoids the lookups of
// passwordLoop when it succeeds. A missing file gives null instead of an exception.
std::unique_ptr<TVaultStream> TVaultStream::OpenExisting(TBaseVaultStorage& Storage, const std::u16string& FileName,
                                                         uint16_t Mode) {
  // smCreate would make the constructor at the end create a file, against the promise of this
  // method.
  if (Mode == smCreate) throwStorageResult(vrInvalidParameter);
  TVaultStorage& storage = vaultStorageOf(Storage);
  const std::u16string password = storage.FilesPassword();
  FileHandle* file = nullptr;
  const int32_t rc =
      VaultOpenExistingFile(storage.handle(), FileName.c_str(), true, (Mode & smWriteMask) != 0,
                            (Mode & smDenyReadMask) != 0, (Mode & smDenyWriteMask) != 0, false, password.c_str(),
                            passwordBytes(password), file);
  if (rc == 0) return std::unique_ptr<TVaultStream>(new TVaultStream(file));
  // Not there, or a file the plain open does not take: the password loop's way.
  if (!storage.FileExists(FileName)) return nullptr;
  // The file is there but the first attempt failed, so the code in rc is dropped and the
  // constructor tries again, asking for a password if need be. It raises if the file still cannot
  // be opened.
  return std::make_unique<TVaultStream>(Storage, FileName, Mode);
}

std::vector<VaultFileTag> TVaultStream::GetTags(uint16_t FirstId, uint16_t LastId) {
  std::vector<VaultFileTag> tags;
  raiseStorageResult(VaultGetOpenFileTags(file(), FirstId, LastId, tags));
  return tags;
}

void TVaultStream::SetTags(const std::vector<VaultFileTag>& Tags) {
  raiseStorageResult(VaultSetOpenFileTags(file(), Tags));
}

TVaultStream::TVaultStream(TBaseVaultStorage& Storage, const std::u16string& FileName, bool CreateNew, bool Read,
                           bool Write, bool DenyRead, bool DenyWrite, const std::u16string& Password,
                           TVaultEncryption Encryption, uint32_t /*Unused*/, TVaultCompression Compression,
                           uint32_t Level, uint32_t PagesPerBlock) {
  TVaultStorage& storage = vaultStorageOf(Storage);
  StorageContext* h = storage.handle();
  std::u16string password = Password;
  // Only an existing file can have a password to look for. The loop may replace both the password
  // and the Encryption argument with what the file really uses.
  if (!CreateNew) storage.passwordLoop(FileName, password, Encryption);
  FileHandle* file = nullptr;
  int32_t rc;
  // The extended call is needed only to pass compression settings. In both calls exactly one of
  // the last two flags, open existing and create new, is true.
  if (Compression != crNoCompression)
    rc = VaultOpenFileEx(h, FileName.c_str(), Read, Write, DenyRead, DenyWrite, Encryption, password.c_str(),
                         passwordBytes(password), file, !CreateNew, CreateNew, Compression, Level,
                         uint16_t(PagesPerBlock));
  else
    rc = VaultOpenFile(h, FileName.c_str(), Read, Write, DenyRead, DenyWrite, Encryption, password.c_str(),
                       passwordBytes(password), file, !CreateNew, CreateNew);
  raiseStorageResult(rc);
  File_ = file;
}

// A stream that has been closed holds null here, so its handle is not closed twice.
TVaultStream::~TVaultStream() {
  if (File_) (void)VaultCloseFile(File_);  // quietly: Close() raises
}

void TVaultStream::Close() {
  if (!File_) return;
  FileHandle* file = File_;
  // Cleared before the engine call, for the same reason as in the storage: a failed close must not
  // be repeated by the destructor.
  File_ = nullptr;
  raiseStorageResult(VaultCloseFile(file));
}

// The stream's counterpart of handle(): after Close the methods that use it raise vrInvalidHandle
// instead of passing null to the engine.
FileHandle* TVaultStream::file() const {
  if (!File_) throwStorageResult(vrInvalidHandle);
  return File_;
}

int32_t TVaultStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  uint32_t done = 0;
  int32_t rc = VaultReadFile(file(), Buffer, uint32_t(Count), done);
  // Reaching the end is not an error for a stream: the bytes read so far are returned, possibly 0.
  // ReadBuffer is the method that insists on the full count.
  if (rc != vrSeekBeyondEof) raiseStorageResult(rc);
  return int32_t(done);
}

int32_t TVaultStream::Write(const void* Buffer, int32_t Count) {
  // Returns before file() is called, so an empty write is accepted even on a closed stream.
  if (Count <= 0) return 0;
  uint32_t done = 0;
  raiseStorageResult(VaultWriteFile(file(), Buffer, uint32_t(Count), done));
  return int32_t(done);
}

// The result has 32 bits with a sign, so positions above 2147483647 need Seek64.
int32_t TVaultStream::Seek(int32_t Offset, uint16_t Origin) {
  uint32_t position = 0;
  raiseStorageResult(VaultSeekFile(file(), Offset, Origin, position));
  return int32_t(position);
}

int64_t TVaultStream::Seek64(int64_t Offset, uint16_t Origin) {
  uint64_t position = 0;
  raiseStorageResult(VaultSeekFile64(file(), Offset, Origin, position));
  return int64_t(position);
}

void TVaultStream::SetSize(int32_t NewSize) { raiseStorageResult(VaultSetFileSize(file(), uint32_t(NewSize))); }

void TVaultStream::SetSize64(int64_t Value) { raiseStorageResult(VaultSetFileSize64(file(), uint64_t(Value))); }

int64_t TVaultStream::GetPosition64() {
  uint64_t position = 0;
  raiseStorageResult(VaultGetFilePosition(file(), position));
  return int64_t(position);
}

int64_t TVaultStream::GetSize64() {
  uint64_t size = 0;
  raiseStorageResult(VaultGetFileSize(file(), size));
  return int64_t(size);
}

// Goes through Seek64, so a failed seek raises; the position returned is not needed.
void TVaultStream::SetPosition64(int64_t Value) { Seek64(Value, soFromBeginning); }

void TVaultStream::Flush() { raiseStorageResult(VaultFlushFile(file(), 0)); }

uint32_t TVaultStream::ReadAt(int64_t Position, void* Buffer, uint32_t Count) {
  uint32_t done = 0;
  int32_t rc = VaultReadFileAt(file(), uint64_t(Position), Buffer, Count, done);
  // Same rule as in Read: the end of the file shortens the result and does not raise.
  if (rc != vrSeekBeyondEof) raiseStorageResult(rc);
  return done;
}

uint32_t TVaultStream::WriteAt(int64_t Position, const void* Buffer, uint32_t Count) {
  uint32_t done = 0;
  raiseStorageResult(VaultWriteFileAt(file(), uint64_t(Position), Buffer, Count, done));
  return done;
}

std::vector<VaultFileTag> TVaultStorage::GetFileTags(const std::u16string& FileName, uint16_t FirstId,
                                                     uint16_t LastId) {
  std::vector<VaultFileTag> tags;
  raiseStorageResult(VaultGetFileTags(handle(), FileName.c_str(), FirstId, LastId, tags));
  return tags;
}

// Turns an engine failure into false and loses its reason; GetFileTags is the form that raises it.
// A closed storage raises here too, because handle() runs first.
bool TVaultStorage::TryGetFileTags(const std::u16string& FileName, uint16_t FirstId, uint16_t LastId,
                                   std::vector<VaultFileTag>& Tags) {
  return VaultGetFileTags(handle(), FileName.c_str(), FirstId, LastId, Tags) == 0;
}

void TVaultStorage::ListFolder(const std::u16string& Folder, uint32_t Attributes, uint16_t FirstId, uint16_t LastId,
                              VaultFolderListing& Listing) {
  // The listing is passed on as the engine fills it; the local-time shift that searchResult makes
  // is not applied here.
  raiseStorageResult(VaultListFolder(handle(), Folder.c_str(), Attributes, FirstId, LastId, Listing));
}

}  // namespace mv
