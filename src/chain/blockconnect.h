// What the transactions of one block share while the block is connected:
// the transactions its inputs spend, each read once, and the signature checks
// of all its inputs, which run together on every core once every other check
// of the block has passed. Used by one thread (the one holding cs_main) while
// the block connects; the checks themselves run on worker threads that only
// read.
//
// A loose transaction on its way into the memory pool uses one too (with no
// block): its checks are collected with copies of what they spend, so they
// can run after cs_main is released.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "core/types.h"
#include "core/uint256.h"

class CBlockIndex;
class CTransaction;

// One input's script check: input nIn of *ptxTo against the output of
// *ptxFrom it spends. The caller has made sure that *ptxFrom is the
// transaction the input names (its hash) and that the output exists. Both
// must outlive the check.
struct CScriptCheck {
    const CTransaction* ptxFrom = nullptr;
    const CTransaction* ptxTo = nullptr;
    unsigned int nIn = 0;

    // VerifyScript; an exception counts as a failure.
    bool operator()() const;
};

// Runs every check on up to nThreads threads (the calling one included).
// Returns the index of the first failing check in vChecks' order, exactly as
// a serial run would find it, or -1 when every check passes. Checks after a
// known failure are skipped.
int RunScriptChecks(const std::vector<CScriptCheck>& vChecks, unsigned int nThreads);

// Threads for checks that run on every core: one per core unless set.
unsigned int ValidationThreads();
// Sets that number; 0 goes back to one per core. For measurements that
// compare against a single thread.
void SetValidationThreads(unsigned int nThreads);

class CBlockConnectContext
{
public:
    explicit CBlockConnectContext(const CBlockIndex* pindexBlockIn) : pindexBlock(pindexBlockIn) {}
    CBlockConnectContext(const CBlockConnectContext&) = delete;
    CBlockConnectContext& operator=(const CBlockConnectContext&) = delete;

    // The block being connected; null for a loose transaction, which the
    // block after the best one would hold.
    const CBlockIndex* const pindexBlock;

    // A transaction seen before in this block, or read for an earlier input;
    // null when unknown. Pointers stay valid while the context lives.
    const CTransaction* FindTx(const uint256& hash) const;
    // Keeps a transaction read from disk and returns where it now lives.
    const CTransaction* KeepTx(const uint256& hash, CTransaction&& tx);
    // Remembers a transaction of the block itself, which outlives the
    // context (not copied).
    void RememberBlockTx(const uint256& hash, const CTransaction* ptx);

    // Signature checks waiting for the rest of the block to pass.
    std::vector<CScriptCheck> vChecks;
    // What those checks may cost at most, over every transaction connected
    // with this context: signature operations (GetSigOpBound of unlocking
    // and spent scripts) and the bytes their signature hashes may hash.
    uint64 nSigOps = 0;
    uint64 nSigHashBytes = 0;
    // Set when a transaction the index names could not be read back: the
    // store failed, not the block.
    bool fStorageFailed = false;
    // Set when a transaction was refused for what it carries itself (an
    // output index or value out of range, more out than in, a limit), not
    // for what the chain holds now (a missing, spent or young input).
    bool fInvalid = false;

private:
    std::map<uint256, const CTransaction*> mapTx;
    std::deque<CTransaction> vKept;
};
