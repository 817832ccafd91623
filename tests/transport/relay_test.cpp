// The rendezvous relay as its operators run it (the marrowin-relay process
// on a loopback port), met by the client calls and by raw hostile sockets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "compat/netio.h"
#include "relayprocess.h"
#include "transport/rendezvous.h"
#include "transport/tunnel.h"

namespace {

using namespace std::chrono;

std::vector<unsigned char> Key(unsigned char ch)
{
    return std::vector<unsigned char>(RV_KEY_SIZE, ch);
}

std::string Hello(unsigned char chKind, unsigned char chKey)
{
    std::string str(1, static_cast<char>(chKind));
    str.append(RV_KEY_SIZE, static_cast<char>(chKey));
    return str;
}

bool SendText(int fd, const std::string& str)
{
    return WriteExactly(fd, str.data(), str.size());
}

TEST(RelayProcess, ReadyLineAndOrderlyStop)
{
    CRelayProcess relay;
    ASSERT_GT(relay.Port(), 0);
    EXPECT_NE(relay.Stdout().find("marrowin-relay: listening on port " + std::to_string(relay.Port())),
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
    for (const char* pszBad :
         {"/port=65536", "/port=x", "/maxparked=0", "/pairidle=0", "/pairidle=x", "/frobnicate=1", "stray"}) {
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
    EXPECT_EQ(RvClientConnect("127.0.0.1", relay.Port(), Key(7).data()), INVALID_SOCKET);
}

TEST(RelayProcess, NewestRegistrationWinsAndPairingOrder)
{
    CRelayProcess relay;
    ASSERT_GT(relay.Port(), 0);
    SOCKET hFirst = RvServiceRegister("127.0.0.1", relay.Port(), Key(9).data());
    ASSERT_NE(hFirst, INVALID_SOCKET);
    // Let the relay park the first before the second replaces it.
    std::this_thread::sleep_for(milliseconds(200));
    SOCKET hSecond = RvServiceRegister("127.0.0.1", relay.Port(), Key(9).data());
    ASSERT_NE(hSecond, INVALID_SOCKET);
    EXPECT_TRUE(ClosedWithin(hFirst, 5000)) << "the replaced registration is closed";
    EXPECT_FALSE(RvServiceWaitPaired(hFirst, 1));

    std::thread dial([&] {
        SOCKET hClient = RvClientConnect("127.0.0.1", relay.Port(), Key(9).data());
        ASSERT_NE(hClient, INVALID_SOCKET);
        ASSERT_TRUE(WriteExactly(hClient, Key(0xab).data(), RV_KEY_SIZE));
        unsigned char vch[5];
        EXPECT_TRUE(ReadExactly(hClient, vch, sizeof(vch)));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(vch), 5), "hello");
        RvClose(hClient);
    });
    // The service reads the pairing byte first, then the dialler's 32 bytes.
    EXPECT_TRUE(RvServiceWaitPaired(hSecond, 10));
    std::vector<unsigned char> vch(RV_KEY_SIZE);
    EXPECT_TRUE(ReadExactly(hSecond, vch.data(), vch.size()));
    EXPECT_EQ(vch, Key(0xab));
    EXPECT_TRUE(WriteExactly(hSecond, "hello", 5));
    dial.join();
    EXPECT_TRUE(ClosedWithin(hSecond, 5000)) << "the dialler's close reaches the service";
    RvClose(hFirst);
    RvClose(hSecond);

    // A parked service served one dialler: the key is unknown again.
    EXPECT_EQ(RvClientConnect("127.0.0.1", relay.Port(), Key(9).data()), INVALID_SOCKET);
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
    EXPECT_EQ(RvClientConnect("127.0.0.1", relay.Port(), Key(3).data()), INVALID_SOCKET);
}

TEST(RelayProcess, WaitPairedTimesOutAndLeavesTheSocketOpen)
{
    CRelayProcess relay;
    ASSERT_GT(relay.Port(), 0);
    SOCKET hService = RvServiceRegister("127.0.0.1", relay.Port(), Key(4).data());
    ASSERT_NE(hService, INVALID_SOCKET);
    const auto tStart = steady_clock::now();
    EXPECT_FALSE(RvServiceWaitPaired(hService, 1));
    EXPECT_LT(steady_clock::now() - tStart, seconds(3));
    // Still parked and usable: a dialler reaches it now.
    std::thread dial([&] { RvClose(RvClientConnect("127.0.0.1", relay.Port(), Key(4).data())); });
    EXPECT_TRUE(RvServiceWaitPaired(hService, 10));
    dial.join();
    RvClose(hService);
}

TEST(RelayProcess, ParkedConnectionsThatCloseOrOutstayAreDropped)
{
    CRelayProcess relay({"/parkedtimeout=2"});
    ASSERT_GT(relay.Port(), 0);
    const int nBase = relay.OpenDescriptors();
    SOCKET hGone = RvServiceRegister("127.0.0.1", relay.Port(), Key(5).data());
    SOCKET hStale = RvServiceRegister("127.0.0.1", relay.Port(), Key(6).data());
    ASSERT_NE(hGone, INVALID_SOCKET);
    ASSERT_NE(hStale, INVALID_SOCKET);
    ASSERT_TRUE(Eventually([&] { return relay.OpenDescriptors() == nBase + 2; }));
    RvClose(hGone);
    EXPECT_TRUE(Eventually([&] { return relay.OpenDescriptors() == nBase + 1; }, std::chrono::seconds(3)))
        << "a parked service that went away is dropped";
    EXPECT_TRUE(ClosedWithin(hStale, 6000)) << "a parked connection outliving its limit is closed";
    EXPECT_TRUE(Eventually([&] { return relay.OpenDescriptors() == nBase; }));
    RvClose(hStale);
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
        vParked.push_back(RvServiceRegister("127.0.0.1", relay.Port(), Key(static_cast<unsigned char>(i)).data()));
        std::this_thread::sleep_for(milliseconds(5));
    }
    int nRefused = 0;
    for (SOCKET h : vParked)
        nRefused += ClosedWithin(h, 300);
    EXPECT_EQ(nRefused, 25);
    EXPECT_TRUE(Eventually([&] { return relay.OpenDescriptors() == nBaseFds + 5; }));
    EXPECT_EQ(relay.Threads(), nBaseThreads) << "parked connections hold no thread";
    for (SOCKET h : vParked)
        RvClose(h);
}

