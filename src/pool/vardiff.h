// Variable share difficulty: keeps each session near one share every 15 s
// whatever its speed, so the pool hashes a small, steady amount per session,
// and lowers the difficulty of a session that goes silent.
#pragma once

#include "core/types.h"

static const int VARDIFF_TARGET_SECONDS = 15;
// A retarget needs at least this many shares in its window.
static const uint64 VARDIFF_RETARGET_SHARES = 5;
// The seconds-per-share ratio band inside which nothing changes.
static const double VARDIFF_RATIO_LOW = 2.0 / 3.0;
static const double VARDIFF_RATIO_HIGH = 1.5;
// A new difficulty is applied only when it differs by more than this factor.
static const double VARDIFF_MIN_CHANGE = 1.1;
// A window without a share for more than this many seconds is a stall.
static const int64 VARDIFF_STALL_AFTER_SECONDS = 44;
static const double VARDIFF_STALL_STEP = 0.25;

// One session's difficulty and its current window. Owned by the session,
// used on the event loop's thread only.
class CVardiff
{
public:
    double dDifficulty = 1.0;
    int64 nWindowStart = 0; // 0: no window yet (the session is not authorized)
    uint64 nWindowShares = 0;

    // Authorization: difficulty 1 (or dCeiling when that is lower) and a
    // new window at nNow.
    void Restart(int64 nNow, double dCeiling);

    struct CRetarget {
        bool fDecided = false; // the window was full: it restarts
        bool fChanged = false; // dDifficulty changed
        double dSecondsPerShare = 0;
    };
    // Counts a valid share at nNow and, once the window holds enough, decides
    // on a new difficulty within [POOL_MIN_DIFFICULTY, min(POOL_MAX_DIFFICULTY,
    // dCeiling)]; dCeiling is the difficulty of the job's block.
    CRetarget OnValidShare(int64 nNow, double dCeiling);

    // Lowers the difficulty to dCeiling (a new job's block difficulty) when
    // it is above; true when it changed.
    bool CapAt(double dCeiling);

    enum class EStall { None, Lowered, AtFloor };
    // The check each event-loop pass makes on an authorized session: a
    // window older than the stall limit without a share lowers the
    // difficulty by the stall step, down to the floor; either way the
    // window restarts.
    EStall CheckStall(int64 nNow);
};
