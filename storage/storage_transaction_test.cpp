/*
 * Drives storage transactions over an in-memory host file and reads its raw bytes back to see what
 * a commit, a rollback, an eviction or a recovery leaves there. Data pages carry a pattern
 * computed from page number and version, so stale or misplaced content shows up at once. The
 * fixture tests build single situations by hand. The crash sweep replays a fixed workload through
 * a fault-injecting file, reopens the plain disk and compares the catalog page with the states a
 * crash may leave. The model test runs random transactions against a map of committed versions.
 * Throughout, a page obtained from the storage is released or freed before its transaction ends.
 */
#include "storage/storage_transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "storage/byte_order.h"
#include "storage/crash_sweep_test_support.h"
#include "storage/fault_host_file.h"
#include "storage/memory_host_file_system.h"
#include "storage/page_format.h"
#include "storage/page_store.h"
#include "storage/result_codes.h"
#include "storage/storage_invariants.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_test_util.h"

namespace mv {
namespace {

// The page size in bytes. At 1024 a map page covers 512 pages and a journal index page holds 126
// pairs, so tests pass both limits with little data.
constexpr uint32_t P = 1024;
constexpr uint32_t kOwner = 7;

// Leaves the first 32 bytes alone except for the owner, because the storage keeps its own fields
// there. Each word after that mixes page, version and offset modulo 2^32: page 5, version 2,
// offset 32 gives 5000015 + 15838 + 32 = 5015885.
void fillData(uint8_t* d, uint32_t page, uint32_t version) {
  storeLE32(d + phOwner, kOwner);
  for (uint32_t i = 32; i < P; i += 4) storeLE32(d + i, page * 1000003u + version * 7919u + i);
}

// Compares only the words from byte 32 on. Owner, pending type and own index are not covered, so
// tests that care about them read those fields separately.
bool dataMatches(const uint8_t* d, uint32_t page, uint32_t version) {
  for (uint32_t i = 32; i < P; i += 4)
    if (loadLE32(d + i) != page * 1000003u + version * 7919u + i) return false;
  return true;
}

uint16_t mapEntry(const std::vector<uint8_t>& file, uint32_t page, bool bigEndian = false) {
  // A map page describes P / 2 pages with two bytes each and sits at the start of the range it
  // describes. Page 600 is therefore found in page 512, at byte 512 * 1024 + 88 * 2 = 524464 of
  // the file.
  uint32_t half = P / 2;
  const uint8_t* at = &file[(page / half) * half * P + (page % half) * 2];
  return bigEndian ? loadBE16(at) : loadLE16(at);
}

// Pages of a storage as the tests see them: data pages (type 34, owner 7)
// listed with their versions in one catalog page (type 33).
using State = std::map<uint32_t, uint32_t>;

// Applies numbered transactions whose effect depends only on the number and the state before, so a
// run can be repeated exactly with a crash at another place. The catalog is rewritten in the same
// transaction as the data pages, which lets a reader tell from it which transaction the storage
// holds.
class PageWorkload {
public:
  explicit PageWorkload(StorageContext& c) : c_(c) {}

  // Replaces state with the pairs stored in the catalog page. It reads without a transaction, and
  // on a failed lookup state keeps its old content.
  int32_t readCatalog(uint32_t catalog, State& state) {
    PageCacheEntry* e = nullptr;
    int32_t rc = GetStoragePage(c_, catalog, ptEntryTable, e, true, false, kOwner, nullptr);
    if (rc != 0) return rc;
    state.clear();
    uint32_t n = loadLE32(e->data() + 32);
    // The second condition keeps the read inside the page whatever count is stored there: with
    // 1024 bytes, at most 123 pairs fit after byte 36.
    for (uint32_t i = 0; i < n && 36 + 8 * i + 8 <= P; ++i)
      state[loadLE32(e->data() + 36 + 8 * i)] = loadLE32(e->data() + 40 + 8 * i);
    ReleaseStoragePage(c_, e, rc);
    return rc;
  }

