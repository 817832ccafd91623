// The wallet's own copy of a transaction: where it sits in the chain (the
// block and the merkle branch that proves it), what else a receiver may need
// (supporting transactions), and the wallet's notes about it.
//
// Disk form (the value of a "tx" record), in this order: the transaction;
// hashContainingBlock; vBranchHashes; nPosInBlock (int32); vSupportingTx
// (each a transaction, its block, branch and position); mapAnnotations;
// vOrderFields; fOwnTimeIsTxTime (4 bytes); nTimeFirstStored (4 bytes);
// fCreatedHere (1 byte); fOutputsSpent (1 byte).
//
// The methods that look at the chain take cs_main themselves; callers that
// also hold cs_mapWallet take cs_main first.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chain/transaction.h"

class CBlock;
class CTxIndexDB;

// A mining reward counts in the balance from this depth on.
static const int WALLET_MATURITY_DEPTH = 120;

// The annotation that marks a transaction that will not happen: another
// transaction spends what it spends (in the pool or the chain), it spends
// one that will not happen, or at start-up it could not enter the pool
// again. The value says why. It travels in the "tx" record like any
// annotation, so the record's layout stays as it was.
static const char* const ANNOTATION_CONFLICTED = "conflicted";

class CMerkleTx : public CTransaction
{
public:
    uint256 hashContainingBlock;
    std::vector<uint256> vBranchHashes;
    int nPosInBlock = -1;
    // Memory only: the branch has been checked against the block's root.
    mutable bool fBranchProven = false;

    CMerkleTx() = default;
    explicit CMerkleTx(const CTransaction& tx) : CTransaction(tx) {}

    SERIALIZE_METHODS(CMerkleTx)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        READWRITE(*static_cast<CTransaction*>(this));
        READWRITE(hashContainingBlock);
        READWRITE(vBranchHashes);
        READWRITE(nPosInBlock);
    }

    // Records the block that holds the transaction (pblock, or the one the
    // transaction index names when it is null) and the merkle branch to its
    // root. Returns the depth: 0 when the block is not on the main chain or
    // the transaction is not found in it (then the branch is cleared).
    // Caller holds cs_main.
    int SetMerkleBranch(const CBlock* pblock = nullptr);

    // Blocks on the main chain from the containing block to the tip, the
    // containing block counted; 0 when the block is unknown, off the main
    // chain, or the branch does not prove the transaction is in it. Takes
    // cs_main.
    int GetDepthInMainChain() const;

    // For a mining reward, the blocks still to wait until it counts (at
    // depth WALLET_MATURITY_DEPTH); 0 for anything else.
    int GetBlocksToMaturity() const;

    // Offers the transaction to the memory pool (see AcceptTransaction).
    bool AcceptTransaction(CTxIndexDB& txdb, bool fCheckInputs = true) const;
};

class CWalletTx : public CMerkleTx
{
public:
    std::vector<CMerkleTx> vSupportingTx;
    std::map<std::string, std::string> mapAnnotations;
    std::vector<std::pair<std::string, std::string>> vOrderFields;
    unsigned int fOwnTimeIsTxTime = 0;
    unsigned int nTimeFirstStored = 0;
    unsigned char fCreatedHere = 0;
    unsigned char fOutputsSpent = 0;

    CWalletTx() = default;
    explicit CWalletTx(const CTransaction& tx) : CMerkleTx(tx) {}

    SERIALIZE_METHODS(CWalletTx)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        READWRITE(*static_cast<CMerkleTx*>(this));
        READWRITE(vSupportingTx);
        READWRITE(mapAnnotations);
        READWRITE(vOrderFields);
        READWRITE(fOwnTimeIsTxTime);
        READWRITE(nTimeFirstStored);
        READWRITE(fCreatedHere);
        READWRITE(fOutputsSpent);
    }

    // Marked as a transaction that will not happen (ANNOTATION_CONFLICTED):
    // it counts nowhere, is not spent from, relayed or offered to the pool.
    bool IsConflicted() const { return mapAnnotations.count(ANNOTATION_CONFLICTED) != 0; }

    // The time shown for the transaction: the median time of its block
    // (the block's own time while fewer than 5 blocks follow it) unless the
    // wallet made it itself, else when the wallet first stored it. Takes
    // cs_main.
    int64 GetTxTime() const;

    // Fills vSupportingTx with the transactions this one spends, and theirs,
    // as long as they have fewer than 3 confirmations, oldest first: what a
    // receiver may not have yet. Takes cs_main and cs_mapWallet.
    void AddSupportingTransactions(CTxIndexDB& txdb);

    // Writes the "tx" record.
    bool WriteToDisk() const;

    // Offers the supporting transactions the pool and index lack (none the
    // wallet marks conflicted), then this one (a coinbase is not offered and
    // counts as accepted). Takes cs_mapWallet, and cs_mapTransactions only
    // for the pool lookups. Caller holds cs_main.
    bool AcceptWalletTransaction(CTxIndexDB& txdb, bool fCheckInputs = true) const;

    // Announces the supporting transactions and this one to peers when they
    // are not in the transaction index yet (not a coinbase). Caller holds
    // cs_main.
    void RelayWalletTransaction(CTxIndexDB& txdb) const;
    void RelayWalletTransaction() const;
};
