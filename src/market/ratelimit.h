// How many reviews one peer may have us check: a token bucket that holds
// REVIEW_RATE_BURST reviews and refills at REVIEW_RATE_COUNT per
// REVIEW_RATE_PERIOD seconds. Checking a review costs a signature
// verification and a write with a log flush, so a peer that floods them is
// cut to this rate; what is over it is dropped unchecked.
//
// The network code keeps one per peer and calls it from the message-handler
// thread only; the clock is passed in so tests need no waiting.
#pragma once

#include "core/types.h"

static const int64 REVIEW_RATE_COUNT = 10;
static const int64 REVIEW_RATE_PERIOD = 60; // seconds
static const int64 REVIEW_RATE_BURST = 10;

class CReviewRateLimit
{
public:
    // A full bucket.
    CReviewRateLimit() = default;

    // Whether a review arriving at nNow (seconds) may be checked; true takes
    // one from the bucket. A clock that goes back refills nothing, and the
    // refill goes on from the new time.
    bool Allow(int64 nNow);

private:
    // One review is REVIEW_RATE_PERIOD units and every second adds
    // REVIEW_RATE_COUNT, so the refill is exact in whole seconds.
    static constexpr int64 UNITS_PER_REVIEW = REVIEW_RATE_PERIOD;
    static constexpr int64 UNITS_FULL = REVIEW_RATE_BURST * UNITS_PER_REVIEW;

    int64 nUnits = UNITS_FULL;
    int64 nLastRefill = 0;
    bool fStarted = false;
};
