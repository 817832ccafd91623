// The rendezvous relay as its operators run it (the marrowin-relay process
// on a loopback port), met by the client calls and by raw hostile sockets.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "relayprocess.h"
#include "transport/rendezvous.h"
#include "transport/tunnel.h"

namespace {

using namespace std::chrono;

std::vector<unsigned char> Key(unsigned char ch)
{
    return std::vector<unsigned char>(mrw::RV_KEY_SIZE, ch);
}

std::string Hello(unsigned char chKind, unsigned char chKey)
{
    std::string str(1, static_cast<char>(chKind));
    str.append(mrw::RV_KEY_SIZE, static_cast<char>(chKey));
    return str;
}

bool SendText(int fd, const std::string& str)
{
    return mrw::RvWriteN(fd, str.data(), str.size());
}

TEST(RelayProcess, ReadyLineAndOrderlyStop)
{
    CRelayProcess relay;
    ASSERT_GT(relay.Port(), 0);
    EXPECT_NE(relay.Output().find("marrowin-relay: listening on port " + std::to_string(relay.Port())),
              std::string::npos);
    EXPECT_EQ(relay.Stop(SIGTERM), 0);

    CRelayProcess relay2;
    ASSERT_GT(relay2.Port(), 0);
    int fdParked = ConnectLoopback(relay2.Port());
    ASSERT_TRUE(SendText(fdParked, Hello('S', 1)));
    EXPECT_EQ(relay2.Stop(SIGINT), 0);
    EXPECT_TRUE(ClosedWithin(fdParked, 1000)) << "a stopped relay leaves no parked connection open";
    close(fdParked);
}

TEST(RelayProcess, BadOptionsAreRefused)
{
    for (const char* pszBad : {"/port=65536", "/port=x", "/maxparked=0", "/frobnicate=1", "stray"}) {
        CRelayProcess relay({pszBad});
        EXPECT_EQ(relay.Port(), 0) << pszBad;
        EXPECT_EQ(relay.Stop(0), 1) << pszBad;
    }
}

TEST(RelayProcess, UnknownKeyGetsOneZeroThenClose)
{
    CRelayProcess relay;
    ASSERT_GT(relay.Port(), 0);
    int fd = ConnectLoopback(relay.Port());
    ASSERT_TRUE(SendText(fd, Hello('C', 7)));
    EXPECT_EQ(ReadUntilClosed(fd, 16, 5000), std::string(1, '\0'));
    close(fd);

    // The client call fails and leaves nothing open.
    EXPECT_EQ(mrw::RvClientConnect("127.0.0.1", relay.Port(), Key(7).data()), INVALID_SOCKET);
}

TEST(RelayProcess, NewestRegistrationWinsAndPairingOrder)
{
    CRelayProcess relay;
    ASSERT_GT(relay.Port(), 0);
    SOCKET hFirst = mrw::RvServiceRegister("127.0.0.1", relay.Port(), Key(9).data());
    ASSERT_NE(hFirst, INVALID_SOCKET);
    // Let the relay park the first before the second replaces it.
    std::this_thread::sleep_for(milliseconds(200));
    SOCKET hSecond = mrw::RvServiceRegister("127.0.0.1", relay.Port(), Key(9).data());
    ASSERT_NE(hSecond, INVALID_SOCKET);
    EXPECT_TRUE(ClosedWithin(hFirst, 5000)) << "the replaced registration is closed";
    EXPECT_FALSE(mrw::RvServiceWaitPaired(hFirst, 1));

    std::thread dial([&] {
        SOCKET hClient = mrw::RvClientConnect("127.0.0.1", relay.Port(), Key(9).data());
        ASSERT_NE(hClient, INVALID_SOCKET);
        ASSERT_TRUE(mrw::RvWriteN(hClient, Key(0xab).data(), mrw::RV_KEY_SIZE));
        unsigned char vch[5];
        EXPECT_TRUE(mrw::RvReadN(hClient, vch, sizeof(vch)));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(vch), 5), "hello");
        mrw::RvClose(hClient);
    });
    // The service reads the pairing byte first, then the dialler's 32 bytes.
    EXPECT_TRUE(mrw::RvServiceWaitPaired(hSecond, 10));
    std::vector<unsigned char> vch(mrw::RV_KEY_SIZE);
    EXPECT_TRUE(mrw::RvReadN(hSecond, vch.data(), vch.size()));
    EXPECT_EQ(vch, Key(0xab));
    EXPECT_TRUE(mrw::RvWriteN(hSecond, "hello", 5));
    dial.join();
    EXPECT_TRUE(ClosedWithin(hSecond, 5000)) << "the dialler's close reaches the service";
    mrw::RvClose(hFirst);
    mrw::RvClose(hSecond);

    // A parked service served one dialler: the key is unknown again.
    EXPECT_EQ(mrw::RvClientConnect("127.0.0.1", relay.Port(), Key(9).data()), INVALID_SOCKET);
}

