/*
 * Pure functions over numbers and text, with no shared state: both back-offs go through
 * DoublingBackoff with their own cap, and the resolver uses the advertisement and freshness tests.
 */
#include "nostr/seedpolicy.h"

#include <algorithm>

namespace {

const int MAX_CONNECTED_FOR_DIALS = 23;

// 30 × 2^(f−1), capped, without overflowing for large f.
int64_t DoublingBackoff(int nFailures, int64_t nCap)
{
    // Three failures double twice, 30 to 120. With cap 900, 480 becomes 960 and is cut to 900.
    // Counts below 1 give 30.
    int64_t nSeconds = 30;
    for (int i = 1; i < nFailures && nSeconds < nCap; i++)
        nSeconds *= 2;
    return std::min(nSeconds, nCap);
}

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

} // namespace

int64_t RelayBackoffSeconds(int nFailures)
{
    return DoublingBackoff(nFailures, 900);
}

int64_t PeerBackoffSeconds(int nFailures)
{
    return DoublingBackoff(nFailures, 21600);
}

CDialTargets DialTargets(int nNodes)
{
    CDialTargets targets;
    if (nNodes > MAX_CONNECTED_FOR_DIALS)
        return targets;
    if (nNodes <= 12) {
        targets.nWant = 12;
        targets.nExplore = 3;
    } else {
        targets.nWant = 24 - nNodes;
        // At 17 nodes, 7 are wanted: 21 / 10 gives 2 to explore, 5 main. At 18, 6 are wanted: 18
        // is below 20, so 1 and 5.
        targets.nExplore = 3 * targets.nWant >= 20 ? 3 * targets.nWant / 10 : 1;
    }
    targets.nMain = targets.nWant - targets.nExplore;
    return targets;
}

bool IsRelayAdvertisement(const std::string& str)
{
    if (str.size() > 100)
        return false;
    const size_t nColon = str.rfind(':');
    if (nColon == std::string::npos || nColon == 0 || nColon + 1 == str.size())
        return false;
    const std::string strPort = str.substr(nColon + 1);
    if (strPort.size() > 5 || strPort.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // The length and digit tests above keep std::stol from throwing.
    const long nPort = std::stol(strPort);
    if (nPort < 1 || nPort > 65535)
        return false;
    return std::all_of(str.begin(), str.begin() + static_cast<long>(nColon), IsHostChar);
}

bool IsFreshPeerTime(int64_t nCreatedAt, int64_t nNow)
{
    return nCreatedAt >= nNow - PEER_FRESH_SECONDS && nCreatedAt <= nNow + EVENT_MAX_AHEAD_SECONDS;
}
