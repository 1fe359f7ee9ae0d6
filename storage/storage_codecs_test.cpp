/*
 * Tests the installed codecs from end to end: data goes in through the storage layers, then the
 * raw pages of the file are inspected, and some are decoded by calling the block codec or the
 * cipher directly. StorageCodecsTest supplies a storage with one file and helpers that change its
 * compression or encryption inside an object transaction. HostCallbacksTest adds simple host
 * callbacks that record how they were called. Its parameterized subclasses repeat tests for both
 * byte orders, and for storages with and without transactions combined with plain and run-length
 * files.
 */
#include "storage/storage_codecs.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <set>
#include <string_view>
#include <tuple>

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

// A page of 1024 bytes has a 32-byte header, which leaves D = 992 bytes of data. Lengths given as
// multiples of D therefore fill whole pages.
constexpr uint32_t P = 1024, D = P - 32;

class StorageCodecsTest : public test::FilesTest {
protected:
  const std::u16string password = u"lantern";
  // The key is the password's UTF-16 code units taken as raw bytes, so the 7 letters make a key of
  // 14 bytes. Taking 2 off the length drops one letter.
  const uint8_t* key() const { return reinterpret_cast<const uint8_t*>(password.data()); }
  uint32_t keyLength() const { return uint32_t(password.size() * 2); }

