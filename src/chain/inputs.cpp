// Connecting and disconnecting a transaction's inputs: the one place where
// spends are checked against the transaction index and the memory pool.

#include <algorithm>
#include <deque>

#include "chain/blockconnect.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/consensus.h"
#include "chain/mempool.h"
#include "core/log.h"

namespace {

// Whether a coinbase (its index entry txindexPrev) may not be spent yet by a
// transaction that goes into a block at nSpendHeight: it must lie at least
// REWARD_MATURITY_DEPTH blocks below that block. The walk starts at the block
// being connected (which may hold the coinbase itself) or, for loose and
// candidate transactions, at the best block, which the next block will
// follow. nHeightRet is the coinbase's height.
bool SpendsImmatureCoinbase(const CTxIndex& txindexPrev, const CBlockIndex* pindexStart, int nSpendHeight,
                            int& nHeightRet)
{
    for (const CBlockIndex* pindex = pindexStart; pindex && nSpendHeight - pindex->nHeight < REWARD_MATURITY_DEPTH;
         pindex = pindex->pprev) {
        if (pindex->nBlockPos == txindexPrev.pos.nBlockPos && pindex->nFile == txindexPrev.pos.nFile) {
            nHeightRet = pindex->nHeight;
            return true;
        }
    }
    return false;
}

// A refusal for what the transaction carries itself.
bool RefuseInvalid(CBlockConnectContext* pctx)
{
    if (pctx)
        pctx->fInvalid = true;
    return false;
}

} // namespace

