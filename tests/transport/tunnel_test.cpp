// Tunnels across a relay in this process: what the application writes to
// one app end comes out of the other, in order, and a relay that tampers
// with the frame stream only ever ends it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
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

// A service identity with its channel pair.
struct CService {
    CService()
    {
        vchIdentity = RandomBytes(32, 1);
        EXPECT_TRUE(ChanKeypair(vchChannelPublic.data(), vchChannelSecret.data()));
    }
    std::vector<unsigned char> vchIdentity;
    std::vector<unsigned char> vchChannelPublic = std::vector<unsigned char>(32);
    std::vector<unsigned char> vchChannelSecret = std::vector<unsigned char>(32);
};

// Registers the service, and once a dialler pairs, wraps the connection.
std::future<SOCKET> ServeOnce(int nRelayPort, const CService& service)
{
    SOCKET hParked = RvServiceRegister("127.0.0.1", nRelayPort, service.vchIdentity.data());
    EXPECT_NE(hParked, INVALID_SOCKET);
    // Registering has no answer: wait until the relay holds it.
    EXPECT_TRUE(Eventually([] { return RvRelayGetStats().nParked > 0; }));
    return std::async(std::launch::async, [hParked, &service] {
        if (!RvServiceWaitPaired(hParked, 10)) {
            RvClose(hParked);
            return INVALID_SOCKET;
        }
        return MrwServiceWrap(hParked, service.vchChannelSecret.data());
    });
}

TEST(Tunnel, CarriesBytesBothWaysInOrderThenTearsDown)
{
    CInProcessRelay relay;
    CService service;
    std::future<SOCKET> served = ServeOnce(relay.nPort, service);
    SOCKET hClient =
        MrwClientTunnel("127.0.0.1", relay.nPort, service.vchIdentity.data(), service.vchChannelPublic.data());
    ASSERT_NE(hClient, INVALID_SOCKET);
    SOCKET hService = served.get();
    ASSERT_NE(hService, INVALID_SOCKET);
    EXPECT_EQ(TunnelPumpsRunning(), 4);

    // More than a frame's worth each way, at the same time.
    const std::vector<unsigned char> vchUp = RandomBytes(1 << 20, 2);
    const std::vector<unsigned char> vchDown = RandomBytes(300000, 3);
    std::thread writer([&] { EXPECT_TRUE(WriteExactly(hService, vchDown.data(), vchDown.size())); });
    std::thread reader([&] {
        std::vector<unsigned char> vch(vchDown.size());
        EXPECT_TRUE(ReadExactly(hClient, vch.data(), vch.size()));
        EXPECT_TRUE(vch == vchDown);
    });
    ASSERT_TRUE(WriteExactly(hClient, vchUp.data(), vchUp.size()));
    std::vector<unsigned char> vch(vchUp.size());
    EXPECT_TRUE(ReadExactly(hService, vch.data(), vch.size()));
    EXPECT_TRUE(vch == vchUp);
    writer.join();
    reader.join();

    // Closing one app end ends the tunnel on both sides.
    RvClose(hClient);
    EXPECT_TRUE(ClosedWithin(hService, 5000));
    RvClose(hService);
    EXPECT_TRUE(Eventually([] { return TunnelPumpsRunning() == 0; }));
    EXPECT_TRUE(Eventually([] { return RvRelayGetStats().nPairs == 0; }));
    EXPECT_EQ(RvRelayGetStats().nSockets, 0u);
}

TEST(Tunnel, WrongChannelKeyEndsAtTheFirstFrame)
{
    CInProcessRelay relay;
    CService service;
    CService other;
    std::future<SOCKET> served = ServeOnce(relay.nPort, service);
    SOCKET hClient =
        MrwClientTunnel("127.0.0.1", relay.nPort, service.vchIdentity.data(), other.vchChannelPublic.data());
    ASSERT_NE(hClient, INVALID_SOCKET);
    SOCKET hService = served.get();
    ASSERT_NE(hService, INVALID_SOCKET);
    ASSERT_TRUE(WriteExactly(hClient, "version", 7));
    EXPECT_EQ(ReadUntilClosed(hService, 100, 5000), "") << "nothing of the refused frame is passed on";
    EXPECT_TRUE(ClosedWithin(hClient, 5000));
    RvClose(hClient);
    RvClose(hService);
    EXPECT_TRUE(Eventually([] { return TunnelPumpsRunning() == 0; }));
}

