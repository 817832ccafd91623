// Connecting and disconnecting a transaction's inputs: the one place where
// spends are checked against the transaction index and the memory pool.

#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/consensus.h"
#include "chain/mempool.h"
#include "core/log.h"

namespace {

std::string Short(const uint256& hash)
{
    return hash.ToString().substr(0, 6);
}

// A coinbase spent from a block (or the pool) that does not lie at least 100
// blocks deep. The walk starts at the tip the spend is connected to: the
// parent of the block being connected, or the best block for loose and
// candidate transactions.
bool SpendsImmatureCoinbase(const CTxIndex& txindexPrev, const CBlockIndex* pindexBlock, int& nDepthRet)
{
    const CBlockIndex* pindexTip = pindexBlock ? pindexBlock->pprev : pindexBest;
    if (!pindexTip)
        return false;
    for (const CBlockIndex* pindex = pindexTip; pindex && pindexTip->nHeight - pindex->nHeight < REWARD_MATURITY_DEPTH - 1;
         pindex = pindex->pprev) {
        if (pindex->nBlockPos == txindexPrev.pos.nBlockPos && pindex->nFile == txindexPrev.pos.nFile) {
            nDepthRet = pindexTip->nHeight - pindex->nHeight;
            return true;
        }
    }
    return false;
}

} // namespace

bool CTransaction::ConnectInputs(CTxIndexDB& txdb, std::map<uint256, CTxIndex>& mapCandidateIndex,
                                 const CDiskTxPos& posThisTx, int nHeight, int64& nFees, bool fBlock, bool fMiner,
                                 int64 nMinFee, const CBlockIndex* pindexBlock) const
{
    const uint256 hash = GetHash();
    if (!IsCoinbaseTx()) {
        int64 nValueIn = 0;
        for (unsigned int i = 0; i < vin.size(); i++) {
            const COutPoint& prevout = vin[i].prevout;

            // The spent transaction's index entry.
            CTxIndex txindex;
            bool fFound = true;
            auto itCandidate = mapCandidateIndex.find(prevout.hash);
            if (fMiner && itCandidate != mapCandidateIndex.end())
                txindex = itCandidate->second;
            else
                fFound = txdb.ReadTxIndex(prevout.hash, txindex);
            if (!fFound && (fBlock || fMiner)) {
                if (fMiner)
                    return false;
                return error("ConnectInputs() : %s prev tx %s index entry not found", Short(hash).c_str(),
                             Short(prevout.hash).c_str());
            }

            // The spent transaction itself.
            CTransaction txPrev;
            if (!fFound || txindex.pos == MEMPOOL_TX_POS) {
                std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
                auto itPool = mapTransactions.find(prevout.hash);
                if (itPool == mapTransactions.end())
                    return error("ConnectInputs() : %s mapTransactions prev not found %s", Short(hash).c_str(),
                                 Short(prevout.hash).c_str());
                txPrev = itPool->second;
                if (!fFound)
                    txindex.vSpentAt.resize(txPrev.vout.size());
            } else if (!txPrev.ReadFromDisk(txindex.pos)) {
                return error("ConnectInputs() : %s ReadFromDisk prev tx %s failed", Short(hash).c_str(),
                             Short(prevout.hash).c_str());
            }

            if (prevout.n >= txPrev.vout.size() || prevout.n >= txindex.vSpentAt.size())
                return error("ConnectInputs() : %s prevout.n out of range %d %d %d", Short(hash).c_str(), prevout.n,
                             static_cast<int>(txPrev.vout.size()), static_cast<int>(txindex.vSpentAt.size()));

            int nDepth = 0;
            if (txPrev.IsCoinbaseTx() && SpendsImmatureCoinbase(txindex, fBlock ? pindexBlock : nullptr, nDepth))
                return error("ConnectInputs() : tried to spend coinbase at depth %d", nDepth);

            if (!VerifySignature(txPrev, *this, i))
                return error("ConnectInputs() : %s VerifySignature failed", Short(hash).c_str());

            if (!txindex.vSpentAt[prevout.n].IsNull()) {
                if (fMiner)
                    return false;
                return error("ConnectInputs() : %s prev tx already used at %s", Short(hash).c_str(),
                             txindex.vSpentAt[prevout.n].ToString().c_str());
            }

            txindex.vSpentAt[prevout.n] = posThisTx;
            if (fBlock) {
                if (!txdb.UpdateTxIndex(prevout.hash, txindex))
                    return error("ConnectInputs() : UpdateTxIndex failed");
            } else if (fMiner) {
                mapCandidateIndex[prevout.hash] = txindex;
            }

            int64 nValue = txPrev.vout[prevout.n].nValue;
            if (nValue > MONEY_SUPPLY_CAP || nValueIn + nValue > MONEY_SUPPLY_CAP)
                return error("ConnectInputs() : txin values out of range");
            nValueIn += nValue;
        }

        int64 nTxFee = nValueIn - GetValueOut();
        if (nTxFee < 0)
            return error("ConnectInputs() : %s nTxFee < 0", Short(hash).c_str());
        if (nTxFee < nMinFee)
            return false;
        nFees += nTxFee;
        if (nFees > MONEY_SUPPLY_CAP)
            return error("ConnectInputs() : nFees out of range");
    }

    if (fBlock) {
        if (!txdb.AddTxIndex(*this, posThisTx, nHeight))
            return error("ConnectInputs() : AddTxPos failed");
    } else if (fMiner) {
        mapCandidateIndex[hash] = CTxIndex(MEMPOOL_TX_POS, static_cast<unsigned int>(vout.size()));
    }
    return true;
}

bool CTransaction::DisconnectInputs(CTxIndexDB& txdb) const
{
    if (!IsCoinbaseTx()) {
        for (const CTxIn& txin : vin) {
            const COutPoint& prevout = txin.prevout;
            CTxIndex txindex;
            if (!txdb.ReadTxIndex(prevout.hash, txindex))
                return error("DisconnectInputs() : ReadTxIndex failed");
            if (prevout.n >= txindex.vSpentAt.size())
                return error("DisconnectInputs() : prevout.n out of range");
            txindex.vSpentAt[prevout.n].SetNull();
            if (!txdb.UpdateTxIndex(prevout.hash, txindex))
                return error("DisconnectInputs() : UpdateTxIndex failed");
        }
    }
    if (!txdb.EraseTxIndex(*this))
        return error("DisconnectInputs() : EraseTxPos failed");
    return true;
}
