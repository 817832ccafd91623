#include "spendingfixture.h"

void SpendingTest::SetUp()
{
    TemplateChainTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(LoadTemplate(REWARD_MATURITY_DEPTH - 1));
    txReward1 = CoinbaseAt(1);
    txReward2 = CoinbaseAt(2);
}
