// Blocks made and mined in memory on a chain's tip, for the tests, their
// template chains and the benchmarks alike. On the private test chain about
// every second RandomX hash meets the proof-of-work limit.
#pragma once

#include <vector>

#include "chain/block.h"

// A coinbase paying nValue to scriptPubKey; nUnique makes its hash unique.
CTransaction MakeCoinbase(const CScript& scriptPubKey, int64 nValue, int64 nUnique);

// Advances nNonce until the header's RandomX hash meets nBits.
void MineBlock(CBlock& block);

// The mined block after pprev: a coinbase with a random unique number
// paying the block's value and nFees to scriptPayTo, then vtx, dated
// nTimeDelta seconds after pprev, at the work pprev's successor needs.
CBlock MakeNextBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx, const CScript& scriptPayTo,
                     int64 nFees = 0, int nTimeDelta = 120);
