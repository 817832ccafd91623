/*
 * Runs request-and-answer exchanges with Nostr relays over a CWebSocket and keeps the discovered
 * peers in a mutex-guarded map. An exchange sends one request, then a CRelayReader hands over the
 * answers until the awaited one, an EOSE, a cap or a failure. Lookups and pool announcements walk
 * the relay list through ForEachNostrRelay, while SeedFromRelay works on one given relay: it
 * publishes first, then runs three discoveries that share ForEachListed. A connection is marked to
 * be kept only when its exchange did not break off, since answers may still be on the way on a
 * broken one.
 */
#include "nostr/resolver.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "compat/sync.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/strencodings.h"
#include "core/timedata.h"
#include "nostr/directory.h"
#include "nostr/event.h"
#include "nostr/nostrkey.h"
#include "nostr/relaypool.h"
#include "nostr/seedpolicy.h"
#include "nostr/websocket.h"
#include "transport/address.h"
#include "transport/jsonbounds.h"

namespace {

std::atomic<int> nExchangeSeconds(RELAY_EXCHANGE_SECONDS);

CMutex cs_mrwPeers(ELock::cs_mrwPeers);
std::map<std::string, int64_t> g_mrwPeers;  // guarded by cs_mrwPeers

CMutex cs_poolHandler(ELock::cs_poolHandler);
std::function<void(const nlohmann::json&)> fnPoolHandler;  // guarded by cs_poolHandler

// The ids differ so that late answers to one closed subscription are not taken for answers to
// another on the same connection.
const char* const SUB_RESOLVE = "mrw-resolve";
const char* const SUB_RESOLVE_MANY = "mrw-resolve-many";
const char* const SUB_DISCOVER = "mrw-disc";
const char* const SUB_RELAYS = "mrw-relays";
const char* const SUB_POOLS = "mrw-pools";
// Only a request to the relay, which may send more; ForEachListed enforces its own bound.
const int DISCOVERY_LIMIT = 200;

// Reads one exchange's answers: arrays whose first element is a string,
// until a read fails, the deadline passes or the message cap is reached
// (then the exchange is broken and the connection is not to be kept).
class CRelayReader
{
public:
    explicit CRelayReader(CWebSocket& connIn)
        : conn(connIn), deadline(std::chrono::steady_clock::now() + std::chrono::seconds(RelayExchangeSeconds()))
    {
        // Next checks the clock only between messages; the connection's deadline also ends a read
        // that stalls inside one. Writes made while the reader lives, such as the CLOSE, fall
        // under it too.
        conn.SetDeadline(deadline);
    }
    // A kept connection must not carry a spent deadline into its next request, which is sent
    // before the next reader is built.
    ~CRelayReader() { conn.ClearDeadline(); }
    CRelayReader(const CRelayReader&) = delete;
    CRelayReader& operator=(const CRelayReader&) = delete;

    // Skips answers that are too deep, not JSON or not of the expected shape. False is final:
    // fBroken stays set, so later calls return at once.
    bool Next(nlohmann::json& jOut)
    {
        while (!fBroken) {
            std::string str;
            if (std::chrono::steady_clock::now() > deadline || nRead >= MAX_EXCHANGE_MESSAGES ||
                !conn.RecvText(str)) {
                fBroken = true;
                break;
            }
            // Counted before the checks below, so a stream of junk also runs into the cap.
            nRead++;
            if (!JsonNestingWithin(str, MAX_RELAY_JSON_DEPTH))
                continue;
            // With exceptions off, bad JSON yields a discarded value, which is not an array and is
            // skipped.
            jOut = nlohmann::json::parse(str, nullptr, false);
            if (jOut.is_array() && !jOut.empty() && jOut[0].is_string())
                return true;
        }
        return false;
    }

