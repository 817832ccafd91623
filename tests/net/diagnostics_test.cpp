// The health report, line by line, on a mock clock and hand-set counters.

#include <gtest/gtest.h>

#include <string>

#include "chain/chainstate.h"
#include "compat/sockaccount.h"
#include "core/timedata.h"
#include "net/churn.h"
#include "net/diagnostics.h"
#include "net/nettestutil.h"

namespace {

// Ages in the expected text are distances from this mocked now, so a time set to T0 - 75 always
// prints as 1m15s, however long the test takes.
const int64 T0 = 1800000000;

class DiagnosticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMockTime(T0);
        MrwChurnReset();
    }
    // The counters, the reporter and the node list are globals. HeaderLinesFollowTheState starts
    // by expecting zeros, no peers and no mining, so whatever a test sets has to be undone here.
    void TearDown() override
    {
        DeleteAllNodes();
        SetMinerThreadsReporter(nullptr);
        nBlocksReceived = 0;
        nBlocksWithoutParent = 0;
        nNodeStartTime = 0;
        SetMockTime(0);
    }
    // A plain substring search. Expected strings that carry the leading blanks and the closing
    // line break pin a whole line; shorter ones leave the rest of the line open.
    static bool Has(const std::string& strReport, const std::string& strLine)
    {
        return strReport.find(strLine) != std::string::npos;
    }
};

TEST(FormatAge, Table)
{
    // Each unit is tried at its edges. From an hour up the seconds are dropped, and hours never
    // roll over into days: 90061 s is 25h 1m 1s and prints as 25h01m. Only the negative age is
    // "never"; 0 is a real age.
    const std::pair<int64_t, const char*> vCases[] = {{-1, "never"},   {0, "0s"},       {59, "59s"},
                                                      {60, "1m00s"},   {61, "1m01s"},   {3599, "59m59s"},
                                                      {3600, "1h00m"}, {3661, "1h01m"}, {90061, "25h01m"}};
    for (const auto& c : vCases)
        EXPECT_EQ(FormatAge(c.first), c.second) << c.first;
}

TEST_F(DiagnosticsTest, HeaderLinesFollowTheState)
{
    std::string str = GetDiagnosticsText();
    EXPECT_EQ(str.compare(0, 26, "Marrowin node diagnostics\n"), 0);
    // A start time of 0 means not started, rather than an age counted from 1970.
    EXPECT_TRUE(Has(str, "  uptime            never\n"));
    EXPECT_TRUE(Has(str, "(no peer has said where it is)\n"));
    EXPECT_TRUE(Has(str, "  peers held        0  (0 inbound, 0 outbound)\n"));
    EXPECT_TRUE(Has(str, "  blocks received   0\n"));
    EXPECT_TRUE(Has(str, " mode, not mining\n"));

    // 3700 s is 1h 1m 40s, shown as 1h01m.
    nNodeStartTime = T0 - 3700;
    nBlocksReceived = 10;
    nBlocksWithoutParent = 3;
    SetMinerThreadsReporter([] { return 4; });
    str = GetDiagnosticsText();
    EXPECT_TRUE(Has(str, "  uptime            1h01m\n"));
    EXPECT_TRUE(Has(str, "  blocks received   10  (3 arrived without a parent, 30.0%)\n"));
    EXPECT_TRUE(Has(str, "  proof of work     light (256 MB cache) mode, mining on 4 thread(s), about 264 MB\n"));
}

TEST_F(DiagnosticsTest, PeersAndTheirLines)
{
    CNode* pnode = AddHandshakenPeer(7);
    pnode->nPeerHeight = 12;
    pnode->nLastRecvTime = T0 - 75;
    // Zero stands for no send yet, hence "never" in the row below.
    pnode->nLastSendTime = 0;
    pnode->strMeetingRelay = "relay.example:8434";
    std::string str = GetDiagnosticsText();
    EXPECT_TRUE(Has(str, "  peers held        1  (1 inbound, 0 outbound)\n"));
    EXPECT_TRUE(Has(str, "(peers report 12, "));
    EXPECT_TRUE(Has(str, "  127.0.0.7:18433              in       12       1m15s       never        0  relay.example:8434\n"))
        << str;
    // Fewer watched than held: the warning suffix.
    EXPECT_TRUE(Has(str, "   <-- NOT ALL PEERS ARE BEING READ\n"));
}

TEST_F(DiagnosticsTest, SocketAndChurnSections)
{
    // A handle that is not open: its close fails and is counted by code.
    const SOCKET hBogus = 1 << 20;
    MrwSocketTag(hBogus, 3);
    MrwCloseSocket(hBogus);
    // The second round under the same site and handle shows that equal codes add up in one entry,
    // x2.
    MrwSocketTag(hBogus, 3);
    MrwCloseSocket(hBogus);
    MrwChurnNoteDialAttempt("a.mrw", "r:1");
    MrwChurnNoteDialResult("a.mrw", "r:1", false);
    // The empty name is printed as "unknown". Received but not sent (true, false) is what counts
    // under "no send".
    MrwChurnNoteHandshakeTimeout("", "r:1", true, false);
    const std::string str = GetDiagnosticsText();
    EXPECT_TRUE(Has(str, "  rendezvous dial                 2        2        0             2            0\n")) << str;
    EXPECT_TRUE(Has(str, "  close failures by code\n  rendezvous dial          9 x2\n")) << str;
    EXPECT_FALSE(Has(str, "  nostr relay  ")) << "a site never opened has no row";
    EXPECT_TRUE(Has(str, "  outbound dials    1 attempts, 0 ok, 1 failed\n"));
    EXPECT_TRUE(Has(str, "  handshake grace   silent 0, no recv 0, no send 1\n"));
    EXPECT_TRUE(Has(str, "  last dial failure a.mrw via r:1\n"));
    EXPECT_TRUE(Has(str, "  last handshake    unknown via r:1 recv=1 send=0\n"));
}

} // namespace
