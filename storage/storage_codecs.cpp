/*
 * Connects the page store and the file layer to the compression and cipher code.
 * InstallStorageCodecs puts four functions into the context's hooks, for blocks, pages, making
 * check values and checking passwords; three of them keep a pointer to the context, so it must
 * stay at its address while they are in use. They look up the host's callbacks at the time of the
 * call, so those may be set or changed after installation. ReencipherStoragePages uses the page
 * store to move a whole storage from one key to another.
 */
#include "storage/storage_codecs.h"

#include <mutex>
#include <vector>

#include "storage/block_codec.h"
#include "storage/page_cipher.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"

namespace mv {

namespace {

// Compression kind 2 through the host's callbacks: without them -32, so a
// block is then stored plain and a custom block cannot be read.
int32_t customBlock(StorageContext& c, uint32_t level, bool encode, const uint8_t* in, uint32_t inLength,
                    uint8_t* out, uint32_t& outLength) {
  const StorageCompressionCallbacks& h = c.compressionHandlers;
  if (encode ? !h.compress : !h.decompress) return vrNoCompressionHandlers;
  // The callback gets the room in size and replaces it with the length it made; outLength changes
  // on success alone. A host error is passed up when encoding, but becomes vrCompressedCorrupted
  // when decoding, as does a length beyond the room.
  uint32_t size = outLength;
  const int32_t rc = encode ? h.compress(h.user, in, inLength, out, size, int32_t(level))
                            : h.decompress(h.user, in, inLength, out, size);
  if (rc != 0 || size > outLength) return rc != 0 && encode ? rc : vrCompressedCorrupted;
  outLength = size;
  return 0;
}

// The host's hashing (encryption mode 2) as the cipher layer calls it.
CipherHandlers hashCallbacks(const StorageHashCallbacks& h) {
  // The functions refer to h itself, so the result must not outlive it. A callback that is not set
  // leaves its function empty.
  CipherHandlers handlers;
  if (h.calculate)
    handlers.OnHashCalculate = [&h](const uint8_t* data, uint32_t count, uint8_t* hash) {
      return h.calculate(h.user, data, count, hash);
    };
  if (h.validate)
    handlers.OnHashValidate = [&h](const uint8_t* data, uint32_t count, const uint8_t* hash, bool& valid) {
      return h.validate(h.user, data, count, hash, valid);
    };
  return handlers;
}

}  // namespace

void InstallStorageCodecs(StorageContext& context) {
  StorageContext* c = &context;
  context.blockCodec = [c](uint32_t kind, uint32_t level, bool encode, const uint8_t* in, uint32_t inLength,
                           uint8_t* out, uint32_t& outLength) -> int32_t {
    if (kind == compression_kind::Custom) return customBlock(*c, level, encode, in, inLength, out, outLength);
    bool ok = encode ? CompressBlock(kind, in, inLength, out, outLength, int32_t(level), c->bigEndian, nullptr)
                     : ExpandBlock(kind, in, inLength, out, outLength, c->bigEndian, nullptr);
    return ok ? 0 : vrCompressedCorrupted;
  };
  context.pageCipher = [](StorageContext&, const CipherSlot& slot, bool encrypt, uint8_t* data, uint32_t length,
                          uint32_t unitA, uint32_t unitB) -> int32_t {
    CipherKey key;
    key.Mode = slot.mode;
    key.Password = SecretBytes(slot.key.data(), slot.key.size());
    key.Variant = slot.variant;
    return encrypt ? EncryptData(key, data, length, unitA, unitB, nullptr)
                   : DecryptData(key, data, length, unitA, unitB, nullptr);
  };
  context.makeCheckValue = [c](uint32_t mode, const uint8_t* key, uint32_t length, uint32_t k,
                               uint8_t* value) -> int32_t {
    const CipherHandlers handlers = hashCallbacks(c->hashHandlers);
    return MakeCheckValue(mode, key, length, k, &handlers, value);
  };
  context.checkPassword = [c](uint32_t mode, const uint8_t* key, uint32_t length, uint32_t k, const uint8_t* stored,
                              bool& valid, uint32_t& variant) -> int32_t {
    valid = false;
    variant = 0;
    // A missing callback is reported as an error of its own. A wrong password is not an error
    // here: the call returns 0 with valid false.
    if (mode == ecCustom256 && !c->hashHandlers.validate) return vrNoEncryptionHandlers;
    const CipherHandlers handlers = hashCallbacks(c->hashHandlers);
    PasswordCheck check = CheckPassword(mode, key, length, stored, k, &handlers);
    valid = check.Valid;
    variant = check.Variant;
    return 0;
  };
}

int32_t ReencipherStoragePages(StorageContext& c) {
  StorageLock g(c.mapLock);
  int32_t rc = EnsurePageMapScanned(c);
  if (rc != 0) return rc;
  std::vector<uint8_t> page(c.pageSize);
  for (uint32_t i = 3; i < c.areaEnd && rc == 0; ++i) {
    if (IsMapPageIndex(i, c.pageSize)) continue;
    bool free = false;
    rc = IsPageFree(c, i, free);
    if (rc != 0) break;
    if (free) {
      rc = WriteZeroPage(c, i);
      continue;
    }
    // The read goes through the read slot and the write through the write slot, so the caller sets
    // the new key in the write slot first and switches the read slot afterwards.
    rc = ReadStoragePage(c, page.data(), i);
    if (rc == 0) rc = WriteStoragePage(c, page.data(), i);
  }
  // The buffer held page contents in the clear, so it is zeroed before its memory is given back.
  std::fill(page.begin(), page.end(), uint8_t(0));
  return rc;
}

}  // namespace mv
