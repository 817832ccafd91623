/*
 * Opens blocking TCP connections within a time budget and moves exact byte counts over sockets.
 * ConnectToHost resolves a name and hands the list to ConnectToAny, which opens, limits and
 * connects one socket per address until one succeeds. The exact reads and writes share the loop in
 * TransferExactly and differ in the call they give it and in whether a hook runs before that call.
 * ReadExactlyWithin gives it ReceiveBefore, so one deadline covers the whole read instead of each
 * receive having its own limit.
 */
#include "compat/netio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "compat/sockaccount.h"
#include "compat/transfer.h"

namespace {

// Splits nMs into whole seconds and the rest in microseconds: 2500 becomes tv_sec 2 and tv_usec
// 500000. An nMs of 0 gives a zero timeval, which the system takes as no limit.
bool SetSocketLimit(SOCKET hSocket, int nOption, int64_t nMs)
{
    struct timeval tv = {};
    tv.tv_sec = static_cast<time_t>(nMs / 1000);
    tv.tv_usec = static_cast<suseconds_t>((nMs % 1000) * 1000);
    return setsockopt(hSocket, SOL_SOCKET, nOption, &tv, sizeof(tv)) == 0;
}

} // namespace

bool SetSocketTimeouts(SOCKET hSocket, int64_t nMs)
{
    // The receive limit goes first; if the send limit is then refused, the new receive limit stays
    // in place.
    return SetSocketLimit(hSocket, SO_RCVTIMEO, nMs) && SetSocketLimit(hSocket, SO_SNDTIMEO, nMs);
}

bool SetSocketReceiveTimeout(SOCKET hSocket, int64_t nMs)
{
    return SetSocketLimit(hSocket, SO_RCVTIMEO, nMs);
}

bool SetSocketSendTimeout(SOCKET hSocket, int64_t nMs)
{
    return SetSocketLimit(hSocket, SO_SNDTIMEO, nMs);
}

SOCKET ConnectToHost(const std::string& strHost, const std::string& strPort, const CConnectOptions& options,
                     CConnectFailure* pFailure)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = options.nFamily;
    // Without a socket type the resolver may list the same address once for each type, and
    // ConnectToAny would try it again.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* pResolved = nullptr;
    // The lookup happens before ConnectToAny starts its clock, so nTimeoutMs does not bound it.
    const int nResolveError = getaddrinfo(strHost.c_str(), strPort.c_str(), &hints, &pResolved);
    if (nResolveError != 0) {
        if (pFailure)
            *pFailure = {ConnectStep::Resolve, nResolveError};
        return INVALID_SOCKET;
    }
    const AddrInfoPtr pInfo(pResolved);
    return ConnectToAny(pInfo.get(), options, pFailure);
}

SOCKET ConnectToAny(const addrinfo* pFirst, const CConnectOptions& options, CConnectFailure* pFailure)
{
    using Clock = std::chrono::steady_clock;
    // With a limit of 5000 ms the span is 10000 ms: two silent addresses use it up and a third is
    // not tried. Without a limit tEnd is not consulted.
    const Clock::time_point tEnd = Clock::now() + std::chrono::milliseconds(options.nTimeoutMs * CONNECT_ATTEMPTS_SPAN);
    CConnectFailure failure;
    for (const addrinfo* p = pFirst; p; p = options.fEveryAddress ? p->ai_next : nullptr) {
        // Each attempt gets the whole limit, or what is left of the span.
        int64_t nAttemptMs = options.nTimeoutMs;
        if (options.nTimeoutMs > 0) {
            nAttemptMs = std::min<int64_t>(
                nAttemptMs, std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now()).count());
            // This must stop here, because a limit of 0 would mean waiting without bound. The cast
            // drops fractions, so less than 1 ms left counts as nothing.
            if (nAttemptMs <= 0) {
                failure = {ConnectStep::Connect, WSAETIMEDOUT};
                break;
            }
        }
        // sock owns the descriptor, so each continue below closes it before the next address is
        // tried.
        CSocketHandle sock(MrwSocketTag(socket(p->ai_family, p->ai_socktype, p->ai_protocol), options.nSockSite));
        if (sock.Get() == INVALID_SOCKET) {
            failure = {ConnectStep::Socket, WSAGetLastError()};
            continue;
        }
        if (nAttemptMs > 0 && !SetSocketTimeouts(sock.Get(), nAttemptMs)) {
            failure = {ConnectStep::Timeouts, WSAGetLastError()};
            continue;
        }
        if (connect(sock.Get(), p->ai_addr, p->ai_addrlen) != 0) {
            // A connect cut short by the send limit reports itself still
            // in progress.
            const int nError = WSAGetLastError();
            failure = {ConnectStep::Connect, nError == WSAEINPROGRESS ? WSAETIMEDOUT : nError};
            continue;
        }
        // A shortened attempt leaves its own limits on the socket. If only 3000 of 5000 ms were
        // left for connecting, the caller still gets a socket with limits of 5000.
        if (nAttemptMs != options.nTimeoutMs && !SetSocketTimeouts(sock.Get(), options.nTimeoutMs)) {
            failure = {ConnectStep::Timeouts, WSAGetLastError()};
            continue;
        }
        return sock.Release();
    }
    if (pFailure)
        *pFailure = failure;
    return INVALID_SOCKET;
}

