#include "transport/tunnel.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sodium.h>

#include "compat/netio.h"
#include "compat/sockaccount.h"
#include "compat/sync.h"
#include "transport/rendezvous.h"

namespace {

const int SITE_PAIR_LISTENER = 6;
const int SITE_PAIR_APP_END = 7;
const int SITE_PAIR_PUMP_END = 8;

// Frames the outbound pump seals from what is waiting before one send.
const size_t PUMP_BATCH_FRAMES = 16;
// What the inbound pump reads at once; a larger frame grows it to fit.
// Dialler keys remembered against replayed connections (about 6 MB at most).
const size_t DIALLER_KEYS_REMEMBERED = 65536;
const size_t PUMP_READ_BUFFER = 16 * (CHAN_LENGTH_SIZE + CHAN_BODY_OVERHEAD + CHAN_PUMP_PLAINTEXT);

std::atomic<int> nPumpsRunning(0);
std::atomic<int> nStallLimitMs(TUNNEL_STALL_LIMIT_MS);
CMutex cs_listenHook(ELock::cs_listenHook);
std::function<void(int)> fnListenHook;  // guarded by cs_listenHook

void RunListenHook(const struct sockaddr_in& addrListen)
{
    std::lock_guard<CMutex> lock(cs_listenHook);
    if (fnListenHook)
        fnListenHook(ntohs(addrListen.sin_port));
}

// The two sockets the pumps of one tunnel share.
class CTunnelSockets
{
public:
    CTunnelSockets(SOCKET hRelayIn, SOCKET hPumpIn) : hRelay(hRelayIn), hPump(hPumpIn) {}

    // Called once by each pump as it ends (and once on behalf of a pump that
    // could not be started). Shutting down is safe while neither socket is
    // closed, and that holds until the last call.
    void Finish()
    {
        shutdown(hRelay, SHUT_RDWR);
        shutdown(hPump, SHUT_RDWR);
        if (--nLeft == 0) {
            MrwCloseSocket(hPump);
            MrwCloseSocket(hRelay);
        }
    }

    const SOCKET hRelay;
    const SOCKET hPump;

private:
    std::atomic<int> nLeft{2};
};

// Counted out as a pump ends; StartTunnel counts both in before they start,
// so the count never lags behind a tunnel it returned.
class CPumpCount
{
public:
    CPumpCount() = default;
    ~CPumpCount() { --nPumpsRunning; }
    CPumpCount(const CPumpCount&) = delete;
    CPumpCount& operator=(const CPumpCount&) = delete;
};

// Writes frames to the relay while watching the app end. A relay that stops
// reading holds the write, which the application feels as back-pressure,
// but not for ever:
//   - once the app end is seen closed, the relay has TUNNEL_CLOSE_GRACE_MS
//     without taking a byte before the tunnel ends;
//   - the close cannot be seen while the loopback pair is full (its end of
//     stream waits behind the queued bytes), so a relay that takes nothing
//     for the stall limit ends the tunnel whatever the application does.
// The relay socket stays blocking for the inbound pump: each send here is
// non-blocking on its own.
bool WriteToRelay(const CTunnelSockets& sockets, const unsigned char* pch, size_t n)
{
    bool fAppClosed = false;
    auto tLastProgress = std::chrono::steady_clock::now();
    while (n > 0) {
        const ssize_t nSent = send(sockets.hRelay, pch, n, MSG_NOSIGNAL_COMPAT | MSG_DONTWAIT);
        if (nSent > 0) {
            pch += nSent;
            n -= static_cast<size_t>(nSent);
            tLastProgress = std::chrono::steady_clock::now();
            continue;
        }
        const int nError = WSAGetLastError();
        if (nSent < 0 && nError == WSAEINTR)
            continue;
        if (nSent == 0 || nError != WSAEWOULDBLOCK)
            return false;
        const long nLimitMs = fAppClosed ? TUNNEL_CLOSE_GRACE_MS : nStallLimitMs.load();
        const long nIdleMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::steady_clock::now() - tLastProgress)
                                                   .count());
        if (nIdleMs >= nLimitMs)
            return false;
        struct pollfd vpfd[2] = {{sockets.hRelay, POLLOUT, 0}, {sockets.hPump, POLL_PEER_CLOSED, 0}};
        const int nWatched = fAppClosed ? 1 : 2;
        if (PollSockets(vpfd, nWatched, static_cast<int>(nLimitMs - nIdleMs)) < 0 && WSAGetLastError() != WSAEINTR)
            return false;
        if (nWatched == 2 && vpfd[1].revents != 0)
            fAppClosed = true;
    }
    return true;
}

