// The encrypted channel between a dialling node and a .mrw service, across a
// rendezvous relay that sees every byte.
//
// Handshake, one message: the dialler makes an ephemeral X25519 pair, sends
// its 32-byte public half raw, and both sides take libsodium's precomputed
// box key (X25519 then HChaCha20) of that and the service's channel key:
// one connection key for both directions. Nothing is sent back; a dialler
// that used the wrong channel key learns it when its first frame is refused.
//
// Frame, both directions:
//
//   offset  size  field
//   0       4     L = 40 + n, unsigned, most significant byte first
//   4       24    nonce
//   28      16    Poly1305 tag          } libsodium's combined box
//   44      n     XChaCha20 ciphertext  } (crypto_box_..._easy_afternm)
//
// A receiver takes 40 <= L <= 1,048,576 and ends the stream on anything else.
// The nonce layout our own frames use, and the checks that make a relay's
// replays and reflections fail, are in transport/chanstream.h; the functions
// here treat every frame on its own.
//
// Stateless apart from libsodium's one-time start; safe from any thread.
// Nothing logs or throws: failures are false or an empty vector, and the
// caller shuts the connection down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

static const size_t CHAN_KEY_SIZE = 32;       // public, secret and connection keys
static const size_t CHAN_LENGTH_SIZE = 4;
static const size_t CHAN_NONCE_SIZE = 24;
static const size_t CHAN_TAG_SIZE = 16;
static const size_t CHAN_BODY_OVERHEAD = CHAN_NONCE_SIZE + CHAN_TAG_SIZE;  // 40
static const uint32_t CHAN_MAX_BODY = 1048576;                             // largest L accepted
static const size_t CHAN_MAX_PLAINTEXT = CHAN_MAX_BODY - CHAN_BODY_OVERHEAD;
// Most plaintext a tunnel pump puts in one frame, so frames it sends have
// L <= 16,424 and a slow reader never has to hold a megabyte.
static const size_t CHAN_PUMP_PLAINTEXT = 16384;

// True once libsodium has started; safe to call repeatedly and from any
// thread. Every function below calls it and fails when it is false.
bool ChanInit();

// A new random X25519 pair, 32 bytes each. False (outputs untouched) only
// when libsodium cannot start. The caller wipes the secret when done.
bool ChanKeypair(unsigned char* pchPublicOut, unsigned char* pchSecretOut);

// The public half of a 32-byte X25519 secret.
bool ChanPublicFromSecret(unsigned char* pchPublicOut, const unsigned char* pchSecret);

// The dialler's side: makes an ephemeral pair, writes its public half (to be
// sent raw as the first 32 bytes) and the connection key. The ephemeral
// secret is wiped before returning. False when the service's key is one
// libsodium refuses (its shared point would be all zero); both outputs are
// then zeroed.
bool ChanClientHandshake(const unsigned char* pchServicePublic, unsigned char* pchEphemeralPublicOut,
                         unsigned char* pchKeyOut);

// The service's side: the connection key from the dialler's 32 bytes and the
// service's own channel secret. A wrong secret still succeeds here (no
// confirmation exists); the dialler's first frame then fails to open. False,
// with pchKeyOut zeroed, for a public key libsodium refuses.
bool ChanEndpointHandshake(const unsigned char* pchEphemeralPublic, const unsigned char* pchOwnSecret,
                           unsigned char* pchKeyOut);

// One whole frame (n + 44 bytes) of the n plaintext bytes under a fresh
// random nonce. Empty when n > CHAN_MAX_PLAINTEXT or libsodium fails.
std::vector<unsigned char> ChanEncryptFrame(const unsigned char* pchKey, const unsigned char* pch, size_t n);

// As ChanEncryptFrame, under the given 24-byte nonce. The caller guarantees
// the nonce is never used twice with the key.
std::vector<unsigned char> ChanSealFrame(const unsigned char* pchKey, const unsigned char* pchNonce,
                                         const unsigned char* pch, size_t n);

// As ChanSealFrame, appending the frame to vchOut (false, vchOut as it was,
// on failure): a pump puts several frames in one buffer without copying.
bool ChanSealFrameAppend(const unsigned char* pchKey, const unsigned char* pchNonce, const unsigned char* pch,
                         size_t n, std::vector<unsigned char>& vchOut);

// L from the 4 bytes that start a frame. True when 40 <= L <= 1,048,576;
// on false the stream is to end without reading further.
bool ChanFrameLength(const unsigned char* pchHeader, uint32_t& nLenOut);

// Opens a frame body (the L bytes after the length field). True with the
// L - 40 plaintext bytes in vchOut (none for an empty frame); false when L is
// outside the limits or the body does not authenticate, with vchOut emptied.
bool ChanDecryptBody(const unsigned char* pchKey, const unsigned char* pchBody, size_t nLen,
                     std::vector<unsigned char>& vchOut);
