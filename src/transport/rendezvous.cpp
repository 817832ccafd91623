#include "transport/rendezvous.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include <poll.h>

#include "compat/sockaccount.h"

namespace mrw {

namespace {

const int SITE_RENDEZVOUS_DIAL = 3;

bool SendHello(SOCKET hSocket, unsigned char chKind, const unsigned char* pchKey)
{
    unsigned char vchHello[RV_HELLO_SIZE];
    vchHello[0] = chKind;
    memcpy(vchHello + 1, pchKey, RV_KEY_SIZE);
    return RvWriteN(hSocket, vchHello, sizeof(vchHello));
}

} // namespace

bool RvInit()
{
    static std::once_flag once;
    static bool fStarted = false;
    std::call_once(once, [] { fStarted = SocketStartup() == 0; });
    return fStarted;
}

bool RvSetTimeouts(SOCKET hSocket, int nMs)
{
    struct timeval tv;
    tv.tv_sec = nMs / 1000;
    tv.tv_usec = (nMs % 1000) * 1000;
    return setsockopt(hSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 &&
           setsockopt(hSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
}

SOCKET ConnectTo(const std::string& strHost, int nPort)
{
    if (strHost.empty() || nPort <= 0 || nPort > 65535)
        return INVALID_SOCKET;
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    struct addrinfo* pinfo = nullptr;
    if (getaddrinfo(strHost.c_str(), std::to_string(nPort).c_str(), &hints, &pinfo) != 0 || !pinfo)
        return INVALID_SOCKET;
    std::unique_ptr<struct addrinfo, void (*)(struct addrinfo*)> owner(pinfo, freeaddrinfo);

    CSocketHandle sock(MrwSocketTag(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), SITE_RENDEZVOUS_DIAL));
    if (sock.Get() == INVALID_SOCKET || !RvSetTimeouts(sock.Get(), RV_CONNECT_TIMEOUT_MS))
        return INVALID_SOCKET;
    if (connect(sock.Get(), pinfo->ai_addr, pinfo->ai_addrlen) != 0)
        return INVALID_SOCKET;
    if (!RvSetTimeouts(sock.Get(), 0))
        return INVALID_SOCKET;
    return sock.Release();
}

SOCKET RvServiceRegister(const std::string& strHost, int nPort, const unsigned char* pchKey)
{
    if (!RvInit())
        return INVALID_SOCKET;
    CSocketHandle sock(ConnectTo(strHost, nPort));
    if (sock.Get() == INVALID_SOCKET || !SendHello(sock.Get(), RV_REGISTER, pchKey))
        return INVALID_SOCKET;
    return sock.Release();
}

bool RvServiceWaitPaired(SOCKET hSocket, int nSeconds)
{
    if (hSocket == INVALID_SOCKET)
        return false;
    unsigned char ch = 0;
    bool fRead;
    if (nSeconds > 0) {
        // Counted as one span, so nothing but the pairing byte can end it
        // early or stretch it.
        const long nMs = static_cast<long>(nSeconds) * 1000;
        fRead = RvReadNWithin(hSocket, &ch, 1, nMs > 0x7fffffffL ? 0x7fffffff : static_cast<int>(nMs));
    } else {
        fRead = RvReadN(hSocket, &ch, 1);
    }
    return fRead && ch == RV_PAIRED;
}

SOCKET RvClientConnect(const std::string& strHost, int nPort, const unsigned char* pchKey)
{
    if (!RvInit())
        return INVALID_SOCKET;
    CSocketHandle sock(ConnectTo(strHost, nPort));
    if (sock.Get() == INVALID_SOCKET || !SendHello(sock.Get(), RV_CONNECT, pchKey))
        return INVALID_SOCKET;
    unsigned char ch = 0;
    if (!RvReadNWithin(sock.Get(), &ch, 1, RV_HANDSHAKE_TIMEOUT_MS) || ch != RV_PAIRED)
        return INVALID_SOCKET;
    return sock.Release();
}

bool RvReadN(SOCKET hSocket, void* pv, size_t n)
{
    unsigned char* pch = static_cast<unsigned char*>(pv);
    while (n > 0) {
        ssize_t nGot = recv(hSocket, pch, n, 0);
        if (nGot < 0 && WSAGetLastError() == WSAEINTR)
            continue;
        if (nGot <= 0)
            return false;
        pch += nGot;
        n -= static_cast<size_t>(nGot);
    }
    return true;
}

bool RvWriteN(SOCKET hSocket, const void* pv, size_t n)
{
    const unsigned char* pch = static_cast<const unsigned char*>(pv);
    while (n > 0) {
        ssize_t nSent = send(hSocket, pch, n, MSG_NOSIGNAL_COMPAT);
        if (nSent < 0 && WSAGetLastError() == WSAEINTR)
            continue;
        if (nSent <= 0)
            return false;
        pch += nSent;
        n -= static_cast<size_t>(nSent);
    }
    return true;
}

bool RvReadNWithin(SOCKET hSocket, void* pv, size_t n, int nTimeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    unsigned char* pch = static_cast<unsigned char*>(pv);
    while (n > 0) {
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (nLeft <= 0)
            return false;
        struct pollfd pfd = {hSocket, POLLIN, 0};
        int nReady = poll(&pfd, 1, static_cast<int>(nLeft));
        if (nReady < 0 && WSAGetLastError() == WSAEINTR)
            continue;
        if (nReady <= 0)
            return false;
        ssize_t nGot = recv(hSocket, pch, n, MSG_DONTWAIT);
        if (nGot < 0 && (WSAGetLastError() == WSAEINTR || WSAGetLastError() == WSAEWOULDBLOCK))
            continue;
        if (nGot <= 0)
            return false;
        pch += nGot;
        n -= static_cast<size_t>(nGot);
    }
    return true;
}

void RvClose(SOCKET hSocket)
{
    MrwCloseSocket(hSocket);
}

bool RvSplitHostPort(const std::string& strHostPort, std::string& strHostOut, int& nPortOut)
{
    const size_t nColon = strHostPort.rfind(':');
    if (nColon == std::string::npos || nColon == 0 || nColon + 1 == strHostPort.size())
        return false;
    const std::string strPort = strHostPort.substr(nColon + 1);
    if (strPort.size() > 5 || strPort.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int nPort = std::stoi(strPort);
    if (nPort < 1 || nPort > 65535)
        return false;
    strHostOut = strHostPort.substr(0, nColon);
    nPortOut = nPort;
    return true;
}

} // namespace mrw
