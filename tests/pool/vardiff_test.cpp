// The share-rate controller through the cases that move it and the ones
// that must not.

#include <gtest/gtest.h>

#include "pool/sharetarget.h"
#include "pool/vardiff.h"

namespace {

const int64 T0 = 1700000000;
const double NO_CEILING = POOL_MAX_DIFFICULTY;

// A session authorized at T0 with dStart, sending five shares evenly over
// nSeconds.
CVardiff::CRetarget FiveSharesOver(CVardiff& vardiff, double dStart, int64 nSeconds, double dCeiling = NO_CEILING)
{
    vardiff.Restart(T0, NO_CEILING);
    vardiff.dDifficulty = dStart;
    CVardiff::CRetarget last;
    for (int i = 1; i <= 5; i++) {
        last = vardiff.OnValidShare(T0 + nSeconds * i / 5, dCeiling);
        if (i < 5) {
            EXPECT_FALSE(last.fDecided);
        }
    }
    return last;
}

} // namespace

TEST(Vardiff, RetargetAfterFiveShares)
{
    struct Case {
        const char* pszName;
        double dStart;
        int64 nSeconds; // for five shares
        bool fChanged;
        double dAfter;
    };
    const Case vCases[] = {
        {"3 s per share: ratio 0.2", 1, 15, true, 5},
        {"16 s per share: inside the band", 1, 80, false, 1},
        {"ratio 0.7: inside the band", 1, 52, false, 1}, // 10.5 s per share
        {"ratio 0.6", 1, 45, true, 1 / 0.6},
        {"ratio 1.6", 1, 120, true, 0.625},
        {"ratio 1.6 at the floor clamps back", 0.001, 120, false, 0.001},
        {"far too fast stops at the top", 5e11, 5, true, POOL_MAX_DIFFICULTY},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CVardiff vardiff;
        const CVardiff::CRetarget retarget = FiveSharesOver(vardiff, c.dStart, c.nSeconds);
        EXPECT_TRUE(retarget.fDecided);
        EXPECT_EQ(retarget.fChanged, c.fChanged);
        EXPECT_DOUBLE_EQ(vardiff.dDifficulty, c.dAfter);
        EXPECT_DOUBLE_EQ(retarget.dSecondsPerShare, c.nSeconds / 5.0);
        // Every decision starts a new window.
        EXPECT_EQ(vardiff.nWindowStart, T0 + c.nSeconds);
        EXPECT_EQ(vardiff.nWindowShares, 0u);
    }
}

TEST(Vardiff, NeverAboveTheBlocksDifficulty)
{
    CVardiff vardiff;
    const CVardiff::CRetarget retarget = FiveSharesOver(vardiff, 1, 15, 3.0);
    EXPECT_TRUE(retarget.fChanged);
    EXPECT_DOUBLE_EQ(vardiff.dDifficulty, 3.0);
    // A new job with an easier block brings it down at once.
    EXPECT_TRUE(vardiff.CapAt(2.0));
    EXPECT_DOUBLE_EQ(vardiff.dDifficulty, 2.0);
    EXPECT_FALSE(vardiff.CapAt(10.0));
    // Authorization starts below the ceiling too.
    vardiff.Restart(T0, 0.5);
    EXPECT_DOUBLE_EQ(vardiff.dDifficulty, 0.5);
}

TEST(Vardiff, SilentSessionStepsDownToTheFloor)
{
    CVardiff vardiff;
    vardiff.Restart(T0, NO_CEILING);
    // 44 s is not yet a stall; 45 s is.
    EXPECT_EQ(vardiff.CheckStall(T0 + 44), CVardiff::EStall::None);
    int64 nNow = T0;
    for (const double dExpected : {0.25, 0.0625, 0.015625, 0.00390625, 0.001}) {
        nNow += 45;
        EXPECT_EQ(vardiff.CheckStall(nNow), CVardiff::EStall::Lowered) << dExpected;
        EXPECT_DOUBLE_EQ(vardiff.dDifficulty, dExpected);
        EXPECT_EQ(vardiff.nWindowStart, nNow);
    }
    for (int i = 0; i < 2; i++) {
        nNow += 45;
        EXPECT_EQ(vardiff.CheckStall(nNow), CVardiff::EStall::AtFloor);
        EXPECT_DOUBLE_EQ(vardiff.dDifficulty, POOL_MIN_DIFFICULTY);
        EXPECT_EQ(vardiff.nWindowStart, nNow);
    }
}

TEST(Vardiff, NoStallWithASharePendingOrBeforeAuthorization)
{
    CVardiff unauthorized;
    EXPECT_EQ(unauthorized.CheckStall(T0 + 1000), CVardiff::EStall::None);
    CVardiff vardiff;
    vardiff.Restart(T0, NO_CEILING);
    vardiff.OnValidShare(T0 + 1, NO_CEILING);
    EXPECT_EQ(vardiff.CheckStall(T0 + 1000), CVardiff::EStall::None);
    EXPECT_DOUBLE_EQ(vardiff.dDifficulty, 1.0);
}
