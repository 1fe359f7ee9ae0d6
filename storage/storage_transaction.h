#pragma once
// Transactions and the journal: the pages an operation changes join its
// transaction and reach the host file together at the commit (through shadow
// pages, list pages and the journal index when transactions are in use), or
// are dropped at a rollback. Recovery completes what a crash interrupted.

#include <cstdint>

#include "storage/storage_context.h"

namespace mv {

[[nodiscard]] int32_t BeginStorageTransaction(StorageContext& context, StorageTransaction*& transaction, uint32_t kind);
// On failure the transaction is rolled back before the failure is returned.
// The transaction record is gone afterwards either way.
[[nodiscard]] int32_t CommitStorageTransaction(StorageContext& context, StorageTransaction* transaction);
void RollbackStorageTransaction(StorageContext& context, StorageTransaction* transaction);
// Ends a transaction that changed nothing.
void EndStorageTransaction(StorageContext& context, StorageTransaction* transaction);

[[nodiscard]] int32_t JoinTransactionPage(StorageTransaction& transaction, PageCacheEntry* entry);
void LeaveTransactionPage(StorageTransaction& transaction, PageCacheEntry* entry);
// -10 when the object is held by another transaction (the caller tracks that).
void JoinTransactionObject(StorageTransaction& transaction, TransactionMember* member);
// How many objects have joined it.
[[nodiscard]] size_t TransactionObjectCount(StorageTransaction& transaction);
// Without the journal a transaction's new pages go to their places before
// the commit and nothing on disk names them until then. Those already
// written and held by nobody leave the chain (their numbers kept, by runs),
// so a long write holds a bounded cache; a rollback frees them all the same.
// Settles at most once the chain has doubled since the last time.
void SettleWrittenTransactionPages(StorageContext& context, StorageTransaction& transaction);
// A page changed again by its transaction that made it and let it go: it
// joins again as a page made by it (written in place, freed by a rollback).
void RejoinSettledPage(StorageTransaction& transaction, PageCacheEntry* entry);

[[nodiscard]] int32_t StartJournalIndex(StorageContext& context);
[[nodiscard]] int32_t ReleaseJournalIndex(StorageContext& context);
// Finds the pair whose id is matchId from slot on, writes newId and the first
// list page there, writes that index page and flushes the host file.
[[nodiscard]] int32_t RecordTransaction(StorageContext& context, uint32_t& slot, uint32_t matchId, uint32_t newId,
                                        uint32_t firstListPage);
[[nodiscard]] int32_t RecoverStorage(StorageContext& context);
[[nodiscard]] int32_t ReplayJournalFile(StorageContext& context);

}  // namespace mv
