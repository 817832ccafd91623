#include "chain/chainstate.h"

#include <algorithm>
#include <set>
#include <vector>

#include "chain/block.h"
#include "chain/blockconnect.h"
#include "chain/chainparams.h"
#include "chain/chainstore.h"
#include "chain/mempool.h"
#include "chain/notify.h"
#include "chain/pow.h"
#include "chain/orphantx.h"
#include "core/log.h"
#include "core/timedata.h"

CCriticalSection cs_main(ELock::cs_main);
std::map<uint256, std::unique_ptr<CBlockIndex>> mapBlockIndex;
CBlockIndex* pindexGenesisBlock = nullptr;
CBlockIndex* pindexBest = nullptr;
uint256 hashBestChain;
int nBestHeight = -1;
std::atomic<const CBlockIndex*> pindexBestAtomic(nullptr);
std::atomic<int> nBestHeightAtomic(-1);
std::atomic<unsigned int> nTransactionsUpdated(0);

namespace {

// Removes blocks that may never be connected, and everything built on them:
// first their index records (all or none), then their records in the block
// files and their entries in memory.
bool RemoveBranch(CTxIndexDB& txdb, const std::vector<CBlockIndex*>& vRemove);

} // namespace

std::vector<CBlockIndex*> WithDescendants(std::vector<CBlockIndex*> vRemove)
{
    std::set<const CBlockIndex*> setRemoved(vRemove.begin(), vRemove.end());
    for (bool fFound = true; fFound;) {
        fFound = false;
        for (const auto& item : mapBlockIndex) {
            CBlockIndex* pindex = item.second.get();
            if (pindex->pprev && setRemoved.count(pindex->pprev) && !setRemoved.count(pindex)) {
                setRemoved.insert(pindex);
                vRemove.push_back(pindex);
                fFound = true;
            }
        }
    }
    return vRemove;
}

bool EraseBranchRecords(CTxIndexDB& txdb, const std::vector<CBlockIndex*>& vBranch)
{
    if (!txdb.TxnBegin())
        return error("EraseBranchRecords() : TxnBegin failed");
    for (const CBlockIndex* pindex : vBranch) {
        if (!txdb.EraseBlockIndex(pindex->GetBlockHash())) {
            txdb.TxnAbort();
            return error("EraseBranchRecords() : EraseBlockIndex failed");
        }
    }
    if (!txdb.TxnCommit())
        return error("EraseBranchRecords() : TxnCommit failed");
    return true;
}

void ForgetBranch(const std::vector<CBlockIndex*>& vBranch)
{
    for (CBlockIndex* pindex : vBranch) {
        // The index no longer names the record; a failure here only leaves
        // unreachable bytes behind (logged by the store).
        EraseBlockFromDisk(pindex->nFile, pindex->nBlockPos);
        mapBlockIndex.erase(pindex->GetBlockHash());
    }
}

namespace {

bool RemoveBranch(CTxIndexDB& txdb, const std::vector<CBlockIndex*>& vRemove)
{
    std::vector<CBlockIndex*> vBranch = WithDescendants(vRemove);
    if (!EraseBranchRecords(txdb, vBranch))
        return false;
    ForgetBranch(vBranch);
    return true;
}

} // namespace

void SetBestChain(CBlockIndex* pindex)
{
    pindexBest = pindex;
    hashBestChain = pindex ? pindex->GetBlockHash() : uint256(0);
    nBestHeight = pindex ? pindex->nHeight : -1;
    pindexBestAtomic = pindex;
    nBestHeightAtomic = nBestHeight;
}

CBlockIndex* InsertBlockIndex(const uint256& hash)
{
    if (hash == 0)
        return nullptr;
    auto it = mapBlockIndex.find(hash);
    if (it != mapBlockIndex.end())
        return it->second.get();
    it = mapBlockIndex.emplace(hash, std::make_unique<CBlockIndex>()).first;
    it->second->pBlockHash = &it->first;
    return it->second.get();
}