    bool Broken() const { return fBroken; }

private:
    CWebSocket& conn;
    const std::chrono::steady_clock::time_point deadline;
    size_t nRead = 0;
    bool fBroken = false;
};

bool IsMessage(const nlohmann::json& j, const char* pszType, const char* pszSub, size_t nMinSize)
{
    // Next has made sure that j[0] exists and is a string; nMinSize must be at least 2, because
    // the size test is what guards j[1].
    return j[0] == pszType && j.size() >= nMinSize && j[1] == pszSub;
}

// The event of an "EVENT" answer to pszSub, or null.
const nlohmann::json* EventOf(const nlohmann::json& j, const char* pszSub)
{
    // The pointer leads into j, so it is good only until Next overwrites j.
    if (!IsMessage(j, "EVENT", pszSub, 3) || !j[2].is_object())
        return nullptr;
    return &j[2];
}

std::string StringMember(const nlohmann::json& j, const char* pszName)
{
    return j.contains(pszName) && j.at(pszName).is_string() ? j.at(pszName).get<std::string>() : std::string();
}

bool Send(CWebSocket& conn, const nlohmann::json& j)
{
    return conn.SendText(j.dump());
}

void CloseSubscription(CWebSocket& conn, const char* pszSub)
{
    Send(conn, nlohmann::json::array({"CLOSE", pszSub}));
}

// Publishes one event of ours and reads the relay's verdict on it. True
// while the connection stays usable; *pfAccepted (when given) only when the
// relay answered "OK" with true for this event.
bool PublishEvent(CWebSocket& conn, int nKind, const NostrTags& vTags, const std::string& strContent,
                  const char* pszWhat, bool* pfAccepted = nullptr)
{
    if (pfAccepted)
        *pfAccepted = false;
    nlohmann::json event;
    // Nothing was sent, so the connection is as usable as before: a signing failure returns true
    // and leaves *pfAccepted false.
    if (!BuildSignedEvent(g_nostrKey, nKind, vTags, strContent, event))
        return true;
    if (!Send(conn, nlohmann::json::array({"EVENT", event})))
        return false;
    CRelayReader reader(conn);
    nlohmann::json j;
    while (reader.Next(j)) {
        // Notices and late answers may come in between; only the OK that names this event's id
        // ends the wait.
        if (j[0] != "OK" || j.size() < 3 || j[1] != event["id"])
            continue;
        // Anything but a JSON true counts as a refusal. A refusal still returns true, because the
        // relay answered and the exchange is complete.
        if (j[2] != true)
            OutputDebugStringF("Nostr: relay refused our %s: %s\n", pszWhat,
                               PrintableText(j.size() > 3 && j[3].is_string() ? j[3].get<std::string>() : "").c_str());
        else if (pfAccepted)
            *pfAccepted = true;
        return true;
    }
    return false;
}

// A descriptor worth dialling: it names a relay and a channel key, and is
// neither so old that its relay may be long gone (a relay can play back any
// descriptor it ever saw) nor dated ahead. Its signer is anyone, so its
// relay must be as plain as an advertised one before it is dialled, logged
// or kept (RENDEZVOUS_PENDING is not).
bool IsUsable(const Descriptor& desc)
{
    const int64_t nNow = GetTime();
    // With nNow at 1,000,000, a created from 395,200 to 1,000,600 passes. A huge created that
    // wraps in the sum fails the last test anyway.
    return IsRelayAdvertisement(desc.meeting_node) && IsChannelKeyText(desc.enc) &&
           desc.created + DESCRIPTOR_MAX_AGE >= static_cast<uint64_t>(nNow) &&
           desc.created <= static_cast<uint64_t>(nNow + EVENT_MAX_AHEAD_SECONDS);
}

// The created_at of an event: 0 when absent, -1 when not believable.
int64_t EventDate(const nlohmann::json& event, int64_t nNow)
{
    if (!event.contains("created_at"))
        return 0;
    const nlohmann::json& j = event.at("created_at");
    if (!j.is_number_integer())
        return -1;
    // A value above INT64_MAX would turn negative in get<int64_t>; clamped, it fails the
    // look-ahead test and gives -1. Negative dates pass through unchanged, and DiscoverNodes turns
    // down whatever is below 0.
    const int64_t n = j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                          ? INT64_MAX
                          : j.get<int64_t>();
    return n > nNow + EVENT_MAX_AHEAD_SECONDS ? -1 : n;
}

// Asks for the listed events of one kind and "d" tag and hands each one of
// that kind to fnEvent, up to the relay's EOSE and at most
// MAX_DISCOVERY_EVENTS; false when the exchange broke off.
bool ForEachListed(CWebSocket& conn, const char* pszSub, int nKind, const char* pszDTag,
                   const std::function<void(const nlohmann::json&)>& fnEvent)
{
    if (!Send(conn, nlohmann::json::array(
                        {"REQ", pszSub, {{"kinds", {nKind}}, {"#d", {pszDTag}}, {"limit", DISCOVERY_LIMIT}}})))
        return false;
    CRelayReader reader(conn);
    size_t nEvents = 0;
    nlohmann::json j;
    // The count is tested first, so reaching 500 events stops without another read and without
    // marking the exchange broken. Events of another kind do not count here but do use up the
    // reader's 600 messages.
    while (nEvents < MAX_DISCOVERY_EVENTS && reader.Next(j)) {
        if (IsMessage(j, "EOSE", pszSub, 2))
            break;
        const nlohmann::json* pevent = EventOf(j, pszSub);
        if (!pevent || !pevent->contains("kind") || pevent->at("kind") != nKind)
            continue;
        nEvents++;
        fnEvent(*pevent);
    }
    // EOSE ends only the stored events; without the CLOSE the relay could go on sending new ones
    // into later exchanges.
    CloseSubscription(conn, pszSub);
    return !reader.Broken();
}

// Node discovery: descriptor events of other keys.
bool DiscoverNodes(CWebSocket& conn, const std::string& strOwnKeyHex)
{
    const int64_t nNow = GetTime();
    return ForEachListed(conn, SUB_DISCOVER, NOSTR_KIND_DESCRIPTOR, MRW_DESC_DTAG, [&](const nlohmann::json& event) {
        // A missing or non-string pubkey reads as empty and fails the length test, which also fits
        // the key to vchKey: 64 hex digits make 32 bytes.
        const std::string strPubKey = StringMember(event, "pubkey");
        unsigned char vchKey[32];
        const int64_t nCreated = EventDate(event, nNow);
        // Only what a key really signed names it: a relay cannot make up
        // peers, or date them.
        if (strPubKey.size() != 64 || strPubKey == strOwnKeyHex || nCreated < 0 ||
            !HexDecode(strPubKey, vchKey, sizeof(vchKey)) || !VerifyEvent(MrwSecpContext(), event))
            return;
        MrwNoteDiscoveredPeer(Address(vchKey), nCreated);
    });
}

bool DiscoverRelays(CWebSocket& conn)
{
    return ForEachListed(conn, SUB_RELAYS, NOSTR_KIND_RELAY, MRW_RELAY_DTAG, [](const nlohmann::json& event) {
        const std::string strRelay = StringMember(event, "content");
        if (MrwAddDiscoveredRelay(strRelay))
            LogPrintCategory("nostr", "Nostr: discovered relay %s\n", strRelay.c_str());
    });
}

// Pool announcements reach the pool code only signed by the key they name.
bool DiscoverPools(CWebSocket& conn)
{
    // Working on a copy means that the lock is not held through the network reads or the handler's
    // own work. A handler replaced meanwhile still gets the rest of this exchange's events.
    std::function<void(const nlohmann::json&)> fnHandler;
    {
        std::lock_guard<CMutex> lock(cs_poolHandler);
        fnHandler = fnPoolHandler;
    }
    return ForEachListed(conn, SUB_POOLS, NOSTR_KIND_POOL, MRW_POOL_DTAG, [&](const nlohmann::json& event) {
        if (fnHandler && VerifyEvent(MrwSecpContext(), event))
            fnHandler(event);
    });
}

// One lookup exchange; fBroken tells whether the connection can be kept.
bool ResolveOn(CWebSocket& conn, const std::string& strAddr, Descriptor& descOut, bool& fBroken)
{
    fBroken = false;
    unsigned char vchKey[32];
    const secp256k1_context* ctx = MrwSecpContext();
    // Leaves fBroken false: nothing was sent, so the connection is unchanged.
    if (!ctx || !ParseAddress(strAddr, vchKey))
        return false;
    const std::string strKeyHex = HexEncode(vchKey, sizeof(vchKey));
    if (!Send(conn, nlohmann::json::array(
                        {"REQ", SUB_RESOLVE, {{"authors", {strKeyHex}}, {"kinds", {NOSTR_KIND_DESCRIPTOR}}, {"limit", 1}}}))) {
        fBroken = true;
        return false;
    }
    CRelayReader reader(conn);
    bool fFound = false;
    nlohmann::json j;
    // After a hit the loop reads on to EOSE, so that the remaining answers do not land in the next
    // exchange.
    while (reader.Next(j)) {
        if (IsMessage(j, "EOSE", SUB_RESOLVE, 2))
            break;
        const nlohmann::json* pevent = EventOf(j, SUB_RESOLVE);
        Descriptor desc;
        // Checked against the key from strAddr, not the pubkey the relay states. The first
        // descriptor that verifies wins, and descOut is untouched until then.
        if (!fFound && pevent && VerifyDescriptor(ctx, StringMember(*pevent, "content"), vchKey, desc)) {
            descOut = desc;
            fFound = true;
        }
    }
    CloseSubscription(conn, SUB_RESOLVE);
    // Both can be true at once: a descriptor found before the break stays good though its
    // connection is not to be kept.
    fBroken = reader.Broken();
    return fFound;
}

// Leases each Nostr relay in order and runs fnExchange on it until one
// returns true (done) or shutdown; an exception is printed under pszLabel
// and the next relay tried.
void ForEachNostrRelay(const char* pszLabel, const std::function<bool(CRelayLease&)>& fnExchange)
{
    for (const std::string& strUrl : vNostrRelays) {
        if (fShutdown)
            return;
        try {
            // The lease lives inside the try, so it ends before the next relay is tried, also when
            // fnExchange throws. Shutdown is looked at only between relays.
            std::unique_ptr<CRelayLease> please;
            if (LeaseRelay(strUrl, please) && fnExchange(*please))
                return;
        } catch (const std::exception& e) {
            PrintException(&e, pszLabel);
        }
    }
}

} // namespace

