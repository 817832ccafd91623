/*
 * Checks that CBigNum keeps its value as it moves between compact form, hex, signed byte strings,
 * int and uint256, and that its arithmetic is exact. The table tests convert in both directions,
 * so a decoder and encoder that share an error still have to match a literal. Where a form cannot
 * hold the whole number, the expected value shows what is dropped: low digits in compact form,
 * range in getint, the sign in getuint256.
 */
#include <gtest/gtest.h>

#include <climits>

#include "core/bignum.h"
#include "core/strencodings.h"

TEST(BigNum, CompactForm)
{
    struct Case {
        unsigned int nCompact;
        // The top byte of nCompact is a length in bytes, 0x00800000 is the sign, and the other 23
        // bits are the leading digits. 0x01123456 has length 1, so only 0x12 of 0x123456 remains
        // and it encodes back as 0x01120000.
        const char* pszValue; // hexadecimal, "-" for negative
        // 0x80 comes back with length 2, as 0x02008000, because with length 1 its top bit would
        // land on the sign bit.
        unsigned int nCompactBack;
    };
    const Case vCases[] = {
        {0x00000000, "0", 0x00000000},
        {0x00123456, "0", 0x00000000},
        {0x01003456, "0", 0x00000000},
        {0x01123456, "12", 0x01120000},
        {0x02008000, "80", 0x02008000},
        {0x05009234, "92340000", 0x05009234},
        {0x04923456, "-12345600", 0x04923456},
        {0x01fedcba, "-7e", 0x01fe0000},
        {0x1d00ffff, "ffff0000000000000000000000000000000000000000000000000000", 0x1d00ffff},
        {0x1f0fffff, "fffff00000000000000000000000000000000000000000000000000000000", 0x1f0fffff},
        {0x20123456, "1234560000000000000000000000000000000000000000000000000000000000", 0x20123456},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszValue);
        CBigNum bn;
        bn.SetCompact(c.nCompact);
        CBigNum bnExpected;
        bnExpected.SetHex(c.pszValue);
        EXPECT_EQ(bn, bnExpected);
        EXPECT_EQ(bn.GetCompact(), c.nCompactBack);
    }
}

TEST(BigNum, LargestTargetIs244Bits)
{
    // 2^244 - 1: the all-ones 256-bit number shifted right by 12.
    CBigNum bnLimit(~uint256(0) >> 12);
    EXPECT_EQ(bnLimit.GetCompact(), 0x1f0fffffu);
    CBigNum bnBack;
    bnBack.SetCompact(0x1f0fffff);
    // Length 0x1f is 31 bytes, three of them the digits, so the digits shift by 28 bytes. That
    // gives 20 + 224 = 244 bits, with zeros where bnLimit has ones.
    EXPECT_EQ(bnBack, CBigNum(0x0fffff) << (8 * 28));
    EXPECT_EQ(bnBack.GetCompact(), 0x1f0fffffu);
    EXPECT_LE(bnBack, bnLimit);
}

TEST(BigNum, LittleEndianSignMagnitudeBytes)
{
    struct Case {
        long long n;
        const char* pszHex;
    };
    // The top bit of the last byte is the sign. 128 therefore needs an extra 00 after its 80, and
    // -128 carries the sign in that extra byte, giving 8080.
    const Case vCases[] = {
        {0, ""}, {1, "01"}, {-1, "81"}, {127, "7f"}, {128, "8000"}, {-128, "8080"},
        {255, "ff00"}, {256, "0001"}, {-32767, "ffff"}, {0x12345678, "78563412"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.n);
        CBigNum bn(c.n);
        EXPECT_EQ(HexStr(bn.getvch()), c.pszHex);
        EXPECT_EQ(CBigNum(ParseHex(c.pszHex)), bn);
    }
    // The negative zero and padded forms read as plain numbers.
    EXPECT_EQ(CBigNum(ParseHex("80")), CBigNum(0));
    EXPECT_EQ(CBigNum(ParseHex("0000")), CBigNum(0));
    EXPECT_EQ(CBigNum(ParseHex("0100")), CBigNum(1));
    EXPECT_EQ(CBigNum(ParseHex("0180")), CBigNum(-1));
}

TEST(BigNum, GetIntClampsToInt)
{
    EXPECT_EQ(CBigNum(5).getint(), 5);
    EXPECT_EQ(CBigNum(-5).getint(), -5);
    // The cast comes first so that the addition happens in long long; INT_MAX + 1 in int would
    // overflow.
    EXPECT_EQ(CBigNum(static_cast<long long>(INT_MAX) + 1).getint(), INT_MAX);
    EXPECT_EQ(CBigNum(static_cast<long long>(INT_MIN) - 1).getint(), INT_MIN);
    EXPECT_EQ((CBigNum(1) << 100).getint(), INT_MAX);
    EXPECT_EQ((-(CBigNum(1) << 100)).getint(), INT_MIN);
}

TEST(BigNum, Uint256RoundTripDropsSign)
{
    uint256 n;
    n.SetHex("80000000000000000000000000000000000000000000000000000000000000f1");
    CBigNum bn(n);
    EXPECT_GT(bn, CBigNum(0));
    EXPECT_EQ(bn.getuint256(), n);
    // Only the magnitude comes back, so bn and -bn give the same uint256. The top bit set in n
    // must not be read as a sign either, which the comparison with zero checks.
    EXPECT_EQ((-bn).getuint256(), n);
    EXPECT_EQ(CBigNum(0).getuint256(), uint256(0));
}

TEST(BigNum, Arithmetic)
{
    CBigNum a(1000), b(7);
    EXPECT_EQ(a + b, CBigNum(1007));
    EXPECT_EQ(a - b, CBigNum(993));
    EXPECT_EQ(b - a, CBigNum(-993));
    EXPECT_EQ(a * b, CBigNum(7000));
    EXPECT_EQ(a / b, CBigNum(142));
    EXPECT_EQ(a % b, CBigNum(6));
    EXPECT_EQ(a >> 3, CBigNum(125));
    EXPECT_EQ(-a, CBigNum(-1000));
    EXPECT_EQ(CBigNum(-255).ToString(), "-255");
    EXPECT_EQ(CBigNum(255).GetHex(), "ff");
    EXPECT_EQ(CBigNum(0).ToString(), "0");
    EXPECT_THROW(a / CBigNum(0), bignum_error);
}
