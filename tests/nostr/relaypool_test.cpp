// The relay pool and its leases: one connection per URL, one user at a time,
// closed when a lease ends without keep and reconnected by the next lease.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "compat/sockaccount.h"
#include "nostr/relaypool.h"
#include "scriptedserver.h"

namespace {

std::string UrlOf(const CScriptedServer& server)
{
    return "ws://127.0.0.1:" + std::to_string(server.Port()) + "/";
}

// The accounting counts for the whole process, so a single reading says little: tests take the
// value before and after and compare. A socket that was opened but not closed in between leaves
// the second reading one higher.
long LiveRelaySockets()
{
    const CSockAccountingSnapshot snap = MrwSockAccounting();
    return snap.vSites[SOCK_SITE_NOSTR_RELAY].nOpened - snap.vSites[SOCK_SITE_NOSTR_RELAY].nClosed;
}

// Answers each text frame with the same text, nExchanges times.
void EchoExchanges(CScriptedPeer& peer, int nExchanges)
{
    for (int i = 0; i < nExchanges; i++) {
        CClientFrame frame;
        // 0x81 is a final text frame. The loop ends at the first failed read or write, so a client
        // that closes early does not hold the script up.
        if (!peer.ReadFrame(frame) || !peer.Write(ServerFrame(0x81, frame.strPayload)))
            return;
    }
}

// One request/answer exchange under a lease, as the Nostr callers do it.
bool Exchange(CRelayLease& lease, const std::string& strRequest, std::string& strAnswer)
{
    return lease.Conn().SendText(strRequest) && lease.Conn().RecvText(strAnswer);
}

} // namespace

TEST(RelayPool, OneConnectionPerUrl)
{
    // Looking up a connection does not dial: nothing has been connected when IsConnected() is
    // checked below, and the same URL gives back the same pointer.
    CWebSocket* pA = GetRelayConn("ws://127.0.0.1:1/pool-a");
    CWebSocket* pB = GetRelayConn("ws://127.0.0.1:1/pool-b");
    ASSERT_NE(pA, nullptr);
    ASSERT_NE(pB, nullptr);
    EXPECT_NE(pA, pB);
    EXPECT_EQ(GetRelayConn("ws://127.0.0.1:1/pool-a"), pA);
    EXPECT_FALSE(pA->IsConnected());
}

TEST(RelayPool, RefusesNewUrlsBeyondItsCapAndLogsOnce)
{
    CRelayPool pool;
    std::vector<CWebSocket*> vConns;
    // Uses up every place in a pool of its own, so the refusals below do not depend on what other
    // tests put into the shared one.
    for (size_t i = 0; i < RELAY_POOL_MAX_URLS; i++) {
        vConns.push_back(pool.Get("wss://relay" + std::to_string(i) + ".invalid"));
        ASSERT_NE(vConns.back(), nullptr) << i;
    }
    CLogWatch log;
    EXPECT_EQ(pool.Get("wss://one-too-many.invalid"), nullptr);
    EXPECT_EQ(pool.Get("wss://two-too-many.invalid"), nullptr);
    // Known URLs keep their connections.
    EXPECT_EQ(pool.Get("wss://relay0.invalid"), vConns[0]);
    const std::string strLog = log.Text();
    const std::string strFull = "Nostr: relay pool full (64 URLs)";
    // Two URLs were refused but one line is expected: the second search starts just behind the
    // first match and must find nothing. The text also ties the cap to 64.
    const size_t nFirst = strLog.find(strFull);
    ASSERT_NE(nFirst, std::string::npos) << strLog;
    EXPECT_EQ(strLog.find(strFull, nFirst + strFull.size()), std::string::npos) << strLog;

    std::unique_ptr<CRelayLease> pLease;
    // With no place in the pool there is no connection to lease, so pLease stays null. After a
    // failed connect, by contrast, it is set (see FailedConnectLeavesTheLeaseUnconnected).
    EXPECT_FALSE(LeaseRelay("wss://three-too-many.invalid", pLease, pool));
    EXPECT_EQ(pLease, nullptr);
}

