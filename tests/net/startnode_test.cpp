// Starting and stopping the network: a taken port is reported as another
// copy running; a started node accepts a local caller and greets it, and
// stopping it ends every thread and closes every socket it opened.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "compat/sockaccount.h"
#include "core/settings.h"
#include "net/netstart.h"
#include "net/node.h"
#include "net/protocol.h"

namespace {

// A socket listening on 127.0.0.1 at a port the system picked.
struct CTakenPort {
    SOCKET hSock = socket(AF_INET, SOCK_STREAM, 0);
    unsigned short nPort = 0; // network byte order
    CTakenPort()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof(addr);
        EXPECT_EQ(bind(hSock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(listen(hSock, 4), 0);
        getsockname(hSock, reinterpret_cast<sockaddr*>(&addr), &nLen);
        nPort = addr.sin_port;
    }
    ~CTakenPort() { close(hSock); }
};

class StartNodeTest : public ::testing::Test
{
protected:
    // Nothing here may reach past loopback: no Nostr or rendezvous relays.
    void SetUp() override
    {
        vNostrRelays.clear();
        vMrwMeetingRelays.clear();
    }
    void TearDown() override
    {
        StopNode();
        fShutdown = false;
    }
};

TEST_F(StartNodeTest, PortInUseMeansAlreadyRunning)
{
    CTakenPort taken;
    nListenPort = taken.nPort;
    std::string strError;
    EXPECT_FALSE(StartNode(strError));
    EXPECT_EQ(strError, "Error: Unable to bind to port 127.0.0.1:" + std::to_string(ntohs(taken.nPort)) +
                            " on this computer. The program is probably already running.");
}

TEST_F(StartNodeTest, AcceptsGreetsAndStopsCleanly)
{
    unsigned short nPort;
    {
        CTakenPort free;
        nPort = free.nPort;
    }
    nListenPort = nPort;
    CSockAccountingSnapshot before = MrwSockAccounting();
    std::string strError;
    ASSERT_TRUE(StartNode(strError)) << strError;
    EXPECT_TRUE(strError.empty());

    SOCKET hCaller = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = nPort;
    ASSERT_EQ(connect(hCaller, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // The node speaks first: its "version" arrives without a word from us.
    timeval tv{30, 0};
    setsockopt(hCaller, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char pchHeader[CMessageHeader::HEADER_SIZE];
    ASSERT_EQ(recv(hCaller, pchHeader, sizeof(pchHeader), MSG_WAITALL), static_cast<ssize_t>(sizeof(pchHeader)));
    EXPECT_EQ(std::string(pchHeader + 4, 7), "version");
    EXPECT_EQ(GetConnectionCount(), 1);

    EXPECT_TRUE(StopNode());
    for (int i = 0; i < THREAD_SLOTS; i++)
        EXPECT_FALSE(vfThreadRunning[i]) << i;
    EXPECT_EQ(GetConnectionCount(), 0);
    CSockAccountingSnapshot snap = MrwSockAccounting();
    for (int nSite : {1, 2}) {
        EXPECT_EQ(snap.vSites[nSite].nOpened - before.vSites[nSite].nOpened, 1) << nSite;
        EXPECT_EQ(snap.vSites[nSite].nClosed - before.vSites[nSite].nClosed, 1) << nSite;
    }
    EXPECT_TRUE(snap.mapLive.empty());
    // The caller sees the connection end after the rest of the greeting.
    char buf[256];
    ssize_t n;
    while ((n = recv(hCaller, buf, sizeof(buf), 0)) > 0) {
    }
    EXPECT_EQ(n, 0);
    close(hCaller);
}

} // namespace
