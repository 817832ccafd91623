#include "storage/txdb.h"

#include <string>
#include <utility>

#include "chain/chainload.h"
#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "core/log.h"

namespace {

std::pair<std::string, uint256> BlockIndexKey(const uint256& hash)
{
    return std::make_pair(std::string("blockindex"), hash);
}

std::pair<std::string, uint256> TxKey(const uint256& hash)
{
    return std::make_pair(std::string("tx"), hash);
}

const std::string HASH_BEST_CHAIN_KEY = "hashBestChain";

} // namespace

bool CTxDB::ReadHashBestChain(uint256& hashBestChainRet)
{
    return Read(HASH_BEST_CHAIN_KEY, hashBestChainRet);
}

bool CTxDB::WriteHashBestChain(const uint256& hashBestChainIn)
{
    return Write(HASH_BEST_CHAIN_KEY, hashBestChainIn);
}

bool CTxDB::WriteBlockIndex(const CDiskBlockIndex& blockindex)
{
    return Write(BlockIndexKey(blockindex.GetBlockHash()), blockindex);
}

bool CTxDB::EraseBlockIndex(const uint256& hash)
{
    return Erase(BlockIndexKey(hash));
}

bool CTxDB::ReadTxIndex(const uint256& hash, CTxIndex& txindex)
{
    txindex.SetNull();
    return Read(TxKey(hash), txindex);
}

bool CTxDB::UpdateTxIndex(const uint256& hash, const CTxIndex& txindex)
{
    return Write(TxKey(hash), txindex);
}

bool CTxDB::AddTxIndex(const CTransaction& tx, const CDiskTxPos& pos, int)
{
    CTxIndex txindex(pos, static_cast<unsigned int>(tx.vout.size()));
    return Write(TxKey(tx.GetHash()), txindex);
}

bool CTxDB::EraseTxIndex(const CTransaction& tx)
{
    return Erase(TxKey(tx.GetHash()));
}

bool CTxDB::ContainsTx(const uint256& hash)
{
    return Exists(TxKey(hash));
}

bool CTxDB::LoadBlockIndex()
{
    DbcPtr pcursor(GetCursor());
    if (!pcursor)
        return false;

    unsigned int nFlags = DB_SET_RANGE;
    while (true) {
        CDataStream ssKey(SERIAL_DISK, VERSION);
        if (nFlags == DB_SET_RANGE)
            ssKey << BlockIndexKey(uint256(0));
        CDataStream ssValue(SERIAL_DISK, VERSION);
        int ret = ReadAtCursor(pcursor.get(), ssKey, ssValue, nFlags);
        nFlags = DB_NEXT;
        if (ret == DB_NOTFOUND)
            break;
        if (ret != 0)
            return false;

        std::string strType;
        ssKey >> strType;
        if (strType != "blockindex")
            break;
        CDiskBlockIndex diskindex;
        ssValue >> diskindex;

        uint256 hash = diskindex.GetBlockHash();
        CBlockIndex* pindexNew = InsertBlockIndex(hash);
        pindexNew->pprev = InsertBlockIndex(diskindex.hashPrev);
        pindexNew->pNextOnChain = InsertBlockIndex(diskindex.hashSuccessor);
        pindexNew->nFile = diskindex.nFile;
        pindexNew->nBlockPos = diskindex.nBlockPos;
        pindexNew->nHeight = diskindex.nHeight;
        pindexNew->nVersion = diskindex.nVersion;
        pindexNew->hashMerkleRoot = diskindex.hashMerkleRoot;
        pindexNew->nTime = diskindex.nTime;
        pindexNew->nBits = diskindex.nBits;
        pindexNew->nNonce = diskindex.nNonce;

        if (pindexGenesisBlock == nullptr && hash == hashGenesisBlock)
            pindexGenesisBlock = pindexNew;
    }
    pcursor.reset();

    uint256 hashBest;
    if (!ReadHashBestChain(hashBest)) {
        if (pindexGenesisBlock == nullptr)
            return true;
        return error("CTxDB::LoadBlockIndex() : hashBestChain not found\n");
    }
    auto it = mapBlockIndex.find(hashBest);
    if (it == mapBlockIndex.end())
        return error("CTxDB::LoadBlockIndex() : blockindex for hashBestChain not found\n");
    pindexBest = it->second.get();
    hashBestChain = hashBest;
    nBestHeight = pindexBest->nHeight;
    OutputDebugStringF("LoadBlockIndex(): hashBestChain=%s  height=%d\n", hashBestChain.ToString().substr(0, 14).c_str(),
                       nBestHeight);
    return VerifyBlocksOnLoad();
}
