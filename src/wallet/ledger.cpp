/*
 * Takes transactions into mapWallet and wallet.dat and works out from them what the wallet owns. A
 * transaction from a block or a scan passes through AddToWalletIfMine, which attaches its branch,
 * to AddToWallet, which inserts or merges it and writes the result. RescanSpentFlags sets spent
 * flags from the chain's index, and RollbackTransactionSpent clears them when a send is undone.
 * Functions here that lock both mutexes take cs_main before cs_mapWallet, and a change to the
 * order would risk a deadlock.
 */
#include "wallet/ledger.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "chain/block.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/notify.h"
#include "core/log.h"
#include "core/timedata.h"
#include "wallet/conflicts.h"
#include "wallet/sign.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

const int64 RELAY_INTERVAL_SECONDS = 600;
const int SCAN_PROGRESS_BLOCKS = 500;

// The callback is optional; with none set this does nothing, so callers need no check of their
// own.
void RequestRepaint()
{
    if (ChainNotifications().MainFrameRepaint)
        ChainNotifications().MainFrameRepaint();
}

// Looks at outputs only: a transaction that spends the wallet's coins and returns nothing to it
// does not match.
bool PaysWallet(const CTransaction& tx)
{
    for (const CTxOut& txout : tx.vout)
        if (IsMine(txout.scriptPubKey))
            return true;
    return false;
}

// Merges what the incoming copy knows into the stored one; whether anything
// changed.
bool MergeInto(CWalletTx& wtx, const CWalletTx& wtxIn)
{
    // Merging only adds knowledge: a zero block hash, a position of -1 or an unset flag in wtxIn
    // leaves the stored value alone. A stored entry with fOutputsSpent 1 that meets a copy with 0
    // keeps its 1, and if nothing else differs the result is false.
    bool fChanged = false;
    if (wtxIn.hashContainingBlock != 0 && wtxIn.hashContainingBlock != wtx.hashContainingBlock) {
        wtx.hashContainingBlock = wtxIn.hashContainingBlock;
        // A proof made for the previous block says nothing about the new one.
        wtx.fBranchProven = false;
        fChanged = true;
    }
    // Position -1 means the incoming copy carries no branch, so the stored branch is kept.
    if (wtxIn.nPosInBlock != -1 &&
        (wtxIn.vBranchHashes != wtx.vBranchHashes || wtxIn.nPosInBlock != wtx.nPosInBlock)) {
        wtx.vBranchHashes = wtxIn.vBranchHashes;
        wtx.nPosInBlock = wtxIn.nPosInBlock;
        wtx.fBranchProven = false;
        fChanged = true;
    }
    if (wtxIn.fCreatedHere && wtxIn.fCreatedHere != wtx.fCreatedHere) {
        wtx.fCreatedHere = wtxIn.fCreatedHere;
        fChanged = true;
    }
    if (wtxIn.fOutputsSpent && wtxIn.fOutputsSpent != wtx.fOutputsSpent) {
        wtx.fOutputsSpent = wtxIn.fOutputsSpent;
        fChanged = true;
    }
    return fChanged;
}

// Whether an output the chain shows spent pays the wallet. Caller holds
// cs_mapWallet.
bool SpentOnChain(const CWalletTx& wtx, const CTxIndex& txindex)
{
    // The two vectors may differ in length; the shorter one bounds the index into both.
    size_t nOutputs = std::min(wtx.vout.size(), txindex.vSpentAt.size());
    for (size_t i = 0; i < nOutputs; i++)
        if (!txindex.vSpentAt[i].IsNull() && IsMine(wtx.vout[i].scriptPubKey))
            return true;
    return false;
}