bool ReadExactly(SOCKET hSocket, void* pv, size_t n)
{
    return TransferExactly(static_cast<unsigned char*>(pv), n,
                           [hSocket](unsigned char* pch, size_t k) { return recv(hSocket, pch, k, 0); });
}

bool ReadExactly(SOCKET hSocket, void* pv, size_t n, const std::function<bool()>& fnBeforeRead)
{
    return TransferExactly(
        static_cast<unsigned char*>(pv), n, [hSocket](unsigned char* pch, size_t k) { return recv(hSocket, pch, k, 0); },
        fnBeforeRead);
}

bool WriteExactly(SOCKET hSocket, const void* pv, size_t n)
{
    // Most writes take no hook: their loop calls send() without going
    // through a std::function.
    return TransferExactly(static_cast<const unsigned char*>(pv), n, [hSocket](const unsigned char* pch, size_t k) {
        return send(hSocket, pch, k, MSG_NOSIGNAL_COMPAT);
    });
}

bool WriteExactly(SOCKET hSocket, const void* pv, size_t n, const std::function<bool()>& fnBeforeWrite)
{
    return TransferExactly(
        static_cast<const unsigned char*>(pv), n,
        [hSocket](const unsigned char* pch, size_t k) { return send(hSocket, pch, k, MSG_NOSIGNAL_COMPAT); },
        fnBeforeWrite);
}

ssize_t ReceiveBefore(SOCKET hSocket, void* pv, size_t n, std::chrono::steady_clock::time_point tDeadline)
{
    while (true) {
        // Worked out anew on each round, so retries after a signal or a lost race use up the same
        // deadline rather than restart it.
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - std::chrono::steady_clock::now()).count();
        if (nLeft <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        struct pollfd pfd = {hSocket, POLLIN, 0};
        const int nReady = PollSockets(&pfd, 1, nLeft > 0x7fffffff ? 0x7fffffff : static_cast<int>(nLeft));
        if (nReady < 0 && WSAGetLastError() == WSAEINTR)
            continue;
        if (nReady == 0)
            errno = ETIMEDOUT;
        if (nReady <= 0)
            return -1;
        // Only what has arrived: a blocking receive could outlast the
        // deadline when another reader took the data first.
        const ssize_t nGot = recv(hSocket, static_cast<char*>(pv), n, MSG_DONTWAIT);
        // The data that poll() announced is gone, so wait again for whatever time remains.
        if (nGot < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
            continue;
        return nGot;
    }
}

bool ReadExactlyWithin(SOCKET hSocket, void* pv, size_t n, int64_t nTimeoutMs)
{
    // Fixed once for all the pieces: with 3000 ms, a first piece that takes 2000 leaves about 1000
    // for the rest.
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    return TransferExactly(static_cast<unsigned char*>(pv), n, [hSocket, tDeadline](unsigned char* pch, size_t k) {
        return ReceiveBefore(hSocket, pch, k, tDeadline);
    });
}
