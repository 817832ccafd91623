/*
 * Starts a test from a saved chain instead of mining one. LoadTemplate copies the stored data
 * directory into the test's own, takes over the key its blocks pay and loads it;
 * ExtendToFromTemplate picks a template and mines only the blocks still lacking.
 */
#include "common/templatechain.h"

#include <filesystem>

#include "chain/chainstate.h"
#include "common/testutil.h"

std::string TemplateDataDir(int nHeight)
{
    return std::string(MARROWIN_TEMPLATE_DIR) + "/" + std::to_string(nHeight);
}

std::string TemplateKeyFile(int nHeight)
{
    return TemplateDataDir(nHeight) + ".key";
}

std::string TemplatesDoneFile()
{
    return std::string(MARROWIN_TEMPLATE_DIR) + "/done";
}

void TemplateChainTest::LoadTemplate(int nHeight)
{
    ASSERT_TRUE(std::filesystem::exists(TemplatesDoneFile()))
        << "no template chains in " << MARROWIN_TEMPLATE_DIR << ": build the chain_templates target";
    const std::string strKey = ReadFileText(TemplateKeyFile(nHeight));
    ASSERT_FALSE(strKey.empty()) << "no template of " << nHeight << " blocks";
    std::filesystem::copy(TemplateDataDir(nHeight), pDir->Path(), std::filesystem::copy_options::recursive);
    UseKey(CPrivKey(strKey.begin(), strKey.end()));
    ASSERT_TRUE(Load());
    ASSERT_EQ(nBestHeight, nHeight);
}

void TemplateChainTest::ExtendToFromTemplate(int nHeight)
{
    ASSERT_NE(Best(), nullptr);
    ASSERT_EQ(Best()->nHeight, 0);
    int nTemplate = 0;
    // The last match wins, so the heights must be in ascending order for this to be the highest
    // usable one.
    for (int n : TEMPLATE_HEIGHTS)
        if (n <= nHeight)
            nTemplate = n;
    if (nTemplate > 0) {
        // Closes the database before its files go; the directory must be empty because the copy
        // does not overwrite existing files.
        Unload();
        for (const auto& entry : std::filesystem::directory_iterator(pDir->Path()))
            std::filesystem::remove_all(entry.path());
        ASSERT_NO_FATAL_FAILURE(LoadTemplate(nTemplate));
    }
    ExtendTo(nHeight);
}
