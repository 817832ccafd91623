/*
 * Builds ECDSA signatures and key encodings from plain curve arithmetic, so that a verifier can be
 * fed input whose validity is known by construction. SignWithNonce starts from a private key and a
 * nonce, ForgeForPoint from a public point alone; both fill a CTestSignature whose r and s
 * EncodeDer can turn into DER. Each function that needs the curve makes its own CCurve, so calls
 * share no state. Failed allocations of numbers or of the curve throw, while degenerate values
 * make the two signing functions return false.
 */
#include "common/ecdsatest.h"

#include <cstring>
#include <memory>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <stdexcept>

#include "core/handle.h"
#include "core/key.h"

namespace {

using BnPtr = std::unique_ptr<BIGNUM, FreeWith<BN_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, FreeWith<BN_CTX_free>>;
using PointPtr = std::unique_ptr<EC_POINT, FreeWith<EC_POINT_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, FreeWith<EC_GROUP_free>>;

// The curve and a scratch context; test code only, one per call.
struct CCurve {
    GroupPtr pgroup{EC_GROUP_new_by_curve_name(NID_secp256k1)};
    BnCtxPtr pctx{BN_CTX_new()};
    const BIGNUM* Order() const { return EC_GROUP_get0_order(pgroup.get()); }

    // Both members are initialised before this body runs, so when one is null the throw still
    // frees the other.
    CCurve()
    {
        if (!pgroup || !pctx)
            throw std::runtime_error("CCurve : out of memory");
    }
};

BnPtr NewBn()
{
    BnPtr pbn(BN_new());
    if (!pbn)
        throw std::runtime_error("NewBn : out of memory");
    return pbn;
}

BnPtr FromBytes(const Bytes& vch)
{
    BnPtr pbn(BN_bin2bn(vch.data(), static_cast<int>(vch.size()), nullptr));
    if (!pbn)
        throw std::runtime_error("FromBytes : out of memory");
    return pbn;
}

// The result lies in 0 to n-1, so an input equal to n becomes 0, which callers must test where
// they need an inverse.
BnPtr ModOrder(const CCurve& curve, const Bytes& vch)
{
    BnPtr pbn = FromBytes(vch);
    BN_nnmod(pbn.get(), pbn.get(), curve.Order(), curve.pctx.get());
    return pbn;
}

// Pads with leading zeros: the number 1 becomes 31 zero bytes and then 01. A number over 32 bytes
// throws.
Bytes ToBytes32(const BIGNUM* pbn)
{
    Bytes vch(32);
    if (BN_bn2binpad(pbn, vch.data(), 32) != 32)
        throw std::runtime_error("ToBytes32 : number too large");
    return vch;
}

// Copies the big-endian bytes in storage order, the same order in which SignWithNonce reads a hash
// as a number.
uint256 ToHash(const BIGNUM* pbn)
{
    Bytes vch = ToBytes32(pbn);
    uint256 hash;
    memcpy(hash.begin(), vch.data(), 32);
    return hash;
}

Bytes EncodePoint(const CCurve& curve, const EC_POINT* ppoint)
{
    if (EC_POINT_is_at_infinity(curve.pgroup.get(), ppoint))
        return Bytes(1, 0x00);
    // The uncompressed form: the tag 04, then X and Y of 32 bytes each.
    Bytes vch(65);
    if (EC_POINT_point2oct(curve.pgroup.get(), ppoint, POINT_CONVERSION_UNCOMPRESSED, vch.data(), vch.size(),
                           curve.pctx.get()) != 65)
        throw std::runtime_error("EncodePoint : point2oct failed");
    return vch;
}

// r = x(R) mod n; false when R is the point at infinity or r is 0.
bool XModOrder(const CCurve& curve, const EC_POINT* pR, BIGNUM* pr)
{
    if (EC_POINT_is_at_infinity(curve.pgroup.get(), pR))
        return false;
    if (!EC_POINT_get_affine_coordinates(curve.pgroup.get(), pR, pr, nullptr, curve.pctx.get()))
        return false;
    // x is a field element, and the field prime of secp256k1 is larger than n, so x can exceed n
    // and needs reducing.
    BN_nnmod(pr, pr, curve.Order(), curve.pctx.get());
    return !BN_is_zero(pr);
}

} // namespace

bool VerifyWithOpenSsl(const uint256& hash, const Bytes& vchPubKey, const Bytes& vchSig)
{
    CKey key;
    return key.LoadPubKey(vchPubKey) && key.Verify(hash, vchSig);
}

bool SignWithNonce(const Bytes& vchQ, const Bytes& vchK, const uint256& hash, CTestSignature& sigRet)
{
    CCurve curve;
    BN_CTX* pctx = curve.pctx.get();
    BnPtr q = ModOrder(curve, vchQ), k = ModOrder(curve, vchK);
    Bytes vchHash(hash.begin(), hash.begin() + 32);
    // Not reduced here, as BN_mod_add below reduces the sum. The hash is as long as the group
    // order, so no bits are cut off.
    BnPtr e = FromBytes(vchHash);
    // A zero nonce has no inverse and would put R at infinity.
    if (BN_is_zero(k.get()))
        return false;

    PointPtr pQ(EC_POINT_new(curve.pgroup.get())), pR(EC_POINT_new(curve.pgroup.get()));
    BnPtr r = NewBn(), s = NewBn(), kInverse = NewBn();
    // Computes Q = q*G and R = k*G; the null point and factor leave out the second term of
    // EC_POINT_mul.
    if (!pQ || !pR || !EC_POINT_mul(curve.pgroup.get(), pQ.get(), q.get(), nullptr, nullptr, pctx) ||
        !EC_POINT_mul(curve.pgroup.get(), pR.get(), k.get(), nullptr, nullptr, pctx) || !XModOrder(curve, pR.get(), r.get()))
        return false;
    // s = (e + r*q) / k
    if (!BN_mod_mul(s.get(), r.get(), q.get(), curve.Order(), pctx) ||
        !BN_mod_add(s.get(), s.get(), e.get(), curve.Order(), pctx) ||
        !BN_mod_inverse(kInverse.get(), k.get(), curve.Order(), pctx) ||
        !BN_mod_mul(s.get(), s.get(), kInverse.get(), curve.Order(), pctx) || BN_is_zero(s.get()))
        return false;
    // sigRet is written only from here on, so a false return leaves it untouched.
    sigRet.vchPubKey = EncodePoint(curve, pQ.get());
    sigRet.hash = hash;
    sigRet.vchR = ToBytes32(r.get());
    sigRet.vchS = ToBytes32(s.get());
    return true;
}

