#include "core/timedata.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <set>
#include <vector>

#include "core/log.h"

namespace {
std::atomic<int64> nMockTime(0);
std::atomic<int64> nTimeOffset(0);
std::set<unsigned int> setKnown;
std::vector<int64> vTimeOffsets(1, 0);
} // namespace

int64 GetTime()
{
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

void AddTimeData(unsigned int ip, int64 nTime)
{
    int64 nOffsetSample = nTime - GetTime();

    if (!setKnown.insert(ip).second)
        return;

    vTimeOffsets.push_back(nOffsetSample);
    OutputDebugStringF("Added time data, samples %d, ip %08x, offset %+lld (%+lld minutes)\n",
                       static_cast<int>(vTimeOffsets.size()), ip, static_cast<long long>(nOffsetSample),
                       static_cast<long long>(nOffsetSample / 60));
    if (vTimeOffsets.size() >= 5 && vTimeOffsets.size() % 2 == 1) {
        std::sort(vTimeOffsets.begin(), vTimeOffsets.end());
        int64 nMedian = vTimeOffsets[vTimeOffsets.size() / 2];
        nTimeOffset.store(nMedian);
        for (int64 n : vTimeOffsets)
            OutputDebugStringF("%+lld  ", static_cast<long long>(n));
        OutputDebugStringF("|  nTimeOffset = %+lld  (%+lld minutes)\n", static_cast<long long>(nMedian),
                           static_cast<long long>(nMedian / 60));
    }
}

std::string DateTimeStr(int64 nTime)
{
    time_t t = static_cast<time_t>(nTime);
    struct tm tmLocal;
    if (!localtime_r(&t, &tmLocal))
        return "";
    char buf[64];
    if (strftime(buf, sizeof(buf), "%m/%d/%y %H:%M", &tmLocal) == 0)
        return "";
    return buf;
}
