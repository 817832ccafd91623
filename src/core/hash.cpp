#include "core/hash.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <memory>
#include <stdexcept>

#include "core/handle.h"

namespace {

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>>;

// SHA-256 through one digest fetched once and one context per thread: the
// one-shot call looks the algorithm up (under the library's locks) and makes
// a context on every call, which costs more than hashing a transaction.
void Sha256(const unsigned char* pch, size_t nSize, unsigned char* pchOut)
{
    // Kept for the life of the process: threads may still hash while it
    // exits, and the library releases its providers at exit itself.
    static const EVP_MD* const pmd = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const MdCtxPtr pctx(EVP_MD_CTX_new());
    unsigned int nLen = 0;
    if (!pmd || !pctx || !EVP_DigestInit_ex(pctx.get(), pmd, nullptr) ||
        !EVP_DigestUpdate(pctx.get(), pch, nSize) || !EVP_DigestFinal_ex(pctx.get(), pchOut, &nLen) ||
        nLen != SHA256_DIGEST_LENGTH)
        throw std::runtime_error("Sha256() : SHA-256 is not available");
}

} // namespace

uint256 Hash(const unsigned char* pbegin, const unsigned char* pend)
{
    unsigned char hash1[SHA256_DIGEST_LENGTH];
    Sha256(pbegin, pend - pbegin, hash1);
    uint256 hash2;
    Sha256(hash1, sizeof(hash1), hash2.begin());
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
    // RIPEMD-160 comes from OpenSSL 3's default provider; the EVP calls are
    // the one form of it that is not deprecated. Fetched once, as SHA-256.
    static const EVP_MD* const pmd = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    thread_local const MdCtxPtr pctx(EVP_MD_CTX_new());
    uint160 hash;
    unsigned int nLen = 0;
    if (!pmd || !pctx || !EVP_DigestInit_ex(pctx.get(), pmd, nullptr) ||
        !EVP_DigestUpdate(pctx.get(), pbegin, pend - pbegin) || !EVP_DigestFinal_ex(pctx.get(), hash.begin(), &nLen) ||
        nLen != hash.size())
        throw std::runtime_error("Ripemd160() : RIPEMD-160 is not available");
    return hash;
}

uint160 Hash160(const unsigned char* pbegin, const unsigned char* pend)
{
    unsigned char hash1[SHA256_DIGEST_LENGTH];
    Sha256(pbegin, pend - pbegin, hash1);
    return Ripemd160(hash1, hash1 + sizeof(hash1));
}

struct CSha256Stream::Impl {
    MdCtxPtr pctx{EVP_MD_CTX_new()};
};

CSha256Stream::CSha256Stream() : pimpl(std::make_unique<Impl>())
{
    static const EVP_MD* const pmd = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!pmd || !pimpl->pctx || !EVP_DigestInit_ex(pimpl->pctx.get(), pmd, nullptr))
        throw std::runtime_error("CSha256Stream() : SHA-256 is not available");
}

CSha256Stream::~CSha256Stream() = default;

void CSha256Stream::Write(const unsigned char* pch, size_t nSize)
{
    if (nSize > 0 && !EVP_DigestUpdate(pimpl->pctx.get(), pch, nSize))
        throw std::runtime_error("CSha256Stream::Write() : SHA-256 failed");
}

void CSha256Stream::Finalize(unsigned char* pchOut32)
{
    unsigned int nLen = 0;
    if (!EVP_DigestFinal_ex(pimpl->pctx.get(), pchOut32, &nLen) || nLen != SHA256_DIGEST_LENGTH)
        throw std::runtime_error("CSha256Stream::Finalize() : SHA-256 failed");
}

uint256 CHashWriter::GetHash()
{
    if (!pstream)
        return Hash(buffer, buffer + nUsed);
    unsigned char hash1[SHA256_DIGEST_LENGTH];
    pstream->Write(buffer, nUsed);
    nUsed = 0;
    pstream->Finalize(hash1);
    uint256 hash2;
    Sha256(hash1, sizeof(hash1), hash2.begin());
    return hash2;
}