// The unconfirmed transactions to offer to the pool again, each after the
// wallet transactions it spends, so a chain of sends enters from its root.
// Caller holds cs_main and cs_mapWallet.
std::vector<const CWalletTx*> ParentsFirst(CTxIndexDB& txdb)
{
    // The pointers lead into mapWallet itself. They survive insertions, because std::map does not
    // move its entries, but not the erasure of an entry.
    std::map<uint256, const CWalletTx*> mapOffer;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!wtx.IsCoinbaseTx() && !wtx.IsConflicted() && !txdb.ContainsTx(item.first))
            mapOffer[wtx.GetHash()] = &wtx;
    }
    std::vector<const CWalletTx*> vOrdered;
    std::set<uint256> setPlaced;
    // Depth first: a transaction is appended only after the parents its inputs name. If C spends B
    // and B spends A, Place(C) goes down to A and the order becomes A, B, C, whichever of them the
    // loop below meets first.
    std::function<void(const uint256&)> Place = [&](const uint256& hash) {
        auto it = mapOffer.find(hash);
        // A parent outside the offer ends the descent, and marking a hash before its inputs are
        // visited keeps a parent shared by two children from being placed twice.
        if (it == mapOffer.end() || !setPlaced.insert(hash).second)
            return;
        for (const CTxIn& txin : it->second->vin)
            Place(txin.prevout.hash);
        vOrdered.push_back(it->second);
    };
    for (const auto& item : mapOffer)
        Place(item.first);
    return vOrdered;
}

} // namespace

bool AddToWallet(const CWalletTx& wtxIn)
{
    uint256 hash = wtxIn.GetHash();
    {
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        // emplace leaves an existing entry untouched, so ret.second tells a new transaction from a
        // known one.
        auto ret = mapWallet.emplace(hash, wtxIn);
        CWalletTx& wtx = ret.first->second;
        bool fInserted = ret.second;
        // Set on insertion only; a merge keeps the first time, which RelayWalletTransactions sorts
        // by.
        if (fInserted)
            wtx.nTimeFirstStored = static_cast<unsigned int>(GetAdjustedTime());
        if (LogAcceptsCategory("net"))
            OutputDebugStringF("AddToWallet %s  %s\n", HashPrefix(hash, 6).c_str(), fInserted ? "new" : "update");
        if (!fInserted && !MergeInto(wtx, wtxIn))
            return true;
        if (!wtx.WriteToDisk())
            return false;
    }
    // The scope above has ended, so the callback runs after this function has given up its own
    // hold on cs_mapWallet.
    RequestRepaint();
    return true;
}

bool AddToWalletIfMine(const CTransaction& tx, const CBlock* pblock)
{
    bool fKnown = false;
    {
        // The lock is dropped again before SetMerkleBranch, which needs cs_main; holding
        // cs_mapWallet there would reverse the lock order.
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        fKnown = mapWallet.count(tx.GetHash()) != 0;
    }
    // Here true means that nothing failed, not that tx was stored. The fKnown test matters for a
    // send that leaves no change: none of its outputs pays the wallet, yet it must still learn its
    // block once it is mined.
    if (!fKnown && !PaysWallet(tx))
        return true;
    CWalletTx wtx(tx);
    if (pblock)
        wtx.SetMerkleBranch(pblock);
    return AddToWallet(wtx);
}

bool EraseFromWallet(const uint256& hash)
{
    {
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        // The record is erased only when the entry was in memory; an unknown hash leaves the file
        // untouched.
        if (mapWallet.erase(hash))
            CWalletDB("r+").EraseTx(hash);
    }
    RequestRepaint();
    return true;
}

int RescanSpentFlags()
{
    std::lock_guard<CCriticalSection> lockMain(cs_main);
    std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    int nExamined = 0, nAlreadySpent = 0, nNotIndexed = 0, nCorrected = 0;
    for (auto& item : mapWallet) {
        CWalletTx& wtx = item.second;
        nExamined++;
        if (wtx.fOutputsSpent) {
            nAlreadySpent++;
            continue;
        }
        CTxIndex txindex;
        // Without an index entry there is no spent record to compare with, so the flag stays as it
        // is.
        if (!ptxdb->ReadTxIndex(item.first, txindex)) {
            nNotIndexed++;
            continue;
        }
        if (!SpentOnChain(wtx, txindex))
            continue;
        // The flag covers the whole transaction. If it pays the wallet 5 and 3 and the chain shows
        // only the 5 spent, the entry is flagged and GetBalance counts neither output.
        wtx.fOutputsSpent = 1;
        wtx.WriteToDisk();
        OutputDebugStringF("RescanSpentFlags() : %s was spent on chain but the wallet did not know\n",
                           HashPrefix(item.first, 10).c_str());
        nCorrected++;
    }
    OutputDebugStringF("RescanSpentFlags() : examined %d, already-spent %d, not-indexed %d, corrected %d\n", nExamined,
                       nAlreadySpent, nNotIndexed, nCorrected);
    if (nCorrected > 0)
        OutputDebugStringF("RescanSpentFlags() : this wallet was behind the chain about what it had already spent, "
                           "which is what a restored backup looks like\n");
    return nCorrected;
}

