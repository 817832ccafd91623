/*
 * Checks hex parsing, unsigned comparison, shifts and byte order of the fixed-width integers.
 */
#include <gtest/gtest.h>

#include "core/uint256.h"

TEST(Uint256, SetHexForms)
{
    uint256 a, b, c;
    a.SetHex("0x00ab");
    b.SetHex("  ab");
    // Blanks are skipped before and after the prefix, and parsing stops at the first character
    // that is not a hex digit.
    c.SetHex(" 0X  ab zz");
    EXPECT_EQ(a, uint256(0xab));
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, a);
    EXPECT_EQ(uint256(1).GetHex(), std::string(63, '0') + "1");

    // Digits beyond the width: the last 64 are kept.
    uint256 d;
    d.SetHex("f" + std::string(64, '1'));
    EXPECT_EQ(d.GetHex(), std::string(64, '1'));

    uint160 e;
    e.SetHex("123");
    EXPECT_EQ(e.GetHex(), std::string(37, '0') + "123");
}

TEST(Uint256, ComparesAsUnsignedNumbers)
{
    uint256 nSmall(1);
    // The top bit alone, which a signed comparison would take for a negative number.
    uint256 nHigh = uint256(1) << 255;
    EXPECT_LT(nSmall, nHigh);
    EXPECT_GT(nHigh, uint256(~0ULL));
    EXPECT_EQ((nHigh >> 255), nSmall);
    // Shifting 256 one bits right by 12 leaves 244 of them, which is 2^244 - 1.
    EXPECT_EQ(~uint256(0) >> 12, (uint256(1) << 244) - uint256(1));
    EXPECT_TRUE(!uint256(0));
    EXPECT_FALSE(!nSmall);
}

TEST(Uint256, RawBytesAreLittleEndian)
{
    uint256 n(0x0102);
    EXPECT_EQ(n.begin()[0], 0x02);
    EXPECT_EQ(n.begin()[1], 0x01);
    EXPECT_EQ(n.size(), 32u);
}
