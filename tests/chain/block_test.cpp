/*
 * Checks which blocks CheckBlock accepts and what reason it logs when it refuses one, then covers
 * the merkle tree, the block value schedule, the header encoding and the log output on their own.
 * The fixture fixes the clock before a test runs, so the time limit can be hit to the second. Many
 * refusal cases build a block that is right apart from one thing and pass it to FailsWith, which
 * captures the log around the call.
 */
#include <gtest/gtest.h>

#include "chain/block.h"
#include "chain/consensus.h"
#include "chain/pow.h"
#include "core/log.h"
#include "core/timedata.h"
#include "common/testutil.h"
#include "common/minedblock.h"

namespace {

const int64 NOW = 1800000000;

// Blocks on the test chain, with the clock fixed and the log readable.
class BlockTest : public RegTestFixture
{
protected:
    void SetUp() override
    {
        RegTestFixture::SetUp();
        SetMockTime(NOW);
    }
    void TearDown() override
    {
        SetMockTime(0);
        RegTestFixture::TearDown();
    }

    // Whether the block fails CheckBlock with exactly this reason.
    bool FailsWith(const CBlock& block, const std::string& strReason)
    {
        // The watch has to exist before CheckBlock runs, or the reason would be logged unseen.
        CLogWatch log;
        bool fValid = block.CheckBlock();
        std::string strLogged = log.Text();
        EXPECT_FALSE(fValid) << strReason;
        // The closing newline ties the match to the end of the line, so a longer message that
        // merely begins with the reason does not count.
        return !fValid && strLogged.find("ERROR: " + strReason + "\n") != std::string::npos;
    }

    CTransaction Coinbase(int64 nUnique = 1) { return MakeCoinbase(CScript() << OP_1, 50 * UNITS_PER_COIN, nUnique); }

    static CTransaction Spend(const CScript& scriptPubKey, int64 nUnique = 0)
    {
        CTransaction tx;
        // The spent output is made up, as these tests look at the block alone. nUnique becomes the
        // output index, so different numbers give different transactions and equal ones give the
        // same hash.
        tx.vin.emplace_back(COutPoint(uint256(77), static_cast<unsigned int>(nUnique)), CScript() << OP_1);
        tx.vout.emplace_back(1, scriptPubKey);
        return tx;
    }
};

// A block of exactly nBytes encoded bytes: a coinbase and one transaction
// whose output script fills the rest.
CBlock BlockOfSize(size_t nBytes, const CTransaction& txCoinbase)
{
    CTransaction txFill;
    txFill.vin.emplace_back(COutPoint(uint256(5), 0), CScript() << OP_1);
    txFill.vout.emplace_back(1, CScript());
    CBlock block;
    block.vtx = {txCoinbase, txFill};
    // The filler is large enough that its script length always takes 5 bytes.
    size_t nWithoutScript = GetSerializeSize(block, SERIAL_NET) + 4;
    block.vtx[1].vout[0].scriptPubKey.assign(nBytes - nWithoutScript, OP_1);
    return block;
}

} // namespace

TEST_F(BlockTest, MinedBlockPasses)
{
    CBlock block = MakeMinedBlock(uint256(1), NOW, {Coinbase(), Spend(CScript() << OP_1)});
    EXPECT_TRUE(block.CheckBlock());
}

TEST_F(BlockTest, SizeRuleAtTheCap)
{
    CBlock block = BlockOfSize(BLOCK_BYTES_CAP, Coinbase());
    ASSERT_EQ(GetSerializeSize(block, SERIAL_NET), BLOCK_BYTES_CAP);
    block.nTime = NOW;
    block.nBits = bnProofOfWorkLimit.GetCompact();
    // The root goes in before mining because the proof of work covers the header. These fields
    // have a fixed width, so the size asserted above still holds.
    block.hashMerkleRoot = block.BuildMerkleTree();
    MineBlock(block);
    EXPECT_TRUE(block.CheckBlock());

    CBlock blockBig = BlockOfSize(BLOCK_BYTES_CAP + 1, Coinbase());
    ASSERT_EQ(GetSerializeSize(blockBig, SERIAL_NET), BLOCK_BYTES_CAP + 1);
    // This block has no root, target or mined nonce, so the size rule must be reported without any
    // of them being right.
    EXPECT_TRUE(FailsWith(blockBig, "CheckBlock() : size limits failed"));

    CBlock blockEmpty = block;
    blockEmpty.vtx.clear();
    EXPECT_TRUE(FailsWith(blockEmpty, "CheckBlock() : size limits failed"));
}