bool RollbackTransactionSpent(const CTransaction& tx)
{
    {
        std::lock_guard<CCriticalSection> lockMain(cs_main);
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        const uint256 hashTx = tx.GetHash();
        // A set, because several inputs may spend outputs of the same transaction, which needs
        // only one copy and one write.
        std::set<uint256> setSpent;
        for (const CTxIn& txin : tx.vin)
            setSpent.insert(txin.prevout.hash);
        std::map<uint256, CWalletTx> mapUnspent;
        for (const uint256& hash : setSpent) {
            auto it = mapWallet.find(hash);
            if (it == mapWallet.end())
                continue;
            // wtx refers to the copy in mapUnspent, not to the entry in mapWallet, so clearing the
            // flag changes nothing the rest of the wallet can see until the commit succeeds.
            CWalletTx& wtx = mapUnspent[hash] = it->second;
            wtx.fOutputsSpent = 0;
        }

        // Half an undo would come back at the next start as a wallet this
        // run never showed: the file takes all of it or none, and memory
        // follows the file.
        CWalletDB walletdb;
        // fWritten carries the first failure through: once it is false, neither the remaining
        // writes nor the erase is tried.
        bool fWritten = walletdb.BeginDbTxn();
        for (auto it = mapUnspent.begin(); fWritten && it != mapUnspent.end(); ++it)
            fWritten = walletdb.WriteTx(it->first, it->second);
        if (fWritten)
            fWritten = walletdb.EraseTx(hashTx);
        if (!fWritten || !walletdb.CommitDbTxn()) {
            walletdb.AbortDbTxn();
            return error("RollbackTransactionSpent() : could not undo %s in wallet.dat; it stays recorded as sent",
                         HashPrefix(hashTx, 10).c_str());
        }
        // Reached only after the commit, so memory now takes over what the file already holds.
        for (auto& item : mapUnspent)
            mapWallet[item.first] = std::move(item.second);
        mapWallet.erase(hashTx);
    }
    RequestRepaint();
    return true;
}

int64 GetBalance()
{
    // The depth of each entry is read from the chain: cs_main comes first.
    std::lock_guard<CCriticalSection> lockMain(cs_main);
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    int64 nTotal = 0;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        // Unconfirmed entries pass this test, while a coinbase waits until no blocks to maturity
        // remain. A passing transaction that pays 30 to the wallet and 20 elsewhere adds 30.
        if (!wtx.IsFinal() || wtx.fOutputsSpent || wtx.IsConflicted() || wtx.GetBlocksToMaturity() > 0)
            continue;
        for (const CTxOut& txout : wtx.vout)
            if (IsMine(txout.scriptPubKey))
                nTotal += txout.nValue;
    }
    return nTotal;
}

bool CanScanWalletTransactions(std::string& strReason)
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    if (!pindexGenesisBlock || !pindexBest || hashBestChain == 0 || nBestHeight < 0) {
        strReason = "The block index is not loaded, so the wallet scan cannot prove whether imported or restored keys "
                    "own coins.";
        return false;
    }
    if (nBestHeight == 0) {
        strReason = "The local chain is only at height 0. A wallet scan would inspect only the genesis block and "
                    "could incorrectly report zero transactions. Start the node and let it sync before scanning. If "
                    "this happened after copying a data directory, keep wallet.dat safe and rebuild or re-download "
                    "the block data instead of trusting the copied database/ environment.";
        return false;
    }
    return true;
}

