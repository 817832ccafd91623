#include "common/minedblock.h"

#include "chain/pow.h"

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
