/*
 * Answers repeat signature checks from memory. Verify derives one key from the triple and looks it
 * up; only on a miss does the verifier run, and only a success is inserted. The set serves lookups
 * while the deque keeps arrival order; both change together under the exclusive lock, so they hold
 * the same keys.
 */
#include "chain/sigcache.h"

#include <cstdint>
#include <mutex>
#include <openssl/sha.h>

#include "core/random.h"

CSignatureCache::CSignatureCache(size_t nMaxEntriesIn, VerifyFn fnVerifyIn)
    : nMaxEntries(nMaxEntriesIn), fnVerify(fnVerifyIn)
{
    // Every key depends on the salt, so it is filled before any lookup and never changed: entries
    // made under another salt could not be found.
    GetRandBytes(pchSalt, sizeof(pchSalt));
}

uint256 CSignatureCache::EntryKey(const uint256& hash, const std::vector<unsigned char>& vchPubKey,
                                  const std::vector<unsigned char>& vchSig) const
{
    // The key's length goes in too, or a byte could move from the end of
    // the key to the front of the signature and keep the entry.
    const uint32_t nKeySize = static_cast<uint32_t>(vchPubKey.size());
    std::vector<unsigned char> vch;
    vch.reserve(sizeof(pchSalt) + hash.size() + sizeof(nKeySize) + vchPubKey.size() + vchSig.size());
    vch.insert(vch.end(), pchSalt, pchSalt + sizeof(pchSalt));
    vch.insert(vch.end(), hash.begin(), hash.end());
    // Least significant byte first: a 33-byte public key adds 21 00 00 00 in hex.
    for (int i = 0; i < 4; i++)
        vch.push_back(static_cast<unsigned char>(nKeySize >> (8 * i)));
    vch.insert(vch.end(), vchPubKey.begin(), vchPubKey.end());
    vch.insert(vch.end(), vchSig.begin(), vchSig.end());
    uint256 key;
    SHA256(vch.data(), vch.size(), key.begin());
    return key;
}

bool CSignatureCache::Contains(const uint256& key) const
{
    std::shared_lock<CSharedMutex> lock(cs_sigCache);
    return setEntries.count(key) != 0;
}

void CSignatureCache::Insert(const uint256& key)
{
    if (nMaxEntries == 0)
        return;
    std::unique_lock<CSharedMutex> lock(cs_sigCache);
    // Another thread may have verified the same triple meanwhile.
    if (!setEntries.insert(key).second)
        return;
    // Only a new key gets here. Queued twice, it would leave the set when its first copy was
    // evicted.
    queueByAge.push_back(key);
    // With room for 2 and A, B stored, adding C drops A.
    while (queueByAge.size() > nMaxEntries) {
        setEntries.erase(queueByAge.front());
        queueByAge.pop_front();
    }
}

bool CSignatureCache::Verify(const uint256& hash, const std::vector<unsigned char>& vchPubKey,
                             const std::vector<unsigned char>& vchSig)
{
    uint256 key = EntryKey(hash, vchPubKey, vchSig);
    if (Contains(key))
        return true;
    if (!fnVerify(hash, vchPubKey, vchSig))
        return false;
    Insert(key);
    return true;
}

size_t CSignatureCache::Size() const
{
    std::shared_lock<CSharedMutex> lock(cs_sigCache);
    return setEntries.size();
}

void CSignatureCache::Clear()
{
    std::unique_lock<CSharedMutex> lock(cs_sigCache);
    setEntries.clear();
    queueByAge.clear();
}

CSignatureCache& SignatureCache()
{
    // Constructed once, even when threads race to the first call.
    static CSignatureCache cache;
    return cache;
}