int ScanForWalletTransactions(const CBlockIndex* pindexStart)
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    int nBlocks = 0, nFound = 0;
    // A null start scans nothing and returns 0. cs_main stays held for the whole walk, so the
    // chain cannot change under the pNextOnChain links.
    for (const CBlockIndex* pindex = pindexStart; pindex; pindex = pindex->pNextOnChain) {
        CBlock block;
        if (block.ReadFromDisk(pindex)) {
            // PaysWallet is asked first because AddToWalletIfMine also returns true for unrelated
            // transactions; without it nFound would count nearly every transaction in the chain.
            // One already stored counts again when a scan meets it.
            for (const CTransaction& tx : block.vtx)
                if (PaysWallet(tx) && AddToWalletIfMine(tx, &block))
                    nFound++;
        }
        if (++nBlocks % SCAN_PROGRESS_BLOCKS == 0)
            OutputDebugStringF("ScanForWalletTransactions() : %d blocks scanned, %d transaction(s) found\n", nBlocks,
                               nFound);
    }
    OutputDebugStringF("ScanForWalletTransactions() : %d block(s) scanned, %d transaction(s) added or updated\n",
                       nBlocks, nFound);
    return nFound;
}

void ReacceptWalletTransactions()
{
    std::lock_guard<CCriticalSection> lockMain(cs_main);
    // What the chain already rules out is marked first, and never offered.
    SyncWalletConflicts();
    {
        // The inner scope closes the index and releases this hold on cs_mapWallet before the
        // settling step starts; cs_main stays held throughout.
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        // Inputs checked: a send whose parent is gone must not slip into
        // the pool (and from there into a block template) unchecked.
        for (const CWalletTx* pwtx : ParentsFirst(*ptxdb)) {
            // A replacement among the offers may have marked it meanwhile,
            // and may rewrite the entry while it is offered: a copy goes.
            if (!pwtx->IsConflicted())
                CWalletTx(*pwtx).AcceptWalletTransaction(*ptxdb, true);
        }
    }
    // Only with the pool refilled does missing from it mean anything.
    SettleWalletSpendsAtStartup();
}

void RelayWalletTransactions()
{
    // Starting at 0 lets the first call through. After a run at second 1000, a call at 1599
    // returns at once and one at 1600 runs again.
    static int64 nLastTime = 0;
    if (GetTime() - nLastTime < RELAY_INTERVAL_SECONDS)
        return;
    nLastTime = GetTime();
    if (LogAcceptsCategory("net"))
        OutputDebugStringF("RelayWalletTransactions()\n");

    std::lock_guard<CCriticalSection> lockMain(cs_main);
    std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    std::vector<const CWalletTx*> vOrdered;
    // Only conflicted entries are left out here; the index goes along with each of the others to
    // RelayWalletTransaction.
    for (const auto& item : mapWallet)
        if (!item.second.IsConflicted())
            vOrdered.push_back(&item.second);
    // A spend is normally stored after the coin it uses, so oldest first tends to send parents
    // ahead of children. Entries stored in the same second keep their map order.
    std::stable_sort(vOrdered.begin(), vOrdered.end(), [](const CWalletTx* a, const CWalletTx* b) {
        return a->nTimeFirstStored < b->nTimeFirstStored;
    });
    for (const CWalletTx* pwtx : vOrdered)
        pwtx->RelayWalletTransaction(*ptxdb);
}

bool IsMine(const CTxIn& txin)
{
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    auto it = mapWallet.find(txin.prevout.hash);
    // The output number comes from the transaction being examined, so it is checked against the
    // stored outputs before it is used as an index.
    if (it == mapWallet.end() || txin.prevout.n >= it->second.vout.size())
        return false;
    return IsMine(it->second.vout[txin.prevout.n].scriptPubKey);
}

int64 GetDebit(const CTxIn& txin)
{
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    auto it = mapWallet.find(txin.prevout.hash);
    if (it == mapWallet.end() || txin.prevout.n >= it->second.vout.size())
        return 0;
    // The value is given whether or not fOutputsSpent is set, so the inputs of a send already
    // recorded still show what they took from the wallet.
    const CTxOut& txout = it->second.vout[txin.prevout.n];
    return IsMine(txout.scriptPubKey) ? txout.nValue : 0;
}
