// What misbehaviour costs a peer: the score on its connection, the refusal
// that outlives it (by address, by .mrw key, or none for an anonymous
// dialler), how long and how many refusals are kept, and where a refused
// peer is turned away: the accept of direct callers and every .mrw dial.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chain/chainstate.h"
#include "compat/platform.h"
#include "compat/sync.h"
#include "core/appdir.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "net/churn.h"
#include "net/misbehaviour.h"
#include "net/mrwconnect.h"
#include "net/mrwpeers.h"
#include "net/nettestutil.h"
#include "net/relay.h"
#include "net/sockethandler.h"
#include "nostr/nostrkey.h"
#include "transport/address.h"

namespace {

const int64 T0 = 1800000000;

unsigned int Loopback(unsigned int nLastByte)
{
    return htonl((127u << 24) | nLastByte);
}

// A .mrw address of a made-up key.
std::string MrwAddressOf(unsigned char chSeed)
{
    unsigned char vchKey[32];
    for (int i = 0; i < 32; i++)
        vchKey[i] = static_cast<unsigned char>(chSeed + i);
    return Address(vchKey);
}

class MisbehaviourTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMockTime(T0);
        BanList().Clear();
        MrwChurnReset();
    }
    void TearDown() override
    {
        DeleteAllNodes();
        BanList().Clear();
        SetMockTime(0);
    }

    static void Charge(CNode* pnode, int nPoints, const char* pszReason)
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        Misbehaving(pnode, nPoints, pszReason);
    }
};

TEST(BanList, RefusalEndsAfter24Hours)
{
    const std::string strMrw = MrwAddressOf(0x40);
    struct Case {
        int64 nOffset;
        bool fBanned;
    };
    const Case vCases[] = {{0, true}, {BAN_SECONDS - 1, true}, {BAN_SECONDS, false}, {BAN_SECONDS + 3600, false}};
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.nOffset);
        CBanList banList;
        banList.BanAddress(Loopback(1), T0);
        banList.BanMrwAddress(strMrw, T0);
        EXPECT_EQ(banList.IsAddressBanned(Loopback(1), T0 + c.nOffset), c.fBanned);
        EXPECT_EQ(banList.IsMrwAddressBanned(strMrw, T0 + c.nOffset), c.fBanned);
        EXPECT_FALSE(banList.IsAddressBanned(Loopback(2), T0 + c.nOffset));
        EXPECT_EQ(banList.Size(), c.fBanned ? 2u : 0u) << "an expired refusal is forgotten once looked at";
    }

    // A second offence extends the refusal; an earlier one never shortens it.
    CBanList banList;
    banList.BanAddress(Loopback(1), T0 + 1000);
    banList.BanAddress(Loopback(1), T0);
    EXPECT_TRUE(banList.IsAddressBanned(Loopback(1), T0 + BAN_SECONDS + 999));
    EXPECT_FALSE(banList.IsAddressBanned(Loopback(1), T0 + BAN_SECONDS + 1000));
}

// An attacker with many addresses (or keys) cannot grow the list without
// bound: the refusals expiring first leave, the newest stay, and expired
// ones are dropped on the next ban.
TEST(BanList, StaysBoundedUnder100000Addresses)
{
    CBanList banList;
    const unsigned int nAddresses = 100000;
    for (unsigned int i = 0; i < nAddresses; i++)
        banList.BanAddress(htonl(0x0b000000 + i), T0 + i);
    EXPECT_EQ(banList.Size(), MAX_BANNED_PEERS);
    const int64 nNow = T0 + nAddresses;
    EXPECT_TRUE(banList.IsAddressBanned(htonl(0x0b000000 + nAddresses - 1), nNow));
    EXPECT_TRUE(banList.IsAddressBanned(htonl(0x0b000000 + nAddresses - MAX_BANNED_PEERS), nNow));
    EXPECT_FALSE(banList.IsAddressBanned(htonl(0x0b000000 + nAddresses - MAX_BANNED_PEERS - 1), nNow));
    EXPECT_FALSE(banList.IsAddressBanned(htonl(0x0b000000), nNow));

    banList.BanMrwAddress(MrwAddressOf(0x40), nNow + BAN_SECONDS);
    EXPECT_EQ(banList.Size(), 1u);
}

