// The key store and the key pool.
//
// Every key the wallet owns is in mapKeys and has a "key" record, written
// once and never overwritten. The pool keeps KEY_POOL_SIZE keys made and
// stored before anyone asks for them, so a backup taken now already holds
// the keys of the next addresses the node hands out. With a recovery seed the
// pool is filled with the seed's hardened children in order; without one,
// with random keys. Keys are handed out oldest (smallest index) first.
//
// cs_keyPool (re-entrant) serialises top-ups and draws and guards mapKeyPool
// and the seed state (hdwallet.h); its place in the lock order is in
// compat/lockorder.h.
#pragma once

#include <map>
#include <vector>

#include "compat/sync.h"
#include "core/key.h"
#include "core/types.h"

static const size_t KEY_POOL_SIZE = 100;

extern CCriticalSection cs_keyPool;
// Pool index -> public key, ordered by index. Invariant: every key here is
// in mapKeys and has its "key" record.
extern std::map<int64, std::vector<unsigned char>> mapKeyPool;

// Stores key: in memory, then its "key" record. False when the record could
// not be written; the memory entries are then taken back unless the file
// already held that key, so memory never claims a key the file lacks.
bool AddKey(const CKey& key);

// True at once when the key is already stored; else AddKey.
bool AddKeyIfMissing(const CKey& key);

// A new random key, stored. Throws std::runtime_error "GenerateNewKey() :
// AddKey failed" when it cannot be stored, key_error when the key library
// fails.
std::vector<unsigned char> GenerateNewKey();

// Fills the pool up to KEY_POOL_SIZE; stops quietly at the first key that
// cannot be stored. A derived child is never pooled twice: the counter is
// written before the child's key, and a child already held is passed over.
// A pool whose last index is the largest int64 is not extended until it has
// been drawn empty (logged).
void TopUpKeyPool();

// Hands out the oldest pool key (it is stored already) and tops the pool up
// again; with an empty pool, a new random key. Throws as GenerateNewKey.
std::vector<unsigned char> GetKeyFromPool();
