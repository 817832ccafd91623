/*
 * Puts keys into two in-memory maps under one lock, so whoever holds cs_mapKeys finds a stored key
 * in both.
 */
#include "wallet/keystore.h"

#include "core/hash.h"

CCriticalSection cs_mapKeys(ELock::cs_mapKeys);
std::map<std::vector<unsigned char>, CPrivKey> mapKeys;
std::map<uint160, std::vector<unsigned char>> mapPubKeys;

void AddKeyToStore(const CKey& key)
{
    std::vector<unsigned char> vchPubKey = key.GetPubKey();
    std::lock_guard<CCriticalSection> lock(cs_mapKeys);
    mapKeys[vchPubKey] = key.GetPrivKey();
    mapPubKeys[Hash160(vchPubKey)] = vchPubKey;
}
