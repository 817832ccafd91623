// The seeding thread: keeps the own descriptor published on the Nostr
// relays, learns other nodes, rendezvous relays and pools there, and dials
// discovered nodes until the node has enough peers.
#pragma once

#include <map>
#include <string>

#include "core/types.h"

// Runs until shutdown (started by StartNode).
void ThreadNostrSeed();

// One seeding exchange with each Nostr relay not in back-off. A relay that
// fails waits 30 s, doubling up to 15 minutes; the first answer after
// failures is logged.
void SeedAllRelays();

// Dials some of the fresh discovered peers (address -> newest event date):
// known ones first, then new, then those that failed least, plus a few at
// random; each address in back-off after failures is left alone. At most
// MAX_DIALS_IN_FLIGHT dials run at once, one per address. Returns the
// number of dials started.
int ConnectDiscoveredMrwPeers(const std::map<std::string, int64>& mapFresh);

// Waits until no discovery dial runs, at most nMaxMs; whether none does.
// The stop waits so no dial adds a node after the network is torn down.
bool WaitForDiscoveryDials(int nMaxMs);

// Dials running at once from discovery.
static const int MAX_DIALS_IN_FLIGHT = 12;

// The per-peer state behind those choices (for tests): failures in a row
// and the time of the next attempt.
int MrwPeerFailures(const std::string& strAddr);
int64 MrwPeerNextAttempt(const std::string& strAddr);
// Records a failed lookup or dial of strAddr at nNow (back-off grows).
void MrwNotePeerFailure(const std::string& strAddr, int64 nNow);
// Records a connection to strAddr: back-off and failures forgotten.
void MrwNotePeerConnected(const std::string& strAddr);
// Forgets the failure and back-off records of every peer not in
// mapDiscovered: stale ones and those the discovered map's cap pushed out.
void MrwForgetUndiscoveredPeerState(const std::map<std::string, int64>& mapDiscovered);
