/*
 * Keeps this node in touch with its Nostr relays and opens connections to the peers found through
 * them. ThreadNostrSeed works in rounds: SeedAllRelays talks to the relays, FreshPeers filters the
 * discovered map by date, and ConnectDiscoveredMrwPeers selects addresses, looks up their
 * descriptors and starts a detached DialDiscovered thread for those resolved. Peer choice, failure
 * records and reservations share cs_mrwPeerState, relay waits use cs_relayBackoff, and neither
 * lock is held during a relay exchange, lookup or dial. An address enters setDialsInFlight when
 * selected and has to leave it when its attempt ends.
 */
#include "net/nostrseed.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "compat/platform.h"
#include "compat/sync.h"
#include "core/log.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "net/churn.h"
#include "net/misbehaviour.h"
#include "net/mrwconnect.h"
#include "net/node.h"
#include "nostr/directory.h"
#include "nostr/nostrkey.h"
#include "nostr/resolver.h"
#include "nostr/seedpolicy.h"
#include "nostr/websocket.h"
#include "nostr/relaypool.h"
#include "transport/address.h"

namespace {

const int ACTIVE_RELAY_WAIT_SECONDS = 60;
const int SELF_CHECK_PAUSE_MS = 700;
const int LOOP_SECONDS = 60;
const int LOOP_SECONDS_ALONE = 20;
const int DIAL_WAIT_SECONDS = 12;
// Addresses a connection was ever made to; bounded, oldest dropped.
const size_t MAX_EVER_CONNECTED = 10000;

CMutex cs_mrwPeerState(ELock::cs_mrwPeerState);
std::set<std::string> g_mrwPeerEverConnected;            // guarded by cs_mrwPeerState
// The members of g_mrwPeerEverConnected in order of first connection; the two change together so
// that the oldest can be dropped.
std::vector<std::string> vEverConnectedOrder;            // guarded by cs_mrwPeerState
// Failures since the last real connection; an absent entry means none.
std::map<std::string, int> g_mrwPeerFails;               // guarded by cs_mrwPeerState
std::map<std::string, int64> g_mrwPeerBackoff;           // guarded by cs_mrwPeerState
// Reserved from selection, so through the descriptor lookup as well as the dial. Its size is what
// counts against MAX_DIALS_IN_FLIGHT.
std::set<std::string> setDialsInFlight;                  // guarded by cs_mrwPeerState

CMutex cs_relayBackoff(ELock::cs_relayBackoff);
struct CRelayBackoff {
    int nFailures = 0;
    int64 nNextAttempt = 0;
};
std::map<std::string, CRelayBackoff> mapRelayBackoff;  // guarded by cs_relayBackoff

// Sleeps whole seconds; false when shutdown came first (a shutdown ends
// the sleep).
bool SleepSeconds(int nSeconds)
{
    return ShutdownSignal().WaitFor(static_cast<int64>(nSeconds) * 1000);
}

// The caller holds cs_mrwPeerState. A next-attempt time equal to nNow no longer blocks, while an
// address with a dial in flight is blocked whatever its times say.
bool InBackoffLocked(const std::string& strAddr, int64 nNow)
{
    auto it = g_mrwPeerBackoff.find(strAddr);
    return (it != g_mrwPeerBackoff.end() && it->second > nNow) || setDialsInFlight.count(strAddr) > 0;
}

void NoteFailureLocked(const std::string& strAddr, int64 nNow)
{
    // The map creates a missing count as 0, so a first failure asks PeerBackoffSeconds for the
    // wait of 1.
    const int nFails = ++g_mrwPeerFails[strAddr];
    g_mrwPeerBackoff[strAddr] = nNow + PeerBackoffSeconds(nFails);
}

// A dial counts as failed until the peer's "version" comes through the
// channel (MrwNotePeerConnected from the handshake): the relay sends the
// pairing byte for anyone, so a relay pairing every dial with nobody must
// not make a peer look reached.
void DialDiscovered(std::string strAddr, MrwResolvedPeer peer)
{
    // Recorded before connecting, so the back-off stands even if the dial throws or the peer stays
    // silent; a connection noted later erases it.
    MrwNotePeerFailure(strAddr, GetTime());
    CNode* pnode = nullptr;
    try {
        pnode = ConnectNodeMrwResolved(strAddr, peer.meeting_node, peer.enc);
    } catch (const std::exception& e) {
        PrintException(&e, "ConnectDiscoveredMrwPeers");
    }
    if (pnode) {
        // Already connected and handshaken: no new "version" will come.
        if (pnode->nVersion != 0)
            MrwNotePeerConnected(strAddr);
        KeepDialledNode(pnode);
    }
    // This stays the last step: WaitForDiscoveryDials reads an empty set as no dial running, so an
    // earlier erase could let the stop go on while this thread still handles its node.
    std::lock_guard<CMutex> lock(cs_mrwPeerState);
    setDialsInFlight.erase(strAddr);
}

// The fresh peers in dialling order: known, new, then failed (fewest
// failures first), each newest first.
std::vector<std::string> CandidateOrderLocked(const std::vector<std::pair<std::string, int64>>& vByDate)
{
    std::vector<std::string> vKnown, vNew;
    std::vector<std::pair<int, std::string>> vFailed;
    for (const auto& peer : vByDate) {
        // Tested before the failure count, so a peer once reached stays in the first group however
        // often it has failed since.
        if (g_mrwPeerEverConnected.count(peer.first))
            vKnown.push_back(peer.first);
        else if (!g_mrwPeerFails.count(peer.first))
            vNew.push_back(peer.first);
        else
            vFailed.emplace_back(g_mrwPeerFails[peer.first], peer.first);
    }
    // A stable sort keeps the newest-first order among equal counts: failures of 3, 1 and 1 by
    // date come out as the second, the third, then the first.
    std::stable_sort(vFailed.begin(), vFailed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> vOrder = vKnown;
    vOrder.insert(vOrder.end(), vNew.begin(), vNew.end());
    for (const auto& failed : vFailed)
        vOrder.push_back(failed.second);
    return vOrder;
}

std::vector<std::string> SelectPeers(const std::map<std::string, int64>& mapFresh, int nNodes, int64 nNow)
{
    // A banned peer is neither looked up nor given a dial slot.
    std::vector<std::pair<std::string, int64>> vByDate;
    for (const auto& peer : mapFresh)
        if (!IsBannedMrwAddress(peer.first))
            vByDate.push_back(peer);
    std::stable_sort(vByDate.begin(), vByDate.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const CDialTargets targets = DialTargets(nNodes);
    std::vector<std::string> vSelected;
    std::lock_guard<CMutex> lock(cs_mrwPeerState);
    // Dials of earlier rounds may still be running: with 9 in flight and a limit of 12, this round
    // may add 3 at most, whatever the targets allow.
    const int nRoom = MAX_DIALS_IN_FLIGHT - static_cast<int>(setDialsInFlight.size());
    for (const std::string& strAddr : CandidateOrderLocked(vByDate)) {
        // With 24 or more connections nothing is selected here, and the exploring loop below stops
        // at once too.
        if (static_cast<int>(vSelected.size()) >= std::min(targets.nMain, nRoom) || nNodes > 23)
            break;
        if (!InBackoffLocked(strAddr, nNow))
            vSelected.push_back(strAddr);
    }
    // Everything left that may be dialled now, whichever group it is in, so the random picks also
    // give peers low in the order a chance.
    std::vector<std::string> vRest;
    for (const auto& peer : vByDate)
        if (!InBackoffLocked(peer.first, nNow) &&
            std::find(vSelected.begin(), vSelected.end(), peer.first) == vSelected.end())
            vRest.push_back(peer.first);
    for (int nPicked = 0; nPicked < targets.nExplore && !vRest.empty(); nPicked++) {
        // Counts the selection as if every dial succeeded: 20 connections and 3 selected still
        // allow one more pick, 20 and 4 do not.
        if (nNodes + static_cast<int>(vSelected.size()) > 23 ||
            static_cast<int>(vSelected.size()) >= std::min(targets.nWant, nRoom))
            break;
        const size_t k = static_cast<size_t>(GetRand(vRest.size()));
        vSelected.push_back(vRest[k]);
        // Removed once picked, so the same address cannot be drawn twice.
        vRest.erase(vRest.begin() + static_cast<long>(k));
    }
    // Reserved under the same lock that checked them, so no other selection can take the same
    // address or the same room in between.
    for (const std::string& strAddr : vSelected)
        setDialsInFlight.insert(strAddr);
    return vSelected;
}

// The own descriptor published, then looked up again: proves the relays
// carry it.
void SelfCheck()
{
    // Ends at the first relay that returns the descriptor. A relay that fails any step, or throws,
    // only moves the check on to the next one.
    const std::string strOwn = MrwLocalAddress();
    for (const std::string& strUrl : vNostrRelays) {
        if (fShutdown)
            return;
        try {
            std::unique_ptr<CRelayLease> please;
            if (!LeaseRelay(strUrl, please) || !PublishDescriptor(please->Conn()))
                continue;
            Sleep(SELF_CHECK_PAUSE_MS);
            Descriptor desc;
            if (ResolveDescriptor(please->Conn(), strOwn, desc)) {
                // Set only after a successful lookup; a lease that fell short ends with its loop
                // pass without the mark.
                please->SetKeep(true);
                OutputDebugStringF("Nostr: .mrw self-resolve OK via %s (meeting_node=%s, enc=%s...)\n",
                                   strUrl.c_str(), desc.meeting_node.c_str(), desc.enc.substr(0, 16).c_str());
                return;
            }
        } catch (const std::exception& e) {
            PrintException(&e, "mrw self-test");
        }
    }
}

} // namespace

void SeedAllRelays()
{
    for (const std::string& strUrl : vNostrRelays) {
        if (fShutdown)
            return;
        const int64 nNow = GetTime();
        {
            // Held for the look-up only. Keeping it through SeedFromRelay would block other users
            // of the map for a whole network exchange.
            std::lock_guard<CMutex> lock(cs_relayBackoff);
            auto it = mapRelayBackoff.find(strUrl);
            if (it != mapRelayBackoff.end() && it->second.nNextAttempt > nNow)
                continue;
        }
        bool fOk = false;
        try {
            // An exception leaves fOk false, so it counts as a failure just like a refused
            // exchange.
            fOk = SeedFromRelay(g_nostrKey, strUrl);
        } catch (const std::exception& e) {
            PrintException(&e, "SeedFromRelay");
        }
        std::lock_guard<CMutex> lock(cs_relayBackoff);
        if (fOk) {
            auto it = mapRelayBackoff.find(strUrl);
            if (it != mapRelayBackoff.end() && it->second.nFailures >= 1)
                OutputDebugStringF("Nostr: %s answering again after %d failure(s)\n", strUrl.c_str(),
                                   it->second.nFailures);
            // Dropping the entry resets the count, so the next failure starts again from the
            // shortest wait.
            mapRelayBackoff.erase(strUrl);
        } else {
            CRelayBackoff& backoff = mapRelayBackoff[strUrl];
            backoff.nFailures++;
            const int64 nWait = RelayBackoffSeconds(backoff.nFailures);
            // Counted from before the exchange: if the attempt itself took 10 seconds, a first
            // wait of 30 seconds has 20 left.
            backoff.nNextAttempt = nNow + nWait;
            OutputDebugStringF("Nostr: %s unreachable (%d in a row), not retrying for %ds\n", strUrl.c_str(),
                               backoff.nFailures, static_cast<int>(nWait));
        }
    }
}

namespace {

// Returns the entries whose date passes IsFreshPeerTime and tidies the shared records on the way.
// The result is a copy, so the pruning below does not touch it.
std::map<std::string, int64> FreshPeers()
{
    const int64 nNow = GetTime();
    const std::map<std::string, int64> mapAll = MrwDiscoveredPeers();
    std::map<std::string, int64> mapFresh;
    for (const auto& peer : mapAll)
        if (IsFreshPeerTime(peer.second, nNow))
            mapFresh.insert(peer);
    if (!mapFresh.empty())
        OutputDebugStringF("Nostr: %d fresh peers, %d stale (of %d total)\n", static_cast<int>(mapFresh.size()),
                           static_cast<int>(mapAll.size() - mapFresh.size()), static_cast<int>(mapAll.size()));
    MrwPruneStalePeers(nNow);
    // The discovered map is read again after pruning, so the failure records of entries just
    // removed go in the same round.
    MrwForgetUndiscoveredPeerState(MrwDiscoveredPeers());
    return mapFresh;
}

} // namespace

int MrwPeerFailures(const std::string& strAddr)
{
    std::lock_guard<CMutex> lock(cs_mrwPeerState);
    auto it = g_mrwPeerFails.find(strAddr);
    return it == g_mrwPeerFails.end() ? 0 : it->second;
}

// Returns 0 when no back-off is recorded. The time may already have passed, since entries are not
// removed when they run out.
int64 MrwPeerNextAttempt(const std::string& strAddr)
{
    std::lock_guard<CMutex> lock(cs_mrwPeerState);
    auto it = g_mrwPeerBackoff.find(strAddr);
    return it == g_mrwPeerBackoff.end() ? 0 : it->second;
}

// Takes cs_mrwPeerState itself; code that already holds it calls NoteFailureLocked instead.
void MrwNotePeerFailure(const std::string& strAddr, int64 nNow)
{
    std::lock_guard<CMutex> lock(cs_mrwPeerState);
    NoteFailureLocked(strAddr, nNow);
}

void MrwNotePeerConnected(const std::string& strAddr)
{
    std::lock_guard<CMutex> lock(cs_mrwPeerState);
    g_mrwPeerBackoff.erase(strAddr);
    g_mrwPeerFails.erase(strAddr);
    // Only a first connection adds to the order, so connecting again does not make an address
    // younger. The 10,001st address pushes out the first, which then no longer ranks as known.
    if (g_mrwPeerEverConnected.insert(strAddr).second) {
        vEverConnectedOrder.push_back(strAddr);
        if (vEverConnectedOrder.size() > MAX_EVER_CONNECTED) {
            g_mrwPeerEverConnected.erase(vEverConnectedOrder.front());
            vEverConnectedOrder.erase(vEverConnectedOrder.begin());
        }
    }
}

void MrwForgetUndiscoveredPeerState(const std::map<std::string, int64>& mapDiscovered)
{
    std::lock_guard<CMutex> lock(cs_mrwPeerState);
    // g_mrwPeerEverConnected and setDialsInFlight are left alone: a peer that is discovered again
    // still ranks as known, and a running dial keeps its reservation.
    for (auto it = g_mrwPeerFails.begin(); it != g_mrwPeerFails.end();)
        it = mapDiscovered.count(it->first) ? std::next(it) : g_mrwPeerFails.erase(it);
    for (auto it = g_mrwPeerBackoff.begin(); it != g_mrwPeerBackoff.end();)
        it = mapDiscovered.count(it->first) ? std::next(it) : g_mrwPeerBackoff.erase(it);
}

int ConnectDiscoveredMrwPeers(const std::map<std::string, int64>& mapFresh)
{
    const int64 nNow = GetTime();
    // From here on each selected address is reserved and must be released, either by its dial
    // thread or by the loop below.
    const std::vector<std::string> vSelected = SelectPeers(mapFresh, GetConnectionCount(), nNow);
    if (vSelected.empty())
        return 0;
    for (size_t i = 0; i < vSelected.size(); i++)
        MrwChurnNoteResolveAttempt();
    std::map<std::string, MrwResolvedPeer> mapResolved;
    MrwResolveMany(vSelected, mapResolved);
    int nStarted = 0;
    for (const std::string& strAddr : vSelected) {
        auto it = mapResolved.find(strAddr);
        MrwChurnNoteResolveResult(it != mapResolved.end());
        bool fStarted = false;
        if (it != mapResolved.end()) {
            try {
                // std::thread copies its arguments, so the detached thread does not depend on
                // vSelected or mapResolved, which end with this call.
                std::thread(DialDiscovered, strAddr, it->second).detach();
                fStarted = true;
                nStarted++;
            } catch (const std::system_error&) {
            }
        }
        // No thread took over the reservation, so it is released here; otherwise the address would
        // stay blocked and use up a dial place.
        if (!fStarted) {
            std::lock_guard<CMutex> lock(cs_mrwPeerState);
            // Only a failed lookup is charged to the peer. A thread the system could not start
            // says nothing about it, so it may be selected again next round.
            if (it == mapResolved.end())
                NoteFailureLocked(strAddr, nNow);
            setDialsInFlight.erase(strAddr);
        }
    }
    return nStarted;
}

bool WaitForDiscoveryDials(int nMaxMs)
{
    // The set is checked before the time limit, so nMaxMs of 0 still gives one look. The wait goes
    // in steps of 100 ms: a limit of 250 gives up after about 300.
    for (int nWaited = 0;; nWaited += 100) {
        {
            std::lock_guard<CMutex> lock(cs_mrwPeerState);
            if (setDialsInFlight.empty())
                return true;
        }
        if (nWaited >= nMaxMs)
            return false;
        Sleep(100);
    }
}

void ThreadNostrSeed()
{
    LogPrintCategory("nostr", "ThreadNostrSeed started\n");
    if (!EnsureNostrKey()) {
        OutputDebugStringF("Nostr: failed to initialize secp256k1 key\n");
        return;
    }
    OutputDebugStringF("Nostr: node pubkey = %s\n", HexEncode(g_nostrKey.vchIdentityPublic, 32).c_str());
    OutputDebugStringF("Nostr: node .mrw address = %s\n", MrwLocalAddress().c_str());
    std::string strRelays;
    for (const std::string& strUrl : vNostrRelays)
        strRelays += (strRelays.empty() ? "" : " ") + strUrl;
    OutputDebugStringF("Nostr: directory relays: %s\n", strRelays.empty() ? "none" : strRelays.c_str());
    // Waits up to 60 seconds for a rendezvous relay, then goes on without one; only a shutdown
    // ends the thread here.
    for (int i = 0; i < ACTIVE_RELAY_WAIT_SECONDS && MrwActiveRelay().empty(); i++)
        if (!SleepSeconds(1))
            return;
    SelfCheck();
    while (!fShutdown) {
        SeedAllRelays();
        if (fShutdown)
            return;
        const std::map<std::string, int64> mapFresh = FreshPeers();
        int nStarted = 0;
        try {
            nStarted = ConnectDiscoveredMrwPeers(mapFresh);
        } catch (const std::exception& e) {
            PrintException(&e, "ConnectDiscoveredMrwPeers");
        }
        // The dials get their time before the connection count picks the
        // pause.
        if (nStarted > 0 && !SleepSeconds(DIAL_WAIT_SECONDS))
            return;
        // The result can be ignored because the loop condition tests fShutdown. A node without
        // connections tries again after 20 seconds instead of 60, on top of the 12 given to any
        // dials started.
        SleepSeconds(GetConnectionCount() == 0 ? LOOP_SECONDS_ALONE : LOOP_SECONDS);
    }
}
