// The solo miner: threads that build a block on the tip from the memory pool,
// search its nonce with RandomX, and hand a solved block to the chain.
//
// What a thread does follows nMineMode: solo mining (1) runs the loop here;
// relay (0) and pool operator (2) return at once. Threads run at the lowest
// priority and hash without locks; they take cs_main (then
// cs_mapTransactions) only to build a template and to hand over a block.
// Each thread owns its RandomX machine; the dataset is shared.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "chain/block.h"
#include "compat/sync.h"
#include "core/bignum.h"

class CBlockIndex;

extern CCriticalSection cs_nMinersRunning;
// Miner threads running now, guarded by cs_nMinersRunning.
extern int nMinersRunning;

// Starts MinerThreadCount() threads; returns how many started. Each is in
// nMinersRunning before this returns.
int StartMinerThreads();

// Miner threads still running (takes cs_nMinersRunning).
int MinersRunning();

// A thread's body: HaldrunMiner(nThread), then its count taken back (the
// start counted it).
void ThreadHaldrunMiner(int nThread);

// The mining loop of one thread; true when it stops.
bool HaldrunMiner(int nThread);

// A block on the current tip: a coinbase paying the subsidy and the fees to
// vchPubKey, with its height, nBits and bnExtraNonce (incremented first) in
// its script, then what the memory pool offers that connects, within the
// block's byte and signature-operation caps. pindexPrevRet is the tip it
// builds on (null before the genesis block). The header is filled but for
// the nonce. Takes cs_main and cs_mapTransactions.
std::unique_ptr<CBlock> CreateNewBlock(const std::vector<unsigned char>& vchPubKey, CBigNum& bnExtraNonce,
                                       const CBlockIndex*& pindexPrevRet);

// The proof-of-work hash of 80 header bytes.
typedef std::function<uint256(const unsigned char* pchHeader)> PoWHashFn;

// One attempt's nonce search over block, which builds on pindexPrev. It ends
// early, checked every 256 nonces, when the node shuts down, mining is
// switched off, the nonce wraps, the tip moves, or the memory pool changed
// and the attempt is over a minute old; the header's time is refreshed at
// each check.
class CMinerAttempt
{
public:
    CMinerAttempt(CBlock& blockIn, const CBlockIndex* pindexPrevIn, PoWHashFn fnHashIn);

    // Searches from nonce 1; true with block.nNonce set when the hash meets
    // the target, false when the attempt ended.
    bool Run();
    // Hashes computed so far (any thread may read it).
    uint64 HashesDone() const { return nHashesDone.load(); }
    // The hash that met the target, after Run returned true.
    const uint256& FoundHash() const { return hashFound; }

private:
    bool MustEnd(unsigned int nNonce) const;

    CBlock& block;
    const CBlockIndex* const pindexPrev;
    const PoWHashFn fnHash;
    const unsigned int nTransactionsUpdatedAtStart;
    const int64 nStartTime;
    std::atomic<uint64> nHashesDone{0};
    uint256 hashFound;
};

// Hands a block solved on pindexPrev to the chain, unless the tip moved on
// meanwhile (the block is then dropped, logged). On handing it over, the
// thread's key is replaced with a fresh pool key. Takes cs_main.
void SubmitFoundBlock(std::unique_ptr<CBlock> pblock, const CBlockIndex* pindexPrev, int nThread,
                      std::vector<unsigned char>& vchPubKey);
