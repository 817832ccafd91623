#include "core/hash.h"

#include <openssl/sha.h>

uint256 Hash(const unsigned char* pbegin, const unsigned char* pend)
{
    unsigned char hash1[SHA256_DIGEST_LENGTH];
    SHA256(pbegin, pend - pbegin, hash1);
    uint256 hash2;
    SHA256(hash1, sizeof(hash1), hash2.begin());
    return hash2;
}

uint256 Hash(const unsigned char* p1begin, const unsigned char* p1end,
             const unsigned char* p2begin, const unsigned char* p2end)
{
    std::vector<unsigned char> vch(p1begin, p1end);
    vch.insert(vch.end(), p2begin, p2end);
    return Hash(vch);
}
