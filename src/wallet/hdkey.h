// Hierarchical deterministic keys (BIP32), private and hardened only: the
// master key of a seed and the hardened children of a private key. A
// hardened child is computed from its parent's private key, so a child key
// that leaks, together with anything public, does not reveal the parent.
//
// Pure functions without shared state. The derivations return false with
// strReason set to a fixed English text on failure, and then clear their
// output node. Keys, chain codes and the HMAC outputs they come from are held
// in wiping containers or wiped on the stack, and never logged.
#pragma once

#include <cstdint>
#include <string>

#include "core/allocators.h"

// A private key (32 bytes, big-endian scalar below the secp256k1 order n) and
// the chain code (32 bytes) its children are derived with.
struct BIP32PrivateNode {
    SecureBytes vchPrivKey;
    SecureBytes vchChainCode;
};

// True for exactly 32 bytes that, read big-endian, are neither zero nor at
// or above the secp256k1 group order n.
bool IsValidPrivateKey(const SecureBytes& vch);

// (vchKey + vchTweak) mod n as 32 big-endian bytes in vchSum. False (vchSum
// cleared) when vchKey is not a valid private key, vchTweak is not 32 bytes
// below n (zero is allowed), or the sum is zero. vchSum may be either input.
bool AddPrivateKeyTweak(const SecureBytes& vchKey, const SecureBytes& vchTweak, SecureBytes& vchSum);

// The master node of a 16-64 byte seed: HMAC-SHA512 keyed with BIP32's fixed
// master-key string; the left half is the key, the right the chain code.
bool BIP32MasterFromSeed(const SecureBytes& vchSeed, BIP32PrivateNode& node, std::string& strReason);

// The hardened child nIndex' of parent: nIndex must be below 2^31 and is
// hardened here (nIndex + 2^31), so a caller cannot derive a non-hardened
// child by mistake. child may be the same object as parent.
bool BIP32DeriveHardenedChild(const BIP32PrivateNode& parent, uint32_t nIndex, BIP32PrivateNode& child,
                              std::string& strReason);
