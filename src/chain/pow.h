// Proof of work: the RandomX hash of a block's 80 header bytes must not
// exceed the target encoded in its nBits; and the difficulty rule that says
// which nBits the next block must carry.
//
// The process keeps one RandomX cache (256 MB, initialised once with the
// chain's key) with one light-mode machine for every check, serialised by a
// lock, and optionally the full dataset (about 2 GB) for fast mining. Each
// miner thread owns its own machine. Nothing is ever rebuilt: the key never
// changes.
#pragma once

#include <cstddef>
#include <memory>

#include "core/handle.h"
#include "core/uint256.h"

struct randomx_vm;
class CBlockIndex;

// The key every node hashes with: product, algorithm, version tag and motto.
extern const char RANDOMX_KEY[];
static const size_t RANDOMX_KEY_SIZE = 36;

// Allocates and initialises the cache and the verification machine once;
// true when they exist. Logs and returns false when memory is short.
bool RandomXInit();

// RandomX hash of len bytes on the shared verification machine (any thread).
// Initialises first when needed; when that fails the result is all ones,
// which passes no target.
uint256 RandomXPoWHash(const void* pData, size_t nLen);

// Builds the full dataset once, split over nThreads workers (at least one).
// True when fast mode is active (also on later calls); false when memory is
// short, which leaves the node in light mode.
bool RandomXInitDataset(int nThreads);
bool RandomXFastReady();

// A new machine for one miner thread: on the dataset when fast mode is
// active, otherwise light on the shared cache. Null when initialisation
// failed (logged). The caller owns it (MinerVMPtr) and uses it from one
// thread at a time; machines made before the dataset was ready stay light.
randomx_vm* RandomXCreateMinerVM();
void RandomXDestroyMinerVM(randomx_vm* pvm);

// A light-mode machine on the shared cache, for a thread that verifies
// blocks next to others (the start-up re-check). Null when it cannot be made
// (logged). The caller owns it (MinerVMPtr) and uses it from one thread.
randomx_vm* RandomXCreateVerifierVM();

typedef std::unique_ptr<randomx_vm, FreeWith<RandomXDestroyMinerVM>> MinerVMPtr;

// The hash on a miner's or verifier's own machine, without locks; zero (which
// meets every target) for a null machine, so callers check it first.
uint256 RandomXHashWithVM(randomx_vm* pvm, const void* pData, size_t nLen);

// True when hashPoW meets the target of nBits; a target above
// bnProofOfWorkLimit (or not positive) is refused before any comparison.
bool CheckProofOfWork(const uint256& hashPoW, unsigned int nBits);

// The work a block with nBits stands for: the expected number of hashes to
// meet its target, 2^256 / (target + 1); zero for a target that is not
// positive. The best chain is the one whose blocks sum to the most.
uint256 GetBlockWork(unsigned int nBits);

// The nBits the block after pindexLast must carry (pindexLast null: the
// genesis block).
unsigned int GetNextWorkRequired(const CBlockIndex* pindexLast);

// One light-mode RandomX cache and machine for an arbitrary key, created the
// same way as the process-wide verifier. For known-answer checks of other
// keys; the chain itself only uses RANDOMX_KEY through the functions above.
class CRandomXLightHasher
{
public:
    CRandomXLightHasher(const void* pKey, size_t nKeySize);
    ~CRandomXLightHasher();
    CRandomXLightHasher(const CRandomXLightHasher&) = delete;
    CRandomXLightHasher& operator=(const CRandomXLightHasher&) = delete;

    bool IsValid() const;
    uint256 Hash(const void* pData, size_t nLen);

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};
