// Connecting by host name, time limits, and moving exactly n bytes over a
// socket: the one copy of each that the network code shares.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "compat/socket.h"

struct CAddrInfoFree {
    void operator()(addrinfo* p) const noexcept { freeaddrinfo(p); }
};
// A resolver answer, freed when its owner goes.
using AddrInfoPtr = std::unique_ptr<addrinfo, CAddrInfoFree>;

// Sets (nMs > 0) or clears (nMs == 0) the limits on every blocking send and
// receive of hSocket; a call that runs into one fails. They also bound a
// blocking connect. False when the system refused (see WSAGetLastError()).
bool SetSocketTimeouts(SOCKET hSocket, int64_t nMs);
// The same for receiving only, and for sending only.
bool SetSocketReceiveTimeout(SOCKET hSocket, int64_t nMs);
bool SetSocketSendTimeout(SOCKET hSocket, int64_t nMs);

// Which step of ConnectToHost failed, for the caller's log.
enum class ConnectStep { Resolve, Socket, Timeouts, Connect };

struct CConnectFailure {
    ConnectStep step = ConnectStep::Resolve;
    // The resolver's code for Resolve, otherwise WSAGetLastError().
    int nError = 0;
};

struct CConnectOptions {
    // AF_INET for IPv4 only, AF_UNSPEC for whatever the name gives.
    int nFamily = AF_UNSPEC;
    // Every address the name gives is tried, in the resolver's order, until
    // one connects; otherwise only the first, so that a caller's time bound
    // covers one connect. With a time limit, all the attempts together end
    // within CONNECT_ATTEMPTS_SPAN times it: one silent address does not
    // starve the next, and a name with many cannot stretch the caller's wait.
    bool fEveryAddress = false;
    // Send and receive limits set before connecting (so they bound the
    // connect too) and left on the returned socket; 0 for none.
    int64_t nTimeoutMs = 0;
    // The socket accounting site each socket opened is tagged with.
    int nSockSite = -1;
};

// How many time limits all the connect attempts to one name may take.
static const int CONNECT_ATTEMPTS_SPAN = 2;

// A blocking TCP connection to strHost:strPort (a port number or a service
// name), or INVALID_SOCKET having closed whatever it opened; then pFailure,
// when given, says the step that failed last and why.
SOCKET ConnectToHost(const std::string& strHost, const std::string& strPort, const CConnectOptions& options,
                     CConnectFailure* pFailure = nullptr);
// The same for addresses already resolved: pFirst and (with fEveryAddress)
// the list it heads. A Resolve failure here means there was no address.
SOCKET ConnectToAny(const addrinfo* pFirst, const CConnectOptions& options, CConnectFailure* pFailure = nullptr);

// Move exactly n bytes over a blocking socket; false as soon as one call
// returns 0 (the peer closed) or fails, a time limit set on the socket
// included. Writing never raises SIGPIPE. Bytes moved before a failure are
// gone: the stream is of no further use.
bool ReadExactly(SOCKET hSocket, void* pv, size_t n);
bool WriteExactly(SOCKET hSocket, const void* pv, size_t n);

// As ReadExactly, with fnBeforeRead() run ahead of every receive call (to arm
// a time limit for it, say); its false ends the read as a failure. The same
// for writing.
bool ReadExactly(SOCKET hSocket, void* pv, size_t n, const std::function<bool()>& fnBeforeRead);
bool WriteExactly(SOCKET hSocket, const void* pv, size_t n, const std::function<bool()>& fnBeforeWrite);

// One receive of at most n bytes that waits for data no later than
// tDeadline: what recv() gives (0 when the peer closed), or -1 with errno
// ETIMEDOUT once the deadline has passed, or the failure of the wait or the
// receive.
ssize_t ReceiveBefore(SOCKET hSocket, void* pv, size_t n, std::chrono::steady_clock::time_point tDeadline);

// As ReadExactly, but gives up once nTimeoutMs have passed in all, whatever
// limits the socket has: a peer that trickles bytes cannot stretch it.
bool ReadExactlyWithin(SOCKET hSocket, void* pv, size_t n, int64_t nTimeoutMs);
