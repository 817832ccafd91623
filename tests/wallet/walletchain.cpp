/*
 * The first SetUp mines a chain and keeps a copy of its directory and its private key in statics;
 * later ones copy that directory in instead of mining. Both paths then load the chain before the
 * wallet, and TearDown undoes this in reverse.
 */
#include "walletchain.h"

#include <filesystem>

#include "chain/chainstate.h"
#include "chain/notify.h"
#include "wallet/keypool.h"
#include "wallet/ledger.h"
#include "wallet/wallet.h"

std::unique_ptr<CTempDir> WalletChainTest::s_pTemplate;
CPrivKey WalletChainTest::s_vchTemplateKey;

void WalletChainTest::SetUp()
{
    ChainTest::SetUp();
    if (!s_pTemplate) {
        ASSERT_TRUE(Load());
        ExtendTo(WALLET_MATURITY_DEPTH - 1);
        Unload();
        s_pTemplate = std::make_unique<CTempDir>();
        std::filesystem::copy(pDir->Path(), s_pTemplate->Path(), std::filesystem::copy_options::recursive);
        s_vchTemplateKey = key.GetPrivKey();
    } else {
        std::filesystem::copy(s_pTemplate->Path(), pDir->Path(), std::filesystem::copy_options::recursive);
        // The copied blocks pay the template's key, so this fixture must take it over before
        // AddKey() below gives it to the wallet.
        UseKey(s_vchTemplateKey);
    }
    ASSERT_TRUE(Load());
    ASSERT_TRUE(LoadWallet());
    InstallWalletHandlers();
    // The chain fixture holds its key in memory only: a reload must find it
    // in wallet.dat too.
    ASSERT_TRUE(AddKey(key));
}

void WalletChainTest::TearDown()
{
    // Handlers go first, so no notification reaches an unloaded wallet.
    ChainNotifications() = CChainNotifications();
    UnloadWallet();
    ChainTest::TearDown();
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
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    auto it = mapWallet.find(hash);
    // The pointer outlives the lock: it holds only while the entry stays in mapWallet.
    return it == mapWallet.end() ? nullptr : &it->second;
}
