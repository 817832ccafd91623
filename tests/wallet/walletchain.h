// A wallet on a real test chain: the chain fixture's data directory with
// wallet.dat loaded and the wallet's handlers installed, and the chain's key
// in the wallet, so every block reward is the wallet's. Every test starts
// from a copy of a chain of WALLET_MATURITY_DEPTH - 1 blocks mined once per
// process (the first reward is one block short of counting).
#pragma once

#include <memory>

#include "chainfixture.h"
#include "wallet/wallettx.h"

class WalletChainTest : public ChainTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The wallet learns the chain it was started on; how many transactions
    // it took in.
    int Scan();
    // The wallet's entry for hash, or null.
    const CWalletTx* FindWalletTx(const uint256& hash);

private:
    static std::unique_ptr<CTempDir> s_pTemplate;
    static CPrivKey s_vchTemplateKey;
};
