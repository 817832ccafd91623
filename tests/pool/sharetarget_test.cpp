// Share targets and weights against the arithmetic written out by hand, on
// both chains' difficulty-1 targets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/bignum.h"
#include "pool/sharetarget.h"

namespace {

// The main chain's limit, 2^244 - 1, and the test chain's, 2^255 - 1.
CBigNum Limit(unsigned int nBits)
{
    return (CBigNum(1) << nBits) - CBigNum(1);
}

uint256 AllOnes()
{
    return ~uint256();
}

} // namespace

TEST(ShareTarget, FromDifficulty)
{
    const CBigNum bnDiff1 = Limit(244);
    struct Case {
        double dDifficulty;
        CBigNum bnExpected;
    };
    const Case vCases[] = {
        {0, bnDiff1},
        {-1, bnDiff1},
        {std::numeric_limits<double>::quiet_NaN(), bnDiff1},
        {1, bnDiff1},
        {2, bnDiff1 * CBigNum(65536) / CBigNum(131072)},
        // ⌊65,536 × 0.001⌋ = 65.
        {0.001, bnDiff1 * CBigNum(65536) / CBigNum(65)},
        {1e12, bnDiff1 * CBigNum(65536) / CBigNum(65536000000000000ULL)},
        // Beyond the pool's range: as at its top.
        {1e30, bnDiff1 * CBigNum(65536) / CBigNum(65536000000000000ULL)},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.dDifficulty);
        EXPECT_EQ(ShareTargetFromDifficulty(c.dDifficulty, bnDiff1), c.bnExpected.getuint256());
    }
    EXPECT_EQ(ShareTargetFromDifficulty(2, bnDiff1), (bnDiff1 / CBigNum(2)).getuint256());
}

TEST(ShareTarget, QuotientsWiderThan256BitsAreAllOnes)
{
    // On the test chain 2^255 × 65,536 ÷ 65 does not fit; below 1/65,536 the
    // divisor would be 0.
    EXPECT_EQ(ShareTargetFromDifficulty(0.001, Limit(255)), AllOnes());
    EXPECT_EQ(ShareTargetFromDifficulty(1e-6, Limit(244)), AllOnes());
    EXPECT_EQ(ShareTargetFromDifficulty(1, Limit(255)), Limit(255).getuint256());
}

TEST(ShareTarget, DifficultyOfABlockTarget)
{
    const CBigNum bnDiff1 = Limit(244);
    EXPECT_DOUBLE_EQ(DifficultyOfTarget(bnDiff1.getuint256(), bnDiff1), 1.0);
    EXPECT_DOUBLE_EQ(DifficultyOfTarget((bnDiff1 / CBigNum(1000)).getuint256(), bnDiff1), 1000.0);
    // Targets easier than diff1 and the zero target stay in the pool's range.
    EXPECT_DOUBLE_EQ(DifficultyOfTarget(AllOnes(), bnDiff1), POOL_MIN_DIFFICULTY);
    EXPECT_DOUBLE_EQ(DifficultyOfTarget(uint256(), bnDiff1), POOL_MAX_DIFFICULTY);
    // A share target made from a block's difficulty is that block's target,
    // to the precision of the difficulty.
    const uint256 hashBlock = (bnDiff1 / CBigNum(37)).getuint256();
    const double dBlock = DifficultyOfTarget(hashBlock, bnDiff1);
    EXPECT_NEAR(dBlock, 37.0, 1e-9);
}

TEST(ShareTarget, WeightIsTheDifficultyInThousandths)
{
    struct Case {
        double dDifficulty;
        uint64 nWeight;
    };
    const Case vCases[] = {
        {POOL_MIN_DIFFICULTY, 1}, {0.0001, 1}, {1, 1000}, {2.5, 2500}, {0, 1000}, {-3, 1000}, {1e12, 1000000000000000ULL},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.dDifficulty);
        EXPECT_EQ(ShareWeight(c.dDifficulty), c.nWeight);
    }
}
