/*
 * Checks how the clock offset is derived from the times that peers report. AddTimeData turns each
 * report into an offset from the mocked clock and adds it to samples that start with our own 0; at
 * odd counts from five on, the median may become the offset. The tests cover the 70-minute bound,
 * the cap on samples, repeated and tunnelled peers, and the log lines. Samples, offset, mock time
 * and fDebug are global, so the fixture resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "common/testutil.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timedata.h"

namespace {

const int64 NOW = 1800000000;
const char* const FAR_OFFSET_WARNING = "AddTimeData() : peers' median clock offset";

// Every test starts with no samples at a fixed clock and without /debug.
class TimeDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetTimeData();
        SetMockTime(NOW);
        fDebug = false;
        logWatch = CLogWatch();
    }
    void TearDown() override
    {
        ResetTimeData();
        // Zero turns the mock off, so later tests see the real clock again.
        SetMockTime(0);
        fDebug = false;
    }

    std::string Logged() const { return logWatch.Text(); }

    // Peers nFirstIp, nFirstIp + 1, … each reporting nPeerTime.
    static void AddPeers(unsigned int nFirstIp, int nCount, int64 nPeerTime, bool fInboundTunnel = false)
    {
        for (int i = 0; i < nCount; i++)
            AddTimeData(nFirstIp + static_cast<unsigned int>(i), nPeerTime, fInboundTunnel);
    }

    CLogWatch logWatch;
};

int Occurrences(const std::string& strText, const std::string& strWhat)
{
    int n = 0;
    // Moves on by one character after each match, so overlapping matches would count too.
    for (size_t nPos = strText.find(strWhat); nPos != std::string::npos; nPos = strText.find(strWhat, nPos + 1))
        n++;
    return n;
}

} // namespace

TEST_F(TimeDataTest, MedianOfOddSampleCountsBecomesTheOffset)
{
    AddTimeData(1, NOW + 100);
    AddTimeData(1, NOW + 999); // same peer again: ignored
    AddTimeData(2, NOW + 50);
    AddTimeData(3, NOW - 20);
    EXPECT_EQ(GetTimeOffset(), 0); // four samples with our own 0

    AddTimeData(4, NOW + 70); // five: 0, 100, 50, -20, 70 -> median 50
    EXPECT_EQ(GetTimeOffset(), 50);
    EXPECT_EQ(GetAdjustedTime(), NOW + 50);

    AddTimeData(5, NOW + 1000); // six: even, unchanged
    EXPECT_EQ(GetTimeOffset(), 50);

    AddTimeData(6, NOW + 2000); // seven: -20 0 50 70 100 1000 2000 -> 70
    EXPECT_EQ(GetTimeOffset(), 70);
}

TEST_F(TimeDataTest, AThousandAgreeingPeersMoveTheClockOnlyWithinSeventyMinutes)
{
    struct Case {
        const char* pszName;
        int64 nPeerTime;
        int64 nOffset; // the offset after 1,000 peers
    };
    // The bound is inclusive: exactly 70 minutes is adopted, one second more leaves the offset at
    // 0. The two extreme times check the arithmetic as well, since the smallest int64 minus NOW
    // does not fit in an int64.
    const Case vCases[] = {
        {"five minutes ahead", NOW + 5 * 60, 5 * 60},
        {"five minutes behind", NOW - 5 * 60, -5 * 60},
        {"seventy minutes ahead", NOW + MAX_TIME_ADJUSTMENT, MAX_TIME_ADJUSTMENT},
        {"seventy minutes behind", NOW - MAX_TIME_ADJUSTMENT, -MAX_TIME_ADJUSTMENT},
        {"a second past seventy minutes", NOW + MAX_TIME_ADJUSTMENT + 1, 0},
        {"two hours ahead", NOW + 2 * 3600, 0},
        {"two hours behind", NOW - 2 * 3600, 0},
        {"the latest time there is", std::numeric_limits<int64>::max(), 0},
        {"the earliest time there is", std::numeric_limits<int64>::min(), 0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // SetUp runs once for the whole test, so each case has to clear the samples of the one
        // before.
        ResetTimeData();
        AddPeers(1, 1000, c.nPeerTime);
        EXPECT_EQ(GetTimeOffset(), c.nOffset);
        EXPECT_EQ(GetTimeSampleCount(), MAX_TIME_SAMPLES);
    }
}

TEST_F(TimeDataTest, PeersPastTheCapAreIgnored)
{
    // One less than the cap, because our own 0 already takes a place.
    AddPeers(1, static_cast<int>(MAX_TIME_SAMPLES) - 1, NOW + 60);
    EXPECT_EQ(GetTimeSampleCount(), MAX_TIME_SAMPLES);
    EXPECT_EQ(GetTimeOffset(), 60);
    // Enough newcomers to outvote everyone, within the bound: not counted.
    AddPeers(100000, 1000, NOW - 30 * 60);
    EXPECT_EQ(GetTimeSampleCount(), MAX_TIME_SAMPLES);
    EXPECT_EQ(GetTimeOffset(), 60);
}

TEST_F(TimeDataTest, AFarMedianKeepsTheEarlierOffsetAndWarnsOnce)
{
    AddPeers(1, 4, NOW + 5 * 60); // 0 and four at +5 min
    EXPECT_EQ(GetTimeOffset(), 5 * 60);
    // Sorted, the eleven are 0, four times 300 and six times 7200, so the sixth is 7200. At seven
    // and nine samples the median was still 300.
    AddPeers(100, 6, NOW + 2 * 3600); // eleven samples, median +2 h
    EXPECT_EQ(GetTimeOffset(), 5 * 60);
    // Passes many more odd counts with a median out of bounds; the warning must still appear only
    // once.
    AddPeers(200, 100, NOW + 2 * 3600);
    EXPECT_EQ(GetTimeOffset(), 5 * 60);
    EXPECT_EQ(Occurrences(Logged(), FAR_OFFSET_WARNING), 1);
    EXPECT_NE(Logged().find("offset +120 minutes exceeds 70 minutes"), std::string::npos);
}

TEST_F(TimeDataTest, InboundTunnelSamplesAreIgnored)
{
    AddPeers(1, 10, NOW + 1000, true);
    // The one sample is our own.
    EXPECT_EQ(GetTimeSampleCount(), 1u);
    EXPECT_EQ(GetTimeOffset(), 0);
    // The same addresses arriving directly still count: the tunnel's were
    // not remembered.
    AddPeers(1, 4, NOW + 60);
    EXPECT_EQ(GetTimeSampleCount(), 5u);
    EXPECT_EQ(GetTimeOffset(), 60);
}

TEST_F(TimeDataTest, SamplesAreLoggedOnlyUnderNet)
{
    AddPeers(1, 4, NOW + 60);
    EXPECT_EQ(Logged(), "");

    fDebug = true;
    // The fixture's 0 and the four peers above make five samples, so this is the sixth; the even
    // count gives an Added line but no list.
    AddTimeData(0x0a000001, NOW - 120); // sixth sample, no median
    AddTimeData(0x0a000002, NOW + 60);  // seventh: the list
    const std::string strLogged = Logged();
    EXPECT_NE(strLogged.find("[net] Added time data, samples 6, ip 0a000001, offset -120 (-2 minutes)\n"),
              std::string::npos);
    // The list is sorted, and the fourth of its seven values, +60, is the median.
    EXPECT_NE(strLogged.find("[net] -120  +0  +60  +60  +60  +60  +60  |  nTimeOffset = +60  (+1 minutes)\n"),
              std::string::npos);
}

TEST(TimeData, MockTimeReplacesTheClock)
{
    SetMockTime(12345);
    EXPECT_EQ(GetTime(), 12345);
    SetMockTime(0);
    // A time in November 2023, far above the mocked 12345, so passing means the real clock is
    // back.
    EXPECT_GT(GetTime(), 1700000000);
}

TEST(TimeData, DateTimeStrFormat)
{
    // Fixes the time zone before formatting, so that the expected texts do not depend on the
    // machine; tzset() makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(DateTimeStr(1753315200), "07/24/25 00:00");
    EXPECT_EQ(DateTimeStr(0), "01/01/70 00:00");
}
