// Consensus constants: every node must use exactly these values.
#pragma once

#include "core/money.h"
#include "core/types.h"

static const int64 MONEY_SUPPLY_CAP = 21000000 * UNITS_PER_COIN;
// Bytes of a block's network encoding, and transactions per block.
static const unsigned int BLOCK_BYTES_CAP = 1000000;
// Signature operations of a block: its scripts' GetSigOpCount (checked
// without the chain), and also its transactions' GetSigOpBound over their
// unlocking scripts and the locking scripts of the outputs they spend
// (checked as the block connects). An output's lock runs when the output is
// spent, so only the second count bounds the checks a block really starts.
static const unsigned int BLOCK_SIGOPS_CAP = 20000;
// The second count for one transaction: a transaction is the unit peers
// relay and pools check one at a time, and a fifth of a block keeps one at a
// quarter of a second of checks here.
static const unsigned int MAX_TX_SIGOPS = 4000;
// Bytes all signature hashes of one block may hash, as bounded before they
// run (SigHashBytesBound for every counted operation of every input): a
// signature hash covers the whole spending transaction, so without a bound
// a block of few large transactions costs minutes of hashing.
static const uint64 MAX_BLOCK_SIGHASH_BYTES = 4000000000ULL;
// Blocks above a coinbase before its outputs may be spent.
static const int REWARD_MATURITY_DEPTH = 100;
// How far past the adjusted clock a block's time may lie.
static const int64 MAX_FUTURE_BLOCK_TIME = 7200;
// The first block subsidy and the blocks between halvings.
static const int64 INITIAL_SUBSIDY = 50 * UNITS_PER_COIN;
static const int SUBSIDY_HALVING_INTERVAL = 210000;
