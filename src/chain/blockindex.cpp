#include "chain/blockindex.h"

#include <algorithm>
#include <vector>

#include "chain/chainstate.h"

bool CBlockIndex::OnBestChain() const
{
    return pNextOnChain != nullptr || this == pindexBest;
}

unsigned int CBlockIndex::GetMedianTimePast() const
{
    static const int MEDIAN_TIME_SPAN = 11;
    std::vector<unsigned int> vTimes;
    vTimes.reserve(MEDIAN_TIME_SPAN);
    for (const CBlockIndex* pindex = this; pindex && vTimes.size() < MEDIAN_TIME_SPAN; pindex = pindex->pprev)
        vTimes.push_back(pindex->nTime);
    std::sort(vTimes.begin(), vTimes.end());
    return vTimes[vTimes.size() / 2];
}