TEST_F(BlockTest, FutureTimeLimit)
{
    // The limit itself is still allowed; one second more is refused.
    EXPECT_TRUE(MakeMinedBlock(uint256(1), NOW + MAX_FUTURE_BLOCK_TIME, {Coinbase()}).CheckBlock());
    EXPECT_TRUE(FailsWith(MakeMinedBlock(uint256(1), NOW + MAX_FUTURE_BLOCK_TIME + 1, {Coinbase()}),
                          "CheckBlock() : block timestamp too far in the future"));
}

TEST_F(BlockTest, CoinbasePlacement)
{
    EXPECT_TRUE(FailsWith(MakeMinedBlock(uint256(1), NOW, {Spend(CScript() << OP_1)}),
                          "CheckBlock() : first tx is not coinbase"));
    // Different numbers keep the two coinbases from being duplicates of each other, which is a
    // separate rule.
    EXPECT_TRUE(FailsWith(MakeMinedBlock(uint256(1), NOW, {Coinbase(1), Coinbase(2)}),
                          "CheckBlock() : more than one coinbase"));
}

TEST_F(BlockTest, TransactionChecksAndDuplicates)
{
    CTransaction txBad = Spend(CScript() << OP_1);
    txBad.vout[0].nValue = -1;
    EXPECT_TRUE(FailsWith(MakeMinedBlock(uint256(1), NOW, {Coinbase(), txBad}), "CheckBlock() : CheckTransaction failed"));
    CTransaction tx = Spend(CScript() << OP_1);
    EXPECT_TRUE(FailsWith(MakeMinedBlock(uint256(1), NOW, {Coinbase(), tx, tx}),
                          "CheckBlock() : duplicate transaction in block"));
}

TEST_F(BlockTest, SignatureOperationLimit)
{
    CScript scriptMany;
    // Each byte is one OP_CHECKSIG and counts once, so this script alone lands exactly on the cap,
    // which is allowed.
    scriptMany.assign(BLOCK_SIGOPS_CAP, OP_CHECKSIG);
    EXPECT_TRUE(MakeMinedBlock(uint256(1), NOW, {Coinbase(), Spend(scriptMany)}).CheckBlock());
    CScript scriptOneMore = scriptMany;
    scriptOneMore.push_back(OP_CHECKSIG);
    EXPECT_TRUE(FailsWith(MakeMinedBlock(uint256(1), NOW, {Coinbase(), Spend(scriptOneMore)}),
                          "CheckBlock() : out-of-bounds signature operation count"));
    // Multisig counts 20, in input scripts as well.
    CTransaction tx = Spend(CScript() << OP_1);
    // Adding 1 after the integer division passes the cap whatever the remainder: a cap of 20,000
    // would give 1,001 opcodes, counted as 20,020.
    tx.vin[0].scriptSig.assign(BLOCK_SIGOPS_CAP / 20 + 1, OP_CHECKMULTISIG);
    EXPECT_TRUE(FailsWith(MakeMinedBlock(uint256(1), NOW, {Coinbase(), tx}),
                          "CheckBlock() : out-of-bounds signature operation count"));
}

TEST_F(BlockTest, WorkChecks)
{
    CBlock block = MakeMinedBlock(uint256(1), NOW, {Coinbase()});
    // In compact form this is 0xffff shifted left by 8 * (0x21 - 3) = 240 bits, a target easier
    // than the chain allows. The block is not mined again, so the target must be refused for
    // itself.
    block.nBits = 0x2100ffff;
    EXPECT_TRUE(FailsWith(block, "CheckBlock() : nBits below minimum work"));

    // A nonce whose hash misses the target.
    CBlock blockMiss = MakeMinedBlock(uint256(1), NOW, {Coinbase()});
    // The mined nonce meets the target, so the loop steps at least once and stops at the first
    // nonce that misses.
    while (CheckProofOfWork(blockMiss.GetPoWHash(), blockMiss.nBits))
        blockMiss.nNonce++;
    EXPECT_TRUE(FailsWith(blockMiss, "CheckBlock() : RandomX proof-of-work does not match nBits"));
}

TEST_F(BlockTest, MerkleRootMustMatch)
{
    CBlock block = MakeMinedBlock(uint256(1), NOW, {Coinbase()});
    block.hashMerkleRoot = 0;
    // Mining again after the root changes keeps the proof of work valid, so that only the root is
    // wrong.
    MineBlock(block);
    EXPECT_TRUE(FailsWith(block, "CheckBlock() : hashMerkleRoot mismatch"));
}

