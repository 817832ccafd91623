// Installing a recovery phrase in a wallet: what it writes, what it leaves,
// and that a refusal or a failure at any step changes nothing.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "core/base58.h"
#include "core/strencodings.h"
#include "storage/db.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/keystore.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"
#include "wallettest.h"

namespace {

// The twelve-word phrase of 128 zero bits of entropy. The last word differs from the rest because
// its low bits carry the checksum.
const char* const ZERO_PHRASE =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// The public keys of m/0', m/1', m/2' of the all-zero phrase, from the
// published-method reference values.
std::vector<std::vector<unsigned char>> ZeroPhraseChildren()
{
    std::ifstream file(MARROWIN_TEST_DATA_DIR "/hardened-children.json");
    nlohmann::json json = nlohmann::json::parse(file);
    std::vector<std::vector<unsigned char>> vKeys;
    for (const auto& set : json["sets"]) {
        // The file holds sets for more than one seed; the label picks the one that belongs to
        // ZERO_PHRASE.
        if (set["label"].get<std::string>().find("all-zero") == std::string::npos)
            continue;
        for (const auto& child : set["children"]) {
            // The master node itself is never a wallet key, so it is left out and the result
            // starts at m/0'.
            if (child["path"] == "m")
                continue;
            // The file gives private keys while the wallet's pool and default key are compared by
            // public key, so each one goes through CKey first.
            std::vector<unsigned char> vch = ParseHex(child["private_key"].get<std::string>());
            CKey key;
            EXPECT_TRUE(key.SetSecret(SecureBytes(vch.begin(), vch.end())));
            vKeys.push_back(key.GetPubKey());
        }
    }
    return vKeys;
}

// What the wallet holds in memory, for before/after comparisons.
struct CWalletMemory {
    // Pool keys by pool number. The map is ordered, so begin() is the entry with the lowest
    // number, which the tests take as the next one to be drawn.
    std::map<int64, std::vector<unsigned char>> mapPool;
    SecureBytes vchMaster, vchChainCode;
    // The child index that the next derived key will use.
    unsigned int nNext = 0;
    std::vector<unsigned char> vchDefault;
    std::map<std::string, std::string> mapBook;
    size_t nKeys = 0;

    // Copies the state so that it can be compared after a later call has changed the globals.
    static CWalletMemory Now()
    {
        CWalletMemory mem;
        // Held until the return, with cs_mapKeys taken after it, so the pool, the seed, the
        // counter and the key count all belong to one moment.
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        mem.mapPool = mapKeyPool;
        mem.vchMaster = vchHDMaster;
        mem.vchChainCode = vchHDChainCode;
        mem.nNext = nHDNext;
        mem.vchDefault = keyUser.GetPubKey();
        mem.mapBook = mapAddressBook;
        std::lock_guard<CCriticalSection> lockKeys(cs_mapKeys);
        mem.nKeys = mapKeys.size();
        return mem;
    }
    bool operator==(const CWalletMemory& b) const
    {
        return mapPool == b.mapPool && vchMaster == b.vchMaster && vchChainCode == b.vchChainCode &&
               nNext == b.nNext && vchDefault == b.vchDefault && mapBook == b.mapBook && nKeys == b.nKeys;
    }
};

} // namespace

