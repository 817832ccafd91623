/*
 * Checks the BIP39 functions in both directions: entropy to phrase, and phrase to normalized text
 * and seed. The word list is tied to the published file by its hash, since the phrase tests rest
 * on it. Published vectors then give exact phrases and seeds, and generated phrases are fed back
 * to the validator. The last tests cover refusals with their reasons and cleared outputs, the
 * tolerance for hand-typed phrases, and the exact treatment of the passphrase.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "common/testutil.h"
#include "core/strencodings.h"
#include "vectors.h"
#include "wallet/bip39words.h"
#include "wallet/mnemonic.h"

namespace {

// The passphrase every published BIP39 vector's seed is made with.
const char* const VECTOR_PASSPHRASE = "TREZOR";

// Goes straight to OpenSSL, so the expected hash does not depend on the project's own hashing
// code.
std::string Sha256Hex(const std::string& str)
{
    // Sized for the largest digest OpenSSL offers; nLen receives the real length, 32 for SHA-256,
    // and only that much is turned into hex.
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int nLen = 0;
    EXPECT_EQ(EVP_Digest(str.data(), str.size(), hash, &nLen, EVP_sha256(), nullptr), 1);
    return HexStr(hash, hash + nLen);
}

// A plain search from the start, returning -1 for a word that is not in the list. Callers must
// check for that before using the result as an index.
int ListIndex(const std::string& strWord)
{
    for (size_t i = 0; i < BIP39_WORD_COUNT; i++)
        if (strWord == BIP39_ENGLISH_WORDS[i])
            return static_cast<int>(i);
    return -1;
}

// Copies into an ordinary string, because the expected phrases from the vector files are
// std::string.
std::string ToStd(const SecureString& str)
{
    return std::string(str.begin(), str.end());
}

// The phrase with its last word swapped for the word whose index differs in
// the lowest bit. That bit is always a checksum bit (every length has at
// least four), so the entropy is unchanged and only the checksum is wrong.
std::string WithLastChecksumBitFlipped(const std::string& strPhrase)
{
    // With no space in the phrase rfind gives npos, and adding 1 wraps to 0, so the single word is
    // taken whole.
    size_t nLast = strPhrase.rfind(' ') + 1;
    int nIndex = ListIndex(strPhrase.substr(nLast));
    EXPECT_GE(nIndex, 0) << strPhrase;
    // Flipping the lowest bit swaps the two words of an even and odd pair: "about" is index 3 and
    // becomes index 2, "able". The result stays inside the list because its length is even.
    return strPhrase.substr(0, nLast) + BIP39_ENGLISH_WORDS[nIndex ^ 1];
}

// Puts a space between words but not at either end, so the number of words is exactly nTimes.
std::string Repeat(const std::string& strWord, int nTimes)
{
    std::string str;
    for (int i = 0; i < nTimes; i++)
        str += (i ? " " : "") + strWord;
    return str;
}

} // namespace

// Two steps are needed: the hash shows that the file on disk is the published one, and the
// comparison shows that the compiled array has the same words in the same order.
TEST(Bip39, CompiledWordListIsThePublishedFile)
{
    const std::string strFile = ReadFileText(MARROWIN_BIP39_WORDLIST);
    EXPECT_EQ(Sha256Hex(strFile), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");

    std::string strCompiled;
    // Every word, the last included, is followed by one newline, so the file must end in a newline
    // for the texts to match.
    for (size_t i = 0; i < BIP39_WORD_COUNT; i++)
        strCompiled += std::string(BIP39_ENGLISH_WORDS[i]) + "\n";
    EXPECT_EQ(strCompiled, strFile);
}

TEST(Bip39, PublishedVectors)
{
    const nlohmann::json vectors = ReadVectors("bip39-vectors.json");
    // A shortened or empty file would otherwise make the loop pass with few checks or none.
    ASSERT_EQ(vectors.size(), 24u);
    for (const auto& v : vectors) {
        const std::string strPhrase = v["mnemonic"];
        SCOPED_TRACE(strPhrase);
        std::string strReason;

        SecureString strMade;
        ASSERT_TRUE(BIP39EntropyToMnemonic(SecureHex(v["entropy"]), strMade, strReason)) << strReason;
        EXPECT_EQ(ToStd(strMade), strPhrase);

        SecureString strNormalized;
        // A phrase that is already in canonical form must come back unchanged.
        EXPECT_TRUE(BIP39ValidateMnemonic(Secure(strPhrase), strNormalized, strReason)) << strReason;
        EXPECT_EQ(ToStd(strNormalized), strPhrase);

        SecureBytes vchSeed;
        ASSERT_TRUE(BIP39MnemonicToSeed(Secure(strPhrase), Secure(VECTOR_PASSPHRASE), vchSeed, strReason)) << strReason;
        EXPECT_EQ(HexStr(vchSeed), v["seed"]);

        // The swapped word is still in the list and the count is the same, so the checksum is the
        // only thing left to refuse.
        EXPECT_FALSE(BIP39ValidateMnemonic(Secure(WithLastChecksumBitFlipped(strPhrase)), strNormalized, strReason));
        EXPECT_EQ(strReason, "mnemonic checksum failed");
    }
}

TEST(Bip39, SeedsWithoutPassphrase)
{
    const nlohmann::json vectors = ReadVectors("bip39-vectors-nopassphrase.json");
    ASSERT_EQ(vectors.size(), 8u);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v["mnemonic"].get<std::string>());
        ASSERT_EQ(v["passphrase"], "");
        SecureBytes vchSeed;
        std::string strReason;
        ASSERT_TRUE(BIP39MnemonicToSeed(Secure(v["mnemonic"]), SecureString(), vchSeed, strReason)) << strReason;
        EXPECT_EQ(HexStr(vchSeed), v["seed"]);
    }
}

TEST(Bip39, GeneratedPhrasesHaveTheirLengthAndValidate)
{
    // Entropy bytes and the words they give. Each word carries 11 bits and the checksum adds one
    // bit for every 32 of entropy: 16 bytes are 128 + 4 = 132 bits, or 12 words, and 32 bytes are
    // 256 + 8 = 264 bits, or 24 words.
    const std::pair<size_t, size_t> vSizes[] = {{16, 12}, {20, 15}, {24, 18}, {28, 21}, {32, 24}};
    // Shared by all sizes and rounds; a phrase that appears twice would mean the entropy is not
    // random.
    std::set<std::string> setSeen;
    for (const auto& [nBytes, nWords] : vSizes) {
        SCOPED_TRACE(nBytes);
        for (int i = 0; i < 3; i++) {
            SecureString strPhrase, strNormalized;
            std::string strReason;
            ASSERT_TRUE(BIP39GenerateMnemonic(strPhrase, strReason, nBytes)) << strReason;
            // Counting spaces gives the word count only when words are separated by single spaces
            // with none at the ends, which the comparison with the normalized form below confirms.
            EXPECT_EQ(static_cast<size_t>(std::count(strPhrase.begin(), strPhrase.end(), ' ')) + 1, nWords);
            EXPECT_TRUE(BIP39ValidateMnemonic(strPhrase, strNormalized, strReason)) << strReason;
            EXPECT_EQ(strNormalized, strPhrase);
            EXPECT_TRUE(setSeen.insert(ToStd(strPhrase)).second) << "the same phrase twice";
        }
    }
}

// Each case runs one function on bad input and must fail with exactly its
// reason and leave its output empty (outputs start non-empty to show it).
TEST(Bip39, BadInputIsRefusedWithItsReason)
{
    // A valid phrase from which the bad ones are made by a small change, so that each has only the
    // fault its case names.
    const std::string strValid12 = "legal winner thank year wave sausage worth useful legal winner thank yellow";
    const char* pszCount = "mnemonic must contain 12, 15, 18, 21, or 24 words";
    const char* pszWord = "mnemonic contains a word outside the BIP39 English list";
    const char* pszChecksum = "mnemonic checksum failed";

    // The outputs under test have different types, a string or bytes, so each closure reports only
    // whether its own was left empty. That lets one loop run all the cases.
    struct Case {
        std::string strName;
        std::function<bool(std::string&, bool&)> fnRun; // sets the flag when the output was left empty
        std::string strReason;
    };
    // The outer call stores the phrase by value and returns the function to run later, so the
    // temporaries in the table below may go away.
    auto Validate = [](const std::string& strPhrase) {
        return [strPhrase](std::string& strReason, bool& fEmpty) {
            SecureString strNormalized("left over");
            bool fOk = BIP39ValidateMnemonic(Secure(strPhrase), strNormalized, strReason);
            fEmpty = strNormalized.empty();
            return fOk;
        };
    };
    auto ToSeed = [](const std::string& strPhrase) {
        return [strPhrase](std::string& strReason, bool& fEmpty) {
            // Prefilled with 64 bytes, the length of a real seed, so a stale seed left behind by a
            // refusal would be noticed.
            SecureBytes vchSeed(64, 1);
            bool fOk = BIP39MnemonicToSeed(Secure(strPhrase), Secure(VECTOR_PASSPHRASE), vchSeed, strReason);
            fEmpty = vchSeed.empty();
            return fOk;
        };
    };
    // The byte 0x5a is only filler; the length alone decides the refusal.
    auto FromEntropy = [](size_t nBytes) {
        return [nBytes](std::string& strReason, bool& fEmpty) {
            SecureString strPhrase("left over");
            bool fOk = BIP39EntropyToMnemonic(SecureBytes(nBytes, 0x5a), strPhrase, strReason);
            fEmpty = strPhrase.empty();
            return fOk;
        };
    };
    auto Generate = [](size_t nBytes) {
        return [nBytes](std::string& strReason, bool& fEmpty) {
            SecureString strPhrase("left over");
            bool fOk = BIP39GenerateMnemonic(strPhrase, strReason, nBytes);
            fEmpty = strPhrase.empty();
            return fOk;
        };
    };

    // The order of the checks shows in the reasons: count first, then the list, then the checksum.
    // Cutting at the last space leaves 11 words. "yellow," with its comma is a different word, and
    // "lega" is refused although it is the start of a listed one. Entropy of 36 bytes is a
    // multiple of 4 and would fill 27 whole words, so it is refused by the upper limit and not by
    // its remainder.
    const Case vCases[] = {
        {"11 words", Validate(strValid12.substr(0, strValid12.rfind(' '))), pszCount},
        {"13 words", Validate(strValid12 + " legal"), pszCount},
        {"no words", Validate(" \t\n "), pszCount},
        {"25 words", Validate(Repeat("abandon", 25)), pszCount},
        {"misspelt word", Validate("legal winner thank year wave sausage worth usefull legal winner thank yellow"), pszWord},
        {"word glued to punctuation", Validate(strValid12 + ","), pszWord},
        {"prefix of a word", Validate("lega winner thank year wave sausage worth useful legal winner thank yellow"), pszWord},
        {"abandon x12", Validate(Repeat("abandon", 12)), pszChecksum},
        {"abandon x24", Validate(Repeat("abandon", 24)), pszChecksum},
        {"seed of 11 words", ToSeed(strValid12.substr(0, strValid12.rfind(' '))), pszCount},
        {"seed of a misspelt phrase", ToSeed("legal winner thank year wave sausage worth usefull legal winner thank yellow"), pszWord},
        {"seed of abandon x12", ToSeed(Repeat("abandon", 12)), pszChecksum},
        {"entropy of 15 bytes", FromEntropy(15), "entropy must be 128, 160, 192, 224, or 256 bits"},
        {"entropy of 17 bytes", FromEntropy(17), "entropy must be 128, 160, 192, 224, or 256 bits"},
        {"entropy of 36 bytes", FromEntropy(36), "entropy must be 128, 160, 192, 224, or 256 bits"},
        {"generate 15 bytes", Generate(15), "entropy must be 16, 20, 24, 28, or 32 bytes"},
        {"generate 0 bytes", Generate(0), "entropy must be 16, 20, 24, 28, or 32 bytes"},
        {"generate 64 bytes", Generate(64), "entropy must be 16, 20, 24, 28, or 32 bytes"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.strName);
        std::string strReason;
        bool fEmpty = false;
        EXPECT_FALSE(c.fnRun(strReason, fEmpty));
        EXPECT_EQ(strReason, c.strReason);
        EXPECT_TRUE(fEmpty);
    }
}

// A phrase typed by hand reads as the canonical phrase and stretches to the
// same seed; only ASCII letters change case and every kind of white space
// separates words.
TEST(Bip39, HandTypedPhrasesNormalize)
{
    // The variants below are written out by hand, so the next check makes sure that this record is
    // the phrase they spell and that its seed applies to them.
    const nlohmann::json v = ReadVectors("bip39-vectors.json")[1];
    const std::string strCanonical = v["mnemonic"];
    ASSERT_EQ(strCanonical, "legal winner thank year wave sausage worth useful legal winner thank yellow");

    // Between them these cover capitals, space before and after, repeated spaces, and tab,
    // newline, carriage return, vertical tab and form feed as separators.
    const char* vVariants[] = {
        "LEGAL WINNER THANK YEAR WAVE SAUSAGE WORTH USEFUL LEGAL WINNER THANK YELLOW",
        "Legal wInner thank year wave sausage worth useful legal winner thank yelloW",
        "   legal winner thank year wave sausage worth useful legal winner thank yellow",
        "legal winner thank year wave sausage worth useful legal winner thank yellow \n",
        "legal  winner   thank year wave sausage worth useful legal winner thank  yellow",
        "legal\twinner\nthank\r\nyear\vwave\fsausage worth useful legal winner thank yellow",
        " \t LEGAL  Winner thank year wave sausage worth useful legal winner thank yellow\t",
    };
    for (const char* psz : vVariants) {
        SCOPED_TRACE(psz);
        std::string strReason;
        SecureString strNormalized;
        ASSERT_TRUE(BIP39ValidateMnemonic(Secure(psz), strNormalized, strReason)) << strReason;
        EXPECT_EQ(ToStd(strNormalized), strCanonical);
        SecureBytes vchSeed;
        // The seed is made from the text as typed and not from the normalized result, so the
        // function has to normalize for itself before stretching.
        ASSERT_TRUE(BIP39MnemonicToSeed(Secure(psz), Secure(VECTOR_PASSPHRASE), vchSeed, strReason)) << strReason;
        EXPECT_EQ(HexStr(vchSeed), v["seed"]);
    }

    // Letters outside ASCII are not folded, so their words are not in the list.
    std::string strReason;
    SecureString strNormalized;
    // The bytes c3 89 are a capital E with an acute accent in UTF-8. The escape ends there because
    // g is not a hex digit. The phrase still has twelve words, so it is refused for the word and
    // not for the count.
    EXPECT_FALSE(BIP39ValidateMnemonic(Secure("l\xc3\x89gal winner thank year wave sausage worth useful legal winner thank yellow"),
                                       strNormalized, strReason));
    EXPECT_EQ(strReason, "mnemonic contains a word outside the BIP39 English list");
}

// The passphrase is salt taken byte for byte: case and spaces matter.
TEST(Bip39, PassphraseIsUsedExactly)
{
    const std::string strPhrase = ReadVectors("bip39-vectors.json")[0]["mnemonic"];
    // Holds every seed so far; an insert that finds its seed already there means two passphrases
    // were treated as the same.
    std::set<std::string> setSeeds;
    // The variants differ from "Pass phrase" by one capital, a leading space, a trailing space or
    // a doubled inner space. In the phrase itself these differences would be normalized away, but
    // here each must give its own seed.
    for (const char* psz : {"", "Pass phrase", "pass phrase", " Pass phrase", "Pass phrase ", "Pass  phrase"}) {
        SecureBytes vchSeed;
        std::string strReason;
        ASSERT_TRUE(BIP39MnemonicToSeed(Secure(strPhrase), Secure(psz), vchSeed, strReason)) << strReason;
        EXPECT_TRUE(setSeeds.insert(HexStr(vchSeed)).second) << "passphrase '" << psz << "'";
    }
}
