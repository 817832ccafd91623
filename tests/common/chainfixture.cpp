#include "common/chainfixture.h"

#include <cstdio>

#include "chain/chainload.h"
#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/mempool.h"
#include "chain/pow.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "storage/blockfile.h"
#include "storage/db.h"
#include "common/minedblock.h"
#include "wallet/keystore.h"
#include "wallet/sign.h"

void ChainTest::SetUp()
{
    logWatch = CLogWatch();
    strSavedDataDir = strSetDataDir;
    pDir = std::make_unique<CTempDir>();
    strSetDataDir = pDir->Path();
    SelectChainParams(true);
    nCheckBlocksOnLoad = FIXTURE_CHECK_BLOCKS;
    InstallBlockFileStore();
    nCurrentBlockFile = 1;
    // A clock well after the genesis block, so every test block is in the past.
    SetMockTime(nGenesisTime + 1000000);
    key.MakeNewKey();
    AddKeyToStore(key);
    scriptPayToTest = CScript() << OP_DUP << OP_HASH160 << Hash160(key.GetPubKey()) << OP_EQUALVERIFY << OP_CHECKSIG;
}

void ChainTest::UseKey(const CPrivKey& vchPrivKey)
{
    ASSERT_TRUE(key.LoadPrivKey(vchPrivKey));
    AddKeyToStore(key);
    scriptPayToTest = CScript() << OP_DUP << OP_HASH160 << Hash160(key.GetPubKey()) << OP_EQUALVERIFY << OP_CHECKSIG;
}

void ChainTest::TearDown()
{
    Unload();
    nCheckBlocksOnLoad = DEFAULT_CHECK_BLOCKS;
    SetMockTime(0);
    SelectChainParams(false);
    strSetDataDir = strSavedDataDir;
    pDir.reset();
}

bool ChainTest::Load()
{
    nCurrentBlockFile = 1;
    return LoadBlockIndex(true);
}

void ChainTest::Unload()
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    UnloadBlockIndex();
    DBFlush(true);
}

bool ChainTest::Restart()
{
    Unload();
    return Load();
}

CBlock ChainTest::MakeBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, int64 nFees, int nTimeDelta)
{
    return MakeNextBlock(pprev, vtx, scriptPayToTest, nFees, nTimeDelta);
}

bool ChainTest::Process(const CBlock& block)
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    return ProcessBlock(nullptr, std::make_unique<CBlock>(block));
}

const CBlockIndex* ChainTest::Extend(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, int64 nFees)
{
    CBlock block = MakeBlock(pprev, vtx, nFees);
    if (!Process(block))
        return nullptr;
    return Find(block.GetHash());
}

void ChainTest::ExtendTo(int nHeight)
{
    while (Best()->nHeight < nHeight)
        ASSERT_NE(Extend(Best()), nullptr);
}

CTransaction ChainTest::Spend(const CTransaction& txFrom, unsigned int n, int64 nValue, unsigned int nSequence)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(txFrom.GetHash(), n), CScript(), nSequence);
    tx.vout.emplace_back(nValue, scriptPayToTest);
    EXPECT_TRUE(SignSignature(txFrom, tx, 0));
    return tx;
}

CTransaction ChainTest::CoinbaseAt(int nHeight)
{
    CBlock block;
    EXPECT_TRUE(block.ReadFromDisk(IndexAt(nHeight)));
    return block.vtx.at(0);
}

bool ChainTest::AcceptToPool(const CTransaction& tx, bool* pfMissingInputs)
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
    return tx.AcceptTransaction(*ptxdb, true, pfMissingInputs);
}

const CBlockIndex* ChainTest::Best() const
{
    return pindexBest;
}

const CBlockIndex* ChainTest::IndexAt(int nHeight) const
{
    const CBlockIndex* pindex = pindexBest;
    while (pindex && pindex->nHeight > nHeight)
        pindex = pindex->pprev;
    return pindex;
}

const CBlockIndex* ChainTest::Find(const uint256& hash) const
{
    auto it = mapBlockIndex.find(hash);
    return it == mapBlockIndex.end() ? nullptr : it->second.get();
}

bool ChainTest::InTxIndex(const uint256& hash)
{
    std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
    return ptxdb->ContainsTx(hash);
}

bool ChainTest::InPool(const uint256& hash)
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    return mapTransactions.count(hash) != 0;
}

void ChainTest::CorruptBlock(const CBlockIndex* pindex)
{
    // Header, transaction count, then the coinbase: version, input count,
    // outpoint, script length, script.
    long nOffset = static_cast<long>(pindex->nBlockPos) + 80 + 1 + 4 + 1 + 36 + 1;
    FILE* file = OpenBlockFile(pindex->nFile, 0, "rb+");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseek(file, nOffset, SEEK_SET), 0);
    int c = fgetc(file);
    ASSERT_EQ(fseek(file, nOffset, SEEK_SET), 0);
    fputc(c ^ 0x01, file);
    fclose(file);
}

std::string ChainTest::Logged() const
{
    return logWatch.Text();
}

bool ChainTest::LoggedError(const std::string& strText) const
{
    return Logged().find("ERROR: " + strText + "\n") != std::string::npos;
}