  void SetUp() override {
    InstallStorageCodecs(*ctx);
    format(false);
    files->add(0);
    files->openAll();
  }
  // Copies the page as it lies in the file, so enciphered or compressed data shows up as stored:
  // page 3 is the bytes from 3072 up to 4096.
  std::vector<uint8_t> page(uint32_t index) {
    auto b = file();
    return std::vector<uint8_t>(b.begin() + size_t(index) * P, b.begin() + size_t(index + 1) * P);
  }
  uint32_t firstDataPage() {
    RecordPosition at;
    EXPECT_EQ(FindObjectRecord(files->file(0), rkFileData, 0, true, nullptr, at), 0);
    // The file data record holds the number of the first data page at offset 8. It is read before
    // ReleaseRecord, because the pointer leads into a page that is held until then.
    uint32_t first = loadLE32(at.record() + 8);
    int32_t rc = 0;
    ReleaseRecord(*ctx, at, rc);
    return first;
  }
  void setCompression(uint32_t kind) {
    StorageObject& o = files->file(0);
    std::lock_guard<StorageMutex> g(o.lock);
    ASSERT_EQ(BeginObjectTransaction(o), 0);
    // Level 6 with blocks of 2 pages, so a full block covers 2 * D = 1984 bytes of file data.
    ASSERT_EQ(SetObjectCompression(o, true, kind, 6, 2, nullptr, 0), 0);
    ASSERT_EQ(CommitObjectTransaction(o), 0);
  }
  // Returns the code instead of asserting, because some tests expect a refusal. A failed change is
  // rolled back, so the object is not left inside a transaction.
  int32_t setEncryption(uint32_t mode, const uint8_t* newKey, uint32_t newLength) {
    StorageObject& o = files->file(0);
    std::lock_guard<StorageMutex> g(o.lock);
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
  // Runs of 700 equal bytes, 4960 bytes in all: two full blocks and a last one of a single page,
  // all easy to compress.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 700);
  // A block that the data grows past is stored plain once; writing it
  // again compresses it.
  files->write(0, 0, data);
  files->write(0, 0, data);
  reopen();
  EXPECT_EQ(files->read(0), data);
  auto first = page(firstDataPage());
  // Offset 30 of a data page holds the count of compressed bytes stored in it. More than 4 means
  // there is something behind the length prefix, and less than D means that the whole block fitted
  // into its first page.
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
  // The length of 2993 bytes ends 17 bytes into a fourth page, so a short last block is covered
  // too. The odd byte at each multiple of 97 breaks up the runs.
  std::vector<uint8_t> data(3 * D + 17, 0xFF);
  for (size_t i = 0; i < data.size(); i += 97) data[i] = uint8_t(i);
  files->write(0, 0, data);
  files->write(0, 0, data);
  reopen();
  EXPECT_EQ(files->read(0), data);
  auto first = page(firstDataPage());
  // A count of 0 would mean that the block was stored plain, and the test would then prove nothing
  // about the run-length coder.
  EXPECT_GT(loadLE16(&first[30]), 0u);
}

TEST_F(StorageCodecsTest, EncryptedFileDataIsAesUnderItsUnitKeys) {
  const auto data = pattern(2 * D + 50, 3);
  files->write(0, 0, data);
  // Encryption without a key is refused, and the helper's rollback leaves the file ready for the
  // second attempt.
  EXPECT_EQ(setEncryption(ecAES256_HMAC256, nullptr, 0), vrInvalidParameter);
  ASSERT_EQ(setEncryption(ecAES256_HMAC256, key(), keyLength()), 0);
  reopen();
  StorageObject& o = files->file(0);
  FileHandle* h = nullptr;
  // The wrong password begins with the right one, so a check that compared no more than the
  // shorter length would let it through.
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
  // The page must differ from the plain data before it is deciphered in place; otherwise the
  // comparison at the end would also pass for data that had never been enciphered.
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
  // The slots are set while the page is still held, before the commit and the flush, so the page
  // is enciphered when it is written out.
  ctx->readSlot = ctx->writeSlot = CipherSlot{ecAES256_SHA256, std::vector<uint8_t>(key(), key() + keyLength()), 0};
  int32_t rc = 0;
  ReleaseStoragePage(*ctx, e, rc);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  ASSERT_EQ(FlushPageCache(*ctx), 0);

  auto raw = page(index);
  // The type at offset 0 reads the same with no key: the 32-byte header stays clear and the cipher
  // covers the D bytes behind it.
  EXPECT_EQ(loadLE16(&raw[0]), ptFileData);
  EXPECT_FALSE(std::equal(payload.begin(), payload.end(), raw.begin() + 32));
  CipherKey cipher;
  cipher.Mode = ecAES256_SHA256;
  cipher.Password = SecretBytes(key(), keyLength());
  // For a storage page the two units are the page size and the page's own index, where file data
  // uses the object id and the data page.
  ASSERT_EQ(DecryptData(cipher, &raw[32], D, P, index, nullptr), 0);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), raw.begin() + 32));

  std::vector<uint8_t> buffer(P);
  // With 0 the password counts as not accepted, and an enciphered page is refused. Pages 0 to 2
  // can still be read in that state.
  ctx->passwordAccepted = 0;
  EXPECT_EQ(ReadStoragePage(*ctx, buffer.data(), index), vrInvalidPassword);
  for (uint32_t clear : {0u, 1u, 2u}) EXPECT_EQ(ReadStoragePage(*ctx, buffer.data(), clear), 0) << clear;
  ctx->passwordAccepted = 255;
  ASSERT_EQ(ReadStoragePage(*ctx, buffer.data(), index), 0);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer.begin() + 32));
  // Back to plain slots, so that what follows in the fixture works without the key.
  ctx->readSlot = ctx->writeSlot = CipherSlot{};
}

// Takes a copy of the file before and after, and sorts the pages by type in between. A free page
// must come out as zeros with its own index, whatever it held. A used page must have changed in
// the file, yet read back through the new key exactly as it was.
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
  // Cutting the file from four data pages to one frees three. With fewer, the wiping below would
  // go untested.
  ASSERT_GE(freed.size(), 3u);
  // The read slot stays plain here: the pages are read as they are and written under the new key.
  ctx->writeSlot = CipherSlot{ecAES256_SHA256, std::vector<uint8_t>(key(), key() + keyLength()), 0};
  {
    std::lock_guard<StorageMutex> g(ctx->transactionsLock);
    ASSERT_EQ(ReencipherStoragePages(*ctx), 0);
  }
  // The file is now under the new key, so reads have to switch to it too.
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
    // Header pages of the objects 0 and 1 stay clear by design, so their bytes must be unchanged;
    // for the other used pages the comparison must fail.
    const bool clear = loadLE16(raw) == ptObjectHeader && loadLE32(raw + phOwner) <= 1;
    EXPECT_EQ(std::equal(raw + 32, raw + P, before.begin() + size_t(p) * P + 32), clear);
    ASSERT_EQ(ReadStoragePage(*ctx, buffer.data(), p), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), before.begin() + size_t(p) * P));
  }
  reopen();
  // The slots are set by hand again after the reopen, since nothing in this test stored the
  // password in the storage.
  ctx->readSlot = ctx->writeSlot = CipherSlot{ecAES256_SHA256, std::vector<uint8_t>(key(), key() + keyLength()), 0};
  auto expected = data;
  expected.resize(D);
  EXPECT_EQ(files->read(0), expected);
  // Closed here, while the slots still hold the key that the pages need.
  files->closeAll();
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
}

