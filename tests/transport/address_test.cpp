/*
 * Checks the conversion between 32-byte keys and ".mrw" names, and the base32 and hex helpers
 * beside it. A name is the base32 form of the key and a two-byte checksum, plus the suffix. Fixed
 * vectors pin the exact text, random keys test the way there and back, and tables list what
 * parsing accepts. A rule runs through the decoding tests: on failure the caller's output buffer
 * stays as it was.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/random.h"
#include "transport/address.h"

namespace {

// The key 0x00, 0x01, ... 0x1f and its name.
std::array<unsigned char, 32> CountingKey()
{
    std::array<unsigned char, 32> key;
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<unsigned char>(i);
    return key;
}
// 55 characters: 32 + 2 bytes are 272 bits, and 54 characters of 5 bits would hold only 270.
const std::string strCountingBody = "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dypxcny";
const std::string strCountingName = strCountingBody + ".mrw";

std::string WithCharAt(std::string str, size_t nPos, char c)
{
    str[nPos] = c;
    return str;
}

std::vector<unsigned char> Bytes(const std::string& str)
{
    return std::vector<unsigned char>(str.begin(), str.end());
}

} // namespace

TEST(MrwAddress, KnownKeyGivesKnownChecksumAndName)
{
    const auto key = CountingKey();
    unsigned char vchChecksum[2];
    Checksum(key.data(), vchChecksum);
    EXPECT_EQ(vchChecksum[0], 0x71);
    EXPECT_EQ(vchChecksum[1], 0x37);
    EXPECT_EQ(Address(key.data()), strCountingName);
    // 55 characters of body and 4 of suffix.
    EXPECT_EQ(strCountingName.size(), 59u);
    EXPECT_STREQ(TLD, ".mrw");
}

TEST(MrwAddress, RandomKeysRoundTrip)
{
    for (int i = 0; i < 50; i++) {
        std::array<unsigned char, 32> key;
        GetRandBytes(key.data(), key.size());
        const std::string strName = Address(key.data());
        ASSERT_EQ(strName.size(), 59u);
        // Zeroed, so that a parse which reports success without writing the key is caught.
        std::array<unsigned char, 32> keyBack{};
        ASSERT_TRUE(ParseAddress(strName, keyBack.data())) << strName;
        EXPECT_EQ(keyBack, key);
    }
}

// The two flags differ because IsMrw looks only at the suffix after trimming. A name with a broken
// body is still recognised as one of this kind, though it does not parse.
struct ParseCase {
    const char* pszWhat;
    std::string strText;
    bool fParses;
    bool fIsMrw;
};

TEST(MrwAddress, ParseTable)
{
    const std::string& b = strCountingBody;
    std::string strUpper = strCountingName;
    // The inner cast is needed because toupper is undefined for negative values, which a plain
    // char may hold.
    for (char& c : strUpper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The last character is 'y' = 11000, of which the top two bits are data. '7' = 11111 keeps
    // them and still parses; 'q' = 10000 changes one and breaks the checksum. Characters beyond
    // the 55th do not affect the key, yet they must still be valid base32, as the two longer
    // bodies show.
    const ParseCase vCases[] = {
        {"as written", b + ".mrw", true, true},
        {"capitals", strUpper, true, true},
        {"blanks around", "  " + b + ".mrw \t", true, true},
        {"line breaks around", "\r\n" + b + ".mrw\r\n", true, true},
        {"one trailing dot", b + ".mrw.", true, true},
        {"two trailing dots", b + ".mrw..", true, true},
        {"dots then blanks", " " + strUpper + ". \n", true, true},
        {"digit 0", WithCharAt(b, 10, '0') + ".mrw", false, true},
        {"digit 1", WithCharAt(b, 10, '1') + ".mrw", false, true},
        {"digit 8", WithCharAt(b, 10, '8') + ".mrw", false, true},
        {"digit 9", WithCharAt(b, 10, '9') + ".mrw", false, true},
        {"padding", b + "=.mrw", false, true},
        {"blank inside", b.substr(0, 20) + " " + b.substr(20) + ".mrw", false, true},
        {"body one short", b.substr(0, 54) + ".mrw", false, true},
        {"one altered character", WithCharAt(b, 3, 'b') + ".mrw", false, true},
        {"altered checksum character", WithCharAt(b, 52, 'a') + ".mrw", false, true},
        // 55 characters carry 275 bits; the last three are filler.
        {"55th character, filler bits only", WithCharAt(b, 54, '7') + ".mrw", true, true},
        {"55th character, a data bit", WithCharAt(b, 54, 'q') + ".mrw", false, true},
        {"longer body", b + "abcd.mrw", true, true},
        {"longer body with a bad character", b + "ab0d.mrw", false, true},
        {"one letter", "a.mrw", false, true},
        {"suffix only", ".mrw", false, true},
        {"no suffix", b, false, false},
        {"other suffix", b + ".onion", false, false},
        {"suffix without dot", b + "mrw", false, false},
        {"suffix misspelt", b + ".mrx", false, false},
        {"empty", "", false, false},
        {"blanks only", " \t\r\n", false, false},
        {"dots only", "...", false, false},
    };
    const auto keyExpected = CountingKey();
    for (const ParseCase& c : vCases) {
        SCOPED_TRACE(c.pszWhat);
        std::array<unsigned char, 32> key;
        // A recognisable pattern, so that a failed parse which writes even part of the key is
        // noticed.
        key.fill(0xab);
        EXPECT_EQ(ParseAddress(c.strText, key.data()), c.fParses);
        if (c.fParses) {
            EXPECT_EQ(key, keyExpected);
        } else {
            std::array<unsigned char, 32> keyUntouched;
            keyUntouched.fill(0xab);
            EXPECT_EQ(key, keyUntouched);
        }
        EXPECT_EQ(IsMrw(c.strText), c.fIsMrw);
    }
}

TEST(MrwAddress, ToLowerTrimTable)
{
    // Blanks and dots are each cut in one pass, so a blank uncovered by removing a dot stays, and
    // such a text no longer ends in the suffix.
    const std::pair<std::string, std::string> vCases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"AbC.MRW", "abc.mrw"},
        {"  x.mrw.. ", "x.mrw"},
        {"x.mrw . ", "x.mrw "},  // blanks are cut first, then dots
        {"a b", "a b"},
        {"...", ""},
        {"\vx\v", "\vx\v"},      // only space, tab, CR and LF are blanks
    };
    for (const auto& c : vCases)
        EXPECT_EQ(ToLowerTrim(c.first), c.second) << '"' << c.first << '"';
}

TEST(MrwBase32, EncodeDecodeTable)
{
    // RFC 4648's vectors, in lower case and without padding.
    const std::pair<std::string, std::string> vCases[] = {
        {"", ""},
        {"f", "my"},
        {"fo", "mzxq"},
        {"foo", "mzxw6"},
        {"foob", "mzxw6yq"},
        {"fooba", "mzxw6ytb"},
        {"foobar", "mzxw6ytboi"},
        {std::string("\x00\xff", 2), "ad7q"},
    };
    // Worked for "f": 0x66 is 01100110, split into 01100 = 12 = 'm' and 110, filled up with zeros
    // to 11000 = 24 = 'y'.
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.second);
        const std::vector<unsigned char> vch = Bytes(c.first);
        EXPECT_EQ(Base32Encode(vch.data(), vch.size()), c.second);
        // Starts with other contents, to show that decoding replaces the vector and does not
        // append to it.
        std::vector<unsigned char> vchBack{1, 2, 3};
        ASSERT_TRUE(Base32Decode(c.second, vchBack));
        EXPECT_EQ(vchBack, vch);
    }
    std::vector<unsigned char> vch;
    // Decoding takes capitals and small letters mixed.
    ASSERT_TRUE(Base32Decode("MZXW6ytBOI", vch));
    EXPECT_EQ(vch, Bytes("foobar"));
    // Leftover bits are dropped unchecked: one character is no byte at all,
    // and "mz" decodes as "my" does.
    ASSERT_TRUE(Base32Decode("m", vch));
    EXPECT_TRUE(vch.empty());
    // 'm' and 'z' are 01100 and 11001. The first eight bits give 0x66, and the last two, 01, are
    // dropped although an encoder would have written 00.
    ASSERT_TRUE(Base32Decode("mz", vch));
    EXPECT_EQ(vch, Bytes("f"));
}

TEST(MrwBase32, InvalidCharactersFailAndLeaveOutputAlone)
{
    // The decoder itself neither trims blanks nor accepts padding; trimming happens only at the
    // level of whole names. The last entry has bytes above 127, which are negative where char is
    // signed.
    for (const char* psz : {"0", "1", "8", "9", "my=", "my======", " my", "my\n", "m y", "mz-q", "\xc3\xa9"}) {
        std::vector<unsigned char> vch{7, 7};
        EXPECT_FALSE(Base32Decode(psz, vch)) << psz;
        EXPECT_EQ(vch, (std::vector<unsigned char>{7, 7}));
    }
}

TEST(MrwHex, EncodeDecodeTable)
{
    const unsigned char vch[] = {0x00, 0x01, 0x7f, 0x80, 0xa5, 0xff};
    EXPECT_EQ(HexEncode(vch, sizeof(vch)), "00017f80a5ff");
    EXPECT_EQ(HexEncode(vch, 0), "");

    // n counts the bytes wanted, so the text needs at least 2n characters: 12 for the 6 bytes
    // here.
    struct DecodeCase {
        const char* pszText;
        size_t n;
        bool fOk;
    };
    const DecodeCase vCases[] = {
        {"00017f80a5ff", 6, true},
        {"00017F80A5FF", 6, true},
        {"00017f80a5ffzz", 6, true},   // past 2n characters nothing is read
        {"00017f80a5f", 6, false},     // too short
        {"00017f80a5fg", 6, false},
        {"0x017f80a5ff", 6, false},
        {" 0017f80a5ff", 6, false},
        {"", 0, true},
    };
    for (const DecodeCase& c : vCases) {
        SCOPED_TRACE(c.pszText);
        // The fill shows whether a failed call wrote anything. In "00017f80a5fg" only the twelfth
        // character is bad, and the five good bytes before it must not have reached the buffer.
        std::vector<unsigned char> vchOut(c.n, 0xcc);
        EXPECT_EQ(HexDecode(c.pszText, vchOut.data(), c.n), c.fOk);
        if (c.fOk)
            EXPECT_EQ(vchOut, std::vector<unsigned char>(vch, vch + c.n));
        else
            EXPECT_EQ(vchOut, std::vector<unsigned char>(c.n, 0xcc));
    }
}
