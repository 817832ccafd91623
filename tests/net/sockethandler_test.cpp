// The socket thread's rules on a mock clock: accepting, time-outs, removal
// of finished and stuck nodes, duplicates, the watch limit, and what one
// peer can make the node buffer.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>

#include "chain/chainparams.h"
#include "compat/sockaccount.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "net/message.h"
#include "net/nettestutil.h"
#include "net/sockethandler.h"

namespace {

// The tests put peers into the global list vNodes, set the mock clock by hand and call the socket
// thread's steps directly, so a limit is met to the exact second. The list owns its nodes and the
// tests keep plain pointers, which are good only until the node is destroyed. Removal has two
// stages: RemoveFinishedNodes moves a node into the CSocketHandlerState, and
// DeleteDisconnectedNodes destroys it later. List and clock outlive a table row, so rows that fill
// the list are separated by TearDown and SetUp.
const int64 T0 = 1800000000;

// Tests also call SetUp and TearDown themselves in mid-test, so the pair must stay repeatable and
// leave no node behind.
class SocketHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDebug = true;
        SetMockTime(T0);
    }
    void TearDown() override
    {
        DeleteAllNodes();
        // A pass run here marks the socket thread's slot as a real one does.
        vfThreadRunning[0] = false;
        SetMockTime(0);
        fDebug = false;
    }

    // The list takes the node over, so the returned pointer is borrowed. A socket passed in goes
    // with the node: the tests close just the other end of the pair.
    CNode* AddTestNode(unsigned int nIpLastByte = 1, SOCKET hSock = INVALID_SOCKET)
    {
        auto pnode = MakeTestNode(true, nIpLastByte);
        pnode->hSock = hSock;
        return AddNode(std::move(pnode));
    }
};

TEST_F(SocketHandlerTest, DirectConnectionsStopAt125)
{
    CLoopbackListener listener;
    // 124 listed peers and the first accepted caller make 125, so the second caller meets a full
    // list.
    for (int i = 0; i < 124; i++)
        AddTestNode();
    SOCKET hFirst = listener.Dial();
    AcceptConnection(listener.hSock);
    ASSERT_EQ(NodeCount(), 125u);
    CNode* pnodeAccepted = vNodes.back();
    EXPECT_TRUE(pnodeAccepted->fIncoming);
    EXPECT_EQ(pnodeAccepted->GetRefCount(), 1);
    EXPECT_EQ(MrwSockAccounting().mapLive.count(pnodeAccepted->hSock), 1u);

    CLogWatch log;
    SOCKET hSecond = listener.Dial();
    AcceptConnection(listener.hSock);
    EXPECT_EQ(NodeCount(), 125u);
    EXPECT_TRUE(log.Has("refusing connection from 127.0.0.1:")) << log.Text();
    EXPECT_TRUE(log.Has(", already at 125"));
    // The refused caller sees its connection closed.
    char ch;
    // recv gives 0 for an orderly end of the stream and -1 for an error, so only a real close
    // passes.
    EXPECT_EQ(recv(hSecond, &ch, 1, 0), 0);
    close(hFirst);
    close(hSecond);
}

