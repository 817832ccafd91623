#include "net/mrwconnect.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "compat/platform.h"
#include "compat/sync.h"
#include "core/cleanse.h"

#include "core/log.h"
#include "core/random.h"
#include "core/settings.h"
#include "net/churn.h"
#include "net/misbehaviour.h"
#include "net/mrwpeers.h"
#include "net/node.h"
#include "net/sockethandler.h"
#include "nostr/directory.h"
#include "nostr/nostrkey.h"
#include "nostr/resolver.h"
#include "transport/address.h"
#include "transport/descriptor.h"
#include "transport/rendezvous.h"
#include "transport/channel.h"
#include "transport/tunnel.h"

namespace {

const int WAIT_PAIRED_SECONDS = 300;
const int REGISTER_RETRY_MS = 3000;
const int NO_RELAY_RETRY_MS = 10000;
const int BAD_RELAY_RETRY_MS = 2000;
const int IDENTITY_RETRY_MS = 5000;
const int FULL_RETRY_MS = 5000;
const int MRW_CONNECT_RETRY_MS = 30000;
// On the private test chain the named peer is a test's node, started again
// moments after it stopped: the redial comes sooner.
const int REGTEST_MRW_CONNECT_RETRY_MS = 3000;
const int MAX_REMEMBERED_DIALS = 8;
const int MAX_SEEDS_ANSWERING = 4;

CAddress PseudoAddress(const unsigned char* pch)
{
    const unsigned int nIp = htonl(10u << 24 | static_cast<unsigned int>(pch[0]) << 16 |
                                   static_cast<unsigned int>(pch[1]) << 8 | pch[2]);
    const unsigned short nPort = htons(static_cast<unsigned short>(pch[3] << 8 | pch[4]));
    return CAddress(nIp, nPort, nLocalServices);
}

// Sleeps nMs; false when shutdown came first (a shutdown ends the sleep).
bool SleepUnlessShutdown(int nMs)
{
    return ShutdownSignal().WaitFor(nMs);
}

// Waits for the pairing byte; a shutdown ends the wait.
bool WaitPairedUnlessShutdown(SOCKET hSocket, int nSeconds)
{
    if (ShutdownSignal().WaitReadable(hSocket, static_cast<int64>(nSeconds) * 1000) != 1)
        return false;
    return RvServiceWaitPaired(hSocket, 1);
}

// The relays to register at, in the order to try them: the configured ones
// from a rotating start, then the learned ones.
std::vector<std::string> RegistrationOrder(size_t nStart)
{
    std::vector<std::string> vOrder;
    const std::vector<std::string>& vConfigured = vMrwMeetingRelays;
    for (size_t k = 0; k < vConfigured.size(); k++)
        vOrder.push_back(vConfigured[(nStart + k) % vConfigured.size()]);
    for (const std::string& strRelay : MrwDiscoveredRelays())
        if (std::find(vOrder.begin(), vOrder.end(), strRelay) == vOrder.end())
            vOrder.push_back(strRelay);
    return vOrder;
}

CMutex cs_inboundHandler(ELock::cs_inboundHandler);
std::function<bool(SOCKET, const std::string&)> fnInboundHandler;  // guarded by cs_inboundHandler

void HandOffInboundTunnel(SOCKET hApp, const std::string& strRelay)
{
    std::function<bool(SOCKET, const std::string&)> fnHandler;
    {
        std::lock_guard<CMutex> lock(cs_inboundHandler);
        fnHandler = fnInboundHandler;
    }
    if (fnHandler && fnHandler(hApp, strRelay))
        return;
    AddTunnelNode(hApp, MrwInboundPseudoAddress(), true, "inbound", strRelay)->Release();
}

// The channel set-ups of paired inbound tunnels, each on a thread of its
// own: a dialler that pairs and then says nothing holds one slot, not the
// thread that waits at the relay. With every slot taken, the next pairing
// cuts short the oldest set-up still waiting for its dialler's key, so
// silent diallers cannot keep honest ones out. Used by the accept thread
// alone; Join() (or the destructor) ends them all.
class CInboundSetups
{
public:
    CInboundSetups() = default;
    ~CInboundSetups() { Join(); }
    CInboundSetups(const CInboundSetups&) = delete;
    CInboundSetups& operator=(const CInboundSetups&) = delete;

