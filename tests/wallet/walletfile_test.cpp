// wallet.dat on disk: what a new wallet holds, what the loader reads and
// skips, the settings rules, and that keys are never lost or replaced.

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "chain/consensus.h"
#include "core/base58.h"
#include "core/netaddress.h"
#include "core/settings.h"
#include "storage/db.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/keystore.h"
#include "wallet/sign.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"
#include "wallettest.h"

namespace {

unsigned int FileMode(const std::string& strPath)
{
    struct stat st;
    EXPECT_EQ(stat(strPath.c_str(), &st), 0) << strPath;
    return st.st_mode & 0777;
}

bool IsStored(const std::vector<unsigned char>& vchPubKey)
{
    return CWalletDB("r").Exists(std::make_pair(std::string("key"), vchPubKey));
}

} // namespace

TEST_F(WalletTest, NewWalletHoldsItsDefaultKeyAndNothingElse)
{
    ASSERT_TRUE(LoadWallet());
    std::map<std::string, int> mapExpected = {{"version", 1}, {"key", 1}, {"name", 1}, {"defaultkey", 1}};
    EXPECT_EQ(RecordTypes(), mapExpected);
    std::vector<unsigned char> vchDefault = keyUser.GetPubKey();
    EXPECT_EQ(mapAddressBook[PubKeyToAddress(vchDefault)], "Your Address");
    EXPECT_FALSE(HaveHDSeed());

    // The same default key comes back, and nothing is added.
    std::map<std::string, std::string> mapRecords = Records();
    ASSERT_TRUE(Reload());
    EXPECT_EQ(keyUser.GetPubKey(), vchDefault);
    EXPECT_EQ(Records(), mapRecords);

    // Only the owner may read what holds the keys.
    EXPECT_EQ(FileMode(pDir->File("wallet.dat")), 0600u);
    EXPECT_EQ(FileMode(pDir->Path()), 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(pDir->File("database")))
        EXPECT_EQ(FileMode(entry.path().string()) & 0077, 0u) << entry.path();
}

TEST_F(WalletTest, MiningSettingsFollowTheirRules)
{
    struct Case {
        const char* pszName;
        bool fFromCommandLine;
        std::vector<std::pair<const char*, int>> vStored;
        int nMineModeAfter;
        int fGenerateAfter;
        const char* pszLogged;
    };
    const Case vCases[] = {
        {"generate alone is not trusted", false, {{SETTING_GENERATE, 1}}, 0, 0,
         "LoadWallet: ignoring a stored fGenerateHaldruns with no mining mode beside it"},
        {"a mode makes generate follow it", false, {{SETTING_GENERATE, 0}, {SETTING_MINE_MODE, 2}}, 2, 1,
         "(remembered from wallet.dat, or the default)"},
        {"relay turns generate off", false, {{SETTING_GENERATE, 1}, {SETTING_MINE_MODE, 0}}, 0, 0,
         "nMineMode = 0, strParticipantPool = stored-pool, fGenerateHaldruns = 0 (remembered"},
        {"the command line wins", true, {{SETTING_GENERATE, 0}, {SETTING_MINE_MODE, 2}}, 3, 1,
         "(from the command line, wallet.dat ignored)"},
    };
    // Settings back to their defaults, but in this test's data directory.
    auto Reset = [this]() {
        ResetSettings();
        strSetDataDir = pDir->Path();
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        Reset();
        ASSERT_TRUE(LoadWallet());
        for (const auto& setting : c.vStored)
            ASSERT_TRUE(WriteWalletSetting(setting.first, setting.second));
        ASSERT_TRUE(WriteWalletSetting(SETTING_PARTICIPANT_POOL, std::string("stored-pool")));
        ASSERT_TRUE(CWalletDB().WriteSetting(SETTING_TRANSACTION_FEE, static_cast<int64>(12345)));
        CAddress addr(0x0100007f, 0x8d20);
        ASSERT_TRUE(CWalletDB().WriteSetting(SETTING_ADDR_INCOMING, addr));

        Reset();
        if (c.fFromCommandLine) {
            nMineMode = MINE_MODE_PARTICIPANT;
            fGenerateHaldruns = 1;
            strParticipantPool = "cli-pool";
            fMineModeFromCommandLine = true;
        }
        size_t nLogBefore = Logged().size();
        ASSERT_TRUE(Reload());
        EXPECT_EQ(nMineMode, c.nMineModeAfter);
        EXPECT_EQ(fGenerateHaldruns, c.fGenerateAfter);
        EXPECT_EQ(strParticipantPool, c.fFromCommandLine ? "cli-pool" : "stored-pool");
        // These two load whatever the command line says.
        EXPECT_EQ(nTransactionFee, 12345);
        EXPECT_EQ(addrIncoming.ToString(), "127.0.0.1:8333");
        std::string strLogged = Logged().substr(nLogBefore);
        EXPECT_NE(strLogged.find(c.pszLogged), std::string::npos) << strLogged;
        EXPECT_NE(strLogged.find("nTransactionFee = 12345\naddrIncoming = 127.0.0.1:8333\n"), std::string::npos);
        UnloadWallet();
    }
}

