#include "storage/storage_codecs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "storage/block_codec.h"
#include "storage/byte_order.h"
#include "storage/page_cipher.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_test_files.h"
#include "storage/storage_test_util.h"
#include "storage/storage_transaction.h"

namespace mv {
namespace {

using test::Files;
using test::pattern;

constexpr uint32_t P = 1024, D = P - 32;

class StorageCodecsTest : public test::FilesTest {
protected:
  const std::u16string password = u"lantern";
  const uint8_t* key() const { return reinterpret_cast<const uint8_t*>(password.data()); }
  uint32_t keyLength() const { return uint32_t(password.size() * 2); }

  void SetUp() override {
    InstallStorageCodecs(*ctx);
    format(false);
    files->add(0);
    files->openAll();
  }
  std::vector<uint8_t> page(uint32_t index) {
    auto b = file();
    return std::vector<uint8_t>(b.begin() + size_t(index) * P, b.begin() + size_t(index + 1) * P);
  }
  uint32_t firstDataPage() {
    RecordPosition at;
    EXPECT_EQ(FindObjectRecord(files->file(0), rkFileData, 0, true, nullptr, at), 0);
    uint32_t first = loadLE32(at.record() + 8);
    int32_t rc = 0;
    ReleaseRecord(*ctx, at, rc);
    return first;
  }
  void setCompression(uint32_t kind) {
    StorageObject& o = files->file(0);
    std::lock_guard<std::recursive_mutex> g(o.lock);
    ASSERT_EQ(BeginObjectTransaction(o), 0);
    ASSERT_EQ(SetObjectCompression(o, true, kind, 6, 2, nullptr, 0), 0);
    ASSERT_EQ(CommitObjectTransaction(o), 0);
  }
  int32_t setEncryption(uint32_t mode, const uint8_t* newKey, uint32_t newLength) {
    StorageObject& o = files->file(0);
    std::lock_guard<std::recursive_mutex> g(o.lock);
    int32_t rc = BeginObjectTransaction(o);
    if (rc == 0) rc = SetObjectEncryption(o, true, mode, nullptr, 0, newKey, newLength);
    if (rc == 0) return CommitObjectTransaction(o);
    RollbackObjectTransaction(o);
    return rc;
  }
};

TEST_F(StorageCodecsTest, ZlibBlocksCarryTheirLengthAndReadBack) {
  setCompression(crZLib);
  std::vector<uint8_t> data(5 * D);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 700);
  // A block that the data grows past is stored plain once; writing it
  // again compresses it.
  files->write(0, 0, data);
  files->write(0, 0, data);
  reopen();
  EXPECT_EQ(files->read(0), data);
  auto first = page(firstDataPage());
  const uint32_t stored = loadLE16(&first[30]);
  ASSERT_GT(stored, 4u);
  ASSERT_LT(stored, D);
  EXPECT_EQ(loadLE32(&first[32]), 2 * D);  // the uncompressed length of the block
  std::vector<uint8_t> out(2 * D);
  uint32_t made = 2 * D;
  ASSERT_TRUE(ZlibExpandBlock(&first[32], stored, out.data(), made, false));
  EXPECT_EQ(made, 2 * D);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
  // A length prefix beyond the room fails.
  made = 2 * D - 1;
  EXPECT_FALSE(ZlibExpandBlock(&first[32], stored, out.data(), made, false));
}

TEST_F(StorageCodecsTest, RunLengthBlocksReadBack) {
  setCompression(crRLE);
  std::vector<uint8_t> data(3 * D + 17, 0xFF);
  for (size_t i = 0; i < data.size(); i += 97) data[i] = uint8_t(i);
  files->write(0, 0, data);
  files->write(0, 0, data);
  reopen();
  EXPECT_EQ(files->read(0), data);
  auto first = page(firstDataPage());
  EXPECT_GT(loadLE16(&first[30]), 0u);
}

TEST_F(StorageCodecsTest, EncryptedFileDataIsAesUnderItsUnitKeys) {
  const auto data = pattern(2 * D + 50, 3);
  files->write(0, 0, data);
  EXPECT_EQ(setEncryption(ecAES256_HMAC256, nullptr, 0), vrInvalidParameter);
  ASSERT_EQ(setEncryption(ecAES256_HMAC256, key(), keyLength()), 0);
  reopen();
  StorageObject& o = files->file(0);
  FileHandle* h = nullptr;
  const std::u16string wrong = u"lanterns";
  EXPECT_EQ(OpenObjectHandle(o, nullptr, u"/f", true, false, false, false, 0,
                             reinterpret_cast<const uint8_t*>(wrong.data()), uint32_t(wrong.size() * 2), h),
            vrInvalidPassword);
  ASSERT_EQ(OpenObjectHandle(o, nullptr, u"/f", true, false, false, false, 0, key(), keyLength(), h), 0);
  std::vector<uint8_t> out(data.size());
  uint32_t done = 0;
  EXPECT_EQ(ReadStorageFileData(*h, out.data(), uint32_t(out.size()), done), 0);
  EXPECT_EQ(out, data);
  EXPECT_EQ(CloseFileHandle(*h, false), 0);
  FreeFileHandle(h);
  // The first data page holds file page 0 enciphered with the object id and 0.
  auto first = page(firstDataPage());
  EXPECT_FALSE(std::equal(data.begin(), data.begin() + D, first.begin() + 32));
  CipherKey cipher;
  cipher.Mode = ecAES256_HMAC256;
  cipher.Password = SecretBytes(key(), keyLength());
  ASSERT_EQ(DecryptData(cipher, &first[32], D, o.id, 0, nullptr), 0);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + D, first.begin() + 32));
}

