/*
 * Stores each orphan once, as raw bytes owned by the map keyed on its hash; a second map leads
 * from parent hashes to plain pointers at those bytes. Adding and erasing change both maps and the
 * byte total together, so a pointer stays valid while its orphan is stored. Adding ends with a
 * trim, which evicts through EraseOrphanTx.
 */
#include "chain/orphantx.h"

#include <set>

#include "chain/transaction.h"
#include "core/log.h"
#include "core/random.h"

std::map<uint256, std::unique_ptr<CDataStream>> mapOrphanTransactions;
std::multimap<uint256, CDataStream*> mapOrphanTransactionsByPrev;

namespace {
size_t nOrphanTxBytes = 0;
}

void AddOrphanTx(const CDataStream& vMsg)
{
    CTransaction tx;
    // Decodes a temporary copy, which leaves vMsg's read position alone for the copy stored below.
    CDataStream(vMsg) >> tx;
    uint256 hash = tx.GetHash();
    if (mapOrphanTransactions.count(hash))
        return;
    if (tx.vin.size() > MAX_ORPHAN_TX_INPUTS) {
        if (LogAcceptsCategory("net"))
            OutputDebugStringF("AddOrphanTx() : orphan with %d inputs rejected\n", static_cast<int>(tx.vin.size()));
        return;
    }
    if (vMsg.size() > MAX_ORPHAN_TX_BYTES) {
        if (LogAcceptsCategory("net"))
            OutputDebugStringF("AddOrphanTx() : orphan of %u bytes rejected\n", static_cast<unsigned int>(vMsg.size()));
        return;
    }
    CDataStream* pvMsg = mapOrphanTransactions.emplace(hash, std::make_unique<CDataStream>(vMsg)).first->second.get();
    nOrphanTxBytes += pvMsg->size();
    // An orphan spending three outputs of one parent gets three equal entries; EraseOrphanTx
    // removes them in one pass.
    for (const CTxIn& txin : tx.vin)
        mapOrphanTransactionsByPrev.emplace(txin.prevout.hash, pvMsg);
    LimitOrphanTx(MAX_ORPHAN_TRANSACTIONS);
}

void EraseOrphanTx(const uint256& hash)
{
    auto it = mapOrphanTransactions.find(hash);
    if (it == mapOrphanTransactions.end())
        return;
    const CDataStream* pvMsg = it->second.get();
    CTransaction tx;
    CDataStream(*pvMsg) >> tx;
    // Each parent once: an orphan may spend many outputs of one parent, and
    // the parent's range holds every other orphan's entries too.
    std::set<uint256> setParents;
    for (const CTxIn& txin : tx.vin)
        setParents.insert(txin.prevout.hash);
    for (const uint256& hashParent : setParents) {
        auto range = mapOrphanTransactionsByPrev.equal_range(hashParent);
        for (auto itPrev = range.first; itPrev != range.second;) {
            if (itPrev->second == pvMsg)
                itPrev = mapOrphanTransactionsByPrev.erase(itPrev);
            else
                ++itPrev;
        }
    }
    nOrphanTxBytes -= pvMsg->size();
    // Comes last: it frees the bytes behind pvMsg, and hash may refer to the key being erased, as
    // it does when LimitOrphanTx calls.
    mapOrphanTransactions.erase(it);
}

void LimitOrphanTx(unsigned int nMax)
{
    while (mapOrphanTransactions.size() > nMax || nOrphanTxBytes > MAX_ORPHAN_TX_BYTES_TOTAL) {
        // Evicts the first orphan at or after a random hash, wrapping to the start; the one just
        // added can be the victim.
        auto it = mapOrphanTransactions.lower_bound(GetRandHash());
        if (it == mapOrphanTransactions.end())
            it = mapOrphanTransactions.begin();
        EraseOrphanTx(it->first);
    }
}

void ClearOrphanTx()
{
    mapOrphanTransactionsByPrev.clear();
    mapOrphanTransactions.clear();
    nOrphanTxBytes = 0;
}

size_t OrphanTxBytes()
{
    return nOrphanTxBytes;
}
