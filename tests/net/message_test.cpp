// Message building and the receive loop: framing, garbage, broken headers,
// messages that never complete, and the handshake rules.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "net/handlers.h"
#include "net/message.h"
#include "net/nettestutil.h"
#include "net/relay.h"

namespace {

// Log lines from one place are cut to one per three seconds; tests move
// the clock on before each line they look for.
void NextLogWindow()
{
    // Four seconds is just past the three-second window. The step is taken from the current time,
    // so several calls in one test add up and each opens a fresh window.
    SetMockTime(GetTime() + 4);
}

class MessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDebug = true;
        // Later tests start later, so no log window of an earlier one is
        // still open.
        static int64 nStart = 1700000000;
        // The first test starts at 1700100000, the next at 1700200000. No test here moves its
        // clock as far as 100000 seconds, so the start times never overlap.
        nStart += 100000;
        SetMockTime(nStart);
        // This state lives outside the nodes and outlasts them. Without a reset, a handshake in
        // one test could change what a later one sees, such as which full node is asked for blocks
        // first.
        ResetHandlerState();
        ResetRelayState();
    }
    void TearDown() override
    {
        SetMockTime(0);
        fDebug = false;
    }
};

std::string Garbage(size_t n)
{
    return std::string(n, '\x11');
}

// Builds a bare header, without payload, for command bytes and sizes that do not describe a proper
// message. Any bytes that should follow are appended by the caller.
std::string HeaderBytes(const unsigned char pchCommand[12], unsigned int nSize)
{
    CMessageHeader hdr;
    // Copies all twelve bytes, including those behind the first zero; a string copy would stop
    // there and lose the stray 'x' that one case depends on.
    memcpy(hdr.pchCommand, pchCommand, 12);
    hdr.nMessageSize = nSize;
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    ss << hdr;
    return ss.str();
}

TEST_F(MessageTest, TwelveCharacterCommandFramesAndParses)
{
    auto pnodeA = MakeTestNode();
    // Drops whatever the new node has already queued, so that vSent below holds just the message
    // pushed here.
    TakeSent(*pnodeA);
    // Twelve characters fill the command field completely, leaving no room for a closing zero.
    // Code that relied on one would read on into the size field.
    pnodeA->PushMessage("abcdefghijkl", 7);
    auto vSent = TakeSent(*pnodeA);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].first, "abcdefghijkl");
    EXPECT_EQ(vSent[0].second.size(), 4u);

    auto pnodeB = MakeTestNode();
    NextLogWindow();
    CLogWatch log;
    Feed(*pnodeB, Frame("abcdefghijkl", 7));
    EXPECT_TRUE(log.Has("received: abcdefghijkl (4 bytes)  07 00 00 00")) << log.Text();
    EXPECT_TRUE(pnodeB->vRecvBuf.empty());
}

TEST_F(MessageTest, InvalidHeadersCostTwentyBytesAndScanningGoesOn)
{
    // 31 lies just below the printable ASCII range and 127 just above it. The third command is
    // printable but has an 'x' after its zero padding has begun.
    const unsigned char pchLow[12] = {'p', 'i', 31, 'g', 0};
    const unsigned char pchHigh[12] = {'p', 'i', 127, 'g', 0};
    const unsigned char pchTail[12] = {'p', 'i', 'n', 'g', 0, 0, 'x', 0};
    for (const unsigned char* pch : {pchLow, pchHigh, pchTail}) {
        auto pnode = MakeTestNode();
        Handshake(*pnode);
        NextLogWindow();
    CLogWatch log;
        // The header announces no payload, so the marker starts right behind its 20 bytes. It is
        // received only if scanning resumes exactly there or earlier.
        Feed(*pnode, HeaderBytes(pch, 0) + Frame("zz-marker"));
        EXPECT_TRUE(log.Has("PROCESSMESSAGE: ERRORS IN HEADER")) << log.Text();
        EXPECT_TRUE(log.Has("received: zz-marker")) << log.Text();
        EXPECT_FALSE(pnode->fCloseRequested);
        EXPECT_TRUE(pnode->vRecvBuf.empty());
    }
}

