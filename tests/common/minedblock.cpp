/*
 * Fills a header at the proof-of-work limit and mines it last, because the hash covers the merkle
 * root.
 */
#include "common/minedblock.h"

#include "chain/pow.h"

CBlock MakeMinedBlock(const uint256& hashPrev, unsigned int nTime, const std::vector<CTransaction>& vtx)
{
    CBlock block;
    block.hashPrevBlock = hashPrev;
    block.nTime = nTime;
    block.nBits = bnProofOfWorkLimit.GetCompact();
    block.vtx = vtx;
    block.hashMerkleRoot = block.BuildMerkleTree();
    MineBlock(block);
    return block;
}
