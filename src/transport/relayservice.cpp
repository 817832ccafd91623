#include "transport/relayservice.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "compat/netio.h"
#include "compat/sockaccount.h"
#include "transport/relayshare.h"
#include "transport/rendezvous.h"

std::map<std::string, CRvParked> g_waiting;
CMutex cs_relayService(ELock::cs_relayService);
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

class CRelayPair;

struct CRelaySocket {
    uint32_t nAddress = 0;
    // Its entry in the pool of connections sending their opening bytes, 0
    // once they were read; an entry no longer in the pool was taken away.
    uint64_t nHello = 0;
};

// Everything below is guarded by cs_relayService.
struct CRelayState {
    explicit CRelayState(const CRvRelayOptions& optionsIn = CRvRelayOptions())
        : options(optionsIn), poolHellos(optionsIn.nMaxHellos), poolParked(optionsIn.nMaxParked),
          poolPairs(optionsIn.nMaxPairs)
    {
    }

    CRvRelayOptions options;
    std::map<SOCKET, CRelaySocket> mapSockets;  // every socket held but the listener
    std::map<uint32_t, size_t> mapPerAddress;   // sockets held per address, never 0
    // Entries of the three pools are ids from nNextId, so older ones are
    // smaller; each pool's entries map back to what they hold.
    CRvSharedPool poolHellos;
    CRvSharedPool poolParked;
    CRvSharedPool poolPairs;
    std::map<uint64_t, SOCKET> mapHelloSockets;
    std::map<uint64_t, std::string> mapParkedKeys;
    // Every pair still holding its sockets, including those whose slot was
    // taken away and which are closing.
    std::map<uint64_t, std::shared_ptr<CRelayPair>> mapPairs;
    uint64_t nNextId = 1;
    int nThreads = 0;
};
CRelayState state;
std::condition_variable_any cvThreadEnded;

int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t NowMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CloseLocked(SOCKET hSocket)
{
    auto it = state.mapSockets.find(hSocket);
    if (it != state.mapSockets.end()) {
        auto itAddress = state.mapPerAddress.find(it->second.nAddress);
        if (itAddress != state.mapPerAddress.end() && --itAddress->second == 0)
            state.mapPerAddress.erase(itAddress);
        state.mapSockets.erase(it);
    }
    MrwCloseSocket(hSocket);
}

void CloseSocket(SOCKET hSocket)
{
    std::lock_guard<CMutex> lock(cs_relayService);
    CloseLocked(hSocket);
}

uint32_t AddressOfLocked(SOCKET hSocket)
{
    auto it = state.mapSockets.find(hSocket);
    return it == state.mapSockets.end() ? 0 : it->second.nAddress;
}

// Takes the slot of a connection sending its opening bytes away: its handler
// thread wakes on the shutdown and closes it.
void EvictHelloLocked(uint64_t nHello)
{
    state.poolHellos.Remove(nHello);
    auto it = state.mapHelloSockets.find(nHello);
    if (it == state.mapHelloSockets.end())
        return;
    shutdown(it->second, SHUT_RDWR);
    state.mapHelloSockets.erase(it);
}

// Ends hSocket's time as a connection sending its opening bytes. False when
// its slot was taken away meanwhile.
bool EndHelloLocked(SOCKET hSocket)
{
    auto it = state.mapSockets.find(hSocket);
    if (it == state.mapSockets.end() || it->second.nHello == 0)
        return true;
    const uint64_t nHello = std::exchange(it->second.nHello, 0);
    state.mapHelloSockets.erase(nHello);
    return state.poolHellos.Remove(nHello);
}

