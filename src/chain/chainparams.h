// The constants that make a chain: its proof-of-work limit, genesis block,
// retargeting and the bytes that start every block record and message.
//
// The main chain's values are the defaults. SelectChainParams switches all
// of them at once to the private test chain (/regtest); it runs once, at
// option parsing, before anything reads them. Afterwards they are read-only.
#pragma once

#include "core/bignum.h"
#include "core/uint256.h"

// Largest target a block may carry: 2^244 - 1 on the main chain (compact
// 0x1f0fffff), 2^255 - 1 on the test chain (about every second hash passes).
extern CBigNum bnProofOfWorkLimit;

// The genesis block: its hash and merkle root, and the header fields that
// are not derived from its one transaction.
extern uint256 hashGenesisBlock;
extern uint256 hashGenesisMerkleRoot;
extern unsigned int nGenesisTime;
extern unsigned int nGenesisBits;
// The nonce that makes the selected chain's genesis header meet its target.
extern unsigned int nGenesisNonce;

// The main chain's genesis nonce, found by the search in chainload.cpp.
static const unsigned int GENESIS_NONCE = 10861;

// Start of every block-file record and network message.
extern unsigned char pchMessageStart[4];

// Whether the difficulty follows the retarget rule; the test chain always
// asks for the limit.
extern bool fRetargeting;

// Blocks per retarget window and the time one window should take.
static const int RETARGET_INTERVAL = 30;
static const int64 TARGET_TIMESPAN = 3600;

// Switches every value above to the private test chain.
void SelectChainParams(bool fRegTest);
