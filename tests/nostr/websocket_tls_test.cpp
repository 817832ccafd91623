// "wss://" relays: the client trusts what OpenSSL's default paths hold
// (SSL_CERT_FILE points them at a throw-away CA here), checks the host name
// or address, and refuses everything else before the WebSocket handshake.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "nostr/websocket.h"
#include "scriptedserver.h"

namespace {

// Sets or clears an environment variable for one scope.
class CEnvOverride
{
public:
    CEnvOverride(const char* pszNameIn, const char* pszValue) : strName(pszNameIn)
    {
        const char* pszOld = getenv(pszNameIn);
        fHadOld = pszOld != nullptr;
        strOld = pszOld ? pszOld : "";
        if (pszValue)
            setenv(pszNameIn, pszValue, 1);
        else
            unsetenv(pszNameIn);
    }
    ~CEnvOverride()
    {
        if (fHadOld)
            setenv(strName.c_str(), strOld.c_str(), 1);
        else
            unsetenv(strName.c_str());
    }
    CEnvOverride(const CEnvOverride&) = delete;
    CEnvOverride& operator=(const CEnvOverride&) = delete;

private:
    std::string strName;
    std::string strOld;
    bool fHadOld = false;
};

class WebSocketTls : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pPki = std::make_unique<CTestPki>();
        if (!pPki->Ready())
            return;
        certLocal = pPki->Issue("local", "DNS:localhost,IP:127.0.0.1");
        certOther = pPki->Issue("other", "DNS:relay.invalid");
    }
    static void TearDownTestSuite() { pPki.reset(); }
    void SetUp() override
    {
        if (!pPki->Ready() || certLocal.strCertFile.empty() || certOther.strCertFile.empty())
            GTEST_SKIP() << "the openssl command could not make test certificates";
    }

    static std::unique_ptr<CTestPki> pPki;
    static CServerCert certLocal;
    static CServerCert certOther;
};

std::unique_ptr<CTestPki> WebSocketTls::pPki;
CServerCert WebSocketTls::certLocal;
CServerCert WebSocketTls::certOther;

} // namespace

TEST_F(WebSocketTls, TrustedRelayExchangesMessages)
{
    CEnvOverride trust("SSL_CERT_FILE", pPki->CaFile().c_str());
    const std::string strLarge(70000, 'b');
    struct HostCase {
        const char* pszHost;
        // Names go out as server name indication, addresses do not.
        const char* pszServerName;
    };
    for (const HostCase& c : {HostCase{"localhost", "localhost"}, HostCase{"127.0.0.1", ""}}) {
        SCOPED_TRACE(c.pszHost);
        std::string strRequest;
        CClientFrame frame;
        CScriptedServer server(
            [&](CScriptedPeer& peer) {
                strRequest = peer.ReadRequest();
                peer.Write(std::string(WS_ANSWER_101) + ServerFrame(0x89, "tls ping") +
                           ServerFrame(0x81, "[\"EOSE\",\"sub\"]") + ServerFrame(0x81, strLarge));
                CClientFrame pong;
                if (peer.ReadFrame(pong) && pong.strPayload == "tls ping")
                    peer.ReadFrame(frame);
                peer.ClosedWithin(5000);
            },
            1, &certLocal);
        CWebSocket ws;
        ASSERT_TRUE(ws.Connect("wss://" + std::string(c.pszHost) + ":" + std::to_string(server.Port()) + "/r", 5));
        std::string strText;
        EXPECT_TRUE(ws.RecvText(strText));
        EXPECT_EQ(strText, "[\"EOSE\",\"sub\"]");
        // A large message crosses several TLS records.
        EXPECT_TRUE(ws.RecvText(strText));
        EXPECT_EQ(strText, strLarge);
        EXPECT_TRUE(ws.SendText("[\"CLOSE\",\"sub\"]"));
        ws.Close();
        server.Join();
        EXPECT_EQ(strRequest.substr(0, strRequest.find("\r\n\r\n") + 4).find("GET /r HTTP/1.1\r\nHost: " + std::string(c.pszHost) + "\r\n"), 0u);
        EXPECT_EQ(frame.strPayload, "[\"CLOSE\",\"sub\"]");
        EXPECT_EQ(server.LastServerName(), c.pszServerName);
    }
}

TEST_F(WebSocketTls, UntrustedOrMisnamedCertificateIsRefused)
{
    struct RefusalCase {
        const char* pszName;
        bool fTrustCa;
        const CServerCert* pCert;
    };
    const RefusalCase vCases[] = {
        {"CA not trusted", false, &certLocal},
        {"certificate for another name", true, &certOther},
    };
    for (const RefusalCase& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CEnvOverride trust("SSL_CERT_FILE", c.fTrustCa ? pPki->CaFile().c_str() : nullptr);
        bool fRequest = false;
        CScriptedServer server([&](CScriptedPeer& peer) { fRequest = !peer.ReadRequest().empty(); }, 1, c.pCert);
        CLogWatch log;
        CWebSocket ws;
        EXPECT_FALSE(ws.Connect("wss://127.0.0.1:" + std::to_string(server.Port()) + "/", 5));
        EXPECT_FALSE(ws.IsConnected());
        EXPECT_NE(log.Text().find("Nostr: TLS handshake with 127.0.0.1 failed"), std::string::npos) << log.Text();
        ws.Close();
        server.Join();
        EXPECT_EQ(server.TlsAccepted(), 0);
        EXPECT_FALSE(fRequest);
    }
}

