#include "wallet/hdkey.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "core/cleanse.h"

namespace {

const size_t KEY_BYTES = 32;
const uint32_t HARDENED_BIT = 0x80000000;

// The order n of the secp256k1 group, big-endian.
const unsigned char ORDER[KEY_BYTES] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41,
};

// BIP32's fixed HMAC key for master keys; a different one would derive keys
// no other wallet restores from the same phrase.
const char MASTER_HMAC_KEY[] = "Bitcoin seed";

bool Fail(std::string& strReason, const char* pszReason)
{
    strReason = pszReason;
    return false;
}

void ClearNode(BIP32PrivateNode& node)
{
    node.vchPrivKey.clear();
    node.vchChainCode.clear();
}

// The tests below read every byte whatever the values, so their time does
// not depend on the key.

bool IsZero(const unsigned char* pch)
{
    unsigned char c = 0;
    for (size_t i = 0; i < KEY_BYTES; i++)
        c |= pch[i];
    return c == 0;
}

// Subtracting n borrows out of the top byte exactly when the number is below n.
bool IsBelowOrder(const unsigned char* pch)
{
    unsigned nBorrow = 0;
    for (size_t i = KEY_BYTES; i-- > 0;)
        nBorrow = 1 - ((0x100u + pch[i] - ORDER[i] - nBorrow) >> 8);
    return nBorrow == 1;
}

bool HmacSha512(const unsigned char* pchKey, size_t nKey, const unsigned char* pchData, size_t nData,
                unsigned char (&out)[64])
{
    unsigned int nLen = 0;
    return HMAC(EVP_sha512(), pchKey, static_cast<int>(nKey), pchData, nData, out, &nLen) != nullptr &&
           nLen == sizeof(out);
}

} // namespace

bool IsValidPrivateKey(const SecureBytes& vch)
{
    return vch.size() == KEY_BYTES && !IsZero(vch.data()) && IsBelowOrder(vch.data());
}

bool AddPrivateKeyTweak(const SecureBytes& vchKey, const SecureBytes& vchTweak, SecureBytes& vchSum)
{
    if (!IsValidPrivateKey(vchKey) || vchTweak.size() != KEY_BYTES || !IsBelowOrder(vchTweak.data())) {
        vchSum.clear();
        return false;
    }

    unsigned char pchSum[KEY_BYTES], pchReduced[KEY_BYTES];
    unsigned nCarry = 0;
    for (size_t i = KEY_BYTES; i-- > 0;) {
        unsigned n = vchKey[i] + vchTweak[i] + nCarry;
        pchSum[i] = static_cast<unsigned char>(n);
        nCarry = n >> 8;
    }
    unsigned nBorrow = 0;
    for (size_t i = KEY_BYTES; i-- > 0;) {
        unsigned n = 0x100u + pchSum[i] - ORDER[i] - nBorrow;
        pchReduced[i] = static_cast<unsigned char>(n);
        nBorrow = 1 - (n >> 8);
    }
    // Both terms are below n, so the sum is below 2n and one subtraction
    // reduces it. The sum reached n when it carried out of 256 bits or when
    // subtracting n did not borrow; the choice is masked, not branched on.
    const unsigned char nMask = static_cast<unsigned char>(0u - (nCarry | (1 - nBorrow)));
    SecureBytes vchOut(KEY_BYTES);
    for (size_t i = 0; i < KEY_BYTES; i++)
        vchOut[i] = static_cast<unsigned char>((pchReduced[i] & nMask) | (pchSum[i] & ~nMask));
    memory_cleanse(pchSum, sizeof(pchSum));
    memory_cleanse(pchReduced, sizeof(pchReduced));

    if (IsZero(vchOut.data())) {
        vchSum.clear();
        return false;
    }
    vchSum.swap(vchOut);
    return true;
}

bool BIP32MasterFromSeed(const SecureBytes& vchSeed, BIP32PrivateNode& node, std::string& strReason)
{
    ClearNode(node);
    if (vchSeed.size() < 16 || vchSeed.size() > 64)
        return Fail(strReason, "BIP32 seed must be between 128 and 512 bits");

    unsigned char pchI[64];
    if (!HmacSha512(reinterpret_cast<const unsigned char*>(MASTER_HMAC_KEY), strlen(MASTER_HMAC_KEY),
                    vchSeed.data(), vchSeed.size(), pchI)) {
        memory_cleanse(pchI, sizeof(pchI));
        return Fail(strReason, "HMAC-SHA512 failed");
    }
    SecureBytes vchKey(pchI, pchI + KEY_BYTES);
    SecureBytes vchChainCode(pchI + KEY_BYTES, pchI + sizeof(pchI));
    memory_cleanse(pchI, sizeof(pchI));

    if (!IsValidPrivateKey(vchKey))
        return Fail(strReason, "BIP32 master key is invalid");
    node.vchPrivKey.swap(vchKey);
    node.vchChainCode.swap(vchChainCode);
    return true;
}

bool BIP32DeriveHardenedChild(const BIP32PrivateNode& parent, uint32_t nIndex, BIP32PrivateNode& child,
                              std::string& strReason)
{
    // Nothing is written to child before the parent has been read: they may
    // be one object.
    if (!IsValidPrivateKey(parent.vchPrivKey) || parent.vchChainCode.size() != KEY_BYTES) {
        ClearNode(child);
        return Fail(strReason, "parent private key or chain code is invalid");
    }
    if (nIndex & HARDENED_BIT) {
        ClearNode(child);
        return Fail(strReason, "child index must be non-hardened; hardening is applied here");
    }

    const uint32_t nChild = nIndex | HARDENED_BIT;
    unsigned char pchData[1 + KEY_BYTES + 4];
    pchData[0] = 0;
    memcpy(pchData + 1, parent.vchPrivKey.data(), KEY_BYTES);
    for (int i = 0; i < 4; i++)
        pchData[1 + KEY_BYTES + i] = static_cast<unsigned char>(nChild >> (24 - 8 * i));
    unsigned char pchI[64];
    const bool fHashed = HmacSha512(parent.vchChainCode.data(), KEY_BYTES, pchData, sizeof(pchData), pchI);
    memory_cleanse(pchData, sizeof(pchData));
    if (!fHashed) {
        memory_cleanse(pchI, sizeof(pchI));
        ClearNode(child);
        return Fail(strReason, "HMAC-SHA512 failed");
    }
    SecureBytes vchTweak(pchI, pchI + KEY_BYTES);
    SecureBytes vchChainCode(pchI + KEY_BYTES, pchI + sizeof(pchI));
    memory_cleanse(pchI, sizeof(pchI));

    SecureBytes vchKey;
    if (!AddPrivateKeyTweak(parent.vchPrivKey, vchTweak, vchKey)) {
        ClearNode(child);
        return Fail(strReason, "BIP32 child derivation produced an invalid key");
    }
    child.vchPrivKey.swap(vchKey);
    child.vchChainCode.swap(vchChainCode);
    return true;
}