TEST_F(WalletTest, UnknownRecordsAreSkippedAndABrokenOneStopsTheLoad)
{
    ASSERT_TRUE(LoadWallet());
    {
        CWalletDB walletdb;
        ASSERT_TRUE(walletdb.Write(std::string("mystery"), 5));
        ASSERT_TRUE(walletdb.WriteSetting(SETTING_LAST_BACKUP, static_cast<int64>(1700000000)));
        ASSERT_TRUE(walletdb.WriteSetting("nSomethingNew", std::string("x")));
    }
    ASSERT_TRUE(Reload());

    // A "tx" record cut short: the load fails, naming it, and changes nothing.
    CWalletTx wtx;
    wtx.vin.emplace_back(COutPoint(uint256(7), 0), CScript() << OP_1);
    wtx.vout.emplace_back(5, CScript() << OP_1);
    CDataStream ss(SERIAL_DISK, VERSION);
    ss << wtx;
    std::string strTruncated(ss.data(), ss.size() - 3);
    {
        CWalletDB walletdb;
        ASSERT_TRUE(walletdb.Write(std::make_pair(std::string("tx"), wtx.GetHash()),
                                   std::vector<unsigned char>(strTruncated.begin(), strTruncated.end())));
    }
    std::map<std::string, std::string> mapRecords = Records();
    size_t nLogBefore = Logged().size();
    UnloadWallet();
    EXPECT_FALSE(LoadWallet());
    std::string strLogged = Logged().substr(nLogBefore);
    EXPECT_NE(strLogged.find("LoadWallet: wallet.dat could not be read. Failed while handling a 'tx' record: "),
              std::string::npos)
        << strLogged;
    EXPECT_NE(strLogged.find("LoadWallet: the file was left untouched."), std::string::npos);
    EXPECT_EQ(Records(), mapRecords);
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    EXPECT_EQ(mapWallet.count(wtx.GetHash()), 0u);
}

TEST_F(WalletTest, AStoredFeeNoSendCouldPayCountsAsZero)
{
    ASSERT_TRUE(LoadWallet());
    for (int64 nStored : {static_cast<int64>(-5), MONEY_SUPPLY_CAP + 1, std::numeric_limits<int64>::max()}) {
        SCOPED_TRACE(nStored);
        ASSERT_TRUE(CWalletDB().WriteSetting(SETTING_TRANSACTION_FEE, nStored));
        size_t nLogBefore = Logged().size();
        ASSERT_TRUE(Reload());
        EXPECT_EQ(nTransactionFee, 0);
        EXPECT_NE(Logged().substr(nLogBefore).find("LoadWallet: ignoring a stored nTransactionFee of"),
                  std::string::npos);
    }
    ASSERT_TRUE(CWalletDB().WriteSetting(SETTING_TRANSACTION_FEE, MONEY_SUPPLY_CAP));
    ASSERT_TRUE(Reload());
    EXPECT_EQ(nTransactionFee, MONEY_SUPPLY_CAP);
}