TEST_F(SocketHandlerTest, TimeoutTable)
{
    struct Case {
        int64 nAge;      // seconds since the connection was made
        int64 nRecvAgo;  // -1: never
        int64 nSendAgo;  // -1: never
        int64 nIdleAgo;  // since the send buffer was last empty
        const char* pszLine; // null: no time-out
    };
    // A limit itself is still allowed: 60 seconds without a message passes, 61 does not. "Not
    // sending" needs both the last send and the last empty buffer to be more than 600 seconds
    // back, so 601 with 600 and 600 with 601 both pass.
    const Case vCases[] = {
        {60, -1, -1, 60, nullptr},
        {61, 5, -1, 61, "socket no message in first 60 seconds, recv=1 send=0"},
        {61, -1, 5, 61, "socket no message in first 60 seconds, recv=0 send=1"},
        {5000, 10, 601, 601, "socket not sending"},
        {5000, 10, 601, 600, nullptr},
        {5000, 10, 600, 601, nullptr},
        {5000, 1801, 10, 10, "socket inactivity timeout"},
        {5000, 1800, 10, 10, nullptr},
    };
    int nCase = 0;
    for (const Case& c : vCases) {
        // The increment happens here, so the number in a failure message counts rows from 1.
        SetMockTime(T0 + 10 * nCase++);
        int64 nNow = GetTime();
        auto pnode = MakeTestNode();
        pnode->nConnectTime = nNow - c.nAge;
        // Zero stands for never, which the log line shows as a flag: the third row, with -1 and 5,
        // gives recv=0 send=1.
        pnode->nLastRecvTime = c.nRecvAgo < 0 ? 0 : nNow - c.nRecvAgo;
        pnode->nLastSendTime = c.nSendAgo < 0 ? 0 : nNow - c.nSendAgo;
        pnode->nSendIdleSince = nNow - c.nIdleAgo;
        CLogWatch log;
        CheckNodeTimeouts(pnode.get(), nNow);
        EXPECT_EQ(pnode->fCloseRequested, c.pszLine != nullptr) << nCase;
        if (c.pszLine) {
            EXPECT_TRUE(log.Has(c.pszLine)) << nCase << log.Text();
        }
    }
}

TEST_F(SocketHandlerTest, StuckNodeLeavesAfter61Seconds)
{
    CSocketHandlerState state;
    CNode* pnode = AddTestNode();
    {
        std::lock_guard<CCriticalSection> lock(pnode->cs_vSendBuf);
        pnode->vSendBuf.clear();
        // The string goes in as one length byte and nine characters, the 10 bytes the log line
        // reports further down. Without the clear, anything queued earlier would be counted too.
        pnode->vSendBuf << std::string("123456789");
        ASSERT_EQ(pnode->vSendBuf.size(), 10u);
    }
    // The close request and the first pass both fall at T0, so the next pass sees 60 seconds,
    // still tolerated, and the last one 61.
    pnode->fCloseRequested = true;
    RemoveFinishedNodes(state);
    EXPECT_EQ(NodeCount(), 1u);
    SetMockTime(T0 + 60);
    RemoveFinishedNodes(state);
    EXPECT_EQ(NodeCount(), 1u);
    SetMockTime(T0 + 61);
    CLogWatch log;
    RemoveFinishedNodes(state);
    EXPECT_EQ(NodeCount(), 0u);
    EXPECT_TRUE(log.Has("dropping stuck node 127.0.0.1:18433 after 61 s with 10 bytes unsent")) << log.Text();
    ASSERT_EQ(state.vNodesDisconnected.size(), 1u);

    // Held for 300 seconds after removal, then destroyed.
    DeleteDisconnectedNodes(state);
    EXPECT_EQ(state.vNodesDisconnected.size(), 1u);
    // The node was removed at T0 + 61, so its hold ends at T0 + 361.
    SetMockTime(T0 + 61 + 300);
    {
        // Not while someone still holds one of its locks.
        std::lock_guard<CCriticalSection> lock(pnode->cs_inv);
        // Another thread has to try, because a lock's own holder cannot show that it is taken. The
        // join runs with the lock held, so a DeleteDisconnectedNodes that waited for it would hang
        // here; it must leave the node for a later call.
        std::thread([&] { DeleteDisconnectedNodes(state); }).join();
        EXPECT_EQ(state.vNodesDisconnected.size(), 1u);
    }
    DeleteDisconnectedNodes(state);
    EXPECT_TRUE(state.vNodesDisconnected.empty());
}

