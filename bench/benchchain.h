// A private test chain in a throw-away data directory for benchmarks:
// blocks mined with RandomX paying one key the chain holds.
#pragma once

#include <vector>

#include "chain/block.h"
#include "chain/script.h"
#include "chain/transaction.h"
#include "common/tempdir.h"
#include "core/key.h"

class CBlockIndex;

// The data directory is selected, and the key is in the key store, while
// the object lives.
class CBenchChain
{
public:
    CBenchChain();
    ~CBenchChain();
    CBenchChain(const CBenchChain&) = delete;
    CBenchChain& operator=(const CBenchChain&) = delete;

    // A block on pprev holding vtx after a coinbase to the key, mined.
    CBlock MakeBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx = {});
    // Mines such a block on the best chain and hands it to the chain.
    bool Extend(const std::vector<CTransaction>& vtx = {});
    // Spends output n of txFrom (paid to the key) into outputs of vValues to
    // the key, signed.
    CTransaction Sign(const CTransaction& txFrom, unsigned int n, const std::vector<int64>& vValues);

    CTempDir dir; // removed after the destructor has closed the databases
    CKey key;
    CScript scriptPayToKey;
};
