// The external address probe against stand-in echo services on 127.0.0.1:
// how replies are read, how a failing service hands over to the next, that
// every probe socket is closed through the counted close, and what a found
// address changes. Nothing here leaves the loopback network.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include "compat/sockaccount.h"
#include "compat/socket.h"
#include "core/log.h"
#include "core/netaddress.h"
#include "core/settings.h"
#include "net/externalip.h"
#include "storage/db.h"
#include "wallet/walletdb.h"

namespace {

const int SITE_PROBE = 0;

std::string Dotted(unsigned int ip)
{
    const unsigned char* pch = reinterpret_cast<const unsigned char*>(&ip);
    return std::to_string(pch[0]) + "." + std::to_string(pch[1]) + "." + std::to_string(pch[2]) + "." +
           std::to_string(pch[3]);
}

// A TCP socket bound to 127.0.0.1 on a port the system picks.
SOCKET BindLoopback(std::string& strPort)
{
    SOCKET hSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(hSocket, INVALID_SOCKET);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t nLen = sizeof(addr);
    EXPECT_EQ(bind(hSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(getsockname(hSocket, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    strPort = std::to_string(ntohs(addr.sin_port));
    return hSocket;
}

// A port on 127.0.0.1 where nothing listens: connecting is refused.
std::string ClosedPort()
{
    std::string strPort;
    closesocket(BindLoopback(strPort));
    return strPort;
}

// What a stand-in service does once it has read the request.
enum class EStub {
    Answer,        // sends its reply and closes
    AnswerAndHold, // sends its reply and keeps the connection until the client goes
    Silent,        // sends nothing and keeps the connection until the client goes
    Trickle,       // sends its reply a byte at a time, then a space every
                   // TRICKLE_GAP_MS for TRICKLE_FOR_MS, never closing first
};

const int TRICKLE_GAP_MS = 100;
const int TRICKLE_FOR_MS = 10000;

// A stand-in echo service on 127.0.0.1 for one connection. Its sockets are
// the test's own, closed without the accounting, so the probe site's counts
// are the probe's alone.
class CEchoStub
{
public:
    CEchoStub(EStub eModeIn, std::string strReplyIn) : eMode(eModeIn), strReply(std::move(strReplyIn))
    {
        hListen = BindLoopback(strPort);
        EXPECT_EQ(listen(hListen, 4), 0);
        thread = std::thread([this] { Serve(); });
    }
    ~CEchoStub()
    {
        Join();
        closesocket(hListen);
    }
    CEchoStub(const CEchoStub&) = delete;
    CEchoStub& operator=(const CEchoStub&) = delete;

    CEchoService Service(const std::string& strPath = "/") const { return {"127.0.0.1", strPort, strPath}; }

    // The request as received; waits for the connection to end (or stops
    // waiting for one that never came).
    std::string Request()
    {
        Join();
        return strRequest;
    }

private:
    void Join()
    {
        if (!thread.joinable())
            return;
        shutdown(hListen, SHUT_RDWR); // wakes an accept no client will answer
        thread.join();
    }

    void Serve()
    {
        SOCKET hConn = accept(hListen, nullptr, nullptr);
        if (hConn == INVALID_SOCKET)
            return;
        char pch[512];
        while (strRequest.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(hConn, pch, sizeof(pch), 0);
            if (n <= 0)
                break;
            strRequest.append(pch, static_cast<size_t>(n));
        }
        if (eMode == EStub::Trickle) {
            Trickle(hConn);
            closesocket(hConn);
            return;
        }
        if (eMode != EStub::Silent)
            send(hConn, strReply.data(), strReply.size(), MSG_NOSIGNAL_COMPAT);
        if (eMode != EStub::Answer)
            while (recv(hConn, pch, sizeof(pch), 0) > 0) {
            }
        closesocket(hConn);
    }

    void Trickle(SOCKET hConn) const
    {
        for (const char ch : strReply) {
            if (send(hConn, &ch, 1, MSG_NOSIGNAL_COMPAT) != 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int nMs = 0; nMs < TRICKLE_FOR_MS; nMs += TRICKLE_GAP_MS) {
            if (send(hConn, " ", 1, MSG_NOSIGNAL_COMPAT) != 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(TRICKLE_GAP_MS));
        }
    }

    const EStub eMode;
    const std::string strReply;
    std::string strPort;
    SOCKET hListen = INVALID_SOCKET;
    std::string strRequest; // written by the thread until Join
    std::thread thread;
};

std::string HttpReply(const std::string& strBody)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + strBody;
}

// The probe site's counters as they stand.
CSockSiteCounts ProbeCounts()
{
    return MrwSockAccounting().vSites[SITE_PROBE];
}

int LiveProbeSockets()
{
    int n = 0;
    for (const auto& live : MrwSockAccounting().mapLive)
        n += live.second == SITE_PROBE;
    return n;
}


const unsigned int IP_UNTOUCHED = htonl(0x01020304); // 1.2.3.4

} // namespace

TEST(EchoReply, BodyIsTheAddress)
{
    struct Case {
        const char* pszName;
        std::string strReply;
        const char* pszAddress; // null: refused
    };
    const std::string strHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    const Case vCases[] = {
        {"CRLF headers", strHead + "203.0.113.5\r\n", "203.0.113.5"},
        {"LF headers", "HTTP/1.0 200 OK\nServer: x\n\n203.0.113.5\n", "203.0.113.5"},
        {"no trailing break", strHead + "203.0.113.5", "203.0.113.5"},
        {"trailing blanks", strHead + "203.0.113.5 \r\n \n\r", "203.0.113.5"},
        {"CRLF blank line wins over an earlier LF one", "HTTP/1.0 200 OK\n\nX: y\r\n\r\n198.51.100.1", "198.51.100.1"},
        {"with port", strHead + "203.0.113.5:8433\n", "203.0.113.5"},
        {"highest octets", strHead + "255.255.255.255", "255.255.255.255"},
        {"99-character body", strHead + "10.1.2.3:" + std::string(90, '9'), "10.1.2.3"},
        {"100-character body", strHead + "10.1.2.3:" + std::string(91, '9'), nullptr},
        {"empty body", strHead, nullptr},
        {"blank body", strHead + " \r\n", nullptr},
        {"three numbers", strHead + "203.0.113", nullptr},
        {"five numbers", strHead + "203.0.113.5.6", nullptr},
        {"octet 256", strHead + "203.0.113.256", nullptr},
        {"first octet 300", strHead + "300.0.113.5", nullptr},
        {"four-digit octet", strHead + "0203.0.113.5", nullptr},
        {"leading zero", strHead + "203.0.113.05", nullptr},
        {"zero address", strHead + "0.0.0.0", nullptr},
        {"zero address with port", strHead + "0.0.0.0:80", nullptr},
        {"leading blank", strHead + " 203.0.113.5", nullptr},
        {"sign", strHead + "+203.0.113.5", nullptr},
        {"words after", strHead + "203.0.113.5 is your address", nullptr},
        {"empty port", strHead + "203.0.113.5:", nullptr},
        {"port not digits", strHead + "203.0.113.5:80a", nullptr},
        {"NUL after the address", strHead + std::string("203.0.113.5\0", 12), nullptr},
        {"HTML page", strHead + "<html>203.0.113.5</html>", nullptr},
        {"no blank line", "HTTP/1.0 200 OK\r\n203.0.113.5\r\n", nullptr},
        {"bare address", "203.0.113.5", nullptr},
        {"nothing", "", nullptr},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        unsigned int ip = IP_UNTOUCHED;
        EXPECT_EQ(ParseEchoReply(c.strReply, ip), c.pszAddress != nullptr);
        EXPECT_EQ(Dotted(ip), c.pszAddress ? c.pszAddress : "1.2.3.4");
    }
}

TEST(ExternalIP, BuiltInServicesArePlainHttpAddressEchoes)
{
    const std::vector<CEchoService>& vServices = EchoServices();
    ASSERT_EQ(vServices.size(), 4u);
    int nPlain = 0;
    for (const CEchoService& service : vServices) {
        EXPECT_FALSE(service.strHost.empty());
        EXPECT_EQ(service.strPort, "80");
        EXPECT_TRUE(service.strPath == "/" || service.strPath == "/plain") << service.strPath;
        nPlain += service.strPath == "/plain";
    }
    EXPECT_EQ(nPlain, 1);
}

TEST(ExternalIP, AFailingServiceHandsOverToTheNext)
{
    const std::string strAnswer = HttpReply("198.51.100.23\n");
    // A long header that passes ECHO_MAX_REPLY (plus one read piece) before
    // the blank line: a reader that went on would find the decoy address.
    const std::string strFlood =
        "HTTP/1.0 200 OK\r\nX-Pad: " + std::string(ECHO_MAX_REPLY + 1000, 'x') + "\r\n\r\n192.0.2.99\n";
    struct Case {
        const char* pszName;
        EStub eFirst; // the first service's stand-in, unless it is a port
        std::string strFirstReply;
        std::string strFirstPort; // non-empty: the first service is this port with no stand-in
        long nSockets;            // probe sockets the two services take
    };
    const Case vCases[] = {
        {"connection refused", EStub::Answer, "", ClosedPort(), 2},
        {"port that does not resolve", EStub::Answer, "", "no-such-service-name", 1},
        {"closes without a word", EStub::Answer, "", "", 2},
        {"HTML page", EStub::Answer, HttpReply("<html><body>Your IP: 203.0.113.5</body></html>\n"), "", 2},
        {"zero address", EStub::Answer, HttpReply("0.0.0.0\n"), "", 2},
        {"floods and stays open", EStub::AnswerAndHold, strFlood, "", 2},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        const CSockSiteCounts before = ProbeCounts();
        CLogWatch log;
        CEchoStub stubGood(EStub::Answer, strAnswer);
        std::unique_ptr<CEchoStub> pFirst;
        CEchoService first{"127.0.0.1", c.strFirstPort, "/"};
        if (c.strFirstPort.empty()) {
            pFirst = std::make_unique<CEchoStub>(c.eFirst, c.strFirstReply);
            first = pFirst->Service();
        }

        unsigned int ip = IP_UNTOUCHED;
        ASSERT_TRUE(GetMyExternalIP(ip, {first, stubGood.Service("/plain")}));
        EXPECT_EQ(Dotted(ip), "198.51.100.23");
        EXPECT_EQ(stubGood.Request(), "GET /plain HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_NE(log.Text().find("GetMyExternalIP() via 127.0.0.1: 198.51.100.23\n"), std::string::npos);

        const CSockSiteCounts after = ProbeCounts();
        EXPECT_EQ(after.nOpened - before.nOpened, c.nSockets);
        EXPECT_EQ(after.nClosed - before.nClosed, c.nSockets);
        EXPECT_EQ(after.nCloseFailed, before.nCloseFailed);
        EXPECT_EQ(LiveProbeSockets(), 0);
    }
}

TEST(ExternalIP, AllServicesFailingLeavesTheAddress)
{
    CEchoStub stubHtml(EStub::Answer, HttpReply("<html></html>"));
    CLogWatch log;
    unsigned int ip = IP_UNTOUCHED;
    EXPECT_FALSE(GetMyExternalIP(ip, {{"127.0.0.1", ClosedPort(), "/"}, stubHtml.Service()}));
    EXPECT_EQ(ip, IP_UNTOUCHED);
    EXPECT_NE(log.Text().find("ERROR: GetMyExternalIP() : all services failed\n"), std::string::npos);
    EXPECT_FALSE(GetMyExternalIP(ip, {}));
    EXPECT_EQ(ip, IP_UNTOUCHED);
    EXPECT_EQ(ProbeCounts().nOpened, ProbeCounts().nClosed);
    EXPECT_EQ(LiveProbeSockets(), 0);
}

TEST(ExternalIP, AServiceThatNeverAnswersTimesOut)
{
    // The stand-in reads the request and then says nothing: only the receive
    // time-out ends the wait (kept short here; the real one is 5 s).
    CEchoStub stubSilent(EStub::Silent, "");
    const CSockSiteCounts before = ProbeCounts();
    unsigned int ip = IP_UNTOUCHED;
    EXPECT_FALSE(GetMyExternalIP(ip, {stubSilent.Service()}, 200));
    EXPECT_EQ(ip, IP_UNTOUCHED);
    EXPECT_EQ(stubSilent.Request(), "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(ProbeCounts().nOpened - before.nOpened, 1);
    EXPECT_EQ(ProbeCounts().nClosed - before.nClosed, 1);
    EXPECT_EQ(LiveProbeSockets(), 0);
}

TEST(ExternalIP, AServiceThatTricklesIsReadForOneTimeLimitInAll)
{
    // Every byte comes well inside the receive limit; the reply read when
    // the limit has passed in all is the reply.
    CEchoStub stubTrickle(EStub::Trickle, HttpReply("203.0.113.9"));
    unsigned int ip = IP_UNTOUCHED;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(GetMyExternalIP(ip, {stubTrickle.Service()}, 1500));
    // A bound on liveness: reading on to ECHO_MAX_REPLY would take minutes.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count(),
              TRICKLE_FOR_MS / 2);
    EXPECT_EQ(Dotted(ip), "203.0.113.9");
    EXPECT_EQ(LiveProbeSockets(), 0);
}

namespace {

// A wallet.dat of its own in a temporary data directory, and addrIncoming
// back to empty afterwards.
class ExternalAddressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log's path is fixed by its first use: make that the test
        // process's directory, which outlives this test's.
        GetDebugLogPath();
        strSavedDataDir = strSetDataDir;
        pDir = std::make_unique<CTempDir>();
        strSetDataDir = pDir->Path();
        CWalletDB walletdb("cr");
        addrIncoming = CAddress();
    }
    void TearDown() override
    {
        DBFlush(true);
        fShutdown = false;
        addrIncoming = CAddress();
        strSetDataDir = strSavedDataDir;
        pDir.reset();
    }

    static bool StoredAddress(CAddress& addr) { return CWalletDB("r").ReadSetting(SETTING_ADDR_INCOMING, addr); }

    std::unique_ptr<CTempDir> pDir;
    std::string strSavedDataDir;
};

const unsigned short PORT_LOCAL = htons(8433);

} // namespace

TEST_F(ExternalAddressTest, AFoundAddressBecomesTheLocalAndIncomingAddressAndIsSaved)
{
    CEchoStub stub(EStub::Answer, HttpReply("198.51.100.23\r\n"));
    CLogWatch log;
    CAddress addrLocal(IP_UNTOUCHED, PORT_LOCAL, SERVICE_FULL_NODE);

    EXPECT_TRUE(UpdateExternalAddress(addrLocal, {stub.Service()}));
    EXPECT_EQ(addrLocal.ToString(), "198.51.100.23:8433");
    EXPECT_EQ(addrLocal.nServices, SERVICE_FULL_NODE);
    EXPECT_EQ(addrIncoming.ToString(), "198.51.100.23:8433");
    EXPECT_EQ(addrIncoming.nServices, SERVICE_FULL_NODE);
    CAddress addrStored;
    ASSERT_TRUE(StoredAddress(addrStored));
    EXPECT_EQ(addrStored.ToString(), "198.51.100.23:8433");
    EXPECT_NE(log.Text().find("External IP updated: 198.51.100.23\n"), std::string::npos);
}

TEST_F(ExternalAddressTest, NothingChangesWithoutAnAddressOrDuringShutdown)
{
    CEchoStub stub(EStub::Answer, HttpReply("198.51.100.23\n"));
    struct Case {
        const char* pszName;
        CEchoService service;
        bool fShuttingDown;
    };
    const Case vCases[] = {
        {"no service answers", {"127.0.0.1", ClosedPort(), "/"}, false},
        {"found while shutting down", stub.Service(), true},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        fShutdown = c.fShuttingDown;
        CAddress addrLocal(IP_UNTOUCHED, PORT_LOCAL);
        EXPECT_FALSE(UpdateExternalAddress(addrLocal, {c.service}));
        fShutdown = false;
        EXPECT_EQ(addrLocal.ToString(), "1.2.3.4:8433");
        EXPECT_EQ(addrIncoming.ip, 0u);
        CAddress addrStored;
        EXPECT_FALSE(StoredAddress(addrStored));
    }
}

TEST_F(ExternalAddressTest, AWalletThatCannotBeWrittenIsReportedNotThrown)
{
    CEchoStub stub(EStub::Answer, HttpReply("198.51.100.23\n"));
    DBFlush(true);
    pDir = std::make_unique<CTempDir>(); // no wallet.dat here
    strSetDataDir = pDir->Path();
    CLogWatch log;
    CAddress addrLocal(IP_UNTOUCHED, PORT_LOCAL);

    EXPECT_FALSE(UpdateExternalAddress(addrLocal, {stub.Service()}));
    EXPECT_EQ(addrLocal.ToString(), "198.51.100.23:8433");
    EXPECT_EQ(addrIncoming.ToString(), "198.51.100.23:8433");
    EXPECT_NE(log.Text().find("ERROR: UpdateExternalAddress() : saving addrIncoming"), std::string::npos);
}
