// Signatures already verified, so that a transaction checked when it
// entered the memory pool costs no second verification when its block
// arrives.
//
// An entry is the salted SHA-256 of one (hash, public key, signature)
// triple that verified; failures are never stored, so a hit can only repeat
// a true answer. The salt is drawn at construction from the process's random
// generator: no one outside the process can make two triples share an entry.
//
// At most nMaxEntries entries are kept; when a new one would exceed that,
// the oldest entry (first stored) is dropped first. An entry that is hit is
// kept where it is. A capacity of 0 stores nothing, so every check verifies.
//
// Thread-safe: checks from any number of threads may run at once (lookups
// share a lock, only stores take it alone); verification itself runs
// outside the lock.
#pragma once

#include <cstddef>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <vector>

#include "compat/sync.h"
#include "core/ecdsa.h"
#include "core/uint256.h"

class CSignatureCache
{
public:
    typedef bool (*VerifyFn)(const uint256& hash, const std::vector<unsigned char>& vchPubKey,
                             const std::vector<unsigned char>& vchSig);

    // Under 100 bytes an entry, so under 10 MB when full: room for the
    // inputs of a full memory pool and of the blocks that confirm it.
    static constexpr size_t DEFAULT_MAX_ENTRIES = 100000;

    // fnVerify decides the triples not in the cache (tests count its calls).
    explicit CSignatureCache(size_t nMaxEntries = DEFAULT_MAX_ENTRIES, VerifyFn fnVerify = VerifyEcdsa);
    CSignatureCache(const CSignatureCache&) = delete;
    CSignatureCache& operator=(const CSignatureCache&) = delete;

    // Whether vchSig is a valid signature of hash by vchPubKey: true at once
    // for a stored triple, else the verifier's answer, stored when true.
    bool Verify(const uint256& hash, const std::vector<unsigned char>& vchPubKey,
                const std::vector<unsigned char>& vchSig);

    size_t Size() const;
    size_t MaxEntries() const { return nMaxEntries; }
    // Forgets every entry (benchmarks measuring verification start cold).
    void Clear();

private:
    // The keys are uniform salted hashes, so a slice of them spreads well.
    struct CEntryHasher {
        size_t operator()(const uint256& key) const noexcept
        {
            size_t n;
            memcpy(&n, key.begin(), sizeof(n));
            return n;
        }
    };

    uint256 EntryKey(const uint256& hash, const std::vector<unsigned char>& vchPubKey,
                     const std::vector<unsigned char>& vchSig) const;
    bool Contains(const uint256& key) const;
    void Insert(const uint256& key);

    const size_t nMaxEntries;
    const VerifyFn fnVerify;
    unsigned char pchSalt[32];

    mutable CSharedMutex cs_sigCache{ELock::cs_sigCache};
    std::unordered_set<uint256, CEntryHasher> setEntries;
    std::deque<uint256> queueByAge; // oldest first
};

// The process-wide cache that CheckSig uses, made at first use with the
// default capacity and VerifyEcdsa.
CSignatureCache& SignatureCache();
