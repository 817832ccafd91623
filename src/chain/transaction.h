// Transactions: the records that move coins, with their exact encodings.
//
// A transaction's identifier is the double SHA-256 of its encoding. A
// coinbase has exactly one input, whose outpoint is null.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "chain/script.h"
#include "chain/txindex.h"
#include "core/hash.h"
#include "core/serialize.h"
#include "core/uint256.h"

class CBlockConnectContext;
class CBlockIndex;
struct CPoolEntryInfo;
class CTxIndexDB;

// One output of one transaction: (its transaction's hash, output index).
class COutPoint
{
public:
    uint256 hash;
    unsigned int n = static_cast<unsigned int>(-1);

    COutPoint() = default;
    COutPoint(const uint256& hashIn, unsigned int nIn) : hash(hashIn), n(nIn) {}

    SERIALIZE_METHODS(COutPoint)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        READWRITE(hash);
        READWRITE(n);
    }

    void SetNull()
    {
        hash = 0;
        n = static_cast<unsigned int>(-1);
    }
    bool IsNull() const { return hash == 0 && n == static_cast<unsigned int>(-1); }

    friend bool operator<(const COutPoint& a, const COutPoint& b)
    {
        return a.hash < b.hash || (a.hash == b.hash && a.n < b.n);
    }
    friend bool operator==(const COutPoint& a, const COutPoint& b) { return a.hash == b.hash && a.n == b.n; }
    friend bool operator!=(const COutPoint& a, const COutPoint& b) { return !(a == b); }

    std::string ToString() const;
};

class CTxIn
{
public:
    COutPoint prevout;
    CScript scriptSig;
    unsigned int nSequence = static_cast<unsigned int>(-1);

    CTxIn() = default;
    explicit CTxIn(COutPoint prevoutIn, CScript scriptSigIn = CScript(), unsigned int nSequenceIn = static_cast<unsigned int>(-1))
        : prevout(prevoutIn), scriptSig(scriptSigIn), nSequence(nSequenceIn) {}

    SERIALIZE_METHODS(CTxIn)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        READWRITE(prevout);
        READWRITE(scriptSig);
        READWRITE(nSequence);
    }

    friend bool operator==(const CTxIn& a, const CTxIn& b)
    {
        return a.prevout == b.prevout && a.scriptSig == b.scriptSig && a.nSequence == b.nSequence;
    }
    friend bool operator!=(const CTxIn& a, const CTxIn& b) { return !(a == b); }

    std::string ToString() const;
};

class CTxOut
{
public:
    int64 nValue = -1;
    CScript scriptPubKey;

    CTxOut() = default;
    CTxOut(int64 nValueIn, CScript scriptPubKeyIn) : nValue(nValueIn), scriptPubKey(scriptPubKeyIn) {}

    SERIALIZE_METHODS(CTxOut)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        READWRITE(nValue);
        READWRITE(scriptPubKey);
    }

    void SetNull()
    {
        nValue = -1;
        scriptPubKey.clear();
    }
    bool IsNull() const { return nValue == -1; }

    friend bool operator==(const CTxOut& a, const CTxOut& b)
    {
        return a.nValue == b.nValue && a.scriptPubKey == b.scriptPubKey;
    }
    friend bool operator!=(const CTxOut& a, const CTxOut& b) { return !(a == b); }

    std::string ToString() const;
};

// The methods live with the part of the chain they belong to: text, values,
// context-free checks and disk access in transaction.cpp; ConnectInputs and
// DisconnectInputs in inputs.cpp; AcceptTransaction and the memory-pool
// methods in mempool.cpp.
class CTransaction
{
public:
    int nVersion = 1;
    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    unsigned int nLockTime = 0;

