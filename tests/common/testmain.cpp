// Test entry point: every test process logs into its own temporary data
// directory, which is removed when the process ends.

#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>

#include "common/testutil.h"
#include "core/settings.h"

namespace {
std::unique_ptr<CTempDir> g_pDataDir;
}

const std::string& TestDataDir()
{
    return g_pDataDir->Path();
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    g_pDataDir = std::make_unique<CTempDir>();
    strSetDataDir = g_pDataDir->Path();
    // Should a test clear strSetDataDir, the default data directory is this
    // one too, never the user's own.
    setenv("XDG_DATA_HOME", g_pDataDir->Path().c_str(), 1);
    unsetenv("APPDATA");
    int nResult = RUN_ALL_TESTS();
    g_pDataDir.reset();
    return nResult;
}
