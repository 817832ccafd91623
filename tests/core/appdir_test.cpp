/*
 * Pins down the order in which GetAppDir picks the data directory: the strSetDataDir option, then
 * APPDATA, XDG_DATA_HOME, HOME and last the current directory. The fixture clears all of these
 * before each test, which then sets just the ones it needs, sometimes with a lower-ranked one
 * beside it to prove which wins. The option and the environment belong to the whole process, so
 * they are put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/testutil.h"
#include "core/appdir.h"
#include "core/settings.h"

namespace {

// Runs GetAppDir with a controlled environment and restores the test's own
// data directory afterwards.
class AppDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        strSaved = strSetDataDir;
        strSetDataDir.clear();
        for (const char* psz : {"APPDATA", "XDG_DATA_HOME", "HOME"}) {
            const char* pszValue = getenv(psz);
            // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
            vSaved.emplace_back(psz, pszValue ? pszValue : "");
            // Keeps a variable that was unset apart from one set to an empty string, as both are
            // saved as "".
            vWasSet.push_back(pszValue != nullptr);
            unsetenv(psz);
        }
    }
    void TearDown() override
    {
        strSetDataDir = strSaved;
        for (size_t i = 0; i < vSaved.size(); i++) {
            if (vWasSet[i])
                setenv(vSaved[i].first.c_str(), vSaved[i].second.c_str(), 1);
            else
                unsetenv(vSaved[i].first.c_str());
        }
    }
    static bool IsDir(const std::string& str) { return std::filesystem::is_directory(str); }

    CTempDir dir;
    std::string strSaved;
    std::vector<std::pair<std::string, std::string>> vSaved;
    std::vector<bool> vWasSet;
};

} // namespace

TEST_F(AppDirTest, DataDirOptionComesFirstAndIsCreated)
{
    setenv("APPDATA", dir.File("appdata").c_str(), 1);
    strSetDataDir = dir.File("chosen");
    EXPECT_EQ(GetAppDir(), dir.File("chosen"));
    EXPECT_TRUE(IsDir(dir.File("chosen")));
}

TEST_F(AppDirTest, DataDirOptionCreatesOneLevelOnly)
{
    strSetDataDir = dir.File("missing/chosen");
    // The path comes back even though it could not be created, so a returned path does not prove
    // that the directory exists.
    EXPECT_EQ(GetAppDir(), dir.File("missing/chosen"));
    EXPECT_FALSE(IsDir(dir.File("missing")));
}

TEST_F(AppDirTest, AppDataEnvironment)
{
    setenv("APPDATA", dir.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", dir.File("xdg").c_str(), 1);
    EXPECT_EQ(GetAppDir(), dir.File("Marrowin"));
    EXPECT_TRUE(IsDir(dir.File("Marrowin")));
}

TEST_F(AppDirTest, XdgDataHomeWithMissingParents)
{
    setenv("XDG_DATA_HOME", dir.File("a/b").c_str(), 1);
    setenv("HOME", dir.File("home").c_str(), 1);
    // Here missing parents are created, unlike for the option.
    EXPECT_EQ(GetAppDir(), dir.File("a/b/Marrowin"));
    EXPECT_TRUE(IsDir(dir.File("a/b/Marrowin")));
}

TEST_F(AppDirTest, HomeLocalShare)
{
    setenv("HOME", dir.Path().c_str(), 1);
    EXPECT_EQ(GetAppDir(), dir.File(".local/share/Marrowin"));
    EXPECT_TRUE(IsDir(dir.File(".local/share/Marrowin")));
}

TEST_F(AppDirTest, NothingKnownMeansCurrentDirectory)
{
    // No folder name is added in this case.
    EXPECT_EQ(GetAppDir(), ".");
}
