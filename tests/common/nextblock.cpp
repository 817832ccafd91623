/*
 * Builds a block on a given parent, coinbase first, and searches nonces until its proof of work
 * holds. The header is filled in before MineBlock runs, because the hash covers it and a later
 * change would undo the search.
 */
#include "common/nextblock.h"

#include "chain/blockindex.h"
#include "chain/pow.h"
#include "core/random.h"

CTransaction MakeCoinbase(const CScript& scriptPubKey, int64 nValue, int64 nUnique)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(), CScript().push_int64(nUnique) << OP_0);
    tx.vout.emplace_back(nValue, scriptPubKey);
    return tx;
}

void MineBlock(CBlock& block)
{
    while (!CheckProofOfWork(block.GetPoWHash(), block.nBits))
        block.nNonce++;
}

CBlock MakeNextBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, const CScript& scriptPayTo,
                     int64 nFees, int nTimeDelta)
{
    // Random, so that no two coinbases share a hash, also across chains.
    const int64 nUnique = static_cast<int64>(GetRand(1ULL << 62));
    CBlock block;
    // The value is that of the new block's height, not the parent's: on a parent at height 0 it is
    // taken for height 1.
    block.vtx.push_back(MakeCoinbase(scriptPayTo, GetBlockValue(pprev->nHeight + 1, nFees), nUnique));
    block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
    block.hashPrevBlock = pprev->GetBlockHash();
    block.nTime = pprev->nTime + nTimeDelta;
    block.nBits = GetNextWorkRequired(pprev);
    block.hashMerkleRoot = block.BuildMerkleTree();
    MineBlock(block);
    return block;
}
