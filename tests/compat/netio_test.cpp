// Moving exactly n bytes, connecting by host name and socket time limits:
// every way a peer can fall short (a short read, a closed peer, silence),
// on both the socket-limited and the deadline-limited read.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "compat/netio.h"
#include "compat/sockaccount.h"

namespace {

// Both ends of a local stream connection, closed with the object.
struct CSocketPair {
    SOCKET hNear = INVALID_SOCKET;
    SOCKET hFar = INVALID_SOCKET;

    CSocketPair()
    {
        int vfd[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
        hNear = vfd[0];
        hFar = vfd[1];
    }
    ~CSocketPair()
    {
        CloseFar();
        if (hNear != INVALID_SOCKET)
            closesocket(hNear);
    }
    void CloseFar()
    {
        if (hFar != INVALID_SOCKET)
            closesocket(hFar);
        hFar = INVALID_SOCKET;
    }
};

// What the far end does while the near end reads 16 bytes.
struct CReadCase {
    const char* pszName;
    // Pieces sent with a pause between them; then the far end closes when
    // fCloseAfter, else stays open and silent.
    std::vector<std::string> vPieces;
    bool fCloseAfter;
    bool fExpected;
};

const size_t READ_SIZE = 16;
const int PIECE_PAUSE_MS = 10;
// How long a read waits on a silent peer before failing.
const int SILENCE_LIMIT_MS = 500;

const CReadCase READ_CASES[] = {
    {"whole at once", {"0123456789abcdef"}, false, true},
    {"in pieces", {"0123", "4567", "89ab", "cdef"}, false, true},
    {"more than asked", {"0123456789abcdefXYZ"}, false, true},
    {"short, then closed", {"0123456789"}, true, false},
    {"closed at once", {}, true, false},
    {"short, then silent", {"0123456789"}, false, false},
    {"silent", {}, false, false},
};

void PlayFarEnd(CSocketPair& pair, const CReadCase& c)
{
    for (const std::string& str : c.vPieces) {
        ASSERT_EQ(send(pair.hFar, str.data(), str.size(), MSG_NOSIGNAL_COMPAT), static_cast<ssize_t>(str.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(PIECE_PAUSE_MS));
    }
    if (c.fCloseAfter)
        pair.CloseFar();
}

using ReadFn = std::function<bool(SOCKET, void*, size_t)>;

void CheckReadCases(const char* pszReader, const ReadFn& fnRead)
{
    for (const CReadCase& c : READ_CASES) {
        SCOPED_TRACE(std::string(pszReader) + ": " + c.pszName);
        CSocketPair pair;
        std::thread far([&] { PlayFarEnd(pair, c); });
        char vch[READ_SIZE + 1] = {};
        const bool fRead = fnRead(pair.hNear, vch, READ_SIZE);
        far.join();
        EXPECT_EQ(fRead, c.fExpected);
        if (c.fExpected) {
            EXPECT_EQ(std::string(vch), "0123456789abcdef");
        }
    }
}

} // namespace

TEST(NetIo, ReadExactlyFailsOnEveryShortfall)
{
    CheckReadCases("socket limit", [](SOCKET h, void* pv, size_t n) {
        EXPECT_TRUE(SetSocketTimeouts(h, SILENCE_LIMIT_MS));
        return ReadExactly(h, pv, n);
    });
    CheckReadCases("deadline", [](SOCKET h, void* pv, size_t n) {
        return ReadExactlyWithin(h, pv, n, SILENCE_LIMIT_MS + 4 * PIECE_PAUSE_MS);
    });
    CheckReadCases("armed before each read", [](SOCKET h, void* pv, size_t n) {
        return ReadExactly(h, pv, n, [h] { return SetSocketReceiveTimeout(h, SILENCE_LIMIT_MS); });
    });
}

TEST(NetIo, ReadExactlyWithinIsOneSpanNotOnePerPiece)
{
    // Each piece comes well inside the limit, but all of them together do
    // not: a trickling peer cannot stretch the deadline.
    CSocketPair pair;
    std::thread far([&] {
        for (int i = 0; i < 8; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (send(pair.hFar, "xy", 2, MSG_NOSIGNAL_COMPAT) != 2)
                return;
        }
    });
    char vch[READ_SIZE];
    EXPECT_FALSE(ReadExactlyWithin(pair.hNear, vch, READ_SIZE, 200));
    far.join();
}

TEST(NetIo, ReadExactlyStopsWhenTheArmingHookRefuses)
{
    CSocketPair pair;
    ASSERT_EQ(send(pair.hFar, "0123456789abcdef", READ_SIZE, MSG_NOSIGNAL_COMPAT), static_cast<ssize_t>(READ_SIZE));
    int nCalls = 0;
    char vch[READ_SIZE];
    EXPECT_FALSE(ReadExactly(pair.hNear, vch, READ_SIZE, [&] { return ++nCalls < 1; }));
    EXPECT_EQ(nCalls, 1);
    // Nothing was taken: the bytes are still there for the next reader.
    EXPECT_TRUE(ReadExactly(pair.hNear, vch, READ_SIZE));
}

TEST(NetIo, WriteExactlyMovesMoreThanOneSendTakes)
{
    CSocketPair pair;
    // Far more than the socket buffers hold, so send() returns short.
    std::string strData(4 << 20, '\0');
    for (size_t i = 0; i < strData.size(); i++)
        strData[i] = static_cast<char>(i * 7 + i / 251);
    std::string strGot(strData.size(), '\0');
    bool fRead = false;
    std::thread far([&] { fRead = ReadExactly(pair.hFar, &strGot[0], strGot.size()); });
    EXPECT_TRUE(WriteExactly(pair.hNear, strData.data(), strData.size()));
    far.join();
    EXPECT_TRUE(fRead);
    EXPECT_TRUE(strGot == strData);
}

TEST(NetIo, WriteExactlyToAClosedPeerFailsWithoutASignal)
{
    CSocketPair pair;
    pair.CloseFar();
    // Without MSG_NOSIGNAL the broken pipe would end the test process here.
    const std::string strData(1 << 20, 'x');
    EXPECT_FALSE(WriteExactly(pair.hNear, strData.data(), strData.size()));
}

TEST(NetIo, WriteExactlyGivesUpOnAPeerThatStopsReading)
{
    CSocketPair pair;
    ASSERT_TRUE(SetSocketTimeouts(pair.hNear, SILENCE_LIMIT_MS));
    const std::string strData(16 << 20, 'x');
    EXPECT_FALSE(WriteExactly(pair.hNear, strData.data(), strData.size()));
}

TEST(NetIo, ConnectToHostByNumberAndItsFailures)
{
    SOCKET hListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(hListen, INVALID_SOCKET);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(hListen, 4), 0);
    socklen_t nLen = sizeof(addr);
    ASSERT_EQ(getsockname(hListen, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    const std::string strPort = std::to_string(ntohs(addr.sin_port));

    const int nSite = 8;
    const CSockSiteCounts before = MrwSockAccounting().vSites[nSite];
    CConnectOptions options;
    options.nFamily = AF_INET;
    options.nTimeoutMs = 5000;
    options.nSockSite = nSite;
    CConnectFailure failure;
    CSocketHandle sock(ConnectToHost("127.0.0.1", strPort, options, &failure));
    ASSERT_NE(sock.Get(), INVALID_SOCKET);
    EXPECT_EQ(MrwSockAccounting().mapLive.at(sock.Get()), nSite);
    SOCKET hAccepted = accept(hListen, nullptr, nullptr);
    ASSERT_NE(hAccepted, INVALID_SOCKET);
    ASSERT_TRUE(WriteExactly(sock.Get(), "ping", 4));
    char vch[4];
    ASSERT_TRUE(ReadExactly(hAccepted, vch, 4));
    EXPECT_EQ(std::string(vch, 4), "ping");
    // The limits asked for stay on the socket: a silent peer ends the read.
    EXPECT_TRUE(SetSocketTimeouts(sock.Get(), 100));
    EXPECT_FALSE(ReadExactly(sock.Get(), vch, 1));
    closesocket(hAccepted);
    closesocket(hListen);

    // Nothing listens on the port any more.
    EXPECT_EQ(ConnectToHost("127.0.0.1", strPort, options, &failure), INVALID_SOCKET);
    EXPECT_EQ(failure.step, ConnectStep::Connect);
    EXPECT_EQ(failure.nError, WSAECONNREFUSED);
    // A service name the system does not know: the resolver fails without
    // asking any name server.
    EXPECT_EQ(ConnectToHost("127.0.0.1", "no-such-service-name", options, &failure), INVALID_SOCKET);
    EXPECT_EQ(failure.step, ConnectStep::Resolve);
    EXPECT_NE(failure.nError, 0);
    // Every socket opened was closed through the accounting, the failed ones
    // included.
    const CSockSiteCounts after = MrwSockAccounting().vSites[nSite];
    EXPECT_EQ(after.nOpened, before.nOpened + 2);
    EXPECT_EQ(after.nClosed, before.nClosed + 1);
}
