#include "transport/relayservice.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>

#include "compat/sockaccount.h"
#include "transport/rendezvous.h"

namespace mrw {

std::map<std::string, CRvParked> g_waiting;
std::mutex g_mtx;
SOCKET g_listen = INVALID_SOCKET;
std::atomic<bool> g_stop(false);

namespace {

const int SITE_RENDEZVOUS_LISTEN = 4;
const int SITE_RENDEZVOUS_ACCEPT = 5;
const int RELAY_BACKLOG = 16;
const size_t FORWARD_BUFFER = 32768;
const int ACCEPT_POLL_MS = 1000;
const int ACCEPT_RETRY_MS = 100;
// How long an orderly stop waits for the handler and copier threads.
const auto STOP_WAIT = std::chrono::seconds(30);

// Everything below is guarded by g_mtx.
struct CRelayState {
    CRvRelayOptions options;
    std::map<SOCKET, uint32_t> mapSocketAddress;  // every socket held but the listener
    std::map<uint32_t, size_t> mapPerAddress;
    size_t nHellos = 0;
    size_t nPairs = 0;
    int nThreads = 0;
};
CRelayState state;
std::condition_variable cvThreadEnded;

int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CloseLocked(SOCKET hSocket)
{
    auto it = state.mapSocketAddress.find(hSocket);
    if (it != state.mapSocketAddress.end()) {
        auto itAddress = state.mapPerAddress.find(it->second);
        if (itAddress != state.mapPerAddress.end() && --itAddress->second == 0)
            state.mapPerAddress.erase(itAddress);
        state.mapSocketAddress.erase(it);
    }
    MrwCloseSocket(hSocket);
}

void CloseSocket(SOCKET hSocket)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    CloseLocked(hSocket);
}

// Takes a new connection in as one sending its opening bytes, if the caps
// allow.
bool AdmitLocked(SOCKET hSocket, uint32_t nAddress)
{
    const CRvRelayOptions& options = state.options;
    size_t& nFromAddress = state.mapPerAddress[nAddress];
    if (state.nHellos >= options.nMaxHellos ||
        (options.nMaxPerAddress > 0 && nFromAddress >= options.nMaxPerAddress)) {
        if (nFromAddress == 0)
            state.mapPerAddress.erase(nAddress);
        return false;
    }
    nFromAddress++;
    state.mapSocketAddress[hSocket] = nAddress;
    state.nHellos++;
    return true;
}

// Runs fn on a detached thread that the stop waits for. False when no thread
// could be made.
bool Launch(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        state.nThreads++;
    }
    try {
        std::thread([fn = std::move(fn)] {
            fn();
            std::lock_guard<std::mutex> lock(g_mtx);
            state.nThreads--;
            cvThreadEnded.notify_all();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(g_mtx);
        state.nThreads--;
        cvThreadEnded.notify_all();
        return false;
    }
}

// The two sockets of a joined pair. Each copier shuts both down as it ends,
// which ends the other; the last one closes both, so neither acts on a handle
// after it was closed.
class CRelayPair
{
public:
    CRelayPair(SOCKET hA, SOCKET hB) : hFirst(hA), hSecond(hB) {}

    void Finish()
    {
        shutdown(hFirst, SHUT_RDWR);
        shutdown(hSecond, SHUT_RDWR);
        if (--nLeft > 0)
            return;
        std::lock_guard<std::mutex> lock(g_mtx);
        CloseLocked(hFirst);
        CloseLocked(hSecond);
        state.nPairs--;
    }

private:
    const SOCKET hFirst;
    const SOCKET hSecond;
    std::atomic<int> nLeft{2};
};

// Copies bytes from one side of a pair to the other until either ends.
void Forward(std::shared_ptr<CRelayPair> ppair, SOCKET hFrom, SOCKET hTo)
{
    std::vector<unsigned char> vchBuffer(FORWARD_BUFFER);
    for (;;) {
        ssize_t nGot = recv(hFrom, vchBuffer.data(), vchBuffer.size(), 0);
        if (nGot < 0 && WSAGetLastError() == WSAEINTR)
            continue;
        if (nGot <= 0 || !RvWriteN(hTo, vchBuffer.data(), static_cast<size_t>(nGot)))
            break;
    }
    ppair->Finish();
}

void Park(std::unique_lock<std::mutex>& lock, SOCKET hSocket, const std::string& strKey)
{
    auto it = g_waiting.find(strKey);
    if (it != g_waiting.end()) {
        // The newest registration wins.
        CloseLocked(it->second.hSocket);
        it->second = CRvParked{hSocket, NowSeconds()};
    } else if (g_waiting.size() >= state.options.nMaxParked) {
        CloseLocked(hSocket);
    } else {
        g_waiting[strKey] = CRvParked{hSocket, NowSeconds()};
    }
    lock.unlock();
}

void Join(std::unique_lock<std::mutex>& lock, SOCKET hClient, const std::string& strKey)
{
    auto it = g_waiting.find(strKey);
    if (it == g_waiting.end() || state.nPairs >= state.options.nMaxPairs) {
        lock.unlock();
        const unsigned char chUnknown = RV_UNKNOWN;
        send(hClient, &chUnknown, 1, MSG_NOSIGNAL_COMPAT | MSG_DONTWAIT);
        CloseSocket(hClient);
        return;
    }
    // A parked service serves exactly one client.
    const SOCKET hService = it->second.hSocket;
    g_waiting.erase(it);
    state.nPairs++;
    lock.unlock();

    const unsigned char chPaired = RV_PAIRED;
    auto ppair = std::make_shared<CRelayPair>(hClient, hService);
    if (!RvWriteN(hService, &chPaired, 1) || !RvWriteN(hClient, &chPaired, 1)) {
        ppair->Finish();
        ppair->Finish();
        return;
    }
    if (!Launch([ppair, hClient, hService] { Forward(ppair, hClient, hService); }))
        ppair->Finish();
    if (!Launch([ppair, hClient, hService] { Forward(ppair, hService, hClient); }))
        ppair->Finish();
}

// Drops parked connections that closed, spoke out of turn, or waited too
// long. Nothing here blocks: the poll only looks.
void SweepParked()
{
    std::lock_guard<std::mutex> lock(g_mtx);
    if (g_waiting.empty())
        return;
    std::vector<struct pollfd> vPoll;
    vPoll.reserve(g_waiting.size());
    for (const auto& entry : g_waiting)
        vPoll.push_back({entry.second.hSocket, POLLIN, 0});
    if (poll(vPoll.data(), vPoll.size(), 0) < 0)
        return;
    const int64_t nOldest = NowSeconds() - state.options.nParkedSeconds;
    size_t i = 0;
    for (auto it = g_waiting.begin(); it != g_waiting.end(); i++) {
        if (vPoll[i].revents != 0 || it->second.nParkedAt < nOldest) {
            CloseLocked(it->second.hSocket);
            it = g_waiting.erase(it);
        } else {
            ++it;
        }
    }
}

SOCKET OpenListener(int nPort, int& nBoundPortOut)
{
    SOCKET hListen = MrwSocketTag(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), SITE_RENDEZVOUS_LISTEN);
    if (hListen == INVALID_SOCKET)
        return INVALID_SOCKET;
    int nOne = 1;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<unsigned short>(nPort));
    socklen_t nLen = sizeof(addr);
    if (nPort < 0 || nPort > 65535 ||
        setsockopt(hListen, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne)) != 0 ||
        bind(hListen, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(hListen, RELAY_BACKLOG) != 0 ||
        getsockname(hListen, reinterpret_cast<struct sockaddr*>(&addr), &nLen) != 0) {
        MrwCloseSocket(hListen);
        return INVALID_SOCKET;
    }
    nBoundPortOut = ntohs(addr.sin_port);
    return hListen;
}

