// A hostile peer against the command handlers on a real test chain: what
// one cheap message can make the node do, write or hold.

#include <gtest/gtest.h>

#include <algorithm>

#include "chain/chainstate.h"
#include "chain/orphantx.h"
#include "common/templatechain.h"
#include "core/settings.h"
#include "core/money.h"
#include "core/strencodings.h"
#include "core/timedata.h"
#include "common/minedblock.h"
#include "net/handlers.h"
#include "net/message.h"
#include "net/nettestutil.h"
#include "net/relay.h"

namespace {

class HostileRelayTest : public TemplateChainTest
{
protected:
    void SetUp() override
    {
        TemplateChainTest::SetUp();
        ASSERT_TRUE(Load());
        ResetRelayState();
        ResetHandlerState();
        ClearOrphanTx();
    }
    void TearDown() override
    {
        DeleteAllNodes();
        ClearOrphanTx();
        fDebug = false;
        TemplateChainTest::TearDown();
    }

    CNode* Peer(unsigned int nIpLastByte) { return AddHandshakenPeer(nIpLastByte); }
};

// A transaction with neither inputs nor outputs: 10 bytes that no node
// accepts and no node can be blamed for having relayed twice.
CTransaction EmptyTx(unsigned int nLockTime)
{
    CTransaction tx;
    tx.nLockTime = nLockTime;
    return tx;
}

// Every invalid "tx" a peer sends writes its own lines to debug.log, with
// logging at its default (no /debug), no budget and no disconnection: 30
// bytes on the wire buy more than 100 bytes on disk, for ever.
TEST_F(HostileRelayTest, InvalidTransactionsDoNotFloodTheLog)
{
    fDebug = false;
    CNode* pnode = Peer(2);
    const int nMessages = 300;
    std::string strWire;
    for (int i = 0; i < nMessages; i++)
        strWire += Frame("tx", EmptyTx(static_cast<unsigned int>(i)));
    size_t nLogBefore = Logged().size();
    Feed(*pnode, strWire);
    std::string strLog = Logged().substr(nLogBefore);
    // A handful of lines is a diagnosis; one per message is a disk filler.
    EXPECT_LE(CountOf(strLog, "ERROR: "), 20u) << "wire bytes " << strWire.size() << ", log bytes " << strLog.size();
    EXPECT_LT(strLog.size(), strWire.size());
}

// The same for a block the node already has: the message costs the peer
// nothing to repeat, the node logs an error every time.
TEST_F(HostileRelayTest, RepeatedKnownBlockDoesNotFloodTheLog)
{
    fDebug = false;
    CNode* pnode = Peer(2);
    CBlock block = MakeBlock(Best());
    Feed(*pnode, Frame("block", block));
    ASSERT_EQ(Best()->GetBlockHash(), block.GetHash());
    std::string strFrame = Frame("block", block);
    std::string strWire;
    for (int i = 0; i < 300; i++)
        strWire += strFrame;
    size_t nLogBefore = Logged().size();
    Feed(*pnode, strWire);
    std::string strLog = Logged().substr(nLogBefore);
    EXPECT_LE(CountOf(strLog, "already have block"), 20u);
}

// An orphan transaction is filed once per input under its parent. When the
// parent arrives, every one of those entries hands the whole orphan back:
// an orphan spending k outputs of one parent is copied k times and checked
// k times under cs_main (k up to 10,000 for an orphan of ~400 KB, so
// gigabytes and minutes). The attacker needs no coins: any transaction it
// is first to relay can be the parent.
TEST_F(HostileRelayTest, OrphanWithManyInputsOfOneParentIsCheckedOnce)
{
    ExtendToFromTemplate(REWARD_MATURITY_DEPTH + 1);
    CNode* pnode = Peer(2);
    CTransaction txParent = Spend(CoinbaseAt(1), 0, CoinbaseAt(1).vout[0].nValue);

    const unsigned int nInputs = 1000;
    CTransaction txOrphan;
    for (unsigned int n = 0; n < nInputs; n++)
        txOrphan.vin.emplace_back(COutPoint(txParent.GetHash(), n));
    txOrphan.vout.emplace_back(1, scriptPayToTest);
    Feed(*pnode, Frame("tx", txOrphan));
    ASSERT_EQ(mapOrphanTransactions.count(txOrphan.GetHash()), 1u);
    ASSERT_EQ(mapOrphanTransactionsByPrev.count(txParent.GetHash()), nInputs);

    size_t nLogBefore = Logged().size();
    Feed(*pnode, Frame("tx", txParent));
    ASSERT_TRUE(InPool(txParent.GetHash()));
    std::string strLog = Logged().substr(nLogBefore);
    // Each check of the orphan logs one refusal naming it.
    size_t nChecks = CountOf(strLog, "ConnectInputs() : " + HashPrefix(txOrphan.GetHash(), 6));
    EXPECT_LE(nChecks, 1u) << "the orphan was checked " << nChecks << " times";
    EXPECT_EQ(mapOrphanTransactions.count(txOrphan.GetHash()), 0u);
}

// An "inv" naming orphan blocks answers each item with a "getblocks" unless
// it repeats the last one exactly: alternating two orphans with different
// roots makes one message build a full locator (a walk down the whole
// chain under cs_main) for every item, and queue all of them past the
// send buffer's limit.
TEST_F(HostileRelayTest, InvOfOrphanBlocksDoesNotQueueAGetBlocksPerItem)
{
    ExtendTo(12);
    CNode* pnode = Peer(2);
    unsigned int nTime = Best()->nTime + 60;
    CBlock blockA = MakeMinedBlock(uint256(111), nTime, {MakeCoinbase(scriptPayToTest, 50 * UNITS_PER_COIN, 1)});
    CBlock blockB = MakeMinedBlock(uint256(222), nTime, {MakeCoinbase(scriptPayToTest, 50 * UNITS_PER_COIN, 2)});
    Feed(*pnode, Frame("block", blockA));
    Feed(*pnode, Frame("block", blockB));
    ASSERT_EQ(mapOrphanBlocks.count(blockA.GetHash()), 1u);
    ASSERT_EQ(mapOrphanBlocks.count(blockB.GetHash()), 1u);
    TakeSent(*pnode);

    std::vector<CInv> vInv;
    for (int i = 0; i < 5000; i++) {
        vInv.emplace_back(INV_BLOCK, blockA.GetHash());
        vInv.emplace_back(INV_BLOCK, blockB.GetHash());
    }
    Feed(*pnode, Frame("inv", vInv));
    size_t nUnsent = pnode->vSendBuf.size();
    auto vCommands = TakeSentCommands(*pnode);
    size_t nGetBlocks = std::count(vCommands.begin(), vCommands.end(), std::string("getblocks"));
    EXPECT_LE(nGetBlocks, 2u) << nUnsent << " bytes queued by one message";
}

// A block that fails its checks marks its sender for disconnection, since
// checking it cost a proof-of-work hash under cs_main. But the rest of what
// that peer already sent is still handled, and the socket thread keeps
// reading it until the node leaves: every further invalid block costs a
// RandomX hash again.
TEST_F(HostileRelayTest, NothingMoreIsHandledFromAPeerMarkedForAnInvalidBlock)
{
    CNode* pnode = Peer(2);
    std::string strWire;
    for (int i = 0; i < 20; i++) {
        CBlock block = MakeBlock(Best(), {}, 0, 120 + i);
        block.hashMerkleRoot = uint256(99);
        strWire += Frame("block", block);
    }
    size_t nLogBefore = Logged().size();
    Feed(*pnode, strWire);
    EXPECT_TRUE(pnode->fCloseRequested);
    std::string strLog = Logged().substr(nLogBefore);
    EXPECT_EQ(CountOf(strLog, "CheckBlock FAILED"), 1u);
    EXPECT_EQ(Best()->nHeight, 0);
}

} // namespace
