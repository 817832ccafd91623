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

// Why AcceptTransaction refused a transaction, so that its sender is
// charged for what no honest node sends and not for losing a race.
enum class ETxRefusal {
    NONE,            // accepted
    MISSING_INPUTS,  // a spent transaction is neither indexed nor in the pool yet
    CONFLICT,        // an input is already spent, in the pool or the chain
    INVALID,         // no chain ever accepts it: its own checks, a consensus
                     // limit, a signature or the values of its inputs
    OTHER,           // held already, an immature coinbase, a local failure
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
    // Three modes:
    //  - fBlock: the transaction is connected in the block of pctx (which is
    //    required). Index entries are read from mapCandidateIndex first and
    //    every changed or added entry is left there, for the caller to write
    //    once the whole block has connected; the signature checks are queued
    //    in pctx instead of run. A transaction whose hash is already indexed
    //    (an exact copy of a coinbase) is refused.
    //  - fMiner: a candidate block; index entries come from and go to
    //    mapCandidateIndex, and refusals are silent.
    //  - neither: a loose transaction; nothing is written.
    // Refusals with a reason are logged; a fee below nMinFee is a silent
    // false. On false, *pRefusal (when given) is set to INVALID or CONFLICT
    // when one of those is the reason and left alone otherwise. Caller
    // holds cs_main.
    bool ConnectInputs(CTxIndexDB& txdb, std::map<uint256, CTxIndex>& mapCandidateIndex, const CDiskTxPos& posThisTx,
                       int nHeight, int64& nFees, bool fBlock, bool fMiner, int64 nMinFee = 0,
                       CBlockConnectContext* pctx = nullptr, ETxRefusal* pRefusal = nullptr) const;

    // Undoes ConnectInputs of a block: frees the outputs it spent and erases
    // its own index entry. Caller holds cs_main.
    bool DisconnectInputs(CTxIndexDB& txdb) const;

    // Admits a loose transaction to the memory pool (see mempool.h): checks
    // it, refuses one too large for a block or with more signature
    // operations than a block may hold, and conflicts except a newer
    // version of the pool transaction it conflicts with, and with
    // fCheckInputs checks its inputs. *pfMissingInputs is set only when the
    // inputs fail because a spent transaction is neither indexed nor in the
    // pool; a bad signature or a spent output leaves it false. *pRefusal
    // (when given) says why it was refused, NONE when it was accepted.
    // Caller holds cs_main.
    bool AcceptTransaction(CTxIndexDB& txdb, bool fCheckInputs = true, bool* pfMissingInputs = nullptr,
                           ETxRefusal* pRefusal = nullptr) const;
    bool AddToMemoryPool() const;
    // Also frees the outpoints this transaction spends when it is not in
    // the pool itself.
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
