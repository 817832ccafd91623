/*
 * Checks existence and size queries against a temporary directory and an open file.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "common/testutil.h"
#include "core/fileutil.h"

TEST(FileUtil, ExistsAndSize)
{
    CTempDir dir;
    EXPECT_TRUE(FileExists(dir.Path())); // directories count
    EXPECT_FALSE(FileExists(dir.File("absent")));

    FILE* file = fopen(dir.File("f").c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(FileExists(dir.File("f")));
    EXPECT_EQ(GetFilesize(file), 0);
    fputs("hello", file);
    // Moves off both ends, so a size query that left the position at 0 or 5 would show.
    fseek(file, 2, SEEK_SET);
    EXPECT_EQ(GetFilesize(file), 5);
    EXPECT_EQ(ftell(file), 2); // the position is restored
    fclose(file);
}