    // Set-ups not yet finished.
    size_t Running()
    {
        Reap();
        return lSetups.size();
    }

    // Sets up the tunnel of hPaired and hands it off, on a thread of its own.
    void Start(SOCKET hPaired, const std::string& strRelay, const unsigned char* pchChannelSecret)
    {
        if (Running() >= MAX_INBOUND_SETUPS && !CutShortOldest()) {
            LogPrintCategory("net", "rendezvous: every tunnel set-up is past its key; dialler at %s turned away\n",
                             strRelay.c_str());
            RvClose(hPaired);
            return;
        }
        try {
            lSetups.emplace_back(hPaired);
            CSetup& setup = lSetups.back();
            try {
                setup.thread = std::thread([&setup, strRelay, pchChannelSecret] {
                    SetUp(setup, strRelay, pchChannelSecret);
                    setup.fDone = true;
                });
            } catch (...) {
                lSetups.pop_back();
                throw;
            }
        } catch (const std::exception& e) {
            RvClose(hPaired);
            error("rendezvous: no thread for a tunnel paired at %s: %s", strRelay.c_str(), e.what());
        }
    }

    // Cuts short the set-ups still waiting for a key and waits for all.
    void Join()
    {
        for (CSetup& setup : lSetups)
            CutShort(setup);
        for (CSetup& setup : lSetups)
            setup.thread.join();
        lSetups.clear();
    }

private:
    struct CSetup {
        explicit CSetup(SOCKET hPairedIn) : hPaired(hPairedIn) {}
        const SOCKET hPaired;
        std::thread thread;
        std::atomic<bool> fDone{false};
        CMutex cs_inboundSetup{ELock::cs_inboundSetup};
        // hPaired is open and read for the dialler's key; cleared (under
        // cs_inboundSetup) before the set-up closes it or hands it on, and
        // when it is cut short.
        bool fKeyWait = true;
    };

    static void SetUp(CSetup& setup, const std::string& strRelay, const unsigned char* pchChannelSecret)
    {
        try {
            unsigned char vchDiallerKey[CHAN_KEY_SIZE];
            const bool fKey = MrwServiceReadKey(setup.hPaired, vchDiallerKey);
            {
                std::lock_guard<CMutex> lock(setup.cs_inboundSetup);
                setup.fKeyWait = false;
            }
            SOCKET hApp = INVALID_SOCKET;
            if (fKey) {
                hApp = MrwServiceWrapKey(setup.hPaired, vchDiallerKey, pchChannelSecret);
            } else {
                RvClose(setup.hPaired);
            }
            if (hApp == INVALID_SOCKET) {
                OutputDebugStringF("rendezvous: paired at %s but channel setup failed\n", strRelay.c_str());
                return;
            }
            OutputDebugStringF("accepted .mrw connection via rendezvous %s\n", strRelay.c_str());
            HandOffInboundTunnel(hApp, strRelay);
        } catch (const std::exception& e) {
            PrintException(&e, "inbound tunnel set-up");
        }
    }

    // Ends the key wait of setup by shutting its socket down, which the
    // set-up then closes: only while it waits, so never a socket already
    // closed (whose number may be another's by now) or carrying a tunnel.
    static bool CutShort(CSetup& setup)
    {
        std::lock_guard<CMutex> lock(setup.cs_inboundSetup);
        if (!setup.fKeyWait)
            return false;
        setup.fKeyWait = false;
        shutdown(setup.hPaired, SHUT_RDWR);
        return true;
    }

    bool CutShortOldest()
    {
        for (CSetup& setup : lSetups)
            if (CutShort(setup))
                return true;
        return false;
    }

    void Reap()
    {
        for (auto it = lSetups.begin(); it != lSetups.end();) {
            if (!it->fDone) {
                ++it;
                continue;
            }
            it->thread.join();
            it = lSetups.erase(it);
        }
    }

