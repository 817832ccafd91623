// VerifyEcdsa must accept exactly what the crypto library's verifier accepts:
// every case here is put to both, and both must give the expected answer.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/ecdsatest.h"
#include "core/ecdsa.h"
#include "core/hash.h"
#include "core/strencodings.h"

namespace {

// One question for both verifiers. strName appears only in the failure message, and fValid is the
// answer both must give.
struct CCase {
    std::string strName;
    Bytes vchPubKey;
    uint256 hash;
    Bytes vchSig;
    bool fValid;
};

// Checks each verifier against fValid rather than against the other, so a shared wrong answer also
// fails, and the message says which of the two was wrong.
void ExpectBothVerifiers(const std::vector<CCase>& vCases)
{
    for (const CCase& c : vCases) {
        EXPECT_EQ(VerifyWithOpenSsl(c.hash, c.vchPubKey, c.vchSig), c.fValid) << "OpenSSL: " << c.strName;
        EXPECT_EQ(VerifyEcdsa(c.hash, c.vchPubKey, c.vchSig), c.fValid) << "libsecp256k1: " << c.strName;
    }
}

// Joins the parts in order. An empty part adds nothing, which lets a case drop a field without
// special handling.
Bytes Concat(std::initializer_list<Bytes> vParts)
{
    Bytes vch;
    for (const Bytes& v : vParts)
        vch.insert(vch.end(), v.begin(), v.end());
    return vch;
}

// Wraps the body in a SEQUENCE with a single length byte, so the body must stay below 128 bytes:
// from 0x80 on, DER reads that byte as the start of a long form length. Two integers of about 35
// bytes each fit easily.
Bytes Sequence(const Bytes& vchBody)
{
    return Concat({{0x30, static_cast<unsigned char>(vchBody.size())}, vchBody});
}

// An INTEGER with exactly the content bytes given, minimal or not.
Bytes RawInteger(const Bytes& vchContent)
{
    // The content is not checked or padded, so cases can build integers that are negative, empty
    // or have surplus zeros. Content over 127 bytes would not fit the single length byte.
    return Concat({{0x02, static_cast<unsigned char>(vchContent.size())}, vchContent});
}

// Strips the tag and the length byte. It relies on a short form length, so an integer whose length
// takes more bytes would leave some of them in the result.
Bytes Content(const Bytes& vchInteger)
{
    return Bytes(vchInteger.begin() + 2, vchInteger.end());
}

// Turns a label into 32 fixed bytes, used as private keys and nonces, so each run tests the same
// signatures and a failure can be repeated.
Bytes Seed(const char* psz)
{
    uint256 hash = Hash(std::string(psz));
    return Bytes(hash.begin(), hash.end());
}

uint256 HashOf(const char* psz)
{
    return Hash(std::string(psz));
}

// Copies the bytes in storage order without reversing them. The input must not be longer than 32
// bytes, since the copy has no bound of its own.
uint256 HashFromBytes(const Bytes& vch32)
{
    uint256 hash;
    std::copy(vch32.begin(), vch32.end(), hash.begin());
    return hash;
}

// A signature whose r and whose high form of s both have the top bit set, so
// both need the zero byte in front.
CTestSignature TopBitSignature()
{
    CTestSignature sig;
    // Key and hash stay fixed and only the first nonce byte changes, so the search takes the same
    // path on each run. A random r has its top bit set about half the time, so a few tries are
    // normally enough.
    for (unsigned char n = 0;; n++) {
        Bytes vchK = Seed("nonce");
        vchK[0] = n;
        if (SignWithNonce(Seed("key"), vchK, HashOf("message"), sig) && (sig.vchR[0] & 0x80) &&
            (NegateModOrder(sig.vchS)[0] & 0x80))
            return sig;
    }
}

// The hex of a point on the curve with a small coordinate: (1, Y1), (X1, 1).
const std::string strY1 = "4218f20ae6c646b363db68605822fb14264ca8d2587fdd6fbc750d587e76a7ee";
const std::string strX1 = "146d3b65add9f54ccca28533c88e2cbc63f7443e1658783ab41f8ef97c2a10b5";
const std::string strOne = "0000000000000000000000000000000000000000000000000000000000000001";
// 1 + p: the same field element as 1, encoded at or above p.
const std::string strOnePlusP = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc30";

} // namespace

