#include "app/tools.h"

#include <algorithm>
#include <cstdio>

namespace {
// Not the order of the help: this one decides which tool runs.
const char* const WALLET_TOOLS[] = {
    "backupwallet", "dumpwallet", "importwallet", "showderived", "newaddress",
    "sendto", "recoveryaudit", "newphrase", "restorephrase", "rescan",
};
} // namespace

std::string FindWalletTool(const CCommandLine& cmd)
{
    for (const char* pszTool : WALLET_TOOLS)
        if (std::find(cmd.vWalletTools.begin(), cmd.vWalletTools.end(), pszTool) != cmd.vWalletTools.end())
            return std::string("/") + pszTool;
    return "";
}

int RunWalletTool(const std::string& strTool)
{
    fprintf(stderr, "%s: the wallet is not part of this build yet.\n", strTool.c_str());
    return 1;
}
