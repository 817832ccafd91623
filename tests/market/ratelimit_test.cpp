/*
 * Checks the token bucket of CReviewRateLimit by handing it times as plain numbers, so no test
 * waits on a clock. Each table case starts with a new limiter and keeps it through all its steps,
 * so a step's result depends on those before it.
 */
#include <gtest/gtest.h>

#include "market/ratelimit.h"

namespace {

struct RateStep {
    int64 nNow;
    int nAllowed; // how many of nTried reviews get through
    int nTried;
};

struct RateCase {
    const char* pszName;
    std::vector<RateStep> vSteps;
};

const int64 T = 1700000000;

// A token returns every six seconds, up to ten. In the second case T + 12 leaves none, so the 18
// seconds to T + 30 allow three of five tries.
const RateCase vRateCases[] = {
    {"a burst of ten, then nothing", {{T, 10, 11}}},
    {"one more every six seconds", {{T, 10, 10}, {T + 5, 0, 1}, {T + 6, 1, 2}, {T + 12, 1, 2}, {T + 30, 3, 5}}},
    {"a minute refills the burst", {{T, 10, 10}, {T + 60, 10, 11}}},
    {"a long silence refills no more than the burst", {{T, 10, 10}, {T + 1000000000000LL, 10, 11}}},
    {"ten a minute keeps up", {{T, 10, 10}, {T + 6, 1, 1}, {T + 12, 1, 1}, {T + 18, 1, 1}, {T + 19, 0, 1}}},
    {"a clock going back refills nothing", {{T, 10, 10}, {T - 600, 0, 1}, {T - 594, 1, 2}}},
    {"the first call fixes the start, whatever the clock", {{0, 10, 11}, {6, 1, 2}}},
};

} // namespace

TEST(ReviewRateLimit, TokenBucket)
{
    for (const RateCase& c : vRateCases) {
        SCOPED_TRACE(c.pszName);
        CReviewRateLimit limit;
        for (const RateStep& step : c.vSteps) {
            SCOPED_TRACE(step.nNow);
            int nAllowed = 0;
            for (int i = 0; i < step.nTried; i++)
                nAllowed += limit.Allow(step.nNow) ? 1 : 0;
            EXPECT_EQ(nAllowed, step.nAllowed);
        }
    }
}

TEST(ReviewRateLimit, EachPeerHasItsOwnBucket)
{
    CReviewRateLimit limitA, limitB;
    for (int i = 0; i < REVIEW_RATE_BURST; i++)
        ASSERT_TRUE(limitA.Allow(T));
    EXPECT_FALSE(limitA.Allow(T));
    EXPECT_TRUE(limitB.Allow(T));
}