TEST(RelayProcess, MalformedOpeningsAreDropped)
{
    CRelayProcess relay({"/hellotimeout=1"});
    ASSERT_GT(relay.Port(), 0);
    struct Case {
        const char* pszName;
        std::string strSend;
        bool fHalfClose;
    };
    const std::vector<Case> vCases = {
        {"bad first byte", Hello('X', 3), false},
        {"20 bytes then close", Hello('S', 3).substr(0, 20), true},
        {"20 bytes then silence", Hello('S', 3).substr(0, 20), false},
        {"nothing at all", "", false},
    };
    for (const Case& test : vCases) {
        int fd = ConnectLoopback(relay.Port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(test.strSend.empty() || SendText(fd, test.strSend));
        if (test.fHalfClose)
            shutdown(fd, SHUT_WR);
        EXPECT_EQ(ReadUntilClosed(fd, 16, 3000), "") << test.pszName << ": closed without an answer";
        close(fd);
    }
    // None of them parked anything.
    EXPECT_EQ(mrw::RvClientConnect("127.0.0.1", relay.Port(), Key(3).data()), INVALID_SOCKET);
}

TEST(RelayProcess, WaitPairedTimesOutAndLeavesTheSocketOpen)
{
    CRelayProcess relay;
    ASSERT_GT(relay.Port(), 0);
    SOCKET hService = mrw::RvServiceRegister("127.0.0.1", relay.Port(), Key(4).data());
    ASSERT_NE(hService, INVALID_SOCKET);
    const auto tStart = steady_clock::now();
    EXPECT_FALSE(mrw::RvServiceWaitPaired(hService, 1));
    EXPECT_LT(steady_clock::now() - tStart, seconds(3));
    // Still parked and usable: a dialler reaches it now.
    std::thread dial([&] { mrw::RvClose(mrw::RvClientConnect("127.0.0.1", relay.Port(), Key(4).data())); });
    EXPECT_TRUE(mrw::RvServiceWaitPaired(hService, 10));
    dial.join();
    mrw::RvClose(hService);
}

TEST(RelayProcess, ParkedConnectionsThatCloseOrOutstayAreDropped)
{
    CRelayProcess relay({"/parkedtimeout=2"});
    ASSERT_GT(relay.Port(), 0);
    const int nBase = relay.OpenDescriptors();
    SOCKET hGone = mrw::RvServiceRegister("127.0.0.1", relay.Port(), Key(5).data());
    SOCKET hStale = mrw::RvServiceRegister("127.0.0.1", relay.Port(), Key(6).data());
    ASSERT_NE(hGone, INVALID_SOCKET);
    ASSERT_NE(hStale, INVALID_SOCKET);
    ASSERT_TRUE(Eventually([&] { return relay.OpenDescriptors() == nBase + 2; }));
    mrw::RvClose(hGone);
    EXPECT_TRUE(Eventually([&] { return relay.OpenDescriptors() == nBase + 1; }, 3000))
        << "a parked service that went away is dropped";
    EXPECT_TRUE(ClosedWithin(hStale, 6000)) << "a parked connection outliving its limit is closed";
    EXPECT_TRUE(Eventually([&] { return relay.OpenDescriptors() == nBase; }));
    mrw::RvClose(hStale);
}

TEST(RelayProcess, FloodsStayWithinTheCaps)
{
    CRelayProcess relay({"/maxparked=5", "/maxhellos=4", "/maxperip=0", "/hellotimeout=30"});
    ASSERT_GT(relay.Port(), 0);
    const int nBaseFds = relay.OpenDescriptors();
    const int nBaseThreads = relay.Threads();

    // Idle connections that never send their opening bytes.
    std::vector<int> vIdle;
    for (int i = 0; i < 20; i++)
        vIdle.push_back(ConnectLoopback(relay.Port()));
    int nClosedAtOnce = 0;
    for (int fd : vIdle)
        nClosedAtOnce += ClosedWithin(fd, 300);
    EXPECT_EQ(nClosedAtOnce, 16) << "only 4 may wait on their opening bytes";
    EXPECT_LE(relay.OpenDescriptors(), nBaseFds + 4);
    EXPECT_LE(relay.Threads(), nBaseThreads + 4);
    for (int fd : vIdle)
        close(fd);
    ASSERT_TRUE(Eventually([&] { return relay.OpenDescriptors() == nBaseFds; }));

    // Registrations of many keys: five are parked, the rest are closed.
    std::vector<SOCKET> vParked;
    for (int i = 0; i < 30; i++) {
        vParked.push_back(mrw::RvServiceRegister("127.0.0.1", relay.Port(), Key(static_cast<unsigned char>(i)).data()));
        std::this_thread::sleep_for(milliseconds(5));
    }
    int nRefused = 0;
    for (SOCKET h : vParked)
        nRefused += ClosedWithin(h, 300);
    EXPECT_EQ(nRefused, 25);
    EXPECT_TRUE(Eventually([&] { return relay.OpenDescriptors() == nBaseFds + 5; }));
    EXPECT_EQ(relay.Threads(), nBaseThreads) << "parked connections hold no thread";
    for (SOCKET h : vParked)
        mrw::RvClose(h);
}

TEST(RelayProcess, OneAddressIsCapped)
{
    CRelayProcess relay({"/maxperip=3"});
    ASSERT_GT(relay.Port(), 0);
    std::vector<SOCKET> vParked;
    for (int i = 0; i < 6; i++)
        vParked.push_back(mrw::RvServiceRegister("127.0.0.1", relay.Port(), Key(static_cast<unsigned char>(i)).data()));
    int nRefused = 0;
    for (SOCKET h : vParked)
        nRefused += ClosedWithin(h, 500);
    EXPECT_EQ(nRefused, 3);
    for (SOCKET h : vParked)
        mrw::RvClose(h);
}

// A listener that accepts and then says nothing.
class CSilentServer
{
public:
    CSilentServer()
    {
        fdListen = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof(addr);
        if (bind(fdListen, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fdListen, 4) == 0 &&
            getsockname(fdListen, reinterpret_cast<struct sockaddr*>(&addr), &nLen) == 0)
            nPort = ntohs(addr.sin_port);
    }
    ~CSilentServer() { close(fdListen); }
    int fdListen;
    int nPort = 0;
};

TEST(RelayClient, SilentRelayAndSilentDiallerReturnWithinTheirLimits)
{
    CSilentServer silent;
    ASSERT_GT(silent.nPort, 0);
    const auto tLimit = milliseconds(mrw::RV_HANDSHAKE_TIMEOUT_MS + 3000);

    // The dialler's side: a relay that never sends the pairing byte.
    std::thread dial([&] {
        const auto tStart = steady_clock::now();
        EXPECT_EQ(mrw::RvClientConnect("127.0.0.1", silent.nPort, Key(1).data()), INVALID_SOCKET);
        EXPECT_LT(steady_clock::now() - tStart, tLimit);
    });

    // The service's side at the same time: paired, but the dialler never
    // sends its key.
    int vfd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
    const auto tStart = steady_clock::now();
    const std::vector<unsigned char> vchSecret = Key(0x42);
    EXPECT_EQ(mrw::MrwServiceWrap(vfd[0], vchSecret.data()), INVALID_SOCKET);
    EXPECT_LT(steady_clock::now() - tStart, tLimit);
    EXPECT_TRUE(ClosedWithin(vfd[1], 1000)) << "the relay connection is closed on failure";
    close(vfd[1]);
    dial.join();
}

TEST(RelayClient, UnreachableRelaysFailCleanly)
{
    CSilentServer closed;
    const int nPort = closed.nPort;
    close(closed.fdListen);
    closed.fdListen = -1;
    EXPECT_EQ(mrw::ConnectTo("127.0.0.1", nPort), INVALID_SOCKET);
    EXPECT_EQ(mrw::ConnectTo("", 8434), INVALID_SOCKET);
    EXPECT_EQ(mrw::ConnectTo("127.0.0.1", 0), INVALID_SOCKET);
}

TEST(RelayClient, HostPortSplitting)
{
    struct Case {
        const char* psz;
        bool fOk;
        const char* pszHost;
        int nPort;
    };
    for (const Case& test : std::vector<Case>{{"127.0.0.1:8434", true, "127.0.0.1", 8434},
                                              {"relay.example:1", true, "relay.example", 1},
                                              {"h:65535", true, "h", 65535},
                                              {"h:65536", false, "", 0},
                                              {"h:0", false, "", 0},
                                              {":8434", false, "", 0},
                                              {"h:", false, "", 0},
                                              {"h", false, "", 0},
                                              {"h:+1", false, "", 0},
                                              {"h:0000008434", false, "", 0}}) {
        std::string strHost;
        int nPort = 0;
        EXPECT_EQ(mrw::RvSplitHostPort(test.psz, strHost, nPort), test.fOk) << test.psz;
        if (test.fOk) {
            EXPECT_EQ(strHost, test.pszHost);
            EXPECT_EQ(nPort, test.nPort);
        }
    }
}

} // namespace
