// Splitting a found block among the round's participants: the operator's
// fee comes off the subsidy, the rest goes out in proportion to each payout
// address's share weight. All in integers: the amounts never add up to more
// than the miners' part, whatever the weights.
#pragma once

#include <map>
#include <string>

#include "core/types.h"

// Blocks after the found one at which its entry falls due.
static const int POOL_PAYOUT_MATURITY = 100;
// Amounts below this are not paid (they stay with the operator).
static const int64 POOL_PAYOUT_DUST = 1000000;
// The fee is kept in these units of a whole (10^-8: a millionth of a
// percent), so the split is exact for every fee a user types.
static const int64 POOL_FEE_UNITS = 100000000;

// dFeePercent in fee units: negative or not a number → 0, above 100 % →
// all, otherwise rounded to the nearest unit.
int64 PoolFeeUnits(double dFeePercent);

struct CRoundSplit {
    double dFeePercent = 0; // as configured, for the log
    int64 nSubsidy = 0;
    // The miners' part: subsidy × (1 − fee), rounded down.
    int64 nMiners = 0;
    // Address → amount, for valid addresses owed at least the dust limit.
    std::map<std::string, int64> mapAmounts;
    int nDust = 0;          // addresses owed less than the dust limit
    int64 nForfeited = 0;   // owed to addresses that cannot be paid
    std::map<std::string, int64> mapForfeited; // those addresses and amounts
};

// The split of the block at nHeight for mapWeights (payout address → share
// weight; invalid and empty addresses included): each address gets
// ⌊weight × miners' part ÷ total weight⌋. An empty or all-zero map gives
// an empty split with the subsidy and miners' part filled in.
CRoundSplit SplitRound(int nHeight, const std::map<std::string, uint64>& mapWeights, double dFeePercent);
