/*
 * Appends sample blocks to numbered files in a data directory of the test's own, then finds them
 * again by file number and position, and does the same for records in the block index database.
 * WriteToDisk hands back the pair that ReadFromDisk and EraseBlockFromDisk take, so most tests
 * write first and keep that pair. Some tests also read, cut or stretch the raw file to pin down
 * the layout on disk. The global nCurrentBlockFile steers where appends go, and the fixture resets
 * it to 1. Database handles sit in inner scopes where they must close before the next step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "chain/block.h"
#include "chain/chainparams.h"
#include "core/settings.h"
#include "storage/blockfile.h"
#include "storage/txdb.h"
#include "storagetest.h"

namespace {

// nUnique goes into both the time and the first input script, so two samples differ in their
// header and in their transactions. The nBits value stands for the target 0x0fffff shifted left by
// 224 bits, which ReadFromDisk accepts; a target above the limit would make the blocks unreadable.
CBlock SampleBlock(int nUnique)
{
    CBlock block;
    block.nTime = 1000 + nUnique;
    block.nBits = 0x1f0fffff;
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(), CScript().push_int64(nUnique) << OP_0);
    tx.vout.emplace_back(50, CScript() << OP_1);
    block.vtx.push_back(tx);
    CTransaction tx2;
    // Spends output 0 of the first transaction, so this hash changes with nUnique too.
    tx2.vin.emplace_back(COutPoint(tx.GetHash(), 0), CScript() << OP_1);
    tx2.vout.emplace_back(49, CScript() << OP_2);
    block.vtx.push_back(tx2);
    // The root covers both transactions, so it is built only after the second one is in place.
    block.hashMerkleRoot = block.BuildMerkleTree();
    return block;
}

class BlockFileTest : public StorageTest
{
protected:
    // The number is padded to four digits: 1 gives blk0001.dat.
    std::string BlockFilePath(int n) const { return strDataDir + "/" + strprintf("blk%04d.dat", n); }
};

// The bytes of a file from nPos on.
std::string FileBytes(const std::string& strPath, long nPos, size_t nLen)
{
    // Loads the whole file and cuts out the range. The result is shorter than nLen when the file
    // ends early, and substr throws when nPos lies beyond the end.
    std::string str = ReadFileText(strPath);
    return str.substr(nPos, nLen);
}

} // namespace

TEST_F(BlockFileTest, RecordsAreFoundAgainByPosition)
{
    CBlock block1 = SampleBlock(1), block2 = SampleBlock(2);
    unsigned int nFile1 = 0, nPos1 = 0, nFile2 = 0, nPos2 = 0;
    ASSERT_TRUE(block1.WriteToDisk(true, nFile1, nPos1));
    ASSERT_TRUE(block2.WriteToDisk(true, nFile2, nPos2));
    EXPECT_EQ(nFile1, 1u);
    EXPECT_EQ(nFile2, 1u);
    EXPECT_TRUE(std::filesystem::exists(BlockFilePath(1)));
    // A position names the block itself, not its prefix: the first record starts at offset 0, and
    // the block follows 8 bytes later.
    EXPECT_EQ(nPos1, 8u);

    // The 8 bytes before a position: message start and the size.
    unsigned int nSize = static_cast<unsigned int>(GetSerializeSize(block2, SERIAL_DISK));
    std::string strPrefix = FileBytes(BlockFilePath(1), nPos2 - 8, 8);
    EXPECT_EQ(memcmp(strPrefix.data(), pchMessageStart, 4), 0);
    unsigned int nStoredSize = 0;
    // Copied rather than cast, since the string's bytes need not be aligned for an integer.
    memcpy(&nStoredSize, strPrefix.data() + 4, 4);
    EXPECT_EQ(nStoredSize, nSize);
    // With a first block of S bytes, the second position is 8 + S + 8: the first prefix, the block
    // and the second prefix, with no gap between records.
    EXPECT_EQ(nPos2, nPos1 + GetSerializeSize(block1, SERIAL_DISK) + 8);

    CBlock blockRead;
    ASSERT_TRUE(blockRead.ReadFromDisk(nFile2, nPos2));
    EXPECT_EQ(blockRead.GetHash(), block2.GetHash());
    EXPECT_EQ(blockRead.vtx.size(), 2u);
    // The false asks for the header alone. The same object still holds two transactions from the
    // read before, so this also shows that a read clears old contents.
    ASSERT_TRUE(blockRead.ReadFromDisk(nFile1, nPos1, false));
    EXPECT_EQ(blockRead.GetHash(), block1.GetHash());
    EXPECT_TRUE(blockRead.vtx.empty());

    // A transaction by its own position.
    unsigned int nTxPos = nPos2 + 80 + 1 + static_cast<unsigned int>(GetSerializeSize(block2.vtx[0], SERIAL_DISK));
    CTransaction tx;
    // The position counts from the start of the file: 80 bytes of header, 1 byte for the
    // transaction count (2 fits in one byte), then the first transaction, which leads to the
    // second.
    ASSERT_TRUE(tx.ReadFromDisk(CDiskTxPos(nFile2, nPos2, nTxPos)));
    EXPECT_EQ(tx.GetHash(), block2.vtx[1].GetHash());
}

TEST_F(BlockFileTest, HeaderOnlyRecords)
{
    CBlock block = SampleBlock(1);
    unsigned int nFile = 0, nPos = 0;
    ASSERT_TRUE(block.WriteToDisk(false, nFile, nPos));
    // 8 bytes of prefix and 80 of header. Not even a zero transaction count follows, so such a
    // record can only be read back header-only.
    EXPECT_EQ(std::filesystem::file_size(BlockFilePath(1)), 88u);
    CBlock blockRead;
    ASSERT_TRUE(blockRead.ReadFromDisk(nFile, nPos, false));
    EXPECT_EQ(blockRead.GetHash(), block.GetHash());
}

TEST_F(BlockFileTest, FullFileRollsOverToTheNextNumber)
{
    // A sparse file at exactly the roll-over size stands for a full one.
    {
        FILE* file = fopen(BlockFilePath(1).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fclose(file);
        // Stretches the empty file without writing any data, so the test needs no real disk space
        // for it.
        ASSERT_EQ(truncate(BlockFilePath(1).c_str(), BLOCK_FILE_ROLLOVER), 0);
    }
    CBlock block = SampleBlock(1);
    unsigned int nFile = 0, nPos = 0;
    ASSERT_TRUE(block.WriteToDisk(true, nFile, nPos));
    EXPECT_EQ(nFile, 2u);
    EXPECT_EQ(nPos, 8u);
    // The full file was passed over without a byte being added.
    EXPECT_EQ(std::filesystem::file_size(BlockFilePath(1)), BLOCK_FILE_ROLLOVER);
    CBlock blockRead;
    ASSERT_TRUE(blockRead.ReadFromDisk(nFile, nPos));
    EXPECT_EQ(blockRead.GetHash(), block.GetHash());

    // One byte below the limit still takes the write.
    ASSERT_EQ(truncate(BlockFilePath(2).c_str(), BLOCK_FILE_ROLLOVER - 1), 0);
    // Appends start from this file number. After the roll-over the next write would go to file 2,
    // so it is set back to make file 1 the candidate again.
    nCurrentBlockFile = 1;
    ASSERT_EQ(truncate(BlockFilePath(1).c_str(), BLOCK_FILE_ROLLOVER - 1), 0);
    ASSERT_TRUE(block.WriteToDisk(true, nFile, nPos));
    EXPECT_EQ(nFile, 1u);
    // The limit is checked against the size before the write, not after it. The record begins one
    // byte below the limit and its block 8 bytes later, at limit + 7, so a file may end up larger
    // than the limit.
    EXPECT_EQ(nPos, BLOCK_FILE_ROLLOVER - 1 + 8);
}

TEST_F(BlockFileTest, EraseLeavesANullHeaderInPlace)
{
    CBlock block = SampleBlock(1);
    unsigned int nFile = 0, nPos = 0;
    ASSERT_TRUE(block.WriteToDisk(true, nFile, nPos));
    CBlock block2 = SampleBlock(2);
    unsigned int nFile2 = 0, nPos2 = 0;
    ASSERT_TRUE(block2.WriteToDisk(true, nFile2, nPos2));
    // Taken before the erase: the record must be overwritten where it stands, because a change of
    // length would shift the positions of later blocks.
    auto nLength = std::filesystem::file_size(BlockFilePath(1));

    ASSERT_TRUE(EraseBlockFromDisk(nFile, nPos));
    EXPECT_EQ(std::filesystem::file_size(BlockFilePath(1)), nLength);
    CBlock blockRead;
    CBlock blockHeader;
    // Reading an erased record succeeds, even with transactions asked for. A caller has to test
    // IsNull to tell it from a live block.
    ASSERT_TRUE(blockHeader.ReadFromDisk(nFile, nPos, true));
    EXPECT_TRUE(blockHeader.IsNull());
    EXPECT_TRUE(blockHeader.vtx.empty());
    // A null header still has version 1, so IsNull cannot be replaced by a test for zero bytes
    // throughout.
    EXPECT_EQ(blockHeader.nVersion, 1);
    // The next record is untouched.
    ASSERT_TRUE(blockRead.ReadFromDisk(nFile2, nPos2));
    EXPECT_EQ(blockRead.GetHash(), block2.GetHash());
}

TEST_F(BlockFileTest, DamagedRecordsFailCleanly)
{
    CBlock block = SampleBlock(1);
    unsigned int nFile = 0, nPos = 0;
    ASSERT_TRUE(block.WriteToDisk(true, nFile, nPos));
    // The intact image, from which the damaged variants below are cut.
    std::string strFull = ReadFileText(BlockFilePath(1));

    // Replaces the whole file, as "wb" empties it first. A failed assertion in here leaves only
    // the lambda, not the test.
    auto WriteFile = [&](const std::string& str) {
        FILE* file = fopen(BlockFilePath(1).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(str.data(), 1, str.size(), file);
        fclose(file);
    };

    // Cut the record at every length: a stream failure, never a crash.
    for (size_t nLen = nPos; nLen < strFull.size(); nLen++) {
        // The lengths start at nPos, so the prefix stays whole and the block is cut from nothing
        // at all up to one byte short.
        WriteFile(strFull.substr(0, nLen));
        CBlock blockRead;
        EXPECT_THROW(blockRead.ReadFromDisk(nFile, nPos), std::ios_base::failure) << nLen;
    }

    // A forged transaction count right after the header.
    WriteFile(strFull.substr(0, nPos + 80) + std::string("\xfe\x01\x00\x00\x02", 5));
    // The byte fe announces a four-byte count, low byte first: 01 00 00 02 is 0x02000001, or
    // 33,554,433 transactions. The string needs its explicit length because of the zero bytes
    // inside.
    CBlock blockRead;
    try {
        blockRead.ReadFromDisk(nFile, nPos);
        FAIL() << "no exception";
    } catch (const std::ios_base::failure& e) {
        // The message matters: the count must be refused for its size, before the reader runs into
        // the end of the data.
        EXPECT_STREQ(e.what(), "Vector size too large");
    }

    // A header whose target is above the limit; a missing file.
    CBlock blockEasy = SampleBlock(2);
    blockEasy.nBits = 0x2100ffff;
    // 0x2100ffff means 0xffff shifted left by 240 bits, the very top of the 256-bit range. Writing
    // does not check it, reading does. The block lands behind the forged bytes, and its own
    // position keeps the two apart.
    ASSERT_TRUE(blockEasy.WriteToDisk(true, nFile, nPos));
    EXPECT_FALSE(blockRead.ReadFromDisk(nFile, nPos));
    EXPECT_NE(Logged().find("ERROR: CBlock::ReadFromDisk() : nBits errors in block header\n"), std::string::npos);
    // File 7 was never made. An open failure or a bad header returns false and logs, whereas cut
    // data throws, so callers have to handle both.
    EXPECT_FALSE(blockRead.ReadFromDisk(7, 8));
    EXPECT_NE(Logged().find("ERROR: CBlock::ReadFromDisk() : OpenBlockFile failed\n"), std::string::npos);
    CTransaction tx;
    EXPECT_FALSE(tx.ReadFromDisk(CDiskTxPos(7, 8, 100)));
}

TEST_F(BlockFileTest, TestChainKeepsItsOwnFiles)
{
    fRegTest = true;
    SelectChainParams(true);
    CBlock block = SampleBlock(1);
    unsigned int nFile = 0, nPos = 0;
    // Results are only collected here and judged after the globals are restored, because a failing
    // ASSERT would leave the test with the test chain still selected for the tests that follow.
    bool fWritten = block.WriteToDisk(true, nFile, nPos);
    std::string strRecord = ReadFileText(strDataDir + "/regtest/blk0001.dat");
    { CTxDB txdb("cr"); }
    bool fIndexInSubfolder = std::filesystem::exists(strDataDir + "/regtest/blkindex.dat");
    // Closes the environment opened in the subfolder while the settings still point there.
    DBFlush(true);
    fRegTest = false;
    SelectChainParams(false);

    EXPECT_TRUE(fWritten);
    ASSERT_GE(strRecord.size(), 4u);
    EXPECT_EQ(strRecord.substr(0, 4), std::string("\xd1\x7e\x57\xa2", 4));
    EXPECT_TRUE(fIndexInSubfolder);
    EXPECT_FALSE(std::filesystem::exists(BlockFilePath(1)));
}

TEST_F(BlockFileTest, IndexRecordsAndWalks)
{
    // Returns the hashes in the order the walk delivers them. It uses EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    auto BlockHashes = [](CTxDB& txdb) {
        std::vector<uint256> vHashes;
        EXPECT_TRUE(txdb.WalkBlockIndex([&](const CDiskBlockIndex& diskindex) {
            vHashes.push_back(diskindex.GetBlockHash());
            return true;
        }));
        return vHashes;
    };
    {
        CTxDB txdb("cr");
        EXPECT_TRUE(BlockHashes(txdb).empty()); // empty index
        uint256 hashBest;
        EXPECT_FALSE(txdb.ReadHashBestChain(hashBest));
    }

    // Two linked entries, a best chain and a transaction.
    CBlock block1 = SampleBlock(1);
    CBlock block2 = SampleBlock(2);
    // Changes the hash of block2, so hash2 is taken only after this.
    block2.hashPrevBlock = block1.GetHash();
    CBlockIndex index1, index2;
    uint256 hash1 = block1.GetHash(), hash2 = block2.GetHash();
    // The index entry keeps a pointer, not a copy: hash1 has to outlive index1.
    index1.pBlockHash = &hash1;
    index1.nBits = block1.nBits;
    index1.nTime = block1.nTime;
    index1.hashMerkleRoot = block1.hashMerkleRoot;
    index1.nVersion = 1;
    index1.pNextOnChain = &index2;
    index2.pBlockHash = &hash2;
    index2.pprev = &index1;
    index2.nHeight = 1;
    index2.nFile = 1;
    index2.nBlockPos = 4321;
    index2.nBits = block2.nBits;
    index2.nTime = block2.nTime;
    index2.hashMerkleRoot = block2.hashMerkleRoot;
    index2.nVersion = 1;
    EXPECT_EQ(CDiskBlockIndex(&index1).GetBlockHash(), hash1);
    EXPECT_EQ(CDiskBlockIndex(&index2).GetBlockHash(), hash2);
    // The link to the next entry is turned into that entry's hash, since a pointer would mean
    // nothing on disk.
    EXPECT_EQ(CDiskBlockIndex(&index1).hashSuccessor, hash2);

    {
        CTxDB txdb("r+");
        ASSERT_TRUE(txdb.TxnBegin());
        ASSERT_TRUE(txdb.WriteBlockIndex(CDiskBlockIndex(&index1)));
        ASSERT_TRUE(txdb.WriteBlockIndex(CDiskBlockIndex(&index2)));
        ASSERT_TRUE(txdb.WriteHashBestChain(hash2));
        ASSERT_TRUE(txdb.AddTxIndex(block2.vtx[1], CDiskTxPos(1, 1234, 1300), 1));
        ASSERT_TRUE(txdb.TxnCommit());
    }

    CTxDB txdb("r+");
    // The walk gives every record, in key order, and nothing else.
    std::vector<uint256> vHashes = BlockHashes(txdb);
    std::vector<uint256> vExpected = {hash1, hash2};
    // The database orders keys by their bytes, so the expected list is sorted with memcmp. Which
    // block comes first depends on the hashes, not on the heights.
    std::sort(vExpected.begin(), vExpected.end(), [](const uint256& a, const uint256& b) {
        return memcmp(a.begin(), b.begin(), a.size()) < 0;
    });
    EXPECT_EQ(vHashes, vExpected);
    std::vector<std::pair<uint256, CTxIndex>> vTx;
    EXPECT_TRUE(txdb.WalkTxIndex([&](const uint256& hash, const CTxIndex& txindex) {
        vTx.emplace_back(hash, txindex);
        return true;
    }));
    ASSERT_EQ(vTx.size(), 1u);
    EXPECT_EQ(vTx[0].first, block2.vtx[1].GetHash());
    EXPECT_EQ(vTx[0].second.pos, CDiskTxPos(1, 1234, 1300));
    // A callback that says stop ends the walk with false.
    int nCalls = 0;
    // The callback returns false on its first call (1 < 1). Two records are stored, so a count of
    // 1 proves that the walk stopped early.
    EXPECT_FALSE(txdb.WalkBlockIndex([&](const CDiskBlockIndex&) { return ++nCalls < 1; }));
    EXPECT_EQ(nCalls, 1);
    uint256 hashBest;
    ASSERT_TRUE(txdb.ReadHashBestChain(hashBest));
    EXPECT_EQ(hashBest, hash2);

    CTxIndex txindex;
    ASSERT_TRUE(txdb.ReadTxIndex(block2.vtx[1].GetHash(), txindex));
    EXPECT_EQ(txindex.pos, CDiskTxPos(1, 1234, 1300));
    // One slot for the transaction's single output, null as long as the output is unspent.
    ASSERT_EQ(txindex.vSpentAt.size(), 1u);
    EXPECT_TRUE(txindex.vSpentAt[0].IsNull());
    EXPECT_TRUE(txdb.ContainsTx(block2.vtx[1].GetHash()));
    txindex.vSpentAt[0] = CDiskTxPos(1, 5, 6);
    ASSERT_TRUE(txdb.UpdateTxIndex(block2.vtx[1].GetHash(), txindex));
    ASSERT_TRUE(txdb.ReadTxIndex(block2.vtx[1].GetHash(), txindex));
    EXPECT_EQ(txindex.vSpentAt[0], CDiskTxPos(1, 5, 6));
    ASSERT_TRUE(txdb.EraseTxIndex(block2.vtx[1]));
    EXPECT_FALSE(txdb.ContainsTx(block2.vtx[1].GetHash()));
    EXPECT_FALSE(txdb.ReadTxIndex(block2.vtx[1].GetHash(), txindex));
    // A failed read leaves a null entry behind, not the values of the earlier read.
    EXPECT_TRUE(txindex.IsNull());
    EXPECT_TRUE(txdb.EraseTxIndex(block2.vtx[1])); // absent already
    ASSERT_TRUE(txdb.EraseBlockIndex(hash2));
    EXPECT_EQ(BlockHashes(txdb), std::vector<uint256>{hash1});
}

TEST_F(BlockFileTest, GarbledIndexValueThrows)
{
    {
        CDB db("blkindex.dat", "cr+");
        // Written through CDB, under the kind of key the walk visits. The value takes only 5
        // bytes, a length and four letters, too few for an index entry.
        ASSERT_TRUE(db.Write(std::make_pair(std::string("blockindex"), uint256(1)), std::string("junk")));
    }
    CTxDB txdb("r");
    // Damage surfaces as an exception; a false from the walk would look like a callback that asked
    // to stop.
    EXPECT_THROW(txdb.WalkBlockIndex([](const CDiskBlockIndex&) { return true; }), std::ios_base::failure);
}

TEST_F(BlockFileTest, OneTransactionChangesAsManyEntriesAsAFullBlockMay)
{
    // A block of 1,000,000 bytes holds up to about 16,000 transactions of one
    // input and one output: connecting it adds 16,000 index entries and
    // rewrites 16,000 more (the spent ones), in one database transaction.
    // In an index of a few hundred thousand entries those lie on as many
    // pages, each a lock held to the commit. If the store cannot hold that
    // many, the block fails as a storage failure on every try, on the nodes
    // whose index is large enough and not on the others.
    const int nExisting = 600000;
    const int nBlockTxs = 16000;
    // Hashing scatters consecutive numbers over the whole key range, so the entries touched later
    // lie on many different pages.
    auto HashOf = [](int n) { return SerializeHash(std::make_pair(std::string("entry"), n)); };
    { CTxDB txdbCreate("cr"); }
    CTxDB txdb("r+");
    CTxIndex txindex(CDiskTxPos(1, 8, 100), 1);
    // Filled in 120 transactions of 5,000 entries, to keep the preparation itself well below the
    // load under test.
    for (int nDone = 0; nDone < nExisting;) {
        ASSERT_TRUE(txdb.TxnBegin());
        for (int i = 0; i < 5000; i++, nDone++)
            ASSERT_TRUE(txdb.UpdateTxIndex(HashOf(nDone), txindex));
        ASSERT_TRUE(txdb.TxnCommit());
    }

    ASSERT_TRUE(txdb.TxnBegin());
    bool fAll = true;
    int nDone = 0;
    for (int i = 0; i < nBlockTxs && fAll; i++, nDone++) {
        CTxIndex txindexSpent;
        // 600000 / 16000 is 37 in whole numbers, so the last entry picked is 15999 * 37 = 591963,
        // still inside the filled range, and none is picked twice.
        uint256 hashSpent = HashOf(i * (nExisting / nBlockTxs));
        fAll = txdb.ReadTxIndex(hashSpent, txindexSpent);
        txindexSpent.vSpentAt[0] = CDiskTxPos(2, 8, 100 + i);
        // One rewrite and one new entry per pass, 32,000 changes in all. The new numbers start at
        // nExisting, so they never meet an old entry.
        fAll = fAll && txdb.UpdateTxIndex(hashSpent, txindexSpent) &&
               txdb.UpdateTxIndex(HashOf(nExisting + i), CTxIndex(CDiskTxPos(2, 8, 100 + i), 1));
    }
    EXPECT_TRUE(fAll) << "failed after " << nDone << " of " << nBlockTxs << " transactions: "
                      << ReadFileText(strDataDir + "/db.log");
    EXPECT_TRUE(txdb.TxnCommit());
}