TEST_F(StorageCodecsTest, EncipheredPagesNeedThePasswordButHeaderMapAndRootStayClear) {
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  PageCacheEntry* e = nullptr;
  ASSERT_EQ(NewStoragePage(*ctx, ptFileData, e, t), 0);
  storeLE32(e->data() + phOwner, 9);
  const auto payload = pattern(D, 11);
  std::memcpy(e->data() + 32, payload.data(), D);
  const uint32_t index = e->page;
  ctx->readSlot = ctx->writeSlot = CipherSlot{ecAES256_SHA256, std::vector<uint8_t>(key(), key() + keyLength()), 0};
  int32_t rc = 0;
  ReleaseStoragePage(*ctx, e, rc);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  ASSERT_EQ(FlushPageCache(*ctx), 0);

  auto raw = page(index);
  EXPECT_EQ(loadLE16(&raw[0]), ptFileData);
  EXPECT_FALSE(std::equal(payload.begin(), payload.end(), raw.begin() + 32));
  CipherKey cipher;
  cipher.Mode = ecAES256_SHA256;
  cipher.Password = SecretBytes(key(), keyLength());
  ASSERT_EQ(DecryptData(cipher, &raw[32], D, P, index, nullptr), 0);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), raw.begin() + 32));

  std::vector<uint8_t> buffer(P);
  ctx->passwordAccepted = 0;
  EXPECT_EQ(ReadStoragePage(*ctx, buffer.data(), index), vrInvalidPassword);
  for (uint32_t clear : {0u, 1u, 2u}) EXPECT_EQ(ReadStoragePage(*ctx, buffer.data(), clear), 0) << clear;
  ctx->passwordAccepted = 255;
  ASSERT_EQ(ReadStoragePage(*ctx, buffer.data(), index), 0);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer.begin() + 32));
  ctx->readSlot = ctx->writeSlot = CipherSlot{};
}

TEST_F(StorageCodecsTest, ReencipheringWipesFreePagesAndEnciphersUsedOnes) {
  const auto data = pattern(4 * D, 21);
  files->write(0, 0, data);
  files->setSize(0, D);  // three data pages freed, their plaintext still there
  auto before = file();
  std::vector<uint32_t> freed, used;
  for (uint32_t p = 3; p < before.size() / P; ++p) {
    uint16_t type = 0;
    ASSERT_EQ(GetPageType(*ctx, p, type), 0);
    (type == ptFree ? freed : used).push_back(p);
  }
  ASSERT_GE(freed.size(), 3u);
  ctx->writeSlot = CipherSlot{ecAES256_SHA256, std::vector<uint8_t>(key(), key() + keyLength()), 0};
  {
    std::lock_guard<std::recursive_mutex> g(ctx->transactionsLock);
    ASSERT_EQ(ReencipherStoragePages(*ctx), 0);
  }
  ctx->readSlot = ctx->writeSlot;
  auto after = file();
  for (uint32_t p : freed) {
    std::vector<uint8_t> zero(P, 0);
    storeLE32(&zero[phOwnIndex], p);
    EXPECT_TRUE(std::equal(zero.begin(), zero.end(), after.begin() + size_t(p) * P)) << p;
  }
  std::vector<uint8_t> buffer(P);
  for (uint32_t p : used) {
    SCOPED_TRACE(p);
    const uint8_t* raw = &after[size_t(p) * P];
    const bool clear = loadLE16(raw) == ptObjectHeader && loadLE32(raw + phOwner) <= 1;
    EXPECT_EQ(std::equal(raw + 32, raw + P, before.begin() + size_t(p) * P + 32), clear);
    ASSERT_EQ(ReadStoragePage(*ctx, buffer.data(), p), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), before.begin() + size_t(p) * P));
  }
  reopen();
  ctx->readSlot = ctx->writeSlot = CipherSlot{ecAES256_SHA256, std::vector<uint8_t>(key(), key() + keyLength()), 0};
  auto expected = data;
  expected.resize(D);
  EXPECT_EQ(files->read(0), expected);
  files->closeAll();
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
}

TEST_F(StorageCodecsTest, CheckValuesFindTheKeyVariant) {
  uint8_t value[32];
  ASSERT_EQ(ctx->makeCheckValue(ecAES256_SHA256, key(), keyLength(), P, value), 0);
  bool valid = false;
  uint32_t variant = 9;
  ASSERT_EQ(ctx->checkPassword(ecAES256_SHA256, key(), keyLength(), P, value, valid, variant), 0);
  EXPECT_TRUE(valid);
  EXPECT_EQ(variant, 3u);
  ASSERT_EQ(ctx->checkPassword(ecAES256_SHA256, key(), keyLength() - 2, P, value, valid, variant), 0);
  EXPECT_FALSE(valid);
  // A check value made from the first half of the password: key variant 3 of mode 3.
  ASSERT_EQ(ctx->makeCheckValue(ecAES256_HMAC256, key(), keyLength() / 2, 77, value), 0);
  ASSERT_EQ(ctx->checkPassword(ecAES256_HMAC256, key(), keyLength(), 77, value, valid, variant), 0);
  EXPECT_TRUE(valid);
  EXPECT_EQ(variant, 3u);
  EXPECT_EQ(ctx->makeCheckValue(ecAES256_HMAC256, key(), 0, 77, value), vrInvalidParameter);
}

}  // namespace
}  // namespace mv