int RelayExchangeSeconds()
{
    return nExchangeSeconds.load();
}

void SetRelayExchangeDeadline(int nSeconds)
{
    nExchangeSeconds = nSeconds > 0 ? nSeconds : RELAY_EXCHANGE_SECONDS;
}

void SetPoolAnnouncementHandler(std::function<void(const nlohmann::json&)> fnHandler)
{
    std::lock_guard<CMutex> lock(cs_poolHandler);
    fnPoolHandler = std::move(fnHandler);
}

std::map<std::string, int64_t> MrwDiscoveredPeers()
{
    std::lock_guard<CMutex> lock(cs_mrwPeers);
    // The copy lets the caller walk the peers without the lock.
    return g_mrwPeers;
}

int GetDiscoveredPeerCount()
{
    std::lock_guard<CMutex> lock(cs_mrwPeers);
    return static_cast<int>(g_mrwPeers.size());
}

std::vector<std::string> MrwPruneStalePeers(int64_t nNow)
{
    std::vector<std::string> vGone;
    std::lock_guard<CMutex> lock(cs_mrwPeers);
    for (auto it = g_mrwPeers.begin(); it != g_mrwPeers.end();) {
        // This also drops dates too far ahead, as after the clock was set back: at nNow 100,000
        // the dates kept are 89,200 to 100,600.
        if (IsFreshPeerTime(it->second, nNow)) {
            ++it;
        } else {
            vGone.push_back(it->first);
            it = g_mrwPeers.erase(it);
        }
    }
    return vGone;
}