TEST(RelayProcess, OneAddressIsCapped)
{
    CRelayProcess relay({"/maxperip=3"});
    ASSERT_GT(relay.Port(), 0);
    std::vector<SOCKET> vParked;
    for (int i = 0; i < 6; i++)
        vParked.push_back(RvServiceRegister("127.0.0.1", relay.Port(), Key(static_cast<unsigned char>(i)).data()));
    int nRefused = 0;
    for (SOCKET h : vParked)
        nRefused += ClosedWithin(h, 500);
    EXPECT_EQ(nRefused, 3);
    for (SOCKET h : vParked)
        RvClose(h);
}

// The loopback source address 127.0.0.N, for callers from many addresses.
std::string LoopbackSource(int n)
{
    return "127.0.0." + std::to_string(n);
}

// Joins an honest dialler at 127.0.0.1 to the honest service hService
// registered under chKey, asking again while the registration stays open
// (the relay parks it a moment after its bytes arrive). The dialler's
// socket once both ends read the pairing byte, else INVALID_SOCKET.
SOCKET DialRegistered(int nPort, SOCKET hService, unsigned char chKey)
{
    SOCKET hClient = INVALID_SOCKET;
    const auto tEnd = steady_clock::now() + seconds(3);
    // Nothing reaches the service before it is joined, so the wait consumes
    // no byte of the protocol.
    while (hClient == INVALID_SOCKET && steady_clock::now() < tEnd && !ClosedWithin(hService, 20))
        hClient = RvClientConnect("127.0.0.1", nPort, Key(chKey).data());
    if (hClient != INVALID_SOCKET && !RvServiceWaitPaired(hService, 5)) {
        RvClose(hClient);
        return INVALID_SOCKET;
    }
    return hClient;
}

// Whether one byte crosses from hFrom to hTo.
bool Crosses(SOCKET hFrom, SOCKET hTo)
{
    unsigned char ch = 0;
    return WriteExactly(hFrom, "x", 1) && ReadExactly(hTo, &ch, 1) && ch == 'x';
}

