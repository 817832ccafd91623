// The WebSocket client against a well-behaved scripted relay: URL rules, the
// request it writes, the frame forms it sends, and messages it assembles.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

#include "compat/sockaccount.h"
#include "nostr/websocket.h"
#include "scriptedserver.h"

namespace {

// Checks the relay client from outside: tables of URLs go through ParseRelayUrl, and CWebSocket
// talks to bare loopback sockets, a socket pair or a CScriptedServer running a scripted relay. A
// script records what the client sent into variables captured from the test, so server.Join() has
// to come before those variables are read. Socket leaks show in the process-wide accounting for
// SOCK_SITE_NOSTR_RELAY, which is compared before and after rather than with fixed totals.
struct UrlCase {
    const char* pszUrl;
    bool fTls;
    const char* pszHost;
    int nPort;
    const char* pszPath;
};

const UrlCase vUrlCases[] = {
    {"ws://127.0.0.1:7000/x", false, "127.0.0.1", 7000, "/x"},
    {"wss://relay.example", true, "relay.example", 443, "/"},
    {"ws://relay.example", false, "relay.example", 80, "/"},
    {"wss://relay.example:8443/a/b:c?d=1", true, "relay.example", 8443, "/a/b:c?d=1"},
    {"ws://h/path:1", false, "h", 80, "/path:1"},
    {"ws://h:1/", false, "h", 1, "/"},
    {"ws://h:65535", false, "h", 65535, "/"},
};

// Ports 0 and 65536 lie just outside the accepted range. "+80", "-1" and "8x" are forms that a
// lenient number parser would take whole or in part, so digits alone may stand between the colon
// and the slash. The scheme is matched by case, and a leading blank is not trimmed.
const char* const vpszBadUrls[] = {
    "http://127.0.0.1:7000/",
    "https://relay.example/",
    "WSS://relay.example",
    "wss:/relay.example",
    " ws://relay.example",
    "",
    "ws://",
    "ws://:80/",
    "ws://h:0",
    "ws://h:65536",
    "ws://h:123456",
    "ws://h:abc",
    "ws://h:",
    "ws://h:+80",
    "ws://h:-1",
    "ws://h:8x/",
};

// A payload of n bytes that is not all one value, so a masking slip shows.
std::string Pattern(size_t n)
{
    // 7 and 26 share no factor, so the text runs a, h, o, v, c and repeats only after 26 bytes.
    // That period is no multiple of the 4-byte mask, so unmasking with the wrong mask byte changes
    // the text.
    std::string str(n, '\0');
    for (size_t i = 0; i < n; i++)
        str[i] = static_cast<char>('a' + (i * 7) % 26);
    return str;
}

std::string UrlOf(const CScriptedServer& server, const std::string& strPath = "/")
{
    return "ws://127.0.0.1:" + std::to_string(server.Port()) + strPath;
}

// A socket bound to a free loopback port, listening when fListen.
SOCKET BindLoopback(bool fListen, int& nPortOut)
{
    SOCKET h = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed struct leaves sin_port at 0, which makes bind pick a free port. getsockname then
    // writes the chosen port back into addr, where nPortOut gets it.
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    if (h == INVALID_SOCKET || bind(h, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        (fListen && listen(h, 4) != 0) || getsockname(h, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
        return INVALID_SOCKET;
    nPortOut = ntohs(addr.sin_port);
    return h;
}

long LiveRelaySockets()
{
    // Both counters come from one snapshot, so their difference is the number of sockets open at a
    // single moment.
    const CSockAccountingSnapshot snap = MrwSockAccounting();
    return snap.vSites[SOCK_SITE_NOSTR_RELAY].nOpened - snap.vSites[SOCK_SITE_NOSTR_RELAY].nClosed;
}

} // namespace

TEST(RelayUrl, SplitsSchemeHostPortAndPath)
{
    for (const UrlCase& c : vUrlCases) {
        SCOPED_TRACE(c.pszUrl);
        // A new object for each case, so no field can pass on a value left by the case before.
        CRelayUrl url;
        ASSERT_TRUE(ParseRelayUrl(c.pszUrl, url));
        EXPECT_EQ(url.fTls, c.fTls);
        EXPECT_EQ(url.strHost, c.pszHost);
        EXPECT_EQ(url.nPort, c.nPort);
        EXPECT_EQ(url.strPath, c.pszPath);
    }
}

TEST(RelayUrl, RefusesOtherSchemesHostlessAndBadPorts)
{
    for (const char* pszUrl : vpszBadUrls) {
        SCOPED_TRACE(pszUrl);
        CRelayUrl url;
        EXPECT_FALSE(ParseRelayUrl(pszUrl, url));
    }
}

TEST(WebSocket, BadUrlFailsWithoutOpeningASocket)
{
    // A listener the bad URLs name, to catch any connection attempt.
    int nPort = 0;
    SOCKET hListen = BindLoopback(true, nPort);
    ASSERT_NE(hListen, INVALID_SOCKET);
    const std::string strPort = std::to_string(nPort);

    const long nOpenedBefore = MrwSockAccounting().vSites[SOCK_SITE_NOSTR_RELAY].nOpened;
    // The first three have a scheme other than ws or wss, or none. The fourth appends four zeros
    // to the port, which puts even the smallest port far past 65535, and the last puts a letter
    // before the digits.
    for (const std::string& strUrl : {"http://127.0.0.1:" + strPort + "/", "tcp://127.0.0.1:" + strPort,
                                      "127.0.0.1:" + strPort, "ws://127.0.0.1:" + strPort + "0000/",
                                      "ws://127.0.0.1:x" + strPort}) {
        SCOPED_TRACE(strUrl);
        CLogWatch log;
        CWebSocket ws;
        EXPECT_FALSE(ws.Connect(strUrl, 2));
        EXPECT_FALSE(ws.IsConnected());
        EXPECT_NE(log.Text().find("Nostr: bad relay URL"), std::string::npos);
    }
    // This compares sockets opened, not sockets live: one that was opened and closed again would
    // leave the live count unchanged.
    EXPECT_EQ(MrwSockAccounting().vSites[SOCK_SITE_NOSTR_RELAY].nOpened, nOpenedBefore);
    // A pending connection makes a listening socket readable, so poll returning 0 after 200 ms
    // means that nobody connected.
    struct pollfd pfd = {hListen, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 200), 0) << "a bad URL reached the network";
    closesocket(hListen);
}

TEST(WebSocket, RefusedConnectLogsAndLeavesNoSocket)
{
    // Bound but not listening: connects to it are refused.
    int nPort = 0;
    // Holding the port bound for the whole test keeps another process from taking it and answering
    // the connect.
    SOCKET hProbe = BindLoopback(false, nPort);
    ASSERT_NE(hProbe, INVALID_SOCKET);
    const long nLiveBefore = LiveRelaySockets();
    CLogWatch log;
    CWebSocket ws;
    EXPECT_FALSE(ws.Connect("ws://127.0.0.1:" + std::to_string(nPort) + "/", 2));
    EXPECT_NE(log.Text().find("Nostr: connect 127.0.0.1:" + std::to_string(nPort) + " failed"), std::string::npos);
    EXPECT_EQ(LiveRelaySockets(), nLiveBefore);
    closesocket(hProbe);
}

TEST(WebSocket, RequestNamesPathAndHostWithoutPort)
{
    std::string strRequest;
    // The script waits up to 5 seconds for the client to close, so the relay's end stays up while
    // the test checks IsConnected().
    CScriptedServer server([&](CScriptedPeer& peer) {
        strRequest = peer.ReadRequest();
        peer.Write(WS_ANSWER_101);
        peer.ClosedWithin(5000);
    });
    CWebSocket ws;
    ASSERT_TRUE(ws.Connect(UrlOf(server, "/x?sub=1"), 5));
    EXPECT_TRUE(ws.IsConnected());
    ws.Close();
    EXPECT_FALSE(ws.IsConnected());
    server.Join();

    const std::string strKeyLabel = "Sec-WebSocket-Key: ";
    const size_t nKey = strRequest.find(strKeyLabel);
    ASSERT_NE(nKey, std::string::npos) << strRequest;
    // The key differs on every run, so it is cut out here and put back into the expected text. The
    // whole request can then be compared exactly, and an extra or reordered header fails. 16 bytes
    // make 24 Base64 characters.
    const std::string strKey = strRequest.substr(nKey + strKeyLabel.size(), 24);
    EXPECT_EQ(strRequest, "GET /x?sub=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: " + strKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // 16 random bytes in padded standard Base64.
    unsigned char vchKey[18];
    // EVP_DecodeBlock counts padding as output: 24 characters give 18 bytes, though only 16 are
    // real. Hence the 18-byte buffer and the separate check for "==", which shows that the last
    // group carries a single byte.
    EXPECT_EQ(EVP_DecodeBlock(vchKey, reinterpret_cast<const unsigned char*>(strKey.data()), 24), 18);
    EXPECT_EQ(strKey.substr(22), "==");
}

TEST(WebSocket, SendTextUsesShortestLengthFormAndMasks)
{
    struct LengthCase {
        size_t n;
        unsigned char chSecond;
        size_t nLengthBytes;
    };
    // The lengths sit on both sides of each change of form. The second byte is the mask bit 0x80
    // plus the length up to 125, or 126 with two length bytes following, or 127 with eight.
    const LengthCase vCases[] = {
        {0, 0x80, 0}, {125, 0x80 | 125, 0}, {126, 0x80 | 126, 2}, {65535, 0x80 | 126, 2},
        {65536, 0x80 | 127, 8}, {70000, 0x80 | 127, 8},
    };
    std::vector<CClientFrame> vFrames;
    CScriptedServer server([&](CScriptedPeer& peer) {
        peer.ReadRequest();
        peer.Write(WS_ANSWER_101);
        CClientFrame frame;
        // The count is tested before reading, so the script ends after the last expected frame
        // instead of waiting for another. A failed read ends it too, and the size check after Join
        // reports the shortfall.
        while (vFrames.size() < std::size(vCases) && peer.ReadFrame(frame))
            vFrames.push_back(frame);
    });
    CWebSocket ws;
    ASSERT_TRUE(ws.Connect(UrlOf(server), 5));
    for (const LengthCase& c : vCases)
        EXPECT_TRUE(ws.SendText(Pattern(c.n)));
    server.Join();
    ASSERT_EQ(vFrames.size(), std::size(vCases));
    std::set<std::string> setMasks;
    for (size_t i = 0; i < vFrames.size(); i++) {
        SCOPED_TRACE(vCases[i].n);
        // 0x81 is the final-fragment bit with the text opcode, so even the 70000-byte message has
        // to leave as one unfragmented frame.
        EXPECT_EQ(vFrames[i].chFirst, 0x81);
        EXPECT_EQ(vFrames[i].chSecond, vCases[i].chSecond);
        EXPECT_EQ(vFrames[i].nLengthBytes, vCases[i].nLengthBytes);
        EXPECT_EQ(vFrames[i].strPayload, Pattern(vCases[i].n));
        setMasks.insert(vFrames[i].strMask);
    }
    // Fresh random masks: six equal ones would mean a fixed key.
    EXPECT_GT(setMasks.size(), 1u);
}

TEST(WebSocket, SendAndRecvFailWhenClosed)
{
    CWebSocket ws;
    // The old text shows that a failed RecvText empties its output, so a caller cannot take an
    // earlier message for a new one.
    std::string strText = "stale";
    EXPECT_FALSE(ws.SendText("x"));
    EXPECT_FALSE(ws.RecvText(strText));
    EXPECT_TRUE(strText.empty());
}

TEST(WebSocket, FirstFrameInTheAnswersSegmentIsKept)
{
    CScriptedServer server([&](CScriptedPeer& peer) {
        peer.ReadRequest();
        // One write carries both the answer and the frame, so the read that finishes the handshake
        // may already hold frame bytes. Dropping whatever follows the blank line would lose this
        // message.
        peer.Write(std::string(WS_ANSWER_101) + ServerFrame(0x81, "[\"EOSE\",\"s\"]"));
        peer.ClosedWithin(5000);
    });
    CWebSocket ws;
    ASSERT_TRUE(ws.Connect(UrlOf(server), 5));
    std::string strText;
    EXPECT_TRUE(ws.RecvText(strText));
    EXPECT_EQ(strText, "[\"EOSE\",\"s\"]");
}

// A socket handed over after someone else's handshake behaves as a
// connected one: it reads messages, answers pings with masked pongs, and is
// closed (and counted) by the object; a refused hand-over closes it too.
TEST(WebSocket, AttachedSocketIsUsedAndClosedLikeAConnectedOne)
{
    int vfd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
    CScriptedPeer relay(vfd[1], nullptr);
    const long nLiveBefore = LiveRelaySockets();
    {
        CWebSocket ws;
        ASSERT_TRUE(ws.AttachConnected(vfd[0], 5));
        EXPECT_TRUE(ws.IsConnected());
        EXPECT_EQ(LiveRelaySockets(), nLiveBefore + 1);
        // The ping comes ahead of the text, so RecvText has to answer it on the way and still
        // return only the text message.
        ASSERT_TRUE(relay.Write(ServerFrame(0x89, "hi") + ServerFrame(0x81, "[\"EOSE\",\"s\"]")));
        std::string strText;
        ASSERT_TRUE(ws.RecvText(strText));
        EXPECT_EQ(strText, "[\"EOSE\",\"s\"]");
        CClientFrame pong;
        ASSERT_TRUE(relay.ReadFrame(pong));
        // 0x8a is the final-fragment bit with the pong opcode; a pong carries back the payload of
        // its ping.
        EXPECT_EQ(pong.chFirst, 0x8a);
        EXPECT_EQ(pong.strMask.size(), 4u);
        EXPECT_EQ(pong.strPayload, "hi");
    }
    // The inner scope ended without a call to Close(), so the destructor alone must have closed
    // the socket and counted it.
    EXPECT_EQ(LiveRelaySockets(), nLiveBefore);
    EXPECT_TRUE(relay.ClosedWithin(1000)) << "the object kept the attached socket open";
    close(vfd[1]);

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
    CWebSocket ws;
    // The same call with 5 succeeded above; 0 as the second argument makes it refuse. Ownership
    // passes even so, which is why the test never closes vfd[0] itself.
    EXPECT_FALSE(ws.AttachConnected(vfd[0], 0));
    EXPECT_FALSE(ws.IsConnected());
    CScriptedPeer refused(vfd[1], nullptr);
    EXPECT_TRUE(refused.ClosedWithin(1000)) << "a refused socket was left open";
    close(vfd[1]);
}

// Each exchange on a kept connection starts with a request right behind the
// previous CLOSE. Were the socket left to Nagle's rule, that second small
// frame would wait for the relay's delayed acknowledgement of the first
// (about 40 ms on Linux) before leaving, on every lookup.
TEST(WebSocket, SmallFramesAreNotHeldBackForAcknowledgements)
{
    CScriptedServer server([&](CScriptedPeer& peer) {
        peer.ReadRequest();
        peer.Write(WS_ANSWER_101);
        peer.ClosedWithin(5000);
    });
    // The client does not expose its socket, so the handles live before the connect are noted and
    // the new one is found by comparison.
    std::set<SOCKET> setBefore;
    for (const auto& live : MrwSockAccounting().mapLive)
        setBefore.insert(live.first);
    CWebSocket ws;
    ASSERT_TRUE(ws.Connect(UrlOf(server), 5));
    int nChecked = 0;
    for (const auto& live : MrwSockAccounting().mapLive) {
        if (live.second != SOCK_SITE_NOSTR_RELAY || setBefore.count(live.first))
            continue;
        int nNoDelay = 0;
        socklen_t nLen = sizeof(nNoDelay);
        ASSERT_EQ(getsockopt(live.first, IPPROTO_TCP, TCP_NODELAY, &nNoDelay, &nLen), 0);
        EXPECT_NE(nNoDelay, 0) << "the relay connection batches small frames behind unacknowledged ones";
        nChecked++;
    }
    // Without this count the test would pass when the loop matched no socket and so checked
    // nothing.
    EXPECT_EQ(nChecked, 1);
}