TEST_F(MessageTest, PayloadSizeLimit)
{
    const unsigned char pchBlock[12] = {'b', 'l', 'o', 'c', 'k', 0};
    auto pnode = MakeTestNode();
    NextLogWindow();
    CLogWatch log;
    // A size exactly at the limit is valid. With no payload yet, the 20 header bytes stay in the
    // buffer and the clock for incomplete messages starts.
    Feed(*pnode, HeaderBytes(pchBlock, MAX_MESSAGE_PAYLOAD));
    EXPECT_FALSE(pnode->fCloseRequested);
    EXPECT_EQ(pnode->vRecvBuf.size(), CMessageHeader::HEADER_SIZE);
    EXPECT_NE(pnode->nIncompleteSince, 0);
    EXPECT_FALSE(log.Has("too large"));

    auto pnodeOver = MakeTestNode();
    // One byte more, 33554432 + 1, is refused from the header alone. Unlike a malformed command,
    // this also closes the connection and empties the buffer.
    Feed(*pnodeOver, HeaderBytes(pchBlock, MAX_MESSAGE_PAYLOAD + 1));
    EXPECT_TRUE(log.Has("CMessageHeader::IsValid() : nMessageSize too large 33554433")) << log.Text();
    EXPECT_TRUE(log.Has("PROCESSMESSAGE: ERRORS IN HEADER block"));
    EXPECT_TRUE(pnodeOver->fCloseRequested);
    EXPECT_TRUE(pnodeOver->vRecvBuf.empty());
}

TEST_F(MessageTest, GarbageBeforeAMessageIsSkipped)
{
    auto pnode = MakeTestNode();
    Handshake(*pnode);
    NextLogWindow();
    CLogWatch log;
    Feed(*pnode, Garbage(7) + Frame("zz-marker"));
    EXPECT_TRUE(log.Has("PROCESSMESSAGE SKIPPED 7 BYTES")) << log.Text();
    EXPECT_TRUE(log.Has("received: zz-marker"));
    EXPECT_TRUE(pnode->vRecvBuf.empty());
}

TEST_F(MessageTest, BytesWithoutAStartKeepTheLastTwenty)
{
    struct Case {
        size_t nGarbage;
        bool fLogged;
    };
    // Of 25 bytes the first 5 are dropped and logged, leaving values 5 to 24. With 20 there is
    // nothing to drop, so nothing is logged.
    for (const Case& c : {Case{25, true}, Case{20, false}}) {
        auto pnode = MakeTestNode();
        NextLogWindow();
    CLogWatch log;
        std::string strBytes;
        // Counting values show which end was kept; with identical bytes the check would also pass
        // if the first twenty had been kept.
        for (size_t i = 0; i < c.nGarbage; i++)
            strBytes += static_cast<char>(i);
        Feed(*pnode, strBytes);
        EXPECT_EQ(log.Has("MESSAGESTART NOT FOUND"), c.fLogged) << c.nGarbage;
        EXPECT_EQ(pnode->vRecvBuf.str(), strBytes.substr(c.nGarbage - 20));
    }

    // A start split across two receives is still found.
    auto pnode = MakeTestNode();
    Handshake(*pnode);
    std::string strFrame = Frame("zz-marker");
    NextLogWindow();
    CLogWatch log;
    // The last twenty of these 32 bytes are 18 of garbage and the 2 that begin the frame. Keeping
    // fewer than two would lose the start for good.
    Feed(*pnode, Garbage(30) + strFrame.substr(0, 2));
    Feed(*pnode, strFrame.substr(2));
    EXPECT_TRUE(log.Has("received: zz-marker")) << log.Text();
}

TEST_F(MessageTest, IncompleteMessageClock)
{
    auto pnode = MakeTestNode();
    Handshake(*pnode);
    // The frame is 52 bytes: a 20-byte header and a 32-byte hash. Cutting it at 30 leaves 10
    // payload bytes received, the "10 of 32" in the log line below.
    std::string strFrame = Frame("zz-marker", uint256(7));

    // Arrives 60 seconds late: processed normally.
    int64 nStart = GetTime();
    Feed(*pnode, strFrame.substr(0, 30));
    EXPECT_EQ(pnode->nIncompleteSince, nStart);
    SetMockTime(nStart + 60);
    // An empty feed adds no data but runs the receive loop again, which is where the age of an
    // incomplete message is checked.
    Feed(*pnode, "");
    CLogWatch log;
    Feed(*pnode, strFrame.substr(30));
    EXPECT_TRUE(log.Has("received: zz-marker")) << log.Text();
    EXPECT_FALSE(pnode->fCloseRequested);
    EXPECT_EQ(pnode->nIncompleteSince, 0);

    // The same header 121 seconds later marks the node at the next call.
    nStart = GetTime();
    // The clock must start afresh here. If it still ran from the first frame, it would stand at
    // 180 seconds at the next check instead of 120, and the node would be closed too early.
    Feed(*pnode, strFrame.substr(0, 30));
    SetMockTime(nStart + 120);
    Feed(*pnode, "");
    EXPECT_FALSE(pnode->fCloseRequested);
    SetMockTime(nStart + 121);
    Feed(*pnode, "");
    EXPECT_TRUE(pnode->fCloseRequested);
    EXPECT_TRUE(log.Has("incomplete zz-marker message, 10 of 32 bytes after 120 seconds")) << log.Text();
}