// An honest service at 127.0.0.1 registers under chKey and an honest dialler
// there asks for it. True when the two were joined and a byte crossed each
// way; a registration the relay closed fails at once.
bool RegisterAndDial(int nPort, unsigned char chKey)
{
    SOCKET hService = RvServiceRegister("127.0.0.1", nPort, Key(chKey).data());
    if (hService == INVALID_SOCKET)
        return false;
    SOCKET hClient = DialRegistered(nPort, hService, chKey);
    const bool fOk = hClient != INVALID_SOCKET && Crosses(hClient, hService) && Crosses(hService, hClient);
    RvClose(hClient);
    RvClose(hService);
    return fOk;
}

// Attackers at other loopback addresses, each keeping nEach connections
// open that never send a byte, and opening a new one whenever the relay
// closes one, until destroyed.
class CSilentFlood
{
public:
    CSilentFlood(int nPortIn, const std::vector<std::string>& vSources, size_t nEach) : nPort(nPortIn)
    {
        for (const std::string& strSource : vSources)
            for (size_t i = 0; i < nEach; i++)
                vConn.push_back({strSource, ConnectLoopbackFrom(strSource, nPort)});
        thread = std::thread([this] { Refill(); });
    }
    ~CSilentFlood()
    {
        fStop = true;
        thread.join();
        for (const Conn& conn : vConn)
            if (conn.fd >= 0)
                close(conn.fd);
    }
    CSilentFlood(const CSilentFlood&) = delete;
    CSilentFlood& operator=(const CSilentFlood&) = delete;

    // Connections the relay closed and the attackers opened again.
    int Reopened() const { return nReopened; }

private:
    struct Conn {
        std::string strSource;
        int fd;
    };

    void Refill()
    {
        while (!fStop) {
            std::vector<struct pollfd> vPoll;
            for (const Conn& conn : vConn)
                vPoll.push_back({conn.fd, POLLIN, 0});
            if (poll(vPoll.data(), vPoll.size(), 10) < 0)
                return;
            char buf[64];
            for (size_t i = 0; i < vConn.size(); i++) {
                if (vConn[i].fd >= 0 && vPoll[i].revents == 0)
                    continue;
                if (vConn[i].fd >= 0 && recv(vConn[i].fd, buf, sizeof(buf), MSG_DONTWAIT) > 0)
                    continue;
                if (vConn[i].fd >= 0)
                    close(vConn[i].fd);
                vConn[i].fd = ConnectLoopbackFrom(vConn[i].strSource, nPort);
                nReopened++;
            }
        }
    }

    const int nPort;
    std::vector<Conn> vConn;  // owned by the refill thread once it runs
    std::atomic<bool> fStop{false};
    std::atomic<int> nReopened{0};
    std::thread thread;
};

// The relay's connections still sending their opening bytes are capped, in
// all and per address. Two addresses filling the cap with silent
// connections, and refilling whatever the relay closes, must not keep a
// third address out: every honest registration and dial gets through.
TEST(RelayProcess, SilentOpeningsFromTwoAddressesDoNotLockOthersOut)
{
    const int nCap = 16;
    CRelayProcess relay({"/maxhellos=" + std::to_string(nCap), "/maxperip=" + std::to_string(nCap / 2),
                         "/hellotimeout=60"});
    ASSERT_GT(relay.Port(), 0);
    const int nBaseFds = relay.OpenDescriptors();
    CSilentFlood flood(relay.Port(), {LoopbackSource(2), LoopbackSource(3)}, nCap / 2);
    ASSERT_TRUE(Eventually([&] { return relay.OpenDescriptors() >= nBaseFds + nCap; }))
        << "the attackers hold every slot for opening bytes";

    const int nAttempts = 32;
    int nJoined = 0;
    for (int i = 0; i < nAttempts; i++)
        nJoined += RegisterAndDial(relay.Port(), static_cast<unsigned char>(i));
    EXPECT_EQ(nJoined, nAttempts) << "honest register+dial attempts joined while the attack ran (the attackers "
                                  << "opened " << flood.Reopened() << " connections again)";
    // The cap, and a few connections the relay is closing.
    EXPECT_LE(relay.OpenDescriptors(), nBaseFds + nCap + 4) << "the relay holds more than its caps";
}

