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

namespace {

sockaddr_in LoopbackAddress(SOCKET hBound)
{
    sockaddr_in addr = {};
    socklen_t nLen = sizeof(addr);
    EXPECT_EQ(getsockname(hBound, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    return addr;
}

// A listener on 127.0.0.1 that answers connects, or, made silent, one whose
// accept queue is full: then a further connect hears nothing back, as from
// an address that drops every packet.
class CLoopbackListener
{
public:
    explicit CLoopbackListener(bool fSilent)
    {
        hListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addrAny = {};
        addrAny.sin_family = AF_INET;
        addrAny.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(hListen, reinterpret_cast<sockaddr*>(&addrAny), sizeof(addrAny)), 0);
        EXPECT_EQ(listen(hListen, fSilent ? 0 : 4), 0);
        addr = LoopbackAddress(hListen);
        for (int i = 0; fSilent && i < 3; i++) {
            const SOCKET hFill = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            EXPECT_TRUE(SetSocketNonBlocking(hFill, true));
            connect(hFill, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
            vFill.push_back(hFill);
        }
    }
    ~CLoopbackListener()
    {
        for (SOCKET h : vFill)
            closesocket(h);
        closesocket(hListen);
    }
    CLoopbackListener(const CLoopbackListener&) = delete;
    CLoopbackListener& operator=(const CLoopbackListener&) = delete;

    sockaddr_in addr = {};

private:
    SOCKET hListen = INVALID_SOCKET;
    std::vector<SOCKET> vFill;
};

// A resolver answer made by hand, listing the listeners in order.
class CAddressList
{
public:
    explicit CAddressList(const std::vector<const CLoopbackListener*>& vListeners) : vInfo(vListeners.size())
    {
        for (size_t i = 0; i < vListeners.size(); i++) {
            vInfo[i].ai_family = AF_INET;
            vInfo[i].ai_socktype = SOCK_STREAM;
            vInfo[i].ai_protocol = IPPROTO_TCP;
            vInfo[i].ai_addrlen = sizeof(sockaddr_in);
            vInfo[i].ai_addr = reinterpret_cast<sockaddr*>(const_cast<sockaddr_in*>(&vListeners[i]->addr));
            vInfo[i].ai_next = i + 1 < vInfo.size() ? &vInfo[i + 1] : nullptr;
        }
    }
    const addrinfo* First() const { return vInfo.data(); }

private:
    std::vector<addrinfo> vInfo;
};

int64_t ReceiveLimitMs(SOCKET hSocket)
{
    struct timeval tv = {};
    socklen_t nLen = sizeof(tv);
    EXPECT_EQ(getsockopt(hSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, &nLen), 0);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

} // namespace

TEST(NetIo, ConnectAttemptsToOneNameShareOneSpan)
{
    using Clock = std::chrono::steady_clock;
    const int nSite = 8;
    CConnectOptions options;
    options.fEveryAddress = true;
    options.nTimeoutMs = 1000;
    options.nSockSite = nSite;
    const CSockSiteCounts before = MrwSockAccounting().vSites[nSite];

    // A silent address does not starve the next: it answers within what
    // the first left, and keeps the whole limit for its reads.
    const CLoopbackListener silent(true), answering(false);
    {
        const auto tStart = Clock::now();
        CSocketHandle sock(ConnectToAny(CAddressList({&silent, &answering}).First(), options));
        ASSERT_NE(sock.Get(), INVALID_SOCKET);
        EXPECT_GE(Clock::now() - tStart, std::chrono::milliseconds(options.nTimeoutMs));
        EXPECT_EQ(ReceiveLimitMs(sock.Get()), options.nTimeoutMs);
    }

    // Many silent addresses cannot stretch the wait past the span: the
    // third is never tried.
    const CLoopbackListener silent2(true), silent3(true), silent4(true);
    const auto tStart = Clock::now();
    CConnectFailure failure;
    EXPECT_EQ(ConnectToAny(CAddressList({&silent, &silent2, &silent3, &silent4}).First(), options, &failure),
              INVALID_SOCKET);
    // A bound on liveness: one limit per address would take four.
    EXPECT_LT(Clock::now() - tStart, std::chrono::milliseconds(CONNECT_ATTEMPTS_SPAN * options.nTimeoutMs + 1000));
    EXPECT_EQ(failure.step, ConnectStep::Connect);
    const CSockSiteCounts after = MrwSockAccounting().vSites[nSite];
    EXPECT_EQ(after.nOpened - before.nOpened, 2 + 2);
    EXPECT_EQ(after.nClosed - before.nClosed, 2 + 2);
}
