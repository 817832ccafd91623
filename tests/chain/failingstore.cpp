/*
 * Injects storage failures by wrapping a real store and its index handles. Each counted call first
 * asks the shared CFailingStore whether this is the operation to fail, and reaches the real object
 * only if it is not. Since the counts live in the store and not in the handle, index and block
 * file operations advance the same numbers: after FailWrite(2), a WriteBlock succeeds, the
 * UpdateTxIndex after it fails, and a third write succeeds again because the failure disarms
 * itself.
 */
#include "failingstore.h"

#include "chain/block.h"

namespace {

// The index handle of a CFailingStore: every call goes to the real handle
// unless it is the one armed to fail.
class CFailingTxIndexDB : public CTxIndexDB
{
public:
    CFailingTxIndexDB(CFailingStore& storeIn, std::unique_ptr<CTxIndexDB> pinnerIn)
        : store(storeIn), pinner(std::move(pinnerIn))
    {
    }

    bool TxnBegin() override { return pinner->TxnBegin(); }
    bool TxnCommit() override
    {
        // Asked before the real commit, so the open transaction can still be rolled back when the
        // failure strikes.
        if (!store.Commit()) {
            // A failed commit writes nothing.
            pinner->TxnAbort();
            return false;
        }
        return pinner->TxnCommit();
    }
    bool TxnAbort() override { return pinner->TxnAbort(); }

    bool ReadHashBestChain(uint256& hashBestChainRet) override { return pinner->ReadHashBestChain(hashBestChainRet); }
    // The short circuit matters: a refused write never reaches the inner handle, whose transaction
    // stays open for the caller to abort.
    bool WriteHashBestChain(const uint256& hash) override { return store.Write() && pinner->WriteHashBestChain(hash); }
    bool WriteBlockIndex(const CDiskBlockIndex& blockindex) override
    {
        return store.Write() && pinner->WriteBlockIndex(blockindex);
    }
    bool EraseBlockIndex(const uint256& hash) override { return store.Write() && pinner->EraseBlockIndex(hash); }

    bool ReadTxIndex(const uint256& hash, CTxIndex& txindex) override
    {
        if (!store.Read()) {
            // Clears the caller's entry so that data left from an earlier read cannot pass for a
            // result.
            txindex.SetNull();
            return false;
        }
        return pinner->ReadTxIndex(hash, txindex);
    }
    bool UpdateTxIndex(const uint256& hash, const CTxIndex& txindex) override
    {
        return store.Write() && pinner->UpdateTxIndex(hash, txindex);
    }
    bool AddTxIndex(const CTransaction& tx, const CDiskTxPos& pos, int nHeight) override
    {
        return store.Write() && pinner->AddTxIndex(tx, pos, nHeight);
    }
    using CTxIndexDB::EraseTxIndex;
    bool EraseTxIndex(const uint256& hash) override { return store.Write() && pinner->EraseTxIndex(hash); }
    // Not counted, so lookups here do not shift which read FailRead hits.
    bool ContainsTx(const uint256& hash) override { return pinner->ContainsTx(hash); }

    bool WalkBlockIndex(const std::function<bool(const CDiskBlockIndex&)>& fn) override
    {
        return pinner->WalkBlockIndex(fn);
    }
    bool WalkTxIndex(const std::function<bool(const uint256&, const CTxIndex&)>& fn) override
    {
        return pinner->WalkTxIndex(fn);
    }

private:
    // A reference, so the store must outlive every handle it opens.
    CFailingStore& store;
    std::unique_ptr<CTxIndexDB> pinner;
};

} // namespace

std::unique_ptr<CTxIndexDB> CFailingStore::OpenTxIndex(const char* pszMode)
{
    return std::make_unique<CFailingTxIndexDB>(*this, storeInner.OpenTxIndex(pszMode));
}

bool CFailingStore::WriteBlock(const CBlock& block, bool fWriteTransactions, unsigned int& nFileRet,
                               unsigned int& nBlockPosRet)
{
    // On an injected failure nothing is appended and both position outputs keep their old values.
    return Write() && storeInner.WriteBlock(block, fWriteTransactions, nFileRet, nBlockPosRet);
}

bool CFailingStore::ReadBlock(CBlock& block, unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions)
{
    return Read() && storeInner.ReadBlock(block, nFile, nBlockPos, fReadTransactions);
}

bool CFailingStore::ReadTransaction(CTransaction& tx, const CDiskTxPos& pos)
{
    return Read() && storeInner.ReadTransaction(tx, pos);
}

bool CFailingStore::EraseBlock(unsigned int nFile, unsigned int nBlockPos)
{
    // Erases advance the write count too, so a cleanup step can be the one that fails.
    return Write() && storeInner.EraseBlock(nFile, nBlockPos);
}