  // Transaction t: rewrites two pages, adds two (odd t), frees one (t % 3 == 0)
  // and rewrites the catalog. intended is the state it commits.
  int32_t run(uint32_t t, uint32_t catalog, const State& before, State& intended) {
    StorageTransaction* tx = nullptr;
    int32_t rc = BeginStorageTransaction(c_, tx, tkChange);
    if (rc != 0) return rc;
    // Filled in before anything is written and then updated by change(), so the caller knows the
    // state being committed even when the commit returns an error.
    intended = before;
    rc = change(t, tx, intended);
    PageCacheEntry* cat = nullptr;
    // Catalog number 0 asks for a new page; the caller then takes its number from catalog() and
    // passes it to later runs. The step is skipped if change() failed.
    if (rc == 0) rc = catalog == 0 ? NewStoragePage(c_, ptEntryTable, cat, tx)
                                   : GetStoragePage(c_, catalog, ptEntryTable, cat, true, false, kOwner, tx);
    if (rc == 0) {
      catalog_ = cat->page;
      uint8_t* d = cat->data();
      storeLE32(d + phOwner, kOwner);
      storeLE32(d + 32, uint32_t(intended.size()));
      uint32_t i = 0;
      for (auto [page, version] : intended) {
        storeLE32(d + 36 + 8 * i, page);
        // The increment sits in the second store, so both halves of a pair use the same i: pair 1
        // goes to bytes 44 and 48.
        storeLE32(d + 40 + 8 * i++, version);
      }
      rc = MarkPageModified(c_, cat, tx);
      ReleaseStoragePage(c_, cat, rc);
    }
    // Only failures before the commit are rolled back here. A failed commit has already rolled
    // back and removed the transaction record, so its result is returned without touching tx
    // again.
    if (rc != 0) {
      RollbackStorageTransaction(c_, tx);
      return rc;
    }
    return CommitStorageTransaction(c_, tx);
  }
  uint32_t catalog() const { return catalog_; }

private:
  // Updates state alongside the pages. Starting from an empty state, transactions 0 to 6 leave 2,
  // 4, 4, 5, 5, 7 and 6 data pages.
  int32_t change(uint32_t t, StorageTransaction* tx, State& state) {
    int32_t rc = 0;
    int rewritten = 0;
    for (auto& [page, version] : state) {
      // The map is ordered by page number, so the two lowest pages are the ones rewritten each
      // time. Versions are set to t, which makes the states before and after any transaction from
      // 1 on differ.
      if (rewritten++ == 2) break;
      PageCacheEntry* e = nullptr;
      rc = GetStoragePage(c_, page, ptFileData, e, true, false, kOwner, tx);
      if (rc != 0) return rc;
      version = t;
      fillData(e->data(), page, t);
      rc = MarkPageModified(c_, e, tx);
      ReleaseStoragePage(c_, e, rc);
      if (rc != 0) return rc;
    }
    // Transaction 0 is even but must add pages too, since it starts from nothing and the later
    // ones need something to rewrite.
    for (int i = 0; i < (t % 2 == 1 || t == 0 ? 2 : 0); ++i) {
      PageCacheEntry* e = nullptr;
      rc = NewStoragePage(c_, ptFileData, e, tx);
      if (rc != 0) return rc;
      // A new page is filled without a MarkPageModified call, unlike the existing pages above,
      // which need one after their content is changed.
      fillData(e->data(), e->page, t);
      state[e->page] = t;
      ReleaseStoragePage(c_, e, rc);
      if (rc != 0) return rc;
    }
    // Runs after the additions, so the highest page may be one this same transaction has just
    // made; both freeing an old page and freeing a new one are legitimate here. More than two
    // pages must exist, so the state never empties.
    if (t % 3 == 0 && state.size() > 2) {
      uint32_t page = state.rbegin()->first;
      PageCacheEntry* e = nullptr;
      rc = GetStoragePage(c_, page, ptFileData, e, true, false, kOwner, tx);
      // No release follows: FreeStoragePage takes the place of it for the entry it is given.
      if (rc == 0) rc = FreeStoragePage(c_, e, tx);
      state.erase(page);
    }
    return rc;
  }

  StorageContext& c_;
  // Set once a run has obtained its catalog page, before the commit is known to have succeeded; 0
  // until then.
  uint32_t catalog_ = 0;
};

class TransactionTest : public ::testing::Test {
protected:
  // Declared before ctx because the initializer of ctx uses it, and so that it is destroyed after
  // the context that works on it.
  test::MemoryHostFileSystem disk;
  std::u16string name = u"s.mrv";
  // These tests lay pages out by hand: no automatic compaction moves them.
  std::unique_ptr<StorageContext> ctx = [this] {
    auto c = test::contextOn(disk);
    SetStorageAutoCompact(*c, 0);
    return c;
  }();

  void format(bool transactions) {
    // The mode is chosen before formatting. Tests that loop over both modes close the storage
    // first and then come through here again.
    ASSERT_EQ(SetStorageUseTransactions(*ctx, transactions), 0);
    ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u""), 0);
  }
  std::vector<uint8_t> file() { return disk.bytes(name); }
  // Commits in a transaction of its own, so the page is already part of the stored state when the
  // transaction under test starts. The checks are EXPECT because an ASSERT returns without a value
  // and cannot be used in a function that returns one.
  uint32_t makeData(uint32_t version) {
    StorageTransaction* t = nullptr;
    EXPECT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    PageCacheEntry* e = nullptr;
    EXPECT_EQ(NewStoragePage(*ctx, ptFileData, e, t), 0);
    fillData(e->data(), e->page, version);
    uint32_t page = e->page;
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
    EXPECT_EQ(CommitStorageTransaction(*ctx, t), 0);
    return page;
  }
  // The entry stays held until release() is called on it. Passing a transaction asks for the page
  // on its behalf; nullptr is a plain read.
  PageCacheEntry* get(uint32_t page, StorageTransaction* t) {
    PageCacheEntry* e = nullptr;
    EXPECT_EQ(GetStoragePage(*ctx, page, ptFileData, e, true, false, kOwner, t), 0);
    return e;
  }
  void release(PageCacheEntry* e) {
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
    EXPECT_EQ(rc, 0);
  }
  // The order matters: the page is obtained for t, changed, marked as modified by t and only then
  // released, so the change belongs to t before the cache may let go of the entry.
  void rewrite(uint32_t page, uint32_t version, StorageTransaction* t) {
    PageCacheEntry* e = get(page, t);
    fillData(e->data(), page, version);
    EXPECT_EQ(MarkPageModified(*ctx, e, t), 0);
    release(e);
  }
  void expectNoJournalPages() {
    auto b = file();
    // Map pages are skipped because their entries do not describe ordinary pages. An entry of
    // ptTransactionList or above counts as a journal page left behind.
    for (uint32_t page = 1; page < b.size() / P; ++page)
      if (!IsMapPageIndex(page, P)) {
        EXPECT_LT(mapEntry(b, page), ptTransactionList) << page;
      }
  }
};

