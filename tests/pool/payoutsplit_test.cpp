// The split of a found block: the worked examples, the fee's edges, the
// halving, and every amount against an exact model over random weights.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>

#include "core/base58.h"
#include "core/bignum.h"
#include "core/random.h"
#include "pool/payoutsplit.h"

namespace {

// A valid payout address of its own for each n.
std::string AddressNo(unsigned int n)
{
    uint160 hash160;
    // The + 1 keeps n = 0 from giving the all-zero hash, and widening to 64 bits first keeps the
    // largest n from wrapping round to it.
    hash160 = static_cast<uint64>(n) + 1;
    return Hash160ToAddress(hash160);
}

} // namespace

TEST(PayoutSplit, WorkedExampleAtTwoAndAHalfPercent)
{
    const std::string strA = AddressNo(1), strB = AddressNo(2);
    // The fee is 2.5% of 5,000,000,000, which is 125,000,000 and leaves 4,875,000,000. Weights 3
    // and 1 then give three quarters and one quarter of that.
    const CRoundSplit split = SplitRound(10, {{strA, 3}, {strB, 1}}, 2.5);
    EXPECT_EQ(split.nSubsidy, 5000000000);
    EXPECT_EQ(split.nMiners, 4875000000);
    EXPECT_EQ(split.mapAmounts, (std::map<std::string, int64>{{strA, 3656250000}, {strB, 1218750000}}));
    EXPECT_EQ(split.nDust, 0);
    EXPECT_EQ(split.nForfeited, 0);
}

TEST(PayoutSplit, DustFeesHalvingAndBadAddresses)
{
    const std::string strA = AddressNo(1), strB = AddressNo(2);
    {
        SCOPED_TRACE("1 share in 10,000 is dust");
        // The smaller part is 4,875,000,000 / 10,000 = 487,500, which is below the dust limit. It
        // is not handed to the other address, which still gets just its own 9,999 parts. nDust
        // counts addresses, not the amount.
        const CRoundSplit split = SplitRound(10, {{strA, 9999}, {strB, 1}}, 2.5);
        EXPECT_EQ(split.mapAmounts.count(strB), 0u);
        EXPECT_EQ(split.nDust, 1);
        EXPECT_EQ(split.mapAmounts.at(strA), 4874512500);
    }
    struct FeeCase {
        double dFeePercent;
        int64 nMiners;
    };
    // A fee above 100 acts as 100; a negative one and NaN act as 0. The last case is a fee of 50
    // units: 5,000,000,000 × 0.000001 / 100.
    const FeeCase vFees[] = {
        {150, 0},
        {100, 0},
        {-5, 5000000000},
        {std::numeric_limits<double>::quiet_NaN(), 5000000000},
        {0.000001, 4999999950},
    };
    for (const FeeCase& c : vFees) {
        SCOPED_TRACE(c.dFeePercent);
        const CRoundSplit split = SplitRound(10, {{strA, 3}, {strB, 1}}, c.dFeePercent);
        EXPECT_EQ(split.nMiners, c.nMiners);
        // With nothing left for the miners both amounts come to 0, so both addresses count as
        // dust.
        if (c.nMiners == 0) {
            EXPECT_TRUE(split.mapAmounts.empty());
            EXPECT_EQ(split.nDust, 2);
        }
    }
    {
        SCOPED_TRACE("all addresses invalid");
        // Half of the block falls to each bad address. The amounts are still recorded under the
        // text as given, the empty one included.
        const CRoundSplit split = SplitRound(10, {{"", 1}, {"not-an-address", 1}}, 0);
        EXPECT_TRUE(split.mapAmounts.empty());
        EXPECT_EQ(split.nForfeited, 5000000000);
        EXPECT_EQ(split.mapForfeited.at(""), 2500000000);
    }
    // Height 209,999 is the last with the full subsidy and 210,000 the first with half.
    EXPECT_EQ(SplitRound(209999, {{strA, 1}}, 0).mapAmounts.at(strA), 5000000000);
    EXPECT_EQ(SplitRound(210000, {{strA, 1}}, 0).mapAmounts.at(strA), 2500000000);
    // No weights means a total of 0, which must not become a divisor; the miners' amount is still
    // worked out.
    const CRoundSplit empty = SplitRound(10, {}, 0);
    EXPECT_TRUE(empty.mapAmounts.empty());
    EXPECT_EQ(empty.nMiners, 5000000000);
}

TEST(PayoutSplit, EveryAmountMatchesAnExactModel)
{
    for (int nRound = 0; nRound < 300; nRound++) {
        SCOPED_TRACE(nRound);
        std::map<std::string, uint64> mapWeights;
        // An address can be drawn twice, and its weights then add up, so the map may hold fewer
        // entries than this.
        const int nAddresses = 1 + static_cast<int>(GetRand(40));
        // Weights from one thousandth of difficulty 1 up to the top of the
        // pool's range, so products pass 64 bits.
        for (int i = 0; i < nAddresses; i++)
            mapWeights[AddressNo(static_cast<unsigned int>(GetRand(60)))] += 1 + GetRand(nRound % 2 ? 1000000 : 1000000000000000ULL);
        // Heights up to 699,999 take in three halvings, and fees run from 0 to 100% in hundredths.
        const int nHeight = static_cast<int>(GetRand(700000));
        const double dFee = static_cast<double>(GetRand(10001)) / 100;
        const CRoundSplit split = SplitRound(nHeight, mapWeights, dFee);

        CBigNum bnTotal(0);
        for (const auto& entry : mapWeights)
            bnTotal += CBigNum(entry.second);
        int64 nPaid = 0;
        int nDust = 0;
        for (const auto& [strAddress, nWeight] : mapWeights) {
            // Multiplying before dividing loses only the final fraction. The miners' amount comes
            // from the split itself, so this models the division and not the fee.
            const CBigNum bnAmount = CBigNum(nWeight) * CBigNum(split.nMiners) / bnTotal;
            const int64 nModel = static_cast<int64>(bnAmount.getulong());
            if (nModel < POOL_PAYOUT_DUST) {
                nDust++;
                EXPECT_EQ(split.mapAmounts.count(strAddress), 0u);
                continue;
            }
            EXPECT_EQ(split.mapAmounts.at(strAddress), nModel);
            nPaid += nModel;
        }
        EXPECT_EQ(split.nDust, nDust);
        // Rounding down and dust can only leave something over, so the sum may fall short but must
        // not exceed.
        EXPECT_LE(nPaid, split.nMiners);
        EXPECT_LE(split.nMiners, split.nSubsidy);
    }
}