    std::list<CSetup> lSetups;
};

// Serves one relay while it keeps taking registrations; false when the
// registration failed (the caller moves on), true on shutdown.
bool ServeAtRelay(const std::string& strRelay, const unsigned char* pchIdentity, const unsigned char* pchChannelSecret,
                  CInboundSetups& setups)
{
    std::string strHost;
    int nPort = 0;
    if (!RvSplitHostPort(strRelay, strHost, nPort)) {
        SleepUnlessShutdown(BAD_RELAY_RETRY_MS);
        return false;
    }
    while (!fShutdown) {
        // Inbound tunnels, set up or on their way, count against the same
        // cap as direct callers.
        if (GetConnectionCount() + setups.Running() >= MAX_INBOUND_DIRECT) {
            SleepUnlessShutdown(FULL_RETRY_MS);
            continue;
        }
        SOCKET hSocket = RvServiceRegister(strHost, nPort, pchIdentity);
        if (fShutdown) {
            RvClose(hSocket);
            return true;
        }
        MrwChurnNoteRegisterResult(strRelay, hSocket != INVALID_SOCKET);
        if (hSocket == INVALID_SOCKET) {
            OutputDebugStringF("rendezvous: could not register at %s, trying another\n", strRelay.c_str());
            SleepUnlessShutdown(REGISTER_RETRY_MS);
            return false;
        }
        MrwSetActiveRelay(strRelay);
        OutputDebugStringF("rendezvous: registered at %s, waiting for a dial\n", strRelay.c_str());
        const bool fPaired = WaitPairedUnlessShutdown(hSocket, WAIT_PAIRED_SECONDS);
        if (fShutdown) {
            RvClose(hSocket);
            return true;
        }
        MrwChurnNotePairResult(strRelay, fPaired);
        if (!fPaired) {
            RvClose(hSocket);
            OutputDebugStringF("rendezvous: no dial at %s within %ds (or it dropped us), re-registering\n",
                               strRelay.c_str(), WAIT_PAIRED_SECONDS);
            continue;
        }
        setups.Start(hSocket, strRelay, pchChannelSecret);
    }
    return true;
}

// The key of a .mrw address worth dialling: false for bad text (logged) and
// for the own address.
bool ParseDialTarget(const std::string& strAddr, unsigned char* pchKeyOut)
{
    if (!ParseAddress(strAddr, pchKeyOut)) {
        LogPrintCategory("net", "ConnectNodeMrw: invalid address %s\n", strAddr.c_str());
        return false;
    }
    return Address(pchKeyOut) != MrwLocalAddress();
}

// Whether strAddr is banned for misbehaving (net/misbehaviour.h): then it
// is not dialled, whichever path asks.
bool RefusedDialTarget(const std::string& strAddr)
{
    if (!IsBannedMrwAddress(strAddr))
        return false;
    LogPrintCategory("net", "ConnectNodeMrw: %s is banned, not dialled\n", strAddr.c_str());
    return true;
}

// No remembered peer: the bootstrap seeds (only those given with /mrwseed
// until the deployed network has one of its own) across every relay.
void TrySeeds()
{
    OutputDebugStringF("mrwpeers: no cache yet, falling back to seeds\n");
    const std::vector<std::pair<std::string, std::string>> vSeeds = vMrwExtraSeeds;
    const std::vector<std::string> vRelays = MrwAllRelays();
    OutputDebugStringF("mrwseed: trying %zu seed(s) across %zu relay(s)\n", vSeeds.size(), vRelays.size());
    int nAnswered = 0;
    for (const auto& seed : vSeeds) {
        if (fShutdown || nAnswered >= MAX_SEEDS_ANSWERING)
            break;
        unsigned char vchEnc[32];
        if (!IsChannelKeyText(seed.second) || !HexDecode(seed.second, vchEnc, sizeof(vchEnc))) {
            OutputDebugStringF("mrwseed: %s has a malformed encryption key, skipped\n", seed.first.c_str());
            continue;
        }
        for (const std::string& strRelay : vRelays) {
            if (fShutdown)
                return;
            if (CNode* pnode = ConnectNodeMrwResolved(seed.first, strRelay, vchEnc)) {
                pnode->Release();
                OutputDebugStringF("mrwseed: reached %s via %s\n", seed.first.c_str(), strRelay.c_str());
                nAnswered++;
                break;
            }
        }
    }
    OutputDebugStringF("mrwseed: %d seed(s) answered\n", nAnswered);
    if (nAnswered == 0)
        OutputDebugStringF("mrwpeers: no seed answered, waiting on relay discovery\n");
}

} // namespace

