/*
 * Encodes, hashes, checks and stores a block without looking at the chain around it. The
 * identifier and the proof-of-work hash both start from GetHeaderBytes, so they cover the same
 * bytes. BuildMerkleTree leaves its levels in vMerkleTree, which GetMerkleBranch reads and
 * CheckBlock rebuilds. Disk access goes through the block store by file number and position.
 */
#include "chain/block.h"

#include <set>

#include "chain/blockindex.h"
#include "chain/chainparams.h"
#include "chain/chainstore.h"
#include "chain/consensus.h"
#include "chain/pow.h"
#include "core/bignum.h"
#include "core/log.h"
#include "core/streams.h"
#include "core/timedata.h"

void CBlock::SetNull()
{
    nVersion = 1;
    hashPrevBlock = 0;
    hashMerkleRoot = 0;
    nTime = 0;
    nBits = 0;
    nNonce = 0;
    vtx.clear();
    vMerkleTree.clear();
}

uint256 CBlock::GetHash() const
{
    std::array<unsigned char, BLOCK_HEADER_SIZE> header = GetHeaderBytes();
    return Hash(header.data(), header.data() + header.size());
}

std::array<unsigned char, BLOCK_HEADER_SIZE> CBlock::GetHeaderBytes() const
{
    // SERIAL_HASH makes the encoding leave out vtx, so the stream holds 4 + 32 + 32 + 4 + 4 + 4 =
    // 80 bytes, just what the read below takes.
    CDataStream ss(SERIAL_HASH, VERSION);
    ss << *this;
    std::array<unsigned char, BLOCK_HEADER_SIZE> header;
    ss.read(reinterpret_cast<char*>(header.data()), header.size());
    return header;
}

uint256 CBlock::GetPoWHash() const
{
    std::array<unsigned char, BLOCK_HEADER_SIZE> header = GetHeaderBytes();
    return RandomXPoWHash(header.data(), header.size());
}

uint256 CBlock::BuildMerkleTree() const
{
    vMerkleTree.clear();
    for (const CTransaction& tx : vtx)
        vMerkleTree.push_back(tx.GetHash());
    // j is where the current level starts. Three transactions fill entries 0 to 2; the next level
    // is 3, from 0 and 1, and 4, from 2 paired with itself; then j = 3 and the root is entry 5.
    size_t j = 0;
    for (size_t nSize = vtx.size(); nSize > 1; nSize = (nSize + 1) / 2) {
        for (size_t i = 0; i < nSize; i += 2) {
            size_t i2 = std::min(i + 1, nSize - 1);
            const uint256& a = vMerkleTree[j + i];
            const uint256& b = vMerkleTree[j + i2];
            // Hash finishes before push_back can move the storage, so a and b are valid here but
            // must not be used after this line.
            vMerkleTree.push_back(Hash(a.begin(), a.end(), b.begin(), b.end()));
        }
        j += nSize;
    }
    return vMerkleTree.empty() ? uint256(0) : vMerkleTree.back();
}

std::vector<uint256> CBlock::GetMerkleBranch(int nIndex) const
{
    // A tree already present is used as it stands, so it must have been built from the current
    // vtx.
    if (vMerkleTree.empty())
        BuildMerkleTree();
    std::vector<uint256> vMerkleBranch;
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= vtx.size())
        return vMerkleBranch;
    size_t j = 0;
    size_t nPos = static_cast<size_t>(nIndex);
    for (size_t nSize = vtx.size(); nSize > 1; nSize = (nSize + 1) / 2) {
        // Flipping the lowest bit gives the sibling. For index 2 of 3, 2 ^ 1 = 3 is cut to 2, the
        // node itself; one level up the position is 1 and the sibling is entry 3.
        size_t i = std::min(nPos ^ 1, nSize - 1);
        vMerkleBranch.push_back(vMerkleTree[j + i]);
        nPos >>= 1;
        j += nSize;
    }
    return vMerkleBranch;
}

uint256 CBlock::CheckMerkleBranch(uint256 hash, const std::vector<uint256>& vMerkleBranch, int nIndex)
{
    if (nIndex == -1)
        return 0;
    for (const uint256& otherside : vMerkleBranch) {
        // The low bit tells the side: an odd position is a right child, so the sibling is hashed
        // first. The order must match BuildMerkleTree or the root differs.
        if (nIndex & 1)
            hash = Hash(otherside.begin(), otherside.end(), hash.begin(), hash.end());
        else
            hash = Hash(hash.begin(), hash.end(), otherside.begin(), otherside.end());
        nIndex >>= 1;
    }
    return hash;
}

