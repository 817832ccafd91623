// The anonymous transport: bytes per second through an encrypted tunnel
// across a local relay, against a plain copy through the same relay; frames
// sealed and opened per second; and how long a tunnel takes to set up
// (register, dial, handshake, loopback pair).

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "bench.h"
#include "compat/netio.h"
#include "transport/channel.h"
#include "transport/chanstream.h"
#include "transport/relayservice.h"
#include "transport/rendezvous.h"
#include "transport/tunnel.h"

namespace {

// This is exactly 1,024 chunks of 65,536 bytes. The writer counts in whole chunks, so COPY_BYTES
// must stay a multiple of WRITE_CHUNK or the received total could not equal it.
const size_t COPY_BYTES = 64 << 20;
const size_t WRITE_CHUNK = 1 << 16;

// One relay in this process for every benchmark here.
class CBenchRelay
{
public:
    CBenchRelay()
    {
        // The promise is shared because std::function needs a copyable callable and a promise can
        // only be moved.
        auto pport = std::make_shared<std::promise<int>>();
        std::future<int> port = pport->get_future();
        CRvRelayOptions options;
        options.fnListening = [pport](int n) { pport->set_value(n); };
        thread = std::thread([options, pport] {
            if (!RvRelayRun(0, options))
                pport->set_value(0);
        });
        // Blocks until the relay thread has reported a port, so nPort is settled before Connect
        // reads it. A run that fails before listening reports 0, which ends this wait too.
        nPort = port.get();
    }
    ~CBenchRelay()
    {
        // The stop has to come first: join waits for RvRelayRun to return, and destroying a thread
        // that was never joined would terminate the process.
        RvRelayStop();
        thread.join();
    }
    int nPort = 0;

private:
    std::thread thread;
};

CBenchRelay& Relay()
{
    // Built on the first call, so a run of the frame benchmarks alone starts no relay. It is torn
    // down at process exit.
    static CBenchRelay relay;
    return relay;
}

struct CKeys {
    // Both key buffers get their 32 bytes before ChanKeypair sees them, since it receives bare
    // pointers and cannot grow a vector.
    CKeys() : vchIdentity(32, 0x77), vchPublic(32), vchSecret(32)
    {
        ChanKeypair(vchPublic.data(), vchSecret.data());
    }
    std::vector<unsigned char> vchIdentity, vchPublic, vchSecret;
};

// A joined pair of connections, raw (fTunnel false) or as the two app ends
// of a tunnel: first the dialler's, then the service's.
bool Connect(bool fTunnel, SOCKET& hDialler, SOCKET& hService)
{
    static const CKeys keys;
    const int nPort = Relay().nPort;
    SOCKET hParked = RvServiceRegister("127.0.0.1", nPort, keys.vchIdentity.data());
    if (hParked == INVALID_SOCKET)
        return false;
    // Gives the relay up to 500 polls of 1 ms to count the service as parked, so that the dial
    // below finds it there. When the polls run out, the dial is tried anyway.
    for (int i = 0; i < 500 && RvRelayGetStats().nParked == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Waiting for the pairing must overlap with the dial that brings it about, so the service's
    // side runs on its own thread. The lambda can use keys without capturing it because it is
    // static.
    std::future<SOCKET> served = std::async(std::launch::async, [hParked, fTunnel] {
        if (!RvServiceWaitPaired(hParked, 10)) {
            // The caller only gets INVALID_SOCKET back, so the parked socket has to be closed
            // here.
            RvClose(hParked);
            return INVALID_SOCKET;
        }
        return fTunnel ? MrwServiceWrap(hParked, keys.vchSecret.data()) : hParked;
    });
    hDialler = fTunnel ? MrwClientTunnel("127.0.0.1", nPort, keys.vchIdentity.data(), keys.vchPublic.data())
                       : RvClientConnect("127.0.0.1", nPort, keys.vchIdentity.data());
    if (!fTunnel && hDialler != INVALID_SOCKET)
        WriteExactly(hDialler, keys.vchPublic.data(), 32);  // the dialler's key, as a tunnel sends it
    hService = served.get();
    if (!fTunnel && hService != INVALID_SOCKET) {
        // Takes the 32 key bytes off the plain stream. Left in, they would count as payload, and
        // the reader could end past COPY_BYTES and report a failed copy.
        unsigned char vch[32];
        ReadExactly(hService, vch, sizeof(vch));
    }
    return hDialler != INVALID_SOCKET && hService != INVALID_SOCKET;
}

void CopyThrough(benchmark::State& state, bool fTunnel)
{
    SOCKET hDialler, hService;
    if (!Connect(fTunnel, hDialler, hService)) {
        state.SkipWithError("could not connect through the relay");
        return;
    }
    const std::vector<unsigned char> vchChunk(WRITE_CHUNK, 0x5c);
    std::vector<unsigned char> vchRead(WRITE_CHUNK);
    for (auto _ : state) {
        // Writing needs a thread of its own: 64 MiB does not fit in the socket buffers, so a
        // writer that finished before any reading began would block forever.
        std::thread writer([&] {
            for (size_t n = 0; n < COPY_BYTES; n += WRITE_CHUNK)
                WriteExactly(hDialler, vchChunk.data(), vchChunk.size());
        });
        size_t nRead = 0;
        while (nRead < COPY_BYTES) {
            // A short read is normal and just adds what arrived; zero (the peer closed) or a
            // negative result (an error) ends the loop.
            ssize_t n = recv(hService, vchRead.data(), vchRead.size(), 0);
            if (n <= 0)
                break;
            nRead += static_cast<size_t>(n);
        }
        writer.join();
        if (nRead != COPY_BYTES)
            state.SkipWithError("the stream ended early");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * COPY_BYTES));
    RvClose(hDialler);
    RvClose(hService);
}

void RelayPlainCopy(benchmark::State& state)
{
    CopyThrough(state, false);
}
// Wall-clock time is used because much of the work happens on the writer and relay threads, which
// the benchmark thread's CPU time would not include.
BENCHMARK(RelayPlainCopy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void TunnelCopy(benchmark::State& state)
{
    CopyThrough(state, true);
}
BENCHMARK(TunnelCopy)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void TunnelSetUp(benchmark::State& state)
{
    double dTotalMs = 0;
    for (auto _ : state) {
        SOCKET hDialler, hService;
        const auto tStart = std::chrono::steady_clock::now();
        if (!Connect(true, hDialler, hService)) {
            state.SkipWithError("could not set up a tunnel");
            break;
        }
        dTotalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart).count();
        // Closing and winding down stay outside the measured time. The wait, at most 1,000 polls
        // of 1 ms, keeps one tunnel's pumps from running alongside the next set-up.
        state.PauseTiming();
        RvClose(hDialler);
        RvClose(hService);
        for (int i = 0; i < 1000 && TunnelPumpsRunning() > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
    }
    state.counters["ms_per_setup"] = dTotalMs / static_cast<double>(state.iterations());
}
BENCHMARK(TunnelSetUp)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void FramesSealed(benchmark::State& state)
{
    const std::vector<unsigned char> vchKey(32, 3);
    const std::vector<unsigned char> vchPlain(CHAN_PUMP_PLAINTEXT, 1);
    CChanSendState send(vchKey.data(), CHAN_DIALLER_TO_SERVICE);
    for (auto _ : state)
        benchmark::DoNotOptimize(send.SealFrame(vchPlain.data(), vchPlain.size()));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * vchPlain.size()));
}
BENCHMARK(FramesSealed);

