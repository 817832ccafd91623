#include "compat/netio.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "compat/sockaccount.h"
#include "compat/transfer.h"

namespace {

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
    return SetSocketLimit(hSocket, SO_RCVTIMEO, nMs) && SetSocketLimit(hSocket, SO_SNDTIMEO, nMs);
}

bool SetSocketReceiveTimeout(SOCKET hSocket, int64_t nMs)
{
    return SetSocketLimit(hSocket, SO_RCVTIMEO, nMs);
}

SOCKET ConnectToHost(const std::string& strHost, const std::string& strPort, const CConnectOptions& options,
                     CConnectFailure* pFailure)
{
    CConnectFailure failure;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = options.nFamily;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* pResolved = nullptr;
    const int nResolveError = getaddrinfo(strHost.c_str(), strPort.c_str(), &hints, &pResolved);
    const AddrInfoPtr pInfo(nResolveError == 0 ? pResolved : nullptr);
    failure.nError = nResolveError;
    for (const addrinfo* p = pInfo.get(); p; p = options.fEveryAddress ? p->ai_next : nullptr) {
        CSocketHandle sock(MrwSocketTag(socket(p->ai_family, p->ai_socktype, p->ai_protocol), options.nSockSite));
        if (sock.Get() == INVALID_SOCKET) {
            failure = {ConnectStep::Socket, WSAGetLastError()};
            continue;
        }
        if (options.nTimeoutMs > 0 && !SetSocketTimeouts(sock.Get(), options.nTimeoutMs)) {
            failure = {ConnectStep::Timeouts, WSAGetLastError()};
            continue;
        }
        if (connect(sock.Get(), p->ai_addr, p->ai_addrlen) != 0) {
            failure = {ConnectStep::Connect, WSAGetLastError()};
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
    return TransferExactly(static_cast<const unsigned char*>(pv), n, [hSocket](const unsigned char* pch, size_t k) {
        return send(hSocket, pch, k, MSG_NOSIGNAL_COMPAT);
    });
}

bool ReadExactlyWithin(SOCKET hSocket, void* pv, size_t n, int64_t nTimeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // Each receive waits for data here, against what is left of the one
    // deadline, and then takes only what has arrived.
    auto fnReceive = [hSocket, deadline](unsigned char* pch, size_t k) -> ssize_t {
        while (true) {
            const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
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
            const ssize_t nGot = recv(hSocket, pch, k, MSG_DONTWAIT);
            if (nGot < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
                continue;
            return nGot;
        }
    };
    return TransferExactly(static_cast<unsigned char*>(pv), n, fnReceive);
}
