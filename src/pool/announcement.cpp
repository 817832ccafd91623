/*
 * Turns pool announcements into JSON and back, and keeps the believed ones in memory, one per
 * address. An incoming event goes through the installed handler to HandlePoolAnnouncement, which
 * has ParsePoolAnnouncement check content, date and signer before it takes cs_discoveredPools and
 * touches the map. Stale entries are dropped when an unlisted pool arrives or the list is asked
 * for. Signatures are not checked here: the pubkey is only compared with the address, so an event
 * must be verified before it arrives.
 */
#include "pool/announcement.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/strencodings.h"
#include "core/timedata.h"
#include "nostr/resolver.h"
#include "nostr/seedpolicy.h"
#include "transport/address.h"
#include "transport/jsonbounds.h"

namespace {

// The content is one flat object.
const unsigned int MAX_CONTENT_DEPTH = 2;

// The first of pszName, pszFallback that is a string; empty otherwise.
std::string TextMember(const nlohmann::json& j, const char* pszName, const char* pszFallback)
{
    // The first name present decides, whatever its type: {"mrw": 5, "address": "x"} gives an empty
    // string, not "x".
    for (const char* psz : {pszName, pszFallback}) {
        const auto it = j.find(psz);
        if (it != j.end())
            return it->is_string() ? it->get<std::string>() : std::string();
    }
    return std::string();
}

// Takes the first name present, as TextMember does, but allows a null fallback for members with no
// second name. A wrong type or a non-finite value reads as 0; a negative number passes through.
double NumberMember(const nlohmann::json& j, const char* pszName, const char* pszFallback)
{
    for (const char* psz : {pszName, pszFallback}) {
        if (!psz)
            continue;
        const auto it = j.find(psz);
        if (it == j.end())
            continue;
        const double d = it->is_number() ? it->get<double>() : 0;
        return std::isfinite(d) ? d : 0;
    }
    return 0;
}

int32_t CountMember(const nlohmann::json& j, const char* pszName)
{
    const auto it = j.find(pszName);
    if (it == j.end() || !it->is_number_integer())
        return 0;
    // Unsigned values are handled first, since reading them as int64_t could wrap:
    // 18446744073709551615 would become -1 and pass the range check below.
    if (it->is_number_unsigned())
        return it->get<uint64_t>() <= INT32_MAX ? static_cast<int32_t>(it->get<uint64_t>()) : 0;
    const int64_t n = it->get<int64_t>();
    return n >= INT32_MIN && n <= INT32_MAX ? static_cast<int32_t>(n) : 0;
}

// Whether the address is the canonical text of the key that signed the
// event: one pool, one entry, however else its name could be spelt.
bool SignedByThePool(const nlohmann::json& event, const std::string& strAddress)
{
    unsigned char vchKey[32];
    const auto it = event.find("pubkey");
    // The length test comes first, so no oversized text is decoded. Encoding the key again and
    // comparing rejects other spellings of one address, which would otherwise become separate map
    // keys.
    return strAddress.size() <= MAX_POOL_ADDRESS && ParseAddress(strAddress, vchKey) &&
           Address(vchKey) == strAddress && it != event.end() && it->is_string() &&
           it->get<std::string>() == HexEncode(vchKey, sizeof(vchKey));
}

// The event's date: 0 when it has none (never stale), -1 when it is not a
// positive number of seconds.
int64 EventDate(const nlohmann::json& event)
{
    const auto it = event.find("created_at");
    if (it == event.end())
        return 0;
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX))
        return -1;
    const int64 n = it->get<int64>();
    return n > 0 ? n : -1;
}

} // namespace