TEST_F(StorageCodecsTest, CheckValuesFindTheKeyVariant) {
  uint8_t value[32];
  ASSERT_EQ(ctx->makeCheckValue(ecAES256_SHA256, key(), keyLength(), P, value), 0);
  bool valid = false;
  // Starts at a value the check does not give, so the test sees that the hook sets it.
  uint32_t variant = 9;
  ASSERT_EQ(ctx->checkPassword(ecAES256_SHA256, key(), keyLength(), P, value, valid, variant), 0);
  EXPECT_TRUE(valid);
  EXPECT_EQ(variant, 3u);
  // One letter short is a wrong password, but not an error: the hook returns 0 and clears valid.
  ASSERT_EQ(ctx->checkPassword(ecAES256_SHA256, key(), keyLength() - 2, P, value, valid, variant), 0);
  EXPECT_FALSE(valid);
  // A check value made from the first half of the password: key variant 3 of mode 3.
  ASSERT_EQ(ctx->makeCheckValue(ecAES256_HMAC256, key(), keyLength() / 2, 77, value), 0);
  ASSERT_EQ(ctx->checkPassword(ecAES256_HMAC256, key(), keyLength(), 77, value, valid, variant), 0);
  EXPECT_TRUE(valid);
  EXPECT_EQ(variant, 3u);
  EXPECT_EQ(ctx->makeCheckValue(ecAES256_HMAC256, key(), 0, 77, value), vrInvalidParameter);
}

// ------------------------------------------------------------ host callbacks

// A "compression" for data made of equal byte pairs: a u32 length, then every
// other byte xored with 0x5A. Anything else does not compress.
int32_t pairCompress(void* user, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& outSize, int32_t level) {
  *static_cast<int32_t*>(user) = level;
  // Refuses an odd length, or a result that does not fit, before anything is written. A block of
  // 1984 bytes becomes 4 + 992 = 996 bytes.
  if (n % 2 || 4 + n / 2 > outSize) return 1;
  for (uint32_t i = 0; i < n; i += 2)
    if (in[i] != in[i + 1]) return 1;
  storeLE32(out, n);
  for (uint32_t i = 0; i < n / 2; ++i) out[4 + i] = in[2 * i] ^ 0x5A;
  outSize = 4 + n / 2;
  return 0;
}

int32_t pairExpand(void*, const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& outSize) {
  if (n < 4) return 1;
  const uint32_t length = loadLE32(in);
  // The length in the block is checked against the room for the output and against the input
  // present. For the block above, 1984 must fit the room and 996 bytes must be there.
  if (length % 2 || length > outSize || 4 + length / 2 > n) return 1;
  for (uint32_t i = 0; i < length / 2; ++i) out[2 * i] = out[2 * i + 1] = in[4 + i] ^ 0x5A;
  outSize = length;
  return 0;
}

// Hashes with OpenSSL directly, apart from the cipher layer, so the expected values do not come
// from the code under test.
std::vector<uint8_t> sha256(const uint8_t* data, uint32_t count) {
  std::vector<uint8_t> hash(32);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data, count, hash.data(), &length, EVP_sha256(), nullptr), 1);
  return hash;
}