TEST(Ecdsa, SignatureEncodingsAgreeWithOpenSsl)
{
    CTestSignature sig = TopBitSignature();
    const Bytes& vchKey = sig.vchPubKey;
    const Bytes vchR = DerInteger(sig.vchR), vchS = DerInteger(sig.vchS);
    // If (r, s) is valid then so is (r, n - s), so both forms are expected to pass; neither
    // verifier may insist on the low one.
    const Bytes vchHighS = DerInteger(NegateModOrder(sig.vchS));
    const Bytes vchN = GroupOrder();
    const Bytes vchLow = Sequence(Concat({vchR, vchS}));
    const Bytes vchHigh = Sequence(Concat({vchR, vchHighS}));
    // 35 is the tag, the length, the zero byte and 32 bytes of value. Without that zero byte the
    // cases that remove it would equal the valid signature and their expected result would be
    // wrong.
    ASSERT_EQ(vchR.size(), 35u) << "r needs its zero byte";
    ASSERT_EQ(vchHighS.size(), 35u) << "high s needs its zero byte";

    Bytes vchNMinus1 = vchN;
    // The order ends in 0x41, so taking one from the last byte needs no borrow.
    vchNMinus1[31]--;
    // 0x81 announces one length byte to follow. The value is 33, which fits the short form, so
    // DER's rule of the shortest length makes this encoding invalid although the number is
    // unchanged.
    Bytes vchRLongLength = Concat({{0x02, 0x81, static_cast<unsigned char>(vchR.size() - 2)}, Content(vchR)});

    // The broken encodings start from a valid signature and change one thing, so a wrong answer
    // points at one rule. Some keep r and s readable, such as a surplus zero or a trailing byte,
    // and fail only under strict DER. Others are sound DER with values outside 1 to n - 1. The
    // integers with 0x01 in front stand for the value plus 2^256, which a reader that kept just
    // the low 32 bytes would take for the valid one.
    std::vector<CCase> vCases = {
        {"low s", vchKey, sig.hash, vchLow, true},
        {"high s", vchKey, sig.hash, vchHigh, true},
        {"another hash", vchKey, HashOf("other"), vchLow, false},
        {"empty", vchKey, sig.hash, {}, false},
        {"sequence length in long form", vchKey, sig.hash, Concat({{0x30, 0x81, vchLow[1]}, Bytes(vchLow.begin() + 2, vchLow.end())}), false},
        {"r length in long form", vchKey, sig.hash, Sequence(Concat({vchRLongLength, vchS})), false},
        {"extra zero before r", vchKey, sig.hash, Sequence(Concat({RawInteger(Concat({{0x00}, Content(vchR)})), vchS})), false},
        {"extra zero before low s", vchKey, sig.hash, Sequence(Concat({vchR, RawInteger(Concat({{0x00}, Content(vchS)}))})), false},
        {"r without its needed zero", vchKey, sig.hash, Sequence(Concat({RawInteger(sig.vchR), vchS})), false},
        {"high s without its needed zero", vchKey, sig.hash, Sequence(Concat({vchR, RawInteger(NegateModOrder(sig.vchS))})), false},
        {"r = -1", vchKey, sig.hash, Sequence(Concat({RawInteger({0xff}), vchS})), false},
        {"s = -1", vchKey, sig.hash, Sequence(Concat({vchR, RawInteger({0xff})})), false},
        {"r = 0", vchKey, sig.hash, Sequence(Concat({RawInteger({0x00}), vchS})), false},
        {"s = 0", vchKey, sig.hash, Sequence(Concat({vchR, RawInteger({0x00})})), false},
        {"r of no bytes", vchKey, sig.hash, Sequence(Concat({RawInteger({}), vchS})), false},
        {"r = n", vchKey, sig.hash, Sequence(Concat({DerInteger(vchN), vchS})), false},
        {"s = n", vchKey, sig.hash, Sequence(Concat({vchR, DerInteger(vchN)})), false},
        {"r = n - 1", vchKey, sig.hash, Sequence(Concat({DerInteger(vchNMinus1), vchS})), false},
        {"r = 2^256 - 1", vchKey, sig.hash, Sequence(Concat({DerInteger(Bytes(32, 0xff)), vchS})), false},
        {"r of 33 significant bytes", vchKey, sig.hash, Sequence(Concat({DerInteger(Concat({{0x01}, sig.vchR})), vchS})), false},
        {"s + n wrapped into 33 bytes", vchKey, sig.hash, Sequence(Concat({vchR, DerInteger(Concat({{0x01}, sig.vchS}))})), false},
        {"byte after the sequence", vchKey, sig.hash, Concat({vchLow, {0x00}}), false},
        {"byte after s inside the sequence", vchKey, sig.hash, Sequence(Concat({vchR, vchS, {0x00}})), false},
        {"sequence length one short", vchKey, sig.hash, Concat({{0x30, static_cast<unsigned char>(vchLow[1] - 1)}, Bytes(vchLow.begin() + 2, vchLow.end())}), false},
        {"sequence length one long", vchKey, sig.hash, Concat({{0x30, static_cast<unsigned char>(vchLow[1] + 1)}, Bytes(vchLow.begin() + 2, vchLow.end())}), false},
        {"set tag instead of sequence", vchKey, sig.hash, Concat({{0x31}, Bytes(vchLow.begin() + 1, vchLow.end())}), false},
        {"bit string tag for r", vchKey, sig.hash, Sequence(Concat({{0x03}, Bytes(vchR.begin() + 1, vchR.end()), vchS})), false},
        {"bit string tag for s", vchKey, sig.hash, Sequence(Concat({vchR, {0x03}, Bytes(vchS.begin() + 1, vchS.end())})), false},
        {"r and s swapped", vchKey, sig.hash, Sequence(Concat({vchS, vchR})), false},
    };
    // Cuts both valid signatures at each length from 0 to one byte short of the whole. The full
    // length is left out because it is valid.
    for (const Bytes* pvch : {&vchLow, &vchHigh})
        for (size_t n = 0; n < pvch->size(); n++)
            vCases.push_back({"truncated to " + std::to_string(n) + " of " + HexStr(*pvch), vchKey, sig.hash,
                              Bytes(pvch->begin(), pvch->begin() + n), false});
    ExpectBothVerifiers(vCases);
}

