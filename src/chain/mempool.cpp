#include "chain/mempool.h"

#include <set>
#include <vector>

#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/notify.h"
#include "core/log.h"

CCriticalSection cs_mapTransactions;
std::map<uint256, CTransaction> mapTransactions;
std::map<COutPoint, CInPoint> mapNextTx;

namespace {

// The pool transaction this one may replace, or null when it conflicts with
// none. False when it conflicts in a way that cannot be a replacement: not at
// input 0, not newer, or not spending exactly the old one's outpoints.
bool FindReplaced(const CTransaction& tx, const CTransaction*& ptxOld)
{
    ptxOld = nullptr;
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        auto it = mapNextTx.find(tx.vin[i].prevout);
        if (it == mapNextTx.end())
            continue;
        if (i != 0)
            return false;
        ptxOld = it->second.ptx;
        if (!tx.SupersedesPoolTx(*ptxOld))
            return false;
        for (const CTxIn& txin : tx.vin) {
            auto itOther = mapNextTx.find(txin.prevout);
            if (itOther == mapNextTx.end() || itOther->second.ptx != ptxOld)
                return false;
        }
        return true;
    }
    return true;
}

// Whether an input names a transaction that is neither indexed nor in the
// pool: only then can waiting for it as an orphan ever help.
bool HasUnknownParent(CTxIndexDB& txdb, const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        {
            std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
            if (mapTransactions.count(txin.prevout.hash))
                continue;
        }
        if (!txdb.ContainsTx(txin.prevout.hash))
            return true;
    }
    return false;
}

} // namespace

bool CTransaction::AcceptTransaction(CTxIndexDB& txdb, bool fCheckInputs, bool* pfMissingInputs) const
{
    if (pfMissingInputs)
        *pfMissingInputs = false;

    if (IsCoinbaseTx())
        return error("AcceptTransaction() : coinbase as individual tx");
    if (!CheckTransaction())
        return error("AcceptTransaction() : CheckTransaction failed");
    if (GetSerializeSize(*this, SERIAL_NET) > MAX_POOL_TX_BYTES)
        return error("AcceptTransaction() : too large to fit in a block");
    // Counted as CheckBlock counts them: more than a whole block may hold
    // can never be mined.
    unsigned int nSigOps = 0;
    for (const CTxIn& txin : vin)
        nSigOps += txin.scriptSig.GetSigOpCount();
    for (const CTxOut& txout : vout)
        nSigOps += txout.scriptPubKey.GetSigOpCount();
    if (nSigOps > BLOCK_SIGOPS_CAP)
        return error("AcceptTransaction() : too many signature operations to fit in a block");

    uint256 hash = GetHash();
    {
        std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
        if (mapTransactions.count(hash))
            return false;
    }
    if (fCheckInputs && txdb.ContainsTx(hash))
        return false;

    const CTransaction* ptxOld = nullptr;
    if (!FindReplaced(*this, ptxOld))
        return false;

    if (fCheckInputs) {
        std::map<uint256, CTxIndex> mapUnused;
        int64 nFees = 0;
        if (!ConnectInputs(txdb, mapUnused, MEMPOOL_TX_POS, 0, nFees, false, false)) {
            if (pfMissingInputs)
                *pfMissingInputs = HasUnknownParent(txdb, *this);
            return error("AcceptTransaction() : ConnectInputs failed %s", HashPrefix(hash, 6).c_str());
        }
    }

    uint256 hashOld;
    {
        std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
        if (ptxOld) {
            hashOld = ptxOld->GetHash();
            if (LogAcceptsCategory("net"))
                OutputDebugStringF("mapTransaction.erase(%s) replacing with new version\n", hashOld.ToString().c_str());
            // The replacement spends exactly the old outpoints, so adding it
            // below repoints every mapNextTx entry of the old one.
            mapTransactions.erase(hashOld);
        }
        AddToMemoryPool();
    }

    if (ptxOld && ChainNotifications().SyncWalletConflicts)
        ChainNotifications().SyncWalletConflicts();

    if (LogAcceptsCategory("net"))
        OutputDebugStringF("AcceptTransaction(): accepted %s\n", HashPrefix(hash, 6).c_str());
    return true;
}

bool CTransaction::AddToMemoryPool() const
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    uint256 hash = GetHash();
    CTransaction& txPool = mapTransactions[hash];
    txPool = *this;
    for (unsigned int i = 0; i < txPool.vin.size(); i++)
        mapNextTx[txPool.vin[i].prevout] = CInPoint(&txPool, i);
    ++nTransactionsUpdated;
    return true;
}

bool CTransaction::RemoveFromMemoryPool() const
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    for (const CTxIn& txin : vin)
        mapNextTx.erase(txin.prevout);
    mapTransactions.erase(GetHash());
    ++nTransactionsUpdated;
    return true;
}

int RemoveFromMemoryPoolWithDescendants(const uint256& hash)
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    std::vector<uint256> vQueue(1, hash);
    std::set<uint256> setQueued(vQueue.begin(), vQueue.end());
    int nRemoved = 0;
    for (size_t i = 0; i < vQueue.size(); i++) {
        const uint256 hashTx = vQueue[i];
        // Spenders are found by outpoint, so the children of a transaction
        // that already left the pool go too.
        for (auto it = mapNextTx.lower_bound(COutPoint(hashTx, 0)); it != mapNextTx.end() && it->first.hash == hashTx;
             ++it) {
            uint256 hashChild = it->second.ptx->GetHash();
            if (setQueued.insert(hashChild).second)
                vQueue.push_back(hashChild);
        }
        auto itTx = mapTransactions.find(hashTx);
        if (itTx == mapTransactions.end())
            continue;
        // Only the entries that still name this transaction: an outpoint
        // may have been taken over by another since.
        for (const CTxIn& txin : itTx->second.vin) {
            auto itNext = mapNextTx.find(txin.prevout);
            if (itNext != mapNextTx.end() && itNext->second.ptx == &itTx->second)
                mapNextTx.erase(itNext);
        }
        mapTransactions.erase(itTx);
        ++nTransactionsUpdated;
        nRemoved++;
    }
    return nRemoved;
}

bool CTransaction::SupersedesPoolTx(const CTransaction& old) const
{
    if (vin.size() != old.vin.size())
        return false;
    for (size_t i = 0; i < vin.size(); i++)
        if (vin[i].prevout != old.vin[i].prevout)
            return false;

    bool fNewer = false;
    unsigned int nLowest = static_cast<unsigned int>(-1);
    for (size_t i = 0; i < vin.size(); i++) {
        if (vin[i].nSequence == old.vin[i].nSequence)
            continue;
        if (vin[i].nSequence <= nLowest) {
            fNewer = false;
            nLowest = vin[i].nSequence;
        }
        if (old.vin[i].nSequence < nLowest) {
            fNewer = true;
            nLowest = old.vin[i].nSequence;
        }
    }
    return fNewer;
}
