#include "chain/chainstate.h"

CCriticalSection cs_main;
std::map<uint256, std::unique_ptr<CBlockIndex>> mapBlockIndex;
CBlockIndex* pindexGenesisBlock = nullptr;
CBlockIndex* pindexBest = nullptr;
uint256 hashBestChain;
int nBestHeight = -1;
std::atomic<unsigned int> nTransactionsUpdated(0);

CBlockIndex* InsertBlockIndex(const uint256& hash)
{
    if (hash == 0)
        return nullptr;
    auto it = mapBlockIndex.find(hash);
    if (it != mapBlockIndex.end())
        return it->second.get();
    it = mapBlockIndex.emplace(hash, std::make_unique<CBlockIndex>()).first;
    it->second->pBlockHash = &it->first;
    return it->second.get();
}
