// ECDSA material for checking VerifyEcdsa against the crypto library's
// verifier (the equivalence tests and the fuzz target): deterministic
// signatures, signatures made without a private key, DER built by hand, and
// the other encodings of a public key. Numbers are 32-byte big-endian.
#pragma once

#include <vector>

#include "core/uint256.h"

using Bytes = std::vector<unsigned char>;

// How the chain checked a signature before libsecp256k1: the key read by
// CKey::LoadPubKey (o2i_ECPublicKey), the signature by CKey::Verify
// (ECDSA_verify). The answer every other verifier must give.
bool VerifyWithOpenSsl(const uint256& hash, const Bytes& vchPubKey, const Bytes& vchSig);

// A public key, a hash and a valid signature (r, s) of it under that key.
struct CTestSignature {
    Bytes vchPubKey;
    uint256 hash;
    Bytes vchR;
    Bytes vchS;
};

// Signs hash with private key q and nonce k, both taken mod n. A q of 0 mod
// n gives the point at infinity ("00") as the key, under which the
// signature is valid too. False when k is 0 mod n or r or s comes out 0.
bool SignWithNonce(const Bytes& vchQ, const Bytes& vchK, const uint256& hash, CTestSignature& sigRet);

// A hash and signature valid under vchPubKey (any encoding the crypto library
// reads) made without its private key: R = a*G + b*Q, r = x(R) mod n,
// s = r/b, hash = a*s. False when vchPubKey does not read as a point or a
// degenerate value (0, infinity) comes out.
bool ForgeForPoint(const Bytes& vchPubKey, const Bytes& vchA, const Bytes& vchB, CTestSignature& sigRet);

// The group order n, and n - v for 0 < v < n.
Bytes GroupOrder();
Bytes NegateModOrder(const Bytes& vch);

// The shortest DER INTEGER of a non-negative big-endian number, and the DER
// signature of r and s made of two of them.
Bytes DerInteger(const Bytes& vchNumber);
Bytes EncodeDer(const Bytes& vchR, const Bytes& vchS);

// Other encodings of an uncompressed (04) key: 02/03 with the tag's parity
// right or wrong, and 06/07 likewise.
Bytes CompressedKey(const Bytes& vchUncompressed, bool fRightParity = true);
Bytes HybridKey(const Bytes& vchUncompressed, bool fRightParity = true);
