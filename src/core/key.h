// secp256k1 key pairs that own coins. Public keys travel uncompressed (65
// bytes: 04, X, Y); private keys as the crypto library's DER ECPrivateKey;
// signatures as DER-encoded ECDSA (at most 72 bytes).
//
// Bad input (a key or signature that does not parse or verify) gives false;
// a failure of the crypto library itself throws key_error. Private-key
// material is wiped before its memory is released. A CKey is used by one
// thread at a time.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/allocators.h"
#include "core/uint256.h"

struct ec_key_st;

class key_error : public std::runtime_error
{
public:
    explicit key_error(const std::string& str) : std::runtime_error(str) {}
};

// A DER private key; its buffer is wiped when released.
typedef std::vector<unsigned char, zero_after_free_allocator<unsigned char>> CPrivKey;

class CKey
{
public:
    // An empty key on the curve (no private or public part yet).
    CKey();
    CKey(const CKey& b);
    CKey& operator=(const CKey& b);
    ~CKey();

    // Generates a fresh random key pair.
    void MakeNewKey();

    // False when der is not a private key this library reads.
    bool LoadPrivKey(const CPrivKey& der);
    // Makes this the key pair of the private scalar vchSecret32 (32 bytes,
    // big-endian), its public key computed as scalar x G. False when the bytes
    // are not 32, are zero or are at or above the group order n, and also
    // (unlike the rest of this class, which throws) when the library fails,
    // so a derived key that cannot be set is handled in one place. On false
    // the key is left as it was.
    bool SetSecret(const SecureBytes& vchSecret32);
    CPrivKey GetPrivKey() const;
    // Whether the public key is the private scalar's own (scalar x G). A DER
    // private key carries both, and nothing but this check makes a key read
    // from elsewhere pair them rightly. False without a private scalar.
    bool PubKeyMatchesPrivKey() const;

    // False when vchPubKey is not a point on the curve.
    bool LoadPubKey(const std::vector<unsigned char>& vchPubKey);
    // The 65-byte uncompressed public key.
    std::vector<unsigned char> GetPubKey() const;

    // ECDSA over the 32 raw bytes of hash; false when signing fails.
    bool Sign(const uint256& hash, std::vector<unsigned char>& vchSig) const;
    // True only for a valid signature; malformed input is simply invalid.
    bool Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const;

private:
    // Frees through EC_KEY_free, which also clears the private scalar.
    struct CEcKeyFree {
        void operator()(ec_key_st* p) const noexcept;
    };
    std::unique_ptr<ec_key_st, CEcKeyFree> pkey;
};