// Takes a new connection in as one sending its opening bytes, if its
// address's socket cap and its share of the pool allow.
bool AdmitLocked(SOCKET hSocket, uint32_t nAddress)
{
    auto itCount = state.mapPerAddress.find(nAddress);
    const size_t nFromAddress = itCount == state.mapPerAddress.end() ? 0 : itCount->second;
    if (state.options.nMaxPerAddress > 0 && nFromAddress >= state.options.nMaxPerAddress)
        return false;
    uint32_t nVictim = 0;
    switch (state.poolHellos.Judge(nAddress, nVictim)) {
    case CRvSharedPool::Verdict::REFUSE:
        return false;
    case CRvSharedPool::Verdict::EVICT:
        EvictHelloLocked(*state.poolHellos.HeldBy(nVictim).begin());
        break;
    case CRvSharedPool::Verdict::TAKE:
        break;
    }
    const uint64_t nHello = state.nNextId++;
    state.mapPerAddress[nAddress]++;
    state.mapSockets[hSocket] = CRelaySocket{nAddress, nHello};
    state.mapHelloSockets[nHello] = hSocket;
    state.poolHellos.Add(nAddress, nHello);
    return true;
}

// Removes a parked entry from the table and its pool; its socket stays open.
std::map<std::string, CRvParked>::iterator UnparkLocked(std::map<std::string, CRvParked>::iterator it)
{
    state.poolParked.Remove(it->second.nSlot);
    state.mapParkedKeys.erase(it->second.nSlot);
    return g_waiting.erase(it);
}

// Closes nVictim's oldest parked connection and frees its slot.
void EvictParkedLocked(uint32_t nVictim)
{
    const uint64_t nOldest = *state.poolParked.HeldBy(nVictim).begin();
    auto itKey = state.mapParkedKeys.find(nOldest);
    auto it = itKey == state.mapParkedKeys.end() ? g_waiting.end() : g_waiting.find(itKey->second);
    if (it != g_waiting.end() && it->second.nSlot == nOldest) {
        CloseLocked(it->second.hSocket);
        UnparkLocked(it);
        return;
    }
    // The table lost the entry without its pool (it is public): the slot
    // holds nothing.
    state.poolParked.Remove(nOldest);
    if (itKey != state.mapParkedKeys.end())
        state.mapParkedKeys.erase(itKey);
}

void DropParkedLocked()
{
    for (auto it = g_waiting.begin(); it != g_waiting.end();) {
        CloseLocked(it->second.hSocket);
        it = UnparkLocked(it);
    }
}

