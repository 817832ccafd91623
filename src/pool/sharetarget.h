// Share difficulty: a share of difficulty d is a proof-of-work hash at or
// below diff1 / d, where diff1 is the proof-of-work limit of the chain in
// use. A share's weight in the round is its difficulty, so a participant is
// paid for the work it showed, not for how many shares it sent.
#pragma once

#include "core/types.h"
#include "core/uint256.h"

class CBigNum;

// The range every session difficulty stays in.
static const double POOL_MIN_DIFFICULTY = 0.001;
static const double POOL_MAX_DIFFICULTY = 1e12;

// Weight units per unit of difficulty: the smallest difficulty weighs 1.
static const uint64 SHARE_WEIGHT_PER_DIFFICULTY = 1000;

// (diff1 × 65,536) ÷ ⌊65,536 × d⌋ on big integers, with d = 1 when
// dDifficulty is not above 0 (NaN included) and d = POOL_MAX_DIFFICULTY
// above that. A quotient wider than 256 bits, or a divisor of 0, gives the
// all-ones target. Difficulty 1 gives diff1 exactly, 2 half of it.
uint256 ShareTargetFromDifficulty(double dDifficulty, const CBigNum& bnDiff1);
// The same with the chain's proof-of-work limit as diff1.
uint256 ShareTargetFromDifficulty(double dDifficulty);

// The difficulty of a block target on the chain in use: diff1 ÷ target (at
// least POOL_MIN_DIFFICULTY; POOL_MAX_DIFFICULTY for a zero target). A
// session's difficulty never exceeds its job's, so that every hash that
// would make a block passes as a share and weighs no more than the block.
double DifficultyOfTarget(const uint256& hashTarget, const CBigNum& bnDiff1);
double DifficultyOfTarget(const uint256& hashTarget);

// A valid share's weight: its difficulty in thousandths, at least 1.
uint64 ShareWeight(double dDifficulty);
