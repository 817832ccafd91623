/*
 * Holds the active relay and the set of discovered relays, each behind its own lock, and combines
 * them with the node's keys and the configured relays. Getters return copies, so callers work
 * without a lock, and no function here holds both locks at once.
 */
#include "nostr/directory.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "compat/sync.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "nostr/nostrkey.h"
#include "nostr/seedpolicy.h"
#include "transport/address.h"
#include "transport/descriptor.h"

namespace {

CMutex cs_activeRelay(ELock::cs_activeRelay);
std::string strMrwActiveRelay;  // guarded by cs_activeRelay

CMutex cs_discoveredRelays(ELock::cs_discoveredRelays);
std::set<std::string> g_discoveredRelays;  // guarded by cs_discoveredRelays

} // namespace

std::string MrwLocalAddress()
{
    if (!EnsureNostrKey())
        return std::string();
    return Address(g_nostrKey.vchIdentityPublic);
}

std::string MrwLocalDescriptor()
{
    // Copying the relay first releases cs_activeRelay before EnsureNostrKey, which may take
    // cs_nostrKey and read key files.
    const std::string strRelay = MrwActiveRelay();
    if (strRelay.empty() || !EnsureNostrKey())
        return std::string();
    return SignDescriptor(g_nostrKey.Context(), g_nostrKey.vchIdentitySecret,
                          HexEncode(g_nostrKey.vchChannelPublic, sizeof(g_nostrKey.vchChannelPublic)), strRelay,
                          static_cast<uint64_t>(GetTime()));
}

std::string MrwActiveRelay()
{
    std::lock_guard<CMutex> lock(cs_activeRelay);
    return strMrwActiveRelay;
}

void MrwSetActiveRelay(const std::string& strRelay)
{
    std::lock_guard<CMutex> lock(cs_activeRelay);
    strMrwActiveRelay = strRelay;
}

std::vector<std::string> MrwDiscoveredRelays()
{
    std::lock_guard<CMutex> lock(cs_discoveredRelays);
    return std::vector<std::string>(g_discoveredRelays.begin(), g_discoveredRelays.end());
}

std::vector<std::string> MrwAllRelays()
{
    std::vector<std::string> vRelays = vMrwMeetingRelays;
    // A relay that is both configured and discovered appears once, at its configured place.
    for (const std::string& strRelay : MrwDiscoveredRelays())
        if (std::find(vRelays.begin(), vRelays.end(), strRelay) == vRelays.end())
            vRelays.push_back(strRelay);
    return vRelays;
}

bool MrwAddDiscoveredRelay(const std::string& strRelay)
{
    if (!IsRelayAdvertisement(strRelay))
        return false;
    // One lock spans the size test and the insertion, so two threads cannot both take the last
    // place. When the set is full, even a known relay gets false.
    std::lock_guard<CMutex> lock(cs_discoveredRelays);
    if (g_discoveredRelays.size() >= MAX_DISCOVERED_RELAYS)
        return false;
    return g_discoveredRelays.insert(strRelay).second;
}
