// Consensus constants: every node must use exactly these values.
#pragma once

#include "core/money.h"
#include "core/types.h"

static const int64 MONEY_SUPPLY_CAP = 21000000 * UNITS_PER_COIN;
// Bytes of a block's network encoding, and transactions per block.
static const unsigned int BLOCK_BYTES_CAP = 1000000;
static const unsigned int BLOCK_SIGOPS_CAP = 20000;
// Blocks above a coinbase before its outputs may be spent.
static const int REWARD_MATURITY_DEPTH = 100;
// How far past the adjusted clock a block's time may lie.
static const int64 MAX_FUTURE_BLOCK_TIME = 7200;
// The first block subsidy and the blocks between halvings.
static const int64 INITIAL_SUBSIDY = 50 * UNITS_PER_COIN;
static const int SUBSIDY_HALVING_INTERVAL = 210000;
