// Commands against a real test chain: requests scheduled one peer at a
// time, "getblocks" answers, the relay cache, invalid blocks, and what
// floods of requests and reviews can make the node hold.

#include <gtest/gtest.h>

#include "chain/chainstate.h"
#include "common/chainfixture.h"
#include "core/key.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "market/review.h"
#include "market/reviewdb.h"
#include "net/handlers.h"
#include "net/message.h"
#include "net/nettestutil.h"
#include "net/relay.h"

namespace {

class RelayTest : public ChainTest
{
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        fDebug = true;
        ASSERT_TRUE(Load());
        ResetRelayState();
        ResetHandlerState();
    }
    void TearDown() override
    {
        DeleteAllNodes();
        fDebug = false;
        ChainTest::TearDown();
    }

    CNode* Peer(unsigned int nIpLastByte) { return AddHandshakenPeer(nIpLastByte); }
    std::vector<std::pair<std::string, std::string>> SendPass(CNode* pnode)
    {
        {
            std::lock_guard<CCriticalSection> lockMain(cs_main);
            std::lock_guard<CCriticalSection> lock(pnode->cs_vSendBuf);
            SendMessages(pnode);
        }
        return TakeSent(*pnode);
    }
    // Moves the clock on past the log's repeat window.
    void Tick(int64 nSeconds = 4) { SetMockTime(GetTime() + nSeconds); }
};

std::vector<CInv> DecodeInvs(const std::string& strPayload)
{
    CDataStream ss(strPayload.data(), strPayload.data() + strPayload.size());
    std::vector<CInv> vInv;
    ss >> vInv;
    return vInv;
}

TEST_F(RelayTest, AnItemIsAskedOfOnePeerAtATime)
{
    CNode* pnodeFirst = Peer(2);
    CNode* pnodeSecond = Peer(3);
    CInv inv(INV_TX, uint256(12345));
    int64 nStart = GetTime();
    Feed(*pnodeFirst, Frame("inv", std::vector<CInv>{inv}));
    auto vSent = SendPass(pnodeFirst);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].first, "getdata");
    EXPECT_EQ(DecodeInvs(vSent[0].second), std::vector<CInv>{inv});

    SetMockTime(nStart + 10);
    Feed(*pnodeSecond, Frame("inv", std::vector<CInv>{inv}));
    SetMockTime(nStart + 118);
    EXPECT_TRUE(SendPass(pnodeSecond).empty());
    SetMockTime(nStart + 120);
    vSent = SendPass(pnodeSecond);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].first, "getdata");

    // A block both peers announce that has arrived since is not asked for.
    CBlock block = MakeBlock(Best());
    CInv invBlock(INV_BLOCK, block.GetHash());
    Feed(*pnodeFirst, Frame("inv", std::vector<CInv>{invBlock}));
    Feed(*pnodeFirst, Frame("block", block));
    EXPECT_EQ(Best()->GetBlockHash(), block.GetHash());
    EXPECT_TRUE(SendPass(pnodeFirst).empty());
}

TEST_F(RelayTest, GetBlocksAnswers)
{
    ExtendTo(6);
    CNode* pnode = Peer(2);
    // An empty locator starts after the genesis block.
    Tick();
    CLogWatch log;
    Feed(*pnode, Frame("getblocks", CBlockLocator(), uint256(0)));
    auto vSent = SendPass(pnode);
    ASSERT_EQ(vSent.size(), 1u);
    std::vector<CInv> vInv = DecodeInvs(vSent[0].second);
    ASSERT_EQ(vInv.size(), 6u);
    EXPECT_EQ(vInv[0].hash, IndexAt(1)->GetBlockHash());
    EXPECT_EQ(vInv[5].hash, IndexAt(6)->GetBlockHash());
    EXPECT_TRUE(log.Has("getblocks 1 to 00000000000000")) << log.Text();

    // From a shared block, stopping at the third one after it.
    Tick();
    CBlockLocator locator;
    locator.vHave = {uint256(777), IndexAt(2)->GetBlockHash()};
    Feed(*pnode, Frame("getblocks", locator, IndexAt(5)->GetBlockHash()));
    vInv = DecodeInvs(SendPass(pnode).at(0).second);
    ASSERT_EQ(vInv.size(), 2u);
    EXPECT_EQ(vInv[0].hash, IndexAt(3)->GetBlockHash());
    EXPECT_EQ(vInv[1].hash, IndexAt(4)->GetBlockHash());
    EXPECT_TRUE(log.Has("  getblocks stopping at 5 ")) << log.Text();

    // A block asked for is announced again even though the peer had it.
    Feed(*pnode, Frame("getblocks", locator, IndexAt(5)->GetBlockHash()));
    EXPECT_EQ(DecodeInvs(SendPass(pnode).at(0).second).size(), 2u);

    // A locator far longer than any chain needs is refused unread.
    locator.vHave.assign(1001, uint256(1));
    Feed(*pnode, Frame("getblocks", locator, uint256(0)));
    EXPECT_TRUE(SendPass(pnode).empty());
}