TEST(Block, MerkleTreeOfThree)
{
    CBlock block;
    for (int i = 0; i < 3; i++)
        block.vtx.push_back(MakeCoinbase(CScript() << OP_1, i, i));
    uint256 hashRoot = block.BuildMerkleTree();
    // The tree is one flat vector, level after level from the leaves up: 3 hashes, then 2, then
    // the root, 6 in all.
    ASSERT_EQ(block.vMerkleTree.size(), 6u);
    const std::vector<uint256>& t = block.vMerkleTree;
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(t[i], block.vtx[i].GetHash());
    EXPECT_EQ(t[3], Hash(t[0].begin(), t[0].end(), t[1].begin(), t[1].end()));
    EXPECT_EQ(t[4], Hash(t[2].begin(), t[2].end(), t[2].begin(), t[2].end())); // paired with itself
    EXPECT_EQ(t[5], Hash(t[3].begin(), t[3].end(), t[4].begin(), t[4].end()));
    EXPECT_EQ(hashRoot, t[5]);

    block.vtx.resize(1);
    // A single transaction is hashed with nothing: its own hash is the root, and the six entries
    // from before must not leak in.
    EXPECT_EQ(block.BuildMerkleTree(), block.vtx[0].GetHash());
    block.vtx.clear();
    EXPECT_EQ(block.BuildMerkleTree(), uint256(0));
}

TEST(Block, BlockValueHalvings)
{
    const int64 COIN = UNITS_PER_COIN;
    struct Case {
        int nHeight;
        int64 nFees;
        int64 nValue;
    };
    // Height 420000 is two halvings, so 50 coins become 12.5, plus 7 in fees. After 32 halvings
    // one unit is left and after 33 none, so the 5 there is all fees.
    const Case vCases[] = {
        {0, 0, 50 * COIN},
        {209999, 0, 50 * COIN},
        {210000, 0, 25 * COIN},
        {420000, 7, 12 * COIN + COIN / 2 + 7},
        {210000 * 32, 0, 1},
        {210000 * 33, 5, 5},
        {210000 * 63, 0, 0},
        {13439999, 0, 0},
        {13440000, 3, 3}, // the 64th halving: still zero, not 50 coins again
        {210000 * 100, 0, 0},
    };
    for (const Case& c : vCases)
        EXPECT_EQ(GetBlockValue(c.nHeight, c.nFees), c.nValue) << c.nHeight;
}

TEST(Block, HeaderEncodingAndIdentifier)
{
    CBlock block;
    block.nVersion = 1;
    block.hashPrevBlock = uint256(2);
    block.hashMerkleRoot = uint256(3);
    block.nTime = 4;
    block.nBits = 5;
    block.nNonce = 6;
    block.vtx.push_back(MakeCoinbase(CScript() << OP_1, 1, 1));

    std::array<unsigned char, BLOCK_HEADER_SIZE> header = block.GetHeaderBytes();
    EXPECT_EQ(block.GetHash(), Hash(header.data(), header.data() + header.size()));
    // Both types leave the transactions out: 4 + 32 + 32 + 4 + 4 + 4 = 80 bytes.
    EXPECT_EQ(GetSerializeSize(block, SERIAL_HASH), 80u);
    EXPECT_EQ(GetSerializeSize(block, SERIAL_DISK | SERIAL_HEADER_ONLY), 80u);

    CDataStream ss(SERIAL_DISK, VERSION);
    ss << block;
    CBlock blockHeader;
    // The whole block was written, but from here on only the header is read. The three
    // transactions put in beforehand show that reading a header empties vtx.
    ss.SetType(SERIAL_DISK | SERIAL_HEADER_ONLY);
    blockHeader.vtx.resize(3);
    ss >> blockHeader;
    EXPECT_TRUE(blockHeader.vtx.empty());
    EXPECT_EQ(blockHeader.GetHash(), block.GetHash());

    CBlock blockNull = block;
    blockNull.SetNull();
    // A null block still has version 1, so IsNull cannot rest on the version being zero.
    EXPECT_EQ(blockNull.nVersion, 1);
    EXPECT_TRUE(blockNull.IsNull());
    EXPECT_TRUE(blockNull.vtx.empty());
}

TEST(Block, PrintLogsTheBlock)
{
    CBlock block;
    block.vtx.push_back(MakeCoinbase(CScript() << OP_1, 1, 1));
    // print() lists the stored tree, so it has to be built first for the last check to find a
    // hash.
    block.BuildMerkleTree();
    CLogWatch log;
    block.print();
    std::string str = log.Text();
    // Searching backwards from position 0 can match only at the very start, so this asserts a
    // prefix.
    EXPECT_EQ(str.rfind("CBlock(hash=" + block.GetHash().ToString().substr(0, 14) + ", ver=1, hashPrevBlock=00000000000000, ", 0), 0u);
    EXPECT_NE(str.find("nTime=0, nBits=00000000, nNonce=0, vtx=1)\n  CTransaction(hash="), std::string::npos);
    EXPECT_NE(str.find("  vMerkleTree:" + block.vMerkleTree[0].ToString().substr(0, 6) + " \n"), std::string::npos);
}