TEST_F(TransactionTest, WithoutTransactionsACommitWritesInPlace) {
  format(false);
  uint32_t page = makeData(1);
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  rewrite(page, 2, t);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  auto b = file();
  EXPECT_TRUE(dataMatches(&b[page * P], page, 2));
  EXPECT_EQ(loadLE16(&b[page * P + 2]), 0);  // no pending type without transactions
  expectNoJournalPages();
}

TEST_F(TransactionTest, WithTransactionsThreePagesUseOneListPageThatIsFreedAgain) {
  format(true);
  uint32_t pages[3] = {makeData(1), makeData(1), makeData(1)};
  uint32_t countBefore = ctx->pageCount;
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  for (uint32_t page : pages) rewrite(page, 2, t);
  // Three changed pages still fit the one list page reserved for them; the count is read before
  // the commit because the record is gone afterwards.
  EXPECT_EQ(t->reservedLists, 1u);
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  auto b = file();
  for (uint32_t page : pages) {
    EXPECT_TRUE(dataMatches(&b[page * P], page, 2));
    EXPECT_EQ(loadLE16(&b[page * P + 2]), 0);
  }
  // Index page 3 keeps its pairs from byte 12 on. Zeros there show that the commit took its pair
  // out again once the pages were in place.
  for (uint32_t j = 0; j < (P - 12) / 8; ++j) EXPECT_EQ(loadLE32(&b[3 * P + 12 + 4 * j]), 0u);
  // Only the header, root, index and the data pages are in use: list page
  // and shadows are free again.
  for (uint32_t page = 4; page < ctx->pageCount; ++page) {
    bool data = std::find(std::begin(pages), std::end(pages), page) != std::end(pages);
    if (!IsMapPageIndex(page, P)) {
      EXPECT_EQ(mapEntry(b, page), data ? ptFileData : 0) << page;
    }
  }
  EXPECT_GE(ctx->pageCount, countBefore);
}

TEST_F(TransactionTest, RollbackLeavesNoTrace) {
  for (bool transactions : {false, true}) {
    format(transactions);
    uint32_t old = makeData(1);
    auto before = file();
    StorageTransaction* t = nullptr;
    ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    rewrite(old, 2, t);
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(NewStoragePage(*ctx, ptFileData, e, t), 0);
    uint32_t made = e->page;
    fillData(e->data(), made, 2);
    release(e);
    // Gives the storage a chance to write changed pages before the rollback, so the test covers
    // undoing what has reached the disk and not just dropping cached copies.
    ASSERT_EQ(FlushPageCache(*ctx), 0);  // written early where allowed
    RollbackStorageTransaction(*ctx, t);
    ASSERT_EQ(FlushPageMap(*ctx), 0);
    auto b = file();
    EXPECT_TRUE(dataMatches(&b[old * P], old, 1));
    EXPECT_EQ(mapEntry(b, made), 0);
    // The file need not have grown as far as the new page. If it has, the page must be back to a
    // free one: type 0 and its own number at byte 4.
    if (made * P < b.size()) {
      EXPECT_EQ(loadLE16(&b[made * P]), 0);
      EXPECT_EQ(loadLE32(&b[made * P + 4]), made);
    }
    // Looks through the cache as well as at the file, since a changed copy left in memory would
    // show version 2 here although the disk is right.
    PageCacheEntry* again = get(old, nullptr);
    EXPECT_TRUE(dataMatches(again->data(), old, 1));
    release(again);
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
  }
}

// Without a journal, a changed page that existed before the transaction never
// reaches the disk before the commit, however small the cache; new pages may.
TEST_F(TransactionTest, WithoutJournalEvictionKeepsChangedOldPagesForTheCommit) {
  format(false);
  std::vector<uint32_t> others;
  for (int i = 0; i < 8; ++i) others.push_back(makeData(1));
  uint32_t old = makeData(1);
  // With room for two pages, reading the eight others below pushes the cache well past its
  // capacity while the transaction is still active. That is what tempts it to write out both the
  // changed old page and the new one.
  ctx->cacheCapacity = 2;
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  rewrite(old, 2, t);
  PageCacheEntry* e = nullptr;
  ASSERT_EQ(NewStoragePage(*ctx, ptFileData, e, t), 0);
  uint32_t made = e->page;
  fillData(e->data(), made, 2);
  release(e);
  for (uint32_t page : others) release(get(page, nullptr));
  auto during = file();
  EXPECT_TRUE(dataMatches(&during[old * P], old, 1));
  // The new page may be written early because nothing on disk names it yet, whereas overwriting
  // the old one would destroy the only copy a rollback could return to.
  EXPECT_TRUE(dataMatches(&during[made * P], made, 2));
  RollbackStorageTransaction(*ctx, t);
  auto after = file();
  EXPECT_TRUE(dataMatches(&after[old * P], old, 1));
  PageCacheEntry* again = get(old, nullptr);
  EXPECT_TRUE(dataMatches(again->data(), old, 1));
  release(again);

  // The same pressure again, this time ending in a commit: the old page held back in memory must
  // still be there to be written.
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  rewrite(old, 3, t);
  for (uint32_t page : others) release(get(page, nullptr));
  ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
  EXPECT_TRUE(dataMatches(&file()[old * P], old, 3));
}

