/*
 * Supplies the clock, real or mocked, and a correction learned from peers. AddTimeData turns each
 * accepted peer time into an offset from GetTime(), and at certain sample counts stores the median
 * in nTimeOffset, which GetAdjustedTime adds to the clock. The two clock values are atomic so that
 * other threads can read them; the sample containers have no lock and rely on being used from one
 * thread.
 */
#include "core/timedata.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <set>
#include <vector>

#include "core/log.h"

namespace {
std::atomic<int64> nMockTime(0);
std::atomic<int64> nTimeOffset(0);
std::set<unsigned int> setKnown;
// Begins with one 0, this node's own clock, which takes part in the median like a peer's sample.
std::vector<int64> vTimeOffsets(1, 0);
bool fWarnedFarOffset = false;

// a - b, held at the int64 limits: a peer's nTime may be anything.
int64 SaturatingSub(int64 a, int64 b)
{
    // Only a negative b can overflow upwards and only a positive b downwards, so the sign of b
    // picks the limit: the largest int64 minus -1 stays at the largest int64.
    int64 nResult = 0;
    if (__builtin_sub_overflow(a, b, &nResult))
        return b < 0 ? std::numeric_limits<int64>::max() : std::numeric_limits<int64>::min();
    return nResult;
}
} // namespace

int64 GetTime()
{
    // Loaded once, so a reset to 0 between the test and the return cannot make this return 0.
    int64 nMock = nMockTime.load();
    if (nMock)
        return nMock;
    return static_cast<int64>(time(nullptr));
}

void SetMockTime(int64 nMockTimeIn)
{
    nMockTime.store(nMockTimeIn);
}

int64 GetAdjustedTime()
{
    return GetTime() + nTimeOffset.load();
}

int64 GetTimeOffset()
{
    return nTimeOffset.load();
}

void AddTimeData(unsigned int ip, int64 nTime, bool fInboundTunnel)
{
    if (fInboundTunnel)
        return;
    int64 nOffsetSample = SaturatingSub(nTime, GetTime());

    // Tested before the insert below, so setKnown stops growing together with the samples.
    if (vTimeOffsets.size() >= MAX_TIME_SAMPLES)
        return;
    if (!setKnown.insert(ip).second)
        return;

    vTimeOffsets.push_back(nOffsetSample);
    LogPrintCategory("net", "Added time data, samples %d, ip %08x, offset %+lld (%+lld minutes)\n",
                     static_cast<int>(vTimeOffsets.size()), ip, static_cast<long long>(nOffsetSample),
                     static_cast<long long>(nOffsetSample / 60));
    // An odd count has a single middle element. Sorted samples -5, 0, 10, 20, 30 give index 5 / 2
    // = 2, so the offset becomes 10 seconds. Sorting in place loses the order of arrival, which
    // nothing here uses.
    if (vTimeOffsets.size() >= 5 && vTimeOffsets.size() % 2 == 1) {
        std::sort(vTimeOffsets.begin(), vTimeOffsets.end());
        int64 nMedian = vTimeOffsets[vTimeOffsets.size() / 2];
        if (nMedian >= -MAX_TIME_ADJUSTMENT && nMedian <= MAX_TIME_ADJUSTMENT) {
            nTimeOffset.store(nMedian);
        } else if (!fWarnedFarOffset) {
            fWarnedFarOffset = true;
            OutputDebugStringF("AddTimeData() : peers' median clock offset %+lld minutes exceeds %lld minutes, not "
                               "applied; check this computer's date and time\n",
                               static_cast<long long>(nMedian / 60),
                               static_cast<long long>(MAX_TIME_ADJUSTMENT / 60));
        }
        if (LogAcceptsCategory("net")) {
            // One line: the log folds repeats of a call site, so a line
            // written piece by piece would lose pieces.
            std::string strSamples;
            for (int64 n : vTimeOffsets)
                strSamples += strprintf("%+lld  ", static_cast<long long>(n));
            LogPrintCategory("net", "%s|  nTimeOffset = %+lld  (%+lld minutes)\n", strSamples.c_str(),
                             static_cast<long long>(nTimeOffset.load()),
                             static_cast<long long>(nTimeOffset.load() / 60));
        }
    }
}

size_t GetTimeSampleCount()
{
    return vTimeOffsets.size();
}

void ResetTimeData()
{
    setKnown.clear();
    // Puts back this node's own 0 as well; an empty vector would shift the counts at which a
    // median is taken.
    vTimeOffsets.assign(1, 0);
    nTimeOffset.store(0);
    fWarnedFarOffset = false;
}

std::string DateTimeStr(int64 nTime)
{
    time_t t = static_cast<time_t>(nTime);
    struct tm tmLocal;
    // Fills the caller's struct rather than a shared static one, and returns null when the year
    // does not fit.
    if (!localtime_r(&t, &tmLocal))
        return "";
    char buf[64];
    if (strftime(buf, sizeof(buf), "%m/%d/%y %H:%M", &tmLocal) == 0)
        return "";
    return buf;
}
