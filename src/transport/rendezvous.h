// The client side of a rendezvous relay: how a service parks a connection
// under its 32-byte identity key and how a dialler asks for it.
//
// Bytes after the TCP connection is made:
//
//   service -> relay   'S' + 32-byte key    park this connection under key
//   client  -> relay   'C' + 32-byte key    join me to the service under key
//   relay   -> client  0x00, then close     nobody is parked under key
//   relay   -> both    0x01                 paired: from now on the relay
//                                           copies bytes both ways unchanged
//
// After pairing the dialler sends its 32-byte ephemeral channel key, then
// both sides speak channel frames (transport/channel.h).
//
// Registrations are not authenticated: anyone who knows a service's key can
// park a connection under it and so displace the service's own, which the
// relay then closes. The service notices (its wait ends) and registers again;
// a dialler paired with the impostor cannot complete the channel, since only
// the real service holds the channel secret. Closing that gap needs a change
// to what relays speak.
//
// Calls that open a connection return a socket, or INVALID_SOCKET having
// closed whatever they opened. Every socket is tagged and closed through the
// socket accounting. Nothing here logs: callers report the outcome.
#pragma once

#include <cstddef>
#include <string>

#include "compat/socket.h"

static const size_t RV_KEY_SIZE = 32;
static const size_t RV_HELLO_SIZE = 1 + RV_KEY_SIZE;  // 'S' or 'C', then the key
static const unsigned char RV_REGISTER = 'S';
static const unsigned char RV_CONNECT = 'C';
static const unsigned char RV_UNKNOWN = 0x00;
static const unsigned char RV_PAIRED = 0x01;

static const int RV_DEFAULT_PORT = 8434;
// Time limits of connecting to a relay (both ways, then cleared).
static const int RV_CONNECT_TIMEOUT_MS = 10000;
// How long a dialler waits for the relay's pairing byte, and a service for
// the dialler's 32-byte key once paired: a silent relay or dialler must not
// hold a connect thread, or the one accept thread, for ever.
static const int RV_HANDSHAKE_TIMEOUT_MS = 15000;

// The handshake limit in force: RV_HANDSHAKE_TIMEOUT_MS unless changed, from
// now on, by SetRvHandshakeTimeout (nMs <= 0: back to the default). Tests of
// silent peers wait out a short one.
int RvHandshakeTimeoutMs();
void SetRvHandshakeTimeout(int nMs);

// Starts the socket library once; true when it is started.
bool RvInit();

// A TCP connection to host:port over IPv4 (the first address the name gives),
// tagged "rendezvous dial". Connecting is limited to 10 s each way; the
// returned socket is blocking with no time limits.
SOCKET ConnectTo(const std::string& strHost, int nPort);

// Connects to the relay and parks the connection under pchKey (32 bytes).
SOCKET RvServiceRegister(const std::string& strHost, int nPort, const unsigned char* pchKey);

// Waits on a parked connection for the pairing byte: at most nSeconds when
// nSeconds > 0, else without limit. True only for the byte 0x01. Never
// closes hSocket; whatever time limit it set is cleared again.
bool RvServiceWaitPaired(SOCKET hSocket, int nSeconds);

// Connects to the relay and asks to be joined to the service parked under
// pchKey. Returns the joined connection once the relay answered 0x01 within
// the handshake limit; anything else closes it.
SOCKET RvClientConnect(const std::string& strHost, int nPort, const unsigned char* pchKey);

// The counted close; INVALID_SOCKET is ignored.
void RvClose(SOCKET hSocket);

// "host:port" split at the last colon; false when either part is empty or
// the port is not 1..65535.
bool RvSplitHostPort(const std::string& strHostPort, std::string& strHostOut, int& nPortOut);
