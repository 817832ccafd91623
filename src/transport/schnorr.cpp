/*
 * Each function wraps a short chain of libsecp256k1 calls and turns its result into a bool.
 * Signing and deriving a public key both expand the secret into a key pair on the stack, which a
 * destructor wipes on return. Verifying needs no secret, so it has no such wiper.
 */
#include "transport/schnorr.h"

#include <cstring>

#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "core/cleanse.h"

namespace {

// A key pair holds the secret; it is wiped however the signing ends.
struct CKeypairWiper {
    secp256k1_keypair keypair;
    ~CKeypairWiper() { memory_cleanse(&keypair, sizeof(keypair)); }
};

} // namespace

bool SchnorrPublicKey(const secp256k1_context* ctx, const unsigned char* pchSecret32, unsigned char* pchPubKeyOut)
{
    CKeypairWiper kp;
    secp256k1_xonly_pubkey pubkey;
    // The chain stops at the first failure, so a bad secret never reaches the later steps. The
    // null argument discards the parity of the public key, which the x-only form leaves out.
    if (secp256k1_keypair_create(ctx, &kp.keypair, pchSecret32) != 1 ||
        secp256k1_keypair_xonly_pub(ctx, &pubkey, nullptr, &kp.keypair) != 1 ||
        secp256k1_xonly_pubkey_serialize(ctx, pchPubKeyOut, &pubkey) != 1) {
        memset(pchPubKeyOut, 0, 32);
        return false;
    }
    return true;
}

bool SchnorrSign32(const secp256k1_context* ctx, const unsigned char* pchSecret32, const unsigned char* pchMsg32,
                   const unsigned char* pchAux32, unsigned char* pchSig64Out)
{
    CKeypairWiper kp;
    if (secp256k1_keypair_create(ctx, &kp.keypair, pchSecret32) != 1 ||
        secp256k1_schnorrsig_sign32(ctx, pchSig64Out, pchMsg32, &kp.keypair, pchAux32) != 1) {
        memset(pchSig64Out, 0, SCHNORR_SIG_SIZE);
        return false;
    }
    return true;
}

bool SchnorrVerify32(const secp256k1_context* ctx, const unsigned char* pchPubKey32, const unsigned char* pchMsg32,
                     const unsigned char* pchSig64)
{
    secp256k1_xonly_pubkey pubkey;
    // The key must parse first, since verification works on the decoded point.
    if (secp256k1_xonly_pubkey_parse(ctx, &pubkey, pchPubKey32) != 1)
        return false;
    return secp256k1_schnorrsig_verify(ctx, pchSig64, pchMsg32, 32, &pubkey) == 1;
}