TEST(Ecdsa, PublicKeyEncodingsAgreeWithOpenSsl)
{
    CTestSignature sig;
    ASSERT_TRUE(SignWithNonce(Seed("key"), Seed("nonce"), HashOf("message"), sig));
    // One signature serves the whole first table, so the way the key bytes are read decides the
    // result.
    const Bytes vchSig = EncodeDer(sig.vchR, sig.vchS);
    const Bytes& vchU = sig.vchPubKey;
    const Bytes vchC = CompressedKey(vchU);
    // Takes the key by value, so replacing the tag leaves the caller's key alone.
    auto WithTag = [](Bytes vch, unsigned char chTag) {
        vch[0] = chTag;
        return vch;
    };
    Bytes vchOffCurve = vchU;
    // Byte 64 is the last byte of y. For a given x only y and p - y lie on the curve, so changing
    // the lowest bit of y leaves the curve.
    vchOffCurve[64] ^= 1;

    // Wrong parity fails in two ways. In a compressed key it selects the point with the other y, a
    // usable key that did not make this signature. In a hybrid key, which carries y as well, the
    // tag contradicts y and the key itself is refused. The length cases show that a tag is tied to
    // one size: 02 needs 33 bytes and 04 needs 65.
    std::vector<CCase> vCases = {
        {"uncompressed", vchU, sig.hash, vchSig, true},
        {"compressed", vchC, sig.hash, vchSig, true},
        {"compressed, other parity", CompressedKey(vchU, false), sig.hash, vchSig, false},
        {"hybrid", HybridKey(vchU), sig.hash, vchSig, true},
        {"hybrid, wrong parity", HybridKey(vchU, false), sig.hash, vchSig, false},
        {"empty", {}, sig.hash, vchSig, false},
        {"y changed, off the curve", vchOffCurve, sig.hash, vchSig, false},
        {"compressed x without a point", ParseHex("02" + std::string(64, '0')), sig.hash, vchSig, false},
        {"uncompressed, a byte more", Concat({vchU, {0x00}}), sig.hash, vchSig, false},
        {"uncompressed, a byte less", Bytes(vchU.begin(), vchU.end() - 1), sig.hash, vchSig, false},
        {"compressed, a byte more", Concat({vchC, {0x00}}), sig.hash, vchSig, false},
        {"compressed, a byte less", Bytes(vchC.begin(), vchC.end() - 1), sig.hash, vchSig, false},
        {"tag 04 on 33 bytes", WithTag(vchC, 0x04), sig.hash, vchSig, false},
        {"tag 02 on 65 bytes", WithTag(vchU, 0x02), sig.hash, vchSig, false},
        {"tag 00 on 65 bytes", WithTag(vchU, 0x00), sig.hash, vchSig, false},
        {"tag 01", WithTag(vchC, 0x01), sig.hash, vchSig, false},
        {"tag 05", WithTag(vchU, 0x05), sig.hash, vchSig, false},
        {"tag 08", WithTag(vchU, 0x08), sig.hash, vchSig, false},
        {"tag 84", WithTag(vchU, 0x84), sig.hash, vchSig, false},
    };

    // Points with a coordinate 1, which also fits in 32 bytes as 1 + p; the
    // signatures are made for the point, so only reading the key decides.
    const Bytes vchXOne = ParseHex("04" + strOne + strY1);
    // Swaps the roles: here y is the small coordinate, so both halves of an uncompressed key get
    // an encoding above p.
    const Bytes vchYOne = ParseHex("04" + strX1 + strOne);
    CTestSignature sigXOne, sigYOne;
    // The hash is a result here and not an input, so the cases below must use sigXOne.hash and
    // sigYOne.hash; a hash chosen freely would not fit the signature.
    ASSERT_TRUE(ForgeForPoint(vchXOne, Seed("a"), Seed("b"), sigXOne));
    ASSERT_TRUE(ForgeForPoint(vchYOne, Seed("a"), Seed("b"), sigYOne));
    const Bytes vchSigXOne = EncodeDer(sigXOne.vchR, sigXOne.vchS);
    const Bytes vchSigYOne = EncodeDer(sigYOne.vchR, sigYOne.vchS);
    // Only values from p up to 2^256 - 1 have this second spelling, which is why a point with a
    // very small coordinate is needed. A verifier that reduced the coordinate modulo p would
    // arrive at x = 1 and accept the signature, so the expected refusal shows that the range is
    // checked first.
    const Bytes vchXAboveP = ParseHex("04" + strOnePlusP + strY1);
    const Bytes vchYAboveP = ParseHex("04" + strX1 + strOnePlusP);
    vCases.insert(vCases.end(), {
        {"x = 1", vchXOne, sigXOne.hash, vchSigXOne, true},
        {"x = 1, compressed", CompressedKey(vchXOne), sigXOne.hash, vchSigXOne, true},
        {"x = 1 + p", vchXAboveP, sigXOne.hash, vchSigXOne, false},
        {"x = 1 + p, compressed", CompressedKey(vchXAboveP), sigXOne.hash, vchSigXOne, false},
        {"x = 1 + p, hybrid", HybridKey(vchXAboveP), sigXOne.hash, vchSigXOne, false},
        {"y = 1", vchYOne, sigYOne.hash, vchSigYOne, true},
        {"y = 1, hybrid", HybridKey(vchYOne), sigYOne.hash, vchSigYOne, true},
        {"y = 1 + p", vchYAboveP, sigYOne.hash, vchSigYOne, false},
        // 1 + p is even while 1 is odd: the right tag for either reading.
        {"y = 1 + p, hybrid odd", WithTag(vchYAboveP, 0x07), sigYOne.hash, vchSigYOne, false},
        {"y = 1 + p, hybrid even", WithTag(vchYAboveP, 0x06), sigYOne.hash, vchSigYOne, false},
    });
    ExpectBothVerifiers(vCases);
}

