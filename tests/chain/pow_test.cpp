/*
 * Checks the proof-of-work rules from three sides: RandomX hashes against stored vectors and
 * between hashing routes, the pass/fail edge of a compact target, and the next target computed
 * from block times. For the last, Times builds the timestamps, CIndexChain links them into index
 * entries, and GetNextWorkRequired runs on the tip, with Scaled giving most of the expected
 * results. SelectChainParams switches global state, including bnProofOfWorkLimit, so the retarget
 * tests select their chain before computing anything.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "chain/blockindex.h"
#include "chain/chainparams.h"
#include "chain/pow.h"
#include "core/strencodings.h"

namespace {

struct RandomXVector {
    std::string strKey, strInput, strHash;
};

std::vector<RandomXVector> LoadRandomXVectors()
{
    // If the file can't be opened, the parser throws on the empty stream, so the calling test
    // fails instead of passing with no vectors.
    std::ifstream file(std::string(MARROWIN_TEST_DATA_DIR) + "/randomx-vectors.json");
    nlohmann::json j = nlohmann::json::parse(file);
    std::vector<RandomXVector> v;
    for (const auto& item : j)
        v.push_back({item["key"], item["input"], item["hash"]});
    return v;
}

// A synthetic chain of index entries, nTime given per block.
class CIndexChain
{
public:
    // The index in vTimes is the block's height. vTimes must not be empty if Tip() is called,
    // since back() on an empty vector is undefined.
    CIndexChain(const std::vector<unsigned int>& vTimes, unsigned int nBits)
    {
        for (size_t i = 0; i < vTimes.size(); i++) {
            auto pindex = std::make_unique<CBlockIndex>();
            pindex->nHeight = static_cast<int>(i);
            pindex->nTime = vTimes[i];
            pindex->nBits = nBits;
            // The raw pointer stays valid while vIndex grows: reallocation moves the unique_ptrs,
            // not the entries they own.
            pindex->pprev = vIndex.empty() ? nullptr : vIndex.back().get();
            vIndex.push_back(std::move(pindex));
        }
    }
    const CBlockIndex* Tip() const { return vIndex.back().get(); }

private:
    std::vector<std::unique_ptr<CBlockIndex>> vIndex;
};

// nBlocks block times 120 s apart, with the span of the last 30-block
// window (its first to its last block) set to nWindowSpan.
std::vector<unsigned int> Times(int nBlocks, unsigned int nWindowSpan)
{
    std::vector<unsigned int> v;
    for (int i = 0; i < nBlocks; i++)
        v.push_back(1000000 + 120 * i);
    // Only the last time is moved. With 30 blocks it becomes v[0] + span, with 60 it becomes v[30]
    // + span; below 30 blocks the span is ignored. Unsigned wraparound lets a span of -100 put the
    // last block 100 s before the first.
    if (nBlocks >= RETARGET_INTERVAL)
        v.back() = v[nBlocks - RETARGET_INTERVAL] + nWindowSpan;
    return v;
}

unsigned int Scaled(unsigned int nBits, int64 nNumerator, int64 nDenominator)
{
    CBigNum bn;
    bn.SetCompact(nBits);
    // Multiplying first keeps the precision that integer division would drop. For 0x1d00ffff and
    // 900/3600 the target is quartered, giving 0x1c3fffc0.
    bn = bn * CBigNum(nNumerator) / CBigNum(nDenominator);
    if (bn > bnProofOfWorkLimit)
        bn = bnProofOfWorkLimit;
    return bn.GetCompact();
}

} // namespace

TEST(RandomX, KeyIsThirtySixBytesInFourParts)
{
    std::string strKey(RANDOMX_KEY);
    EXPECT_EQ(strKey.size(), 36u);
    EXPECT_EQ(std::count(strKey.begin(), strKey.end(), '/'), 3);
    EXPECT_EQ(strKey.rfind("Marrowin/RandomX/", 0), 0u);
}

TEST(RandomX, PublishedKnownAnswers)
{
    std::vector<RandomXVector> vVectors = LoadRandomXVectors();
    ASSERT_EQ(vVectors.size(), 4u);
    std::unique_ptr<CRandomXLightHasher> pHasher;
    std::string strCurrentKey;
    for (const RandomXVector& v : vVectors) {
        SCOPED_TRACE(v.strInput);
        // Consecutive vectors with the same key share one hasher; it is rebuilt only when the key
        // changes.
        if (v.strKey != strCurrentKey) {
            pHasher = std::make_unique<CRandomXLightHasher>(v.strKey.data(), v.strKey.size());
            strCurrentKey = v.strKey;
        }
        ASSERT_TRUE(pHasher->IsValid());
        uint256 hash = pHasher->Hash(v.strInput.data(), v.strInput.size());
        EXPECT_EQ(HexStr(hash.begin(), hash.end()), v.strHash);
    }
}

TEST(RandomX, VerifierAndMinerMachinesAgree)
{
    ASSERT_TRUE(RandomXInit());
    // A repeated call must also report success.
    ASSERT_TRUE(RandomXInit());
    const std::string strHeader(80, 'h');
    uint256 hash = RandomXPoWHash(strHeader.data(), strHeader.size());

    CRandomXLightHasher hasher(RANDOMX_KEY, RANDOMX_KEY_SIZE);
    EXPECT_EQ(hasher.Hash(strHeader.data(), strHeader.size()), hash);

    MinerVMPtr pvm(RandomXCreateMinerVM());
    ASSERT_TRUE(pvm);
    EXPECT_EQ(RandomXHashWithVM(pvm.get(), strHeader.data(), strHeader.size()), hash);
    EXPECT_EQ(RandomXHashWithVM(nullptr, strHeader.data(), strHeader.size()), uint256(0));
    EXPECT_FALSE(RandomXFastReady());
}

TEST(ProofOfWork, TargetBoundary)
{
    for (unsigned int nBits : {0x1d00ffffu, 0x1f0fffffu, 0x1c123456u}) {
        SCOPED_TRACE(nBits);
        CBigNum bnTarget;
        bnTarget.SetCompact(nBits);
        uint256 hashTarget = bnTarget.getuint256();
        EXPECT_TRUE(CheckProofOfWork(hashTarget, nBits)); // equal passes
        EXPECT_TRUE(CheckProofOfWork(hashTarget - uint256(1), nBits));
        EXPECT_FALSE(CheckProofOfWork(hashTarget + uint256(1), nBits));
    }
    // Targets above the limit, zero or negative are refused outright.
    EXPECT_FALSE(CheckProofOfWork(uint256(0), 0x1f100000));
    // Hash 0 equals a zero target, so a bare comparison would let it pass; the target itself has
    // to be refused.
    EXPECT_FALSE(CheckProofOfWork(uint256(0), 0x00000000));
    // The mantissa 0x923456 has the compact form's sign bit, 0x800000, set, so this target is
    // negative.
    EXPECT_FALSE(CheckProofOfWork(uint256(0), 0x04923456));
}

TEST(ProofOfWork, RetargetTable)
{
    SelectChainParams(false);
    const unsigned int nBits = 0x1d00ffff;
    struct Case {
        const char* pszName;
        int nBlocks; // blocks that exist; the next one is at height nBlocks
        unsigned int nWindowSpan;
        unsigned int nExpected;
    };
    // Thirty blocks have 29 gaps, so on-time blocks span 3480 s against a divisor of 3600 and the
    // target still shrinks slightly.
    const Case vCases[] = {
        {"height 29 keeps", 29, 0, nBits},
        {"height 31 keeps", 31, 0, nBits},
        {"height 30 retargets on time", 30, 29 * 120, Scaled(nBits, 29 * 120, 3600)},
        {"span of 10,000 s", 30, 10000, Scaled(nBits, 10000, 3600)},
        {"span 0 counts as 900", 30, 0, Scaled(nBits, 900, 3600)},
        {"span above 14,400 clamps", 30, 50000, Scaled(nBits, 14400, 3600)},
        {"negative span counts as 14,400", 30, static_cast<unsigned int>(-100), Scaled(nBits, 14400, 3600)},
        {"height 60 retargets", 60, 1800, Scaled(nBits, 1800, 3600)},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CIndexChain chain(Times(c.nBlocks, c.nWindowSpan), nBits);
        EXPECT_EQ(GetNextWorkRequired(chain.Tip()), c.nExpected);
    }
    EXPECT_EQ(GetNextWorkRequired(nullptr), 0x1f0fffffu);

    // An easy target that would grow past the limit is held at the limit.
    CIndexChain chainEasy(Times(30, 14400), 0x1f0fffff);
    EXPECT_EQ(GetNextWorkRequired(chainEasy.Tip()), 0x1f0fffffu);
    // Four times 0x01ffff is 0x07fffc, below the limit's 0x0fffff, so the full fourfold growth
    // shows without being capped.
    CIndexChain chainNear(Times(30, 14400), 0x1f01ffff);
    EXPECT_EQ(GetNextWorkRequired(chainNear.Tip()), 0x1f07fffcu);
}

TEST(ProofOfWork, TestChainNeverRetargets)
{
    SelectChainParams(true);
    unsigned int nLimitBits = bnProofOfWorkLimit.GetCompact();
    EXPECT_EQ(nLimitBits, 0x207fffffu);
    // Height 30 with span 0 would cut the target to a quarter under the main parameters, so an
    // unchanged result shows that retargeting is off.
    CIndexChain chain(Times(30, 0), nLimitBits);
    EXPECT_EQ(GetNextWorkRequired(chain.Tip()), nLimitBits);
    EXPECT_EQ(GetNextWorkRequired(nullptr), nLimitBits);
    // The parameters are global; switching back keeps the easy limit from leaking into tests that
    // run later in this process.
    SelectChainParams(false);
    EXPECT_EQ(bnProofOfWorkLimit.GetCompact(), 0x1f0fffffu);
}
