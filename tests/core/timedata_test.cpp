#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/timedata.h"

namespace {
const int64 NOW = 1800000000;
}

TEST(TimeData, MedianOfOddSampleCountsBecomesTheOffset)
{
    SetMockTime(NOW);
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
    SetMockTime(0);
}

TEST(TimeData, MockTimeReplacesTheClock)
{
    SetMockTime(12345);
    EXPECT_EQ(GetTime(), 12345);
    SetMockTime(0);
    EXPECT_GT(GetTime(), 1700000000);
}

TEST(TimeData, DateTimeStrFormat)
{
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(DateTimeStr(1753315200), "07/24/25 00:00");
    EXPECT_EQ(DateTimeStr(0), "01/01/70 00:00");
}
