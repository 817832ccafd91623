#include "core/hash.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdexcept>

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

uint160 Ripemd160(const unsigned char* pbegin, const unsigned char* pend)
{
    uint160 hash;
    unsigned int nLen = 0;
    // RIPEMD-160 comes from OpenSSL 3's default provider; the EVP call is
    // the one form of it that is not deprecated.
    if (!EVP_Digest(pbegin, pend - pbegin, hash.begin(), &nLen, EVP_ripemd160(), nullptr) || nLen != hash.size())
        throw std::runtime_error("Ripemd160() : RIPEMD-160 is not available");
    return hash;
}

uint160 Hash160(const unsigned char* pbegin, const unsigned char* pend)
{
    unsigned char hash1[SHA256_DIGEST_LENGTH];
    SHA256(pbegin, pend - pbegin, hash1);
    return Ripemd160(hash1, hash1 + sizeof(hash1));
}
