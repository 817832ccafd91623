#include "spendingfixture.h"

#include <filesystem>

#include "chain/chainstate.h"
#include "chain/consensus.h"

std::unique_ptr<CTempDir> SpendingTest::s_pTemplate;
CPrivKey SpendingTest::s_vchTemplateKey;

void SpendingTest::SetUp()
{
    ChainTest::SetUp();
    if (!s_pTemplate) {
        ASSERT_TRUE(Load());
        ExtendTo(REWARD_MATURITY_DEPTH - 1);
        Unload();
        s_pTemplate = std::make_unique<CTempDir>();
        std::filesystem::copy(pDir->Path(), s_pTemplate->Path(), std::filesystem::copy_options::recursive);
        s_vchTemplateKey = key.GetPrivKey();
    } else {
        std::filesystem::copy(s_pTemplate->Path(), pDir->Path(), std::filesystem::copy_options::recursive);
        UseKey(s_vchTemplateKey);
    }
    ASSERT_TRUE(Load());
    ASSERT_EQ(nBestHeight, REWARD_MATURITY_DEPTH - 1);
    txReward1 = CoinbaseAt(1);
    txReward2 = CoinbaseAt(2);
}
