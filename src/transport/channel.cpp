/*
 * Agrees a connection key by X25519 and uses it to seal and open length-prefixed frames. The
 * dialler's handshake produces a public half to send, from which the service's handshake derives
 * the same key. Sealing is layered: ChanEncryptFrame draws a nonce, ChanSealFrame starts an empty
 * buffer, and ChanSealFrameAppend builds the frame. A receiver passes the four header bytes to
 * ChanFrameLength and then the body to ChanDecryptBody.
 */
#include "transport/channel.h"

#include <cstring>

#include <sodium.h>

// Buffers are sized by the header's constants while libsodium writes by its own, so a mismatch has
// to stop the build before it can become an overrun.
static_assert(crypto_box_curve25519xchacha20poly1305_PUBLICKEYBYTES == CHAN_KEY_SIZE, "public key size");
static_assert(crypto_box_curve25519xchacha20poly1305_SECRETKEYBYTES == CHAN_KEY_SIZE, "secret key size");
static_assert(crypto_box_curve25519xchacha20poly1305_BEFORENMBYTES == CHAN_KEY_SIZE, "connection key size");
static_assert(crypto_box_curve25519xchacha20poly1305_NONCEBYTES == CHAN_NONCE_SIZE, "nonce size");
static_assert(crypto_box_curve25519xchacha20poly1305_MACBYTES == CHAN_TAG_SIZE, "tag size");
static_assert(crypto_scalarmult_curve25519_BYTES == CHAN_KEY_SIZE, "X25519 size");

bool ChanInit()
{
    // sodium_init is itself safe to call from several threads and again
    // after success (it then returns 1).
    return sodium_init() >= 0;
}

bool ChanKeypair(unsigned char* pchPublicOut, unsigned char* pchSecretOut)
{
    if (!ChanInit())
        return false;
    return crypto_box_curve25519xchacha20poly1305_keypair(pchPublicOut, pchSecretOut) == 0;
}

bool ChanPublicFromSecret(unsigned char* pchPublicOut, const unsigned char* pchSecret)
{
    if (!ChanInit())
        return false;
    return crypto_scalarmult_curve25519_base(pchPublicOut, pchSecret) == 0;
}

bool ChanClientHandshake(const unsigned char* pchServicePublic, unsigned char* pchEphemeralPublicOut,
                         unsigned char* pchKeyOut)
{
    bool fOk = false;
    if (ChanInit()) {
        unsigned char vchEphemeralSecret[CHAN_KEY_SIZE];
        fOk = crypto_box_curve25519xchacha20poly1305_keypair(pchEphemeralPublicOut, vchEphemeralSecret) == 0 &&
              crypto_box_curve25519xchacha20poly1305_beforenm(pchKeyOut, pchServicePublic, vchEphemeralSecret) == 0;
        // Runs whether or not the agreement succeeded. Unlike a plain memset, sodium_memzero is
        // not optimised away for an array about to go out of scope.
        sodium_memzero(vchEphemeralSecret, sizeof(vchEphemeralSecret));
    }
    if (!fOk) {
        memset(pchEphemeralPublicOut, 0, CHAN_KEY_SIZE);
        sodium_memzero(pchKeyOut, CHAN_KEY_SIZE);
    }
    return fOk;
}

bool ChanEndpointHandshake(const unsigned char* pchEphemeralPublic, const unsigned char* pchOwnSecret,
                           unsigned char* pchKeyOut)
{
    if (ChanInit() &&
        crypto_box_curve25519xchacha20poly1305_beforenm(pchKeyOut, pchEphemeralPublic, pchOwnSecret) == 0)
        return true;
    // Reached when libsodium cannot start as well as when it refuses the public key, so no earlier
    // key stays in the caller's buffer.
    sodium_memzero(pchKeyOut, CHAN_KEY_SIZE);
    return false;
}