bool CBlock::ConnectBlock(CTxIndexDB& txdb, CBlockIndex* pindex, bool* pfStorageFailed)
{
    if (pfStorageFailed)
        *pfStorageFailed = false;
    // A block without transactions has no coinbase to pay; only a damaged
    // record could bring one here.
    if (vtx.empty())
        return error("ConnectBlock() : block has no transactions");

    // Each transaction's position follows the header, the count and the
    // transactions before it.
    unsigned int nTxPos = pindex->nBlockPos + BLOCK_HEADER_SIZE + GetSizeOfCompactSize(vtx.size());

    CBlockConnectContext context(pindex);
    std::map<uint256, CTxIndex> mapPendingIndex;
    int64 nFees = 0;
    for (const CTransaction& tx : vtx) {
        CDiskTxPos posThisTx(pindex->nFile, pindex->nBlockPos, nTxPos);
        nTxPos += static_cast<unsigned int>(GetSerializeSize(tx, SERIAL_DISK));
        if (!tx.ConnectInputs(txdb, mapPendingIndex, posThisTx, pindex->nHeight, nFees, true, false, 0, &context)) {
            if (pfStorageFailed)
                *pfStorageFailed = context.fStorageFailed;
            return false;
        }
    }

    if (vtx[0].GetValueOut() > GetBlockValue(pindex->nHeight, nFees))
        return false;

    int nFailed = RunScriptChecks(context.vChecks, ValidationThreads());
    if (nFailed >= 0)
        return error("ConnectInputs() : %s VerifySignature failed",
                     HashPrefix(context.vChecks[nFailed].ptxTo->GetHash(), 6).c_str());

    // From here on a failure is the store's, not the block's.
    bool fWritten = true;
    for (auto it = mapPendingIndex.begin(); fWritten && it != mapPendingIndex.end(); ++it)
        fWritten = txdb.UpdateTxIndex(it->first, it->second);
    if (fWritten && pindex->pprev) {
        CDiskBlockIndex blockindexPrev(pindex->pprev);
        blockindexPrev.hashSuccessor = pindex->GetBlockHash();
        fWritten = txdb.WriteBlockIndex(blockindexPrev);
    }
    if (!fWritten) {
        if (pfStorageFailed)
            *pfStorageFailed = true;
        return error("ConnectBlock() : writing the index failed");
    }

    if (ChainNotifications().AddToWalletIfMine)
        for (const CTransaction& tx : vtx)
            ChainNotifications().AddToWalletIfMine(tx, this);
    return true;
}

bool CBlock::DisconnectBlock(CTxIndexDB& txdb, CBlockIndex* pindex)
{
    for (auto it = vtx.rbegin(); it != vtx.rend(); ++it)
        if (!it->DisconnectInputs(txdb))
            return false;

    if (pindex->pprev) {
        CDiskBlockIndex blockindexPrev(pindex->pprev);
        blockindexPrev.hashSuccessor = 0;
        if (!txdb.WriteBlockIndex(blockindexPrev))
            return error("DisconnectBlock() : WriteBlockIndex failed");
    }
    return true;
}

