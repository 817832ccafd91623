// The EC_KEY interface is deprecated in OpenSSL 3 but reads back exactly the
// DER keys it writes, which wallet.dat relies on; its deprecation warnings
// are silenced for this file alone (see CMakeLists.txt).

#include "core/key.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <secp256k1.h>

#include "core/handle.h"

namespace {

using EcKeyPtr = std::unique_ptr<EC_KEY, FreeWith<EC_KEY_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, FreeWith<EC_POINT_free>>;
// Private scalars: cleared when freed.
using SecretBnPtr = std::unique_ptr<BIGNUM, FreeWith<BN_clear_free>>;

const size_t SECRET_BYTES = 32;
const size_t PUBLIC_KEY_BYTES = 65;

using SecpCtxPtr = std::unique_ptr<secp256k1_context, FreeWith<secp256k1_context_destroy>>;

// One context for every thread (it is only read after it is made),
// randomised once so the timing and power of its multiplications do not
// follow the secret. Null when the library cannot make one.
const secp256k1_context* SigningContext()
{
    static const SecpCtxPtr pctx = [] {
        SecpCtxPtr pctxNew(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
        unsigned char vchSeed[32];
        // Without randomisation the results are the same, only less
        // guarded: a failure here costs no key.
        bool fRandomised = pctxNew && RAND_bytes(vchSeed, sizeof(vchSeed)) == 1 &&
                           secp256k1_context_randomize(pctxNew.get(), vchSeed) == 1;
        OPENSSL_cleanse(vchSeed, sizeof(vchSeed));
        (void)fRandomised;
        return pctxNew;
    }();
    return pctx.get();
}

// The uncompressed public key of a 32-byte private scalar, computed by
// libsecp256k1: constant-time and about ten times faster than the generic
// code, which matters when a wallet loads or derives thousands of keys.
// False when the scalar is zero or not below n.
bool PublicPointOf(const SecureBytes& vchSecret32, std::vector<unsigned char>& vchPoint)
{
    const secp256k1_context* ctx = SigningContext();
    secp256k1_pubkey pubkey;
    if (!ctx || vchSecret32.size() != SECRET_BYTES || !secp256k1_ec_pubkey_create(ctx, &pubkey, vchSecret32.data()))
        return false;
    vchPoint.assign(PUBLIC_KEY_BYTES, 0);
    size_t nSize = vchPoint.size();
    return secp256k1_ec_pubkey_serialize(ctx, vchPoint.data(), &nSize, &pubkey, SECP256K1_EC_UNCOMPRESSED) &&
           nSize == PUBLIC_KEY_BYTES;
}

EcKeyPtr NewCurveKey(const char* pszCaller)
{
    EcKeyPtr pkey(EC_KEY_new_by_curve_name(NID_secp256k1));
    if (!pkey)
        throw key_error(std::string(pszCaller) + " : EC_KEY_new_by_curve_name failed");
    return pkey;
}

} // namespace

void CKey::CEcKeyFree::operator()(ec_key_st* p) const noexcept
{
    EC_KEY_free(p);
}

CKey::CKey() : pkey(NewCurveKey("CKey::CKey()").release())
{
}

// The delegated constructor has finished, so pkey is released by the
// destructor when the copy throws.
CKey::CKey(const CKey& b) : CKey()
{
    if (!EC_KEY_copy(pkey.get(), b.pkey.get()))
        throw key_error("CKey::CKey(const CKey&) : EC_KEY_copy failed");
}

CKey& CKey::operator=(const CKey& b)
{
    if (!EC_KEY_copy(pkey.get(), b.pkey.get()))
        throw key_error("CKey::operator=(const CKey&) : EC_KEY_copy failed");
    return *this;
}

CKey::~CKey() = default;

void CKey::MakeNewKey()
{
    if (!EC_KEY_generate_key(pkey.get()))
        throw key_error("CKey::MakeNewKey() : EC_KEY_generate_key failed");
}

bool CKey::LoadPrivKey(const CPrivKey& der)
{
    const unsigned char* pbegin = der.data();
    EcKeyPtr pkeyNew = NewCurveKey("CKey::LoadPrivKey()");
    // Given a key to fill, d2i_ECPrivateKey fills it in place and leaves its
    // release to us, also when it fails.
    EC_KEY* pkeyFill = pkeyNew.get();
    if (!d2i_ECPrivateKey(&pkeyFill, &pbegin, static_cast<long>(der.size())))
        return false;
    pkey.reset(pkeyNew.release());
    return true;
}

bool CKey::SetSecret(const SecureBytes& vchSecret32)
{
    if (vchSecret32.size() != SECRET_BYTES)
        return false;
    EcKeyPtr pkeyNew(EC_KEY_new_by_curve_name(NID_secp256k1));
    if (!pkeyNew)
        return false;
    const EC_GROUP* pgroup = EC_KEY_get0_group(pkeyNew.get());
    SecretBnPtr pbnSecret(BN_secure_new());
    if (!pbnSecret || !BN_bin2bn(vchSecret32.data(), static_cast<int>(vchSecret32.size()), pbnSecret.get()))
        return false;
    if (BN_is_zero(pbnSecret.get()) || BN_cmp(pbnSecret.get(), EC_GROUP_get0_order(pgroup)) >= 0)
        return false;

    std::vector<unsigned char> vchPoint;
    if (!PublicPointOf(vchSecret32, vchPoint))
        return false;
    EcPointPtr ppoint(EC_POINT_new(pgroup));
    if (!ppoint || !EC_POINT_oct2point(pgroup, ppoint.get(), vchPoint.data(), vchPoint.size(), nullptr))
        return false;
    // Both calls copy their argument into the key.
    if (!EC_KEY_set_private_key(pkeyNew.get(), pbnSecret.get()) || !EC_KEY_set_public_key(pkeyNew.get(), ppoint.get()))
        return false;
    pkey.reset(pkeyNew.release());
    return true;
}

CPrivKey CKey::GetPrivKey() const
{
    int nSize = i2d_ECPrivateKey(pkey.get(), nullptr);
    if (nSize <= 0)
        throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey failed");
    CPrivKey vchPrivKey(nSize, 0);
    unsigned char* pbegin = vchPrivKey.data();
    if (i2d_ECPrivateKey(pkey.get(), &pbegin) != nSize)
        throw key_error("CKey::GetPrivKey() : i2d_ECPrivateKey returned unexpected size");
    return vchPrivKey;
}

bool CKey::PubKeyMatchesPrivKey() const
{
    const BIGNUM* pbnSecret = EC_KEY_get0_private_key(pkey.get());
    if (!pbnSecret || !EC_KEY_get0_public_key(pkey.get()))
        return false;
    // A scalar that does not fit 32 bytes, is zero or is not below n is no
    // key of the curve, whatever point sits beside it.
    SecureBytes vchSecret(SECRET_BYTES);
    if (BN_bn2binpad(pbnSecret, vchSecret.data(), static_cast<int>(SECRET_BYTES)) != static_cast<int>(SECRET_BYTES))
        return false;
    std::vector<unsigned char> vchPoint;
    return PublicPointOf(vchSecret, vchPoint) && vchPoint == GetPubKey();
}

bool CKey::LoadPubKey(const std::vector<unsigned char>& vchPubKey)
{
    const unsigned char* pbegin = vchPubKey.data();
    // o2i_ECPublicKey sets the point of the key it is given, in place.
    EC_KEY* pkeyFill = pkey.get();
    if (vchPubKey.empty() || !o2i_ECPublicKey(&pkeyFill, &pbegin, static_cast<long>(vchPubKey.size())))
        return false;
    return true;
}

std::vector<unsigned char> CKey::GetPubKey() const
{
    // A key read from its compressed form would otherwise be written back
    // compressed; the system speaks only the 65-byte form.
    EC_KEY_set_conv_form(pkey.get(), POINT_CONVERSION_UNCOMPRESSED);
    int nSize = i2o_ECPublicKey(pkey.get(), nullptr);
    if (nSize <= 0)
        throw key_error("CKey::GetPubKey() : i2o_ECPublicKey failed");
    std::vector<unsigned char> vchPubKey(nSize, 0);
    unsigned char* pbegin = vchPubKey.data();
    if (i2o_ECPublicKey(pkey.get(), &pbegin) != nSize)
        throw key_error("CKey::GetPubKey() : i2o_ECPublicKey returned unexpected size");
    return vchPubKey;
}

bool CKey::Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const
{
    vchSig.clear();
    unsigned char pchSig[128];
    unsigned int nSize = 0;
    if (!ECDSA_sign(0, hash.begin(), hash.size(), pchSig, &nSize, pkey.get()))
        return false;
    vchSig.assign(pchSig, pchSig + nSize);
    return true;
}

bool CKey::Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const
{
    if (vchSig.empty())
        return false;
    return ECDSA_verify(0, hash.begin(), hash.size(), vchSig.data(), static_cast<int>(vchSig.size()), pkey.get()) == 1;
}
