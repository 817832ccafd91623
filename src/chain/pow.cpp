/*
 * Hashes with RandomX and judges results against a block's target. One cache with a light machine
 * is built on first use and serves RandomXPoWHash under a lock. The dataset is built from that
 * cache on request, and miner machines created afterwards run on it. Machines handed to callers
 * are used without a lock, so each thread needs its own. The difficulty functions share none of
 * this state: they turn nBits into a target, an amount of work or the next block's nBits.
 */
#include "chain/pow.h"

#include <atomic>
#include <mutex>
#include <randomx.h>
#include <thread>
#include <vector>

#include "chain/blockindex.h"
#include "chain/chainparams.h"
#include "compat/sync.h"
#include "core/bignum.h"
#include "core/handle.h"
#include "core/log.h"

// Seeds the cache, so changing one byte changes the hashes and with them which existing blocks
// pass.
const char RANDOMX_KEY[] = "Marrowin/RandomX/v1/one CPU one vote";
static_assert(sizeof(RANDOMX_KEY) - 1 == RANDOMX_KEY_SIZE, "the RandomX key is 36 bytes");

namespace {

// A RandomX cache for one key with one light-mode machine on it, made with
// the library's recommended flags, falling back to none when the cache
// cannot be allocated with them.
using CachePtr = std::unique_ptr<randomx_cache, FreeWith<randomx_release_cache>>;

struct RandomXLight {
    randomx_flags flags = RANDOMX_FLAG_DEFAULT;
    // The machine goes before the cache it hashes on.
    CachePtr pcache;
    MinerVMPtr pvm;

    // Reports failure through null members: no pcache means the cache could not be allocated,
    // pcache without pvm that the machine could not be made.
    RandomXLight(const void* pKey, size_t nKeySize)
    {
        flags = randomx_get_flags();
        pcache.reset(randomx_alloc_cache(flags));
        if (!pcache) {
            // The machine below is created with these flags, so they must match what the cache was
            // finally allocated with.
            flags = RANDOMX_FLAG_DEFAULT;
            pcache.reset(randomx_alloc_cache(flags));
        }
        if (!pcache)
            return;
        randomx_init_cache(pcache.get(), pKey, nKeySize);
        pvm.reset(randomx_create_vm(flags, pcache.get(), nullptr));
    }

    // All ones (passes no target) when the machine does not exist.
    uint256 Hash(const void* pData, size_t nLen) const
    {
        uint256 hash;
        if (!pvm)
            return ~hash;
        randomx_calculate_hash(pvm.get(), pData, nLen, hash.begin());
        return hash;
    }
};

} // namespace

struct CRandomXLightHasher::Impl : RandomXLight {
    using RandomXLight::RandomXLight;
};

CRandomXLightHasher::CRandomXLightHasher(const void* pKey, size_t nKeySize)
    : pimpl(std::make_unique<Impl>(pKey, nKeySize))
{
}

CRandomXLightHasher::~CRandomXLightHasher() = default;

bool CRandomXLightHasher::IsValid() const
{
    return pimpl->pvm != nullptr;
}

// Takes no lock although hashing changes the machine's state, so two threads must not use one
// hasher at once.
uint256 CRandomXLightHasher::Hash(const void* pData, size_t nLen)
{
    return pimpl->Hash(pData, nLen);
}

namespace {

// Process-wide RandomX state. g_pVerifier (cache and verification machine)
// is created once under cs_randomxInit and then only read; cs_randomxVerify serialises
// its machine; cs_randomxDataset guards building the dataset.
CMutex cs_randomxInit(ELock::cs_randomxInit);
std::unique_ptr<RandomXLight> g_pVerifier;
std::atomic<bool> g_fInit(false);
CMutex cs_randomxVerify(ELock::cs_randomxVerify);

CMutex cs_randomxDataset(ELock::cs_randomxDataset);
// Never freed: miner threads may still hash on it while the process exits.
randomx_dataset* g_dataset = nullptr;
std::atomic<bool> g_fFast(false);

// Writes only nCount items from nStart on, so threads given separate ranges need no lock between
// them.
void InitDatasetRange(randomx_cache* pcache, unsigned long nStart, unsigned long nCount)
{
    randomx_init_dataset(g_dataset, pcache, nStart, nCount);
}

} // namespace