// Without a journal, the new pages a long transaction has written leave its
// chain, so it holds a bounded cache; one changed again is written early
// again, the old page still waits for the commit, and a rollback frees every
// new page all the same.
TEST_F(TransactionTest, WithoutJournalWrittenNewPagesLeaveTheChainAndStillRollBack) {
  // Large enough that a chain or cache growing with the number of pages made would go far beyond
  // the limit of 1100 checked below.
  constexpr uint32_t kMade = 3000;
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    format(false);
    const uint32_t old = makeData(1);
    ctx->cacheCapacity = 8;
    StorageTransaction* t = nullptr;
    ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    rewrite(old, 2, t);
    std::vector<uint32_t> made;
    int32_t longest = 0;
    for (uint32_t n = 0; n < kMade; ++n) {
      PageCacheEntry* e = nullptr;
      ASSERT_EQ(NewStoragePage(*ctx, ptFileData, e, t), 0);
      fillData(e->data(), e->page, 2);
      made.push_back(e->page);
      release(e);
      // Called after each release, since only pages already written and held by nobody can leave
      // the chain.
      SettleWrittenTransactionPages(*ctx, *t);
      // The peak is recorded, as the chain length at the end alone would not show how far it grew
      // between two settlings.
      longest = std::max(longest, t->pageCount);
    }
    EXPECT_LT(longest, 1100);
    EXPECT_LT(ctx->cacheIndex.entries().size(), 1100u);
    EXPECT_FALSE(t->settledRuns.empty());
    // A settled page changed again.
    const uint32_t again = made.front();
    // The first page made has long left the chain, so this makes it join again. It must return as
    // a page made by the transaction: written early like a new one, and freed if the transaction
    // is rolled back.
    rewrite(again, 3, t);
    ASSERT_EQ(FlushPageCache(*ctx), 0);  // written early where allowed
    EXPECT_TRUE(CheckStorageInvariants(*ctx).empty());
    auto during = file();
    EXPECT_TRUE(dataMatches(&during[old * P], old, 1));
    EXPECT_TRUE(dataMatches(&during[again * P], again, 3));
    // Half of the last number falls well inside the run of new pages, so this looks at one that
    // was written early and not touched since.
    EXPECT_TRUE(dataMatches(&during[made.back() / 2 * P], made.back() / 2, 2));
    if (commit) {
      ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
    } else {
      RollbackStorageTransaction(*ctx, t);
    }
    ASSERT_EQ(FlushPageMap(*ctx), 0);
    EXPECT_TRUE(CheckStorageInvariants(*ctx).empty());
    auto b = file();
    EXPECT_TRUE(dataMatches(&b[old * P], old, commit ? 2 : 1));
    // Counts mismatches instead of checking page by page, so a general failure gives one message
    // and not thousands. After a rollback a page must be free in the map, have type 0 on disk and
    // be gone from the cache.
    size_t wrong = 0;
    for (uint32_t page : made) {
      if (commit)
        wrong += mapEntry(b, page) != ptFileData || !dataMatches(&b[page * P], page, page == again ? 3 : 2);
      else
        wrong += mapEntry(b, page) != 0 || loadLE16(&b[page * P]) != 0 || IsStoragePageCached(*ctx, page);
    }
    EXPECT_EQ(wrong, 0u);
    // The storage goes on: a page made now takes a freed one after a rollback.
    const uint32_t next = makeData(4);
    // The two outcomes mirror each other: after a commit the made pages are in use and next must
    // be a different one, after a rollback they are free and next must be one of them.
    EXPECT_EQ(commit, std::find(made.begin(), made.end(), next) == made.end());
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
  }
}

TEST_F(TransactionTest, APageHeldByAnotherTransactionIsASharingViolation) {
  format(true);
  uint32_t page = makeData(1);
  StorageTransaction *a = nullptr, *b = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, a, tkChange), 0);
  ASSERT_EQ(BeginStorageTransaction(*ctx, b, tkChange), 0);
  EXPECT_NE(a->id, b->id);
  rewrite(page, 2, a);
  PageCacheEntry* e = nullptr;
  // The refused lookup leaves nothing to release. The conflict comes from the change made by a,
  // which holds the page until its commit or rollback.
  EXPECT_EQ(GetStoragePage(*ctx, page, ptFileData, e, true, false, kOwner, b), vrSharingViolation);
  // Close refuses to drop the journal while transactions are active.
  RollbackStorageTransaction(*ctx, b);
  ASSERT_EQ(CommitStorageTransaction(*ctx, a), 0);
  StorageTransaction* reader = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, reader, tkReadOnly), 0);
  // Even a transaction that only reads makes the close report an error, yet the storage counts as
  // closed afterwards. The reader can still be ended, while a new transaction is refused.
  EXPECT_EQ(CloseStorageFile(*ctx), vrActiveTransactions);
  EXPECT_FALSE(ctx->open);
  EndStorageTransaction(*ctx, reader);
  EXPECT_EQ(BeginStorageTransaction(*ctx, reader, tkChange), vrStorageNotActive);
}

