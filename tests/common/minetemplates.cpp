// The build step that mines the template chains (templatechain.h): one
// chain, saved at each template height. It runs as a test of its own
// binary, on the chain fixture's clock and chain, so a template is exactly
// the chain a test would have mined for itself.

#include <filesystem>
#include <fstream>

#include "common/templatechain.h"

namespace fs = std::filesystem;

namespace {

class MineTemplates : public ChainTest
{
};

} // namespace

TEST_F(MineTemplates, EveryHeight)
{
    fs::remove_all(MARROWIN_TEMPLATE_DIR);
    ASSERT_TRUE(Load());
    for (int nHeight : TEMPLATE_HEIGHTS) {
        ExtendTo(nHeight);
        ASSERT_EQ(Best()->nHeight, nHeight);
        Unload();
        ASSERT_TRUE(fs::create_directories(TemplateDataDir(nHeight)));
        fs::copy(pDir->Path(), TemplateDataDir(nHeight), fs::copy_options::recursive);
        const CPrivKey vchKey = key.GetPrivKey();
        std::ofstream(TemplateKeyFile(nHeight), std::ios::binary)
            .write(reinterpret_cast<const char*>(vchKey.data()), static_cast<std::streamsize>(vchKey.size()));
        ASSERT_EQ(fs::file_size(TemplateKeyFile(nHeight)), vchKey.size());
        ASSERT_TRUE(Load());
    }
    std::ofstream(TemplatesDoneFile()) << "done\n";
    ASSERT_TRUE(fs::exists(TemplatesDoneFile()));
}