bool Reorganize(CTxIndexDB& txdb, CBlockIndex* pindexNew)
{
    if (LogAcceptsCategory("net"))
        LogPrintDedup("net", __FILE__, __LINE__, "*** REORGANIZE ***\n");

    // The fork: the last block both chains share.
    CBlockIndex* pfork = pindexBest;
    CBlockIndex* plonger = pindexNew;
    while (pfork != plonger) {
        if (!(pfork = pfork->pprev))
            return error("Reorganize() : pfork->pprev is null");
        while (plonger->nHeight > pfork->nHeight)
            if (!(plonger = plonger->pprev))
                return error("Reorganize() : plonger->pprev is null");
    }

    std::vector<CBlockIndex*> vDisconnect;
    for (CBlockIndex* pindex = pindexBest; pindex != pfork; pindex = pindex->pprev)
        vDisconnect.push_back(pindex);
    std::vector<CBlockIndex*> vConnect;
    for (CBlockIndex* pindex = pindexNew; pindex != pfork; pindex = pindex->pprev)
        vConnect.push_back(pindex);
    std::reverse(vConnect.begin(), vConnect.end());

    std::vector<CTransaction> vResurrect;
    std::vector<uint256> vDisconnectedTx;
    for (CBlockIndex* pindex : vDisconnect) {
        CBlock block;
        if (!block.ReadFromDisk(pindex))
            return error("Reorganize() : ReadFromDisk for disconnect failed");
        if (!block.DisconnectBlock(txdb, pindex))
            return error("Reorganize() : DisconnectBlock failed");
        for (const CTransaction& tx : block.vtx) {
            vDisconnectedTx.push_back(tx.GetHash());
            if (!tx.IsCoinbaseTx())
                vResurrect.push_back(tx);
        }
    }

    std::vector<CTransaction> vDelete;
    for (size_t i = 0; i < vConnect.size(); i++) {
        CBlockIndex* pindex = vConnect[i];
        CBlock block;
        if (!block.ReadFromDisk(pindex))
            return error("Reorganize() : ReadFromDisk for connect failed");
        // The stored record must still be the block that was accepted: the
        // same header (so the same proof of work) and transactions that
        // pass their checks again (the clock rule was met on arrival).
        bool fIntact = block.GetHash() == pindex->GetBlockHash() && block.CheckBlock(false, false);
        bool fStorageFailed = false;
        if (!fIntact || !block.ConnectBlock(txdb, pindex, &fStorageFailed)) {
            txdb.TxnAbort();
            // A branch that failed only because the store did keeps its
            // blocks: they are valid, and the next block retries them.
            if (fStorageFailed)
                return error("Reorganize() : ConnectBlock failed to write the index");
            const std::vector<CBlockIndex*> vFailed(vConnect.begin() + i, vConnect.end());
            // A block that fails for what it carries, and all built on it,
            // are refused without work when they come again.
            if (fIntact)
                for (const CBlockIndex* pindexFailed : WithDescendants(vFailed))
                    InvalidBlocks().Add(pindexFailed->GetBlockHash());
            RemoveBranch(txdb, vFailed);
            return error(fIntact ? "Reorganize() : ConnectBlock failed" : "Reorganize() : stored block is damaged");
        }
        vDelete.insert(vDelete.end(), block.vtx.begin(), block.vtx.end());
    }

    if (!txdb.WriteHashBestChain(pindexNew->GetBlockHash()))
        return error("Reorganize() : WriteHashBestChain failed");
    if (!txdb.TxnCommit())
        return error("Reorganize() : TxnCommit failed");

    for (CBlockIndex* pindex : vDisconnect)
        if (pindex->pprev)
            pindex->pprev->pNextOnChain = nullptr;
    for (CBlockIndex* pindex : vConnect)
        if (pindex->pprev)
            pindex->pprev->pNextOnChain = pindex;

    for (const CTransaction& tx : vResurrect)
        tx.AcceptTransaction(txdb, false);
    for (const CTransaction& tx : vDelete)
        RemoveForBlock(tx);
    // Pool transactions that spent an output of a disconnected transaction
    // which is now neither in the chain nor back in the pool can no longer
    // be mined: they are checked again (the coinbases of disconnected blocks
    // are among those gone).
    std::set<uint256> setGone;
    for (const uint256& hash : vDisconnectedTx) {
        bool fInPool;
        {
            std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
            fInPool = mapTransactions.count(hash) > 0;
        }
        if (!fInPool && !txdb.ContainsTx(hash))
            setGone.insert(hash);
    }
    RecheckPoolAfterReorganize(txdb, setGone);
    return true;
}

