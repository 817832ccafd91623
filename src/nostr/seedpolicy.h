// The rules the seeding thread decides by, kept apart from the network so
// each can be checked against a table: back-off after failures, how many
// peers to dial, which relay advertisements to believe, and which discovered
// peers are still fresh. All times are seconds.
#pragma once

#include <cstdint>
#include <string>

// Seconds before a Nostr relay that failed nFailures times in a row (>= 1)
// is asked again: 30, 60, 120, 240, 480, then 900.
int64_t RelayBackoffSeconds(int nFailures);

// Seconds before a peer whose lookup or dial failed nFailures times in a
// row (>= 1) is tried again: 30 doubling up to 21,600 (six hours).
int64_t PeerBackoffSeconds(int nFailures);

// How many peers to dial from the discovered ones with nNodes connected:
// nWant in all, nExplore of them picked at random, nMain from the ordered
// list (known, then new, then failed ones).
struct CDialTargets {
    int nWant = 0;
    int nExplore = 0;
    int nMain = 0;
};
CDialTargets DialTargets(int nNodes);

// Whether a relay advertisement is a host:port worth keeping: at most 100
// characters, a host of letters, digits, '-' and '.', and a port 1..65535
// in decimal digits only.
bool IsRelayAdvertisement(const std::string& str);

// Discovered peers stay while their newest descriptor event is at most
// three hours old.
static const int64_t PEER_FRESH_SECONDS = 3 * 60 * 60;
// An event dated further ahead than this is skipped: believed, a future
// date would keep its peer fresh for ever.
static const int64_t EVENT_MAX_AHEAD_SECONDS = 10 * 60;

// Whether an event dated nCreatedAt counts as fresh at nNow (and is not
// dated too far ahead to be believed).
bool IsFreshPeerTime(int64_t nCreatedAt, int64_t nNow);