TEST_F(SocketHandlerTest, DrainedNodeLeavesAtOnceAndReleasesItsListReference)
{
    CSocketHandlerState state;
    CNode* pnode = AddTestNode();
    TakeSent(*pnode);
    EXPECT_EQ(pnode->GetRefCount(), 1);
    RemoveFinishedNodes(state);
    EXPECT_EQ(NodeCount(), 1u);
    pnode->fCloseRequested = true;
    RemoveFinishedNodes(state);
    EXPECT_EQ(NodeCount(), 0u);
    // nRefs counts references alone and the list's is gone, while GetRefCount also counts the
    // timed hold and still gives 1.
    EXPECT_EQ(pnode->nRefs, 0);
    EXPECT_EQ(pnode->GetRefCount(), 1); // the 300-second hold
}

TEST_F(SocketHandlerTest, Duplicates)
{
    struct Case {
        const char* pszName;
        int nExtraRefs;      // beyond the list's reference, earlier node
        int nLaterExtraRefs; // later node
        bool fLocalBelow;
        bool fEarlierClosed;
        bool fLaterClosed;
    };
    // Totals are one above these columns, as the list holds a reference too: in the second row the
    // earlier node has 2 and the later 1, so the later goes.
    const Case vCases[] = {
        {"earlier unreferenced goes", 0, 0, true, true, false},
        {"earlier referenced, later goes", 1, 0, true, false, true},
        {"both referenced, both stay", 1, 1, true, false, false},
        {"local address not below, both stay", 0, 0, false, false, false},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        addrLocalHost.ip = c.fLocalBelow ? htonl(0x01000000) : htonl(0x7f000001);
        CNode* pnodeEarlier = AddTestNode(1);
        CNode* pnodeLater = AddTestNode(1);
        // The list's own reference is a role, not a use: a node held by
        // nobody else counts as unreferenced.
        for (int i = 0; i < c.nExtraRefs; i++)
            pnodeEarlier->AddRef();
        for (int i = 0; i < c.nLaterExtraRefs; i++)
            pnodeLater->AddRef();
        DisconnectDuplicates();
        EXPECT_EQ(pnodeEarlier->fCloseRequested, c.fEarlierClosed);
        EXPECT_EQ(pnodeLater->fCloseRequested, c.fLaterClosed);
        // Nodes left over here would be duplicates of the next row's pair.
        TearDown();
        SetUp();
    }
}

TEST_F(SocketHandlerTest, ManagedRoleMovesToTheKeptNode)
{
    addrLocalHost.ip = htonl(0x01000000);
    CNode* pnodeEarlier = AddNode(MakeTestNode(true, 1), true);
    CNode* pnodeLater = AddTestNode(1);
    DisconnectDuplicates();
    EXPECT_TRUE(pnodeEarlier->fCloseRequested);
    EXPECT_FALSE(pnodeEarlier->fManaged);
    // The earlier node gives up both the list's and the manager's reference; the later one ends
    // with its own list reference plus the manager's, which makes 2.
    EXPECT_EQ(pnodeEarlier->nRefs, 0);
    EXPECT_EQ(pnodeLater->nRefs, 2);
    EXPECT_TRUE(pnodeLater->fManaged);
    EXPECT_FALSE(pnodeLater->fCloseRequested);
}

TEST_F(SocketHandlerTest, WatchLimitWarning)
{
    CSocketHandlerState state;
    for (int i = 0; i < 1023; i++)
        AddTestNode();
    CLogWatch log;
    SocketHandlerPass(INVALID_SOCKET, state, 0);
    EXPECT_FALSE(log.Has("WARNING: "));
    AddTestNode();
    SocketHandlerPass(INVALID_SOCKET, state, 0);
    EXPECT_TRUE(log.Has("WARNING: 1024 peers but poll() can only watch 1023 -- 1 are not being read")) << log.Text();
    // Opened after the first warning, so that line cannot count here. With that warning at T0, a
    // pass at T0 + 59 stays silent and one at T0 + 60 warns again.
    CLogWatch logAgain;
    SetMockTime(T0 + 59);
    SocketHandlerPass(INVALID_SOCKET, state, 0);
    EXPECT_FALSE(logAgain.Has("WARNING: "));
    SetMockTime(T0 + 60);
    SocketHandlerPass(INVALID_SOCKET, state, 0);
    EXPECT_TRUE(logAgain.Has("WARNING: 1024 peers"));
}