// The point at infinity reads as a key, and a signature is valid under it
// when x(hash/s * G) mod n == r: anyone can make one.
TEST(Ecdsa, PointAtInfinityAgreesWithOpenSsl)
{
    // SEC 1 encodes infinity as this single zero byte, without coordinates.
    const Bytes vchInfinity = {0x00};
    const Bytes vchN = GroupOrder();
    Bytes vchNPlus1 = vchN, vchNMinus1 = vchN;
    Bytes vchOne(32, 0x00);
    // The last byte of the order is 0x41, so neither this step nor the one below carries into the
    // next byte.
    vchNPlus1[31]++;
    vchNMinus1[31]--;
    vchOne[31] = 1;
    // Hashes below and above r (which is random), around n, and the largest.
    const std::vector<Bytes> vHashes = {vchOne, Seed("h1"), Seed("h2"), Seed("h3"), vchNMinus1, vchNPlus1, Bytes(32, 0xff)};

    std::vector<CCase> vCases;
    for (const Bytes& vchHash : vHashes) {
        for (const char* pszNonce : {"k1", "k2"}) {
            CTestSignature sig;
            ASSERT_TRUE(SignWithNonce(Bytes(32, 0x00), Seed(pszNonce), HashFromBytes(vchHash), sig));
            // The expected results below hold only for this key. Verification computes hash/s * G
            // + r/s * Q, and with Q at infinity the second term vanishes, so r is compared with
            // the first term alone.
            ASSERT_EQ(sig.vchPubKey, vchInfinity);
            const Bytes vchLow = EncodeDer(sig.vchR, sig.vchS);
            const Bytes vchHigh = EncodeDer(sig.vchR, NegateModOrder(sig.vchS));
            const std::string strName = HexStr(vchHash) + " " + pszNonce;
            // Negating s negates the point, which keeps its x, so the high form is valid too.
            // Another hash moves the point and r no longer matches. The longer keys start with the
            // same zero byte but must be refused, as infinity has exactly one encoding.
            vCases.insert(vCases.end(), {
                {strName + " low s", vchInfinity, sig.hash, vchLow, true},
                {strName + " high s", vchInfinity, sig.hash, vchHigh, true},
                {strName + " other hash", vchInfinity, HashOf("other"), vchLow, false},
                {strName + " key 00 00", {0x00, 0x00}, sig.hash, vchLow, false},
                {strName + " key 00 and 32 zero bytes", Bytes(33, 0x00), sig.hash, vchLow, false},
                {strName + " key 00 and 64 zero bytes", Bytes(65, 0x00), sig.hash, vchLow, false},
            });
        }
    }
    // A hash of 0 or n puts hash/s * G at infinity, where no r matches.
    CTestSignature sigAny;
    // Any signature with r and s in range will do. It gets past the range checks, so the refusal
    // has to come from the computed point being infinity.
    ASSERT_TRUE(SignWithNonce(Seed("key"), Seed("nonce"), HashOf("message"), sigAny));
    for (const Bytes& vchHash : {Bytes(32, 0x00), vchN})
        vCases.push_back({"hash " + HexStr(vchHash), vchInfinity, HashFromBytes(vchHash),
                          EncodeDer(sigAny.vchR, sigAny.vchS), false});
    ExpectBothVerifiers(vCases);
}

