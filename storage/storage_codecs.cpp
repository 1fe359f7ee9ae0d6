#include "storage/storage_codecs.h"

#include <mutex>
#include <vector>

#include "storage/block_codec.h"
#include "storage/page_cipher.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"

namespace mv {

void InstallStorageCodecs(StorageContext& context) {
  StorageContext* c = &context;
  context.blockCodec = [c](uint32_t kind, uint32_t level, bool encode, const uint8_t* in, uint32_t inLength,
                           uint8_t* out, uint32_t& outLength) -> int32_t {
    // No custom compression callbacks reach the engine: such blocks are
    // stored plain and cannot be read back.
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
  context.makeCheckValue = [](uint32_t mode, const uint8_t* key, uint32_t length, uint32_t k,
                              uint8_t* value) -> int32_t { return MakeCheckValue(mode, key, length, k, nullptr, value); };
  context.checkPassword = [](uint32_t mode, const uint8_t* key, uint32_t length, uint32_t k, const uint8_t* stored,
                             bool& valid, uint32_t& variant) -> int32_t {
    PasswordCheck check = CheckPassword(mode, key, length, stored, k, nullptr);
    valid = check.Valid;
    variant = check.Variant;
    return 0;
  };
}

int32_t ReencipherStoragePages(StorageContext& c) {
  std::lock_guard<std::recursive_mutex> g(c.mapLock);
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
    rc = ReadStoragePage(c, page.data(), i);
    if (rc == 0) rc = WriteStoragePage(c, page.data(), i);
  }
  std::fill(page.begin(), page.end(), uint8_t(0));
  return rc;
}

}  // namespace mv
