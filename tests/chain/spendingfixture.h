// A test chain whose mining rewards can be spent: a hundred blocks mined
// once per process into a template directory, copied for every test. The
// first coinbase is then one block short of maturity.
#pragma once

#include <memory>

#include "chainfixture.h"

class SpendingTest : public ChainTest
{
protected:
    void SetUp() override;

    CTransaction txReward1;
    CTransaction txReward2;

private:
    static std::unique_ptr<CTempDir> s_pTemplate;
    static CPrivKey s_vchTemplateKey;
};