std::string PoolAnnouncementContent(const MrwPoolAnnouncement& announcement)
{
    const nlohmann::json j = {{"blocks", announcement.blocks},   {"dashboard_url", announcement.dashboardUrl},
                              {"fee_pct", announcement.feePct}, {"hashrate", announcement.hashrate},
                              {"miners", announcement.miners},  {"mrw", announcement.address},
                              {"name", announcement.name}};
    // Invalid UTF-8 in a name or URL is replaced instead of making dump throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ParsePoolAnnouncement(const nlohmann::json& event, int64 nNow, MrwPoolAnnouncement& announcement)
{
    const auto itContent = event.find("content");
    if (!event.is_object() || itContent == event.end() || !itContent->is_string())
        return false;
    const std::string& strContent = itContent->get_ref<const std::string&>();
    if (!JsonNestingWithin(strContent, MAX_CONTENT_DEPTH))
        return false;
    const nlohmann::json j = nlohmann::json::parse(strContent, nullptr, false);
    if (!j.is_object())
        return false;
    // Filled apart from the caller's object, which stays untouched when the event is refused.
    MrwPoolAnnouncement read;
    read.address = TextMember(j, "mrw", "address");
    read.name = TextMember(j, "name", "pool_name");
    read.dashboardUrl = TextMember(j, "dashboard_url", "dashboard");
    read.feePct = NumberMember(j, "fee_pct", "fee");
    read.miners = CountMember(j, "miners");
    read.blocks = CountMember(j, "blocks");
    read.hashrate = NumberMember(j, "hashrate", nullptr);
    read.updated = EventDate(event);
    // With a lifetime of 180 and nNow at 1000, a date of 820 passes and 819 is refused. An undated
    // event reads as 0 and skips the staleness test.
    if (read.updated < 0 || read.updated > nNow + EVENT_MAX_AHEAD_SECONDS ||
        (read.updated > 0 && nNow - read.updated > POOL_ANNOUNCEMENT_LIFETIME))
        return false;
    // A date ahead counts as now: it must not outrank or outlast others.
    read.updated = std::min(read.updated, nNow);
    if (read.address.empty() || read.name.empty() || read.name.size() > MAX_POOL_NAME ||
        read.dashboardUrl.size() > MAX_POOL_DASHBOARD_URL || !SignedByThePool(event, read.address))
        return false;
    announcement = std::move(read);
    return true;
}

bool CPoolDirectory::HandlePoolAnnouncement(const nlohmann::json& event, int64 nNow)
{
    MrwPoolAnnouncement announcement;
    if (!ParsePoolAnnouncement(event, nNow, announcement))
        return false;
    bool fNew = false;
    {
        std::lock_guard<CMutex> lock(cs_discoveredPools);
        const auto it = g_discoveredPools.find(announcement.address);
        if (it != g_discoveredPools.end()) {
            // Only a strictly newer held entry wins; an equal date is overwritten, so a held 1000
            // gives way to another 1000 but not to 999.
            if (it->second.updated > announcement.updated)
                return false;
            it->second = announcement;
            return true;
        }
        // Stale entries go first, so that a live pool is not evicted while dead ones take up room.
        PruneLocked(nNow);
        if (g_discoveredPools.size() >= MAX_DISCOVERED_POOLS) {
            // Room only by replacing the oldest, and only for a newer one.
            const auto itOldest = std::min_element(
                g_discoveredPools.begin(), g_discoveredPools.end(),
                [](const auto& a, const auto& b) { return a.second.updated < b.second.updated; });
            // A tie is refused too, so a burst of pools sharing one date cannot push each other
            // out. An undated announcement counts as 0 and therefore never evicts another.
            if (itOldest->second.updated >= announcement.updated)
                return false;
            g_discoveredPools.erase(itOldest);
        }
        g_discoveredPools.emplace(announcement.address, announcement);
        fNew = true;
    }
    if (fNew)
        LogPrintCategory("pool", "[pool] learned of pool \"%s\" at %s\n", PrintableText(announcement.name).c_str(),
                         announcement.address.c_str());
    return true;
}

std::vector<MrwPoolAnnouncement> CPoolDirectory::MrwGetPoolAnnouncements(int64 nNow)
{
    std::vector<MrwPoolAnnouncement> vAnnouncements;
    {
        std::lock_guard<CMutex> lock(cs_discoveredPools);
        PruneLocked(nNow);
        for (const auto& entry : g_discoveredPools)
            vAnnouncements.push_back(entry.second);
    }
    // Sorted on the copy, outside the lock. Equal dates keep the map's address order, and undated
    // pools, at 0, come last.
    std::stable_sort(vAnnouncements.begin(), vAnnouncements.end(),
                     [](const MrwPoolAnnouncement& a, const MrwPoolAnnouncement& b) { return a.updated > b.updated; });
    return vAnnouncements;
}

void CPoolDirectory::PruneLocked(int64 nNow)
{
    // erase returns the next iterator, so the loop advances by hand only when it keeps an entry.
    for (auto it = g_discoveredPools.begin(); it != g_discoveredPools.end();) {
        if (it->second.updated > 0 && nNow - it->second.updated > POOL_ANNOUNCEMENT_LIFETIME)
            it = g_discoveredPools.erase(it);
        else
            ++it;
    }
}

CPoolDirectory& NodePoolDirectory()
{
    // Built on the first call; the language makes the initialization happen once even when threads
    // race.
    static CPoolDirectory directory;
    return directory;
}

void InstallPoolAnnouncementHandler()
{
    SetPoolAnnouncementHandler(
        [](const nlohmann::json& event) { NodePoolDirectory().HandlePoolAnnouncement(event, GetTime()); });
}

void MrwGetPoolAnnouncements(std::vector<MrwPoolAnnouncement>& vAnnouncements)
{
    vAnnouncements = NodePoolDirectory().MrwGetPoolAnnouncements(GetTime());
}
