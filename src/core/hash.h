// The program's hash functions over byte ranges and encoded objects.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/streams.h"
#include "core/uint256.h"

// SHA-256 applied twice; the 32 output bytes taken as a little-endian number.
uint256 Hash(const unsigned char* pbegin, const unsigned char* pend);

template <typename Container>
uint256 Hash(const Container& v)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
    return Hash(p, p + v.size());
}

// RIPEMD-160 alone (script's OP_RIPEMD160).
uint160 Ripemd160(const unsigned char* pbegin, const unsigned char* pend);

// RIPEMD-160 of SHA-256.
uint160 Hash160(const unsigned char* pbegin, const unsigned char* pend);
inline uint160 Hash160(const std::vector<unsigned char>& vch)
{
    return Hash160(vch.data(), vch.data() + vch.size());
}

// SHA-256 twice over two ranges laid end to end (merkle nodes).
uint256 Hash(const unsigned char* p1begin, const unsigned char* p1end,
             const unsigned char* p2begin, const unsigned char* p2end);

// Serializes into a plain growing buffer and hashes it: identifiers and
// signature hashes are taken of public data, so none of CDataStream's
// wiping, and a write is a copy rather than a vector insert.
class CHashWriter
{
public:
    CHashWriter(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn) {}

    void write(const char* pch, size_t nSize)
    {
        if (nUsed + nSize > vchBuffer.size())
            vchBuffer.resize(std::max(2 * vchBuffer.size(), nUsed + nSize));
        memcpy(vchBuffer.data() + nUsed, pch, nSize);
        nUsed += nSize;
    }

    template <typename T>
    CHashWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj, nType, nVersion);
        return *this;
    }

    // Bytes written so far.
    size_t Size() const { return nUsed; }

    // Hash of everything written so far.
    uint256 GetHash() const { return Hash(vchBuffer.data(), vchBuffer.data() + nUsed); }

private:
    std::vector<unsigned char> vchBuffer = std::vector<unsigned char>(256);
    size_t nUsed = 0;
    const int nType;
    const int nVersion;
};

// The identifier of an encoded record: Hash of its encoding under nType.
template <typename T>
uint256 SerializeHash(const T& obj, int nType = SERIAL_HASH, int nVersion = VERSION)
{
    return (CHashWriter(nType, nVersion) << obj).GetHash();
}
