#include <gtest/gtest.h>

#include <vector>

#include "core/random.h"

TEST(Random, GetRandStaysInRange)
{
    EXPECT_EQ(GetRand(0), 0u);
    EXPECT_EQ(GetRand(1), 0u);
    for (uint64 nMax : {2ULL, 3ULL, 1000ULL, (1ULL << 63) + 1, ~0ULL})
        for (int i = 0; i < 200; i++)
            EXPECT_LT(GetRand(nMax), nMax);
}

TEST(Random, GetRandCoversEveryValue)
{
    // A range that does not divide 2^64: every value must still come up, and
    // none far more often than the others.
    const uint64 nRange = 6;
    std::vector<int> vCount(nRange);
    for (int i = 0; i < 60000; i++)
        vCount[GetRand(nRange)]++;
    for (int n : vCount) {
        EXPECT_GT(n, 9000);
        EXPECT_LT(n, 11000);
    }
}

TEST(Random, SeedingDoesNotDisturbTheGenerator)
{
    RandAddSeed(true);
    RandAddSeed(false);
    unsigned char a[16] = {}, b[16] = {};
    GetRandBytes(a, sizeof(a));
    GetRandBytes(b, sizeof(b));
    EXPECT_NE(std::vector<unsigned char>(a, a + 16), std::vector<unsigned char>(b, b + 16));
}
