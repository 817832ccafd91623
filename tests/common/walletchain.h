// A wallet on a real test chain: the chain fixture's data directory with
// wallet.dat loaded and the wallet's handlers installed, and the chain's key
// in the wallet, so every block reward is the wallet's. Every test starts
// from a copy of the template chain of WALLET_MATURITY_DEPTH - 1 blocks
// (templatechain.h), on which the first reward is one block short of
// counting.
#pragma once

#include <string>

#include "common/templatechain.h"
#include "wallet/wallettx.h"

class WalletChainTest : public TemplateChainTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The wallet learns the chain it was started on; how many transactions
    // it took in.
    int Scan();
    // The wallet's entry for hash, or null.
    const CWalletTx* FindWalletTx(const uint256& hash);
    // Hands the chain and the wallet to a node, as if it had mined them: the
    // wallet learns the whole chain, both are unloaded and the databases
    // closed as at exit, and the data directory's files are copied into the
    // regtest folder of strNodeDataDir. Nothing may use them in this process
    // afterwards.
    void HandOverTo(const std::string& strNodeDataDir);
};
