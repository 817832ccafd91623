/*
 * Checks hardened BIP32 derivation against outside reference values and against bad input.
 * Expected keys come from JSON vector files, either as xprv strings that a small local decoder
 * takes apart or as plain hex, and are compared with nodes built by walking a path from a seed.
 * The remaining tests need no files: they feed literal seeds, keys and tweaks to the master,
 * child, key-validity and tweak-addition functions and check the result, the refusal reason and
 * the state of the output. Helpers report an unusable path or string as nullopt, and the calling
 * test decides whether that is a skip or a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base58.h"
#include "core/hash.h"
#include "core/strencodings.h"
#include "vectors.h"
#include "wallet/hdkey.h"

namespace {

// The order n of the secp256k1 group as big-endian hex. A private key must lie between 1 and n -
// 1, so this is the smallest value that is too large.
const std::string ORDER_HEX = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// The private key and chain code inside a Base58Check "xprv" string (78
// bytes: version, depth, parent fingerprint, child number, chain code, 0x00,
// key).
struct CExtendedPrivate {
    // Hex of 32 bytes each, made by the same HexStr that the tests apply to the derived node, so
    // the two sides compare as plain strings.
    std::string strKeyHex, strChainCodeHex;
};

// Returns nullopt for text that is not Base58, has the wrong length, a wrong checksum, another
// version or a non-zero pad byte, so callers must test the result before using it.
std::optional<CExtendedPrivate> DecodeXprv(const std::string& str)
{
    std::vector<unsigned char> vch;
    // DecodeBase58 leaves the four checksum bytes on the end, hence 82 bytes in all. The length
    // has to be settled first because every offset below is fixed.
    if (!DecodeBase58(str, vch) || vch.size() != 78 + 4)
        return std::nullopt;
    uint256 hash = Hash(vch.data(), vch.data() + 78);
    // The checksum is the first four bytes of the hash of the 78-byte payload. This form of
    // std::equal reads only as many hash bytes as the first range has, so the other 28 are
    // ignored.
    if (!std::equal(vch.begin() + 78, vch.end(), hash.begin()))
        return std::nullopt;
    // 0488ade4 is the version of a mainnet private key. The fields before the chain code take 4 +
    // 1 + 4 + 4 = 13 bytes, so the chain code fills bytes 13 to 44, the zero pad is byte 45 and
    // the key fills bytes 46 to 77.
    if (HexStr(vch.data(), vch.data() + 4) != "0488ade4" || vch[45] != 0)
        return std::nullopt;
    return CExtendedPrivate{HexStr(vch.data() + 46, vch.data() + 78), HexStr(vch.data() + 13, vch.data() + 45)};
}

// The node at path ("m", "m/0H", "m/0H/2H", ...) of seed; nullopt when the
// path has a step that is not hardened.
std::optional<BIP32PrivateNode> DeriveHardenedPath(const SecureBytes& vchSeed, const std::string& strPath)
{
    // Searching backwards from position 0 can match only at position 0, which makes this a test
    // for the prefix "m".
    if (strPath.rfind("m", 0) != 0)
        return std::nullopt;
    std::vector<uint32_t> vIndexes;
    // At the top of each round nPos is the position of the slash before a step. For "m/0H/2H" it
    // is 1, the next slash is at 4 and the step is the two characters "0H"; then nPos is 4, no
    // slash follows and the step is "2H". For plain "m" the loop does not run and the master node
    // is returned.
    for (size_t nPos = 1; nPos < strPath.size();) {
        size_t nEnd = strPath.find('/', nPos + 1);
        std::string strStep = strPath.substr(nPos + 1, nEnd == std::string::npos ? std::string::npos : nEnd - nPos - 1);
        // The whole path is parsed before anything is derived, so an ordinary step costs no
        // derivation and records no test failure.
        if (strStep.empty() || strStep.back() != 'H')
            return std::nullopt;
        // The index is passed without the hardened bit, because BIP32DeriveHardenedChild sets it
        // itself and refuses an index that already has it.
        vIndexes.push_back(static_cast<uint32_t>(std::stoul(strStep.substr(0, strStep.size() - 1))));
        nPos = nEnd == std::string::npos ? strPath.size() : nEnd;
    }
    BIP32PrivateNode node;
    std::string strReason;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
    // must return one. A failed derivation is therefore recorded and the walk goes on.
    EXPECT_TRUE(BIP32MasterFromSeed(vchSeed, node, strReason)) << strReason;
    for (uint32_t nIndex : vIndexes) {
        BIP32PrivateNode child;
        EXPECT_TRUE(BIP32DeriveHardenedChild(node, nIndex, child, strReason)) << strReason;
        node = child;
    }
    return node;
}

} // namespace

// Every path of the three published BIP32 vectors that is hardened all the
// way down: m of vectors 1-3 and m/0H of vectors 1 and 3.
TEST(Bip32, PublishedHardenedPaths)
{
    // Counts the nodes really compared. Without it, a path parser that turned every path away
    // would skip every chain and the test would still pass.
    int nChecked = 0;
    for (const auto& vector : ReadVectors("bip32-vectors.json")) {
        const SecureBytes vchSeed = SecureHex(vector["seed"]);
        for (const auto& chain : vector["chains"]) {
            const std::string strPath = chain["path"];
            SCOPED_TRACE("vector " + std::to_string(vector["vector"].get<int>()) + " " + strPath);
            std::optional<BIP32PrivateNode> node = DeriveHardenedPath(vchSeed, strPath);
            // Nullopt here means a path with an ordinary step, which this derivation cannot
            // follow, so it is passed over and not failed.
            if (!node)
                continue;
            std::optional<CExtendedPrivate> expected = DecodeXprv(chain["ext_prv"]);
            // Must stop the test on failure, because the lines below dereference the optional.
            ASSERT_TRUE(expected);
            EXPECT_EQ(HexStr(node->vchPrivKey), expected->strKeyHex);
            EXPECT_EQ(HexStr(node->vchChainCode), expected->strChainCodeHex);
            nChecked++;
        }
    }
    EXPECT_EQ(nChecked, 5);
}

// The master keys published with the BIP39 vectors (and those computed for
// the empty passphrase) belong to their seeds.
TEST(Bip32, MasterKeysOfPhraseSeeds)
{
    // The seeds are read ready-made from both files, so a failure here points at the master key
    // step and not at the stretching of the phrase.
    for (const char* pszFile : {"bip39-vectors.json", "bip39-vectors-nopassphrase.json"}) {
        for (const auto& v : ReadVectors(pszFile)) {
            SCOPED_TRACE(v["mnemonic"].get<std::string>());
            BIP32PrivateNode node;
            std::string strReason;
            ASSERT_TRUE(BIP32MasterFromSeed(SecureHex(v["seed"]), node, strReason)) << strReason;
            std::optional<CExtendedPrivate> expected = DecodeXprv(v["xprv"]);
            ASSERT_TRUE(expected);
            EXPECT_EQ(HexStr(node.vchPrivKey), expected->strKeyHex);
            EXPECT_EQ(HexStr(node.vchChainCode), expected->strChainCodeHex);
        }
    }
}

// Compares key and chain code with plain hex, so the xprv decoder plays no part. Unlike the
// published vectors, every path listed must be hardened all the way, and a nullopt node is a
// failure.
TEST(Bip32, HardenedChildrenOfTwoSeeds)
{
    const nlohmann::json sets = ReadVectors("hardened-children.json")["sets"];
    // Pinning the sizes keeps a file that lost entries from passing with fewer checks.
    ASSERT_EQ(sets.size(), 2u);
    for (const auto& set : sets) {
        ASSERT_EQ(set["children"].size(), 4u);
        for (const auto& child : set["children"]) {
            SCOPED_TRACE(set["label"].get<std::string>() + " " + child["path"].get<std::string>());
            std::optional<BIP32PrivateNode> node = DeriveHardenedPath(SecureHex(set["seed"]), child["path"]);
            ASSERT_TRUE(node);
            EXPECT_EQ(HexStr(node->vchPrivKey), child["private_key"]);
            EXPECT_EQ(HexStr(node->vchChainCode), child["chain_code"]);
        }
    }
}

// Deriving in place (the child is the parent object) gives the same node as
// deriving into a fresh one.
TEST(Bip32, ChildMayReplaceItsParent)
{
    std::string strReason;
    BIP32PrivateNode node, fresh;
    ASSERT_TRUE(BIP32MasterFromSeed(SecureHex("000102030405060708090a0b0c0d0e0f"), node, strReason));
    // The fresh child has to be derived first, since the next call overwrites the parent.
    ASSERT_TRUE(BIP32DeriveHardenedChild(node, 0, fresh, strReason));
    // Parent and output are one object here, so the function must finish reading the parent before
    // it clears or writes the output.
    ASSERT_TRUE(BIP32DeriveHardenedChild(node, 0, node, strReason));
    EXPECT_EQ(node.vchPrivKey, fresh.vchPrivKey);
    EXPECT_EQ(node.vchChainCode, fresh.vchChainCode);
}

// Each case must fail with exactly its reason and leave the output node
// empty (it starts filled to show that).
TEST(Bip32, BadInputIsRefusedWithItsReason)
{
    const char* pszSeed = "BIP32 seed must be between 128 and 512 bits";
    const char* pszParent = "parent private key or chain code is invalid";
    const char* pszHardened = "child index must be non-hardened; hardening is applied here";
    // A valid parent for the child cases. Each case spoils one part of it or the index, so only
    // the expected reason can apply. The same values prefill the output node.
    const SecureBytes vchGoodKey = SecureHex("e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35");
    const SecureBytes vchGoodChain = SecureHex("873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508");

    // Returns a closure that holds the seed length by value; the filler byte 0x11 is of no matter
    // because only the length is under test.
    auto Master = [](size_t nSeedBytes) {
        return [nSeedBytes](BIP32PrivateNode& out, std::string& strReason) {
            return BIP32MasterFromSeed(SecureBytes(nSeedBytes, 0x11), out, strReason);
        };
    };
    // The closure copies the key, chain code and index, since it runs long after this call's
    // parameters are gone.
    auto Child = [](SecureBytes vchKey, SecureBytes vchChain, uint32_t nIndex) {
        return [=](BIP32PrivateNode& out, std::string& strReason) {
            return BIP32DeriveHardenedChild(BIP32PrivateNode{vchKey, vchChain}, nIndex, out, strReason);
        };
    };
    struct Case {
        std::string strName;
        std::function<bool(BIP32PrivateNode&, std::string&)> fnRun;
        std::string strReason;
    };
    // The wrong lengths are made by dropping the first byte or by putting a zero byte in front.
    // The 33-byte chain code has the same numeric value as the good one, so only its length can
    // cause the refusal.
    const Case vCases[] = {
        {"seed of 15 bytes", Master(15), pszSeed},
        {"seed of 65 bytes", Master(65), pszSeed},
        {"empty seed", Master(0), pszSeed},
        {"index 0x80000000", Child(vchGoodKey, vchGoodChain, 0x80000000), pszHardened},
        {"index 0xffffffff", Child(vchGoodKey, vchGoodChain, 0xffffffff), pszHardened},
        {"parent key zero", Child(SecureBytes(32, 0), vchGoodChain, 0), pszParent},
        {"parent key n", Child(SecureHex(ORDER_HEX), vchGoodChain, 0), pszParent},
        {"parent key of 31 bytes", Child(SecureBytes(vchGoodKey.begin() + 1, vchGoodKey.end()), vchGoodChain, 0), pszParent},
        {"parent without key", Child(SecureBytes(), vchGoodChain, 0), pszParent},
        {"chain code of 31 bytes", Child(vchGoodKey, SecureBytes(vchGoodChain.begin() + 1, vchGoodChain.end()), 0), pszParent},
        {"chain code of 33 bytes", Child(vchGoodKey, SecureHex("00" + HexStr(vchGoodChain)), 0), pszParent},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.strName);
        BIP32PrivateNode out{vchGoodKey, vchGoodChain};
        std::string strReason;
        EXPECT_FALSE(c.fnRun(out, strReason));
        EXPECT_EQ(strReason, c.strReason);
        EXPECT_TRUE(out.vchPrivKey.empty());
        EXPECT_TRUE(out.vchChainCode.empty());
    }

    // The bounds themselves are accepted.
    for (size_t nSeedBytes : {16, 64}) {
        // 16 and 64 bytes are exactly the 128 and 512 bits named in the refusal reason.
        BIP32PrivateNode node;
        std::string strReason;
        EXPECT_TRUE(BIP32MasterFromSeed(SecureBytes(nSeedBytes, 0x11), node, strReason)) << nSeedBytes << ": " << strReason;
    }
    // 0x7fffffff is the highest index without the hardened bit; one more is the refused
    // 0x80000000.
    BIP32PrivateNode child;
    std::string strReason;
    EXPECT_TRUE(BIP32DeriveHardenedChild(BIP32PrivateNode{vchGoodKey, vchGoodChain}, 0x7fffffff, child, strReason))
        << strReason;
}

// A key is valid when it is exactly 32 bytes long and its big-endian value is at least 1 and below
// n.
TEST(Bip32, ValidPrivateKeyTable)
{
    // The rows around n change bytes at both ends of its lower half, so the first differing byte
    // from the left must decide. In the row with fd followed by sixteen ff bytes, byte 15 settles
    // it: fd is below fe, and the larger bytes after it do not count.
    const std::pair<std::string, bool> vCases[] = {
        {std::string(62, '0') + "01", true},
        {std::string(64, '0'), false},
        {std::string(62, '0'), false},                                               // 31 bytes
        {"00" + std::string(62, '0') + "01", false},                                 // 33 bytes
        {std::string(62, '0') + "0100", false},                                      // 33 bytes
        {"", false},
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140", true},  // n - 1
        {ORDER_HEX, false},                                                          // n
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142", false}, // n + 1
        {std::string(64, 'f'), false},
        {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364041", true},  // n - 0x100
        {"fffffffffffffffffffffffffffffffebbaedce6af48a03bbfd25e8cd0364141", false}, // n + 2^120
        {"fffffffffffffffffffffffffffffffeb9aedce6af48a03bbfd25e8cd0364141", true},  // n - 2^120
        {"fffffffffffffffffffffffffffffffeffffffffffffffffffffffffffffffff", false},
        {"fffffffffffffffffffffffffffffffd" + std::string(32, 'f'), true},
        {"ff" + std::string(62, '0'), true},
    };
    for (const auto& [strHex, fValid] : vCases) {
        SCOPED_TRACE(strHex);
        EXPECT_EQ(IsValidPrivateKey(SecureHex(strHex)), fValid);
    }
}

// The sum wraps at n whether or not it overflows 256 bits, and a zero sum or
// an out-of-range term is refused. An empty expectation means refused.
TEST(Bip32, TweakAdditionWrapsAtTheOrder)
{
    const std::string strOne = std::string(62, '0') + "01";
    const std::string strTwo = std::string(62, '0') + "02";
    const std::string strNMinus1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
    const std::string strHalf = "80" + std::string(62, '0'); // 2^255
    // Some sums worked through: (n - 1) + 2 = n + 1, which reduces to 1. 2^255 + 2^255 = 2^256
    // leaves zero in 256 bits, and the lost carry must come back as 2^256 - n. (n - 1) + (n - 1) =
    // 2n - 2 reduces to n - 2. A zero tweak is accepted and returns the key, but a zero key is
    // refused.
    const struct {
        std::string strKey, strTweak, strSum;
    } vCases[] = {
        {strOne, std::string(64, '0'), strOne},
        {strOne, strOne, strTwo},
        {"00" + std::string(62, 'f'), strOne, "01" + std::string(62, '0')},
        {strNMinus1, strOne, ""},          // exactly n: zero
        {strNMinus1, strTwo, strOne},      // n + 1, no carry out of 256 bits
        {strOne, strNMinus1, ""},
        {strNMinus1, strNMinus1, "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd036413f"},
        {strHalf, strHalf, "000000000000000000000000000000014551231950b75fc4402da1732fc9bebf"}, // 2^256 - n
        {strOne, ORDER_HEX, ""},
        {strOne, std::string(64, 'f'), ""},
        {strOne, strOne.substr(2), ""},
        {std::string(64, '0'), strOne, ""},
        {ORDER_HEX, strOne, ""},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.strKey + " + " + c.strTweak);
        // Starts with 32 filler bytes, so a refused case passes only if the function empties the
        // output: the expected hex is then the empty string.
        SecureBytes vchSum(32, 7);
        EXPECT_EQ(AddPrivateKeyTweak(SecureHex(c.strKey), SecureHex(c.strTweak), vchSum), !c.strSum.empty());
        EXPECT_EQ(HexStr(vchSum), c.strSum);
    }

    // The sum may be written over either term.
    SecureBytes vchKey = SecureHex(strNMinus1), vchTweak = SecureHex(strTwo);
    ASSERT_TRUE(AddPrivateKeyTweak(vchKey, vchTweak, vchKey));
    EXPECT_EQ(HexStr(vchKey), strOne);
    // The first call replaced the key with the sum, so it is restored; the tweak is still 2 and
    // the sum is again 1.
    vchKey = SecureHex(strNMinus1);
    ASSERT_TRUE(AddPrivateKeyTweak(vchKey, vchTweak, vchTweak));
    EXPECT_EQ(HexStr(vchTweak), strOne);
}
