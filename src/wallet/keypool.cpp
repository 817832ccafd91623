#include "wallet/keypool.h"

#include <mutex>
#include <stdexcept>

#include "core/hash.h"
#include "core/log.h"
#include "wallet/hdwallet.h"
#include "wallet/keystore.h"
#include "wallet/walletdb.h"

CCriticalSection cs_keyPool;
std::map<int64, std::vector<unsigned char>> mapKeyPool;

namespace {

// The next pool key: the seed's next child when there is a seed (nHDNext
// moves past it), else a random key. Caller holds cs_keyPool.
void MakePoolKey(CKey& key)
{
    if (HaveHDSeed()) {
        std::string strReason;
        if (DeriveHDKey(nHDNext, key, strReason)) {
            nHDNext++;
            // The pool record that follows names the key either way; a lost
            // counter only means the next start derives this child again.
            CWalletDB("r+").WriteHDNext(nHDNext);
            return;
        }
        OutputDebugStringF("TopUpKeyPool() : derivation at index %u failed (%s), falling back to a random key\n",
                           nHDNext, strReason.c_str());
    }
    key.MakeNewKey();
}

} // namespace

bool AddKey(const CKey& key)
{
    std::vector<unsigned char> vchPubKey = key.GetPubKey();
    CPrivKey vchPrivKey = key.GetPrivKey();
    bool fWasStored = false;
    {
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        fWasStored = mapKeys.count(vchPubKey) != 0;
        mapKeys[vchPubKey] = vchPrivKey;
        mapPubKeys[Hash160(vchPubKey)] = vchPubKey;
    }
    if (CWalletDB("r+").WriteKey(vchPubKey, vchPrivKey))
        return true;
    // Memory must not claim a key the file does not hold: take the entries
    // back unless the file already had this key (a duplicate, which stays).
    if (!fWasStored && !CWalletDB("r").Exists(std::make_pair(std::string("key"), vchPubKey))) {
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        mapKeys.erase(vchPubKey);
        mapPubKeys.erase(Hash160(vchPubKey));
    }
    return false;
}

bool AddKeyIfMissing(const CKey& key)
{
    std::lock_guard<CCriticalSection> lock(cs_mapKeys);
    if (mapKeys.count(key.GetPubKey()))
        return true;
    return AddKey(key);
}

std::vector<unsigned char> GenerateNewKey()
{
    CKey key;
    key.MakeNewKey();
    if (!AddKey(key))
        throw std::runtime_error("GenerateNewKey() : AddKey failed\n");
    return key.GetPubKey();
}

void TopUpKeyPool()
{
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    while (mapKeyPool.size() < KEY_POOL_SIZE) {
        int64 nIndex = mapKeyPool.empty() ? 1 : mapKeyPool.rbegin()->first + 1;
        CKey key;
        MakePoolKey(key);
        if (!AddKeyIfMissing(key))
            return;
        std::vector<unsigned char> vchPubKey = key.GetPubKey();
        if (!CWalletDB("r+").WritePool(nIndex, vchPubKey))
            return;
        mapKeyPool[nIndex] = vchPubKey;
    }
}

std::vector<unsigned char> GetKeyFromPool()
{
    {
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        TopUpKeyPool();
        if (!mapKeyPool.empty()) {
            auto it = mapKeyPool.begin();
            int64 nIndex = it->first;
            std::vector<unsigned char> vchPubKey = it->second;
            mapKeyPool.erase(it);
            CWalletDB("r+").ErasePool(nIndex);
            TopUpKeyPool();
            return vchPubKey;
        }
    }
    OutputDebugStringF("GetKeyFromPool() : pool empty, generating a key on demand\n");
    return GenerateNewKey();
}