TEST_F(RelayTest, RelayCacheServesForFifteenMinutes)
{
    CNode* pnode = Peer(2);
    CDataStream ssPayload(SERIAL_NET, PROTOCOL_VERSION);
    ssPayload << std::string("a review's bytes");
    int64 nRelayed = GetTime();
    CInv invReview(INV_REVIEW, uint256(5));
    RelayMessage(invReview, ssPayload);
    EXPECT_EQ(SendPass(pnode).at(0).first, "inv");

    SetMockTime(nRelayed + 900);
    Feed(*pnode, Frame("getdata", std::vector<CInv>{invReview, CInv(0, uint256(5)), CInv(6, uint256(5))}));
    auto vSent = TakeSent(*pnode);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].first, "review");
    EXPECT_EQ(vSent[0].second, ssPayload.str());

    SetMockTime(nRelayed + 901);
    RelayMessage(CInv(INV_TX, uint256(6)), ssPayload);
    Feed(*pnode, Frame("getdata", std::vector<CInv>{invReview}));
    EXPECT_TRUE(TakeSent(*pnode).empty());

    // Relayed again, an item lives fifteen minutes from the second time.
    CInv invAgain(INV_REVIEW, uint256(7));
    RelayMessage(invAgain, ssPayload);
    SetMockTime(nRelayed + 1401);
    RelayMessage(invAgain, ssPayload);
    SetMockTime(nRelayed + 1802);
    RelayMessage(CInv(INV_TX, uint256(9)), ssPayload);
    Feed(*pnode, Frame("getdata", std::vector<CInv>{invAgain}));
    EXPECT_EQ(TakeSentCommands(*pnode), std::vector<std::string>{"review"});
}

TEST_F(RelayTest, InvalidBlockDisconnectsItsSender)
{
    CNode* pnode = Peer(2);
    CBlock block = MakeBlock(Best());
    block.hashMerkleRoot = uint256(99);
    Feed(*pnode, Frame("block", block));
    EXPECT_TRUE(pnode->fCloseRequested);
    EXPECT_EQ(Best()->nHeight, 0);

    // A block the node already has is no fault of the sender.
    CNode* pnodeOther = Peer(3);
    CBlock blockGood = MakeBlock(Best());
    Feed(*pnodeOther, Frame("block", blockGood));
    Feed(*pnodeOther, Frame("block", blockGood));
    EXPECT_FALSE(pnodeOther->fCloseRequested);
    EXPECT_EQ(Best()->nHeight, 1);
}

