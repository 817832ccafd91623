#include "pool/round.h"

void CPoolRound::AddShare(const std::string& strAddress, uint64 nWeight)
{
    const bool fRoom = roundShares.size() < MAX_ROUND_ADDRESSES || roundShares.count(strAddress) != 0;
    CAddressShares& shares = roundShares[fRoom ? strAddress : std::string()];
    shares.nShares++;
    // Saturating: a round never weighs 2^64 thousandths of difficulty, but
    // the sum must not wrap if one did.
    shares.nWeight = nWeight > UINT64_MAX - shares.nWeight ? UINT64_MAX : shares.nWeight + nWeight;
    nRoundTotal++;
}

void CPoolRound::Clear()
{
    roundShares.clear();
    nRoundTotal = 0;
}

std::map<std::string, uint64> CPoolRound::Weights() const
{
    std::map<std::string, uint64> mapWeights;
    for (const auto& [strAddress, shares] : roundShares)
        mapWeights[strAddress] = shares.nWeight;
    return mapWeights;
}
