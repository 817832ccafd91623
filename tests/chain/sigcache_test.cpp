/*
 * Checks that a signature cache runs its verifier on a miss, answers repeats from memory, keeps no
 * failures and stays within its size limit. Most cases build their own cache around a counting
 * verifier, and a helper compares the shared call counter before and after a lookup to tell a hit
 * from a miss. The last case goes through VerifySignature and the process-wide cache instead, so
 * it watches the cache's size rather than the counter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "chain/script.h"
#include "chain/sigcache.h"
#include "chain/transaction.h"
#include "common/ecdsatest.h"
#include "core/hash.h"
#include "core/key.h"

namespace {

// A stand-in verifier that counts its calls: a signature is "valid" when
// its first byte is 1.
std::atomic<int> nVerifierCalls(0);

// Hash and key are ignored, so telling triples apart is left wholly to the cache.
bool CountingVerify(const uint256&, const Bytes&, const Bytes& vchSig)
{
    nVerifierCalls++;
    return !vchSig.empty() && vchSig[0] == 1;
}

// Whether checking the triple ran the verifier.
bool Verified(CSignatureCache& cache, const uint256& hash, const Bytes& vchPubKey, const Bytes& vchSig,
              bool fExpectedResult = true)
{
    // The difference means something only while no other thread verifies, so the threaded test
    // calls the cache directly.
    int nBefore = nVerifierCalls;
    EXPECT_EQ(cache.Verify(hash, vchPubKey, vchSig), fExpectedResult);
    return nVerifierCalls != nBefore;
}

// The low 16 bits of n make each signature distinct: GoodSig(300) is {1, 44, 1}.
Bytes GoodSig(int n)
{
    return {1, static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)};
}

const uint256 hashA = Hash(std::string("a"));
const Bytes vchKeyA = {2, 3, 4};

} // namespace

TEST(SigCache, HitSkipsVerificationAndMissVerifies)
{
    CSignatureCache cache(10, CountingVerify);
    EXPECT_TRUE(Verified(cache, hashA, vchKeyA, GoodSig(1)));
    EXPECT_FALSE(Verified(cache, hashA, vchKeyA, GoodSig(1)));
    EXPECT_FALSE(Verified(cache, hashA, vchKeyA, GoodSig(1)));
    EXPECT_TRUE(Verified(cache, hashA, vchKeyA, GoodSig(2)));
    EXPECT_EQ(cache.Size(), 2u);
}

TEST(SigCache, FailuresAreNeverStored)
{
    CSignatureCache cache(10, CountingVerify);
    const Bytes vchBad = {0, 1, 2};
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(Verified(cache, hashA, vchKeyA, vchBad, false)) << i;
    EXPECT_EQ(cache.Size(), 0u);
}

// An entry answers only for the very triple that verified: the hash, the key
// and the signature each count, and so does where the key ends.
TEST(SigCache, TriplesDifferingAnywhereAreDistinct)
{
    CSignatureCache cache(10, CountingVerify);
    const Bytes vchSig = {1, 5, 6};
    ASSERT_TRUE(Verified(cache, hashA, vchKeyA, vchSig));
    // The last two cases join key and signature into the same bytes as the stored triple, 2 3 4 1
    // 5 6, so a cache keyed on the plain concatenation would wrongly report a hit. Their
    // signatures start with 4 and 5, so the expected verdict is false.
    struct {
        const char* pszName;
        uint256 hash;
        Bytes vchPubKey, vchSig;
    } vCases[] = {
        {"other hash", Hash(std::string("b")), vchKeyA, vchSig},
        {"other key", hashA, {2, 3, 5}, vchSig},
        {"other signature", hashA, vchKeyA, {1, 5, 7}},
        {"last key byte moved into the signature", hashA, {2, 3}, {4, 1, 5, 6}},
        {"first signature byte moved into the key", hashA, {2, 3, 4, 1}, {5, 6}},
    };
    for (const auto& c : vCases) {
        // Every variant is a miss whose own verdict decides.
        bool fValid = !c.vchSig.empty() && c.vchSig[0] == 1;
        EXPECT_TRUE(Verified(cache, c.hash, c.vchPubKey, c.vchSig, fValid)) << c.pszName;
    }
}

TEST(SigCache, OldestEntryIsDroppedWhenFull)
{
    const size_t nMax = 4;
    CSignatureCache cache(nMax, CountingVerify);
    for (int i = 0; i < 10; i++) {
        ASSERT_TRUE(Verified(cache, hashA, vchKeyA, GoodSig(i)));
        EXPECT_LE(cache.Size(), nMax);
    }
    EXPECT_EQ(cache.Size(), nMax);
    // A hit does not refresh an entry: 6 stays the oldest.
    EXPECT_FALSE(Verified(cache, hashA, vchKeyA, GoodSig(6)));
    // Ten inserts into four slots leave 6 to 9.
    for (int i = 6; i < 10; i++)
        EXPECT_FALSE(Verified(cache, hashA, vchKeyA, GoodSig(i))) << i;
    // 5 was dropped earlier, so it is verified and stored again, which pushes out 6 and makes the
    // next check a miss too.
    EXPECT_TRUE(Verified(cache, hashA, vchKeyA, GoodSig(5)));
    EXPECT_TRUE(Verified(cache, hashA, vchKeyA, GoodSig(6)));

    // 9 is still held at this point, so its miss below comes from the clearing.
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_TRUE(Verified(cache, hashA, vchKeyA, GoodSig(9)));

    // With a limit of zero nothing is kept and every check verifies.
    CSignatureCache cacheOff(0, CountingVerify);
    EXPECT_TRUE(Verified(cacheOff, hashA, vchKeyA, GoodSig(1)));
    EXPECT_TRUE(Verified(cacheOff, hashA, vchKeyA, GoodSig(1)));
    EXPECT_EQ(cacheOff.Size(), 0u);
}

TEST(SigCache, ChecksFromManyThreadsKeepAnswersAndBound)
{
    const size_t nMax = 50;
    CSignatureCache cache(nMax, CountingVerify);
    std::atomic<int> nWrong(0);
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 4; t++)
        vThreads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                // 7 and 120 share no factor, so each thread meets all 120 values. Of these, 24 are
                // multiples of 5 and fail, leaving 96 valid signatures, enough to fill the 50
                // slots.
                int n = (i * 7 + t * 13) % 120;
                Bytes vchSig = GoodSig(n);
                if (n % 5 == 0)
                    vchSig[0] = 0;
                if (cache.Verify(hashA, vchKeyA, vchSig) != (n % 5 != 0))
                    nWrong++;
            }
        });
    for (std::thread& thread : vThreads)
        thread.join();
    EXPECT_EQ(nWrong, 0);
    EXPECT_EQ(cache.Size(), nMax);
}

// CheckSig answers through the process-wide cache with the real verifier:
// what verified once is stored, a failure is not, and the answers are those
// of the previous verifier, down to the key at infinity that anyone can sign
// for.
TEST(SigCache, CheckSigStoresWhatVerified)
{
    CKey key;
    key.MakeNewKey();
    for (const Bytes& vchPubKey : {key.GetPubKey(), Bytes{0x00}}) {
        CScript scriptPubKey = CScript() << vchPubKey << OP_CHECKSIG;
        CTransaction txFrom;
        txFrom.vin.emplace_back(COutPoint(), CScript() << OP_0 << OP_0);
        txFrom.vout.emplace_back(50, scriptPubKey);
        CTransaction txTo;
        txTo.vin.emplace_back(COutPoint(txFrom.GetHash(), 0));
        txTo.vout.emplace_back(50, CScript() << OP_TRUE);

        uint256 hash = SignatureHash(scriptPubKey, txTo, 0, HASHTYPE_ALL);
        Bytes vchSig;
        // The one-byte key does not belong to the generated CKey, so its signature is built
        // separately.
        if (vchPubKey.size() == 1) {
            CTestSignature sig;
            ASSERT_TRUE(SignWithNonce(Bytes(32, 0), Bytes(32, 7), hash, sig));
            vchSig = EncodeDer(sig.vchR, sig.vchS);
        } else {
            ASSERT_TRUE(key.Sign(hash, vchSig));
        }
        ASSERT_TRUE(VerifyWithOpenSsl(hash, vchPubKey, vchSig));
        // The hash type follows the DER bytes in a script, so it is added after the direct OpenSSL
        // check.
        vchSig.push_back(HASHTYPE_ALL);

        // Entries from earlier checks may remain in the shared cache, so sizes are compared with
        // this starting point.
        size_t nBefore = SignatureCache().Size();
        Bytes vchBadSig = vchSig;
        // The final byte is the hash type; the one before it ends the DER signature. Flipping its
        // low bit alters S and leaves the encoding's lengths intact.
        vchBadSig[vchBadSig.size() - 2] ^= 1;
        txTo.vin[0].scriptSig = CScript() << vchBadSig;
        EXPECT_FALSE(VerifySignature(txFrom, txTo, 0));
        EXPECT_EQ(SignatureCache().Size(), nBefore);

        txTo.vin[0].scriptSig = CScript() << vchSig;
        EXPECT_TRUE(VerifySignature(txFrom, txTo, 0));
        EXPECT_EQ(SignatureCache().Size(), nBefore + 1);
        EXPECT_TRUE(VerifySignature(txFrom, txTo, 0));
        EXPECT_EQ(SignatureCache().Size(), nBefore + 1);
    }
}