bool ChanSealFrameAppend(const unsigned char* pchKey, const unsigned char* pchNonce, const unsigned char* pch,
                         size_t n, std::vector<unsigned char>& vchOut)
{
    if (n > CHAN_MAX_PLAINTEXT || !ChanInit())
        return false;
    // The limit on n keeps this cast exact: the largest plaintext, 1,048,536 bytes, gives L =
    // 1,048,576.
    const uint32_t nLen = static_cast<uint32_t>(n + CHAN_BODY_OVERHEAD);
    const size_t nStart = vchOut.size();
    // Growing the vector may move its storage, so pchFrame is taken afterwards, and neither pch
    // nor pchNonce may point into vchOut.
    vchOut.resize(nStart + CHAN_LENGTH_SIZE + nLen);
    unsigned char* pchFrame = vchOut.data() + nStart;
    // For example, n = 16,384 gives L = 16,424 (0x4028), written as 00 00 40 28.
    pchFrame[0] = static_cast<unsigned char>(nLen >> 24);
    pchFrame[1] = static_cast<unsigned char>(nLen >> 16);
    pchFrame[2] = static_cast<unsigned char>(nLen >> 8);
    pchFrame[3] = static_cast<unsigned char>(nLen);
    memcpy(pchFrame + CHAN_LENGTH_SIZE, pchNonce, CHAN_NONCE_SIZE);
    unsigned char* pchBox = pchFrame + CHAN_LENGTH_SIZE + CHAN_NONCE_SIZE;
    // An empty plaintext may come as a null pointer; libsodium reads nothing
    // from it then, but give it a valid one all the same.
    static const unsigned char chNothing = 0;
    if (crypto_box_curve25519xchacha20poly1305_easy_afternm(pchBox, n ? pch : &chNothing, n, pchFrame + CHAN_LENGTH_SIZE,
                                                            pchKey) != 0) {
        // Cuts off the unfinished frame but keeps the frames that were in the buffer before the
        // call.
        vchOut.resize(nStart);
        return false;
    }
    return true;
}

std::vector<unsigned char> ChanSealFrame(const unsigned char* pchKey, const unsigned char* pchNonce,
                                         const unsigned char* pch, size_t n)
{
    std::vector<unsigned char> vchFrame;
    // The result can be dropped because a failed append restores the starting size, here zero, and
    // an empty vector is how this function reports failure.
    ChanSealFrameAppend(pchKey, pchNonce, pch, n, vchFrame);
    return vchFrame;
}

std::vector<unsigned char> ChanEncryptFrame(const unsigned char* pchKey, const unsigned char* pch, size_t n)
{
    if (!ChanInit())
        return {};
    unsigned char vchNonce[CHAN_NONCE_SIZE];
    // At 24 bytes a random nonce is long enough that a repeat under one key is negligible, so no
    // counter has to be kept.
    randombytes_buf(vchNonce, sizeof(vchNonce));
    return ChanSealFrame(pchKey, vchNonce, pch, n);
}

bool ChanFrameLength(const unsigned char* pchHeader, uint32_t& nLenOut)
{
    // Each byte is widened before shifting; otherwise it would promote to int, and a first byte of
    // 128 or more would shift into the sign bit. nLenOut is set even when the result is false.
    nLenOut = static_cast<uint32_t>(pchHeader[0]) << 24 | static_cast<uint32_t>(pchHeader[1]) << 16 |
              static_cast<uint32_t>(pchHeader[2]) << 8 | static_cast<uint32_t>(pchHeader[3]);
    return nLenOut >= CHAN_BODY_OVERHEAD && nLenOut <= CHAN_MAX_BODY;
}

bool ChanDecryptBody(const unsigned char* pchKey, const unsigned char* pchBody, size_t nLen,
                     std::vector<unsigned char>& vchOut)
{
    // Emptied before the body is read, so pchBody must not point into vchOut.
    vchOut.clear();
    if (nLen < CHAN_BODY_OVERHEAD || nLen > CHAN_MAX_BODY || !ChanInit())
        return false;
    // Opened into a separate vector, so vchOut receives plaintext only once the tag has verified.
    std::vector<unsigned char> vchPlain(nLen - CHAN_BODY_OVERHEAD);
    unsigned char chNothing = 0;
    if (crypto_box_curve25519xchacha20poly1305_open_easy_afternm(vchPlain.empty() ? &chNothing : vchPlain.data(),
                                                                 pchBody + CHAN_NONCE_SIZE, nLen - CHAN_NONCE_SIZE,
                                                                 pchBody, pchKey) != 0)
        return false;
    vchOut.swap(vchPlain);
    return true;
}
