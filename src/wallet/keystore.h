// The wallet's keys in memory, as the signing code reads them.
//
// mapKeys holds every private key by its 65-byte public key; mapPubKeys maps
// the Hash160 of each public key back to the public key. Both are guarded by
// cs_mapKeys (its place in the lock order: compat/lockorder.h).
#pragma once

#include <map>
#include <vector>

#include "compat/sync.h"
#include "core/key.h"
#include "core/uint256.h"

extern CCriticalSection cs_mapKeys;
extern std::map<std::vector<unsigned char>, CPrivKey> mapKeys;       // guarded by cs_mapKeys
extern std::map<uint160, std::vector<unsigned char>> mapPubKeys;     // guarded by cs_mapKeys

// Adds key to both maps (in memory only). Takes cs_mapKeys.
void AddKeyToStore(const CKey& key);
