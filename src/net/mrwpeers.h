// Remembered peers: "mrwpeers.json" in the data directory, a JSON array of
// the peers this node reached, newest first, so a restart can dial them
// before asking the directory. Peers learned through peer exchange fill only
// free places, so hearsay never pushes out a peer this node really reached.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "compat/sync.h"
#include "core/types.h"

static const char* const MRW_PEERS_FILE = "mrwpeers.json";
static const size_t MAX_CACHED_MRW_PEERS = 50;
// Entries not seen for a week are dropped when the file is read.
static const int64 MRW_PEER_MAX_AGE = 7 * 24 * 60 * 60;
// The file is read only up to this size: it is ours, but may be damaged.
static const size_t MAX_MRW_PEERS_FILE = 1 << 20;

struct CachedMrwPeer {
    std::string addr;     // .mrw address
    std::string meeting;  // host:port of the relay it was reached through
    std::string enc;      // channel public key, 64 lower-case hex characters
    int64 seen = 0;       // last successful connection (seconds since 1970)
    std::string desc;     // its signed descriptor, may be empty
};

// Serialises every read-modify-write of the file.
extern CMutex cs_mrwPeerCache;

// The remembered peers younger than a week, in file order (caller holds
// cs_mrwPeerCache). A missing file gives none; an unreadable or invalid one
// is logged and gives none (the next write replaces it).
void LoadCachedMrwPeers(std::vector<CachedMrwPeer>& vOut);

// Records a successful connection: the peer moves to the front with this
// relay and time, keeping its earlier descriptor when strDesc is empty; at
// most 50 are kept.
void RememberMrwPeer(const std::string& strAddr, const std::string& strMeeting, const unsigned char* pchEnc,
                     const std::string& strDesc);

// Records a peer learned through peer exchange, its descriptor created at
// nCreated: a known peer takes the descriptor only when it is newer than the
// one kept; an unknown one is added at the back, and only while the file has
// room. True when something changed.
bool RememberExchangedMrwPeer(const std::string& strAddr, const std::string& strMeeting, const std::string& strEnc,
                              const std::string& strDesc, int64 nCreated);
