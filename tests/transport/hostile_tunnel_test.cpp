// Tunnels and the relay service against a hostile relay, a hostile dialler
// and a hostile local process: whatever they do, a tunnel ends when its
// application closes it, limits hold, and nothing recorded can be played
// back as new.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compat/netio.h"
#include "relayprocess.h"
#include "transport/channel.h"
#include "transport/chanstream.h"
#include "transport/relayservice.h"
#include "transport/rendezvous.h"
#include "transport/tunnel.h"

namespace {

using namespace std::chrono;

// A relay that stops reading what the node sends: once the node's frames fill
// the relay connection, the outbound pump blocks in its write. The
// application then gives up on the peer and closes its app end; its close
// waits behind the full loopback pair, so it is the stall limit (shortened
// here) that must end the tunnel (both pumps, both sockets).
TEST(HostileTunnel, AppCloseEndsTheTunnelWhenTheRelayStopsReading)
{
    SetTunnelStallLimit(1000);
    const std::vector<unsigned char> vchKey = RandomBytes(32, 11);
    int vfd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
    SOCKET hApp = StartTunnel(vfd[0], vchKey.data(), CHAN_SERVICE_TO_DIALLER);
    ASSERT_NE(hApp, INVALID_SOCKET);
    EXPECT_TRUE(Eventually([] { return TunnelPumpsRunning() == 2; }));

    // The application writes until nothing more fits anywhere on the way.
    const std::vector<char> vchChunk(65536, 'x');
    const auto tEnd = steady_clock::now() + seconds(10);
    int nStalledMs = 0;
    size_t nWritten = 0;
    while (nStalledMs < 500 && steady_clock::now() < tEnd) {
        const ssize_t n = send(hApp, vchChunk.data(), vchChunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            nWritten += static_cast<size_t>(n);
            nStalledMs = 0;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            std::this_thread::sleep_for(milliseconds(50));
            nStalledMs += 50;
        } else {
            break;
        }
    }
    EXPECT_GE(nStalledMs, 500) << "the path never filled after " << nWritten << " bytes";

    RvClose(hApp);
    EXPECT_TRUE(Eventually([] { return TunnelPumpsRunning() == 0; }))
        << "pumps still running after the application closed its end";

    // Let the stuck pump go before the next test.
    close(vfd[1]);
    EXPECT_TRUE(Eventually([] { return TunnelPumpsRunning() == 0; }));
    SetTunnelStallLimit(0);
}

// While the loopback pair is not full, the application's close is seen at
// once, and a relay that takes nothing gets only the short grace.
TEST(HostileTunnel, VisibleAppCloseEndsAStalledTunnelWithinTheGrace)
{
    const std::vector<unsigned char> vchKey = RandomBytes(32, 13);
    int vfd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
    // The relay connection holds almost nothing: the first frame stalls.
    const int nSmall = 4096;
    setsockopt(vfd[0], SOL_SOCKET, SO_SNDBUF, &nSmall, sizeof(nSmall));
    setsockopt(vfd[1], SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
    SOCKET hApp = StartTunnel(vfd[0], vchKey.data(), CHAN_SERVICE_TO_DIALLER);
    ASSERT_NE(hApp, INVALID_SOCKET);
    const std::vector<char> vchChunk(200000, 'y');
    ASSERT_TRUE(WriteExactly(hApp, vchChunk.data(), vchChunk.size()));
    std::this_thread::sleep_for(milliseconds(200));
    const auto tClosed = steady_clock::now();
    RvClose(hApp);
    EXPECT_TRUE(
        Eventually([] { return TunnelPumpsRunning() == 0; }, milliseconds(TUNNEL_CLOSE_GRACE_MS + 3000)));
    EXPECT_LT(steady_clock::now() - tClosed, milliseconds(TUNNEL_CLOSE_GRACE_MS + 2000));
    close(vfd[1]);
}

// A relay sees every byte of every connection, and the service's side of the
// handshake is the dialler's 32 bytes alone, with nothing fresh from the
// service. A relay that recorded one dialler's connection (its key and its
// frames) can play it to the service again later, as a connection of its
// own: the service must not take the same frames a second time.
TEST(HostileTunnel, RecordedDiallerConnectionPlayedAgainIsRefused)
{
    unsigned char vchServicePublic[32], vchServiceSecret[32];
    ASSERT_TRUE(ChanKeypair(vchServicePublic, vchServiceSecret));

    // What the relay recorded: the dialler's key, then one frame.
    unsigned char vchEphemeral[32], vchKey[32];
    ASSERT_TRUE(ChanClientHandshake(vchServicePublic, vchEphemeral, vchKey));
    CChanSendState dialler(vchKey, CHAN_DIALLER_TO_SERVICE);
    const std::string strCommand = "send 5 coins to the relay's friend";
    const std::vector<unsigned char> vchFrame =
        dialler.SealFrame(reinterpret_cast<const unsigned char*>(strCommand.data()), strCommand.size());
    ASSERT_FALSE(vchFrame.empty());
    std::vector<unsigned char> vchRecorded(vchEphemeral, vchEphemeral + 32);
    vchRecorded.insert(vchRecorded.end(), vchFrame.begin(), vchFrame.end());

    std::vector<std::string> vRead;
    for (int nTimes = 0; nTimes < 2; nTimes++) {
        int vfd[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
        ASSERT_TRUE(WriteExactly(vfd[1], vchRecorded.data(), vchRecorded.size()));
        SOCKET hApp = MrwServiceWrap(vfd[0], vchServiceSecret);
        vRead.push_back(hApp == INVALID_SOCKET ? "" : ReadUntilClosed(hApp, strCommand.size(), 2000));
        RvClose(hApp);
        close(vfd[1]);
        ASSERT_TRUE(Eventually([] { return TunnelPumpsRunning() == 0; }));
    }
    EXPECT_EQ(vRead[0], strCommand) << "the genuine connection";
    EXPECT_EQ(vRead[1], "") << "the replayed connection was taken as new";
}

// The descriptor number of the listening socket on 127.0.0.1:nPort.
int FindListener(int nPort)
{
    int fdFound = -1;
    DIR* pdir = opendir("/proc/self/fd");
    if (!pdir)
        return -1;
    while (struct dirent* pent = readdir(pdir)) {
        if (pent->d_name[0] == '.')
            continue;
        const int fd = atoi(pent->d_name);
        struct sockaddr_in addr;
        socklen_t nLen = sizeof(addr);
        int nListening = 0;
        socklen_t nOptLen = sizeof(nListening);
        if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &nLen) == 0 && addr.sin_family == AF_INET &&
            ntohs(addr.sin_port) == nPort &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &nListening, &nOptLen) == 0 && nListening)
            fdFound = fd;
    }
    closedir(pdir);
    return fdFound;
}

