// The rendezvous relay service, for a host that runs a relay (the
// marrowin-relay executable); no code path of the node starts it.
//
// Services park a connection under their key, diallers ask for a key, and
// the relay joins the two and copies bytes blindly both ways (the bytes are
// in transport/rendezvous.h). A parked connection serves one dialler; the
// newest registration of a key replaces the one before it.
//
// Everything arriving is hostile, so the relay bounds what each sender can
// cost (the limits are CRvRelayOptions, with their defaults there):
//   - the 33 opening bytes must arrive within a time limit, in all;
//   - connections still sending them, parked keys and joined pairs are each
//     capped, and so are the sockets held for one IPv4 address;
//   - a parked connection that closes, sends anything, or outlives its limit
//     is dropped (services register again well within it);
//   - a joined pair that carries no byte either way for longer than its
//     limit is closed (nodes send a keep-alive well within it).
// The three caps are shared among source addresses by the rule in
// transport/relayshare.h: once a cap is reached, a newcomer from an address
// holding fewer of its slots than the largest holder takes the slot of that
// holder's oldest connection still sending its opening bytes, its oldest
// parked key, or its longest idle pair; a newcomer from the largest holder
// is refused. So an address holding nothing always gets in, and a few
// addresses cannot keep the rest out. A pair is held by its dialler's
// address, the one whose request makes it. A refused connection is closed at
// once (a dialler's is told 0x00), and so is one whose slot was taken.
//
// Threads: one accept thread (the caller of RvRelayRun), one short-lived
// handler thread per connection sending its opening bytes, two copier
// threads per joined pair. The waiting table, the pools and the counts are
// guarded by cs_relayService, never held across blocking network I/O.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "compat/socket.h"
#include "compat/sync.h"

struct CRvRelayOptions {
    // Seconds a new connection has for its 33 opening bytes.
    int nHelloSeconds = 10;
    // Seconds a connection may stay parked. Nodes register again every 300 s.
    int nParkedSeconds = 600;
    // Connections still sending their opening bytes (a thread each).
    size_t nMaxHellos = 128;
    // Keys parked at once; a new key over the cap is refused, a parked key
    // may still be replaced.
    size_t nMaxParked = 1000;
    // Joined pairs at once (two sockets and two threads each).
    size_t nMaxPairs = 500;
    // Sockets held for one IPv4 address, in any state; 0 for no cap.
    size_t nMaxPerAddress = 64;
    // Seconds a joined pair may carry no byte either way. Nodes send a
    // keep-alive after 600 s without sending, so this stays well above it.
    int nPairIdleSeconds = 900;
    // Called from RvRelayRun with the bound port once it listens.
    std::function<void(int)> fnListening;
};

struct CRvParked {
    SOCKET hSocket = INVALID_SOCKET;
    int64_t nParkedAt = 0;  // steady clock, seconds
    uint64_t nSlot = 0;     // its entry in the relay's pool of parked keys
};

// The key (32 bytes as a byte string) -> the one connection parked under it.
extern std::map<std::string, CRvParked> g_waiting;
// Guards g_waiting, g_listen and the relay's counts.
extern CMutex cs_relayService;
extern SOCKET g_listen;  // INVALID_SOCKET when not listening
extern std::atomic<bool> g_stop;

// Runs the relay on every IPv4 interface at nPort (0: any free port) until
// RvRelayStop. False when listening fails; true after an orderly stop, by
// which time every connection it held is closed and its threads have ended.
bool RvRelayRun(int nPort);
bool RvRelayRun(int nPort, const CRvRelayOptions& options);

// Sets the stop flag and wakes the accept loop; safe from any thread (not
// from a signal handler). A stop before the run starts ends that run at once.
void RvRelayStop();

// Reads a new connection's opening bytes and parks, joins or closes it.
// A socket that did not come through the accept loop counts as one from the
// address 0.0.0.0.
void HandleIncoming(SOCKET hSocket);

// Closes every parked connection, as a stop does; for callers that drive
// HandleIncoming themselves. Takes cs_relayService.
void RvRelayDropParked();

struct CRvRelayStats {
    size_t nHellos = 0;
    size_t nParked = 0;
    size_t nPairs = 0;    // pairs still holding their sockets
    size_t nSockets = 0;  // every socket held but the listener
    int nThreads = 0;     // handler and copier threads running
};

// The relay's current counts.
CRvRelayStats RvRelayGetStats();
