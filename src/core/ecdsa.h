// Checking ECDSA signatures on secp256k1 with libsecp256k1.
//
// Which (public key, signature, hash) triples are valid is consensus, and the
// chain was built with the crypto library's CKey::LoadPubKey + CKey::Verify
// deciding it. VerifyEcdsa accepts exactly the same triples, much faster:
//
// The public key, in one of these forms and of exactly its length:
//   04 X Y     (65 bytes) uncompressed;
//   06 X Y     (65 bytes) and 07 X Y, "hybrid": as 04, but the low bit of
//              the tag must equal the parity of Y;
//   02 X, 03 X (33 bytes) compressed, the tag giving the parity of Y;
//   00         (1 byte) the point at infinity.
// X and Y must be below the field prime and the point on the curve. The
// point at infinity is a key like any other: a signature (r, s) is valid
// under it when x(hash/s * G) mod n == r, which anyone can produce without a
// private key. Coins locked to that key are free to take, but rejecting such
// a signature would split the chain.
//
// The signature: a strict DER SEQUENCE of two INTEGERs r and s, every length
// in its shortest form, each integer in its fewest bytes and non-negative,
// nothing after the sequence; 1 <= r, s < n, where n is the group order.
// Both s and n - s are accepted (they are equally valid mathematically).
//
// The hash: its 32 raw bytes (uint256::begin()) read as a big-endian number.
//
// Thread-safe: all calls share one verify-only library context that never
// changes after it is made.
#pragma once

#include <vector>

#include "core/uint256.h"

// Whether vchPubKey has the tag and length of one of the key forms above;
// a key without them never verifies, so callers may refuse it before doing
// costly work for the check.
bool HasPubKeyEncoding(const std::vector<unsigned char>& vchPubKey);

// True when vchSig is a valid signature of hash by vchPubKey; false for any
// malformed or mismatching input. Throws key_error only when the library
// context cannot be made.
bool VerifyEcdsa(const uint256& hash, const std::vector<unsigned char>& vchPubKey,
                 const std::vector<unsigned char>& vchSig);
