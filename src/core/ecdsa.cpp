#include "core/ecdsa.h"

#include <array>
#include <cstring>
#include <memory>
#include <secp256k1.h>

#include "core/handle.h"
#include "core/key.h"

namespace {

using SecpCtxPtr = std::unique_ptr<secp256k1_context, FreeWith<secp256k1_context_destroy>>;

// A number below 2^256, most significant byte first.
using Scalar = std::array<unsigned char, 32>;

// The group order n.
const Scalar ORDER = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                      0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                      0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

// The generator G, compressed.
const unsigned char GENERATOR[33] = {0x02, 0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0,
                                     0x62, 0x95, 0xce, 0x87, 0x0b, 0x07, 0x02, 0x9b, 0xfc, 0xdb, 0x2d,
                                     0xce, 0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98};

const secp256k1_context* VerifyContext()
{
    // Verification needs no precomputed signing tables and no randomisation,
    // so one context made at first use serves every thread unchanged.
    static const SecpCtxPtr pctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    if (!pctx)
        throw key_error("VerifyEcdsa() : secp256k1_context_create failed");
    return pctx.get();
}

// Reads the DER INTEGER at vch[nPos] into p32 and moves nPos past it. Only
// the encoding DER allows is read: one length byte (a long form is shortest
// only from 128 bytes, far above n), no sign bit, no zero byte in front
// unless the next byte has its top bit set. Numbers of 2^256 and above are
// refused here already; the caller refuses those from n up.
bool ReadDerInteger(const std::vector<unsigned char>& vch, size_t& nPos, unsigned char* p32)
{
    if (vch.size() - nPos < 2 || vch[nPos] != 0x02)
        return false;
    size_t nLen = vch[nPos + 1];
    if (nLen == 0 || nLen > 33 || vch.size() - nPos - 2 < nLen)
        return false;
    const unsigned char* pch = &vch[nPos + 2];
    if (pch[0] & 0x80)
        return false;
    if (pch[0] == 0 && nLen > 1 && !(pch[1] & 0x80))
        return false;
    nPos += 2 + nLen;
    if (nLen == 33) {
        if (pch[0] != 0)
            return false;
        pch++;
        nLen--;
    }
    memset(p32, 0, 32 - nLen);
    memcpy(p32 + 32 - nLen, pch, nLen);
    return true;
}

// r and s of a strict DER signature, as 64 bytes (r then s).
bool ParseStrictDer(const std::vector<unsigned char>& vchSig, unsigned char* p64)
{
    if (vchSig.size() < 2 || vchSig[0] != 0x30 || vchSig[1] >= 0x80 || vchSig[1] != vchSig.size() - 2)
        return false;
    size_t nPos = 2;
    return ReadDerInteger(vchSig, nPos, p64) && ReadDerInteger(vchSig, nPos, p64 + 32) && nPos == vchSig.size();
}

bool IsInfinityKey(const std::vector<unsigned char>& vchPubKey)
{
    return vchPubKey.size() == 1 && vchPubKey[0] == 0x00;
}

// The tag and length pairs of a point's encodings. libsecp256k1 reads these
// same forms; spelling them out keeps the accepted set from following the
// library should it ever learn another.
bool HasPointShape(const std::vector<unsigned char>& vchPubKey)
{
    if (vchPubKey.size() == 33)
        return vchPubKey[0] == 0x02 || vchPubKey[0] == 0x03;
    if (vchPubKey.size() == 65)
        return vchPubKey[0] == 0x04 || vchPubKey[0] == 0x06 || vchPubKey[0] == 0x07;
    return false;
}

// a - b, for a >= b.
Scalar Subtract(const Scalar& a, const Scalar& b)
{
    Scalar diff;
    int nBorrow = 0;
    for (int i = 31; i >= 0; i--) {
        int n = a[i] - b[i] - nBorrow;
        nBorrow = n < 0;
        diff[i] = static_cast<unsigned char>(n + (nBorrow << 8));
    }
    return diff;
}

// A number congruent to e - r mod n, for r below n. The library reduces a
// hash mod n itself, so e - r needs no reduction when it is not negative.
Scalar SubtractModOrder(const Scalar& e, const Scalar& r)
{
    return e >= r ? Subtract(e, r) : Subtract(ORDER, Subtract(r, e));
}

// The check against the point at infinity: x(e/s * G) mod n == r. The
// library takes no such key, but with G as the key and e - r as the hash it
// computes ((e - r) + r)/s * G, the same point.
bool VerifyUnderInfinity(const secp256k1_context* ctx, const uint256& hash, const unsigned char* p64,
                         const secp256k1_ecdsa_signature& sig)
{
    secp256k1_pubkey pubkeyG;
    if (!secp256k1_ec_pubkey_parse(ctx, &pubkeyG, GENERATOR, sizeof(GENERATOR)))
        return false;
    Scalar e, r;
    memcpy(e.data(), hash.begin(), e.size());
    memcpy(r.data(), p64, r.size());
    Scalar eShifted = SubtractModOrder(e, r);
    return secp256k1_ecdsa_verify(ctx, &sig, eShifted.data(), &pubkeyG) == 1;
}

} // namespace

bool HasPubKeyEncoding(const std::vector<unsigned char>& vchPubKey)
{
    return IsInfinityKey(vchPubKey) || HasPointShape(vchPubKey);
}

bool VerifyEcdsa(const uint256& hash, const std::vector<unsigned char>& vchPubKey,
                 const std::vector<unsigned char>& vchSig)
{
    const secp256k1_context* ctx = VerifyContext();
    unsigned char pchCompact[64];
    secp256k1_ecdsa_signature sig;
    // parse_compact refuses r or s from n up; verify refuses zero.
    if (!ParseStrictDer(vchSig, pchCompact) || !secp256k1_ecdsa_signature_parse_compact(ctx, &sig, pchCompact))
        return false;
    // The library verifies only the low-s form; (r, n - s) is the same
    // signature mirrored, so both forms stay valid.
    secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
    if (IsInfinityKey(vchPubKey))
        return VerifyUnderInfinity(ctx, hash, pchCompact, sig);
    secp256k1_pubkey pubkey;
    if (!HasPointShape(vchPubKey) || !secp256k1_ec_pubkey_parse(ctx, &pubkey, vchPubKey.data(), vchPubKey.size()))
        return false;
    return secp256k1_ecdsa_verify(ctx, &sig, hash.begin(), &pubkey) == 1;
}