void FramesOpened(benchmark::State& state)
{
    const std::vector<unsigned char> vchKey(32, 3);
    const std::vector<unsigned char> vchPlain(CHAN_PUMP_PLAINTEXT, 1);
    CChanSendState send(vchKey.data(), CHAN_DIALLER_TO_SERVICE);
    // Sealed ahead, so each pass opens the next frame in order.
    std::vector<std::vector<unsigned char>> vFrames;
    // Must be at least the iteration count registered below, also 20,000, because each pass
    // consumes one frame. With fewer, the check in the loop stops the run with an error.
    for (int i = 0; i < 20000; i++)
        vFrames.push_back(send.SealFrame(vchPlain.data(), vchPlain.size()));
    CChanRecvState recv(vchKey.data(), CHAN_SERVICE_TO_DIALLER);
    std::vector<unsigned char> vchOut;
    size_t i = 0;
    for (auto _ : state) {
        if (i == vFrames.size()) {
            state.SkipWithError("ran out of frames");
            break;
        }
        const std::vector<unsigned char>& vchFrame = vFrames[i++];
        // OpenBody takes what follows the length field, so the first CHAN_LENGTH_SIZE bytes of the
        // sealed frame are skipped.
        if (!recv.OpenBody(vchFrame.data() + CHAN_LENGTH_SIZE, vchFrame.size() - CHAN_LENGTH_SIZE, vchOut))
            state.SkipWithError("a frame did not open");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * vchPlain.size()));
}
BENCHMARK(FramesOpened)->Iterations(20000);

// Initialising this constant is what makes the calls, at program start. They are chained with &&,
// so one that returns false keeps those after it from being made.
const bool fFigures = BenchFigure("tunnel_copy", "TunnelCopy", "bytes_per_second", 1e-6, "MB/s") &&
                      BenchFigure("relay_plain_copy", "RelayPlainCopy", "bytes_per_second", 1e-6, "MB/s") &&
                      BenchRatio("tunnel_vs_plain_copy", "TunnelCopy", "RelayPlainCopy", "bytes_per_second", 0.5) &&
                      BenchFigure("tunnel_setup", "TunnelSetUp", "ms_per_setup", 1, "ms") &&
                      BenchFigure("frames_sealed", "FramesSealed", "items_per_second", 1, "frames/s") &&
                      BenchFigure("frames_opened", "FramesOpened", "items_per_second", 1, "frames/s");

} // namespace
