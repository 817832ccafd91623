// The full RandomX dataset: about 2 GB and up to two minutes to build, so
// these run only with scripts/test --all.

#include <gtest/gtest.h>

#include <string>

#include "chain/pow.h"

TEST(RandomXDataset, BuildsOnceWithOneWorkerAndHashesLikeLightMode)
{
    const std::string strHeader(80, 'd');
    uint256 hashLight = RandomXPoWHash(strHeader.data(), strHeader.size());

    if (!RandomXInitDataset(0))
        GTEST_SKIP() << "not enough memory for the 2 GB dataset";
    EXPECT_TRUE(RandomXFastReady());
    EXPECT_TRUE(RandomXInitDataset(2)); // already built: returns at once

    MinerVMPtr pvm(RandomXCreateMinerVM());
    ASSERT_TRUE(pvm);
    EXPECT_EQ(RandomXHashWithVM(pvm.get(), strHeader.data(), strHeader.size()), hashLight);
    EXPECT_EQ(RandomXPoWHash(strHeader.data(), strHeader.size()), hashLight);
}
