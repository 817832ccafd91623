/*
 * Checks Base58 text in both directions against fixed examples, then the addresses built on it. An
 * address carries a version byte, the Hash160 of a public key and a checksum; the tests make one,
 * read the hash back, and then damage the text, the version or the length in turn to see each
 * refused.
 */
#include <gtest/gtest.h>

#include "core/base58.h"
#include "core/hash.h"
#include "core/key.h"
#include "core/strencodings.h"

TEST(Base58, Table)
{
    // Each leading zero byte becomes one '1', so 000001 gives "11" and then '2', the digit for
    // one. Without leading zeros, 61 hex is 97 = 1 * 58 + 39, giving digits '2' and 'g'.
    const std::pair<const char*, const char*> vCases[] = {
        {"", ""},
        {"000001", "112"},
        {"00", "1"},
        {"61", "2g"},
        {"626262", "a3gV"},
        {"516b6fcd0f", "ABnLTmg"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
        {"10c8511e", "Rt5zm"},
        {"00000000000000000000", "1111111111"},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.second);
        std::vector<unsigned char> vch = ParseHex(c.first);
        EXPECT_EQ(EncodeBase58(vch), c.second);
        std::vector<unsigned char> vchBack;
        ASSERT_TRUE(DecodeBase58(c.second, vchBack));
        EXPECT_EQ(vchBack, vch);
    }
}

TEST(Base58, DecodeWhiteSpaceAndBadCharacters)
{
    std::vector<unsigned char> vch;
    EXPECT_TRUE(DecodeBase58(" \t112 \n", vch));
    EXPECT_EQ(vch, ParseHex("000001"));
    EXPECT_FALSE(DecodeBase58("11 2", vch));
    // A failed decode empties the output, so the three bytes from the decode above do not linger.
    EXPECT_TRUE(vch.empty());
    for (const char* psz : {"0", "O", "I", "l", "1+", "abc!"})
        EXPECT_FALSE(DecodeBase58(psz, vch)) << psz;
}

TEST(Address, RoundTripAndChecksum)
{
    CKey key;
    key.MakeNewKey();
    std::vector<unsigned char> vchPubKey = key.GetPubKey();
    std::string strAddress = PubKeyToAddress(vchPubKey);

    uint160 hash160;
    ASSERT_TRUE(AddressToHash160(strAddress, hash160));
    EXPECT_EQ(hash160, Hash160(vchPubKey));
    EXPECT_TRUE(IsValidAddress(strAddress));

    // Any one character changed breaks the checksum.
    const std::string strAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    for (size_t i = 0; i < strAddress.size(); i++) {
        std::string strBad = strAddress;
        // Takes the next character of the alphabet, wrapping from 'z' to '1', so the text differs
        // but stays valid Base58 and is not refused for a bad character.
        strBad[i] = strAlphabet[(strAlphabet.find(strBad[i]) + 1) % strAlphabet.size()];
        EXPECT_FALSE(IsValidAddress(strBad)) << strBad;
    }
}

TEST(Address, OtherVersionByteIsRefused)
{
    uint160 hash160;
    hash160.SetHex("0123456789abcdef0123456789abcdef01234567");
    // Byte 0 stays zero as the foreign version, and the hash fills the 20 bytes after it.
    std::vector<unsigned char> vch(1 + hash160.size(), 0);
    std::copy(hash160.begin(), hash160.end(), vch.begin() + 1);
    std::string strOtherVersion = EncodeBase58Check(vch);

    uint160 hashOut;
    // The output is filled even on refusal, so callers must go by the result and not by the hash.
    EXPECT_FALSE(AddressToHash160(strOtherVersion, hashOut));
    EXPECT_EQ(hashOut, hash160); // the well-formed payload is still returned

    std::string strOurs = Hash160ToAddress(hash160);
    EXPECT_TRUE(AddressToHash160(strOurs, hashOut));
    EXPECT_EQ(hashOut, hash160);

    // Too short, and a valid checksum over the wrong length.
    EXPECT_FALSE(IsValidAddress("1111"));
    // Twenty bytes are one short of version plus hash; all hold ADDRESS_VERSION, so the version
    // byte is right and the length alone is wrong.
    EXPECT_FALSE(IsValidAddress(EncodeBase58Check(std::vector<unsigned char>(20, ADDRESS_VERSION))));
}