bool RandomXInit()
{
    if (g_fInit)
        return true;
    std::lock_guard<CMutex> lock(cs_randomxInit);
    // Another thread may have finished the set-up while this one waited for the lock.
    if (g_fInit)
        return true;
    auto pVerifier = std::make_unique<RandomXLight>(RANDOMX_KEY, RANDOMX_KEY_SIZE);
    if (!pVerifier->pcache)
        return error("RandomX: failed to allocate cache (256 MB)");
    if (!pVerifier->pvm)
        return error("RandomX: failed to create verification VM");
    int nFlags = pVerifier->flags;
    g_pVerifier = std::move(pVerifier);
    // Set last: a thread that sees it true skips the lock and uses g_pVerifier at once.
    g_fInit = true;
    OutputDebugStringF("RandomX: initialized (cache 256 MB, flags=%d)\n", nFlags);
    return true;
}

uint256 RandomXPoWHash(const void* pData, size_t nLen)
{
    if (!RandomXInit())
        return ~uint256(0);
    std::lock_guard<CMutex> lock(cs_randomxVerify);
    return g_pVerifier->Hash(pData, nLen);
}

bool RandomXInitDataset(int nThreads)
{
    if (!RandomXInit())
        return false;
    std::lock_guard<CMutex> lock(cs_randomxDataset);
    // A second caller waits for the first one's build at the lock, then finds it done here.
    if (g_fFast)
        return true;

    randomx_flags flags = g_pVerifier->flags | RANDOMX_FLAG_FULL_MEM;
    g_dataset = randomx_alloc_dataset(flags);
    if (!g_dataset) {
        OutputDebugStringF("RandomX: not enough memory for the 2 GB dataset, staying in light mode\n");
        return false;
    }

    if (nThreads <= 0)
        nThreads = 1;
    OutputDebugStringF("RandomX: initializing ~2 GB dataset with %d threads...\n", nThreads);
    unsigned long nItems = randomx_dataset_item_count();
    unsigned long nPerThread = nItems / nThreads;
    randomx_cache* pcache = g_pVerifier->pcache.get();
    std::vector<std::thread> vWorkers;
    for (int i = 0; i < nThreads; i++) {
        unsigned long nStart = i * nPerThread;
        // The last thread also takes the remainder: 10 items over 3 threads split into 3, 3 and 4.
        unsigned long nCount = (i == nThreads - 1) ? nItems - nStart : nPerThread;
        vWorkers.emplace_back(InitDatasetRange, pcache, nStart, nCount);
    }
    for (std::thread& worker : vWorkers)
        worker.join();

    // Set only after the joins, because RandomXCreateMinerVM reads it without the lock and must
    // not get a half-filled dataset.
    g_fFast = true;
    OutputDebugStringF("RandomX: dataset ready (fast mode active)\n");
    return true;
}

bool RandomXFastReady()
{
    return g_fFast;
}

// The mode is fixed at creation: a machine made before the dataset is ready stays in light mode,
// slower but with the same hashes. The caller frees it with RandomXDestroyMinerVM.
randomx_vm* RandomXCreateMinerVM()
{
    if (!RandomXInit())
        return nullptr;
    randomx_flags flags = g_pVerifier->flags;
    randomx_vm* pvm = nullptr;
    if (g_fFast)
        pvm = randomx_create_vm(flags | RANDOMX_FLAG_FULL_MEM, nullptr, g_dataset);
    else
        pvm = randomx_create_vm(flags, g_pVerifier->pcache.get(), nullptr);
    if (!pvm)
        error("RandomX: failed to create miner VM");
    return pvm;
}

// Uses light mode even when the dataset is ready. Having its own machine on the shared, read-only
// cache, a caller can verify without waiting for cs_randomxVerify.
randomx_vm* RandomXCreateVerifierVM()
{
    if (!RandomXInit())
        return nullptr;
    randomx_vm* pvm = randomx_create_vm(g_pVerifier->flags, g_pVerifier->pcache.get(), nullptr);
    if (!pvm)
        error("RandomX: failed to create verification VM");
    return pvm;
}