// Parked keys and joined pairs are capped too. Attackers at 16 addresses
// filling either cap with their own registrations (joined to their own
// dials, for pairs) must leave room for an honest service and dialler at
// another address, and cannot take that room back while they hold more.
TEST(RelayProcess, FloodsOfParkedKeysOrPairsFromManyAddressesDoNotLockOthersOut)
{
    struct Case {
        const char* pszName;
        const char* pszCap;
        bool fJoin;  // the attackers dial their own keys
    };
    const int nAddresses = 16;
    const int nEach = 2;  // the caps below are nAddresses * nEach
    for (const Case& test : {Case{"parked keys", "/maxparked=32", false}, Case{"idle pairs", "/maxpairs=32", true}}) {
        SCOPED_TRACE(test.pszName);
        CRelayProcess relay({test.pszCap});
        ASSERT_GT(relay.Port(), 0);
        std::vector<int> vAttack;
        // One registration from each attacker address under a key of its
        // own (round i), then, for pairs, a dial of each key from the same
        // address, asked up to nTries times. How many the relay kept: a
        // parked key stays open, a pair is answered 0x01 on both ends.
        auto attack = [&](int i, int nTries) {
            struct Registration {
                int nAddress;
                std::string strKey;
                int fdService;
            };
            std::vector<Registration> vRound;
            for (int nAddress = 2; nAddress < 2 + nAddresses; nAddress++) {
                std::string strKey(RV_KEY_SIZE, static_cast<char>(nAddress));
                strKey[1] = static_cast<char>(i);
                const int fdService = ConnectLoopbackFrom(LoopbackSource(nAddress), relay.Port());
                vAttack.push_back(fdService);
                SendText(fdService, "S" + strKey);
                vRound.push_back({nAddress, strKey, fdService});
            }
            // Time for the relay to park them.
            std::this_thread::sleep_for(milliseconds(150));
            int nKept = 0;
            for (const Registration& reg : vRound) {
                if (!test.fJoin) {
                    nKept += !ClosedWithin(reg.fdService, 5);
                    continue;
                }
                for (int nTry = 0; nTry < nTries && !ClosedWithin(reg.fdService, 5); nTry++) {
                    const int fdClient = ConnectLoopbackFrom(LoopbackSource(reg.nAddress), relay.Port());
                    vAttack.push_back(fdClient);
                    if (SendText(fdClient, "C" + reg.strKey) && ReadUntilClosed(fdClient, 1, 2000) == "\x01") {
                        nKept += ReadUntilClosed(reg.fdService, 1, 2000) == "\x01";
                        break;
                    }
                    std::this_thread::sleep_for(milliseconds(50));
                }
            }
            return nKept;
        };
        int nHeld = 0;
        for (int i = 0; i < nEach; i++)
            nHeld += attack(i, 20);
        ASSERT_EQ(nHeld, nAddresses * nEach) << "the attackers fill the cap";

        // An honest pair, and an honest service parked for the next dial,
        // while the attackers try to take the room back with one more
        // registration from each of their addresses.
        SOCKET hService = RvServiceRegister("127.0.0.1", relay.Port(), Key(0xe0).data());
        ASSERT_NE(hService, INVALID_SOCKET);
        SOCKET hClient = DialRegistered(relay.Port(), hService, 0xe0);
        ASSERT_NE(hClient, INVALID_SOCKET) << "an honest dial is joined with the cap full";
        SOCKET hNext = RvServiceRegister("127.0.0.1", relay.Port(), Key(0xe1).data());
        ASSERT_NE(hNext, INVALID_SOCKET);
        ASSERT_FALSE(ClosedWithin(hNext, 100)) << "an honest registration is parked with the cap full";
        attack(nEach, 1);
        EXPECT_TRUE(Crosses(hClient, hService) && Crosses(hService, hClient))
            << "the attackers took the honest pair's room back";
        SOCKET hNextClient = DialRegistered(relay.Port(), hNext, 0xe1);
        EXPECT_NE(hNextClient, INVALID_SOCKET) << "the attackers took the honest parked key's room back";
        for (SOCKET h : {hClient, hService, hNext, hNextClient})
            RvClose(h);

        const int nAttempts = 8;
        int nJoined = 0;
        for (int i = 0; i < nAttempts; i++)
            nJoined += RegisterAndDial(relay.Port(), static_cast<unsigned char>(i));
        EXPECT_EQ(nJoined, nAttempts) << "honest register+dial attempts joined with the cap full";
        for (int fd : vAttack)
            if (fd >= 0)
                close(fd);
    }
}