bool CBlock::AddToBlockIndex(unsigned int nFile, unsigned int nBlockPos)
{
    uint256 hash = GetHash();
    if (mapBlockIndex.count(hash))
        return error("AddToBlockIndex() : %s already exists", HashPrefix(hash, 14).c_str());

    CBlockIndex* pindexNew = InsertBlockIndex(hash);
    pindexNew->nFile = nFile;
    pindexNew->nBlockPos = nBlockPos;
    pindexNew->nVersion = nVersion;
    pindexNew->hashMerkleRoot = hashMerkleRoot;
    pindexNew->nTime = nTime;
    pindexNew->nBits = nBits;
    pindexNew->nNonce = nNonce;
    auto itPrev = mapBlockIndex.find(hashPrevBlock);
    if (itPrev != mapBlockIndex.end()) {
        pindexNew->pprev = itPrev->second.get();
        pindexNew->nHeight = pindexNew->pprev->nHeight + 1;
    }
    pindexNew->nChainWork = (pindexNew->pprev ? pindexNew->pprev->nChainWork : uint256(0)) + GetBlockWork(nBits);

    std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r+");
    CTxIndexDB& txdb = *ptxdb;
    if (!txdb.TxnBegin() || !txdb.WriteBlockIndex(CDiskBlockIndex(pindexNew))) {
        mapBlockIndex.erase(hash);
        return error("AddToBlockIndex() : writing the index entry failed");
    }

    // A tie keeps the branch that arrived first.
    if (!pindexBest || pindexNew->nChainWork > pindexBest->nChainWork) {
        if (pindexGenesisBlock == nullptr && hash == hashGenesisBlock) {
            if (!txdb.WriteHashBestChain(hash) || !txdb.TxnCommit()) {
                mapBlockIndex.erase(hash);
                return error("AddToBlockIndex() : writing the genesis block failed");
            }
            pindexGenesisBlock = pindexNew;
        } else if (hashPrevBlock == hashBestChain) {
            bool fStorageFailed = false;
            if (!ConnectBlock(txdb, pindexNew, &fStorageFailed)) {
                txdb.TxnAbort();
                // An invalid block's record is overwritten, and its hash
                // kept so that it costs no work again; after a storage
                // failure the block may come again and be stored anew.
                if (!fStorageFailed) {
                    EraseBlockFromDisk(nFile, nBlockPos);
                    InvalidBlocks().Add(hash);
                }
                mapBlockIndex.erase(hash);
                return error("AddToBlockIndex() : ConnectBlock failed");
            }
            if (!txdb.WriteHashBestChain(hash) || !txdb.TxnCommit()) {
                txdb.TxnAbort();
                mapBlockIndex.erase(hash);
                return error("AddToBlockIndex() : writing the new best block failed");
            }
            if (pindexNew->pprev)
                pindexNew->pprev->pNextOnChain = pindexNew;
            for (const CTransaction& tx : vtx)
                RemoveForBlock(tx);
        } else if (!Reorganize(txdb, pindexNew)) {
            // The aborted transaction took this block's index record with
            // it; the entry goes too, unless the failed branch was already
            // removed with it.
            txdb.TxnAbort();
            mapBlockIndex.erase(hash);
            return error("AddToBlockIndex() : Reorganize failed");
        }

        SetBestChain(pindexNew);
        ++nTransactionsUpdated;
        OutputDebugStringF("AddToBlockIndex: new best=%s  height=%d\n", HashPrefix(hash, 14).c_str(), nBestHeight);
    } else if (!txdb.TxnCommit()) {
        mapBlockIndex.erase(hash);
        return error("AddToBlockIndex() : writing the index entry failed");
    }
    ptxdb.reset();

    if (pindexNew == pindexBest && ChainNotifications().SyncWalletConflicts)
        ChainNotifications().SyncWalletConflicts();
    if (pindexNew == pindexBest && ChainNotifications().RelayWalletTransactions)
        ChainNotifications().RelayWalletTransactions();
    if (ChainNotifications().MainFrameRepaint)
        ChainNotifications().MainFrameRepaint();
    return true;
}

void PrintBlockTree()
{
    // Children of every block, so the tree prints from the genesis block.
    std::multimap<const CBlockIndex*, const CBlockIndex*> mapChildren;
    for (const auto& item : mapBlockIndex)
        mapChildren.emplace(item.second->pprev, item.second.get());

    std::vector<std::pair<int, const CBlockIndex*>> vStack;
    auto range = mapChildren.equal_range(nullptr);
    for (auto it = range.first; it != range.second; ++it)
        vStack.emplace_back(0, it->second);
    while (!vStack.empty()) {
        int nCol = vStack.back().first;
        const CBlockIndex* pindex = vStack.back().second;
        vStack.pop_back();

        CBlock block;
        block.ReadFromDisk(pindex);
        OutputDebugStringF("%s%d (%u,%u) %s  %s  tx %d\n", std::string(2 * nCol, ' ').c_str(), pindex->nHeight,
                           pindex->nFile, pindex->nBlockPos, HashPrefix(pindex->GetBlockHash(), 14).c_str(),
                           DateTimeStr(block.nTime).c_str(), static_cast<int>(block.vtx.size()));
        if (ChainNotifications().PrintWalletLines)
            ChainNotifications().PrintWalletLines(block);

        // The main-chain child continues in this column, side branches indent.
        auto children = mapChildren.equal_range(pindex);
        for (auto it = children.first; it != children.second; ++it)
            vStack.emplace_back(it->second == pindex->pNextOnChain ? nCol : nCol + 1, it->second);
    }
}

void UnloadBlockIndex()
{
    mapOrphanBlocksByPrev.clear();
    mapOrphanBlocks.clear();
    OrphanBlockBudget().Clear();
    InvalidBlocks().Clear();
    SideBranchBudget().Clear();
    ClearOrphanTx();
    ClearMemoryPool();
    pindexGenesisBlock = nullptr;
    SetBestChain(nullptr);
    mapBlockIndex.clear();
}