// Pump end -> relay: plaintext into frames. What the application wrote at
// once goes out as a few frames in one send, to spare system calls.
void PumpOut(std::shared_ptr<CTunnelSockets> psockets, std::unique_ptr<CChanSendState> psend)
{
    CPumpCount count;
    std::vector<unsigned char> vchPlain(CHAN_PUMP_PLAINTEXT);
    std::vector<unsigned char> vchOut;
    bool fEnd = false;
    while (!fEnd) {
        vchOut.clear();
        int nFlags = 0;  // the first receive of a batch waits
        for (size_t nFrames = 0; nFrames < PUMP_BATCH_FRAMES;) {
            ssize_t nGot = recv(psockets->hPump, vchPlain.data(), vchPlain.size(), nFlags);
            if (nGot < 0 && WSAGetLastError() == WSAEINTR)
                continue;
            if (nGot < 0 && nFlags != 0 && WSAGetLastError() == WSAEWOULDBLOCK)
                break;
            if (nGot <= 0 || !psend->SealFrameAppend(vchPlain.data(), static_cast<size_t>(nGot), vchOut)) {
                fEnd = true;
                break;
            }
            nFrames++;
            nFlags = MSG_DONTWAIT;
        }
        if (!vchOut.empty() && !WriteToRelay(*psockets, vchOut.data(), vchOut.size()))
            fEnd = true;
    }
    sodium_memzero(vchPlain.data(), vchPlain.size());
    psend->Close();
    psockets->Finish();
}

// Opens the whole frames at the front of pch[0..nHave); their plaintext is
// appended to vchPlainOut. Returns the bytes used, or -1 once a length is
// outside the limits or a frame is refused (the plaintext of the frames
// before it stays in vchPlainOut).
long OpenFrames(CChanRecvState& recv, const unsigned char* pch, size_t nHave, std::vector<unsigned char>& vchPlainOut)
{
    size_t nPos = 0;
    std::vector<unsigned char> vchPlain;
    while (nHave - nPos >= CHAN_LENGTH_SIZE) {
        uint32_t nLen = 0;
        if (!ChanFrameLength(pch + nPos, nLen))
            return -1;
        if (nHave - nPos - CHAN_LENGTH_SIZE < nLen)
            break;
        if (!recv.OpenBody(pch + nPos + CHAN_LENGTH_SIZE, nLen, vchPlain))
            return -1;
        vchPlainOut.insert(vchPlainOut.end(), vchPlain.begin(), vchPlain.end());
        nPos += CHAN_LENGTH_SIZE + nLen;
    }
    return static_cast<long>(nPos);
}

// Relay -> pump end: frames into plaintext. A length outside the limits or
// a refused frame ends the tunnel; nothing of it is passed on. The buffer
// grows past its usual size only to hold one whole frame whose length was
// accepted.
void PumpIn(std::shared_ptr<CTunnelSockets> psockets, std::unique_ptr<CChanRecvState> precv)
{
    CPumpCount count;
    std::vector<unsigned char> vchBuffer(PUMP_READ_BUFFER);
    std::vector<unsigned char> vchPlain;
    size_t nHave = 0;
    for (;;) {
        ssize_t nGot = recv(psockets->hRelay, vchBuffer.data() + nHave, vchBuffer.size() - nHave, 0);
        if (nGot < 0 && WSAGetLastError() == WSAEINTR)
            continue;
        if (nGot <= 0)
            break;
        nHave += static_cast<size_t>(nGot);
        vchPlain.clear();
        const long nUsed = OpenFrames(*precv, vchBuffer.data(), nHave, vchPlain);
        if (!vchPlain.empty() && !WriteExactly(psockets->hPump, vchPlain.data(), vchPlain.size()))
            break;
        if (nUsed < 0)
            break;
        nHave -= static_cast<size_t>(nUsed);
        memmove(vchBuffer.data(), vchBuffer.data() + nUsed, nHave);
        // Room for the whole of a frame that does not fit yet.
        uint32_t nLen = 0;
        if (nHave >= CHAN_LENGTH_SIZE && ChanFrameLength(vchBuffer.data(), nLen) &&
            vchBuffer.size() < CHAN_LENGTH_SIZE + nLen)
            vchBuffer.resize(CHAN_LENGTH_SIZE + nLen);
    }
    vchPlain.resize(vchPlain.capacity());
    sodium_memzero(vchPlain.data(), vchPlain.size());
    precv->Close();
    psockets->Finish();
}

// Whether hSocket shows nEvents before the deadline.
bool WaitReady(SOCKET hSocket, short nEvents, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (nLeft <= 0)
            return false;
        struct pollfd pfd = {hSocket, nEvents, 0};
        const int nReady = PollSockets(&pfd, 1, static_cast<int>(nLeft));
        if (nReady < 0 && WSAGetLastError() == WSAEINTR)
            continue;
        return nReady == 1 && (pfd.revents & nEvents) != 0;
    }
}