    SERIALIZE_METHODS(CTransaction)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        READWRITE(this->nVersion);
        READWRITE(vin);
        READWRITE(vout);
        READWRITE(nLockTime);
    }

    void SetNull()
    {
        nVersion = 1;
        vin.clear();
        vout.clear();
        nLockTime = 0;
    }
    bool IsNull() const { return vin.empty() && vout.empty(); }

    uint256 GetHash() const { return SerializeHash(*this); }
    bool IsCoinbaseTx() const { return vin.size() == 1 && vin[0].prevout.IsNull(); }

    // Sum of the outputs. Throws std::runtime_error for a negative output,
    // an output above the money cap, or a running sum above it.
    int64 GetValueOut() const;

    // The checks that need no chain: inputs and outputs present, output
    // values within the money cap, coinbase script of 2 to 100 bytes or no
    // null outpoints, no outpoint spent twice. Failures are logged.
    bool CheckTransaction() const;

    // Final (mineable at nBlockHeight, the best height when 0): lock time 0
    // or below that height, or every input's sequence final (0xFFFFFFFF).
    // With nBlockHeight 0 the caller holds cs_main.
    bool IsFinal(int nBlockHeight = 0) const;

    // Reads the transaction stored at pos in the block files.
    bool ReadFromDisk(const CDiskTxPos& pos);

    // Checks the inputs against the transaction index and the memory pool,
    // marks the spent outputs and adds the fee to nFees. A coinbase may be
    // spent only by a block at least REWARD_MATURITY_DEPTH above its own.
    // The signature operations of the unlocking scripts and of the spent
    // locking scripts (GetSigOpBound) may not exceed MAX_TX_SIGOPS; with a
    // block's pctx the block's totals may not exceed BLOCK_SIGOPS_CAP and
    // MAX_BLOCK_SIGHASH_BYTES. Limits are checked before any signature.
    // Three modes:
    //  - fBlock: the transaction is connected in the block of pctx (which is
    //    required). Index entries are read from mapCandidateIndex first and
    //    every changed or added entry is left there, for the caller to write
    //    once the whole block has connected; the signature checks are queued
    //    in pctx instead of run. A transaction whose hash is already indexed
    //    (an exact copy of a coinbase) is refused.
    //  - fMiner: a candidate block of transactions the memory pool has
    //    checked; index entries come from and go to mapCandidateIndex,
    //    refusals are silent and no signature is checked again.
    //  - neither: a loose transaction; nothing is written. With pctx (no
    //    block) its checks are queued there with copies of what they spend,
    //    for the caller to run; without, they run here last.
    // Refusals with a reason are logged; a fee below nMinFee is a silent
    // false. Caller holds cs_main.
    bool ConnectInputs(CTxIndexDB& txdb, std::map<uint256, CTxIndex>& mapCandidateIndex, const CDiskTxPos& posThisTx,
                       int nHeight, int64& nFees, bool fBlock, bool fMiner, int64 nMinFee = 0,
                       CBlockConnectContext* pctx = nullptr) const;

    // Undoes ConnectInputs of a block: frees the outputs it spent and erases
    // its own index entry. Caller holds cs_main.
    bool DisconnectInputs(CTxIndexDB& txdb) const;

    // Admits a loose transaction to the memory pool (see mempool.h) on
    // behalf of this node (the wallet, a reorganisation): CPoolAdmission's
    // three steps in a row, exempt from the rate for free transactions.
    // Without fCheckInputs the signatures are not checked (the caller has:
    // its own transaction, or one a connected block held); the inputs are,
    // since the pool feeds block templates that take them unchecked.
    // *pfMissingInputs is set only when a spent transaction is neither
    // indexed nor in the pool. Caller holds cs_main.
    bool AcceptTransaction(CTxIndexDB& txdb, bool fCheckInputs = true, bool* pfMissingInputs = nullptr) const;
    // Stores the transaction in the pool as it is, with what the pool keeps
    // about it (pinfo; by default its size and memory, no fee).
    bool AddToMemoryPool(const CPoolEntryInfo* pinfo = nullptr) const;
    // Takes the transaction out of the pool, with the outpoints it spends
    // there; does nothing when it is not in the pool.
    bool RemoveFromMemoryPool() const;

    // True when this is a newer version of old: the same outpoints in the
    // same order, and old holds the lowest sequence number that differs.
    bool SupersedesPoolTx(const CTransaction& old) const;

    friend bool operator==(const CTransaction& a, const CTransaction& b)
    {
        return a.nVersion == b.nVersion && a.vin == b.vin && a.vout == b.vout && a.nLockTime == b.nLockTime;
    }
    friend bool operator!=(const CTransaction& a, const CTransaction& b) { return !(a == b); }

    std::string ToString() const;
};

// The heap a transaction's vectors and scripts hold (not the object itself).
size_t TransactionHeapBytes(const CTransaction& tx);

// The bytes of a transaction's encoding with every unlocking script empty:
// what each of its signature hashes covers, but for the signed code.
uint64 UnsignedTxBytes(const CTransaction& tx);
