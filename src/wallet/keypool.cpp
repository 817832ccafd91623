#include "wallet/keypool.h"

#include <limits>
#include <mutex>
#include <stdexcept>

#include "core/hash.h"
#include "core/log.h"
#include "wallet/hdwallet.h"
#include "wallet/keystore.h"
#include "wallet/walletdb.h"

CCriticalSection cs_keyPool(ELock::cs_keyPool);
std::map<int64, std::vector<unsigned char>> mapKeyPool;

namespace {

// The next pool key: the seed's next child when there is a seed (fDerived
// set), else a random key. The counter reaches the file before the child's
// key record does, so a start never derives a child the file already names;
// false, with nothing moved, when the counter cannot be written. Caller holds
// cs_keyPool.
bool MakePoolKey(CKey& key, bool& fDerived)
{
    fDerived = false;
    if (HaveHDSeed()) {
        std::string strReason;
        if (DeriveHDKey(nHDNext, key, strReason)) {
            if (!CWalletDB("r+").WriteHDNext(nHDNext + 1))
                return error("TopUpKeyPool() : could not advance the derivation counter past %u", nHDNext);
            nHDNext++;
            fDerived = true;
            return true;
        }
        OutputDebugStringF("TopUpKeyPool() : derivation at index %u failed (%s), falling back to a random key\n",
                           nHDNext, strReason.c_str());
    }
    key.MakeNewKey();
    return true;
}

bool IsKeyStored(const std::vector<unsigned char>& vchPubKey)
{
    std::lock_guard<CCriticalSection> lock(cs_mapKeys);
    return mapKeys.count(vchPubKey) != 0;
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
        // A file may end the pool at the largest index there is: the pool
        // then refills from 1 once it has been drawn empty.
        if (!mapKeyPool.empty() && mapKeyPool.rbegin()->first == std::numeric_limits<int64>::max()) {
            error("TopUpKeyPool() : the pool's last index cannot grow; it refills once drawn empty");
            return;
        }
        int64 nIndex = mapKeyPool.empty() ? 1 : mapKeyPool.rbegin()->first + 1;
        CKey key;
        bool fDerived = false;
        if (!MakePoolKey(key, fDerived))
            return;
        std::vector<unsigned char> vchPubKey = key.GetPubKey();
        // A derived child the wallet holds already was made by a run whose
        // counter write was lost, or before the same phrase was installed
        // again: it may have been handed out, and the counter is past it now.
        if (fDerived && IsKeyStored(vchPubKey))
            continue;
        if (!AddKeyIfMissing(key))
            return;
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