int SocketError(SOCKET hSocket)
{
    int nError = 0;
    socklen_t nLen = sizeof(nError);
    if (getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLen) != 0)
        return -1;
    return nError;
}

bool SameAddress(const struct sockaddr_in& a, const struct sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The dialler keys this process's services have taken, newest last. The
// service's side of the handshake is the dialler's 32 bytes alone, so a relay
// that recorded a whole connection could play it to the service again and
// get the same frames taken twice; a key seen before is refused. Bounded,
// so it narrows the window rather than closing it (a restart, or enough
// newer connections, forgets a key): closing it needs the service to
// contribute to the handshake, a change to what peers speak.
class CDiallerKeysSeen
{
public:
    // False when the key was seen before; otherwise remembers it.
    bool Insert(const unsigned char* pchKey)
    {
        std::string strKey(reinterpret_cast<const char*>(pchKey), CHAN_KEY_SIZE);
        std::lock_guard<CMutex> lock(cs_diallerKeysSeen);
        if (!setSeen.insert(strKey).second)
            return false;
        dqOrder.push_back(std::move(strKey));
        if (dqOrder.size() > DIALLER_KEYS_REMEMBERED) {
            setSeen.erase(dqOrder.front());
            dqOrder.pop_front();
        }
        return true;
    }

private:
    CMutex cs_diallerKeysSeen{ELock::cs_diallerKeysSeen};
    std::unordered_set<std::string> setSeen;  // guarded by cs_diallerKeysSeen
    std::deque<std::string> dqOrder;          // guarded by cs_diallerKeysSeen
};

CDiallerKeysSeen& DiallerKeysSeen()
{
    static CDiallerKeysSeen seen;
    return seen;
}

// A connected loopback pair: the app end, and the pump end accepted only
// from it. False with both INVALID_SOCKET on failure.
bool MakeLoopbackPair(SOCKET& hAppOut, SOCKET& hPumpOut)
{
    hAppOut = hPumpOut = INVALID_SOCKET;
    SOCKET hListen = MrwSocketTag(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), SITE_PAIR_LISTENER);
    if (hListen == INVALID_SOCKET)
        return false;
    struct sockaddr_in addrListen;
    memset(&addrListen, 0, sizeof(addrListen));
    addrListen.sin_family = AF_INET;
    addrListen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addrListen.sin_port = 0;
    socklen_t nLen = sizeof(addrListen);
    bool fOk = SetSocketNonBlocking(hListen, true) &&
               bind(hListen, reinterpret_cast<struct sockaddr*>(&addrListen), sizeof(addrListen)) == 0 &&
               listen(hListen, 1) == 0 &&
               getsockname(hListen, reinterpret_cast<struct sockaddr*>(&addrListen), &nLen) == 0;

    // The app end connects without blocking, and the whole pairing has one
    // time limit: another local process that fills the listener's queue
    // cannot hold the caller past it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TUNNEL_ACCEPT_TIMEOUT_MS);
    SOCKET hApp = INVALID_SOCKET;
    struct sockaddr_in addrApp;
    if (fOk) {
        RunListenHook(addrListen);
        hApp = MrwSocketTag(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), SITE_PAIR_APP_END);
        nLen = sizeof(addrApp);
        fOk = hApp != INVALID_SOCKET && SetSocketNonBlocking(hApp, true) &&
              (connect(hApp, reinterpret_cast<struct sockaddr*>(&addrListen), sizeof(addrListen)) == 0 ||
               WSAGetLastError() == WSAEINPROGRESS) &&
              getsockname(hApp, reinterpret_cast<struct sockaddr*>(&addrApp), &nLen) == 0;
    }

    SOCKET hPump = INVALID_SOCKET;
    if (fOk) {
        struct sockaddr_in addrPeer;
        nLen = sizeof(addrPeer);
        if (WaitReady(hListen, POLLIN, deadline))
            hPump = MrwSocketTag(accept(hListen, reinterpret_cast<struct sockaddr*>(&addrPeer), &nLen),
                                 SITE_PAIR_PUMP_END);
        // Whoever reached the listener first is not necessarily us.
        fOk = hPump != INVALID_SOCKET && nLen == sizeof(addrPeer) && SameAddress(addrPeer, addrApp) &&
              SetSocketNonBlocking(hPump, false) && WaitReady(hApp, POLLOUT, deadline) && SocketError(hApp) == 0 && SetSocketNonBlocking(hApp, false);
    }
    MrwCloseSocket(hListen);
    if (!fOk) {
        MrwCloseSocket(hPump);
        MrwCloseSocket(hApp);
        return false;
    }
    hAppOut = hApp;
    hPumpOut = hPump;
    return true;
}

} // namespace