void MrwNoteDiscoveredPeer(const std::string& strAddr, int64_t nCreated)
{
    std::lock_guard<CMutex> lock(cs_mrwPeers);
    auto it = g_mrwPeers.find(strAddr);
    if (it != g_mrwPeers.end()) {
        // Events arrive in any order, and the maximum keeps an older one from ageing the peer.
        // This comes before the size test, so a known peer is refreshed even when the map is full.
        it->second = std::max(it->second, nCreated);
        return;
    }
    if (g_mrwPeers.size() >= MAX_DISCOVERED_PEERS) {
        // Full: a newer peer takes the place of the stalest.
        auto itOldest = std::min_element(g_mrwPeers.begin(), g_mrwPeers.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
        // A tie keeps the stored peer: if the stalest is dated 5000, a newcomer at 5000 is turned
        // away and one at 5001 replaces it.
        if (itOldest->second >= nCreated)
            return;
        g_mrwPeers.erase(itOldest);
    }
    g_mrwPeers.emplace(strAddr, nCreated);
    LogPrintCategory("nostr", "Nostr: discovered .mrw peer %s\n", strAddr.c_str());
}

bool PublishDescriptor(CWebSocket& conn)
{
    // True means that the connection is still usable, not that something was published, so
    // SeedFromRelay goes on to discovery.
    if (MrwActiveRelay().empty()) {
        LogPrintCategory("nostr", "Nostr: skipping descriptor publish, no rendezvous registered yet\n");
        return true;
    }
    const std::string strDesc = MrwLocalDescriptor();
    if (strDesc.empty())
        return true;
    return PublishEvent(conn, NOSTR_KIND_DESCRIPTOR, {{"d", MRW_DESC_DTAG}}, strDesc, "descriptor");
}

bool ResolveDescriptor(CWebSocket& conn, const std::string& strAddr, Descriptor& descOut)
{
    // The caller gets a descriptor that is verified but not tested by IsUsable, so it may be old
    // or name RENDEZVOUS_PENDING.
    bool fBroken = false;
    return ResolveOn(conn, strAddr, descOut, fBroken);
}

bool MrwResolve(const std::string& strAddr, std::string& strMeetingOut, unsigned char* pchEncOut)
{
    if (!EnsureNostrKey())
        return false;
    bool fResolved = false;
    ForEachNostrRelay("MrwResolve", [&](CRelayLease& lease) {
        Descriptor desc;
        bool fBroken = false;
        const bool fFound = ResolveOn(lease.Conn(), strAddr, desc, fBroken);
        lease.SetKeep(!fBroken);
        // A descriptor that verifies but is too old, say, sends the search on to the next relay.
        // pchEncOut must have room for 32 bytes.
        if (fFound && IsUsable(desc) && HexDecode(desc.enc, pchEncOut, 32)) {
            strMeetingOut = desc.meeting_node;
            fResolved = true;
        }
        return fResolved;
    });
    return fResolved;
}

bool MrwResolveMany(const std::vector<std::string>& vAddrs, std::map<std::string, MrwResolvedPeer>& mapOut)
{
    const secp256k1_context* ctx = EnsureNostrKey() ? MrwSecpContext() : nullptr;
    if (!ctx)
        return false;
    // Unresolved: key hex -> address.
    std::map<std::string, std::string> mapWanted;
    // Addresses that do not parse are left out; those with the same key share one entry, under the
    // last one given.
    for (const std::string& strAddr : vAddrs) {
        unsigned char vchKey[32];
        if (ParseAddress(strAddr, vchKey))
            mapWanted[HexEncode(vchKey, sizeof(vchKey))] = strAddr;
    }
    if (mapWanted.empty())
        return false;
    bool fAny = false;
    ForEachNostrRelay("MrwResolveMany", [&](CRelayLease& lease) {
        CWebSocket& conn = lease.Conn();
        nlohmann::json jAuthors = nlohmann::json::array();
        // Only keys still unresolved are asked for: if the first relay settles 2 of 3, the second
        // gets 1 author and limit 1.
        for (const auto& wanted : mapWanted)
            jAuthors.push_back(wanted.first);
        if (!Send(conn, nlohmann::json::array({"REQ", SUB_RESOLVE_MANY,
                                               {{"authors", jAuthors},
                                                {"kinds", {NOSTR_KIND_DESCRIPTOR}},
                                                {"limit", mapWanted.size()}}})))
            return false;
        CRelayReader reader(conn);
        nlohmann::json j;
        while (reader.Next(j)) {
            if (IsMessage(j, "EOSE", SUB_RESOLVE_MANY, 2))
                break;
            const nlohmann::json* pevent = EventOf(j, SUB_RESOLVE_MANY);
            if (!pevent)
                continue;
            // The stated pubkey only picks the entry; the descriptor must still verify for that
            // wanted key.
            auto it = mapWanted.find(StringMember(*pevent, "pubkey"));
            unsigned char vchKey[32];
            Descriptor desc;
            MrwResolvedPeer peer;
            if (it == mapWanted.end() || !HexDecode(it->first, vchKey, sizeof(vchKey)) ||
                !VerifyDescriptor(ctx, StringMember(*pevent, "content"), vchKey, desc) || !IsUsable(desc) ||
                !HexDecode(desc.enc, peer.enc, sizeof(peer.enc)))
                continue;
            peer.meeting_node = desc.meeting_node;
            mapOut[it->second] = peer;
            // Erased only after its address was used above. A later event for the same key then
            // finds no entry, so the first usable descriptor wins.
            mapWanted.erase(it);
            fAny = true;
        }
        CloseSubscription(conn, SUB_RESOLVE_MANY);
        lease.SetKeep(!reader.Broken());
        return mapWanted.empty();
    });
    // True can stand for a partial result, so the caller has to look in mapOut for each address.
    return fAny;
}

bool MrwPublishPoolAnnouncement(const std::string& strContent, const NostrTags& vExtraTags)
{
    if (!EnsureNostrKey())
        return false;
    NostrTags vTags = {{"d", MRW_POOL_DTAG}};
    vTags.insert(vTags.end(), vExtraTags.begin(), vExtraTags.end());
    bool fAny = false;
    ForEachNostrRelay("MrwPublishPoolAnnouncement", [&](CRelayLease& lease) {
        bool fAccepted = false;
        if (PublishEvent(lease.Conn(), NOSTR_KIND_POOL, vTags, strContent, "pool announcement", &fAccepted))
            lease.SetKeep(true);
        fAny = fAny || fAccepted;
        // False sends ForEachNostrRelay on to the next relay even after one has accepted. An
        // acceptance followed by a refusal still leaves fAny true.
        return false;
    });
    return fAny;
}

bool SeedFromRelay(const CNostrKey& key, const std::string& strUrl)
{
    CWebSocket* pconn = GetRelayConn(strUrl);
    if (!pconn)
        return false;
    auto please = std::make_unique<CRelayLease>(*pconn);
    if (!pconn->IsConnected()) {
        if (!pconn->Connect(strUrl, RELAY_CONNECT_SECONDS))
            return false;
        LogPrintCategory("nostr", "Nostr: connected to %s\n", strUrl.c_str());
    }
    CWebSocket& conn = please->Conn();
    if (!PublishDescriptor(conn))
        return false;
    if (!strMrwAnnounceRelay.empty() &&
        !PublishEvent(conn, NOSTR_KIND_RELAY, {{"d", MRW_RELAY_DTAG}}, strMrwAnnounceRelay, "relay advertisement"))
        return false;
    // key serves only to leave out our own descriptor; PublishEvent signs with g_nostrKey, so the
    // two must be the same key for that to work.
    const std::string strOwnKeyHex = HexEncode(key.vchIdentityPublic, sizeof(key.vchIdentityPublic));
    // The first discovery that breaks off ends the pass, since the others need the same
    // connection; what was learned before stays recorded.
    if (!DiscoverNodes(conn, strOwnKeyHex) || !DiscoverRelays(conn) || !DiscoverPools(conn))
        return false;
    please->SetKeep(true);
    return true;
}
