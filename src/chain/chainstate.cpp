#include "chain/chainstate.h"

CCriticalSection cs_main;
std::map<uint256, std::unique_ptr<CBlockIndex>> mapBlockIndex;
CBlockIndex* pindexGenesisBlock = nullptr;
CBlockIndex* pindexBest = nullptr;
uint256 hashBestChain;
int nBestHeight = -1;
std::atomic<unsigned int> nTransactionsUpdated(0);
