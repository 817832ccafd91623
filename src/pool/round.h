// The shares of the current round, per payout address: how many (shown) and
// how much work they showed (paid). A round starts empty and ends when a
// block the pool found is accepted.
#pragma once

#include <map>
#include <string>

#include "core/types.h"

// Payout addresses one round keeps apart; shares for further new addresses
// count under the empty address, which is never paid (its part stays with
// the operator). An honest pool has a few thousand.
static const size_t MAX_ROUND_ADDRESSES = 100000;

struct CAddressShares {
    uint64 nShares = 0;
    uint64 nWeight = 0;
};

// Owned by the pool's event loop; not locked.
class CPoolRound
{
public:
    // Counts one valid share of nWeight for strAddress (invalid and empty
    // addresses included).
    void AddShare(const std::string& strAddress, uint64 nWeight);
    void Clear();

    const std::map<std::string, CAddressShares>& Shares() const { return roundShares; }
    // Address → weight, what the split takes.
    std::map<std::string, uint64> Weights() const;
    uint64 TotalShares() const { return nRoundTotal; }

private:
    std::map<std::string, CAddressShares> roundShares;
    uint64 nRoundTotal = 0;
};
