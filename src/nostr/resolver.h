// The exchanges with Nostr relays: publishing the own descriptor and relay
// advertisement, looking descriptors up by .mrw address, and one seeding
// pass that learns other nodes, rendezvous relays and pools.
//
// Every relay is hostile until checked. Each exchange has a deadline and a
// cap on the messages it reads; messages nested deeper than 16 are not
// parsed; answers to other subscriptions are ignored; events dated further
// ahead than a clock can drift are skipped; descriptors are used only once
// they verify for the key that was looked up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nostr/event.h"
#include "transport/descriptor.h"

class CNostrKey;
class CWebSocket;

// Bounds of one exchange with one relay.
static const int RELAY_EXCHANGE_SECONDS = 20;
// The exchange deadline in force: RELAY_EXCHANGE_SECONDS unless changed, from
// now on, by SetRelayExchangeDeadline (nSeconds <= 0: back to the default).
// Tests of relays that stall wait out a short one.
int RelayExchangeSeconds();
void SetRelayExchangeDeadline(int nSeconds);
static const size_t MAX_EXCHANGE_MESSAGES = 600;
static const unsigned int MAX_RELAY_JSON_DEPTH = 16;
// Events one seeding subscription (nodes, relays or pools) reads at most.
static const size_t MAX_DISCOVERY_EVENTS = 500;
// Older descriptors are not dialled: nodes publish theirs every minute.
static const uint64_t DESCRIPTOR_MAX_AGE = 7 * 24 * 60 * 60;
// A descriptor naming no reachable relay.
static const char* const RENDEZVOUS_PENDING = "rendezvous-pending";

struct MrwResolvedPeer {
    std::string meeting_node;
    unsigned char enc[32] = {};
};

// Publishes the own descriptor on conn (nothing, with a log line, while no
// relay is active) and reads the relay's answer, logging a refusal. False
// only when sending failed.
bool PublishDescriptor(CWebSocket& conn);

// Asks conn for the newest descriptor of strAddr; true with it verified.
bool ResolveDescriptor(CWebSocket& conn, const std::string& strAddr, Descriptor& descOut);

// Asks the Nostr relays in order until one has a usable descriptor of
// strAddr: its relay and channel key.
bool MrwResolve(const std::string& strAddr, std::string& strMeetingOut, unsigned char* pchEncOut);

// Looks up many addresses at once over the Nostr relays in order; true when
// any was resolved.
bool MrwResolveMany(const std::vector<std::string>& vAddrs, std::map<std::string, MrwResolvedPeer>& mapOut);

// One seeding exchange with the relay at strUrl: publishes the own
// descriptor (and relay advertisement, with /announcerelay), then learns
// node addresses, rendezvous relays and pool announcements. False when the
// relay could not be reached or the exchange broke off.
bool SeedFromRelay(const CNostrKey& key, const std::string& strUrl);

// Publishes a pool announcement (its content and tags beyond the "d" tag)
// on every Nostr relay; true when any relay answered that it took it (an
// "OK" with true), not merely when one was reached.
bool MrwPublishPoolAnnouncement(const std::string& strContent, const NostrTags& vExtraTags);

// Where pool announcements go, once their signature checks out (installed
// by the pool code; none: dropped).
void SetPoolAnnouncementHandler(std::function<void(const nlohmann::json&)> fnHandler);

// Nodes learned from the directory: address -> newest event date seen.
std::map<std::string, int64_t> MrwDiscoveredPeers();
int GetDiscoveredPeerCount();
// Forgets peers whose newest event is older than three hours at nNow;
// returns the addresses forgotten.
std::vector<std::string> MrwPruneStalePeers(int64_t nNow);
// Records a discovered node (for tests and the seeding pass); bounded.
void MrwNoteDiscoveredPeer(const std::string& strAddr, int64_t nCreated);
// At most this many discovered nodes are kept.
static const size_t MAX_DISCOVERED_PEERS = 2000;