TEST(Tunnel, NoDiallerKeyOrNoServiceLeavesNothingOpen)
{
    CInProcessRelay relay;
    CService service;
    // Nobody parked under the key.
    EXPECT_EQ(MrwClientTunnel("127.0.0.1", relay.nPort, service.vchIdentity.data(), service.vchChannelPublic.data()),
              INVALID_SOCKET);
    // A service key libsodium refuses (all zero).
    std::future<SOCKET> served = ServeOnce(relay.nPort, service);
    const std::vector<unsigned char> vchZero(32, 0);
    EXPECT_EQ(MrwClientTunnel("127.0.0.1", relay.nPort, service.vchIdentity.data(), vchZero.data()), INVALID_SOCKET);
    EXPECT_EQ(served.get(), INVALID_SOCKET);
    EXPECT_TRUE(Eventually([] { return RvRelayGetStats().nSockets == 0; }));
    EXPECT_EQ(TunnelPumpsRunning(), 0);
}

TEST(Tunnel, AnotherProcessReachingTheLoopbackListenerFirstIsRefused)
{
    int fdRogue = -1;
    SetTunnelListenHook([&fdRogue](int nPort) { fdRogue = ConnectLoopback(nPort); });
    int vfd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
    const std::vector<unsigned char> vchKey = RandomBytes(32, 4);
    EXPECT_EQ(StartTunnel(vfd[0], vchKey.data(), CHAN_DIALLER_TO_SERVICE), INVALID_SOCKET);
    SetTunnelListenHook(nullptr);
    ASSERT_GE(fdRogue, 0) << "the rogue did reach the listener";
    EXPECT_TRUE(ClosedWithin(fdRogue, 2000)) << "the rogue holds no pump end";
    EXPECT_TRUE(ClosedWithin(vfd[1], 2000)) << "the relay connection is closed on failure";
    EXPECT_EQ(TunnelPumpsRunning(), 0);
    close(fdRogue);
    close(vfd[1]);
}

// The test plays a hostile relay: it holds the relay side of a tunnel whose
// other side is the service, and feeds it frames of its choosing.
class HostileRelay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vchKey = RandomBytes(32, 5);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
        hApp = StartTunnel(vfd[0], vchKey.data(), CHAN_SERVICE_TO_DIALLER);
        ASSERT_NE(hApp, INVALID_SOCKET);
    }
    void TearDown() override
    {
        RvClose(hApp);
        close(vfd[1]);
        EXPECT_TRUE(Eventually([] { return TunnelPumpsRunning() == 0; }));
    }

    void Send(const std::vector<unsigned char>& vch) { ASSERT_TRUE(WriteExactly(vfd[1], vch.data(), vch.size())); }
    // What the application reads before its app end closes.
    std::string AppReads() { return ReadUntilClosed(hApp, 1 << 20, 5000); }

    std::vector<unsigned char> vchKey;
    int vfd[2] = {-1, -1};
    SOCKET hApp = INVALID_SOCKET;
};

struct CTamper {
    const char* pszName;
    std::vector<int> vOrder;  // indexes of dialler frames a, b, c; -1 a reflected frame
    const char* pszRead;
};

// Named in test listings by its case, not by its bytes (which hold
// pointers and would differ from run to run).
void PrintTo(const CTamper& tamper, std::ostream* pos)
{
    *pos << tamper.pszName;
}

class HostileRelayTable : public HostileRelay, public ::testing::WithParamInterface<CTamper>
{
};

