// The Nostr directory against the real test relay on loopback: how long
// looking up one published .mrw name takes on a warm pooled connection,
// twenty names looked up together against one by one, and, on a private
// test-chain network, how long a node takes from its start to its first
// connected peer when all it is told is where the two relays are.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench.h"
#include "common/childprocess.h"
#include "common/loopback.h"
#include "common/tempdir.h"
#include "common/testfiles.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "nostr/event.h"
#include "nostr/nostrkey.h"
#include "nostr/resolver.h"
#include "nostr/websocket.h"
#include "transport/address.h"
#include "transport/descriptor.h"

namespace {

const size_t NAMES = 20;
const auto RELAY_START = std::chrono::seconds(15);
// How long a relay or node has to stop on SIGTERM before it is killed.
const auto STOP_GRACE = std::chrono::seconds(10);
// Nodes check in with the directory only once registered at their
// rendezvous relay, and redial every 20 s while alone; the tests give
// discovery 150 s on a busy machine.
const auto NODE_READY = std::chrono::seconds(120);
const auto FIRST_PEER = std::chrono::seconds(150);

// The directory relays of this process, for the length of a benchmark.
class CRelayListGuard
{
public:
    explicit CRelayListGuard(const std::string& strUrl) : vSaved(vNostrRelays) { vNostrRelays = {strUrl}; }
    ~CRelayListGuard() { vNostrRelays = vSaved; }
    CRelayListGuard(const CRelayListGuard&) = delete;
    CRelayListGuard& operator=(const CRelayListGuard&) = delete;

private:
    std::vector<std::string> vSaved;
};

// The test relay from npm, with NAMES other nodes' descriptors published
// on it, and this process's own keys: one for every lookup benchmark here.
class CBenchDirectory
{
public:
    CBenchDirectory()
        : relay(SpawnWithOutputFile({MARROWIN_NODE, std::string(MARROWIN_NOSTR_TOOLS_DIR) + "/relay.mjs", "--port", "0"},
                                    dir.File("nostr-relay.out"), STOP_GRACE))
    {
        const int nPort = relay.WaitListeningPort(RELAY_START);
        if (nPort == 0)
            return;
        strUrl = "ws://127.0.0.1:" + std::to_string(nPort);
        const std::string strSaved = strSetDataDir;
        strSetDataDir = dir.Path();
        const bool fKey = EnsureNostrKey();
        strSetDataDir = strSaved;
        if (!fKey)
            return;
        CWebSocket conn;
        if (!conn.Connect(strUrl, 5))
            return;
        for (size_t i = 0; i < NAMES; i++) {
            vKeys.push_back(std::make_unique<CNostrKey>());
            const std::string strKeyDir = dir.File("node" + std::to_string(i));
            if (mkdir(strKeyDir.c_str(), 0700) != 0 || !vKeys.back()->Init(strKeyDir) || !Publish(conn, *vKeys.back()))
                return;
            vAddrs.push_back(Address(vKeys.back()->vchIdentityPublic));
        }
        fReady = true;
    }

    bool Ready() const { return fReady; }

    // Makes the relay the only one asked, and has a lookup connect the
    // pooled connection, so timed lookups start warm as in a running node.
    // guard puts the relay list back afterwards.
    bool Use(std::unique_ptr<CRelayListGuard>& guard)
    {
        guard = std::make_unique<CRelayListGuard>(strUrl);
        std::string strMeeting;
        unsigned char vchEnc[32];
        return fReady && MrwResolve(vAddrs[0], strMeeting, vchEnc);
    }

    std::vector<std::string> vAddrs;

private:
    bool Publish(CWebSocket& conn, const CNostrKey& key)
    {
        const std::string strDesc = SignDescriptor(key.Context(), key.vchIdentitySecret,
                                                   HexEncode(key.vchChannelPublic, 32), "127.0.0.1:8434", GetTime());
        nlohmann::json event;
        std::string strAnswer;
        return !strDesc.empty() &&
               BuildSignedEvent(key, NOSTR_KIND_DESCRIPTOR, {{"d", MRW_DESC_DTAG}}, strDesc, event) &&
               conn.SendText(nlohmann::json::array({"EVENT", event}).dump()) && conn.RecvText(strAnswer) &&
               strAnswer.find("true") != std::string::npos;
    }

    CTempDir dir;
    CChildProcess relay;
    std::string strUrl;
    std::vector<std::unique_ptr<CNostrKey>> vKeys;
    bool fReady = false;
};

CBenchDirectory& Directory()
{
    static CBenchDirectory directory;
    return directory;
}

double MsSince(std::chrono::steady_clock::time_point tStart)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart).count();
}

void NostrResolveOne(benchmark::State& state)
{
    CBenchDirectory& directory = Directory();
    std::unique_ptr<CRelayListGuard> guard;
    if (!directory.Use(guard)) {
        state.SkipWithError("the Nostr relay did not come up or take the descriptors");
        return;
    }
    std::string strMeeting;
    unsigned char vchEnc[32];
    size_t i = 0;
    double dTotalMs = 0;
    for (auto _ : state) {
        const auto tStart = std::chrono::steady_clock::now();
        const bool fFound = MrwResolve(directory.vAddrs[i++ % NAMES], strMeeting, vchEnc);
        dTotalMs += MsSince(tStart);
        if (!fFound) {
            state.SkipWithError("a published name did not resolve");
            break;
        }
    }
    state.counters["ms_per_resolve"] = dTotalMs / static_cast<double>(state.iterations());
}
BENCHMARK(NostrResolveOne)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