TEST_F(TransactionTest, JournalIndexGrowsASecondPageAndReleasesBoth) {
  format(true);
  // (1024 - 12) / 8 = 126 pairs. Recording 128 transactions fills page 3 and puts ids 127 and 128
  // on a second index page.
  const uint32_t perPage = (P - 12) / 8;
  std::vector<uint32_t> slots;
  for (uint32_t id = 1; id <= perPage + 2; ++id) {
    uint32_t slot = 0;
    // Matching id 0 looks for an unused pair. The slot found comes back through the argument and
    // is kept, so that clearing the pair later can start the search right there.
    ASSERT_EQ(RecordTransaction(*ctx, slot, 0, id, 100 + id), 0);
    slots.push_back(slot);
  }
  ASSERT_EQ(ctx->journalIndexPages.size(), 2u);
  uint32_t second = ctx->journalIndexPages[1]->page;
  auto b = file();
  // Byte 8 of an index page holds the number of the next one, and the second page starts with id
  // 127.
  EXPECT_EQ(loadLE32(&b[3 * P + 8]), second);
  EXPECT_EQ(loadLE32(&b[second * P + 12]), perPage + 1);
  for (uint32_t id = 1; id <= perPage + 2; ++id) ASSERT_EQ(RecordTransaction(*ctx, slots[id - 1], id, 0, 0), 0);
  // Starts past the pairs of the first page and looks for an id never recorded. Running out of
  // pairs is reported as corruption.
  uint32_t wrong = perPage;
  EXPECT_EQ(RecordTransaction(*ctx, wrong, 999, 0, 0), vrStorageCorrupted);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  b = file();
  EXPECT_EQ(loadLE16(&b[3 * P]), 0);
  EXPECT_EQ(loadLE16(&b[second * P]), 0);
  EXPECT_EQ(mapEntry(b, second), 0);
}

// A storage image taken while a storage with transactions is open, with the
// index page (page 3) holding the given pair.
std::vector<uint8_t> withPair(std::vector<uint8_t> image, uint32_t id, uint32_t list) {
  // The first pair of the index page takes bytes 12 to 19. The image is taken by value, so one
  // captured image serves for several crafted ones.
  storeLE32(&image[3 * P + 12], id);
  storeLE32(&image[3 * P + 16], list);
  return image;
}

TEST_F(TransactionTest, RecoveryChecksWhatTheIndexNames) {
  format(true);
  uint32_t data = makeData(1);
  uint32_t spare = makeData(1);
  // Taken before the close, which releases the index page; the crafted pairs need an index page
  // still in place for recovery to read.
  auto image = file();
  ASSERT_EQ(CloseStorageFile(*ctx), 0);

  // A pair naming a data page as its list page: the map says it is no list.
  disk.put(name, withPair(image, 9, data));
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto b = file();
  EXPECT_TRUE(dataMatches(&b[data * P], data, 1));
  EXPECT_EQ(mapEntry(b, data), ptFileData);

  // A real list page that names a page whose pending type is not set: left
  // as it is. A list page whose own index is wrong: not followed.
  auto crafted = withPair(image, 9, spare);
  // Builds a list page out of the spare data page: cleared, with its correct own index, one page
  // number at byte 20 and its map entry changed to the list type. The page it names has no pending
  // type, so there is nothing for recovery to complete.
  std::fill(crafted.begin() + spare * P, crafted.begin() + (spare + 1) * P, 0);
  storeLE32(&crafted[spare * P + 4], spare);
  storeLE32(&crafted[spare * P + 20], data);
  uint32_t half = P / 2;
  storeLE16(&crafted[(spare / half) * half * P + (spare % half) * 2], ptTransactionList);
  disk.put(name, crafted);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  b = file();
  EXPECT_TRUE(dataMatches(&b[data * P], data, 1));
  EXPECT_EQ(mapEntry(b, spare), 0);  // the list page itself is freed

  // Now the own index does not match the page's place, while the page it names does have a pending
  // type. If recovery followed the list anyway, that pending type would be gone afterwards.
  storeLE32(&crafted[spare * P + 4], spare + 1);
  storeLE32(&crafted[data * P + 2], ptFileData);  // pending as if mid-commit
  disk.put(name, crafted);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  b = file();
  EXPECT_EQ(loadLE16(&b[data * P + 2]), ptFileData);  // not acted on
  EXPECT_EQ(mapEntry(b, spare), 0);  // left-over list pages are freed anyway
}

