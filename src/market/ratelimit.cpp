#include "market/ratelimit.h"

#include <algorithm>

bool CReviewRateLimit::Allow(int64 nNow)
{
    if (!fStarted) {
        fStarted = true;
        nLastRefill = nNow;
    }
    if (nNow > nLastRefill) {
        // A long silence only fills the bucket; capping the seconds first
        // keeps the product far from overflow.
        const int64 nSeconds = std::min(nNow - nLastRefill, UNITS_FULL);
        nUnits = std::min(UNITS_FULL, nUnits + nSeconds * REVIEW_RATE_COUNT);
        nLastRefill = nNow;
    } else if (nNow < nLastRefill) {
        // Refilling from the old time would hold the peer back for as long
        // as the clock jumped.
        nLastRefill = nNow;
    }
    if (nUnits < UNITS_PER_REVIEW)
        return false;
    nUnits -= UNITS_PER_REVIEW;
    return true;
}
