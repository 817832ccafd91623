// Entry point of the marrowin executable.

#include <cstdio>
#include <string>

#include "app/node.h"
#include "app/options.h"
#include "app/selftest.h"
#include "chain/chainparams.h"
#include "core/settings.h"
#include "core/random.h"

int main(int argc, char* argv[])
{
    const char* const* argvConst = argv;
    if (IsHelpRequested(argc, argvConst)) {
        PrintHelp(stdout);
        return 0;
    }

    for (const std::string& strWarning : ParseOptions(argc, argvConst))
        fputs(strWarning.c_str(), stderr);
    SelectChainParams(fRegTest);

    // Seeding logs, and the log file's place is fixed by its first line, so
    // this waits until /datadir is known.
    RandAddSeed(true);

    std::string strSelfTest = argval2(argc, argvConst, "/selftest", "-selftest");
    if (!strSelfTest.empty())
        return RunSelfTest(strSelfTest);

    return RunNode(argc, argvConst);
}
