// BSD sockets under the names the network code uses on every platform:
// SOCKET handles, INVALID_SOCKET, closesocket and a per-thread last error.
// The platform's socket headers come in through here and nowhere else.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

typedef int SOCKET;
static const SOCKET INVALID_SOCKET = -1;
static const int SOCKET_ERROR = -1;

// Error codes as WSAGetLastError reports them.
static const int WSAEWOULDBLOCK = EWOULDBLOCK;
static const int WSAEINPROGRESS = EINPROGRESS;
static const int WSAEINTR = EINTR;
static const int WSAEMSGSIZE = EMSGSIZE;
static const int WSAEADDRINUSE = EADDRINUSE;
static const int WSAECONNREFUSED = ECONNREFUSED;
static const int WSAECONNRESET = ECONNRESET;
static const int WSAENOTSOCK = ENOTSOCK;
static const int WSAETIMEDOUT = ETIMEDOUT;

// poll() event of a peer that closed its sending side, even with unread
// data still queued.
static const short POLL_PEER_CLOSED = POLLRDHUP | POLLHUP;

// send() flag that keeps a write to a closed peer from raising SIGPIPE.
static const int MSG_NOSIGNAL_COMPAT = MSG_NOSIGNAL;

// Makes writes to a connection the peer has closed fail with an error
// instead of killing the process: TLS libraries write through plain write(),
// where MSG_NOSIGNAL_COMPAT cannot be passed. Process-wide and idempotent; a
// no-op where the platform has no such signal. False when the system refused
// (the caller logs it).
bool IgnoreBrokenPipe();

// Starts the socket library; a no-op where there is none to start. Returns 0
// or the library's error code.
int SocketStartup();

// Closes hSocket; returns 0 or SOCKET_ERROR.
int closesocket(SOCKET hSocket);

// The error of the last failed socket call on this thread.
int WSAGetLastError();

// Switches hSocket between blocking and non-blocking mode. False on failure
// (the reason is in WSAGetLastError()).
bool SetSocketNonBlocking(SOCKET hSocket, bool fNonBlocking);

// Waits up to nTimeoutMs (-1: without limit) for the events asked of the
// nCount entries of pfds. Returns how many entries saw events, 0 when the
// time ran out, SOCKET_ERROR on failure (WSAEINTR when a signal came).
int PollSockets(struct pollfd* pfds, size_t nCount, int nTimeoutMs);

// Number of bytes that can be read from hSocket without blocking, or -1 on
// failure.
long GetSocketPendingBytes(SOCKET hSocket);
