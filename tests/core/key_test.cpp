/*
 * Exercises CKey through its life: a pair is generated or set from a secret, signs, is exported
 * and loaded again, and verifies from the public half alone. Signatures made by one object are
 * checked by another, so a private and a public key that do not belong together are noticed. The
 * remaining tests feed damaged signatures, keys and secrets and expect a plain false.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/hash.h"
#include "core/key.h"
#include "core/strencodings.h"

namespace {
uint256 HashOf(const char* psz)
{
    return Hash(std::string(psz));
}
} // namespace

TEST(Key, SignVerifyRoundTrip)
{
    CKey key;
    key.MakeNewKey();
    std::vector<unsigned char> vchPubKey = key.GetPubKey();
    // The tag 04 followed by 32 bytes each for x and y.
    ASSERT_EQ(vchPubKey.size(), 65u);
    EXPECT_EQ(vchPubKey[0], 0x04);

    for (const char* psz : {"a", "b", "message"}) {
        uint256 hash = HashOf(psz);
        std::vector<unsigned char> vchSig;
        ASSERT_TRUE(key.Sign(hash, vchSig));
        // The most DER can need: 2 bytes for the sequence and, for each of r and s, 2 bytes of
        // header, a zero byte and 32 bytes of value, so 2 + 35 + 35.
        EXPECT_LE(vchSig.size(), 72u);

        // A fresh object that has only the public key, so verifying cannot lean on the private
        // half.
        CKey keyPub;
        ASSERT_TRUE(keyPub.LoadPubKey(vchPubKey));
        EXPECT_TRUE(keyPub.Verify(hash, vchSig));
        EXPECT_FALSE(keyPub.Verify(HashOf("other"), vchSig));
    }
}

TEST(Key, SignatureFailsAfterAnyBitFlip)
{
    CKey key;
    key.MakeNewKey();
    uint256 hash = HashOf("payload");
    std::vector<unsigned char> vchSig;
    ASSERT_TRUE(key.Sign(hash, vchSig));
    for (size_t i = 0; i < vchSig.size(); i++) {
        // Tries bits 0, 3 and 6 of each byte, which reaches tags, lengths and values alike at
        // under half the cost of all eight.
        for (int nBit = 0; nBit < 8; nBit += 3) {
            std::vector<unsigned char> vchBad = vchSig;
            vchBad[i] ^= static_cast<unsigned char>(1 << nBit);
            EXPECT_FALSE(key.Verify(hash, vchBad)) << "byte " << i << " bit " << nBit;
        }
    }
    uint256 hashFlipped = hash;
    hashFlipped.begin()[31] ^= 0x80;
    EXPECT_FALSE(key.Verify(hashFlipped, vchSig));
}

TEST(Key, TruncatedAndEmptySignaturesAreInvalid)
{
    CKey key;
    key.MakeNewKey();
    uint256 hash = HashOf("x");
    std::vector<unsigned char> vchSig;
    ASSERT_TRUE(key.Sign(hash, vchSig));
    // Starts at 0, so the empty signature is the first one tried.
    for (size_t n = 0; n < vchSig.size(); n++)
        EXPECT_FALSE(key.Verify(hash, std::vector<unsigned char>(vchSig.begin(), vchSig.begin() + n))) << n;
    std::vector<unsigned char> vchLonger = vchSig;
    // The signature in front is intact; the surplus byte alone must make it invalid.
    vchLonger.push_back(0);
    EXPECT_FALSE(key.Verify(hash, vchLonger));
}

TEST(Key, PrivateKeyRoundTrip)
{
    CKey key;
    key.MakeNewKey();
    CPrivKey vchPrivKey = key.GetPrivKey();
    CKey key2;
    ASSERT_TRUE(key2.LoadPrivKey(vchPrivKey));
    EXPECT_EQ(key2.GetPubKey(), key.GetPubKey());
    // Exporting again must give identical bytes, not merely an equivalent key.
    EXPECT_EQ(key2.GetPrivKey(), vchPrivKey);

    std::vector<unsigned char> vchSig;
    ASSERT_TRUE(key2.Sign(HashOf("z"), vchSig));
    // Signed by the copy and verified by the original, which fails if only the public half
    // survived the load.
    EXPECT_TRUE(key.Verify(HashOf("z"), vchSig));

    CKey keyCopy(key);
    EXPECT_EQ(keyCopy.GetPubKey(), key.GetPubKey());
}

TEST(Key, APrivateKeyCarryingAnotherPublicKeyIsCaught)
{
    CKey keyA, keyB;
    keyA.MakeNewKey();
    keyB.MakeNewKey();
    EXPECT_TRUE(keyB.PubKeyMatchesPrivKey());

    // B's DER with A's public key in place of its own: it still reads, and
    // claims to be A, but cannot sign for A.
    CPrivKey vchSpliced = keyB.GetPrivKey();
    const std::vector<unsigned char> vchPubA = keyA.GetPubKey();
    // Keeps the start of the copy below from falling before the beginning of the buffer.
    ASSERT_GT(vchSpliced.size(), vchPubA.size());
    // The public key is the last field of the DER, so its bytes sit at the very end. Both keys are
    // 65 bytes long, so no length inside the structure changes.
    std::copy(vchPubA.begin(), vchPubA.end(), vchSpliced.end() - vchPubA.size());
    CKey keyForged;
    ASSERT_TRUE(keyForged.LoadPrivKey(vchSpliced));
    // Loading trusts the public key stored in the DER, so a successful LoadPrivKey does not prove
    // that the halves belong together. PubKeyMatchesPrivKey has to be asked separately.
    ASSERT_EQ(keyForged.GetPubKey(), vchPubA);
    EXPECT_FALSE(keyForged.PubKeyMatchesPrivKey());

    CKey keyLoaded;
    ASSERT_TRUE(keyLoaded.LoadPrivKey(keyB.GetPrivKey()));
    EXPECT_TRUE(keyLoaded.PubKeyMatchesPrivKey());
    CKey keyPublicOnly;
    ASSERT_TRUE(keyPublicOnly.LoadPubKey(vchPubA));
    // Without a private key there is nothing to match, and the answer is false.
    EXPECT_FALSE(keyPublicOnly.PubKeyMatchesPrivKey());
}

TEST(Key, MalformedKeysAreRefused)
{
    CKey key;
    EXPECT_FALSE(key.LoadPubKey({}));
    EXPECT_FALSE(key.LoadPubKey(std::vector<unsigned char>(65, 0)));
    // Right length and, after the next line, the right tag, so the refusal must come from the
    // point not being on the curve.
    std::vector<unsigned char> vchOffCurve(65, 1);
    vchOffCurve[0] = 0x04;
    EXPECT_FALSE(key.LoadPubKey(vchOffCurve));
    // A compressed tag with only 4 of the 32 bytes of x.
    EXPECT_FALSE(key.LoadPubKey(ParseHex("0279be667e")));
    EXPECT_FALSE(key.LoadPrivKey(CPrivKey()));
    // 32 bytes would do as a raw secret, but LoadPrivKey expects the DER structure.
    EXPECT_FALSE(key.LoadPrivKey(CPrivKey(32, 7)));
}

TEST(Key, CompressedPublicKeyIsShownUncompressed)
{
    // The generator point G of secp256k1 in both forms.
    const std::string strX = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
    const std::string strY = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
    CKey key;
    // Tag 02 selects the even y, and strY ends in b8, so loading has to recover exactly this y
    // from x.
    ASSERT_TRUE(key.LoadPubKey(ParseHex("02" + strX)));
    EXPECT_EQ(HexStr(key.GetPubKey()), "04" + strX + strY);
}

namespace {
// Does not check the length, so secrets that are too short or too long reach SetSecret as they
// are.
SecureBytes SecretFromHex(const std::string& strHex)
{
    std::vector<unsigned char> vch = ParseHex(strHex);
    return SecureBytes(vch.begin(), vch.end());
}
} // namespace

// Scalars whose public keys are published: 1 and 2 give G and 2G (SEC 2),
// n - 1 gives -G, and the last is the master key of BIP32 test vector 1,
// whose public key is the one inside that vector's published xpub. Each key
// must sign so that its expected public key verifies, and survive the DER
// round trip wallet.dat uses.
TEST(Key, SetSecretGivesThePublishedPublicKey)
{
    const std::pair<const char*, const char*> vCases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000001",
         "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
        {"0000000000000000000000000000000000000000000000000000000000000002",
         "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5"},
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140",
         "0379be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
        {"e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35",
         "0339a36013301597daef41fbe593a02cc513d0b55527ec2df1050e2e8ff49c85c2"},
    };
    for (const auto& [pszSecret, pszPubKey] : vCases) {
        SCOPED_TRACE(pszSecret);
        CKey key;
        ASSERT_TRUE(key.SetSecret(SecretFromHex(pszSecret)));
        CKey keyExpected;
        ASSERT_TRUE(keyExpected.LoadPubKey(ParseHex(pszPubKey)));
        // The table holds compressed keys, so both sides go through GetPubKey, which gives the
        // uncompressed form for each.
        EXPECT_EQ(HexStr(key.GetPubKey()), HexStr(keyExpected.GetPubKey()));

        std::vector<unsigned char> vchSig;
        ASSERT_TRUE(key.Sign(HashOf(pszSecret), vchSig));
        EXPECT_TRUE(keyExpected.Verify(HashOf(pszSecret), vchSig));

        CKey keyLoaded;
        ASSERT_TRUE(keyLoaded.LoadPrivKey(key.GetPrivKey()));
        EXPECT_EQ(keyLoaded.GetPubKey(), key.GetPubKey());
    }
}

// A scalar that is no private key is refused and the key keeps its pair.
TEST(Key, SetSecretRefusesScalarsOutsideTheGroup)
{
    const std::string strN = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
    // Valid secrets run from 1 to n - 1 in exactly 32 bytes. Two hex digits make a byte, so 62
    // digits are 31 bytes. For n + 1 the final digit 1 of strN is replaced by 2.
    const std::pair<const char*, std::string> vCases[] = {
        {"31 bytes", std::string(62, '1')},
        {"33 bytes", std::string(66, '1')},
        {"empty", ""},
        {"zero", std::string(64, '0')},
        {"n", strN},
        {"n + 1", strN.substr(0, 63) + "2"},
        {"all ones", std::string(64, 'f')},
    };
    CKey key;
    key.MakeNewKey();
    // Taken once before the loop, so a refusal that damaged the pair is caught in its own round.
    const std::vector<unsigned char> vchPubKey = key.GetPubKey();
    const CPrivKey vchPrivKey = key.GetPrivKey();
    for (const auto& [pszName, strHex] : vCases) {
        SCOPED_TRACE(pszName);
        EXPECT_FALSE(key.SetSecret(SecretFromHex(strHex)));
        EXPECT_EQ(key.GetPubKey(), vchPubKey);
        EXPECT_EQ(key.GetPrivKey(), vchPrivKey);
    }
}