TEST_F(WalletTest, AStoredKeyIsNeverReplacedOrLost)
{
    ASSERT_TRUE(LoadWallet());
    CKey key, keyOther;
    key.MakeNewKey();
    keyOther.MakeNewKey();
    std::vector<unsigned char> vchPubKey = key.GetPubKey();
    ASSERT_TRUE(AddKey(key));

    // A second record for the same public key is refused; the first stays.
    EXPECT_FALSE(CWalletDB().WriteKey(vchPubKey, keyOther.GetPrivKey()));
    CPrivKey vchStored;
    ASSERT_TRUE(CWalletDB("r").Read(std::make_pair(std::string("key"), vchPubKey), vchStored));
    EXPECT_TRUE(vchStored == key.GetPrivKey());
    EXPECT_FALSE(AddKey(key));

    // AddKeyIfMissing of a stored key writes nothing: an armed failure is
    // still waiting for the next write afterwards.
    FailDbOperationForTest(1);
    EXPECT_TRUE(AddKeyIfMissing(key));
    CKey keyNew;
    keyNew.MakeNewKey();
    EXPECT_FALSE(AddKey(keyNew));

    // A key whose record could not be written is not kept in memory either.
    {
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        EXPECT_EQ(mapKeys.count(keyNew.GetPubKey()), 0u);
    }
    EXPECT_FALSE(IsStored(keyNew.GetPubKey()));
    EXPECT_TRUE(AddKeyIfMissing(keyNew));
    EXPECT_TRUE(IsStored(keyNew.GetPubKey()));
}

TEST_F(WalletTest, PoolFillsInOrderAndHandsOutTheOldestKey)
{
    ASSERT_TRUE(LoadWallet());
    TopUpKeyPool();
    {
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        ASSERT_EQ(mapKeyPool.size(), KEY_POOL_SIZE);
        EXPECT_EQ(mapKeyPool.begin()->first, 1);
        EXPECT_EQ(mapKeyPool.rbegin()->first, 100);
    }
    EXPECT_EQ(RecordTypes()["pool"], 100);

    // Indexes 5..104 after four draws; the next draw is index 5's key and
    // adds 105.
    for (int i = 0; i < 4; i++)
        GetKeyFromPool();
    std::vector<unsigned char> vchFive;
    {
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        ASSERT_EQ(mapKeyPool.begin()->first, 5);
        EXPECT_EQ(mapKeyPool.rbegin()->first, 104);
        vchFive = mapKeyPool.begin()->second;
    }
    EXPECT_EQ(GetKeyFromPool(), vchFive);
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    EXPECT_EQ(mapKeyPool.begin()->first, 6);
    EXPECT_EQ(mapKeyPool.rbegin()->first, 105);
    EXPECT_EQ(mapKeyPool.size(), KEY_POOL_SIZE);
}

TEST_F(WalletTest, ConcurrentDrawsNeverShareAKey)
{
    ASSERT_TRUE(LoadWallet());
    const int THREADS = 8, DRAWS = 32;
    std::vector<std::vector<std::vector<unsigned char>>> vDrawn(THREADS);
    std::vector<std::thread> vThreads;
    for (int t = 0; t < THREADS; t++)
        vThreads.emplace_back([&, t]() {
            for (int i = 0; i < DRAWS; i++)
                vDrawn[t].push_back(GetKeyFromPool());
        });
    for (std::thread& thread : vThreads)
        thread.join();

    std::set<std::vector<unsigned char>> setKeys;
    for (const auto& v : vDrawn)
        for (const auto& vchPubKey : v) {
            EXPECT_TRUE(setKeys.insert(vchPubKey).second);
            EXPECT_TRUE(IsStored(vchPubKey));
        }
    EXPECT_EQ(setKeys.size(), static_cast<size_t>(THREADS * DRAWS));
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    EXPECT_EQ(mapKeyPool.size(), KEY_POOL_SIZE);
    for (const auto& item : mapKeyPool)
        EXPECT_EQ(setKeys.count(item.second), 0u);
}

