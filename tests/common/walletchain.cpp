/*
 * Puts a wallet on a copied chain template and takes it down in reverse: the notification handlers
 * go first, then the wallet, then the chain. HandOverTo takes the same steps early, so the files
 * are copied only after both are unloaded.
 */
#include "common/walletchain.h"

#include <filesystem>

#include "chain/chainstate.h"
#include "chain/notify.h"
#include "wallet/keypool.h"
#include "wallet/ledger.h"
#include "wallet/wallet.h"

void WalletChainTest::SetUp()
{
    TemplateChainTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(LoadTemplate(WALLET_MATURITY_DEPTH - 1));
    ASSERT_TRUE(LoadWallet());
    InstallWalletHandlers();
    // The chain fixture holds its key in memory only: a reload must find it
    // in wallet.dat too.
    ASSERT_TRUE(AddKey(key));
}

void WalletChainTest::TearDown()
{
    ChainNotifications() = CChainNotifications();
    UnloadWallet();
    TemplateChainTest::TearDown();
}

int WalletChainTest::Scan()
{
    const CBlockIndex* pindexStart = nullptr;
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        pindexStart = pindexGenesisBlock;
    }
    return ScanForWalletTransactions(pindexStart);
}

const CWalletTx* WalletChainTest::FindWalletTx(const uint256& hash)
{
    // The lock covers the lookup only; the returned pointer is good as long as the entry stays in
    // mapWallet.
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    auto it = mapWallet.find(hash);
    return it == mapWallet.end() ? nullptr : &it->second;
}

void WalletChainTest::HandOverTo(const std::string& strNodeDataDir)
{
    // A scan that finds nothing ends the function here, with wallet and chain still loaded and
    // nothing copied.
    ASSERT_GT(Scan(), 0);
    ChainNotifications() = CChainNotifications();
    UnloadWallet();
    Unload();
    const std::string strRegTest = strNodeDataDir + "/regtest";
    std::filesystem::create_directories(strRegTest);
    std::filesystem::copy(pDir->Path(), strRegTest, std::filesystem::copy_options::recursive);
}