// A connection made without blocking; -1 unless it completes within 1 s.
int ConnectQuickly(int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(nPort));
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    struct pollfd pfd = {fd, POLLOUT, 0};
    int nError = 0;
    socklen_t nLen = sizeof(nError);
    if (poll(&pfd, 1, 1000) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nLen) != 0 || nError != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Another local process that finds the tunnel's loopback listener fills its
// one-slot accept queue. The app end's connect then has its SYNs dropped and
// blocks for the kernel's whole retry schedule (about two minutes), far past
// the 5 s StartTunnel allows for its app end, on the thread that called it
// (for a service: the thread taking paired connections).
TEST(HostileTunnel, LocalProcessFillingTheLoopbackQueueCannotHoldStartTunnelPastItsLimit)
{
    std::vector<int> vRogue;
    int fdListener = -1;
    SetTunnelListenHook([&](int nPort) {
        fdListener = FindListener(nPort);
        for (int i = 0; i < 2; i++)
            vRogue.push_back(ConnectQuickly(nPort));
    });
    int vfd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
    const std::vector<unsigned char> vchKey = RandomBytes(32, 12);
    std::promise<SOCKET> result;
    std::future<SOCKET> future = result.get_future();
    std::thread start([&] { result.set_value(StartTunnel(vfd[0], vchKey.data(), CHAN_DIALLER_TO_SERVICE)); });

    const bool fReturnedInTime =
        future.wait_for(milliseconds(TUNNEL_ACCEPT_TIMEOUT_MS + 1500)) == std::future_status::ready;
    SetTunnelListenHook(nullptr);
    for (int fd : vRogue)
        ASSERT_GE(fd, 0) << "the rogue could not reach the listener";
    if (!fReturnedInTime && fdListener >= 0) {
        // Still stuck: drain the rogue connections (the test can reach the
        // listener, being the same process) so the next SYN gets through
        // and the call ends.
        for (size_t i = 0; i < vRogue.size(); i++) {
            const int fd = accept4(fdListener, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd >= 0)
                close(fd);
        }
    }
    start.join();
    EXPECT_TRUE(fReturnedInTime) << "StartTunnel was still blocked past its limit";
    RvClose(future.get());
    for (int fd : vRogue)
        close(fd);
    close(vfd[1]);
    EXPECT_TRUE(Eventually([] { return TunnelPumpsRunning() == 0; }));
}

// The relay's stop can come before its run got going: a signal right after
// marrowin-relay starts makes main call RvRelayStop before the relay thread
// has entered RvRelayRun. The stop must not be lost (the process would then
// run on and ignore every later SIGTERM and SIGINT).
TEST(HostileRelayService, StopBeforeTheRunStartsIsNotLost)
{
    RvRelayStop();
    std::promise<void> ended;
    std::future<void> future = ended.get_future();
    std::thread run([&] {
        RvRelayRun(0, CRvRelayOptions());
        ended.set_value();
    });
    const bool fEnded = future.wait_for(seconds(5)) == std::future_status::ready;
    if (!fEnded)
        RvRelayStop();
    run.join();
    EXPECT_TRUE(fEnded) << "the relay ran on after a stop";
}

} // namespace