TEST_F(WalletTest, AFailedPoolWriteStopsTheTopUpQuietly)
{
    ASSERT_TRUE(LoadWallet());
    // Each pool key is a key record, then a pool record: fail the fifth
    // write, the third key's key record.
    FailDbOperationForTest(5);
    TopUpKeyPool();
    {
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        EXPECT_EQ(mapKeyPool.size(), 2u);
    }
    EXPECT_EQ(RecordTypes()["pool"], 2);
    TopUpKeyPool();
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    EXPECT_EQ(mapKeyPool.size(), KEY_POOL_SIZE);
    for (const auto& item : mapKeyPool)
        EXPECT_TRUE(IsStored(item.second));
}

TEST_F(WalletTest, APoolEntryWithoutItsKeyIsNeverHandedOut)
{
    ASSERT_TRUE(LoadWallet());
    // A pool record naming a public key the file holds no private key for:
    // a key record lost, or a file put together by someone else.
    CKey keyForeign;
    keyForeign.MakeNewKey();
    ASSERT_TRUE(CWalletDB().WritePool(1, keyForeign.GetPubKey()));
    ASSERT_TRUE(Reload());

    // Coins paid to it could never be spent: it is not an address to give.
    std::vector<unsigned char> vchDrawn = GetKeyFromPool();
    EXPECT_NE(vchDrawn, keyForeign.GetPubKey());
    EXPECT_TRUE(IsStored(vchDrawn));
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    for (const auto& item : mapKeyPool)
        EXPECT_NE(item.second, keyForeign.GetPubKey()) << item.first;
}

TEST_F(WalletTest, AKeyRecordHoldingAnotherKeysSecretIsNotTrusted)
{
    ASSERT_TRUE(LoadWallet());
    // A record for A's public key whose private key is B's, and a pool entry
    // for A.
    CKey keyA, keyB;
    keyA.MakeNewKey();
    keyB.MakeNewKey();
    ASSERT_TRUE(CWalletDB().WriteKey(keyA.GetPubKey(), keyB.GetPrivKey()));
    ASSERT_TRUE(CWalletDB().WritePool(1, keyA.GetPubKey()));
    ASSERT_TRUE(Reload());

    // The wallet cannot sign for A: it may neither count A's coins as its
    // own nor hand A out as an address.
    EXPECT_FALSE(IsMine(CScript() << keyA.GetPubKey() << OP_CHECKSIG));
    EXPECT_NE(GetKeyFromPool(), keyA.GetPubKey());
}

TEST_F(WalletTest, APoolIndexAtTheEndOfItsRangeCannotMakeTheTopUpRunAway)
{
    ASSERT_TRUE(LoadWallet());
    CKey key;
    key.MakeNewKey();
    ASSERT_TRUE(AddKey(key));
    ASSERT_TRUE(CWalletDB().WritePool(std::numeric_limits<int64>::max(), key.GetPubKey()));
    ASSERT_TRUE(Reload());
    const int nKeysBefore = RecordTypes()["key"];

    // A top-up that never ends writes keys until the store fails: the
    // 1,000th write stops it here.
    FailDbOperationForTest(1000);
    TopUpKeyPool();
    FailDbOperationForTest(0);
    EXPECT_LE(RecordTypes()["key"] - nKeysBefore, static_cast<int>(KEY_POOL_SIZE));
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    EXPECT_LE(mapKeyPool.size(), KEY_POOL_SIZE);
}
