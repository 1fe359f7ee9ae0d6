// Allocation failures. This file replaces the global operator new of the
// storage test binary with one that a test can tell to fail on its own
// thread; unless told, it allocates as usual.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "storage/memory_host_file_system.h"
#include "storage/result_codes.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_test_util.h"
#include "storage/vault_api.h"

namespace {

// What the allocator is told on this thread: fail the allocation that many
// allocations from now (-1: none), and every allocation of one size (0: none).
thread_local int64_t tFailCountdown = -1;
thread_local size_t tFailSize = 0;

bool shouldFail(size_t size) {
  if (tFailSize != 0 && size == tFailSize) return true;
  if (tFailCountdown < 0) return false;
  return tFailCountdown-- == 0;
}

}  // namespace

// The replacements pair malloc with free themselves; the compiler sees only
// a delete calling free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (shouldFail(size)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace mv {
namespace {

// While it lives, allocations on this thread fail as told.
class FailingAllocations {
public:
  static FailingAllocations nth(int64_t n) { return FailingAllocations(n, 0); }
  static FailingAllocations ofSize(size_t size) { return FailingAllocations(-1, size); }
  ~FailingAllocations() {
    tFailCountdown = -1;
    tFailSize = 0;
  }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  // Whether the failure it was told to make is still ahead.
  static bool pending() { return tFailCountdown >= 0; }

private:
  FailingAllocations(int64_t n, size_t size) {
    tFailCountdown = n;
    tFailSize = size;
  }
};

// Whichever allocation of a new storage fails, the handle interface answers
// -19 (ENOMEM from the host file) and hands out no handle; nothing is thrown
// past it, and nothing it opened stays open.
TEST(AllocationFailure, EachFailureWhileCreatingIsOutOfMemory) {
  test::TempDir dir;
  const std::u16string name = dir.name("s.mrv");
  auto create = [&](VaultStorageHandle& s) {
    return VaultCreateStorage(name.c_str(), true, 1024, u"", s, u'\\', true, false);
  };
  int64_t n = 0;
  for (bool failed = true; failed; ++n) {
    ASSERT_LT(n, 5000) << "the create never succeeded";
    VaultStorageHandle s = nullptr;
    int32_t rc = 0;
    {
      auto failing = FailingAllocations::nth(n);
      EXPECT_NO_THROW(rc = create(s)) << n;
      failed = !FailingAllocations::pending();
    }
    if (!failed) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(VaultCloseStorage(s), 0);
      break;
    }
    EXPECT_TRUE(rc == vrOutOfMemory || rc == ENOMEM) << "allocation " << n << ": " << rc;
    EXPECT_EQ(s, nullptr);
    if (s) (void)VaultCloseStorage(s);
    // The host file was given back: the next create may have it.
    ASSERT_EQ(create(s), 0) << "after allocation " << n;
    EXPECT_EQ(VaultCloseStorage(s), 0);
  }
  EXPECT_GT(n, 10);
}

// The root directory's cache entry, made by the format, is allocated without
// throwing like every other cache entry: when it cannot be, the format gives
// -19 and leaves the context closed.
TEST(AllocationFailure, ACacheEntryTheFormatCannotMakeIsOutOfMemory) {
  test::MemoryHostFileSystem memory;
  auto ctx = CreateStorageContext();
  ASSERT_EQ(SetStorageFileSystem(*ctx, &memory), 0);
  int32_t rc = 0;
  {
    auto failing = FailingAllocations::ofSize(sizeof(PageCacheEntry));
    EXPECT_NO_THROW(rc = FormatStorageFile(*ctx, u"s.mrv", u"", true, 1024, u""));
  }
  EXPECT_EQ(rc, vrOutOfMemory);
  EXPECT_FALSE(ctx->open);
  EXPECT_EQ(ctx->hostFile, nullptr);
  ASSERT_EQ(FormatStorageFile(*ctx, u"s.mrv", u"", true, 1024, u""), 0);
  EXPECT_EQ(CloseStorageFile(*ctx), 0);
}

}  // namespace
}  // namespace mv
