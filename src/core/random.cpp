/*
 * Draws random values from OpenSSL's generator and stirs extra seed material into it. GetRand and
 * GetRandHash both draw through GetRandBytes, so a generator failure reaches their callers as an
 * exception, never as a weak value.
 */
#include "core/random.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdexcept>
#include <vector>

#include "compat/platform.h"
#include "core/cleanse.h"
#include "core/log.h"
#include "core/timedata.h"

namespace {

std::atomic<int64> nLastPerfmon(0);
const int64 PERFMON_INTERVAL_SECONDS = 300;
const size_t PERFMON_BUFFER_BYTES = 250000;

} // namespace

void GetRandBytes(unsigned char* pch, size_t n)
{
    if (RAND_bytes(pch, static_cast<int>(n)) != 1)
        throw std::runtime_error("GetRandBytes() : RAND_bytes failed");
}

uint64 GetRand(uint64 nMax)
{
    if (nMax == 0)
        return 0;
    // For nMax 10 the remainder is 5, so the six highest 64-bit values are redrawn and each digit
    // stays equally likely.
    const uint64 nRange = UINT64_MAX - (UINT64_MAX % nMax);
    uint64 nRand = 0;
    do {
        GetRandBytes(reinterpret_cast<unsigned char*>(&nRand), sizeof(nRand));
    } while (nRand >= nRange);
    return nRand % nMax;
}

uint256 GetRandHash()
{
    uint256 hash;
    GetRandBytes(hash.begin(), hash.size());
    return hash;
}

void RandAddSeed(bool fPerfmon)
{
    int64 nCounter = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    RAND_add(&nCounter, sizeof(nCounter), 1.5);
    memory_cleanse(&nCounter, sizeof(nCounter));

    int64 nNow = GetTime();
    if (!fPerfmon && nNow < nLastPerfmon.load() + PERFMON_INTERVAL_SECONDS)
        return;
    // Stored before the counters are read, so an empty read also waits out the interval.
    nLastPerfmon.store(nNow);

    std::vector<unsigned char> vData(PERFMON_BUFFER_BYTES, 0);
    size_t nSize = ReadPerformanceData(vData.data(), vData.size());
    if (nSize == 0)
        return;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(vData.data(), nSize, digest);
    // Credits one byte of entropy per 500 bytes read, capped at the digest's 32: 4,000 bytes count
    // as 8.
    RAND_add(digest, sizeof(digest), std::min<double>(sizeof(digest), nSize / 500.0));
    memory_cleanse(digest, sizeof(digest));
    memory_cleanse(vData.data(), vData.size());
    OutputDebugStringF("RandAddSeed() got %lu bytes of performance data\n", static_cast<unsigned long>(nSize));
}