// A peer that writes without pause is read no further than the message the
// node waits for plus 64 KiB, however long the message handler lags.
TEST_F(SocketHandlerTest, ReceiveBufferIsBounded)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SetSocketNonBlocking(fds[1], true);
    CNode* pnode = AddTestNode(1, fds[0]);
    SetSocketNonBlocking(fds[0], true);
    // The payload alone is longer than the 64 KiB slack, so a fixed cap of that size would fail
    // the lower bound below: the limit has to grow with the awaited message.
    std::string strFlood = Frame("zz-marker", std::vector<unsigned char>(100000, 1));
    strFlood += std::string(1 << 20, '\x22');
    size_t nWritten = 0;
    // Writes and reads alternate because the socket holds only part of the flood; a send that
    // finds it full is simply tried again next round. Nothing processes messages here, so vRecvBuf
    // never shrinks and its size shows how far the node reads.
    for (int i = 0; i < 200; i++) {
        if (nWritten < strFlood.size()) {
            ssize_t n = send(fds[1], strFlood.data() + nWritten, strFlood.size() - nWritten, MSG_DONTWAIT);
            if (n > 0)
                nWritten += n;
        }
        ReceiveFromNode(pnode);
    }
    // The 5 is the vector's length prefix for 100000 elements: a marker byte and four length
    // bytes.
    size_t nMessage = CMessageHeader::HEADER_SIZE + 5 + 100000;
    EXPECT_GT(pnode->vRecvBuf.size(), nMessage);
    EXPECT_LE(pnode->vRecvBuf.size(), nMessage + RECV_BUFFER_SLACK);
    EXPECT_FALSE(pnode->fCloseRequested);
    close(fds[1]);
}

// Sending never waits for a peer that stops reading.
TEST_F(SocketHandlerTest, SendingToAPeerThatDoesNotReadReturns)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CNode* pnode = AddTestNode(1, fds[0]);
    {
        std::lock_guard<CCriticalSection> lock(pnode->cs_vSendBuf);
        // Nobody reads the other end, so part of these 8 MiB must stay queued, and a send that
        // waited would hang the loop below.
        pnode->vSendBuf << std::vector<unsigned char>(8 << 20, 7);
    }
    for (int i = 0; i < 20; i++)
        SendToNode(pnode);
    EXPECT_GT(pnode->vSendBuf.size(), 0u);
    EXPECT_NE(pnode->nLastSendTime, 0);
    close(fds[1]);
}

TEST_F(SocketHandlerTest, ClosedPeerIsMarked)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CNode* pnode = AddTestNode(1, fds[0]);
    close(fds[1]);
    CLogWatch log;
    ReceiveFromNode(pnode);
    EXPECT_TRUE(pnode->fCloseRequested);
    EXPECT_TRUE(log.Has("recv: socket closed"));
}

TEST_F(SocketHandlerTest, PeerMedianHeight)
{
    struct Case {
        std::vector<int> vHeights;
        int nMedian;
    };
    // Peers at -1 are left out and an even count takes the upper middle: 9, -1, 3 becomes 3, 9 and
    // gives 9, where counting the -1 would give 3. With no height left the result is -1.
    const Case vCases[] = {{{5, 7}, 7}, {{5, 6, 7}, 6}, {{-1, -1}, -1}, {{}, -1}, {{9, -1, 3}, 9}};
    for (const Case& c : vCases) {
        for (int nHeight : c.vHeights)
            AddTestNode()->nPeerHeight = nHeight;
        EXPECT_EQ(GetPeerMedianHeight(), c.nMedian);
        TearDown();
        SetUp();
    }
}

} // namespace