bool ForgeForPoint(const Bytes& vchPubKey, const Bytes& vchA, const Bytes& vchB, CTestSignature& sigRet)
{
    CCurve curve;
    BN_CTX* pctx = curve.pctx.get();
    BnPtr a = ModOrder(curve, vchA), b = ModOrder(curve, vchB);
    PointPtr pQ(EC_POINT_new(curve.pgroup.get())), pR(EC_POINT_new(curve.pgroup.get()));
    // b must have an inverse because s is r/b. An a of 0 is allowed: it gives R = b*Q and a hash
    // of zero.
    if (!pQ || !pR || BN_is_zero(b.get()) ||
        !EC_POINT_oct2point(curve.pgroup.get(), pQ.get(), vchPubKey.data(), vchPubKey.size(), pctx))
        return false;
    // s needs no zero test later: r and the inverse of b are both nonzero modulo a prime.
    BnPtr r = NewBn(), s = NewBn(), e = NewBn(), bInverse = NewBn();
    if (!EC_POINT_mul(curve.pgroup.get(), pR.get(), a.get(), pQ.get(), b.get(), pctx) || !XModOrder(curve, pR.get(), r.get()))
        return false;
    // With s = r/b and e = a*s the verifier computes e/s = a and r/s = b.
    if (!BN_mod_inverse(bInverse.get(), b.get(), curve.Order(), pctx) ||
        !BN_mod_mul(s.get(), r.get(), bInverse.get(), curve.Order(), pctx) ||
        !BN_mod_mul(e.get(), a.get(), s.get(), curve.Order(), pctx))
        return false;
    // Kept as passed in, not encoded again, so a compressed or hybrid key reaches the verifier in
    // that form.
    sigRet.vchPubKey = vchPubKey;
    sigRet.hash = ToHash(e.get());
    sigRet.vchR = ToBytes32(r.get());
    sigRet.vchS = ToBytes32(s.get());
    return true;
}

Bytes GroupOrder()
{
    CCurve curve;
    return ToBytes32(curve.Order());
}

// Applied to s, this gives the other valid signature for the same r, since (r, s) and (r, n - s)
// verify alike.
Bytes NegateModOrder(const Bytes& vch)
{
    CCurve curve;
    BnPtr v = FromBytes(vch);
    BN_sub(v.get(), curve.Order(), v.get());
    return ToBytes32(v.get());
}

Bytes DerInteger(const Bytes& vchNumber)
{
    size_t nSkip = 0;
    // Stops before the last byte, so that zero keeps one byte of content.
    while (nSkip + 1 < vchNumber.size() && vchNumber[nSkip] == 0)
        nSkip++;
    Bytes vchContent(vchNumber.begin() + nSkip, vchNumber.end());
    if (vchContent.empty())
        vchContent.push_back(0);
    // A set top bit would make the INTEGER negative, so a zero byte goes in front: 80 is encoded
    // as 02 02 00 80.
    if (vchContent[0] & 0x80)
        vchContent.insert(vchContent.begin(), 0x00);
    // The length is a single short-form byte, so the content must stay below 128 bytes; a 32-byte
    // number takes at most 33.
    Bytes vch = {0x02, static_cast<unsigned char>(vchContent.size())};
    vch.insert(vch.end(), vchContent.begin(), vchContent.end());
    return vch;
}

Bytes EncodeDer(const Bytes& vchR, const Bytes& vchS)
{
    Bytes vchBody = DerInteger(vchR);
    Bytes vchIntS = DerInteger(vchS);
    vchBody.insert(vchBody.end(), vchIntS.begin(), vchIntS.end());
    // Two 32-byte numbers take at most 35 bytes each with their headers, so the body of up to 70
    // also fits the short form.
    Bytes vch = {0x30, static_cast<unsigned char>(vchBody.size())};
    vch.insert(vch.end(), vchBody.begin(), vchBody.end());
    return vch;
}

// Needs all 65 bytes, as the parity of Y is read from the last one. An odd Y gives 03 when
// fRightParity is true and 02 when it is false; an even Y gives the reverse.
Bytes CompressedKey(const Bytes& vchUncompressed, bool fRightParity)
{
    bool fOdd = vchUncompressed[64] & 1;
    Bytes vch(vchUncompressed.begin(), vchUncompressed.begin() + 33);
    vch[0] = static_cast<unsigned char>(0x02 | (fOdd == fRightParity));
    return vch;
}

// Unlike CompressedKey this keeps Y in full, so with the wrong parity the tag contradicts the Y
// that follows it.
Bytes HybridKey(const Bytes& vchUncompressed, bool fRightParity)
{
    bool fOdd = vchUncompressed[64] & 1;
    Bytes vch = vchUncompressed;
    vch[0] = static_cast<unsigned char>(0x06 | (fOdd == fRightParity));
    return vch;
}
