// What blocks and transactions cost their sender on a real test chain: an
// invalid one closes the connection and refuses the address, a flood of
// refused ones adds up, and what honest nodes send by accident (a
// double-spend race, a block ahead of this node's clock, a fork near the
// tip, a block asked for) costs nothing.

#include <gtest/gtest.h>

#include "chain/chainstate.h"
#include "chain/consensus.h"
#include "chain/orphantx.h"
#include "common/templatechain.h"
#include "core/timedata.h"
#include "common/minedblock.h"
#include "net/handlers.h"
#include "net/message.h"
#include "net/misbehaviour.h"
#include "net/nettestutil.h"
#include "net/relay.h"
#include "net/sockethandler.h"

namespace {

class MisbehaviourRelayTest : public TemplateChainTest
{
protected:
    void SetUp() override
    {
        TemplateChainTest::SetUp();
        ASSERT_TRUE(Load());
        ResetRelayState();
        ResetHandlerState();
        ClearOrphanTx();
        BanList().Clear();
    }
    void TearDown() override
    {
        SideBranchBudget().nWorkShift = SIDE_BRANCH_WORK_SHIFT;
        SideBranchBudget().nMaxFarPeerBytes = FAR_BRANCH_BYTES_PER_PEER;
        DeleteAllNodes();
        ClearOrphanTx();
        BanList().Clear();
        TemplateChainTest::TearDown();
    }

    // A block with a valid proof of work for its (changed) header.
    static CBlock Remined(CBlock block)
    {
        MineBlock(block);
        return block;
    }
};

// The whole path: an invalid block closes the sender's connection, and its
// address is refused at the next accept on a real listening socket, while
// an honest peer on another loopback address stays and is served.
TEST_F(MisbehaviourRelayTest, InvalidBlockClosesTheSenderAndRefusesItsAddress)
{
    CNode* pnodeHonest = AddHandshakenPeer(2);
    CNode* pnode = AddHandshakenPeer(1);
    CBlock block = MakeBlock(Best());
    block.hashMerkleRoot = uint256(1);
    Feed(*pnode, Frame("block", Remined(block)));
    EXPECT_TRUE(pnode->fCloseRequested);
    EXPECT_GE(pnode->nMisbehaviour, MISBEHAVIOUR_BAN_THRESHOLD);
    EXPECT_FALSE(pnodeHonest->fCloseRequested);

    CLoopbackListener listener;
    const size_t nNodesBefore = NodeCount();
    SOCKET hRefused = listener.Dial(1);
    AcceptConnection(listener.hSock);
    EXPECT_EQ(NodeCount(), nNodesBefore) << "127.0.0.1 was accepted again";
    SOCKET hHonest = listener.Dial(2);
    AcceptConnection(listener.hSock);
    EXPECT_EQ(NodeCount(), nNodesBefore + 1) << "127.0.0.2 was refused with 127.0.0.1";
    close(hRefused);
    close(hHonest);
}

// Each way a block can fail, and what it costs. A block dated past this
// node's clock may be honest (the sender's clock runs ahead): refused, not
// charged.
TEST_F(MisbehaviourRelayTest, BlockFailuresTable)
{
    ExtendToFromTemplate(REWARD_MATURITY_DEPTH + 1);
    CTransaction txBadSignature = Spend(CoinbaseAt(1), 0, CoinbaseAt(1).vout[0].nValue);
    txBadSignature.vout[0].nValue -= 1;

    CBlock blockMerkle = MakeBlock(Best());
    blockMerkle.hashMerkleRoot = uint256(1);
    CBlock blockFuture = MakeBlock(Best());
    blockFuture.nTime = static_cast<unsigned int>(GetAdjustedTime() + MAX_FUTURE_BLOCK_TIME + 600);
    // Half the target asked for: harder, and still not what the chain asks.
    CBlock blockBits = MakeBlock(Best());
    blockBits.nBits = (blockBits.nBits & 0xff000000) | ((blockBits.nBits & 0x007fffff) >> 1);
    struct Case {
        const char* pszName;
        CBlock block;
        int nPoints;
    };
    const Case vCases[] = {
        {"merkle root", Remined(blockMerkle), MISBEHAVIOUR_INVALID_BLOCK},
        {"time before the median of its parents", MakeBlock(Best(), {}, 0, -100000), MISBEHAVIOUR_INVALID_BLOCK},
        {"difficulty its parent does not ask for", Remined(blockBits), MISBEHAVIOUR_INVALID_BLOCK},
        {"bad signature in a transaction", MakeBlock(Best(), {txBadSignature}), MISBEHAVIOUR_INVALID_BLOCK},
        {"ahead of this node's clock", Remined(blockFuture), 0},
    };
    unsigned int nIp = 10;
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CNode* pnode = AddHandshakenPeer(nIp++);
        Feed(*pnode, Frame("block", c.block));
        EXPECT_FALSE(Find(c.block.GetHash()));
        EXPECT_EQ(pnode->nMisbehaviour, c.nPoints);
        EXPECT_EQ(pnode->fCloseRequested.load(), c.nPoints >= MISBEHAVIOUR_BAN_THRESHOLD);
    }
}