// A keystream cipher whose bytes depend on the key and on both unit numbers.
int32_t unitXor(void* user, const uint8_t* key, uint32_t keyLength, uint8_t* data, uint32_t length, uint32_t a,
                uint32_t b) {
  // Notes the units of each call in the list that the test passes as user. Since xor undoes
  // itself, the same function serves to encipher and to decipher; it needs a key of at least one
  // byte.
  static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(user)->emplace_back(a, b);
  for (uint32_t i = 0; i < length; ++i) data[i] ^= uint8_t(key[i % keyLength] + a * 7 + b * 13 + i);
  return 0;
}

// The three install helpers are separate, so that a test can leave one set of callbacks out and
// see what is refused. The callbacks write into the members here through the user pointer, which
// ties them to the life of the fixture.
class HostCallbacksTest : public StorageCodecsTest {
protected:
  int32_t levelSeen = -1;
  std::vector<std::pair<uint32_t, uint32_t>> units;

  void installCompression() {
    ctx->compressionHandlers = StorageCompressionCallbacks{&levelSeen, pairCompress, pairExpand};
  }
  void installCipher() {
    ctx->cipherHandlers = StorageCipherCallbacks{&units, unitXor, unitXor};
  }
  void installHash() {
    ctx->hashHandlers.calculate = [](void*, const uint8_t* data, uint32_t count, uint8_t* hash) {
      auto h = sha256(data, count);
      std::memcpy(hash, h.data(), h.size());
      return 0;
    };
    ctx->hashHandlers.validate = [](void*, const uint8_t* data, uint32_t count, const uint8_t* hash, bool& valid) {
      // Validation hashes the candidate key again and compares all 32 bytes with the stored value.
      valid = sha256(data, count) == std::vector<uint8_t>(hash, hash + 32);
      return 0;
    };
  }
  void setCustomCompression() {
    StorageObject& o = files->file(0);
    std::lock_guard<StorageMutex> g(o.lock);
    ASSERT_EQ(BeginObjectTransaction(o), 0);
    // Level 7 differs from the 6 used elsewhere, so seeing 7 in the callback proves that it was
    // passed through.
    ASSERT_EQ(SetObjectCompression(o, true, crCustom, 7, 2, nullptr, 0), 0);
    ASSERT_EQ(CommitObjectTransaction(o), 0);
  }
  // Reads the whole file through a handle opened with the password.
  int32_t readAll(std::u16string_view pw, std::vector<uint8_t>& out) {
    StorageObject& o = files->file(0);
    uint64_t size = 0;
    int32_t rc = GetObjectSize(o, size);
    FileHandle* h = nullptr;
    if (rc == 0)
      rc = OpenObjectHandle(o, nullptr, u"/f", true, false, false, false, 0,
                            reinterpret_cast<const uint8_t*>(pw.data()), uint32_t(pw.size() * 2), h);
    // When the open fails there is no handle to close, and out keeps its old contents.
    if (rc != 0) return rc;
    out.assign(size_t(size), 0);
    uint32_t done = 0;
    rc = ReadStorageFileData(*h, out.data(), uint32_t(out.size()), done);
    out.resize(done);
    // The handle is closed and freed even after a failed read. A failure to close is reported only
    // if the read itself went well.
    keepFirstFailure(rc, CloseFileHandle(*h, false));
    FreeFileHandle(h);
    return rc;
  }
};

std::vector<uint8_t> pairData(uint32_t length) {
  std::vector<uint8_t> data(length);
  // Both bytes of a pair come out equal, because i / 2 is the same for them and i / 300 changes at
  // even positions only. That is the kind of data pairCompress accepts; it begins 0, 0, 7, 7.
  for (uint32_t i = 0; i < length; ++i) data[i] = uint8_t((i / 2) * 7 + (i / 300));
  return data;
}

