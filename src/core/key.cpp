// The EC_KEY interface is deprecated in OpenSSL 3 but reads back exactly the
// DER keys it writes, which wallet.dat relies on; its deprecation warnings
// are silenced for this file alone (see CMakeLists.txt).

#include "core/key.h"

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include "core/cleanse.h"

CKey::CKey() : pkey(EC_KEY_new_by_curve_name(NID_secp256k1))
{
    if (!pkey)
        throw key_error("CKey::CKey() : EC_KEY_new_by_curve_name failed");
}

CKey::CKey(const CKey& b) : CKey()
{
    if (!EC_KEY_copy(pkey, b.pkey)) {
        EC_KEY_free(pkey);
        throw key_error("CKey::CKey(const CKey&) : EC_KEY_copy failed");
    }
}

CKey& CKey::operator=(const CKey& b)
{
    if (!EC_KEY_copy(pkey, b.pkey))
        throw key_error("CKey::operator=(const CKey&) : EC_KEY_copy failed");
    return *this;
}

CKey::~CKey()
{
    // EC_KEY_free clears the private scalar before freeing it.
    EC_KEY_free(pkey);
}

void CKey::MakeNewKey()
{
    if (!EC_KEY_generate_key(pkey))
        throw key_error("CKey::MakeNewKey() : EC_KEY_generate_key failed");
}

bool CKey::LoadPrivKey(const CPrivKey& der)
{
    const unsigned char* pbegin = der.data();
    EC_KEY* pkeyNew = EC_KEY_new_by_curve_name(NID_secp256k1);
    if (!pkeyNew)
        throw key_error("CKey::CKey() : EC_KEY_new_by_curve_name failed");
    if (!d2i_ECPrivateKey(&pkeyNew, &pbegin, static_cast<long>(der.size()))) {
        EC_KEY_free(pkeyNew);
        return false;
    }
    EC_KEY_free(pkey);
    pkey = pkeyNew;
    return true;
}

CPrivKey CKey::GetPrivKey() const
{
    int nSize = i2d_ECPrivateKey(pkey, nullptr);
    if (nSize <= 0)
        throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey failed");
    CPrivKey vchPrivKey(nSize, 0);
    unsigned char* pbegin = vchPrivKey.data();
    if (i2d_ECPrivateKey(pkey, &pbegin) != nSize)
        throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey returned unexpected size");
    return vchPrivKey;
}

bool CKey::LoadPubKey(const std::vector<unsigned char>& vchPubKey)
{
    const unsigned char* pbegin = vchPubKey.data();
    if (vchPubKey.empty() || !o2i_ECPublicKey(&pkey, &pbegin, static_cast<long>(vchPubKey.size())))
        return false;
    return true;
}

std::vector<unsigned char> CKey::GetPubKey() const
{
    // A key read from its compressed form would otherwise be written back
    // compressed; the system speaks only the 65-byte form.
    EC_KEY_set_conv_form(pkey, POINT_CONVERSION_UNCOMPRESSED);
    int nSize = i2o_ECPublicKey(pkey, nullptr);
    if (nSize <= 0)
        throw key_error("CKey::GetPubKey() : i2o_ECPublicKey failed");
    std::vector<unsigned char> vchPubKey(nSize, 0);
    unsigned char* pbegin = vchPubKey.data();
    if (i2o_ECPublicKey(pkey, &pbegin) != nSize)
        throw key_error("CKey::GetPubKey() : i2o_ECPublicKey returned unexpected size");
    return vchPubKey;
}

bool CKey::Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const
{
    vchSig.clear();
    unsigned char pchSig[128];
    unsigned int nSize = 0;
    if (!ECDSA_sign(0, hash.begin(), hash.size(), pchSig, &nSize, pkey))
        return false;
    vchSig.assign(pchSig, pchSig + nSize);
    return true;
}

bool CKey::Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const
{
    if (vchSig.empty())
        return false;
    return ECDSA_verify(0, hash.begin(), hash.size(), vchSig.data(), static_cast<int>(vchSig.size()), pkey) == 1;
}
