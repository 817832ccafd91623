// A hostile peer against the socket thread and the per-node buffers: what
// the node keeps for a peer that reads, but never quite enough.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "common/heapuse.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "net/message.h"
#include "net/nettestutil.h"
#include "net/relay.h"
#include "net/sockethandler.h"

namespace {

const int64 T0 = 1800000000;

class HostileSocketTest : public ::testing::Test
{
protected:
    void SetUp() override { SetMockTime(T0); }
    void TearDown() override
    {
        DeleteAllNodes();
        ResetRelayState();
        SetMockTime(0);
    }
};

// A peer that keeps a little asked for and reads steadily (as one syncing
// the chain does, or one that pipelines "getdata" for the same block) never
// lets the send buffer empty. The bytes already sent are then never freed:
// the buffer only moves its read position on, so the node holds every byte
// it ever sent to that peer, far past the 4 MiB meant to bound it.
TEST_F(HostileSocketTest, SentBytesAreFreedWhileTheBufferNeverEmpties)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SetSocketNonBlocking(fds[0], true);
    SetSocketNonBlocking(fds[1], true);
    auto pnodeOwned = MakeTestNode(true, 1);
    pnodeOwned->hSock = fds[0];
    CNode* pnode = AddNode(std::move(pnodeOwned));

    const std::vector<unsigned char> vchBlock(1 << 20, 0x5a);
    const int nMessages = 96;
    std::vector<char> vchDrain(1 << 16);
    size_t nRead = 0;
    size_t nHeapStart = HeapInUse();
    size_t nUnsentMax = 0;
    for (int i = 0; i < nMessages; i++) {
        pnode->PushMessage("block", vchBlock);
        // The peer reads until less than half a message waits, then the
        // next one is queued: the buffer is never empty.
        while (true) {
            size_t nUnsent;
            {
                std::lock_guard<CCriticalSection> lock(pnode->cs_vSendBuf);
                nUnsent = pnode->vSendBuf.size();
            }
            nUnsentMax = std::max(nUnsentMax, nUnsent);
            if (nUnsent < vchBlock.size() / 2)
                break;
            SendToNode(pnode);
            ssize_t n;
            while ((n = recv(fds[1], vchDrain.data(), vchDrain.size(), MSG_DONTWAIT)) > 0)
                nRead += static_cast<size_t>(n);
        }
    }
    size_t nHeapGrowth = HeapInUse() - nHeapStart;
    EXPECT_GT(nRead, static_cast<size_t>(nMessages - 1) * vchBlock.size());
    EXPECT_LT(nUnsentMax, 2 * vchBlock.size());
    // What is still unsent is at most a couple of messages; what is held
    // must be of that order, not the whole history.
    EXPECT_LT(nHeapGrowth, 16u << 20) << "heap grew by " << nHeapGrowth << " bytes for " << nUnsentMax
                                      << " bytes ever unsent at once";
    close(fds[1]);
}

// What a peer does with an "inv" of an item followed by an invalid "tx" of
// that hash: the item is asked for, then forgotten. The order in which
// requests were made keeps an entry for every round until the request at
// its front is twenty minutes old, so one request the peer never answers
// holds every later round in memory: growth with traffic, not with the
// number of items remembered.
TEST_F(HostileSocketTest, ForgottenRequestsDoNotPileUpBehindAnUnansweredOne)
{
    auto pnodeOwned = MakeTestNode(true, 1);
    CNode* pnode = AddNode(std::move(pnodeOwned));
    CInv invNeverAnswered(INV_TX, uint256(1));
    CInv invRefused(INV_TX, uint256(2));
    pnode->AskFor(invNeverAnswered);
    size_t nHeapStart = HeapInUse();
    const int nRounds = 1000000;
    for (int i = 0; i < nRounds; i++) {
        pnode->AskFor(invRefused);
        // The request goes out (SendMessages), the refused item comes back.
        pnode->mapGetDataDue.clear();
        EraseAskedFor(invRefused);
        if (i % 100000 == 0)
            SetMockTime(GetTime() + 60);
    }
    EXPECT_EQ(mapAlreadyAskedFor.size(), 1u);
    size_t nHeapGrowth = HeapInUse() - nHeapStart;
    EXPECT_LT(nHeapGrowth, 4u << 20) << "heap grew by " << nHeapGrowth << " bytes for " << nRounds
                                     << " forgotten requests";
}

} // namespace
