// A test chain whose mining rewards can be spent: every test starts on a
// copy of the template chain of REWARD_MATURITY_DEPTH - 1 blocks
// (templatechain.h), on which the first coinbase is one block short of
// maturity.
#pragma once

#include "common/templatechain.h"

class SpendingTest : public TemplateChainTest
{
protected:
    void SetUp() override;

    CTransaction txReward1;
    CTransaction txReward2;
};
