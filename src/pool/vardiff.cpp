/*
 * Steers one session's share difficulty by the pace of its valid shares. Restart opens a window,
 * OnValidShare fills it and retargets once it is full, and CheckStall steps down if it stays
 * empty. CapAt lowers the difficulty without touching the window.
 */
#include "pool/vardiff.h"

#include <algorithm>

#include "pool/sharetarget.h"

namespace {

double Clamp(double d, double dCeiling)
{
    // The floor wins over a lower ceiling: a ceiling of 0.0005 still gives 0.001.
    const double dHigh = std::max(POOL_MIN_DIFFICULTY, std::min(POOL_MAX_DIFFICULTY, dCeiling));
    return std::min(dHigh, std::max(POOL_MIN_DIFFICULTY, d));
}

} // namespace

void CVardiff::Restart(int64 nNow, double dCeiling)
{
    dDifficulty = Clamp(1.0, dCeiling);
    nWindowStart = nNow;
    nWindowShares = 0;
}

CVardiff::CRetarget CVardiff::OnValidShare(int64 nNow, double dCeiling)
{
    CRetarget retarget;
    nWindowShares++;
    if (nWindowShares < VARDIFF_RETARGET_SHARES)
        return retarget;
    retarget.fDecided = true;
    // At least one second, so shares arriving within the same second cannot make the ratio 0 and
    // the division below unbounded.
    const int64 nElapsed = std::max<int64>(1, nNow - nWindowStart);
    retarget.dSecondsPerShare = static_cast<double>(nElapsed) / static_cast<double>(nWindowShares);
    const double dRatio = retarget.dSecondsPerShare / VARDIFF_TARGET_SECONDS;
    if (dRatio < VARDIFF_RATIO_LOW || dRatio > VARDIFF_RATIO_HIGH) {
        // Five shares in 25 s are 5 s each, a ratio of 1/3, so difficulty 2 becomes 6.
        const double dNew = Clamp(dDifficulty / dRatio, dCeiling);
        // Outside the band the step is at least 1.5-fold, so this test rejects only steps that
        // Clamp cut short.
        if (dNew / dDifficulty > VARDIFF_MIN_CHANGE || dDifficulty / dNew > VARDIFF_MIN_CHANGE) {
            dDifficulty = dNew;
            retarget.fChanged = true;
        }
    }
    nWindowStart = nNow;
    nWindowShares = 0;
    return retarget;
}

bool CVardiff::CapAt(double dCeiling)
{
    const double dCapped = Clamp(dDifficulty, dCeiling);
    if (!(dCapped < dDifficulty))
        return false;
    dDifficulty = dCapped;
    return true;
}

CVardiff::EStall CVardiff::CheckStall(int64 nNow)
{
    if (nWindowStart == 0 || nWindowShares > 0 || nNow - nWindowStart <= VARDIFF_STALL_AFTER_SECONDS)
        return EStall::None;
    // Restarting makes each further step wait out a whole stall period again.
    nWindowStart = nNow;
    const double dNew = std::max(POOL_MIN_DIFFICULTY, dDifficulty * VARDIFF_STALL_STEP);
    if (dNew < dDifficulty) {
        dDifficulty = dNew;
        return EStall::Lowered;
    }
    return EStall::AtFloor;
}