TEST_F(HostCallbacksTest, CustomCompressionStoresWhatTheCallbackMakes) {
  installCompression();
  setCustomCompression();
  const auto data = pairData(3 * D + 40);
  files->write(0, 0, data);
  files->write(0, 0, data);
  reopen();
  EXPECT_EQ(files->read(0), data);
  EXPECT_EQ(levelSeen, 7);
  // The first block (two pages) is stored as the callback framed it: 4 + D
  // bytes, a full first page and 4 bytes in the next.
  auto first = page(firstDataPage());
  EXPECT_EQ(loadLE16(&first[30]), D);
  // The block goes on in the page that phNext names, and that page counts its own share: 996 = 992
  // + 4.
  EXPECT_EQ(loadLE16(&page(loadLE32(&first[phNext]))[30]), 4u);
  EXPECT_EQ(loadLE32(&first[32]), 2 * D);
  // The packed bytes start behind the page header and the 4-byte length, at offset 36. Two source
  // bytes make one, so offset 37 comes from data[2].
  EXPECT_EQ(first[36], data[0] ^ 0x5A);
  EXPECT_EQ(first[37], data[2] ^ 0x5A);

  // Without the callbacks such a block cannot be read.
  ctx->compressionHandlers = {};
  reopen();
  std::vector<uint8_t> out;
  // The codec itself answers vrNoCompressionHandlers, but a reader of the file gets
  // vrCompressedCorrupted.
  EXPECT_EQ(readAll(u"", out), vrCompressedCorrupted);
}

TEST_F(HostCallbacksTest, WithoutCompressionCallbacksBlocksAreStoredPlain) {
  setCustomCompression();
  uint8_t in[8] = {1, 1, 2, 2, 3, 3, 4, 4}, out[64];
  for (bool encode : {true, false}) {
    uint32_t room = sizeof out;
    EXPECT_EQ(ctx->blockCodec(crCustom, 6, encode, in, sizeof in, out, room), vrNoCompressionHandlers) << encode;
  }
  const auto data = pairData(3 * D);
  files->write(0, 0, data);
  files->write(0, 0, data);
  reopen();
  // A count of 0 marks a block stored plain, which is why the file can be read without any
  // callback.
  EXPECT_EQ(loadLE16(&page(firstDataPage())[30]), 0);
  EXPECT_EQ(files->read(0), data);
  // A callback that fails leaves the block plain as well.
  ctx->compressionHandlers.compress = [](void*, const uint8_t*, uint32_t, uint8_t*, uint32_t&, int32_t) { return 5; };
  files->write(0, 0, data);
  reopen();
  EXPECT_EQ(loadLE16(&page(firstDataPage())[30]), 0);
  EXPECT_EQ(files->read(0), data);
}

TEST_F(HostCallbacksTest, CustomCheckValuesComeFromTheHashCallbacks) {
  installCipher();
  const auto data = pattern(2 * D + 10, 5);
  files->write(0, 0, data);
  // The cipher callbacks alone are not enough, since the check value of a custom mode comes from
  // the hash callbacks.
  EXPECT_EQ(setEncryption(ecCustom256, key(), keyLength()), vrNoEncryptionHandlers);
  installHash();
  ASSERT_EQ(setEncryption(ecCustom256, key(), keyLength()), 0);
  std::vector<uint8_t> record;
  ASSERT_EQ(ReadObjectRecord(files->file(0), rkFileEncryption, 0, record), 0);
  // The record is the 4-byte mode followed by the 32-byte hash.
  ASSERT_EQ(record.size(), 36u);
  EXPECT_EQ(loadLE32(record.data()), ecCustom256);
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 4, record.end()), sha256(key(), keyLength()));

  std::vector<uint8_t> out;
  EXPECT_EQ(readAll(password, out), 0);
  EXPECT_EQ(out, data);
  // The last letter differs in case alone, which must be enough to refuse it.
  EXPECT_EQ(readAll(u"lanterN", out), vrInvalidPassword);
  struct Case {
    const char* name;
    std::function<int32_t(void*, const uint8_t*, uint32_t, const uint8_t*, bool&)> validate;
    int32_t expected;
  };
  // The password is right in all three cases, so the callback decides the outcome: doing nothing
  // leaves valid false, an error outweighs a valid that was set to true, and no callback at all
  // has its own code.
  const Case cases[] = {
      {"valid starts false", [](void*, const uint8_t*, uint32_t, const uint8_t*, bool&) { return 0; },
       vrInvalidPassword},
      {"a failing callback", [](void*, const uint8_t*, uint32_t, const uint8_t*, bool& valid) {
         valid = true;
         return 3;
       },
       vrInvalidPassword},
      {"no callback", nullptr, vrNoEncryptionHandlers},
  };
  for (const Case& c : cases) {
    ctx->hashHandlers.validate = c.validate;
    EXPECT_EQ(readAll(password, out), c.expected) << c.name;
  }
}

