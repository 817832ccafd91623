// A real chain for tests: the private test chain with real RandomX checks,
// real block files and a real blkindex.dat in a temporary data directory,
// and a small miner that builds valid blocks paying a test key. For blocks
// made in memory only see minedblock.h.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "common/logwatch.h"
#include "common/testutil.h"
#include "core/key.h"

// Blocks Load() re-verifies in this fixture: a few, so that a test whose
// chain is a hundred blocks high does not re-hash all of them at every load.
// The loading tests (chainload_test.cpp) go back to the node's default and
// cover the window itself.
static const int FIXTURE_CHECK_BLOCKS = 6;

class ChainTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the node's chain in the data directory (creating the genesis
    // block when it is new).
    bool Load();
    // Forgets the in-memory chain and closes the database, as at exit.
    void Unload();
    // Unload and Load, as a restart does.
    bool Restart();

    // A mined block on pprev: a coinbase paying subsidy plus nFees to the
    // test key, then vtx. nTimeDelta is added to the parent's time.
    CBlock MakeBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx = {}, int64 nFees = 0,
                     int nTimeDelta = 120);
    // ProcessBlock as a local block (cs_main held).
    bool Process(const CBlock& block);
    // MakeBlock and Process; the new entry, or null when it was refused.
    const CBlockIndex* Extend(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx = {}, int64 nFees = 0);
    // Extends the best chain until it is nHeight high.
    void ExtendTo(int nHeight);

    // A transaction spending output n of txFrom (paid to the test key),
    // paying nValue back to the test key; signed.
    CTransaction Spend(const CTransaction& txFrom, unsigned int n, int64 nValue, unsigned int nSequence = 0xffffffff);
    // The coinbase of the block at a height of the best chain.
    CTransaction CoinbaseAt(int nHeight);
    // AcceptTransaction into the memory pool with input checks.
    bool AcceptToPool(const CTransaction& tx, bool* pfMissingInputs = nullptr);

    const CBlockIndex* Best() const;
    const CBlockIndex* IndexAt(int nHeight) const;
    const CBlockIndex* Find(const uint256& hash) const;
    bool InTxIndex(const uint256& hash);
    bool InPool(const uint256& hash);

    // Flips one byte of a stored block's coinbase script, so that it still
    // decodes but fails its merkle check.
    void CorruptBlock(const CBlockIndex* pindex);

    // Pays blocks to this key from now on (a chain copied from elsewhere).
    void UseKey(const CPrivKey& vchPrivKey);

    std::string Logged() const;
    // Whether this exact error line was logged since the test started.
    bool LoggedError(const std::string& strText) const;

    std::unique_ptr<CTempDir> pDir;
    CKey key;
    CScript scriptPayToTest;

private:
    std::string strSavedDataDir;
    CLogWatch logWatch;
};