void RandomXDestroyMinerVM(randomx_vm* pvm)
{
    if (pvm)
        randomx_destroy_vm(pvm);
}

uint256 RandomXHashWithVM(randomx_vm* pvm, const void* pData, size_t nLen)
{
    uint256 hash;
    if (!pvm)
        return hash;
    randomx_calculate_hash(pvm, pData, nLen, hash.begin());
    return hash;
}

bool CheckProofOfWork(const uint256& hashPoW, unsigned int nBits)
{
    CBigNum bnTarget;
    bnTarget.SetCompact(nBits);
    // Without the upper bound a block could name a target so easy that nearly any hash meets it.
    if (bnTarget <= CBigNum(0) || bnTarget > bnProofOfWorkLimit)
        return false;
    return CBigNum(hashPoW) <= bnTarget;
}

// The expected number of hashes to meet the target: target + 1 of the 2^256 possible values pass.
// A target of 2^255 - 1 gives 2. Targets of zero or below count as no work, which also keeps the
// divisor above zero.
uint256 GetBlockWork(unsigned int nBits)
{
    CBigNum bnTarget;
    bnTarget.SetCompact(nBits);
    if (bnTarget <= CBigNum(0))
        return 0;
    return ((CBigNum(1) << 256) / (bnTarget + CBigNum(1))).getuint256();
}

unsigned int GetNextWorkRequired(const CBlockIndex* pindexLast)
{
    const unsigned int nLimitBits = bnProofOfWorkLimit.GetCompact();
    if (pindexLast == nullptr || !fRetargeting)
        return nLimitBits;

    // The new block's height is nHeight + 1; only multiples of the interval change the target.
    if ((pindexLast->nHeight + 1) % RETARGET_INTERVAL != 0)
        return pindexLast->nBits;

    const CBlockIndex* pindexFirst = pindexLast;
    // Goes back to the first block of the closing interval. With an interval of 10 and a last
    // height of 9, nine steps reach height 0, so the span covers nine gaps between blocks.
    for (int i = 0; pindexFirst && i < RETARGET_INTERVAL - 1; i++)
        pindexFirst = pindexFirst->pprev;
    if (!pindexFirst)
        return pindexLast->nBits;

    // Unsigned on purpose: a first time after the last counts as a huge span
    // and is clamped to the longest.
    uint32_t nSpan = pindexLast->nTime - pindexFirst->nTime;
    bool fLog = LogAcceptsCategory("net");
    if (fLog)
        OutputDebugStringF("  nActualTimespan = %d  before bounds\n", static_cast<int>(nSpan));
    int64 nActualTimespan = nSpan;
    // The clamps let one retarget change the target by at most a factor of four either way.
    if (nActualTimespan > TARGET_TIMESPAN * 4)
        nActualTimespan = TARGET_TIMESPAN * 4;
    if (nActualTimespan < TARGET_TIMESPAN / 4)
        nActualTimespan = TARGET_TIMESPAN / 4;

    CBigNum bnOld;
    bnOld.SetCompact(pindexLast->nBits);
    // Multiplying first keeps the precision of the integer division. An interval that took twice
    // TARGET_TIMESPAN doubles the target, halving the work per block.
    CBigNum bnNew = bnOld * CBigNum(nActualTimespan) / CBigNum(TARGET_TIMESPAN);
    if (bnNew > bnProofOfWorkLimit)
        bnNew = bnProofOfWorkLimit;

    if (fLog) {
        OutputDebugStringF("\n\n\nGetNextWorkRequired RETARGET *****\n");
        OutputDebugStringF("nTargetTimespan = %d    nActualTimespan = %d\n", static_cast<int>(TARGET_TIMESPAN),
                           static_cast<int>(nActualTimespan));
        OutputDebugStringF("Before: %08x  %s\n", pindexLast->nBits, bnOld.getuint256().ToString().c_str());
        OutputDebugStringF("After:  %08x  %s\n", bnNew.GetCompact(), bnNew.getuint256().ToString().c_str());
    }
    // The compact form keeps only the leading digits, and the next retarget starts from this
    // rounded value, not from bnNew.
    return bnNew.GetCompact();
}