class CustomCipherUnitsTest : public HostCallbacksTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    // Set before the base SetUp, because the storage is formatted there and takes its byte order
    // from the context.
    ctx->bigEndian = GetParam();
    HostCallbacksTest::SetUp();
  }
};

TEST_P(CustomCipherUnitsTest, FileDataUnitsAreTheObjectIdAndDataPage) {
  installCipher();
  installHash();
  const auto data = pattern(3 * D, 9);
  files->write(0, 0, data);
  ASSERT_EQ(setEncryption(ecCustom256, key(), keyLength()), 0);
  const uint32_t id = files->file(0).id;
  // In a big-endian storage the callback sees the units with their bytes swapped: data page 1
  // arrives as 0x01000000.
  auto order = [](uint32_t v) { return GetParam() ? swap32(v) : v; };
  // Collected into a set, because the same page may pass through the cipher more than once and the
  // test is about which units occur.
  std::set<std::pair<uint32_t, uint32_t>> seen(units.begin(), units.end());
  EXPECT_EQ(seen, (std::set<std::pair<uint32_t, uint32_t>>{{order(id), order(0)}, {order(id), order(1)},
                                                            {order(id), order(2)}}));
  std::vector<uint8_t> out;
  reopen();
  EXPECT_EQ(readAll(password, out), 0);
  EXPECT_EQ(out, data);

  // Storage pages: the page size and the page's own index, in either order.
  units.clear();
  std::vector<uint8_t> buffer(P);
  // The page was never enciphered, so its contents are not compared; the read is there to make the
  // cipher callback run once.
  ctx->readSlot = CipherSlot{ecCustom256, std::vector<uint8_t>(key(), key() + keyLength()), 0};
  ctx->passwordAccepted = 255;
  const uint32_t index = firstDataPage();
  ASSERT_EQ(ReadStoragePage(*ctx, buffer.data(), index), 0);
  EXPECT_EQ(units, (std::vector<std::pair<uint32_t, uint32_t>>{{P, index}}));
  ctx->readSlot = CipherSlot{};
}

