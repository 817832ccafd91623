/*
 * Checks that strprintf grows to fit its result while my_snprintf cuts to the buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/format.h"

TEST(Format, StrprintfHasNoLengthLimit)
{
    std::string strLong(120000, 'q');
    EXPECT_EQ(strprintf("<%s>", strLong.c_str()), "<" + strLong + ">");
    EXPECT_EQ(strprintf("%d-%s", 5, "x"), "5-x");
}

TEST(Format, SnprintfAlwaysTerminates)
{
    char buf[8];
    EXPECT_EQ(my_snprintf(buf, sizeof(buf), "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    // Returns the 7 characters stored, not the 10 wanted.
    EXPECT_EQ(my_snprintf(buf, sizeof(buf), "%s", "abcdefghij"), 7);
    EXPECT_STREQ(buf, "abcdefg");
    buf[0] = 'x';
    // With size 0 not even a terminator is written.
    EXPECT_EQ(my_snprintf(buf, 0, "%s", "abc"), 0);
    EXPECT_EQ(buf[0], 'x');
}
