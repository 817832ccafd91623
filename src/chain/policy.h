// What this node takes into its memory pool and relays, beyond what
// consensus allows. None of it decides whether a block is valid: a miner
// may include anything consensus allows. It decides what strangers can make
// the node check, hold and pass on before anyone has paid for a block.
//
// Standard transactions are the ones the wallet makes: outputs of the two
// standard forms (pay-to-public-key, pay-to-key-hash), unlocking scripts
// that only push data, spent outputs of the two standard forms, and at most
// MAX_STANDARD_TX_BYTES. Their signature checks are bounded before any
// runs: at most MAX_STANDARD_TX_SIGHASH_BYTES of signature hashing.
#pragma once

#include <cstddef>
#include <string>

#include "core/types.h"

class CScript;
class CTransaction;

// A tenth of a block: large enough for a payment from hundreds of coins,
// small enough that its signature hashing (each input hashes the whole
// transaction) stays within a fraction of a second.
static const unsigned int MAX_STANDARD_TX_BYTES = 100000;
// What one pool transaction's signature hashes may hash at most, as bounded
// before they run. Measured here (bench/policy_bench.cpp): the most costly
// transaction within it checks in under 100 ms on one core.
static const uint64 MAX_STANDARD_TX_SIGHASH_BYTES = 30000000;
// The fee rate, in base units per 1,000 bytes, below which a transaction
// counts as free, and the least a replacement must add per 1,000 of its
// own bytes.
static const int64 MIN_RELAY_FEE_PER_KB = 1000;

// Fee per 1,000 bytes; 0 for an empty transaction.
int64 FeeRate(int64 nFee, size_t nBytes);

// Whether every operation of script decodes and pushes data (or a number).
bool IsPushOnly(const CScript& script);

// The checks of a standard transaction that need no chain: its size, its
// outputs' forms and its unlocking scripts. False with strReason.
bool IsStandardTx(const CTransaction& tx, std::string& strReason);

// Whether an output of this form may be spent by a pool transaction.
bool IsStandardOutput(const CScript& scriptPubKey);