TEST_F(WebSocketTls, PlainRelayBehindWssIsRefused)
{
    CEnvOverride trust("SSL_CERT_FILE", pPki->CaFile().c_str());
    CScriptedServer server([&](CScriptedPeer& peer) { peer.Write("HTTP/1.1 400 Bad Request\r\n\r\n"); });
    CLogWatch log;
    CWebSocket ws;
    EXPECT_FALSE(ws.Connect("wss://127.0.0.1:" + std::to_string(server.Port()) + "/", 5));
    EXPECT_NE(log.Text().find("Nostr: TLS handshake with 127.0.0.1 failed"), std::string::npos);
}

namespace {

// A TLS record header announcing 16 KiB of application data, then filler:
// OpenSSL reads the socket until the whole record is in.
std::string TrickledRecord()
{
    return std::string("\x17\x03\x03\x40\x00", 5) + std::string(0x4000, 'x');
}

const int TRICKLE_GAP_MS = 200;
const int TRICKLE_FOR_MS = 15000;

long long MsSince(std::chrono::steady_clock::time_point tStart)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
}

} // namespace

TEST_F(WebSocketTls, TrickledRecordCannotStretchTheHandshakeOrAnExchange)
{
    CEnvOverride trust("SSL_CERT_FILE", pPki->CaFile().c_str());
    using Clock = std::chrono::steady_clock;
    // Every byte comes well inside the one-second read limit; only the
    // deadline over all the reads ends the wait.
    {
        SCOPED_TRACE("handshake");
        CScriptedServer server([](CScriptedPeer& peer) { peer.Trickle(TrickledRecord(), TRICKLE_GAP_MS, TRICKLE_FOR_MS); });
        CWebSocket ws;
        const auto tStart = Clock::now();
        EXPECT_FALSE(ws.Connect("wss://127.0.0.1:" + std::to_string(server.Port()) + "/", 1));
        // A bound on liveness: the handshakes get three read limits in all.
        EXPECT_LT(MsSince(tStart), 7000);
        ws.Close();
    }
    {
        SCOPED_TRACE("exchange");
        CScriptedServer server(
            [](CScriptedPeer& peer) {
                peer.ReadRequest();
                peer.Write(WS_ANSWER_101);
                peer.Trickle(TrickledRecord(), TRICKLE_GAP_MS, TRICKLE_FOR_MS);
            },
            1, &certLocal);
        CWebSocket ws;
        ASSERT_TRUE(ws.Connect("wss://127.0.0.1:" + std::to_string(server.Port()) + "/", 1));
        const auto tStart = Clock::now();
        ws.SetDeadline(tStart + std::chrono::seconds(2));
        std::string strText;
        EXPECT_FALSE(ws.RecvText(strText));
        EXPECT_LT(MsSince(tStart), 6000);
        ws.ClearDeadline();
        ws.Close();
    }
}

TEST_F(WebSocketTls, PingsServedFromHeldRecordsStopAtTheDeadline)
{
    // A million pings arrive in full records, so most are served from what
    // OpenSSL already holds, and every pong has to get past a relay that
    // drains its side at 10 KB/s: only the deadline ends the answering.
    CEnvOverride trust("SSL_CERT_FILE", pPki->CaFile().c_str());
    std::string strPings;
    for (int i = 0; i < 1000000; i++)
        strPings += ServerFrame(0x89, "");
    CScriptedServer server(
        [&](CScriptedPeer& peer) {
            peer.ReadRequest();
            peer.Write(WS_ANSWER_101);
            peer.WriteWhileDrainingSlowly(strPings, 1024, 100, TRICKLE_FOR_MS);
        },
        1, &certLocal);
    CLogWatch log;
    CWebSocket ws;
    // The node's own per-call limit: a pong write may wait up to 10 s.
    ASSERT_TRUE(ws.Connect("wss://127.0.0.1:" + std::to_string(server.Port()) + "/", 10));
    const auto tStart = std::chrono::steady_clock::now();
    ws.SetDeadline(tStart + std::chrono::seconds(2));
    std::string strText;
    EXPECT_FALSE(ws.RecvText(strText));
    EXPECT_LT(MsSince(tStart), 6000);
    // It answered until then: nothing else ended the exchange.
    EXPECT_GT(MsSince(tStart), 1000) << log.Text();
    ws.ClearDeadline();
    ws.Close();
}