// A commit that stopped before its commit point, after its page map and the
// pages it made had reached the disk: recovery frees those pages.
TEST_F(TransactionTest, RecoveryFreesPagesMadeByACommitThatNeverCompleted) {
  format(true);
  uint32_t kept = makeData(1);
  StorageTransaction* t = nullptr;
  ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
  PageCacheEntry* made = nullptr;
  ASSERT_EQ(NewStoragePage(*ctx, ptFileData, made, t), 0);
  fillData(made->data(), made->page, 2);
  uint32_t page = made->page;
  // Writes the page, then the map, then flushes the host file, but records no pair in the journal
  // index. The captured image thus has a page in use that no commit vouches for, recognizable by
  // its pending type.
  ASSERT_EQ(WriteCachePage(*ctx, made), 0);
  ASSERT_EQ(FlushPageMap(*ctx), 0);
  ASSERT_EQ(FlushHostFile(*ctx), 0);
  auto crashed = file();
  ASSERT_EQ(mapEntry(crashed, page), ptFileData);
  ASSERT_EQ(loadLE16(&crashed[page * P + 2]), ptFileData);
  release(made);
  // The live context is wound down properly before the crashed image replaces the file, so that
  // its own writes cannot land in that image.
  RollbackStorageTransaction(*ctx, t);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);

  disk.put(name, crashed);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  auto b = file();
  EXPECT_EQ(mapEntry(b, page), 0);
  EXPECT_EQ(loadLE16(&b[page * P]), 0);
  EXPECT_EQ(mapEntry(b, kept), ptFileData);
  EXPECT_TRUE(dataMatches(&b[kept * P], kept, 1));
}

// ---------------------------------------------------------------- crash sweep

struct SweepVariant {
  const char* name;
  test::CrashMode crash;
  // A transaction such as number 1 touches five pages: two rewritten, two new and the catalog. A
  // cache of 4 cannot hold them, so pages go out before the commit; with 256 they all stay until
  // then.
  uint32_t cacheCapacity;
  bool bigEndian = false;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in its
// output.
void PrintTo(const SweepVariant& v, std::ostream* os) {
  *os << v.name << " (";
  test::PrintTo(v.crash, os);
  *os << ", cache of " << v.cacheCapacity << " pages" << (v.bigEndian ? ", big-endian)" : ")");
}

// Repeats the same workload with a crash at one point after another and checks after each that the
// storage opens and holds one of the allowed states.
class CrashSweep : public TransactionTest, public ::testing::WithParamInterface<SweepVariant> {
protected:
  static constexpr uint32_t kTransactions = 6;
  test::CrashSweep sweeper{disk};
  uint32_t catalog = 0;
  State initial;

  void SetUp() override {
    // Must be set before formatting, as the format writes the file in that byte order.
    ctx->bigEndian = GetParam().bigEndian;
    format(true);
    PageWorkload w(*ctx);
    State none;
    ASSERT_EQ(w.run(0, 0, none, initial), 0);
    catalog = w.catalog();
    ASSERT_EQ(CloseStorageFile(*ctx), 0);
    // Saved after the close, so the runs of the sweep start from a complete file with transaction
    // 0 in it.
    sweeper.keepBase();
    auto base = disk.bytes(name);
    // Bytes 2 and 3 of the file are the map entry of page 1, the header. Reading its type in the
    // chosen byte order proves that the variant really took effect.
    ASSERT_EQ(GetParam().bigEndian ? loadBE16(&base[2]) : loadLE16(&base[2]), ptHeader);
  }
  void TearDown() override { FreeStorageContext(ctx); }

  // Runs the workload through the fault-injecting host file; returns the
  // states that may be found afterwards (the last durable one and the one
  // being committed at the crash).
  std::vector<State> runUntilCrash(FaultInjectingHostFileSystem& fs) {
    auto c = CreateStorageContext();
    // These tests lay pages out by hand: no automatic compaction moves them.
    SetStorageAutoCompact(*c, 0);
    c->cacheCapacity = GetParam().cacheCapacity;
    EXPECT_EQ(SetStorageFileSystem(*c, &fs), 0);
    std::vector<State> allowed;
    // If the crash already hits the open, no transaction has begun and only the initial state may
    // be found.
    if (OpenStorageFile(*c, name, u"", false, 0) != 0) return {initial};
    PageWorkload w(*c);
    State state = initial;
    allowed.push_back(state);
    for (uint32_t t = 1; t <= kTransactions; ++t) {
      State intended;
      int32_t rc = w.run(t, catalog, state, intended);
      allowed.push_back(intended);
      // Stops with two states in the list, the last one committed and the one in progress. A crash
      // in transaction 2 gives the states after 1 and after 2; a completed transaction drops the
      // older state, so a run without a crash ends with one. The crash is asked for separately
      // because rc may be 0 all the same.
      if (rc != 0 || fs.crashed()) break;
      allowed.erase(allowed.begin());
      state = intended;
    }
    FreeStorageContext(c);
    return allowed;
  }