// A block nobody asked for on a side branch, or far below the tip, costs
// its sender; one asked for, or a fork next to the tip, does not.
TEST_F(MisbehaviourRelayTest, UnrequestedBlocksOffTheChain)
{
    ExtendToFromTemplate(UNREQUESTED_BLOCK_MAX_DEPTH + 4);
    const CBlock blockFork = MakeBlock(IndexAt(3));
    ASSERT_TRUE(Process(blockFork));
    const CBlockIndex* pindexFork = Find(blockFork.GetHash());
    ASSERT_TRUE(pindexFork);
    ASSERT_FALSE(pindexFork->OnBestChain());

    struct Case {
        const char* pszName;
        CBlock block;
        bool fAskFor;
        int nPoints;
    };
    const Case vCases[] = {
        {"on a side branch", MakeBlock(pindexFork), false, MISBEHAVIOUR_UNREQUESTED_BLOCK},
        {"on a side branch, asked for", MakeBlock(pindexFork, {}, 0, 121), true, 0},
        {"far below the tip", MakeBlock(IndexAt(2)), false, MISBEHAVIOUR_UNREQUESTED_BLOCK},
        {"far below the tip, asked for", MakeBlock(IndexAt(2), {}, 0, 121), true, 0},
        {"a fork next to the tip", MakeBlock(Best()->pprev), false, 0},
        {"on the tip", MakeBlock(Best()), false, 0},
    };
    unsigned int nIp = 10;
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CNode* pnode = AddHandshakenPeer(nIp++);
        if (c.fAskFor)
            pnode->AskFor(CInv(INV_BLOCK, c.block.GetHash()));
        Feed(*pnode, Frame("block", c.block));
        EXPECT_TRUE(Find(c.block.GetHash()));
        EXPECT_EQ(pnode->nMisbehaviour, c.nPoints);
    }
}

// An honest peer asked for a deep branch (this node is catching up with a
// fork far from the tip) sends what it was asked for; what the side-branch
// budget does not let the node store is refused, but the peer that was
// asked for it is not charged, however many blocks the branch holds.
TEST_F(MisbehaviourRelayTest, SideBranchBlocksAskedForOverTheBudgetCostNothing)
{
    ExtendTo(8);
    SideBranchBudget().nWorkShift = 1; // "far": two blocks' work below the tip
    SideBranchBudget().nMaxFarPeerBytes = GetSerializeSize(MakeBlock(IndexAt(1)), SERIAL_NET);
    CNode* pnode = AddHandshakenPeer(10);
    const int nBlocks = 2 * MISBEHAVIOUR_BAN_THRESHOLD / MISBEHAVIOUR_UNREQUESTED_BLOCK;
    int nStored = 0;
    for (int i = 0; i < nBlocks; i++) {
        const CBlock block = MakeBlock(IndexAt(1), {}, 0, 121 + i);
        pnode->AskFor(CInv(INV_BLOCK, block.GetHash()));
        Feed(*pnode, Frame("block", block));
        nStored += Find(block.GetHash()) ? 1 : 0;
    }
    EXPECT_EQ(nStored, 1);
    EXPECT_EQ(pnode->nMisbehaviour, 0);
    EXPECT_FALSE(pnode->fCloseRequested);
    EXPECT_FALSE(IsBannedAddress(pnode->addr.ip));
}