TEST_F(MessageTest, ADifferentIncompleteMessageRestartsTheClock)
{
    auto pnode = MakeTestNode();
    Feed(*pnode, Frame("aa", uint256(1)).substr(0, 25));
    SetMockTime(GetTime() + 100);
    {
        std::lock_guard<CCriticalSection> lock(pnode->cs_vRecvBuf);
        // Emptying the buffer directly, with no receive call in between, leaves the time and
        // command noted for "aa" in place. The loop has to notice the change from the "bb" header
        // itself.
        pnode->vRecvBuf.clear();
    }
    Feed(*pnode, Frame("bb", uint256(1)).substr(0, 25));
    EXPECT_EQ(pnode->nIncompleteSince, GetTime());
    EXPECT_EQ(pnode->strIncompleteCommand, "bb");
}

TEST_F(MessageTest, ExtraPayloadBytesAreLoggedAndAccepted)
{
    auto pnode = MakeTestNode();
    NextLogWindow();
    CLogWatch log;
    CAddress addrMe(htonl(0x7f000001), htons(18433));
    // The height 5 is the last field the handler reads here; the three single bytes after it are
    // the 3 extra bytes in the log.
    std::string strFrame = Frame("version", PROTOCOL_VERSION, SERVICE_FULL_NODE, static_cast<int64>(1700000000),
                                 addrMe, 5, static_cast<unsigned char>(1), static_cast<unsigned char>(2),
                                 static_cast<unsigned char>(3));
    Feed(*pnode, strFrame);
    EXPECT_TRUE(log.Has("ProcessMessage(version) : 3 extra bytes")) << log.Text();
    EXPECT_FALSE(log.Has("FAILED"));
    EXPECT_EQ(pnode->nVersion, PROTOCOL_VERSION);
}

TEST_F(MessageTest, BeginWhileUnfinishedAbortsTheFirst)
{
    auto pnode = MakeTestNode();
    TakeSent(*pnode);
    NextLogWindow();
    CLogWatch log;
    pnode->BeginMessage("first");
    pnode->vSendBuf << 1234;
    // The first message was never ended, so its header and the 1234 must be taken out of the
    // buffer again before "second" starts.
    pnode->BeginMessage("second");
    pnode->vSendBuf << 5;
    pnode->EndMessage();
    EXPECT_TRUE(log.Has("(aborted)"));
    auto vSent = TakeSent(*pnode);
    ASSERT_EQ(vSent.size(), 1u);
    EXPECT_EQ(vSent[0].first, "second");
    EXPECT_EQ(vSent[0].second, std::string("\x05\0\0\0", 4));
    // The lock was released as often as it was taken.
    std::unique_lock<CCriticalSection> lock(pnode->cs_vSendBuf, std::defer_lock);
    // Another thread has to try the lock. This one took it twice through BeginMessage, so it could
    // take it again here even if a release were missing.
    std::thread other([&] { EXPECT_TRUE(lock.try_lock()); lock.unlock(); });
    other.join();
}

// Throws while being serialized, so PushMessage fails after the header and the first argument are
// already in the send buffer.
struct CThrows {
    template <typename Stream>
    void Serialize(Stream&, int, int) const
    {
        throw std::runtime_error("no");
    }
};

TEST_F(MessageTest, FailedSerializationAbortsTheMessage)
{
    auto pnode = MakeTestNode();
    TakeSent(*pnode);
    // A complete message queued first shows that the abort cuts back only to the start of "bad"
    // and not further.
    pnode->PushMessage("ok", 1);
    EXPECT_THROW(pnode->PushMessage("bad", 1, CThrows()), std::runtime_error);
    EXPECT_EQ(TakeSentCommands(*pnode), std::vector<std::string>{"ok"});
    EXPECT_EQ(pnode->nMsgStartPos, CNode::NO_MESSAGE);
}

