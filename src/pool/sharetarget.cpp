/*
 * Converts between share difficulties and 256-bit targets and gives shares their weight. Targets
 * and weights pass the difficulty through the same UsableDifficulty, so a share is credited for
 * the difficulty its target was made from.
 */
#include "pool/sharetarget.h"

#include <cmath>

#include "chain/chainparams.h"
#include "core/bignum.h"

namespace {

// The scale of the divisor: difficulties are honoured to 1/65,536.
const double TARGET_SCALE = 65536.0;

double UsableDifficulty(double dDifficulty)
{
    // Zero, negative and NaN all become difficulty 1.
    if (!(dDifficulty > 0))
        return 1.0;
    return dDifficulty > POOL_MAX_DIFFICULTY ? POOL_MAX_DIFFICULTY : dDifficulty;
}

// The number's value, rounded to a double.
double ToDouble(const uint256& n)
{
    double d = 0;
    // Starts at the last byte, the most significant: 2 at index 1 and 5 at index 0 give 517.
    for (unsigned int i = uint256::size(); i-- > 0;)
        d = d * 256.0 + n.begin()[i];
    return d;
}

CBigNum AllOnes256()
{
    return (CBigNum(1) << 256) - CBigNum(1);
}

} // namespace

uint256 ShareTargetFromDifficulty(double dDifficulty, const CBigNum& bnDiff1)
{
    // Difficulty 2.5 gives 163,840, and 65,536 / 163,840 makes the target the difficulty-1 target
    // divided by 2.5.
    const uint64 nDivisor = static_cast<uint64>(std::floor(TARGET_SCALE * UsableDifficulty(dDifficulty)));
    // Below 1/65,536 the divisor floors to zero, so the easiest target stands in for the division.
    if (nDivisor == 0)
        return AllOnes256().getuint256();
    const CBigNum bnTarget = bnDiff1 * CBigNum(static_cast<uint64>(TARGET_SCALE)) / CBigNum(nDivisor);
    if (bnTarget > AllOnes256())
        return AllOnes256().getuint256();
    return bnTarget.getuint256();
}

uint256 ShareTargetFromDifficulty(double dDifficulty)
{
    return ShareTargetFromDifficulty(dDifficulty, bnProofOfWorkLimit);
}

double DifficultyOfTarget(const uint256& hashTarget, const CBigNum& bnDiff1)
{
    if (hashTarget == 0)
        return POOL_MAX_DIFFICULTY;
    // Both as doubles: 53 bits of each are plenty for a ratio.
    const double dDifficulty = ToDouble(bnDiff1.getuint256()) / ToDouble(hashTarget);
    if (dDifficulty < POOL_MIN_DIFFICULTY)
        return POOL_MIN_DIFFICULTY;
    return dDifficulty > POOL_MAX_DIFFICULTY ? POOL_MAX_DIFFICULTY : dDifficulty;
}

double DifficultyOfTarget(const uint256& hashTarget)
{
    return DifficultyOfTarget(hashTarget, bnProofOfWorkLimit);
}

uint64 ShareWeight(double dDifficulty)
{
    const double dWeight = std::floor(UsableDifficulty(dDifficulty) * SHARE_WEIGHT_PER_DIFFICULTY);
    // At least 1, so a tiny difficulty still earns credit.
    return dWeight < 1 ? 1 : static_cast<uint64>(dWeight);
}