// A peer that asks for far more than it reads: its send buffer stops near
// 4 MiB, the rest waits, and its further messages wait too.
TEST_F(RelayTest, GetDataFloodWhileNeverReading)
{
    CNode* pnode = Peer(2);
    CDataStream ssBig(SERIAL_NET, PROTOCOL_VERSION);
    ssBig << std::vector<unsigned char>(100000, 3);
    CInv inv(INV_TX, uint256(8));
    RelayMessage(inv, ssBig);
    SendPass(pnode);

    std::vector<CInv> vAsk(200, inv);
    Feed(*pnode, Frame("getdata", vAsk));
    size_t nUnsent = pnode->vSendBuf.size();
    EXPECT_GE(nUnsent, SEND_BUFFER_SOFT_LIMIT);
    EXPECT_LT(nUnsent, SEND_BUFFER_SOFT_LIMIT + 200000);
    EXPECT_FALSE(pnode->dqGetDataPending.empty());

    // Further requests are not even read until the peer reads.
    Feed(*pnode, Frame("getdata", vAsk));
    EXPECT_FALSE(pnode->vRecvBuf.empty());
    EXPECT_LT(pnode->vSendBuf.size(), SEND_BUFFER_SOFT_LIMIT + 200000);

    // As the peer reads, the rest is served.
    size_t nServed = 0;
    for (int i = 0; i < 20; i++) {
        nServed += TakeSent(*pnode).size();
        nServed += SendPass(pnode).size();
        Feed(*pnode, "");
    }
    nServed += TakeSent(*pnode).size();
    EXPECT_EQ(nServed, 400u);
    EXPECT_TRUE(pnode->vRecvBuf.empty());
}

TEST_F(RelayTest, InventoryBounds)
{
    CNode* pnode = Peer(2);
    std::vector<CInv> vInv;
    for (uint64 i = 0; i < MAX_INV_ITEMS + 1; i++)
        vInv.emplace_back(INV_TX, uint256(i + 1));
    Feed(*pnode, Frame("inv", vInv));
    EXPECT_TRUE(mapAlreadyAskedFor.empty());
    EXPECT_TRUE(pnode->setKnownInv.empty());

    vInv.pop_back();
    Feed(*pnode, Frame("inv", vInv));
    EXPECT_LE(pnode->setKnownInv.size(), MAX_KNOWN_INV);
    EXPECT_LE(pnode->mapGetDataDue.size(), MAX_GETDATA_DUE);
    EXPECT_LE(mapAlreadyAskedFor.size(), MAX_ASKED_FOR);
    // Requests are forgotten after twenty minutes.
    Tick(ASKED_FOR_SECONDS + 1);
    SendPass(pnode);
    Feed(*pnode, Frame("inv", std::vector<CInv>{CInv(INV_TX, uint256(999999999))}));
    EXPECT_EQ(mapAlreadyAskedFor.size(), 1u);
}

CReview SignedReview(const CKey& key, const std::string& strText)
{
    CReview review;
    review.hashSubject = uint256(4242);
    review.mapFields["text"] = strText;
    review.vchReviewerKey = key.GetPubKey();
    EXPECT_TRUE(key.Sign(review.GetHash(), review.vchSignature));
    return review;
}

TEST_F(RelayTest, DuplicateAndFloodedReviews)
{
    CNode* pnodeSender = Peer(2);
    CNode* pnodeOther = Peer(3);
    CKey keyReviewer;
    keyReviewer.MakeNewKey();
    CReview review = SignedReview(keyReviewer, "fine");
    for (int i = 0; i < 5; i++)
        Feed(*pnodeSender, Frame("review", review));
    std::vector<CReview> vStored;
    {
        CReviewDB db("r");
        ASSERT_TRUE(db.ReadReviews(review.hashSubject, vStored));
    }
    EXPECT_EQ(vStored.size(), 1u);
    auto vSent = SendPass(pnodeOther);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(DecodeInvs(vSent[0].second), std::vector<CInv>{CInv(INV_REVIEW, review.GetHash())});

    // Distinct reviews past the per-peer budget are not even checked.
    for (int i = 0; i < 30; i++)
        Feed(*pnodeSender, Frame("review", SignedReview(keyReviewer, "review " + std::to_string(i))));
    {
        CReviewDB db("r");
        ASSERT_TRUE(db.ReadReviews(review.hashSubject, vStored));
    }
    // Five of the budget of ten went to the copies above.
    EXPECT_EQ(vStored.size(), 6u);
    EXPECT_FALSE(pnodeSender->fCloseRequested);
}

} // namespace
