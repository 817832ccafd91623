/*
 * Ties a wallet transaction to its block and works out its depth, maturity and shown time from
 * that link. SetMerkleBranch records the block, position and merkle branch; GetDepthInMainChain
 * later checks them against the block index, and GetBlocksToMaturity builds on that depth. The
 * remaining methods store the transaction and offer or announce it, supporting transactions first,
 * so that inputs go ahead of what spends them.
 */
#include "wallet/wallettx.h"

#include <mutex>

#include "chain/block.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/mempool.h"
#include "chain/notify.h"
#include "core/log.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

// Blocks on each side of a block whose times give its shown time.
const int TX_TIME_SPAN = 5;

// The pointer belongs to mapBlockIndex, so callers hold cs_main while they use it. Null for a hash
// not in the map.
const CBlockIndex* FindBlockIndex(const uint256& hash)
{
    auto it = mapBlockIndex.find(hash);
    return it == mapBlockIndex.end() ? nullptr : it->second.get();
}

// Best height - height + 1 for a block on the main chain, else 0. Caller
// holds cs_main.
int MainChainDepth(const CBlockIndex* pindex)
{
    if (!pindex || !pindex->OnBestChain())
        return 0;
    // The tip has depth 1, which leaves 0 to mean not on the main chain: with the best height at
    // 100, a block at 98 has depth 3.
    return nBestHeight - pindex->nHeight + 1;
}

void RelayTransaction(const CTransaction& tx)
{
    if (ChainNotifications().RelayTransaction)
        ChainNotifications().RelayTransaction(tx);
}

} // namespace

int CMerkleTx::SetMerkleBranch(const CBlock* pblock)
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    CBlock blockRead;
    if (!pblock) {
        CTxIndex txindex;
        // Both early returns come before any member changes, so a failed lookup leaves the earlier
        // block and branch in place.
        if (!GetBlockStore().OpenTxIndex("r")->ReadTxIndex(GetHash(), txindex))
            return 0;
        if (!blockRead.ReadFromDisk(txindex.pos.nFile, txindex.pos.nBlockPos, true))
            return 0;
        pblock = &blockRead;
    }

    hashContainingBlock = pblock->GetHash();
    fBranchProven = false;
    nPosInBlock = -1;
    for (size_t i = 0; i < pblock->vtx.size(); i++) {
        if (pblock->vtx[i] == static_cast<const CTransaction&>(*this)) {
            nPosInBlock = static_cast<int>(i);
            break;
        }
    }
    // With the position at -1, GetDepthInMainChain gives 0 even though hashContainingBlock is set.
    if (nPosInBlock == -1) {
        vBranchHashes.clear();
        if (LogAcceptsCategory("net"))
            OutputDebugStringF("ERROR: SetMerkleBranch() : couldn't find tx in block\n");
        return 0;
    }
    vBranchHashes = pblock->GetMerkleBranch(nPosInBlock);
    return MainChainDepth(FindBlockIndex(hashContainingBlock));
}

int CMerkleTx::GetDepthInMainChain() const
{
    if (hashContainingBlock == 0 || nPosInBlock == -1)
        return 0;
    std::lock_guard<CCriticalSection> lock(cs_main);
    const CBlockIndex* pindex = FindBlockIndex(hashContainingBlock);
    // Checked on every call, since a reorganisation can move the block off the main chain; only
    // the merkle check below is remembered.
    if (!pindex || !pindex->OnBestChain())
        return 0;
    if (!fBranchProven) {
        if (CBlock::CheckMerkleBranch(GetHash(), vBranchHashes, nPosInBlock) != pindex->hashMerkleRoot)
            return 0;
        fBranchProven = true;
    }
    return MainChainDepth(pindex);
}

int CMerkleTx::GetBlocksToMaturity() const
{
    if (!IsCoinbaseTx())
        return 0;
    int nDepth = GetDepthInMainChain();
    // Depth 1 leaves 119 blocks to wait and depth 120 leaves none; a reward off the main chain has
    // depth 0 and gives the full 120.
    return nDepth < WALLET_MATURITY_DEPTH ? WALLET_MATURITY_DEPTH - nDepth : 0;
}

bool CMerkleTx::AcceptTransaction(CTxIndexDB& txdb, bool fCheckInputs) const
{
    // The qualified name reaches the base class's version; unqualified, this would call itself
    // without end.
    return CTransaction::AcceptTransaction(txdb, fCheckInputs);
}

int64 CWalletTx::GetTxTime() const
{
    if (!fOwnTimeIsTxTime && hashContainingBlock != 0) {
        std::lock_guard<CCriticalSection> lock(cs_main);
        if (const CBlockIndex* pindex = FindBlockIndex(hashContainingBlock)) {
            // The median of the eleven blocks around it, once there are five
            // above it on the main chain: one block's clock can be off.
            const CBlockIndex* pindexLast = pindex;
            int nAbove = 0;
            while (nAbove < TX_TIME_SPAN && pindexLast->pNextOnChain) {
                pindexLast = pindexLast->pNextOnChain;
                nAbove++;
            }
            // For a block at height 200 the walk ends at 205, whose median covers 195 to 205; with
            // the tip at 203 it stops three up and the block's own time is used.
            if (nAbove < TX_TIME_SPAN)
                return pindex->nTime;
            return pindexLast->GetMedianTimePast();
        }
    }
    return nTimeFirstStored;
}

bool CWalletTx::WriteToDisk() const
{
    return CWalletDB("r+").WriteTx(GetHash(), *this);
}

bool CWalletTx::AcceptWalletTransaction(CTxIndexDB& txdb, bool fCheckInputs) const
{
    // Results for supporting transactions are ignored: only this transaction's own acceptance
    // decides the return value.
    for (const CMerkleTx& tx : vSupportingTx) {
        if (tx.IsCoinbaseTx())
            continue;
        uint256 hash = tx.GetHash();
        {
            std::lock_guard<CCriticalSection> lock(cs_mapWallet);
            auto it = mapWallet.find(hash);
            if (it != mapWallet.end() && it->second.IsConflicted())
                continue;
        }
        bool fInPool = false;
        {
            std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
            fInPool = mapTransactions.count(hash) != 0;
        }
        // Not under cs_mapTransactions: a replacement calls the wallet back,
        // which takes cs_mapWallet.
        if (!fInPool && !txdb.ContainsTx(hash))
            tx.AcceptTransaction(txdb, fCheckInputs);
    }
    if (IsCoinbaseTx())
        return true;
    return AcceptTransaction(txdb, fCheckInputs);
}

void CWalletTx::RelayWalletTransaction(CTxIndexDB& txdb) const
{
    // The index is asked but not the pool, so a transaction still waiting in the pool is announced
    // again.
    for (const CMerkleTx& tx : vSupportingTx)
        if (!tx.IsCoinbaseTx() && !txdb.ContainsTx(tx.GetHash()))
            RelayTransaction(tx);
    if (IsCoinbaseTx())
        return;
    uint256 hash = GetHash();
    if (txdb.ContainsTx(hash))
        return;
    if (LogAcceptsCategory("net"))
        OutputDebugStringF("Relaying wtx %s\n", HashPrefix(hash, 6).c_str());
    RelayTransaction(*this);
}

void CWalletTx::RelayWalletTransaction() const
{
    RelayWalletTransaction(*GetBlockStore().OpenTxIndex("r"));
}