// Points add up on the connection; the step that reaches the threshold
// closes it, refuses the peer and logs one line; the steps after it only
// add up.
TEST_F(MisbehaviourTest, SmallStepsDisconnectOnceAndLogOnce)
{
    CNode* pnode = AddNode(MakeTestNode(true, 1));
    CLogWatch log;
    for (int i = 1; i < MISBEHAVIOUR_BAN_THRESHOLD; i++)
        Charge(pnode, 1, "test flood");
    EXPECT_FALSE(pnode->fCloseRequested);
    EXPECT_FALSE(IsBannedAddress(Loopback(1)));
    EXPECT_FALSE(log.Has("misbehaviour: "));

    for (int i = 0; i < 50; i++)
        Charge(pnode, 1, "test flood");
    EXPECT_TRUE(pnode->fCloseRequested);
    EXPECT_EQ(pnode->nMisbehaviour, MISBEHAVIOUR_BAN_THRESHOLD + 49);
    EXPECT_TRUE(IsBannedAddress(Loopback(1)));
    const std::string strLog = log.Text();
    EXPECT_EQ(CountOf(strLog, "misbehaviour: "), 1u) << strLog;
    EXPECT_NE(strLog.find("misbehaviour: 127.0.0.1:18433 reached 100 points (last: test flood)"), std::string::npos)
        << strLog;
}

