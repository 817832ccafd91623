// BIP-340 Schnorr signatures over 32-byte messages on libsecp256k1: what
// signs and checks descriptors here, and Nostr events above this layer.
//
// The context is the caller's, made with SECP256K1_CONTEXT_NONE (or any flags)
// and, for signing, randomised once; calls that only read it may share it
// between threads. Nothing logs or throws.
#pragma once

#include <secp256k1.h>

static const unsigned int SCHNORR_SIG_SIZE = 64;

// Writes the 32-byte x-only public key of the 32-byte secret to
// pchPubKeyOut. False when the secret is zero or not below the group order;
// pchPubKeyOut is then zeroed. The key pair built on the way is wiped.
bool SchnorrPublicKey(const secp256k1_context* ctx, const unsigned char* pchSecret32, unsigned char* pchPubKeyOut);

// Signs the 32-byte message with the 32-byte secret key. pchAux32 is the
// BIP-340 auxiliary randomness (32 bytes), or null for none, which signs as
// 32 zero bytes would: the same key and message then always give the same
// signature. False when the secret is zero or not below the group order, or
// the library fails; pchSig64Out is then zeroed. The key pair built from the
// secret is wiped on every path.
bool SchnorrSign32(const secp256k1_context* ctx, const unsigned char* pchSecret32, const unsigned char* pchMsg32,
                   const unsigned char* pchAux32, unsigned char* pchSig64Out);

// True when the 64-byte signature is valid for the 32-byte message under the
// 32-byte x-only public key; false for a key that is not on the curve, and
// for any other mismatch.
bool SchnorrVerify32(const secp256k1_context* ctx, const unsigned char* pchPubKey32, const unsigned char* pchMsg32,
                     const unsigned char* pchSig64);