TEST_F(MessageTest, Handshake)
{
    CAddress addrMe(htonl(0x7f000001), htons(18433));
    // No height: stays unknown; a newer version speaks ours.
    auto pnode = MakeTestNode();
    // The payload ends after the address, where the height would follow. The height is optional,
    // so the handshake succeeds and nPeerHeight keeps its -1.
    Feed(*pnode, Frame("version", 200, SERVICE_FULL_NODE, static_cast<int64>(1700000000), addrMe));
    EXPECT_EQ(pnode->nVersion, 200);
    EXPECT_EQ(pnode->nPeerHeight, -1);
    EXPECT_EQ(pnode->vSendBuf.GetVersion(), PROTOCOL_VERSION);
    EXPECT_EQ(pnode->vRecvBuf.GetVersion(), PROTOCOL_VERSION);

    // A second version, and anything before the first, is refused.
    NextLogWindow();
    CLogWatch log;
    Feed(*pnode, Frame("version", 150, SERVICE_FULL_NODE, static_cast<int64>(1700000000), addrMe, 99));
    EXPECT_EQ(pnode->nVersion, 200);
    EXPECT_TRUE(log.Has("ProcessMessage(version, "));
    EXPECT_TRUE(log.Has("FAILED"));
    // Both failures are logged from the same place, so without this step the line for "inv" could
    // be suppressed. An empty list is a single count byte, hence "1 bytes" below.
    NextLogWindow();
    auto pnodeEarly = MakeTestNode();
    Feed(*pnodeEarly, Frame("inv", std::vector<CInv>()));
    EXPECT_TRUE(log.Has("ProcessMessage(inv, 1 bytes)"));
    EXPECT_EQ(pnodeEarly->nVersion, 0);

    // Version 0 is no version.
    auto pnodeZero = MakeTestNode();
    Feed(*pnodeZero, Frame("version", 0, SERVICE_FULL_NODE, static_cast<int64>(1700000000), addrMe, 5));
    EXPECT_EQ(pnodeZero->nVersion, 0);

    // A truncated version changes nothing.
    auto pnodeShort = MakeTestNode();
    // The services did arrive, yet nServices must stay 0: a message that fails halfway leaves none
    // of its fields on the node.
    Feed(*pnodeShort, Frame("version", PROTOCOL_VERSION, SERVICE_FULL_NODE));
    EXPECT_EQ(pnodeShort->nVersion, 0);
    EXPECT_EQ(pnodeShort->nServices, 0u);
}

TEST_F(MessageTest, OnlyTheFirstFullNodeIsAskedForBlocks)
{
    auto pnodeClient = MakeTestNode(true, 2);
    TakeSent(*pnodeClient);
    // Services of 0 mark the peer as a client, which gets headers only and is not asked for
    // blocks. It also must not use up the turn of the first full node below.
    Handshake(*pnodeClient, 0);
    EXPECT_TRUE(pnodeClient->fClient);
    EXPECT_TRUE(pnodeClient->vSendBuf.GetType() & SERIAL_BLOCKHEADER_ONLY);
    EXPECT_TRUE(TakeSentCommands(*pnodeClient).empty());

    auto pnodeFirst = MakeTestNode(true, 3);
    TakeSent(*pnodeFirst);
    Handshake(*pnodeFirst);
    EXPECT_EQ(TakeSentCommands(*pnodeFirst), std::vector<std::string>{"getblocks"});

    auto pnodeLater = MakeTestNode(true, 4);
    TakeSent(*pnodeLater);
    Handshake(*pnodeLater);
    EXPECT_TRUE(TakeSentCommands(*pnodeLater).empty());
}

TEST_F(MessageTest, PeerExchangeAtMostOncePerMinute)
{
    auto pnode = MakeTestNode();
    Handshake(*pnode);
    std::vector<std::string> vDescriptors{"{}"};
    NextLogWindow();
    int64 nStart = GetTime();
    CLogWatch log;
    Feed(*pnode, Frame("mrwpeers", vDescriptors));
    EXPECT_TRUE(log.Has("mrwpeers: kept 0 of 1 descriptor(s) from 127.0.0.1:18433")) << log.Text();
    SetMockTime(nStart + 30);
    Feed(*pnode, Frame("mrwpeers", vDescriptors));
    EXPECT_TRUE(log.Has("mrwpeers: ignoring, 127.0.0.1:18433 is sending them too fast"));
    EXPECT_FALSE(log.Has("FAILED"));
    EXPECT_FALSE(log.Has("extra bytes"));
    // 61 seconds after the accepted message, but only 31 after the ignored one. An ignored message
    // must therefore not restart the minute.
    SetMockTime(nStart + 61);
    // A new watch, because the first one already holds a "kept 0 of 1" line and would match even
    // if this message were ignored.
    CLogWatch logLater;
    Feed(*pnode, Frame("mrwpeers", vDescriptors));
    EXPECT_TRUE(logLater.Has("mrwpeers: kept 0 of 1"));
}