TEST_P(HostileRelayTable, StreamEndsAfterWhatWasInOrder)
{
    const CTamper& test = GetParam();
    CChanSendState dialler(vchKey.data(), CHAN_DIALLER_TO_SERVICE);
    CChanSendState self(vchKey.data(), CHAN_SERVICE_TO_DIALLER);
    std::vector<std::vector<unsigned char>> vFrames;
    for (const char* psz : {"a", "b", "c"})
        vFrames.push_back(dialler.SealFrame(reinterpret_cast<const unsigned char*>(psz), 1));
    // One write: the service may close as soon as it reads the first frame
    // out of order, and a later write would then fail on the closed pair.
    std::vector<unsigned char> vchStream;
    for (int i : test.vOrder) {
        const std::vector<unsigned char> vchFrame =
            i < 0 ? self.SealFrame(reinterpret_cast<const unsigned char*>("r"), 1) : vFrames[i];
        vchStream.insert(vchStream.end(), vchFrame.begin(), vchFrame.end());
    }
    Send(vchStream);
    EXPECT_EQ(AppReads(), test.pszRead) << test.pszName;
}

INSTANTIATE_TEST_SUITE_P(Tamper, HostileRelayTable,
                         ::testing::Values(CTamper{"replay", {0, 1, 1, 2}, "ab"},
                                           CTamper{"reorder", {1, 0, 2}, ""},
                                           CTamper{"reorder later", {0, 2, 1}, "a"},
                                           CTamper{"drop", {0, 2}, "a"},
                                           CTamper{"reflect first", {-1, 0}, ""},
                                           CTamper{"reflect later", {0, -1, 1}, "a"}),
                         [](const ::testing::TestParamInfo<CTamper>& info) {
                             std::string strName = info.param.pszName;
                             std::replace(strName.begin(), strName.end(), ' ', '_');
                             return strName;
                         });

TEST_F(HostileRelay, BadLengthsAndTruncationEnd)
{
    CChanSendState dialler(vchKey.data(), CHAN_DIALLER_TO_SERVICE);
    std::vector<unsigned char> vchFrame = dialler.SealFrame(reinterpret_cast<const unsigned char*>("ok"), 2);
    Send(vchFrame);
    // L = 1,048,577: refused before a byte of the body is read.
    Send({0x00, 0x10, 0x00, 0x01});
    EXPECT_EQ(AppReads(), "ok");
}

TEST_F(HostileRelay, ShortLengthEnds)
{
    Send({0x00, 0x00, 0x00, 39});
    EXPECT_EQ(AppReads(), "");
}

TEST_F(HostileRelay, TruncatedFrameEnds)
{
    CChanSendState dialler(vchKey.data(), CHAN_DIALLER_TO_SERVICE);
    std::vector<unsigned char> vchFrame = dialler.SealFrame(reinterpret_cast<const unsigned char*>("cut"), 3);
    vchFrame.resize(vchFrame.size() - 1);
    Send(vchFrame);
    shutdown(vfd[1], SHUT_WR);
    EXPECT_EQ(AppReads(), "");
}

TEST_F(HostileRelay, RandomNonceSenderInteroperates)
{
    // A peer that draws every nonce at random, frames taken one by one.
    for (const char* psz : {"x", "y", "z"}) {
        std::vector<unsigned char> vchFrame =
            ChanEncryptFrame(vchKey.data(), reinterpret_cast<const unsigned char*>(psz), 1);
        Send(vchFrame);
    }
    EXPECT_EQ(ReadUntilClosed(hApp, 3, 5000), "xyz");

    // What our side sends carries its numbering and opens for the peer.
    ASSERT_TRUE(WriteExactly(hApp, "reply", 5));
    unsigned char vchHeader[4];
    uint32_t nLen = 0;
    ASSERT_TRUE(ReadExactly(vfd[1], vchHeader, 4));
    ASSERT_TRUE(ChanFrameLength(vchHeader, nLen));
    std::vector<unsigned char> vchBody(nLen), vchPlain;
    ASSERT_TRUE(ReadExactly(vfd[1], vchBody.data(), nLen));
    CChanRecvState dialler(vchKey.data(), CHAN_DIALLER_TO_SERVICE);
    ASSERT_TRUE(dialler.OpenBody(vchBody.data(), nLen, vchPlain));
    EXPECT_EQ(std::string(vchPlain.begin(), vchPlain.end()), "reply");
    EXPECT_EQ(dialler.GetMode(), CChanRecvState::MODE_SEQUENCED);
}

} // namespace