bool CTransaction::ConnectInputs(CTxIndexDB& txdb, std::map<uint256, CTxIndex>& mapCandidateIndex,
                                 const CDiskTxPos& posThisTx, int /* nHeight: not kept in the index */,
                                 int64& nFees, bool fBlock, bool fMiner, int64 nMinFee,
                                 CBlockConnectContext* pctx) const
{
    const uint256 hash = GetHash();
    // In a block the entries changed so far live in mapCandidateIndex until
    // the whole block has connected; a candidate block keeps them there.
    const bool fPending = fBlock || fMiner;
    // A transaction whose hash the chain already holds (only a coinbase can
    // be repeated exactly) would overwrite that entry, and disconnecting it
    // would then erase the entry of the first one: its unspent outputs would
    // be lost on the nodes that saw the copy and spendable on the others.
    if (fBlock && (mapCandidateIndex.count(hash) || txdb.ContainsTx(hash)))
        return error("ConnectInputs() : %s is already in the chain", HashPrefix(hash, 6).c_str());
    if (!IsCoinbaseTx()) {
        int64 nValueIn = 0;
        // What this transaction's signature checks may cost, counted before
        // any of them runs.
        const uint64 nUnsignedBytes = UnsignedTxBytes(*this);
        uint64 nTxSigOps = 0;
        uint64 nTxSigHashBytes = 0;
        // A loose transaction checked here and now runs its checks once
        // every cheaper test has passed.
        std::deque<CTransaction> vPrevHeld;
        std::vector<CScriptCheck> vChecksNow;
        for (unsigned int i = 0; i < vin.size(); i++) {
            const COutPoint& prevout = vin[i].prevout;

            // The spent transaction's index entry: a pending one is changed
            // where it is (a transaction with many outputs spent in one block
            // would otherwise be copied for every input).
            CTxIndex txindexRead;
            CTxIndex* ptxindex = &txindexRead;
            bool fFound = true;
            auto itCandidate = mapCandidateIndex.find(prevout.hash);
            if (fPending && itCandidate != mapCandidateIndex.end())
                ptxindex = &itCandidate->second;
            else
                fFound = txdb.ReadTxIndex(prevout.hash, txindexRead);
            CTxIndex& txindex = *ptxindex;
            if (!fFound && (fBlock || fMiner)) {
                if (fMiner)
                    return false;
                return error("ConnectInputs() : %s prev tx %s index entry not found", HashPrefix(hash, 6).c_str(),
                             HashPrefix(prevout.hash, 6).c_str());
            }

            // The spent transaction itself.
            CTransaction txPrevRead;
            const CTransaction* ptxPrev = nullptr;
            if (!fFound || txindex.pos == MEMPOOL_TX_POS) {
                std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
                auto itPool = mapTransactions.find(prevout.hash);
                if (itPool == mapTransactions.end())
                    return error("ConnectInputs() : %s mapTransactions prev not found %s", HashPrefix(hash, 6).c_str(),
                                 HashPrefix(prevout.hash, 6).c_str());
                txPrevRead = itPool->second;
                if (!fFound)
                    txindex.vSpentAt.resize(txPrevRead.vout.size());
            } else if (!pctx || !(ptxPrev = pctx->FindTx(prevout.hash))) {
                // What the index points at must be the transaction it is
                // filed under; checked once per read, not per input.
                if (!txPrevRead.ReadFromDisk(txindex.pos) || txPrevRead.GetHash() != prevout.hash) {
                    if (pctx)
                        pctx->fStorageFailed = true;
                    return error("ConnectInputs() : %s ReadFromDisk prev tx %s failed", HashPrefix(hash, 6).c_str(),
                                 HashPrefix(prevout.hash, 6).c_str());
                }
            }
            if (!ptxPrev) {
                if (pctx) {
                    ptxPrev = pctx->KeepTx(prevout.hash, std::move(txPrevRead));
                } else if (!fMiner) {
                    vPrevHeld.push_back(std::move(txPrevRead));
                    ptxPrev = &vPrevHeld.back();
                } else {
                    ptxPrev = &txPrevRead;
                }
            }
            const CTransaction& txPrev = *ptxPrev;

            if (prevout.n >= txPrev.vout.size() || prevout.n >= txindex.vSpentAt.size()) {
                error("ConnectInputs() : %s prevout.n out of range %d %d %d", HashPrefix(hash, 6).c_str(),
                      prevout.n, static_cast<int>(txPrev.vout.size()), static_cast<int>(txindex.vSpentAt.size()));
                return RefuseInvalid(pctx);
            }

            if (txPrev.IsCoinbaseTx()) {
                const bool fInBlock = pctx && pctx->pindexBlock;
                const CBlockIndex* pindexStart = fInBlock ? pctx->pindexBlock : pindexBest;
                int nSpendHeight = pindexStart ? pindexStart->nHeight + (fInBlock ? 0 : 1) : 0;
                int nCoinbaseHeight = 0;
                if (SpendsImmatureCoinbase(txindex, pindexStart, nSpendHeight, nCoinbaseHeight)) {
                    if (nCoinbaseHeight == nSpendHeight)
                        return error("ConnectInputs() : %s tried to spend the coinbase of its own block",
                                     HashPrefix(hash, 6).c_str());
                    return error("ConnectInputs() : tried to spend coinbase at depth %d",
                                 nSpendHeight - 1 - nCoinbaseHeight);
                }
            }

            // Cheap refusals come before the signature, which is the costly
            // part of an input.
            if (!txindex.vSpentAt[prevout.n].IsNull()) {
                if (fMiner)
                    return false;
                return error("ConnectInputs() : %s prev tx already used at %s", HashPrefix(hash, 6).c_str(),
                             txindex.vSpentAt[prevout.n].ToString().c_str());
            }

            int64 nValue = txPrev.vout[prevout.n].nValue;
            if (nValue > MONEY_SUPPLY_CAP || nValueIn + nValue > MONEY_SUPPLY_CAP) {
                error("ConnectInputs() : txin values out of range");
                return RefuseInvalid(pctx);
            }
            nValueIn += nValue;

            const CScript& scriptSpent = txPrev.vout[prevout.n].scriptPubKey;
            const uint64 nInputSigOps = vin[i].scriptSig.GetSigOpBound() + scriptSpent.GetSigOpBound();
            nTxSigOps += nInputSigOps;
            const uint64 nCodeBytes = std::max(vin[i].scriptSig.size(), scriptSpent.size());
            nTxSigHashBytes += nInputSigOps * SigHashBytesBound(nUnsignedBytes, nCodeBytes);

            // A candidate block takes transactions the pool has checked.
            CScriptCheck check{ptxPrev, this, i};
            if (pctx)
                pctx->vChecks.push_back(check);
            else if (!fMiner)
                vChecksNow.push_back(check);

            txindex.vSpentAt[prevout.n] = posThisTx;
            if (fPending && ptxindex == &txindexRead)
                mapCandidateIndex[prevout.hash] = std::move(txindexRead);
        }

        if (nTxSigOps > MAX_TX_SIGOPS) {
            error("ConnectInputs() : %s too many signature operations", HashPrefix(hash, 6).c_str());
            return RefuseInvalid(pctx);
        }
        if (pctx) {
            pctx->nSigOps += nTxSigOps;
            pctx->nSigHashBytes += nTxSigHashBytes;
            if (pctx->pindexBlock && pctx->nSigOps > BLOCK_SIGOPS_CAP) {
                error("ConnectInputs() : block's signature operations over the limit at %s",
                      HashPrefix(hash, 6).c_str());
                return RefuseInvalid(pctx);
            }
            if (pctx->pindexBlock && pctx->nSigHashBytes > MAX_BLOCK_SIGHASH_BYTES) {
                error("ConnectInputs() : block's signature hashing over the limit at %s",
                      HashPrefix(hash, 6).c_str());
                return RefuseInvalid(pctx);
            }
        }

        int64 nTxFee = nValueIn - GetValueOut();
        if (nTxFee < 0) {
            error("ConnectInputs() : %s nTxFee < 0", HashPrefix(hash, 6).c_str());
            return RefuseInvalid(pctx);
        }
        if (nTxFee < nMinFee)
            return false;
        for (const CScriptCheck& check : vChecksNow)
            if (!check())
                return error("ConnectInputs() : %s VerifySignature failed", HashPrefix(hash, 6).c_str());
        nFees += nTxFee;
        if (nFees > MONEY_SUPPLY_CAP) {
            error("ConnectInputs() : nFees out of range");
            return RefuseInvalid(pctx);
        }
    }

    if (fBlock)
        mapCandidateIndex[hash] = CTxIndex(posThisTx, static_cast<unsigned int>(vout.size()));
    else if (fMiner)
        mapCandidateIndex[hash] = CTxIndex(MEMPOOL_TX_POS, static_cast<unsigned int>(vout.size()));
    if (pctx)
        pctx->RememberBlockTx(hash, this);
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