TEST_F(MessageTest, OrdersAndRepliesTouchNothing)
{
    auto pnode = MakeTestNode();
    Handshake(*pnode);
    TakeSent(*pnode);
    NextLogWindow();
    CLogWatch log;
    for (const char* pszCommand : {"checkorder", "submitorder"}) {
        // The reply repeats the leading hash, so the peer can match it to its request, and carries
        // code 1 whatever the rest of the payload holds.
        Feed(*pnode, Frame(pszCommand, uint256(42), std::string("whatever follows")));
        auto vSent = TakeSent(*pnode);
        ASSERT_EQ(vSent.size(), 1u) << pszCommand;
        EXPECT_EQ(vSent[0].first, "reply");
        CDataStream ss(vSent[0].second.data(), vSent[0].second.data() + vSent[0].second.size());
        uint256 hash;
        int nCode = 0;
        ss >> hash >> nCode;
        EXPECT_EQ(hash, uint256(42));
        EXPECT_EQ(nCode, 1);
    }
    Feed(*pnode, Frame("reply", uint256(9), 0));
    EXPECT_TRUE(TakeSent(*pnode).empty());
    EXPECT_FALSE(log.Has("FAILED"));
}

TEST_F(MessageTest, KeepAlivePing)
{
    auto pnode = MakeTestNode();
    Handshake(*pnode);
    TakeSent(*pnode);
    // Runs one send pass and empties the buffer, so each check starts with nothing waiting.
    // cs_main is taken before cs_vSendBuf, and the last pass below keeps the same order.
    auto SendPass = [&] {
        std::lock_guard<CCriticalSection> lockMain(cs_main);
        std::lock_guard<CCriticalSection> lock(pnode->cs_vSendBuf);
        SendMessages(pnode.get());
        return TakeSentCommands(*pnode);
    };
    // Never sent anything: no ping.
    int64 nNow = GetTime() + 10000;
    SetMockTime(nNow);
    EXPECT_TRUE(SendPass().empty());
    // Exactly 600 seconds of silence is not enough; the ping goes out at 601.
    pnode->nLastSendTime = nNow - 600;
    EXPECT_TRUE(SendPass().empty());
    pnode->nLastSendTime = nNow - 601;
    EXPECT_EQ(SendPass(), std::vector<std::string>{"ping"});
    // Bytes still waiting to go out: no ping either.
    pnode->PushMessage("zz-marker");
    std::lock_guard<CCriticalSection> lockMain(cs_main);
    std::lock_guard<CCriticalSection> lock(pnode->cs_vSendBuf);
    SendMessages(pnode.get());
    EXPECT_EQ(TakeSentCommands(*pnode), std::vector<std::string>{"zz-marker"});
}

TEST_F(MessageTest, BrokenMessagesPrintFewExceptions)
{
    auto pnode = MakeTestNode();
    Handshake(*pnode);
    NextLogWindow();
    CLogWatch log;
    // Four bytes are too few for "getblocks", so each message fails while being read. The clock
    // stands still throughout, so the log limit has to hold the output down.
    for (int i = 0; i < 50; i++)
        Feed(*pnode, Frame("getblocks", 1));
    std::string strLog = log.Text();
    size_t nPrinted = 0;
    for (size_t nPos = 0; (nPos = strLog.find("ProcessMessage()", nPos)) != std::string::npos; nPos++)
        nPrinted++;
    EXPECT_GE(nPrinted, 1u);
    EXPECT_LE(nPrinted, 5u);
    EXPECT_FALSE(pnode->fCloseRequested);
}

TEST_F(MessageTest, ReferenceCounting)
{
    auto pnode = MakeTestNode();
    EXPECT_EQ(pnode->GetRefCount(), 0);
    EXPECT_TRUE(pnode->ReadyForRemoval());
    pnode->AddRef();
    EXPECT_EQ(pnode->GetRefCount(), 1);
    pnode->Release();
    // One Release more than AddRef: the count stays at 0 instead of going negative.
    pnode->Release();
    EXPECT_EQ(pnode->GetRefCount(), 0);
    // A hold time in the future counts as one reference, so the node is kept although nobody has
    // called AddRef.
    pnode->nHoldUntil = GetTime() + 1;
    EXPECT_EQ(pnode->GetRefCount(), 1);
    EXPECT_FALSE(pnode->ReadyForRemoval());
    // A requested close overrides the hold: the node can be removed although nHoldUntil has not
    // passed yet.
    pnode->fCloseRequested = true;
    EXPECT_TRUE(pnode->ReadyForRemoval());
}

} // namespace
