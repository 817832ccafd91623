/*
 * Spreads a batch of script checks over threads yet reports the failure a serial loop would meet
 * first. The threads draw indexes from one shared counter and lower one shared failure index, with
 * the caller working beside them until it joins them. The context's methods share a map from hash
 * to transaction, pointing into the context's own storage or at transactions the caller owns.
 */
#include "chain/blockconnect.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "chain/script.h"
#include "chain/transaction.h"

namespace {

// Below this many checks per thread, starting a thread costs more than it
// saves.
const size_t MIN_CHECKS_PER_THREAD = 16;
const unsigned int MAX_CHECK_THREADS = 16;

std::atomic<unsigned int> nValidationThreads(0);

} // namespace

bool CScriptCheck::operator()() const
{
    // An exception that left a worker thread would terminate the process, so it becomes a failed
    // check here.
    try {
        const CTxIn& txin = ptxTo->vin[nIn];
        return VerifyScript(txin.scriptSig, ptxFrom->vout[txin.prevout.n].scriptPubKey, *ptxTo, nIn, 0);
    } catch (const std::exception&) {
        return false;
    }
}

int RunScriptChecks(const std::vector<CScriptCheck>& vChecks, unsigned int nThreads)
{
    const size_t nNone = std::numeric_limits<size_t>::max();
    // Indexes go out in ascending order, so once one is taken, every lower one is already with
    // some thread, which finishes it before the join.
    std::atomic<size_t> nNext(0);
    std::atomic<size_t> nFirstFailure(nNone);

    auto work = [&]() {
        for (size_t i = nNext++; i < vChecks.size(); i = nNext++) {
            // Checks after a known failure cannot change the answer; those
            // before it still can.
            if (i > nFirstFailure.load())
                return;
            if (vChecks[i]())
                continue;
            // A failed exchange reloads nSeen, so the loop ends once i is stored or a lower index
            // is there: with 9 stored, a failure at 4 replaces it, but one at 12 does not.
            size_t nSeen = nFirstFailure.load();
            while (i < nSeen && !nFirstFailure.compare_exchange_weak(nSeen, i)) {
            }
        }
    };

    // Rounds up: 40 checks give (40 + 15) / 16 = 3 workers, two of them new threads. An empty list
    // gives 0, which the next line raises to 1 so that nWorkers - 1 cannot wrap.
    size_t nUseful = (vChecks.size() + MIN_CHECKS_PER_THREAD - 1) / MIN_CHECKS_PER_THREAD;
    size_t nWorkers = std::min<size_t>(std::max(1u, nThreads), std::max<size_t>(1, nUseful));
    std::vector<std::thread> vThreads;
    vThreads.reserve(nWorkers - 1);
    for (size_t i = 1; i < nWorkers; i++)
        vThreads.emplace_back(work);
    work();
    for (std::thread& thread : vThreads)
        thread.join();

    size_t nFailed = nFirstFailure.load();
    return nFailed == nNone ? -1 : static_cast<int>(nFailed);
}

unsigned int ValidationThreads()
{
    unsigned int nThreads = nValidationThreads.load();
    if (nThreads == 0)
        nThreads = std::thread::hardware_concurrency();
    return std::clamp(nThreads, 1u, MAX_CHECK_THREADS);
}

void SetValidationThreads(unsigned int nThreads)
{
    nValidationThreads = nThreads;
}

const CTransaction* CBlockConnectContext::FindTx(const uint256& hash) const
{
    auto it = mapTx.find(hash);
    return it == mapTx.end() ? nullptr : it->second;
}

const CTransaction* CBlockConnectContext::KeepTx(const uint256& hash, CTransaction&& tx)
{
    // Appending to a deque leaves its elements where they are, so pointers handed out earlier stay
    // valid; a vector could move them.
    vKept.push_back(std::move(tx));
    mapTx[hash] = &vKept.back();
    return &vKept.back();
}

void CBlockConnectContext::RememberBlockTx(const uint256& hash, const CTransaction* ptx)
{
    mapTx[hash] = ptx;
}