// What is refused is what would recognise the peer again: the address of a
// direct caller, the key of a tunnel this node dialled (not its
// pseudo-address, which five bytes of a key decide), nothing for an
// anonymous dialler.
TEST_F(MisbehaviourTest, RefusesByTheIdentityThePeerKeeps)
{
    const std::string strMrw = MrwAddressOf(0x60);
    struct Case {
        const char* pszName;
        bool fIncoming;
        std::string strPeerAddress;
        std::string strMeetingRelay;
        bool fAddressBanned;
        bool fMrwBanned;
        std::string strLogged;
    };
    const Case vCases[] = {
        {"direct", true, "", "", true, false, "refused for 24 hours"},
        {"dialled tunnel", false, strMrw, "127.0.0.1:1", false, true, "(" + strMrw + ")"},
        {"inbound tunnel", true, "inbound", "127.0.0.1:1", false, false, "not refused"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        BanList().Clear();
        auto pnodeOwned = MakeTestNode(c.fIncoming, 7);
        pnodeOwned->strPeerAddress = c.strPeerAddress;
        pnodeOwned->strMeetingRelay = c.strMeetingRelay;
        CNode* pnode = AddNode(std::move(pnodeOwned));
        CLogWatch log;
        Charge(pnode, MISBEHAVIOUR_INVALID_BLOCK, MISBEHAVIOUR_INVALID_BLOCK_REASON);
        EXPECT_TRUE(pnode->fCloseRequested);
        EXPECT_EQ(IsBannedAddress(Loopback(7)), c.fAddressBanned);
        EXPECT_EQ(IsBannedMrwAddress(strMrw), c.fMrwBanned);
        EXPECT_EQ(BanList().Size(), c.fAddressBanned || c.fMrwBanned ? 1u : 0u);
        EXPECT_TRUE(log.Has(c.strLogged)) << log.Text();
    }
}

// A list longer than this protocol ever sends costs points each time; the
// fifth closes the connection. Nothing is allocated for it.
TEST_F(MisbehaviourTest, OversizedListsAddUp)
{
    CNode* pnode = AddHandshakenPeer(3);
    CDataStream ssPayload(SERIAL_NET, PROTOCOL_VERSION);
    WriteCompactSize(ssPayload, MAX_INV_ITEMS + 1);
    CDataStream ssHeader(SERIAL_NET, PROTOCOL_VERSION);
    ssHeader << CMessageHeader("inv", static_cast<unsigned int>(ssPayload.size()));
    const std::string strFrame = ssHeader.str() + ssPayload.str();
    const int nToThreshold = MISBEHAVIOUR_BAN_THRESHOLD / MISBEHAVIOUR_OVERSIZED_LIST;
    for (int i = 1; i < nToThreshold; i++)
        Feed(*pnode, strFrame);
    EXPECT_EQ(pnode->nMisbehaviour, (nToThreshold - 1) * MISBEHAVIOUR_OVERSIZED_LIST);
    EXPECT_FALSE(pnode->fCloseRequested);
    Feed(*pnode, strFrame);
    EXPECT_TRUE(pnode->fCloseRequested);
    EXPECT_TRUE(IsBannedAddress(Loopback(3)));
}

// A refused address is closed at the accept, before a node exists for it;
// the other loopback addresses are served, and so is this one a day later.
TEST_F(MisbehaviourTest, RefusedAddressIsClosedAtAcceptOthersAreServed)
{
    CNode* pnodeHonest = AddHandshakenPeer(2);
    Charge(AddNode(MakeTestNode(true, 1)), MISBEHAVIOUR_INVALID_TX, MISBEHAVIOUR_INVALID_TX_REASON);
    EXPECT_FALSE(pnodeHonest->fCloseRequested) << "a ban of 127.0.0.1 touched 127.0.0.2";
    CLoopbackListener listener;
    const size_t nNodesBefore = NodeCount();

    SOCKET hRefused = listener.Dial(1);
    AcceptConnection(listener.hSock);
    EXPECT_EQ(NodeCount(), nNodesBefore);
    EXPECT_TRUE(CLoopbackListener::ClosedWithin(hRefused, 1000)) << "the refused caller sees its connection closed";

    SOCKET hHonest = listener.Dial(2);
    AcceptConnection(listener.hSock);
    ASSERT_EQ(NodeCount(), nNodesBefore + 1);
    EXPECT_EQ(vNodes.back()->addr.ip, Loopback(2));

    SetMockTime(T0 + BAN_SECONDS);
    SOCKET hLater = listener.Dial(1);
    AcceptConnection(listener.hSock);
    ASSERT_EQ(NodeCount(), nNodesBefore + 2);
    EXPECT_EQ(vNodes.back()->addr.ip, Loopback(1));
    close(hRefused);
    close(hHonest);
    close(hLater);
}

// Every way a .mrw address is dialled skips a refused key before anything
// goes out: no directory lookup, no dial counted, nothing reaching its
// relay. Its remembered entry stays in the file.
class MisbehaviourDialTest : public MisbehaviourTest
{
protected:
    void SetUp() override
    {
        MisbehaviourTest::SetUp();
        ASSERT_TRUE(EnsureNostrKey());
        vNostrRelaysOld = vNostrRelays;
        vNostrRelays.clear();
        remove(PeersPath().c_str());
    }
    void TearDown() override
    {
        remove(PeersPath().c_str());
        vNostrRelays = vNostrRelaysOld;
        MisbehaviourTest::TearDown();
    }
    static std::string PeersPath() { return PathJoin(GetAppDir(), MRW_PEERS_FILE); }

    std::vector<std::string> vNostrRelaysOld;
};

TEST_F(MisbehaviourDialTest, ARefusedKeyIsNotDialled)
{
    CLoopbackListener relay;
    const std::string strMeeting = "127.0.0.1:" + std::to_string(relay.nPort);
    const std::string strAddr = MrwAddressOf(0x20);
    const unsigned char vchEnc[32] = {7};
    BanList().BanMrwAddress(strAddr, GetTime());

    EXPECT_EQ(ConnectNodeMrwResolved(strAddr, strMeeting, vchEnc), nullptr);
    EXPECT_EQ(ConnectNodeMrw(strAddr), nullptr);
    RememberMrwPeer(strAddr, strMeeting, vchEnc, "");
    ThreadReconnectCachedMrwPeers();

    const CMrwChurn churn = MrwChurnSnapshot();
    EXPECT_EQ(churn.nDialAttempts, 0);
    EXPECT_EQ(churn.nResolveAttempts, 0);
    EXPECT_FALSE(relay.HasPending()) << "a connection reached the refused peer's relay";
    EXPECT_EQ(NodeCount(), 0u);
    std::vector<CachedMrwPeer> vPeers;
    {
        std::lock_guard<CMutex> lock(cs_mrwPeerCache);
        LoadCachedMrwPeers(vPeers);
    }
    ASSERT_EQ(vPeers.size(), 1u);
    EXPECT_EQ(vPeers[0].addr, strAddr);

    // Another key through the same call is dialled (to a closed port).
    EXPECT_EQ(ConnectNodeMrwResolved(MrwAddressOf(0x21), "127.0.0.1:1", vchEnc), nullptr);
    EXPECT_EQ(MrwChurnSnapshot().nDialAttempts, 1);
}

} // namespace
