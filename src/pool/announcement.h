// Pool announcements: an operator's pool advertised on the Nostr relays,
// and the pools this node has seen advertised, for the window to list. An
// announcement is believed only from the pool's own key, and only while it
// is recent.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/sync.h"
#include "core/types.h"

struct MrwPoolAnnouncement {
    std::string address;
    std::string name;
    std::string dashboardUrl;
    double feePct = 0;
    int32_t miners = 0;
    int32_t blocks = 0;
    double hashrate = 0;
    // Seconds since 1970: when published, or the event's "created_at".
    int64 updated = 0;
};

// How long an announcement stays listed after it was made.
static const int64 POOL_ANNOUNCEMENT_LIFETIME = 180;
// Pools kept at once; a flood of made-up pools replaces the oldest.
static const size_t MAX_DISCOVERED_POOLS = 500;
// Longest address, name and dashboard address believed.
static const size_t MAX_POOL_ADDRESS = 64;
static const size_t MAX_POOL_NAME = 64;
static const size_t MAX_POOL_DASHBOARD_URL = 256;

// The content of the announcement event: compact JSON, members in key order.
std::string PoolAnnouncementContent(const MrwPoolAnnouncement& announcement);

// Reads the announcement a verified event carries, with the fallbacks older
// pools write ("address", "pool_name", "dashboard", "fee"). False when it
// is none this node believes: content that is not a JSON object, an empty
// or oversized address or name, an oversized dashboard address, an address
// that is not the canonical text of the event's author's key, a date that
// is not a positive integer, is already stale at nNow or lies more than
// EVENT_MAX_AHEAD_SECONDS after it. A date ahead reads as nNow. Numbers
// out of their range read as 0.
bool ParsePoolAnnouncement(const nlohmann::json& event, int64 nNow, MrwPoolAnnouncement& announcement);

// The pools this node has seen announced. Every member may be called from
// any thread.
class CPoolDirectory
{
public:
    // Keeps the announcement of event unless one at least as new is held
    // for that pool; logs a pool seen for the first time. False when the
    // event was not taken.
    bool HandlePoolAnnouncement(const nlohmann::json& event, int64 nNow);
    // The live announcements, newest first; stale ones (made more than
    // POOL_ANNOUNCEMENT_LIFETIME before nNow) are forgotten. An
    // announcement without a date never goes stale.
    std::vector<MrwPoolAnnouncement> MrwGetPoolAnnouncements(int64 nNow);

private:
    // Forgets stale entries; caller holds cs_discoveredPools.
    void PruneLocked(int64 nNow);

    CMutex cs_discoveredPools{ELock::cs_discoveredPools};
    std::map<std::string, MrwPoolAnnouncement> g_discoveredPools; // guarded by cs_discoveredPools
};

// The node's one directory, fed by the seeding loop through the handler
// InstallPoolAnnouncementHandler puts in place (on every node).
CPoolDirectory& NodePoolDirectory();
void InstallPoolAnnouncementHandler();
void MrwGetPoolAnnouncements(std::vector<MrwPoolAnnouncement>& vAnnouncements);
