// Signed descriptors: where a .mrw service waits and which channel key to
// encrypt to, signed with the service's identity key.
//
// The document is one JSON object, written compact (no white space) with its
// members in ascending byte order of the keys:
//
//   {"created":N,"enc":"<64 hex>","meeting_node":"host:port",
//    "pubkey":"<64 hex>","sig":"<128 hex>","v":2}
//
//   created       seconds since 1970 by the signer's own clock (unsigned)
//   enc           the service's X25519 channel public key, lower-case hex
//   meeting_node  the rendezvous relay the service is registered at
//   pubkey        the identity key (x-only secp256k1), lower-case hex
//   sig           BIP-340 signature of the digest below, lower-case hex
//   v             2; written, never read
//
// digest = SHA-256(".mrw-descriptor-v2" || pubkey[32] || enc text ||
//                  meeting_node text || created as 8 bytes big-endian)
//
// The digest covers the texts of enc and meeting_node byte for byte, so even
// a change of hex case in enc breaks the signature. Nothing in the digest
// marks where enc ends, so enc must be exactly 64 lower-case hex characters
// on both sides: otherwise characters could move between enc and
// meeting_node under the same signature and point diallers at another relay.
//
// Stateless and safe from any thread, given a context the library lets the
// threads share. Nothing logs or throws: a descriptor that does not verify is
// a false result and the caller drops it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <secp256k1.h>

// Longest descriptor text looked at. A real one is about 350 bytes plus the
// relay's host name (at most 253 characters); the rest is room for members
// a later version may add, which are ignored.
static const size_t MAX_DESCRIPTOR_TEXT = 4096;

// Deepest nesting of arrays and objects in a descriptor text; the document
// itself is depth 1. Deeper text is refused before it is parsed.
static const unsigned int MAX_DESCRIPTOR_DEPTH = 16;

// A descriptor that verified.
struct Descriptor {
    std::array<unsigned char, 32> pubkey{};  // the identity key
    std::string enc;                         // channel public key, hex, as received
    std::string meeting_node;                // host:port of the rendezvous relay
    uint64_t created = 0;                    // seconds since 1970, not judged here
};

// Whether enc is a channel key as descriptors carry it: exactly 64
// lower-case hex characters. Signing and verifying refuse any other text.
bool IsChannelKeyText(const std::string& enc);

// Writes the 32-byte digest above to pchOut.
void DescriptorDigest(const unsigned char* pchKey, const std::string& enc, const std::string& meeting_node,
                      uint64_t created, unsigned char* pchOut);

// The compact JSON text of a descriptor signed with the 32-byte identity
// secret, deterministically (no auxiliary randomness: the same inputs give
// the same text). Empty when the secret is not a valid key (zero, or not
// below the group order), the library fails, enc is not a channel key text,
// or meeting_node is not valid UTF-8 (JSON cannot carry it).
std::string SignDescriptor(const secp256k1_context* ctx, const unsigned char* pchSecret, const std::string& enc,
                           const std::string& meeting_node, uint64_t created);

// True, with out filled, when str is a descriptor signed by pchExpectedKey
// (the 32-byte key parsed from the name that was looked up): valid JSON no
// longer than MAX_DESCRIPTOR_TEXT and no deeper than MAX_DESCRIPTOR_DEPTH; an
// object with string members "pubkey", "enc", "meeting_node", "sig" and a
// non-negative integer "created" (unknown members, and "v", are ignored);
// "pubkey" 64 hex characters equal to the expected key; "sig" 128 hex
// characters; the signature valid over the digest. False otherwise, with out
// untouched.
bool VerifyDescriptor(const secp256k1_context* ctx, const std::string& str, const unsigned char* pchExpectedKey,
                      Descriptor& out);