void AcceptOne(SOCKET hListen)
{
    struct sockaddr_in addr;
    socklen_t nLen = sizeof(addr);
    SOCKET hSocket = MrwSocketTag(accept(hListen, reinterpret_cast<struct sockaddr*>(&addr), &nLen),
                                  SITE_RENDEZVOUS_ACCEPT);
    if (hSocket == INVALID_SOCKET) {
        // Out of descriptors, most likely: let some close before trying again.
        if (!g_stop && WSAGetLastError() != WSAEINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_RETRY_MS));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        if (!AdmitLocked(hSocket, addr.sin_addr.s_addr)) {
            MrwCloseSocket(hSocket);
            return;
        }
    }
    if (!Launch([hSocket] { HandleIncoming(hSocket); })) {
        std::lock_guard<std::mutex> lock(g_mtx);
        state.nHellos--;
        CloseLocked(hSocket);
    }
}

// Closes the listener and the parked connections, shuts down the rest so
// their threads end, and waits for those.
void StopServing()
{
    std::unique_lock<std::mutex> lock(g_mtx);
    MrwCloseSocket(g_listen);
    g_listen = INVALID_SOCKET;
    for (const auto& entry : g_waiting)
        CloseLocked(entry.second.hSocket);
    g_waiting.clear();
    for (const auto& entry : state.mapSocketAddress)
        shutdown(entry.first, SHUT_RDWR);
    cvThreadEnded.wait_for(lock, STOP_WAIT, [] { return state.nThreads == 0; });
}

} // namespace