// A joined pair that carries no byte either way for longer than /pairidle
// is closed; a pair carrying bytes in one direction only is not.
TEST(RelayProcess, IdlePairsCloseWhileBusyOnesStay)
{
    CRelayProcess relay({"/pairidle=2"});
    ASSERT_GT(relay.Port(), 0);
    struct Pair {
        const char* pszName;
        int nSpeaker;  // -1: silent, 0: the dialler speaks, 1: the service speaks
        SOCKET vh[2] = {INVALID_SOCKET, INVALID_SOCKET};  // dialler, service
    };
    std::vector<Pair> vPairs = {{"silent", -1}, {"dialler speaks", 0}, {"service speaks", 1}};
    // Before the relay joined the silent pair.
    steady_clock::time_point tSilentDial;
    for (size_t i = 0; i < vPairs.size(); i++) {
        Pair& pair = vPairs[i];
        const unsigned char chKey = static_cast<unsigned char>(0x40 + i);
        pair.vh[1] = RvServiceRegister("127.0.0.1", relay.Port(), Key(chKey).data());
        ASSERT_NE(pair.vh[1], INVALID_SOCKET);
        if (pair.nSpeaker < 0)
            tSilentDial = steady_clock::now();
        pair.vh[0] = DialRegistered(relay.Port(), pair.vh[1], chKey);
        ASSERT_NE(pair.vh[0], INVALID_SOCKET) << pair.pszName;
    }
    // Bytes every 300 ms for 3.6 s, one way on each busy pair.
    std::atomic<bool> fBusyOk{true};
    std::thread busy([&] {
        for (int nRound = 0; nRound < 12; nRound++) {
            for (const Pair& pair : vPairs)
                if (pair.nSpeaker >= 0 && !Crosses(pair.vh[pair.nSpeaker], pair.vh[1 - pair.nSpeaker]))
                    fBusyOk = false;
            std::this_thread::sleep_for(milliseconds(300));
        }
    });
    const Pair& silent = vPairs[0];
    EXPECT_FALSE(ClosedWithin(silent.vh[0], 1000)) << "closed well before the limit";
    EXPECT_TRUE(ClosedWithin(silent.vh[0], 5000)) << "the silent pair outlived its limit";
    EXPECT_GE(steady_clock::now() - tSilentDial, milliseconds(1900)) << "closed before the limit";
    EXPECT_TRUE(ClosedWithin(silent.vh[1], 1000));
    busy.join();
    EXPECT_TRUE(fBusyOk) << "a pair carrying bytes was closed";
    for (const Pair& pair : vPairs) {
        RvClose(pair.vh[0]);
        RvClose(pair.vh[1]);
    }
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
    // A short handshake limit: the default would only make the wait longer.
    const int nHandshakeMs = 2000;
    SetRvHandshakeTimeout(nHandshakeMs);
    const auto tLimit = milliseconds(nHandshakeMs + 3000);

    // The dialler's side: a relay that never sends the pairing byte.
    std::thread dial([&] {
        const auto tStart = steady_clock::now();
        EXPECT_EQ(RvClientConnect("127.0.0.1", silent.nPort, Key(1).data()), INVALID_SOCKET);
        EXPECT_LT(steady_clock::now() - tStart, tLimit);
    });

    // The service's side at the same time: paired, but the dialler never
    // sends its key.
    int vfd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
    const auto tStart = steady_clock::now();
    const std::vector<unsigned char> vchSecret = Key(0x42);
    EXPECT_EQ(MrwServiceWrap(vfd[0], vchSecret.data()), INVALID_SOCKET);
    EXPECT_LT(steady_clock::now() - tStart, tLimit);
    EXPECT_TRUE(ClosedWithin(vfd[1], 1000)) << "the relay connection is closed on failure";
    close(vfd[1]);
    dial.join();
    SetRvHandshakeTimeout(0);
}

TEST(RelayClient, UnreachableRelaysFailCleanly)
{
    CSilentServer closed;
    const int nPort = closed.nPort;
    close(closed.fdListen);
    closed.fdListen = -1;
    EXPECT_EQ(ConnectTo("127.0.0.1", nPort), INVALID_SOCKET);
    EXPECT_EQ(ConnectTo("", 8434), INVALID_SOCKET);
    EXPECT_EQ(ConnectTo("127.0.0.1", 0), INVALID_SOCKET);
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
        EXPECT_EQ(RvSplitHostPort(test.psz, strHost, nPort), test.fOk) << test.psz;
        if (test.fOk) {
            EXPECT_EQ(strHost, test.pszHost);
            EXPECT_EQ(nPort, test.nPort);
        }
    }
}

} // namespace
