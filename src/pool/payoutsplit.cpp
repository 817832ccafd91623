/*
 * Turns a round's weights and the fee into whole amounts: the fee becomes units, the miners' part
 * is cut from the subsidy, and each weight takes its floored share of that part.
 */
#include "pool/payoutsplit.h"

#include <cmath>

#include "chain/block.h"
#include "core/base58.h"

int64 PoolFeeUnits(double dFeePercent)
{
    // Negated so that NaN, which fails this comparison, also gives no fee.
    if (!(dFeePercent > 0))
        return 0;
    if (dFeePercent >= 100)
        return POOL_FEE_UNITS;
    return std::llround(dFeePercent * (POOL_FEE_UNITS / 100));
}

CRoundSplit SplitRound(int nHeight, const std::map<std::string, uint64>& mapWeights, double dFeePercent)
{
    using uint128 = unsigned __int128;
    CRoundSplit split;
    split.dFeePercent = dFeePercent;
    split.nSubsidy = GetBlockValue(nHeight, 0);
    const int64 nFeeUnits = PoolFeeUnits(dFeePercent);
    split.nMiners = static_cast<int64>(static_cast<uint128>(split.nSubsidy) * (POOL_FEE_UNITS - nFeeUnits) /
                                       POOL_FEE_UNITS);
    uint128 nTotal = 0;
    for (const auto& entry : mapWeights)
        nTotal += entry.second;
    if (nTotal == 0)
        return split;
    for (const auto& [strAddress, nWeight] : mapWeights) {
        // The product needs 128 bits. With a miners' part of 100,000,000, weights 1 and 2 get
        // 33,333,333 and 66,666,666; the odd unit goes to nobody.
        const int64 nAmount = static_cast<int64>(static_cast<uint128>(nWeight) * split.nMiners / nTotal);
        if (nAmount < POOL_PAYOUT_DUST) {
            split.nDust++;
        } else if (!IsValidAddress(strAddress)) {
            split.nForfeited += nAmount;
            split.mapForfeited[strAddress] = nAmount;
        } else {
            split.mapAmounts[strAddress] = nAmount;
        }
    }
    return split;
}
