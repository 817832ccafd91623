// Blocks mined in memory for chain tests on the private test chain, where
// about every second RandomX hash meets the proof-of-work limit. Nothing is
// stored: for a chain kept on disk see chainfixture.h.
#pragma once

#include <gtest/gtest.h>

#include "chain/block.h"
#include "chain/chainparams.h"
#include "common/nextblock.h"

// Runs each test on the test chain's constants.
class RegTestFixture : public ::testing::Test
{
protected:
    void SetUp() override { SelectChainParams(true); }
    void TearDown() override { SelectChainParams(false); }
};

// A block on hashPrev holding vtx, with the test chain's nBits, its merkle
// root set and a nonce that meets the target.
CBlock MakeMinedBlock(const uint256& hashPrev, unsigned int nTime, const std::vector<CTransaction>& vtx);
