// The wallet's recovery seed: the BIP32 root (master key and chain code)
// of a recovery phrase, from which key number i is the hardened child m/i'.
// Child 0' is the default receiving key; 1', 2', ... feed the key pool in
// order. The phrase itself is never stored.
//
// The seed state is guarded by cs_keyPool (keypool.h).
#pragma once

#include <string>

#include "core/allocators.h"
#include "core/key.h"

// Present when both are exactly 32 bytes.
extern SecureBytes vchHDMaster;
extern SecureBytes vchHDChainCode;
// The next hardened child the pool derives.
extern unsigned int nHDNext;

// Whether the wallet has a seed. Takes cs_keyPool.
bool HaveHDSeed();

// Derives m/nIndex' from the wallet's seed into key. Touches neither nHDNext
// nor the key store. False with strReason ("no seed", the derivation's
// reason, "derived scalar is not a usable key").
bool DeriveHDKey(unsigned int nIndex, CKey& key, std::string& strReason);

// Installs a recovery phrase: validates it, erases the pool's records, stores
// the new seed with nHDNext = 1, stores m/0' as the default key labelled "Your
// Address" and relabels an older default address. Everything in wallet.dat
// changes in one database transaction and memory only after it commits, so a
// refused phrase or a failure at any step changes nothing. False with
// strReason. The caller tops the pool up afterwards (TopUpKeyPool).
bool SetHDSeedFromMnemonic(const SecureString& strPhrase, std::string& strReason);