// This node asks an honest peer for a transaction it announced; a stranger
// sends the same transaction unasked and it arrives first. The honest peer's
// answer is then one the node holds already, which costs it nothing: else a
// stranger who sends his own transactions to both could have it banned.
TEST_F(MisbehaviourRelayTest, ATransactionAskedForThatCameFirstFromAnotherPeerCostsNothing)
{
    const int nCoins = 3;
    ExtendToFromTemplate(REWARD_MATURITY_DEPTH + nCoins);
    CNode* pnodeHonest = AddHandshakenPeer(10);
    CNode* pnodeStranger = AddHandshakenPeer(11);
    std::vector<CTransaction> vTx;
    for (int h = 1; h <= nCoins; h++) {
        const CTransaction tx = Spend(CoinbaseAt(h), 0, CoinbaseAt(h).vout[0].nValue);
        vTx.push_back(tx);
        pnodeHonest->AskFor(CInv(INV_TX, tx.GetHash()));
        SendMessages(pnodeHonest);
        Feed(*pnodeStranger, Frame("tx", tx));
        ASSERT_TRUE(InPool(tx.GetHash()));
        Feed(*pnodeHonest, Frame("tx", tx));
    }
    EXPECT_EQ(pnodeHonest->nMisbehaviour, 0);
    // Sent again unasked, a transaction held already still costs its point.
    Feed(*pnodeHonest, Frame("tx", vTx[0]));
    EXPECT_EQ(pnodeHonest->nMisbehaviour, MISBEHAVIOUR_REFUSED_TX);
}

// A transaction no chain accepts closes the connection at once; a
// double-spend race and a missing parent cost nothing; every other refusal
// costs a point, so a hundred of them (here the same transaction sent again
// and again) close it too, with one line in the log.
TEST_F(MisbehaviourRelayTest, TransactionRefusals)
{
    ExtendToFromTemplate(REWARD_MATURITY_DEPTH + 2);
    const CTransaction txFunds = CoinbaseAt(1);
    const int64 nValue = txFunds.vout[0].nValue;

    CTransaction txBadSignature = Spend(txFunds, 0, nValue);
    txBadSignature.vout[0].nValue -= 1;
    CNode* pnodeInvalid = AddHandshakenPeer(10);
    Feed(*pnodeInvalid, Frame("tx", txBadSignature));
    EXPECT_EQ(pnodeInvalid->nMisbehaviour, MISBEHAVIOUR_INVALID_TX);
    EXPECT_TRUE(pnodeInvalid->fCloseRequested);

    CNode* pnode = AddHandshakenPeer(11);
    const CTransaction tx = Spend(txFunds, 0, nValue);
    Feed(*pnode, Frame("tx", tx));
    ASSERT_TRUE(InPool(tx.GetHash()));
    // Other spends of the same coin: each loses the race to the first.
    for (int i = 1; i <= 150; i++)
        Feed(*pnode, Frame("tx", Spend(txFunds, 0, nValue - i)));
    // Children of a parent not seen yet wait as orphans.
    const CTransaction txUnknownParent = Spend(CoinbaseAt(2), 0, CoinbaseAt(2).vout[0].nValue);
    for (int i = 1; i <= 150; i++)
        Feed(*pnode, Frame("tx", Spend(txUnknownParent, 0, i)));
    EXPECT_EQ(pnode->nMisbehaviour, 0);
    EXPECT_FALSE(pnode->fCloseRequested);

    CLogWatch log;
    std::string strWire;
    for (int i = 0; i < MISBEHAVIOUR_BAN_THRESHOLD + 50; i++)
        strWire += Frame("tx", tx);
    Feed(*pnode, strWire);
    EXPECT_TRUE(pnode->fCloseRequested);
    EXPECT_EQ(pnode->nMisbehaviour, MISBEHAVIOUR_BAN_THRESHOLD) << "nothing is handled after the close";
    EXPECT_EQ(CountOf(log.Text(), "misbehaviour: "), 1u) << log.Text();
    EXPECT_TRUE(IsBannedAddress(pnode->addr.ip));
}

} // namespace
