/*
 * Stores block index and transaction index records under keys made of a type string and a hash.
 * Reads, writes and erases share the same key builders, so a record written by one method is found
 * by the others. Both public walks run through one cursor loop, which hands over undecoded value
 * streams that they turn into objects before calling the caller's function.
 */
#include "storage/txdb.h"

#include <string>
#include <utility>

namespace {

const std::string BLOCK_INDEX_TYPE = "blockindex";
const std::string TX_TYPE = "tx";

std::pair<std::string, uint256> BlockIndexKey(const uint256& hash)
{
    return std::make_pair(BLOCK_INDEX_TYPE, hash);
}

std::pair<std::string, uint256> TxKey(const uint256& hash)
{
    return std::make_pair(TX_TYPE, hash);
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
    // Cleared first, so an absent key leaves the caller a null index and not whatever the object
    // held before.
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
    // Write overwrites by default, so adding a hash that already has a record replaces that
    // record.
    return Write(TxKey(tx.GetHash()), txindex);
}

bool CTxDB::EraseTxIndex(const uint256& hash)
{
    return Erase(TxKey(hash));
}

bool CTxDB::ContainsTx(const uint256& hash)
{
    return Exists(TxKey(hash));
}

bool CTxDB::WalkRecords(const std::string& strType, const std::function<bool(const uint256&, CDataStream&)>& fn)
{
    DbcPtr pcursor(GetCursor());
    if (!pcursor)
        return false;

    unsigned int nFlags = DB_SET_RANGE;
    while (true) {
        CDataStream ssKey(SERIAL_DISK, VERSION);
        // Only the first pass supplies a key. A zero hash sorts no higher than any other, so
        // DB_SET_RANGE lands on the first record of the type; after that DB_NEXT moves the cursor
        // by itself.
        if (nFlags == DB_SET_RANGE)
            ssKey << std::make_pair(strType, uint256(0));
        CDataStream ssValue(SERIAL_DISK, VERSION);
        int ret = ReadAtCursor(pcursor.get(), ssKey, ssValue, nFlags);
        nFlags = DB_NEXT;
        if (ret == DB_NOTFOUND)
            return true;
        if (ret != 0)
            return false;

        // Keys sort bytewise, so the records of one type are contiguous.
        std::string strKeyType;
        ssKey >> strKeyType;
        // Checked before the hash is read, because a neighbouring key such as the best-chain one
        // is a bare string with no hash after it.
        if (strKeyType != strType)
            return true;
        uint256 hash;
        ssKey >> hash;
        // A callback that stops the walk gives the same false as a cursor error, so a caller that
        // needs to tell them apart must note it in the callback.
        if (!fn(hash, ssValue))
            return false;
    }
}

bool CTxDB::WalkBlockIndex(const std::function<bool(const CDiskBlockIndex&)>& fn)
{
    return WalkRecords(BLOCK_INDEX_TYPE, [&](const uint256&, CDataStream& ssValue) {
        CDiskBlockIndex diskindex;
        ssValue >> diskindex;
        return fn(diskindex);
    });
}

bool CTxDB::WalkTxIndex(const std::function<bool(const uint256& hash, const CTxIndex& txindex)>& fn)
{
    return WalkRecords(TX_TYPE, [&](const uint256& hash, CDataStream& ssValue) {
        CTxIndex txindex;
        ssValue >> txindex;
        return fn(hash, txindex);
    });
}