TEST(RelayPool, ThreadsSharingARelayAreServedOneAfterTheOther)
{
    // After each request the relay waits before answering; a second request
    // arriving in that window would mean two users at once.
    std::atomic<bool> fOverlap{false};
    CScriptedServer server([&](CScriptedPeer& peer) {
        peer.ReadRequest();
        peer.Write(WS_ANSWER_101);
        // The server takes a single connection, so both requests have to come over the same one; a
        // second dial would not be served.
        for (int i = 0; i < 2; i++) {
            CClientFrame frame;
            if (!peer.ReadFrame(frame))
                return;
            // QuietFor() is also false when the client closes, so a connection dropped before its
            // answer would set fOverlap too.
            if (!peer.QuietFor(300))
                fOverlap = true;
            peer.Write(ServerFrame(0x81, frame.strPayload));
        }
        // Holds the connection open after the second answer until the test closes it, or for 5 s
        // at most.
        peer.ClosedWithin(5000);
    });
    CRelayPool pool;
    const std::string strUrl = UrlOf(server);
    std::atomic<int> nReady{0};
    std::string vAnswers[2];
    bool vfOk[2] = {false, false};
    auto fnUser = [&](int n) {
        // Each thread waits until both have started, so that they ask for the lease at nearly the
        // same moment.
        nReady++;
        while (nReady < 2)
            std::this_thread::yield();
        std::unique_ptr<CRelayLease> pLease;
        if (!LeaseRelay(strUrl, pLease, pool))
            return;
        vfOk[n] = Exchange(*pLease, "user " + std::to_string(n), vAnswers[n]);
        // Without keep the first lease would close the connection when it ends, and the second
        // user would need a new one. Each thread writes only its own array element, which is read
        // after the joins.
        pLease->SetKeep(vfOk[n]);
    };
    std::thread threadA(fnUser, 0);
    std::thread threadB(fnUser, 1);
    threadA.join();
    threadB.join();
    EXPECT_TRUE(vfOk[0]);
    EXPECT_TRUE(vfOk[1]);
    EXPECT_EQ(vAnswers[0], "user 0");
    EXPECT_EQ(vAnswers[1], "user 1");
    EXPECT_FALSE(fOverlap);
    EXPECT_EQ(server.Accepted(), 1);
    pool.Get(strUrl)->Close();
}

TEST(RelayPool, LeaseWithoutKeepClosesAndTheNextLeaseReconnects)
{
    const long nLiveBefore = LiveRelaySockets();
    std::atomic<int> nClosedSeen{0};
    CScriptedServer server(
        [&](CScriptedPeer& peer) {
            peer.ReadRequest();
            peer.Write(WS_ANSWER_101);
            EchoExchanges(peer, 1);
            if (peer.ClosedWithin(5000))
                nClosedSeen++;
        },
        2);
    CRelayPool pool;
    const std::string strUrl = UrlOf(server);
    // The pool owns the connection and the pointer stays valid from lease to lease, so its state
    // can be checked between them.
    CWebSocket* pConn = pool.Get(strUrl);
    ASSERT_NE(pConn, nullptr);
    struct LeaseStep {
        bool fKeep;
        bool fConnectedAfter;
        int nAcceptedAfter;
    };
    // The first lease dials (1 accepted) and closes at its end. The second therefore has to dial
    // again (2 accepted) and leaves the connection open.
    const LeaseStep vSteps[] = {{false, false, 1}, {true, true, 2}};
    for (const LeaseStep& step : vSteps) {
        SCOPED_TRACE(step.fKeep ? "kept" : "not kept");
        {
            std::unique_ptr<CRelayLease> pLease;
            ASSERT_TRUE(LeaseRelay(strUrl, pLease, pool));
            std::string strAnswer;
            EXPECT_TRUE(Exchange(*pLease, "hello", strAnswer));
            EXPECT_EQ(strAnswer, "hello");
            pLease->SetKeep(step.fKeep);
        }
        // Checked outside the inner block, because the lease closes or keeps the connection only
        // when it is destroyed.
        EXPECT_EQ(pConn->IsConnected(), step.fConnectedAfter);
        EXPECT_EQ(server.Accepted(), step.nAcceptedAfter);
    }
    // The kept connection is closed by hand. Join() then waits for the script to count that close,
    // so nClosedSeen and the socket balance are final when read.
    pConn->Close();
    server.Join();
    EXPECT_EQ(nClosedSeen, 2);
    EXPECT_EQ(LiveRelaySockets(), nLiveBefore);
}

TEST(RelayPool, FailedConnectLeavesTheLeaseUnconnected)
{
    CScriptedServer server([&](CScriptedPeer& peer) {
        peer.ReadRequest();
        peer.Write("HTTP/1.1 503 Busy\r\n\r\n");
    });
    const long nLiveBefore = LiveRelaySockets();
    CRelayPool pool;
    {
        std::unique_ptr<CRelayLease> pLease;
        EXPECT_FALSE(LeaseRelay(UrlOf(server), pLease, pool));
        // The lease exists although LeaseRelay() returned false: the connection has its place in
        // the pool but is not open. Callers must go by the result, not by the pointer.
        ASSERT_NE(pLease, nullptr);
        EXPECT_FALSE(pLease->Conn().IsConnected());
    }
    // The refused connection's socket went with the lease.
    EXPECT_EQ(LiveRelaySockets(), nLiveBefore);
}