// Follows one installation from a wallet with a full pool of older keys, through the refill, to a
// reload from disk.
TEST_F(WalletTest, InstallingAPhraseMovesTheDefaultKeyAndRefillsThePool)
{
    ASSERT_TRUE(LoadWallet());
    TopUpKeyPool();
    // The old default and one old pool key are copied now, because the installation replaces the
    // first and empties the pool that holds the second.
    std::vector<unsigned char> vchOldDefault = keyUser.GetPubKey();
    std::vector<unsigned char> vchOldPoolKey = mapKeyPool.begin()->second;

    std::string strReason;
    ASSERT_TRUE(SetHDSeedFromMnemonic(SecureString(ZERO_PHRASE), strReason)) << strReason;
    std::vector<std::vector<unsigned char>> vChildren = ZeroPhraseChildren();
    ASSERT_EQ(vChildren.size(), 3u);
    EXPECT_TRUE(HaveHDSeed());
    // Index 0 has gone to the default key, so the pool will start at index 1.
    EXPECT_EQ(nHDNext, 1u);
    EXPECT_TRUE(mapKeyPool.empty());
    EXPECT_EQ(RecordTypes()["pool"], 0);
    EXPECT_EQ(keyUser.GetPubKey(), vChildren[0]);
    EXPECT_EQ(mapAddressBook[PubKeyToAddress(vChildren[0])], "Your Address");
    // The old default address keeps its entry under a new label, so payments to it can still be
    // told apart.
    EXPECT_EQ(mapAddressBook[PubKeyToAddress(vchOldDefault)], "Your Address (created before the recovery phrase)");
    {
        // Keys from before the phrase stay in the wallet.
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        EXPECT_EQ(mapKeys.count(vchOldPoolKey), 1u);
    }

    // The pool refills with m/1', m/2', ... in order.
    TopUpKeyPool();
    // The counter starts at 1 and the pool takes m/1' to m/100', one index for each key, which
    // leaves it at 101.
    EXPECT_EQ(nHDNext, 101u);
    ASSERT_EQ(mapKeyPool.size(), KEY_POOL_SIZE);
    EXPECT_EQ(mapKeyPool.begin()->second, vChildren[1]);
    EXPECT_EQ(std::next(mapKeyPool.begin())->second, vChildren[2]);
    EXPECT_EQ(GetKeyFromPool(), vChildren[1]);

    // All of it is in the file.
    ASSERT_TRUE(Reload());
    EXPECT_TRUE(HaveHDSeed());
    // One more than before: drawing m/1' left a gap that is filled with m/101' by the time the
    // wallet is loaded again.
    EXPECT_EQ(nHDNext, 102u);
    EXPECT_EQ(keyUser.GetPubKey(), vChildren[0]);
    // m/2' is now first, so the draw of m/1' reached the file as well.
    EXPECT_EQ(mapKeyPool.begin()->second, vChildren[2]);
}

// A phrase is already installed when the bad ones arrive, so a refusal must also leave the earlier
// seed in place.
TEST_F(WalletTest, ARefusedPhraseChangesNothing)
{
    ASSERT_TRUE(LoadWallet());
    TopUpKeyPool();
    std::string strReason;
    ASSERT_TRUE(SetHDSeedFromMnemonic(SecureString(ZERO_PHRASE), strReason));
    std::map<std::string, std::string> mapRecords = Records();
    CWalletMemory mem = CWalletMemory::Now();

    // The word count is judged before the words themselves: the last sentence has eight words,
    // some of them not in the list, and is refused for its count.
    const std::pair<const char*, const char*> vCases[] = {
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
         "mnemonic must contain 12, 15, 18, 21, or 24 words"},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
         "mnemonic must contain 12, 15, 18, 21, or 24 words"},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abuot",
         "mnemonic contains a word outside the BIP39 English list"},
        {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
         "mnemonic checksum failed"},
        {"this is not a recovery phrase at all", "mnemonic must contain 12, 15, 18, 21, or 24 words"},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.first);
        EXPECT_FALSE(SetHDSeedFromMnemonic(SecureString(c.first), strReason));
        EXPECT_EQ(strReason, c.second);
        EXPECT_TRUE(CWalletMemory::Now() == mem);
        EXPECT_EQ(Records(), mapRecords);
    }

    // Capitals and extra spaces are the same phrase.
    std::string strLoud = "  ABANDON abandon  Abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                          "ABOUT ";
    // This also installs over an existing seed, which must succeed and lead to the same m/0'.
    ASSERT_TRUE(SetHDSeedFromMnemonic(SecureString(strLoud.c_str()), strReason)) << strReason;
    EXPECT_EQ(keyUser.GetPubKey(), ZeroPhraseChildren()[0]);
}

// Makes the first database operation fail, then the second, and so on, and after each failed
// attempt compares both memory and file with the state before the first.
TEST_F(WalletTest, AFailureAtAnyStepOfInstallingAPhraseChangesNothing)
{
    ASSERT_TRUE(LoadWallet());
    TopUpKeyPool();
    std::map<std::string, std::string> mapRecords = Records();
    CWalletMemory mem = CWalletMemory::Now();

    // Pool erasures, the seed, the default key and its labels, the commit:
    // fail each in turn.
    std::string strReason;
    int nFailures = 0;
    // The loop has no bound of its own. It ends when n is larger than the number of operations an
    // installation makes, because then nothing fails and the call succeeds.
    for (int n = 1;; n++) {
        SCOPED_TRACE(n);
        FailDbOperationForTest(n);
        if (SetHDSeedFromMnemonic(SecureString(ZERO_PHRASE), strReason))
            break;
        nFailures++;
        EXPECT_FALSE(strReason.empty());
        EXPECT_TRUE(CWalletMemory::Now() == mem);
        EXPECT_EQ(Records(), mapRecords);
        // Stops the test if the installation never succeeds, which would otherwise loop for ever.
        ASSERT_LT(n, 1000);
    }
    // The last armed failure was never reached, so it is cleared before it can strike a later
    // operation.
    FailDbOperationForTest(0);
    // One erasure for each of the 100 pool entries and at least six further steps, so at least 106
    // failures. A smaller number would mean that some step ignores its error or bypasses the
    // database.
    EXPECT_GE(nFailures, static_cast<int>(KEY_POOL_SIZE) + 6);
    EXPECT_TRUE(HaveHDSeed());
    EXPECT_EQ(keyUser.GetPubKey(), ZeroPhraseChildren()[0]);
}