bool CBlock::CheckBlock(bool fCheckPoW, bool fCheckClock) const
{
    // The count is compared first because it is cheap: a transaction takes more than one byte, so
    // a list longer than the byte cap cannot fit.
    if (vtx.empty() || vtx.size() > BLOCK_BYTES_CAP || GetSerializeSize(*this, SERIAL_NET) > BLOCK_BYTES_CAP)
        return error("CheckBlock() : size limits failed");

    if (fCheckClock && static_cast<int64>(nTime) > GetAdjustedTime() + MAX_FUTURE_BLOCK_TIME)
        return error("CheckBlock() : block timestamp too far in the future");

    if (!vtx[0].IsCoinbaseTx())
        return error("CheckBlock() : first tx is not coinbase");
    for (size_t i = 1; i < vtx.size(); i++)
        if (vtx[i].IsCoinbaseTx())
            return error("CheckBlock() : more than one coinbase");

    for (const CTransaction& tx : vtx)
        if (!tx.CheckTransaction())
            return error("CheckBlock() : CheckTransaction failed");

    // Input and output scripts of every transaction count, the coinbase included, and the cap
    // applies to the block's sum.
    unsigned int nSigOps = 0;
    for (const CTransaction& tx : vtx) {
        for (const CTxIn& txin : tx.vin)
            nSigOps += txin.scriptSig.GetSigOpCount();
        for (const CTxOut& txout : tx.vout)
            nSigOps += txout.scriptPubKey.GetSigOpCount();
    }
    if (nSigOps > BLOCK_SIGOPS_CAP)
        return error("CheckBlock() : out-of-bounds signature operation count");

    // Since an odd last node is paired with itself, the lists 1,2,3 and 1,2,3,3 have the same
    // merkle root. The root check alone would not tell them apart.
    std::set<uint256> setHashes;
    for (const CTransaction& tx : vtx)
        if (!setHashes.insert(tx.GetHash()).second)
            return error("CheckBlock() : duplicate transaction in block");

    CBigNum bnTarget;
    bnTarget.SetCompact(nBits);
    // A larger target means less work, so a target above the limit is too easy.
    if (bnTarget > bnProofOfWorkLimit)
        return error("CheckBlock() : nBits below minimum work");

    // RandomX is slow by design, so it runs only after the checks above have passed.
    if (fCheckPoW && !CheckProofOfWork(GetPoWHash(), nBits))
        return error("CheckBlock() : RandomX proof-of-work does not match nBits");

    // Ties the transactions to the header, and leaves vMerkleTree matching vtx for a later
    // GetMerkleBranch.
    if (BuildMerkleTree() != hashMerkleRoot)
        return error("CheckBlock() : hashMerkleRoot mismatch");

    return true;
}

void CBlock::print() const
{
    OutputDebugStringF("CBlock(hash=%s, ver=%d, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, nNonce=%u, vtx=%d)\n",
                       HashPrefix(GetHash(), 14).c_str(), nVersion,
                       HashPrefix(hashPrevBlock, 14).c_str(), HashPrefix(hashMerkleRoot, 6).c_str(),
                       nTime, nBits, nNonce, static_cast<int>(vtx.size()));
    for (const CTransaction& tx : vtx)
        OutputDebugStringF("  %s", tx.ToString().c_str());
    OutputDebugStringF("  vMerkleTree:");
    // Prints the tree as it is in memory; nothing is listed if it has not been built.
    for (const uint256& hash : vMerkleTree)
        OutputDebugStringF("%s ", HashPrefix(hash, 6).c_str());
    OutputDebugStringF("\n");
}

bool CBlock::WriteToDisk(bool fWriteTransactions, unsigned int& nFileRet, unsigned int& nBlockPosRet) const
{
    return GetBlockStore().WriteBlock(*this, fWriteTransactions, nFileRet, nBlockPosRet);
}

bool CBlock::ReadFromDisk(unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions)
{
    SetNull();
    if (!GetBlockStore().ReadBlock(*this, nFile, nBlockPos, fReadTransactions))
        return false;
    CBigNum bnTarget;
    bnTarget.SetCompact(nBits);
    // Only the limit is tested here, not the work or the merkle root. A header with nBits 0 has
    // target 0 and passes; IsNull tells such a block.
    if (bnTarget > bnProofOfWorkLimit)
        return error("CBlock::ReadFromDisk() : nBits errors in block header");
    return true;
}

bool CBlock::ReadFromDisk(const CBlockIndex* pindex, bool fReadTransactions)
{
    // pindex must not be null, as it is read without a test.
    return ReadFromDisk(pindex->nFile, pindex->nBlockPos, fReadTransactions);
}

bool EraseBlockFromDisk(unsigned int nFile, unsigned int nBlockPos)
{
    return GetBlockStore().EraseBlock(nFile, nBlockPos);
}

int64 GetBlockValue(int nHeight, int64 nFees)
{
    // A shift by 64 or more is undefined; the subsidy has long been zero by
    // then, and stays zero.
    static const int MAX_HALVINGS = 64;
    // Whole division: height 209,999 gives 0 halvings and the full 50 coins, height 210,000 gives
    // 1 and 25 coins.
    int nHalvings = nHeight / SUBSIDY_HALVING_INTERVAL;
    int64 nSubsidy = (nHalvings >= MAX_HALVINGS) ? 0 : (INITIAL_SUBSIDY >> nHalvings);
    // Fees are added after the halving, so they are paid in full even when the subsidy is zero.
    return nFees + nSubsidy;
}
