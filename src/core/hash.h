// The program's hash functions over byte ranges and encoded objects.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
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

// SHA-256 fed in pieces: one digest context for data too large to gather
// first.
class CSha256Stream
{
public:
    CSha256Stream();
    ~CSha256Stream();
    CSha256Stream(const CSha256Stream&) = delete;
    CSha256Stream& operator=(const CSha256Stream&) = delete;

    void Write(const unsigned char* pch, size_t nSize);
    // The digest of everything written; the stream is spent after it.
    void Finalize(unsigned char* pchOut32);

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

// Serializes into a small buffer and hashes it (SHA-256 twice): identifiers
// and signature hashes are taken of public data, so none of CDataStream's
// wiping. What does not fit the buffer streams into the digest as it is
// written, so a large record (a signature hash of a large transaction) is
// never gathered into memory first.
class CHashWriter
{
public:
    CHashWriter(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn) {}

    void write(const char* pch, size_t nSize)
    {
        nTotal += nSize;
        if (!pstream && nUsed + nSize <= sizeof(buffer)) {
            memcpy(buffer + nUsed, pch, nSize);
            nUsed += nSize;
            return;
        }
        if (!pstream) {
            pstream = std::make_unique<CSha256Stream>();
            pstream->Write(buffer, nUsed);
            nUsed = 0;
        }
        pstream->Write(reinterpret_cast<const unsigned char*>(pch), nSize);
    }

    template <typename T>
    CHashWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj, nType, nVersion);
        return *this;
    }

    // Bytes written so far.
    size_t Size() const { return nTotal; }

    // Hash of everything written; once per writer.
    uint256 GetHash();

private:
    unsigned char buffer[4096];
    size_t nUsed = 0;
    size_t nTotal = 0;
    std::unique_ptr<CSha256Stream> pstream;
    const int nType;
    const int nVersion;
};

// The identifier of an encoded record: Hash of its encoding under nType.
template <typename T>
uint256 SerializeHash(const T& obj, int nType = SERIAL_HASH, int nVersion = VERSION)
{
    return (CHashWriter(nType, nVersion) << obj).GetHash();
}