SOCKET StartTunnel(SOCKET hRelay, const unsigned char* pchKey, ChanDirection dirOwn)
{
    SOCKET hApp, hPump;
    if (hRelay == INVALID_SOCKET || !MakeLoopbackPair(hApp, hPump)) {
        RvClose(hRelay);
        return INVALID_SOCKET;
    }
    auto psockets = std::make_shared<CTunnelSockets>(hRelay, hPump);
    auto psend = std::make_unique<CChanSendState>(pchKey, dirOwn);
    auto precv = std::make_unique<CChanRecvState>(pchKey, dirOwn);
    nPumpsRunning += 2;
    try {
        std::thread(PumpIn, psockets, std::move(precv)).detach();
    } catch (const std::system_error&) {
        nPumpsRunning -= 2;
        psockets->Finish();
        psockets->Finish();
        RvClose(hApp);
        return INVALID_SOCKET;
    }
    try {
        std::thread(PumpOut, psockets, std::move(psend)).detach();
    } catch (const std::system_error&) {
        // The inbound pump sees the shutdown, ends, and closes both.
        --nPumpsRunning;
        psockets->Finish();
        RvClose(hApp);
        return INVALID_SOCKET;
    }
    return hApp;
}

SOCKET MrwClientTunnel(const std::string& strRelayHost, int nRelayPort, const unsigned char* pchServiceIdentity,
                       const unsigned char* pchServiceChannel)
{
    if (!RvInit() || !ChanInit())
        return INVALID_SOCKET;
    SOCKET hRelay = RvClientConnect(strRelayHost, nRelayPort, pchServiceIdentity);
    if (hRelay == INVALID_SOCKET)
        return INVALID_SOCKET;
    unsigned char vchEphemeral[CHAN_KEY_SIZE];
    unsigned char vchKey[CHAN_KEY_SIZE];
    if (!ChanClientHandshake(pchServiceChannel, vchEphemeral, vchKey) ||
        !WriteExactly(hRelay, vchEphemeral, sizeof(vchEphemeral))) {
        sodium_memzero(vchKey, sizeof(vchKey));
        RvClose(hRelay);
        return INVALID_SOCKET;
    }
    SOCKET hApp = StartTunnel(hRelay, vchKey, CHAN_DIALLER_TO_SERVICE);
    sodium_memzero(vchKey, sizeof(vchKey));
    return hApp;
}

bool MrwServiceReadKey(SOCKET hRelay, unsigned char* pchDiallerKey)
{
    return hRelay != INVALID_SOCKET && RvInit() && ChanInit() &&
           ReadExactlyWithin(hRelay, pchDiallerKey, CHAN_KEY_SIZE, RvHandshakeTimeoutMs());
}

SOCKET MrwServiceWrapKey(SOCKET hRelay, const unsigned char* pchDiallerKey, const unsigned char* pchOwnChannelSecret)
{
    if (hRelay == INVALID_SOCKET)
        return INVALID_SOCKET;
    unsigned char vchKey[CHAN_KEY_SIZE];
    if (!RvInit() || !ChanInit() || !DiallerKeysSeen().Insert(pchDiallerKey) ||
        !ChanEndpointHandshake(pchDiallerKey, pchOwnChannelSecret, vchKey)) {
        sodium_memzero(vchKey, sizeof(vchKey));
        RvClose(hRelay);
        return INVALID_SOCKET;
    }
    SOCKET hApp = StartTunnel(hRelay, vchKey, CHAN_SERVICE_TO_DIALLER);
    sodium_memzero(vchKey, sizeof(vchKey));
    return hApp;
}

SOCKET MrwServiceWrap(SOCKET hRelay, const unsigned char* pchOwnChannelSecret)
{
    unsigned char vchEphemeral[CHAN_KEY_SIZE];
    if (!MrwServiceReadKey(hRelay, vchEphemeral)) {
        RvClose(hRelay);
        return INVALID_SOCKET;
    }
    return MrwServiceWrapKey(hRelay, vchEphemeral, pchOwnChannelSecret);
}

void SetTunnelStallLimit(int nMs)
{
    nStallLimitMs = nMs > 0 ? nMs : TUNNEL_STALL_LIMIT_MS;
}

void SetTunnelListenHook(std::function<void(int)> fnHook)
{
    std::lock_guard<CMutex> lock(cs_listenHook);
    fnListenHook = std::move(fnHook);
}

int TunnelPumpsRunning()
{
    return nPumpsRunning.load();
}
