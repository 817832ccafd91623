/*
 * Pins the text form of money held as integers, where 100,000,000 units make 1.00. The tables
 * cover truncation, digit grouping and signs when formatting, and which texts the parser takes or
 * refuses. The last test feeds formatted text back into the parser.
 */
#include <gtest/gtest.h>

#include <climits>

#include "core/money.h"

TEST(FormatMoney, Table)
{
    struct Case {
        int64 n;
        bool fPlus;
        const char* pszText;
    };
    // Digits past the second decimal are cut, not rounded: 999999 units give 0.00, and an amount
    // cut to zero shows no minus sign. LLONG_MIN is listed because its magnitude does not fit in
    // an int64.
    const Case vCases[] = {
        {0, false, "0.00"},
        {0, true, "0.00"},
        {-5, false, "0.00"},
        {999999, false, "0.00"},
        {-999999, false, "0.00"},
        {1000000, true, "+0.01"},
        {-100000000, false, "-1.00"},
        {100000000000LL, true, "+1,000.00"},
        {123456789012LL, false, "1,234.56"},
        {12345678901200LL, false, "123,456.78"},
        {123456789012000LL, false, "1,234,567.89"},
        {2100000000000000LL, false, "21,000,000.00"},
        {LLONG_MIN, false, "-92,233,720,368.54"},
        {LLONG_MAX, true, "+92,233,720,368.54"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszText);
        EXPECT_EQ(FormatMoney(c.n, c.fPlus), c.pszText);
    }
}

TEST(ParseMoney, Accepted)
{
    struct Case {
        const char* pszText;
        int64 n;
    };
    const Case vCases[] = {
        {"", 0},
        {"   ", 0},
        {"0", 0},
        {"12.34", 1234000000},
        {"  12.34  ", 1234000000},
        {"\t12.34\n", 1234000000},
        {"1,000.00", 100000000000LL},
        {"1,000", 100000000000LL},
        {"1,234,567.89", 123456789000000LL},
        {"12 ", 1200000000},
        {"92,233,720,368.54", 9223372036854000000LL},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszText);
        // No case expects -1, so blank text must really store its 0.
        int64 n = -1;
        EXPECT_TRUE(ParseMoney(c.pszText, n));
        EXPECT_EQ(n, c.n);
    }
}

TEST(ParseMoney, Refused)
{
    // 92233720368.55 would be 9223372036855000000 units, just above the int64 maximum of
    // 9223372036854775807.
    const char* vCases[] = {
        "12.", "12.3", "1.5", "1.500", "12 a", "1,00.00", ",100", "1,0000", "1,00", "-1.00", "+1",
        "1e5", "12.34x", "1.2.3", "0x10",
        // More than 17 whole digits, and amounts that overflow.
        "123456789012345678", "100000000000", "99999999999999999", "92233720368.55",
    };
    for (const char* psz : vCases) {
        SCOPED_TRACE(psz);
        int64 n = 42;
        EXPECT_FALSE(ParseMoney(psz, n));
        EXPECT_EQ(n, 42);
    }
}

TEST(ParseMoney, FormatRoundTrips)
{
    // Multiples of 1000000 units (0.01), since formatting would lose anything smaller.
    for (int64 n : {0LL, 1000000LL, 123456789000000LL, 2100000000000000LL}) {
        int64 nOut = -1;
        ASSERT_TRUE(ParseMoney(FormatMoney(n), nOut));
        EXPECT_EQ(nOut, n);
    }
}