  // strict: no data page outside the state found stays in use.
  void verify(const std::vector<State>& allowed, int& newer, bool strict = false) {
    auto c = CreateStorageContext();
    // These tests lay pages out by hand: no automatic compaction moves them.
    SetStorageAutoCompact(*c, 0);
    // Opens the disk directly, without the fault injection, so recovery works on exactly what the
    // crash left.
    ASSERT_EQ(SetStorageFileSystem(*c, &disk), 0);
    ASSERT_EQ(OpenStorageFile(*c, name, u"", false, 0), 0);
    sweeper.reopened(*c);
    PageWorkload w(*c);
    State found;
    ASSERT_EQ(w.readCatalog(catalog, found), 0);
    auto match = std::find(allowed.begin(), allowed.end(), found);
    ASSERT_NE(match, allowed.end()) << "the storage holds a transaction in part";
    // The first allowed state is the older one, so any other match means that the interrupted
    // transaction survived as a whole.
    if (match != allowed.begin()) ++newer;
    for (auto [page, version] : found) {
      PageCacheEntry* e = nullptr;
      ASSERT_EQ(GetStoragePage(*c, page, ptFileData, e, true, false, kOwner, nullptr), 0) << page;
      EXPECT_TRUE(dataMatches(e->data(), page, version)) << page;
      // A pending type still set, or an own index that differs from the page's place, would mean
      // that a shadow copy was not properly completed, even if the content is right.
      EXPECT_EQ(loadLE16(e->data() + phPendingType), 0);
      EXPECT_EQ(loadLE32(e->data() + phOwnIndex), page);
      int32_t rc = 0;
      ReleaseStoragePage(*c, e, rc);
      uint16_t type = 0;
      ASSERT_EQ(GetPageType(*c, page, type), 0);
      EXPECT_EQ(type, ptFileData);
    }
    // The check below goes by file name, so the storage is closed first; the raw bytes are read
    // after that too.
    ASSERT_EQ(CloseStorageFile(*c), 0);
    StorageFileInfo info;
    ASSERT_EQ(CheckStorageFile(*c, name, 0, info), 0);
    EXPECT_FALSE(info.corrupted);
    auto b = disk.bytes(name);
    const bool be = GetParam().bigEndian;
    EXPECT_EQ(be ? loadBE16(&b[P + 12]) : loadLE16(&b[P + 12]), 0);
    EXPECT_EQ(loadLE32(&b[P + 248]), 0u);
    for (uint32_t page = 1; page < b.size() / P; ++page)
      if (!IsMapPageIndex(page, P)) {
        ASSERT_LT(mapEntry(b, page, be), ptTransactionList) << page;
        if (strict && mapEntry(b, page, be) == ptFileData) {
          EXPECT_TRUE(found.count(page)) << "page " << page << " left in use";
        }
      }
  }