TEST_F(WalletTest, DerivationFailureFallsBackToRandomKeysWithoutMovingTheCounter)
{
    ASSERT_TRUE(LoadWallet());
    std::string strReason;
    ASSERT_TRUE(SetHDSeedFromMnemonic(SecureString(ZERO_PHRASE), strReason));
    {
        // A master key no curve accepts: every derivation fails.
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        // 32 bytes of ff are above the curve order, so the parent key check refuses them. Only the
        // copy in memory is changed.
        vchHDMaster.assign(32, 0xff);
    }
    // Marks the end of the log so far, so that the search below sees only what the refill writes.
    size_t nLogBefore = Logged().size();
    TopUpKeyPool();
    EXPECT_EQ(mapKeyPool.size(), KEY_POOL_SIZE);
    // The fallback keys use no index, so m/1' is still the next to be derived.
    EXPECT_EQ(nHDNext, 1u);
    EXPECT_NE(Logged().substr(nLogBefore).find("TopUpKeyPool() : derivation at index 1 failed (parent private key or "
                                                "chain code is invalid), falling back to a random key"),
              std::string::npos);
    CKey key;
    EXPECT_FALSE(DeriveHDKey(1, key, strReason));
}

TEST_F(WalletTest, ALostCounterWriteNeverHandsOutAKeyTwice)
{
    ASSERT_TRUE(LoadWallet());
    std::string strReason;
    ASSERT_TRUE(SetHDSeedFromMnemonic(SecureString(ZERO_PHRASE), strReason)) << strReason;
    // Each derived pool key is a counter write, its key record and its pool
    // record: fail the counter write of the last one.
    FailDbOperationForTest(3 * (static_cast<int>(KEY_POOL_SIZE) - 1) + 1);
    // With a pool of 100 the armed operation is 3 * 99 + 1 = 298: the first 99 keys use operations
    // 1 to 297, and the next one is the counter write of key 100.
    TopUpKeyPool();
    FailDbOperationForTest(0);

    // After a restart every address handed out is a different key.
    ASSERT_TRUE(Reload());
    std::set<std::vector<unsigned char>> setDrawn;
    // Draws 101 keys, one more than the pool holds, so the draws go past the key whose counter
    // write failed. A repeated key makes insert() return false.
    for (size_t i = 0; i <= KEY_POOL_SIZE; i++)
        EXPECT_TRUE(setDrawn.insert(GetKeyFromPool()).second) << i;
}

// The set of drawn keys is kept across the reload, so a key given out before the counter was set
// back counts as a repeat afterwards.
TEST_F(WalletTest, AFileWhoseCounterFellBehindItsKeysHandsOutNoKeyTwice)
{
    ASSERT_TRUE(LoadWallet());
    std::string strReason;
    ASSERT_TRUE(SetHDSeedFromMnemonic(SecureString(ZERO_PHRASE), strReason)) << strReason;
    std::set<std::vector<unsigned char>> setDrawn;
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(setDrawn.insert(GetKeyFromPool()).second);
    // A file written before the counter went first: it names m/1' again.
    ASSERT_TRUE(CWalletDB().WriteHDNext(1));

    // Memory now takes the stale counter from the file. Refills start again at m/1', whose key the
    // wallet already holds, and must step over such indexes.
    ASSERT_TRUE(Reload());
    // 201 draws use up the pool that was loaded and go well into keys derived after the reload.
    for (size_t i = 0; i <= 2 * KEY_POOL_SIZE; i++)
        EXPECT_TRUE(setDrawn.insert(GetKeyFromPool()).second) << i;
    // The counter must have passed 200, which shows that the draws came from new indexes and not
    // from random fallback keys alone.
    EXPECT_GT(nHDNext, 2 * KEY_POOL_SIZE);
}
