/*
 * Turns a recovery phrase into the wallet's seed and derives numbered keys from it. Installation
 * goes from phrase to seed, master node and child 0 before it locks anything; then, under
 * cs_keyPool, it writes wallet.dat and lastly replaces the pool, seed, counter, labels and default
 * key in memory. Derivation copies the seed out under the same lock and works on the copy. The key
 * pool draws its seeded keys through that derivation and advances nHDNext itself.
 */
#include "wallet/hdwallet.h"

#include <mutex>

#include "core/base58.h"
#include "core/format.h"
#include "wallet/hdkey.h"
#include "wallet/keypool.h"
#include "wallet/keystore.h"
#include "wallet/mnemonic.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

SecureBytes vchHDMaster;
SecureBytes vchHDChainCode;
unsigned int nHDNext = 0;

namespace {

// Child 0 is the default key, so the pool starts one past it. The same value goes to the file and
// to nHDNext, which must agree.
const unsigned int FIRST_POOL_CHILD = 1;

// m/nIndex' below master as a key pair.
bool DeriveFromMaster(const BIP32PrivateNode& master, unsigned int nIndex, CKey& key, std::string& strReason)
{
    BIP32PrivateNode child;
    if (!BIP32DeriveHardenedChild(master, nIndex, child, strReason))
        return false;
    if (!key.SetSecret(child.vchPrivKey)) {
        strReason = "derived scalar is not a usable key";
        return false;
    }
    return true;
}

// The default public key, or empty when there is none yet.
std::vector<unsigned char> CurrentDefaultKey()
{
    // A key_error here means no default key is set yet, which is a normal state, not a failure.
    try {
        return keyUser.GetPubKey();
    } catch (const key_error&) {
        return {};
    }
}

// Everything a phrase changes in wallet.dat, in one database transaction:
// all of it is written or none. Caller holds cs_keyPool.
bool WriteSeedRecords(const BIP32PrivateNode& master, const CKey& keyDefault,
                      const std::vector<unsigned char>& vchOldDefault, std::string& strReason)
{
    const std::vector<unsigned char> vchDefault = keyDefault.GetPubKey();
    CWalletDB walletdb("r+");
    if (!walletdb.BeginDbTxn()) {
        strReason = "could not write the seed to wallet.dat";
        return false;
    }
    // For use only between a successful begin and the commit: it aborts the open transaction,
    // which undoes the writes made so far.
    auto Fail = [&](const std::string& strWhy) {
        walletdb.AbortDbTxn();
        strReason = strWhy;
        return false;
    };
    // Only the records go here; the map keeps its entries until the commit, so a failure leaves
    // the pool in memory intact.
    for (const auto& item : mapKeyPool)
        if (!walletdb.ErasePool(item.first))
            return Fail(strprintf("could not clear old key-pool entry %lld", static_cast<long long>(item.first)));
    if (!walletdb.WriteHDMaster(master.vchPrivKey) || !walletdb.WriteHDChainCode(master.vchChainCode) ||
        !walletdb.WriteHDNext(FIRST_POOL_CHILD))
        return Fail("could not write the seed to wallet.dat");

    bool fKeyStored = false;
    {
        // Locked inside cs_keyPool, the order TopUpKeyPool uses too; taking them the other way
        // round could deadlock.
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        fKeyStored = mapKeys.count(vchDefault) != 0;
    }
    if (!fKeyStored && !walletdb.WriteKey(vchDefault, keyDefault.GetPrivKey()))
        return Fail("could not write the default derived key to wallet.dat");
    if (!walletdb.WriteDefaultKey(vchDefault) || !walletdb.WriteName(PubKeyToAddress(vchDefault), LABEL_YOUR_ADDRESS))
        return Fail("could not set the default derived receiving key");
    // With the same phrase installed again both keys are equal, and without this test the old
    // label would overwrite the one just written.
    if (!vchOldDefault.empty() && vchOldDefault != vchDefault &&
        !walletdb.WriteName(PubKeyToAddress(vchOldDefault), LABEL_YOUR_OLD_ADDRESS))
        return Fail("could not set the default derived receiving key");
    if (!walletdb.CommitDbTxn()) {
        strReason = "could not write the seed to wallet.dat";
        return false;
    }
    return true;
}

} // namespace

bool HaveHDSeed()
{
    // MakePoolKey calls this with cs_keyPool already held, so the lock has to be recursive.
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    return vchHDMaster.size() == 32 && vchHDChainCode.size() == 32;
}

bool DeriveHDKey(unsigned int nIndex, CKey& key, std::string& strReason)
{
    BIP32PrivateNode master;
    {
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        if (vchHDMaster.size() != 32 || vchHDChainCode.size() != 32) {
            strReason = "no seed";
            return false;
        }
        master.vchPrivKey = vchHDMaster;
        master.vchChainCode = vchHDChainCode;
    }
    return DeriveFromMaster(master, nIndex, key, strReason);
}

bool SetHDSeedFromMnemonic(const SecureString& strPhrase, std::string& strReason)
{
    SecureBytes vchSeed;
    BIP32PrivateNode master;
    if (!BIP39MnemonicToSeed(strPhrase, SecureString(), vchSeed, strReason) ||
        !BIP32MasterFromSeed(vchSeed, master, strReason))
        return false;
    CKey keyDefault;
    if (!DeriveFromMaster(master, 0, keyDefault, strReason))
        return false;

    // Held to the end, so no top-up can add a pool entry between the erasing of the records and
    // the clearing of the map.
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    const std::vector<unsigned char> vchOldDefault = CurrentDefaultKey();
    if (!WriteSeedRecords(master, keyDefault, vchOldDefault, strReason))
        return false;

    // Memory follows the file only once the file has everything.
    const std::vector<unsigned char> vchDefault = keyDefault.GetPubKey();
    mapKeyPool.clear();
    vchHDMaster = master.vchPrivKey;
    vchHDChainCode = master.vchChainCode;
    // After a reinstall the counter runs over children already stored: if 1' to 5' are,
    // TopUpKeyPool skips them and pools 6' under pool index 1.
    nHDNext = FIRST_POOL_CHILD;
    AddKeyToStore(keyDefault);
    mapAddressBook[PubKeyToAddress(vchDefault)] = LABEL_YOUR_ADDRESS;
    if (!vchOldDefault.empty() && vchOldDefault != vchDefault)
        mapAddressBook[PubKeyToAddress(vchOldDefault)] = LABEL_YOUR_OLD_ADDRESS;
    keyUser = keyDefault;
    return true;
}