  void sweep(bool strict) {
    std::vector<State> allowed;
    // Each run replaces allowed, and the verify step below reads the same variable, so it always
    // judges by the run just made.
    auto run = [&](FaultInjectingHostFileSystem& fs) { allowed = runUntilCrash(fs); };
    const uint64_t total = sweeper.dryRun(run);
    // The dry run meets no crash, so all six transactions must have completed. It also yields the
    // number of crash points to go through, which must be large enough for the sweep to mean
    // something.
    ASSERT_EQ(allowed.size(), 1u);
    ASSERT_GT(total, 30u);
    int newer = 0;
    sweeper.sweep(GetParam().name, GetParam().crash, 0, total, run,
                  [&](uint64_t) { verify(allowed, newer, strict); }, strict);
    // After a failure the count of newer states is incomplete, and checking it would only add a
    // misleading message.
    if (HasFatalFailure() || (strict && HasFailure())) return;
    // Some crashes came after a commit point and were completed by recovery.
    EXPECT_GT(newer, 0);
  }
};

TEST_P(CrashSweep, EveryCommittedTransactionIsWholeOrAbsent) { sweep(false); }

// The pages a crashed commit made or freed are free after recovery (unless
// it never passed its commit point and the freed ones are still in use).
TEST_P(CrashSweep, NoPageOutlivesItsTransaction) { sweep(true); }

using AfterCrash = FaultInjectingHostFileSystem::AfterCrash;
// Seven variants for the two tests above. The small cache appears mostly with the harsher crash
// modes, so that pages written before the commit are among those a crash may lose.
INSTANTIATE_TEST_SUITE_P(Storage, CrashSweep,
                         ::testing::Values(SweepVariant{"fail", {AfterCrash::Fail}, 256},
                                           SweepVariant{"drop", {AfterCrash::Drop}, 4},
                                           SweepVariant{"power", {AfterCrash::Drop, 0, true}, 4},
                                           SweepVariant{"torn", {AfterCrash::Drop, 300}, 256},
                                           SweepVariant{"tornPower", {AfterCrash::Drop, 700, true}, 4},
                                           SweepVariant{"reordered", {AfterCrash::Drop, 0, true, true}, 4},
                                           SweepVariant{"bigEndianPower", {AfterCrash::Drop, 0, true}, 4, true}),
                         [](const testing::TestParamInfo<SweepVariant>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mv

#include <random>

namespace mv {
namespace {

// Random transactions over data pages, committed or rolled back, with a
// small cache so pages go to their shadows early, and reopens in between.
class TransactionModelTest : public ::testing::TestWithParam<bool> {};

// Keeps two maps: model is what has been committed, next what the running transaction would make
// of it. Only a successful commit turns next into model, so after a rollback the old expectations
// stand.
TEST_P(TransactionModelTest, CommittedPagesMatchTheModel) {
  const bool transactions = GetParam();
  const std::u16string name = u"s.mrv";
  test::MemoryHostFileSystem disk;
  auto ctx = test::contextOn(disk);
  // These tests lay pages out by hand: no automatic compaction moves them.
  SetStorageAutoCompact(*ctx, 0);
  ASSERT_EQ(SetStorageUseTransactions(*ctx, transactions), 0);
  ASSERT_EQ(FormatStorageFile(*ctx, name, u"", true, P, u""), 0);
  ctx->cacheCapacity = 4;
  std::map<uint32_t, uint32_t> model;  // page -> version
  // Fixed seeds make a failure repeatable: the same sequence of draws gives the same transactions.
  // Adding or moving a draw changes all that follow.
  std::mt19937 random(transactions ? 17 : 18);
  auto below = [&](uint32_t n) { return uint32_t(random() % n); };
  auto pick = [&](const std::map<uint32_t, uint32_t>& pages) {
    // Needs a map that is not empty, since below(0) would divide by zero. The callers see to that.
    auto it = pages.begin();
    std::advance(it, below(uint32_t(pages.size())));
    return it->first;
  };
  for (uint32_t version = 1; version <= 400; ++version) {
    SCOPED_TRACE(testing::Message() << "transaction " << version);
    StorageTransaction* t = nullptr;
    ASSERT_EQ(BeginStorageTransaction(*ctx, t, tkChange), 0);
    auto next = model;
    for (uint32_t op = 0, ops = 1 + below(8); op < ops; ++op) {
      uint32_t kind = below(4);
      PageCacheEntry* e = nullptr;
      int32_t rc = 0;
      // An empty state forces a new page, as there is nothing to pick. Freeing needs more than
      // three pages; with fewer, kind 1 falls through to a rewrite.
      if (kind == 0 || next.empty()) {
        ASSERT_EQ(NewStoragePage(*ctx, ptFileData, e, t), 0);
        fillData(e->data(), e->page, version);
        next[e->page] = version;
        ReleaseStoragePage(*ctx, e, rc);
      } else if (kind == 1 && next.size() > 3) {
        uint32_t page = pick(next);
        ASSERT_EQ(GetStoragePage(*ctx, page, ptFileData, e, true, false, kOwner, t), 0);
        ASSERT_EQ(FreeStoragePage(*ctx, e, t), 0);
        next.erase(page);
      } else {
        uint32_t page = pick(next);
        ASSERT_EQ(GetStoragePage(*ctx, page, ptFileData, e, true, false, kOwner, t), 0);
        // Checked before overwriting: the transaction must see its own earlier changes, even if
        // the small cache has sent the page out in between, and the committed content otherwise.
        ASSERT_TRUE(dataMatches(e->data(), page, next[page]));
        fillData(e->data(), page, version);
        next[page] = version;
        ASSERT_EQ(MarkPageModified(*ctx, e, t), 0);
        ReleaseStoragePage(*ctx, e, rc);
      }
      ASSERT_EQ(rc, 0);
      // Other pages pass through the cache meanwhile.
      if (!model.empty()) {
        uint32_t page = pick(model);
        // Reads without the transaction, so it takes only pages the transaction has left alone. A
        // page rewritten, or freed and made again, carries the current version, which no committed
        // page has yet; the count test leaves out freed ones and keeps the lookup from inserting
        // them.
        if (next.count(page) && next[page] == model[page]) {
          ASSERT_EQ(GetStoragePage(*ctx, page, ptFileData, e, true, false, kOwner, nullptr), 0);
          ReleaseStoragePage(*ctx, e, rc);
        }
      }
    }
    if (below(3) == 0) {
      RollbackStorageTransaction(*ctx, t);
    } else {
      ASSERT_EQ(CommitStorageTransaction(*ctx, t), 0);
      model = next;
    }
    if (below(25) == 0) {
      ASSERT_EQ(CloseStorageFile(*ctx), 0);
      ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
      // Set again after the open, as after the format, so the cache stays small for the rest of
      // the run.
      ctx->cacheCapacity = 4;
    }
  }
  // Closing and opening once more makes the final comparison read what is in the file and not what
  // is left in the cache.
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
  ASSERT_EQ(OpenStorageFile(*ctx, name, u"", false, 0), 0);
  for (auto [page, version] : model) {
    PageCacheEntry* e = nullptr;
    ASSERT_EQ(GetStoragePage(*ctx, page, ptFileData, e, true, false, kOwner, nullptr), 0) << page;
    EXPECT_TRUE(dataMatches(e->data(), page, version)) << page;
    int32_t rc = 0;
    ReleaseStoragePage(*ctx, e, rc);
  }
  // Every used data page is one the model knows: nothing leaked.
  ASSERT_EQ(EnsurePageMapScanned(*ctx), 0);
  // The reverse of the loop above: that one finds lost pages, this one pages still marked as data
  // though their transaction was rolled back or freed them.
  for (uint32_t page = 3; page < ctx->areaEnd; ++page) {
    uint16_t type = 0;
    ASSERT_EQ(GetPageType(*ctx, page, type), 0);
    if (type == ptFileData) {
      EXPECT_TRUE(model.count(page)) << "leaked page " << page;
    }
  }
  ASSERT_EQ(CloseStorageFile(*ctx), 0);
}

INSTANTIATE_TEST_SUITE_P(Storage, TransactionModelTest, ::testing::Bool(), test::boolName("Journal", "InPlace"));

}  // namespace
}  // namespace mv