void NostrResolveSingly20(benchmark::State& state)
{
    CBenchDirectory& directory = Directory();
    std::unique_ptr<CRelayListGuard> guard;
    if (!directory.Use(guard)) {
        state.SkipWithError("the Nostr relay did not come up or take the descriptors");
        return;
    }
    std::string strMeeting;
    unsigned char vchEnc[32];
    double dTotalMs = 0;
    for (auto _ : state) {
        const auto tStart = std::chrono::steady_clock::now();
        size_t nFound = 0;
        for (const std::string& strAddr : directory.vAddrs)
            nFound += MrwResolve(strAddr, strMeeting, vchEnc) ? 1 : 0;
        dTotalMs += MsSince(tStart);
        if (nFound != NAMES) {
            state.SkipWithError("a published name did not resolve");
            break;
        }
    }
    state.counters["ms_per_20"] = dTotalMs / static_cast<double>(state.iterations());
}
BENCHMARK(NostrResolveSingly20)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void NostrResolveMany20(benchmark::State& state)
{
    CBenchDirectory& directory = Directory();
    std::unique_ptr<CRelayListGuard> guard;
    if (!directory.Use(guard)) {
        state.SkipWithError("the Nostr relay did not come up or take the descriptors");
        return;
    }
    double dTotalMs = 0;
    for (auto _ : state) {
        std::map<std::string, MrwResolvedPeer> mapResolved;
        const auto tStart = std::chrono::steady_clock::now();
        MrwResolveMany(directory.vAddrs, mapResolved);
        dTotalMs += MsSince(tStart);
        if (mapResolved.size() != NAMES) {
            state.SkipWithError("a published name did not resolve");
            break;
        }
    }
    state.counters["ms_per_20"] = dTotalMs / static_cast<double>(state.iterations());
}
BENCHMARK(NostrResolveMany20)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// A node on the test chain in its own directory, told only where the two
// relays are.
std::unique_ptr<CChildProcess> StartNode(const CTempDir& dir, const std::string& strName, int nNostrPort, int nRvPort)
{
    const std::string strData = dir.File(strName);
    if (mkdir(strData.c_str(), 0700) != 0)
        return nullptr;
    return std::make_unique<CChildProcess>(SpawnWithOutputFile(
        {MARROWIN_EXE, "/regtest", "/nogui", "/debug", "/datadir=" + strData, "/port=" + std::to_string(FreeLoopbackPort()),
         "/nostrrelay=ws://127.0.0.1:" + std::to_string(nNostrPort), "/rvrelay=127.0.0.1:" + std::to_string(nRvPort)},
        dir.File(strName + ".out"), STOP_GRACE));
}

// One run only: from starting the second node of a fresh network (the
// first already published and found itself in the directory) until the
// second logs a peer, dialled or dialling in.
void DevnetFirstPeer(benchmark::State& state)
{
    CTempDir dir;
    CChildProcess nostr(SpawnWithOutputFile({MARROWIN_NODE, std::string(MARROWIN_NOSTR_TOOLS_DIR) + "/relay.mjs", "--port", "0"},
                                            dir.File("nostr-relay.out"), STOP_GRACE));
    CChildProcess rendezvous(
        SpawnWithOutputFile({MARROWIN_RELAY_EXE, "/port=0", "/maxperip=0"}, dir.File("rendezvous.out"), STOP_GRACE));
    const int nNostrPort = nostr.WaitListeningPort(RELAY_START);
    const int nRvPort = rendezvous.WaitListeningPort(RELAY_START);
    if (nNostrPort == 0 || nRvPort == 0) {
        state.SkipWithError("a relay did not come up");
        return;
    }
    std::unique_ptr<CChildProcess> pfirst = StartNode(dir, "node1", nNostrPort, nRvPort);
    if (!pfirst || !WaitForAnyText(dir.File("node1/regtest/debug.log"), {"Nostr: .mrw self-resolve OK"}, NODE_READY)) {
        state.SkipWithError("the first node never found itself in the directory");
        return;
    }
    double dSeconds = 0;
    for (auto _ : state) {
        const auto tStart = std::chrono::steady_clock::now();
        std::unique_ptr<CChildProcess> psecond = StartNode(dir, "node2", nNostrPort, nRvPort);
        const bool fPeer =
            psecond && WaitForAnyText(dir.File("node2/regtest/debug.log"),
                                      {"] connected ", "accepted .mrw connection via rendezvous"}, FIRST_PEER);
        dSeconds = MsSince(tStart) / 1000;
        if (!fPeer) {
            state.SkipWithError("the second node reached no peer");
            break;
        }
        // Its stop is not part of the time.
        state.PauseTiming();
        psecond.reset();
        state.ResumeTiming();
    }
    state.counters["s_to_first_peer"] = dSeconds;
}
BENCHMARK(DevnetFirstPeer)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

const bool fFigures = BenchFigure("nostr_resolve_per_name", "NostrResolveOne", "ms_per_resolve", 1, "ms") &&
                      BenchFigure("nostr_resolve_20_singly", "NostrResolveSingly20", "ms_per_20", 1, "ms") &&
                      BenchFigure("nostr_resolve_many_20", "NostrResolveMany20", "ms_per_20", 1, "ms") &&
                      BenchRatio("nostr_resolve_many_vs_singly_20", "NostrResolveSingly20", "NostrResolveMany20",
                                 "ms_per_20", 5) &&
                      BenchFigure("devnet_first_peer", "DevnetFirstPeer", "s_to_first_peer", 1, "s");

} // namespace
