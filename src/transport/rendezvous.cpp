/*
 * Both sides of a relay connection start alike: start the socket library, connect, then send one
 * kind byte and the key. A service gets its socket back straight after that and waits for the
 * pairing byte in a separate call, whereas a dialler waits for it before its call returns. The
 * handshake limit is one atomic shared by the whole process, so a change reaches later waits on
 * any thread.
 */
#include "transport/rendezvous.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "compat/netio.h"
#include "compat/sockaccount.h"

namespace {

const int SITE_RENDEZVOUS_DIAL = 3;

std::atomic<int> nHandshakeTimeoutMs(RV_HANDSHAKE_TIMEOUT_MS);

bool SendHello(SOCKET hSocket, unsigned char chKind, const unsigned char* pchKey)
{
    unsigned char vchHello[RV_HELLO_SIZE];
    vchHello[0] = chKind;
    memcpy(vchHello + 1, pchKey, RV_KEY_SIZE);
    return WriteExactly(hSocket, vchHello, sizeof(vchHello));
}

} // namespace

int RvHandshakeTimeoutMs()
{
    return nHandshakeTimeoutMs.load();
}

void SetRvHandshakeTimeout(int nMs)
{
    nHandshakeTimeoutMs = nMs > 0 ? nMs : RV_HANDSHAKE_TIMEOUT_MS;
}

bool RvInit()
{
    static std::once_flag once;
    static bool fStarted = false;
    // Callers racing here block until the first has finished, so fStarted is set before it is
    // read. A failed start is remembered, not retried.
    std::call_once(once, [] { fStarted = SocketStartup() == 0; });
    return fStarted;
}

SOCKET ConnectTo(const std::string& strHost, int nPort)
{
    if (strHost.empty() || nPort <= 0 || nPort > 65535)
        return INVALID_SOCKET;
    CConnectOptions options;
    options.nFamily = AF_INET;
    options.nTimeoutMs = RV_CONNECT_TIMEOUT_MS;
    options.nSockSite = SITE_RENDEZVOUS_DIAL;
    // The handle owns the socket until Release, so each early return closes it.
    CSocketHandle sock(ConnectToHost(strHost, std::to_string(nPort), options));
    if (sock.Get() == INVALID_SOCKET || !SetSocketTimeouts(sock.Get(), 0))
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
        fRead = ReadExactlyWithin(hSocket, &ch, 1, static_cast<int64_t>(nSeconds) * 1000);
    } else {
        fRead = ReadExactly(hSocket, &ch, 1);
    }
    // On false the socket is still open and remains the caller's to close.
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
    // A relay answering 0x00, closing or staying silent past the limit all end here alike.
    if (!ReadExactlyWithin(sock.Get(), &ch, 1, RvHandshakeTimeoutMs()) || ch != RV_PAIRED)
        return INVALID_SOCKET;
    return sock.Release();
}

void RvClose(SOCKET hSocket)
{
    MrwCloseSocket(hSocket);
}

bool RvSplitHostPort(const std::string& strHostPort, std::string& strHostOut, int& nPortOut)
{
    // Searching from the right leaves earlier colons in the host: "::1:8434" gives "::1" and 8434.
    const size_t nColon = strHostPort.rfind(':');
    if (nColon == std::string::npos || nColon == 0 || nColon + 1 == strHostPort.size())
        return false;
    const std::string strPort = strHostPort.substr(nColon + 1);
    // Five digits at most keep stoi from overflowing and throwing; "99999" passes here and fails
    // the range check below.
    if (strPort.size() > 5 || strPort.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int nPort = std::stoi(strPort);
    if (nPort < 1 || nPort > 65535)
        return false;
    // The outputs are written only after every check, so a failure leaves them untouched.
    strHostOut = strHostPort.substr(0, nColon);
    nPortOut = nPort;
    return true;
}