INSTANTIATE_TEST_SUITE_P(Storage, CustomCipherUnitsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

// ------------------------------------------------------------ wiping

constexpr std::string_view kMarker = "plaintext-marker-7Q2";

// Each page of data starts with the marker; the rest is zeros, so run-length
// coding keeps the marker as it is.
std::vector<uint8_t> markedData(uint32_t pages) {
  std::vector<uint8_t> data(size_t(pages) * D, 0);
  // The marker takes bytes 5 to 24 of each page's data, which keeps it whole within one page.
  for (uint32_t p = 0; p < pages; ++p) std::memcpy(&data[size_t(p) * D + 5], kMarker.data(), kMarker.size());
  return data;
}

bool holdsMarker(const std::vector<uint8_t>& bytes) {
  // Searches the whole file, free pages included, so text left in a page that was given up is
  // found as well.
  return std::search(bytes.begin(), bytes.end(), kMarker.begin(), kMarker.end()) != bytes.end();
}

// transactions, compression of the file before it is encrypted
class WipeTest : public HostCallbacksTest, public ::testing::WithParamInterface<std::tuple<bool, uint32_t>> {
protected:
  // Replaces the base SetUp instead of calling it, because that one formats without transactions
  // and here the parameter decides.
  void SetUp() override {
    InstallStorageCodecs(*ctx);
    format(std::get<0>(GetParam()));
    files->add(0);
    files->openAll();
  }
  // Written once, the blocks are stored plain; encrypting compresses them
  // into fewer pages.
  std::vector<uint8_t> writeMarkedFile(uint32_t length = 6 * D) {
    const uint32_t kind = std::get<1>(GetParam());
    if (kind != crNoCompression) setCompression(kind);
    auto data = markedData(6);
    // Cut to 300 bytes, the data still holds the first marker complete.
    data.resize(length);
    files->write(0, 0, data);
    reopen();
    return data;
  }
};

TEST_P(WipeTest, NoPlaintextRemainsOnceAFileIsEncrypted) {
  // Paged blocks, and a small file kept in its header page.
  for (uint32_t length : {6 * D, 300u}) {
    SCOPED_TRACE(length);
    const auto data = writeMarkedFile(length);
    // Checked before encrypting: if the marker were not in the file at this point, its absence
    // later would show nothing.
    ASSERT_TRUE(holdsMarker(file()));
    ASSERT_EQ(setEncryption(ecAES256_SHA256, key(), keyLength()), 0);
    reopen();
    EXPECT_FALSE(holdsMarker(file()));
    std::vector<uint8_t> out;
    EXPECT_EQ(readAll(password, out), 0);
    EXPECT_EQ(out, data);
    // The next round starts from a new storage.
    files->closeAll();
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    SetUp();
  }
}

// The encryption itself succeeds and is then undone. The file must read back without a password,
// so neither enciphered data nor the new check value may remain in effect.
TEST_P(WipeTest, ARolledBackEncryptionLeavesThePlainFile) {
  const auto data = writeMarkedFile();
  {
    StorageObject& o = files->file(0);
    std::lock_guard<StorageMutex> g(o.lock);
    ASSERT_EQ(BeginObjectTransaction(o), 0);
    ASSERT_EQ(SetObjectEncryption(o, true, ecAES256_SHA256, nullptr, 0, key(), keyLength()), 0);
    RollbackObjectTransaction(o);
  }
  reopen();
  EXPECT_EQ(files->read(0), data);
}

INSTANTIATE_TEST_SUITE_P(Storage, WipeTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(crNoCompression, crRLE)),
                         [](const auto& info) {
                           // The four combinations get names such as JournalRunLength or
                           // InPlacePlain.
                           return std::string(std::get<0>(info.param) ? "Journal" : "InPlace") +
                                  (std::get<1>(info.param) == crRLE ? "RunLength" : "Plain");
                         });

TEST_F(HostCallbacksTest, ChangingTheCompressionOfAnEncryptedFileKeepsItsData) {
  const auto data = markedData(5);
  files->write(0, 0, data);
  ASSERT_EQ(setEncryption(ecAES256_HMAC256, key(), keyLength()), 0);
  // Each round starts from the result of the one before, so the data goes from plain to
  // run-length, on to zlib and back to uncompressed blocks, encrypted all the while.
  for (uint32_t kind : {crRLE, crZLib, crNoCompression}) {
    SCOPED_TRACE(kind);
    StorageObject& o = files->file(0);
    {
      std::lock_guard<StorageMutex> g(o.lock);
      ASSERT_EQ(BeginObjectTransaction(o), 0);
      // Recompressing means reading the data, so it needs the password. The refusal leaves the
      // transaction usable, and the right key succeeds in it straight after.
      EXPECT_EQ(SetObjectCompression(o, true, kind, 6, 2, key(), keyLength() - 2), vrInvalidPassword);
      ASSERT_EQ(SetObjectCompression(o, true, kind, 6, 2, key(), keyLength()), 0);
      ASSERT_EQ(CommitObjectTransaction(o), 0);
      EXPECT_EQ(o.readKey.mode, ecNoEncryption);  // no keys kept without a handle
    }
    reopen();
    // The data is in the clear between the two codings; this shows that none of it was written to
    // the file that way.
    EXPECT_FALSE(holdsMarker(file()));
    std::vector<uint8_t> out;
    EXPECT_EQ(readAll(password, out), 0);
    EXPECT_EQ(out, data);
  }
}

}  // namespace
}  // namespace mv
