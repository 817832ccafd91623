// Entry point of the marrowin executable.

#include <cstdio>
#include <string>

#include "app/node.h"
#include "app/options.h"
#include "app/selftest.h"
#include "chain/chainparams.h"
#include "core/settings.h"

int main(int argc, char* argv[])
{
    // Parsing touches nothing but settings, so help still comes before
    // anything else happens; with help, option warnings are not shown.
    CCommandLine cmd = ParseOptions(argc, argv);
    if (cmd.fHelp) {
        PrintHelp(stdout);
        return 0;
    }

    for (const std::string& strWarning : cmd.vWarnings)
        fputs(strWarning.c_str(), stderr);
    SelectChainParams(fRegTest);

    // Seeding logs, and the log file's place is fixed by its first line: the
    // node seeds once it holds the data directory (so a second process there
    // writes nothing), a self-test once it has moved to its own directory
    // (so the user's is never touched).
    if (!cmd.strSelfTest.empty())
        return RunSelfTest(cmd.strSelfTest);
    return RunNode(cmd);
}