CAddress MrwOutboundPseudoAddress(const unsigned char* pchKey)
{
    return PseudoAddress(pchKey);
}

CAddress MrwInboundPseudoAddress()
{
    unsigned char vch[5];
    GetRandBytes(vch, sizeof(vch));
    return PseudoAddress(vch);
}

CNode* AddTunnelNode(SOCKET hAppEnd, const CAddress& addr, bool fIncoming, const std::string& strPeerAddress,
                     const std::string& strMeetingRelay, const std::string& strPeerEnc)
{
    SetSocketNonBlocking(hAppEnd, true);
    auto pnode = std::make_unique<CNode>(hAppEnd, addr, fIncoming);
    pnode->strPeerAddress = strPeerAddress;
    pnode->strMeetingRelay = strMeetingRelay;
    pnode->strPeerEnc = strPeerEnc;
    pnode->AddRef();
    return AddNode(std::move(pnode));
}

CNode* ConnectNodeMrwTail(const std::string& strAddr, const unsigned char* pchKey, const std::string& strMeeting,
                          const unsigned char* pchEnc)
{
    if (RefusedDialTarget(strAddr))
        return nullptr;
    const CAddress addr = MrwOutboundPseudoAddress(pchKey);
    {
        // By the whole address: the pseudo-address carries only five bytes
        // of the key, which a hostile node could grind to match.
        std::lock_guard<CCriticalSection> lock(cs_vNodes);
        for (CNode* pnode : vNodes) {
            if (!pnode->fCloseRequested && pnode->strPeerAddress == strAddr) {
                pnode->AddRef();
                return pnode;
            }
        }
    }
    MrwChurnNoteDialAttempt(strAddr, strMeeting);
    std::string strHost;
    int nPort = 0;
    if (!RvSplitHostPort(strMeeting, strHost, nPort)) {
        MrwChurnNoteDialResult(strAddr, strMeeting, false);
        return nullptr;
    }
    SOCKET hApp = MrwClientTunnel(strHost, nPort, pchKey, pchEnc);
    if (hApp == INVALID_SOCKET) {
        LogPrintCategory("net", "ConnectNodeMrw: tunnel to %s via %s failed\n", strAddr.c_str(), strMeeting.c_str());
        MrwChurnNoteDialResult(strAddr, strMeeting, false);
        return nullptr;
    }
    if (fShutdown) {
        RvClose(hApp);
        return nullptr;
    }
    LogPrintCategory("net", "connected %s via rendezvous %s\n", strAddr.c_str(), strMeeting.c_str());
    MrwChurnNoteDialResult(strAddr, strMeeting, true);
    return AddTunnelNode(hApp, addr, false, strAddr, strMeeting, HexEncode(pchEnc, 32));
}

CNode* ConnectNodeMrwResolved(const std::string& strAddr, const std::string& strMeeting, const unsigned char* pchEnc)
{
    unsigned char vchKey[32];
    if (!ParseDialTarget(strAddr, vchKey))
        return nullptr;
    return ConnectNodeMrwTail(strAddr, vchKey, strMeeting, pchEnc);
}