TEST(Ecdsa, RandomSignaturesAndBitFlipsAgreeWithOpenSsl)
{
    std::vector<CCase> vCases;
    // The remainders by 2 and 3 pair both forms of s with the three key encodings, so the 24
    // rounds cover each of the six pairs four times.
    for (int i = 0; i < 24; i++) {
        std::string strSeed = std::to_string(i);
        CTestSignature sig;
        ASSERT_TRUE(SignWithNonce(Seed(("q" + strSeed).c_str()), Seed(("k" + strSeed).c_str()),
                                  HashOf(strSeed.c_str()), sig));
        // Odd rounds use the high form of s, even rounds the one SignWithNonce gave.
        Bytes vchSig = EncodeDer(sig.vchR, i % 2 ? NegateModOrder(sig.vchS) : sig.vchS);
        Bytes vchKey = i % 3 == 0 ? sig.vchPubKey : i % 3 == 1 ? CompressedKey(sig.vchPubKey) : HybridKey(sig.vchPubKey);
        vCases.push_back({"valid " + strSeed, vchKey, sig.hash, vchSig, true});
        // Any single flipped bit leaves no valid signature behind.
        Bytes vchFlipped = vchSig;
        // The steps of 7 spread the flips over the signature and the remainder by 8 varies the
        // bit: round 5 flips bit 5 of byte 35. The modulus keeps the index inside signatures of
        // differing length.
        vchFlipped[i * 7 % vchSig.size()] ^= static_cast<unsigned char>(1 << (i % 8));
        vCases.push_back({"signature bit flipped " + strSeed, vchKey, sig.hash, vchFlipped, false});
        Bytes vchKeyFlipped = vchKey;
        // Reduced by the size of the encoding in use: round 10 has a compressed key of 33 bytes,
        // so 50 becomes byte 17 and bit 2 is flipped. Round 0 hits the tag and turns 04 into 05.
        vchKeyFlipped[i * 5 % vchKey.size()] ^= static_cast<unsigned char>(1 << (i % 8));
        vCases.push_back({"key bit flipped " + strSeed, vchKeyFlipped, sig.hash, vchSig, false});
    }
    ExpectBothVerifiers(vCases);
}

TEST(Ecdsa, VerifiesFromManyThreadsAtOnce)
{
    CTestSignature sig;
    ASSERT_TRUE(SignWithNonce(Seed("key"), Seed("nonce"), HashOf("message"), sig));
    const Bytes vchSig = EncodeDer(sig.vchR, sig.vchS);
    // Atomic because four threads add to them at the same time; with plain ints additions could be
    // lost and the totals would fail for a reason unrelated to the verifier.
    std::atomic<int> nValid(0), nInvalid(0);
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 4; t++)
        vThreads.emplace_back([&] {
            for (int i = 0; i < 50; i++) {
                // Each bool adds 0 or 1. Alternating a valid and an invalid call makes state
                // leaking between concurrent calls show up as a wrong count.
                nValid += VerifyEcdsa(sig.hash, sig.vchPubKey, vchSig);
                nInvalid += !VerifyEcdsa(HashOf("other"), sig.vchPubKey, vchSig);
            }
        });
    // Joining comes before the totals are read, and also before sig and vchSig go out of scope,
    // since the threads hold references to them.
    for (std::thread& thread : vThreads)
        thread.join();
    // 4 threads times 50 rounds.
    EXPECT_EQ(nValid, 200);
    EXPECT_EQ(nInvalid, 200);
}
