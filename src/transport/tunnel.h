// Tunnels: an encrypted channel across a rendezvous relay, handed to the
// application as an ordinary connected TCP socket on the loopback interface
// (the app end), so peer and pool code read and write plain bytes.
//
// Behind the app end sit a second loopback socket (the pump end) and two
// pump threads: one reads plaintext from the pump end and writes frames of at
// most CHAN_PUMP_PLAINTEXT bytes to the relay, the other reads frames from
// the relay and writes their plaintext to the pump end. Each pump keeps its
// own copy of the connection key, wiped when it ends. When either pump ends
// (the application closed its app end, the relay connection ended, or a frame
// was refused) it shuts both of its sockets down, which ends the other pump;
// the last pump to end closes both, so no pump touches a handle after it was
// closed. The application sees its app end closed and closes it itself.
//
// The app end is returned blocking, with no time limits.
#pragma once

#include <functional>
#include <string>

#include "compat/socket.h"
#include "transport/chanstream.h"

// How long StartTunnel waits for its own app end to reach the loopback
// listener.
static const int TUNNEL_ACCEPT_TIMEOUT_MS = 5000;
// How long a relay that stopped reading may hold a tunnel whose application
// was seen closing its app end.
static const int TUNNEL_CLOSE_GRACE_MS = 3000;
// How long a relay may take no byte of what a tunnel sends before the tunnel
// ends. An application's close cannot be seen behind a full loopback pair,
// so this is what bounds the threads and sockets a relay that stops reading
// can hold.
static const int TUNNEL_STALL_LIMIT_MS = 120000;

// Pairs hRelay, a joined relay connection on which the channel handshake is
// done, with a new loopback pair and starts the two pumps. dirOwn is the
// direction of the frames this side sends. The pump end is accepted only
// from the app end's own address, so another local process that reaches the
// listener first cannot take the plaintext side. Returns the app end; on any
// failure closes everything it made and hRelay, and returns INVALID_SOCKET.
SOCKET StartTunnel(SOCKET hRelay, const unsigned char* pchKey, ChanDirection dirOwn);

// The dialling side: joins the service parked at the relay under
// pchServiceIdentity (32 bytes), runs the handshake against the service's
// channel key pchServiceChannel (32 bytes), and returns the app end of a
// ready tunnel, or INVALID_SOCKET.
SOCKET MrwClientTunnel(const std::string& strRelayHost, int nRelayPort, const unsigned char* pchServiceIdentity,
                       const unsigned char* pchServiceChannel);

// The service side, on a relay connection whose pairing byte was read: reads
// the dialler's 32-byte key (within RvHandshakeTimeoutMs()), derives the
// connection key with the own channel secret, and returns the app end of a
// ready tunnel. A dialler key this process took recently is refused: it can
// only be a recorded connection played again. On failure hRelay is closed
// and INVALID_SOCKET returned.
SOCKET MrwServiceWrap(SOCKET hRelay, const unsigned char* pchOwnChannelSecret);

// MrwServiceWrap in two steps, for a caller that must know when the relay
// socket stops being read for the key (to cut a silent dialler short with
// shutdown() while it is, and never after). MrwServiceReadKey reads the
// dialler's key into pchDiallerKey (32 bytes) within RvHandshakeTimeoutMs()
// and closes nothing; MrwServiceWrapKey does the rest, closing hRelay on
// failure.
bool MrwServiceReadKey(SOCKET hRelay, unsigned char* pchDiallerKey);
SOCKET MrwServiceWrapKey(SOCKET hRelay, const unsigned char* pchDiallerKey, const unsigned char* pchOwnChannelSecret);

// Changes the stall limit for tunnels from now on (nMs <= 0: the default).
void SetTunnelStallLimit(int nMs);

// For tests: called with the loopback listener's port after it listens and
// before the app end connects (another local process's moment to race it).
void SetTunnelListenHook(std::function<void(int)> fnHook);

// Pump threads running in this process (two per live tunnel).
int TunnelPumpsRunning();