CNode* ConnectNodeMrw(const std::string& strAddr)
{
    unsigned char vchKey[32];
    if (!ParseDialTarget(strAddr, vchKey) || RefusedDialTarget(strAddr))
        return nullptr;
    LogPrintCategory("net", "trying %s\n", strAddr.c_str());
    MrwChurnNoteResolveAttempt();
    std::string strMeeting;
    unsigned char vchEnc[32];
    const bool fResolved = MrwResolve(strAddr, strMeeting, vchEnc);
    MrwChurnNoteResolveResult(fResolved);
    if (!fResolved) {
        LogPrintCategory("net", "ConnectNodeMrw: could not resolve a descriptor for %s\n", strAddr.c_str());
        return nullptr;
    }
    return ConnectNodeMrwTail(strAddr, vchKey, strMeeting, vchEnc);
}

void KeepDialledNode(CNode* pnode)
{
    {
        // Under the list's lock: the socket thread takes a node out of the
        // list under it and only then gives up its managed reference, so a
        // node it already took out keeps no reference here.
        std::lock_guard<CCriticalSection> lock(cs_vNodes);
        if (std::find(vNodes.begin(), vNodes.end(), pnode) != vNodes.end() && !pnode->fManaged.exchange(true))
            return;
    }
    pnode->Release();
}

void ThreadMrwConnect(const std::string& strAddr)
{
    OutputDebugStringF("ThreadMrwConnect started\n");
    while (!fShutdown) {
        try {
            if (CNode* pnode = ConnectNodeMrw(strAddr))
                KeepDialledNode(pnode);
        } catch (const std::exception& e) {
            PrintException(&e, "ThreadMrwConnect");
        }
        if (!SleepUnlessShutdown(fRegTest ? REGTEST_MRW_CONNECT_RETRY_MS : MRW_CONNECT_RETRY_MS))
            return;
    }
}

void ThreadReconnectCachedMrwPeers()
{
    std::vector<CachedMrwPeer> vPeers;
    {
        std::lock_guard<CMutex> lock(cs_mrwPeerCache);
        LoadCachedMrwPeers(vPeers);
    }
    if (vPeers.empty()) {
        TrySeeds();
        return;
    }
    OutputDebugStringF("mrwpeers: trying %zu remembered peer(s) before discovery\n", vPeers.size());
    int nAnswered = 0;
    for (const CachedMrwPeer& peer : vPeers) {
        if (fShutdown || nAnswered >= MAX_REMEMBERED_DIALS)
            break;
        unsigned char vchEnc[32];
        if (!IsChannelKeyText(peer.enc) || !HexDecode(peer.enc, vchEnc, sizeof(vchEnc)))
            continue;
        if (CNode* pnode = ConnectNodeMrwResolved(peer.addr, peer.meeting, vchEnc)) {
            pnode->Release();
            nAnswered++;
        }
    }
    OutputDebugStringF("mrwpeers: %d of %zu remembered peer(s) answered\n", nAnswered, vPeers.size());
}

void SetInboundTunnelHandler(std::function<bool(SOCKET, const std::string&)> fnHandler)
{
    std::lock_guard<CMutex> lock(cs_inboundHandler);
    fnInboundHandler = std::move(fnHandler);
}

void ThreadMrwAccept()
{
    OutputDebugStringF("ThreadMrwAccept started\n");
    unsigned char vchIdentity[32], vchChannelSecret[32];
    while (!MrwGetIdentity(vchIdentity, vchChannelSecret))
        if (!SleepUnlessShutdown(IDENTITY_RETRY_MS))
            return;
    size_t nStart = static_cast<size_t>(GetRand(std::max<size_t>(vMrwMeetingRelays.size(), 1)));
    CInboundSetups setups;
    while (!fShutdown) {
        const std::vector<std::string> vOrder = RegistrationOrder(nStart);
        if (vOrder.empty()) {
            SleepUnlessShutdown(NO_RELAY_RETRY_MS);
            continue;
        }
        for (const std::string& strRelay : vOrder) {
            if (ServeAtRelay(strRelay, vchIdentity, vchChannelSecret, setups) || fShutdown)
                break;
            nStart++;
        }
    }
    // The set-ups read the channel secret until they end.
    setups.Join();
    memory_cleanse(vchChannelSecret, sizeof(vchChannelSecret));
}
