// The program's hash functions over byte ranges and encoded objects.
#pragma once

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

// The identifier of an encoded record: Hash of its encoding under nType.
template <typename T>
uint256 SerializeHash(const T& obj, int nType = SERIAL_HASH, int nVersion = VERSION)
{
    CDataStream ss(nType, nVersion);
    ss.reserve(10000);
    ss << obj;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(ss.data());
    return Hash(p, p + ss.size());
}