void HandleIncoming(SOCKET hSocket)
{
    int nHelloMs;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        nHelloMs = state.options.nHelloSeconds * 1000;
    }
    unsigned char vchHello[RV_HELLO_SIZE];
    const bool fRead = RvReadNWithin(hSocket, vchHello, sizeof(vchHello), nHelloMs);
    std::unique_lock<std::mutex> lock(g_mtx);
    state.nHellos--;
    if (!fRead || g_stop) {
        CloseLocked(hSocket);
        return;
    }
    const std::string strKey(reinterpret_cast<const char*>(vchHello + 1), RV_KEY_SIZE);
    if (vchHello[0] == RV_REGISTER)
        Park(lock, hSocket, strKey);
    else if (vchHello[0] == RV_CONNECT)
        Join(lock, hSocket, strKey);
    else
        CloseLocked(hSocket);
}

bool RvRelayRun(int nPort)
{
    return RvRelayRun(nPort, CRvRelayOptions());
}

bool RvRelayRun(int nPort, const CRvRelayOptions& options)
{
    // The stop flag is cleared when a run ends, not when one starts: a stop
    // asked for before the run got going (a signal right after start) holds.
    if (!RvInit()) {
        g_stop = false;
        return false;
    }
    int nBoundPort = 0;
    SOCKET hListen = OpenListener(nPort, nBoundPort);
    if (hListen == INVALID_SOCKET) {
        g_stop = false;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        g_listen = hListen;
        state = CRelayState();
        state.options = options;
    }
    if (options.fnListening)
        options.fnListening(nBoundPort);

    int64_t nLastSweep = NowSeconds();
    while (!g_stop) {
        struct pollfd pfd = {hListen, POLLIN, 0};
        const int nReady = poll(&pfd, 1, ACCEPT_POLL_MS);
        if (NowSeconds() != nLastSweep) {
            SweepParked();
            nLastSweep = NowSeconds();
        }
        if (g_stop)
            break;
        if (nReady > 0)
            AcceptOne(hListen);
    }
    StopServing();
    g_stop = false;
    return true;
}

void RvRelayStop()
{
    g_stop = true;
    std::lock_guard<std::mutex> lock(g_mtx);
    // Wakes the accept loop's poll; the loop itself closes the listener, so
    // no handle is used after its close.
    if (g_listen != INVALID_SOCKET)
        shutdown(g_listen, SHUT_RDWR);
}

CRvRelayStats RvRelayGetStats()
{
    std::lock_guard<std::mutex> lock(g_mtx);
    CRvRelayStats stats;
    stats.nHellos = state.nHellos;
    stats.nParked = g_waiting.size();
    stats.nPairs = state.nPairs;
    stats.nSockets = state.mapSocketAddress.size();
    stats.nThreads = state.nThreads;
    return stats;
}

} // namespace mrw