// Runs fn on a detached thread that the stop waits for. False when no thread
// could be made.
bool Launch(std::function<void()> fn)
{
    {
        std::lock_guard<CMutex> lock(cs_relayService);
        state.nThreads++;
    }
    try {
        std::thread([fn = std::move(fn)] {
            fn();
            std::lock_guard<CMutex> lock(cs_relayService);
            state.nThreads--;
            cvThreadEnded.notify_all();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard<CMutex> lock(cs_relayService);
        state.nThreads--;
        cvThreadEnded.notify_all();
        return false;
    }
}

// The two sockets of a joined pair. Each copier shuts both down as it ends,
// which ends the other; the last one closes both, so neither acts on a handle
// after it was closed. Anyone holding cs_relayService may shut a pair down while it is
// in state.mapPairs, which the last copier leaves under cs_relayService.
class CRelayPair
{
public:
    CRelayPair(SOCKET hA, SOCKET hB, uint64_t nIdIn) : hFirst(hA), hSecond(hB), nId(nIdIn) {}

    // A byte crossed, either way.
    void Touch() { nLastActiveMs = NowMillis(); }
    int64_t LastActiveMs() const { return nLastActiveMs; }

    void Shut()
    {
        shutdown(hFirst, SHUT_RDWR);
        shutdown(hSecond, SHUT_RDWR);
    }

    void Finish()
    {
        Shut();
        if (--nLeft > 0)
            return;
        std::lock_guard<CMutex> lock(cs_relayService);
        CloseLocked(hFirst);
        CloseLocked(hSecond);
        state.poolPairs.Remove(nId);
        state.mapPairs.erase(nId);
    }

private:
    const SOCKET hFirst;
    const SOCKET hSecond;
    const uint64_t nId;
    std::atomic<int> nLeft{2};
    std::atomic<int64_t> nLastActiveMs{NowMillis()};
};

// Copies bytes from one side of a pair to the other until either ends.
void Forward(std::shared_ptr<CRelayPair> ppair, SOCKET hFrom, SOCKET hTo)
{
    std::vector<unsigned char> vchBuffer(FORWARD_BUFFER);
    for (;;) {
        ssize_t nGot = recv(hFrom, vchBuffer.data(), vchBuffer.size(), 0);
        if (nGot < 0 && WSAGetLastError() == WSAEINTR)
            continue;
        if (nGot <= 0)
            break;
        ppair->Touch();
        if (!WriteExactly(hTo, vchBuffer.data(), static_cast<size_t>(nGot)))
            break;
    }
    ppair->Finish();
}

// Takes the slot of nVictim's longest idle pair away and shuts it down; its
// copiers then end and close it.
void EvictPairLocked(uint32_t nVictim)
{
    std::shared_ptr<CRelayPair> pidlest;
    uint64_t nIdlest = 0;
    for (uint64_t nId : state.poolPairs.HeldBy(nVictim)) {
        const std::shared_ptr<CRelayPair>& ppair = state.mapPairs.at(nId);
        if (!pidlest || ppair->LastActiveMs() < pidlest->LastActiveMs()) {
            pidlest = ppair;
            nIdlest = nId;
        }
    }
    state.poolPairs.Remove(nIdlest);
    pidlest->Shut();
}

void Park(std::unique_lock<CMutex>& lock, SOCKET hSocket, const std::string& strKey)
{
    const uint32_t nAddress = AddressOfLocked(hSocket);
    auto it = g_waiting.find(strKey);
    if (it != g_waiting.end()) {
        // The newest registration wins, and takes the slot over.
        CloseLocked(it->second.hSocket);
        UnparkLocked(it);
    } else {
        uint32_t nVictim = 0;
        switch (state.poolParked.Judge(nAddress, nVictim)) {
        case CRvSharedPool::Verdict::REFUSE:
            CloseLocked(hSocket);
            lock.unlock();
            return;
        case CRvSharedPool::Verdict::EVICT:
            EvictParkedLocked(nVictim);
            break;
        case CRvSharedPool::Verdict::TAKE:
            break;
        }
    }
    const uint64_t nSlot = state.nNextId++;
    g_waiting[strKey] = CRvParked{hSocket, NowSeconds(), nSlot};
    state.mapParkedKeys[nSlot] = strKey;
    state.poolParked.Add(nAddress, nSlot);
    lock.unlock();
}

void Join(std::unique_lock<CMutex>& lock, SOCKET hClient, const std::string& strKey)
{
    const uint32_t nAddress = AddressOfLocked(hClient);
    auto it = g_waiting.find(strKey);
    uint32_t nVictim = 0;
    const CRvSharedPool::Verdict verdict =
        it == g_waiting.end() ? CRvSharedPool::Verdict::REFUSE : state.poolPairs.Judge(nAddress, nVictim);
    if (verdict == CRvSharedPool::Verdict::REFUSE) {
        lock.unlock();
        const unsigned char chUnknown = RV_UNKNOWN;
        send(hClient, &chUnknown, 1, MSG_NOSIGNAL_COMPAT | MSG_DONTWAIT);
        CloseSocket(hClient);
        return;
    }
    if (verdict == CRvSharedPool::Verdict::EVICT)
        EvictPairLocked(nVictim);
    // A parked service serves exactly one client.
    const SOCKET hService = it->second.hSocket;
    UnparkLocked(it);
    const uint64_t nId = state.nNextId++;
    auto ppair = std::make_shared<CRelayPair>(hClient, hService, nId);
    state.mapPairs[nId] = ppair;
    state.poolPairs.Add(nAddress, nId);
    lock.unlock();

    const unsigned char chPaired = RV_PAIRED;
    if (!WriteExactly(hService, &chPaired, 1) || !WriteExactly(hClient, &chPaired, 1)) {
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
    std::lock_guard<CMutex> lock(cs_relayService);
    if (g_waiting.empty())
        return;
    std::vector<struct pollfd> vPoll;
    vPoll.reserve(g_waiting.size());
    for (const auto& entry : g_waiting)
        vPoll.push_back({entry.second.hSocket, POLLIN, 0});
    if (PollSockets(vPoll.data(), vPoll.size(), 0) < 0)
        return;
    const int64_t nOldest = NowSeconds() - state.options.nParkedSeconds;
    size_t i = 0;
    for (auto it = g_waiting.begin(); it != g_waiting.end(); i++) {
        if (vPoll[i].revents != 0 || it->second.nParkedAt < nOldest) {
            CloseLocked(it->second.hSocket);
            it = UnparkLocked(it);
        } else {
            ++it;
        }
    }
}

// Shuts down the pairs that carried no byte for longer than their limit; a
// pair already closing is shut down again, which does no harm.
void SweepPairs()
{
    std::lock_guard<CMutex> lock(cs_relayService);
    const int64_t nLastAllowed = NowMillis() - static_cast<int64_t>(state.options.nPairIdleSeconds) * 1000;
    for (const auto& entry : state.mapPairs)
        if (entry.second->LastActiveMs() < nLastAllowed)
            entry.second->Shut();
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
        std::lock_guard<CMutex> lock(cs_relayService);
        if (!AdmitLocked(hSocket, addr.sin_addr.s_addr)) {
            MrwCloseSocket(hSocket);
            return;
        }
    }
    if (!Launch([hSocket] { HandleIncoming(hSocket); })) {
        std::lock_guard<CMutex> lock(cs_relayService);
        EndHelloLocked(hSocket);
        CloseLocked(hSocket);
    }
}

// Closes the listener and the parked connections, shuts down the rest so
// their threads end, and waits for those.
void StopServing()
{
    std::unique_lock<CMutex> lock(cs_relayService);
    MrwCloseSocket(g_listen);
    g_listen = INVALID_SOCKET;
    DropParkedLocked();
    for (const auto& entry : state.mapSockets)
        shutdown(entry.first, SHUT_RDWR);
    cvThreadEnded.wait_for(lock, STOP_WAIT, [] { return state.nThreads == 0; });
}

} // namespace

void HandleIncoming(SOCKET hSocket)
{
    int nHelloMs;
    {
        std::lock_guard<CMutex> lock(cs_relayService);
        nHelloMs = state.options.nHelloSeconds * 1000;
    }
    unsigned char vchHello[RV_HELLO_SIZE];
    const bool fRead = ReadExactlyWithin(hSocket, vchHello, sizeof(vchHello), nHelloMs);
    std::unique_lock<CMutex> lock(cs_relayService);
    if (!EndHelloLocked(hSocket) || !fRead || g_stop) {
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
        std::lock_guard<CMutex> lock(cs_relayService);
        g_listen = hListen;
        // Ids go on from the last run, so a pair of it that is still
        // closing cannot take a new pair's entry with it.
        const uint64_t nNextId = state.nNextId;
        state = CRelayState(options);
        state.nNextId = nNextId;
    }
    if (options.fnListening)
        options.fnListening(nBoundPort);

    int64_t nLastSweep = NowSeconds();
    while (!g_stop) {
        struct pollfd pfd = {hListen, POLLIN, 0};
        const int nReady = PollSockets(&pfd, 1, ACCEPT_POLL_MS);
        if (NowSeconds() != nLastSweep) {
            SweepParked();
            SweepPairs();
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
    std::lock_guard<CMutex> lock(cs_relayService);
    // Wakes the accept loop's poll; the loop itself closes the listener, so
    // no handle is used after its close.
    if (g_listen != INVALID_SOCKET)
        shutdown(g_listen, SHUT_RDWR);
}

void RvRelayDropParked()
{
    std::lock_guard<CMutex> lock(cs_relayService);
    DropParkedLocked();
}

CRvRelayStats RvRelayGetStats()
{
    std::lock_guard<CMutex> lock(cs_relayService);
    CRvRelayStats stats;
    stats.nHellos = state.poolHellos.Size();
    stats.nParked = g_waiting.size();
    stats.nPairs = state.mapPairs.size();
    stats.nSockets = state.mapSockets.size();
    stats.nThreads = state.nThreads;
    return stats;
}
