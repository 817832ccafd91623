#include "app/node.h"

#include <cstdio>

#include "app/options.h"
#include "app/tools.h"
#include "compat/platform.h"
#include "core/log.h"
#include "core/settings.h"

namespace {

const int HEADLESS_POLL_MS = 500;

void Shutdown()
{
    fShutdown = true;
}

int RunHeadless()
{
    OutputDebugStringF("Running headless. Ctrl-C to stop.\n");
    while (!fShutdown)
        Sleep(HEADLESS_POLL_MS);
    Shutdown();
    return 0;
}

} // namespace

int RunNode(int argc, const char* const argv[])
{
    // Ctrl-C and termination requests set fShutdown, so the loops below end
    // and the normal shutdown runs.
    InstallStopHandler(&fShutdown);

    std::string strTool = FindWalletTool(argc, argv);
    if (!strTool.empty())
        return RunWalletTool(strTool, argc, argv);

    if (nMineMode == MINE_MODE_OPERATOR || fGenerateHaldruns)
        fprintf(stderr, "Mining is not part of this build yet; the node runs without it.\n");

    if (arg(argc, argv, "/nogui") || arg(argc, argv, "-nogui") || arg(argc, argv, "/daemon") || arg(argc, argv, "-daemon"))
        return RunHeadless();

    fprintf(stderr, "The window is not part of this build yet; running headless.\n");
    return RunHeadless();
}
