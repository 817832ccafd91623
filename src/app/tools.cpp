#include "app/tools.h"

#include <cstdio>

#include "app/options.h"

namespace {
const char* const WALLET_TOOLS[] = {
    "backupwallet", "dumpwallet", "importwallet", "showderived", "newaddress",
    "sendto", "recoveryaudit", "newphrase", "restorephrase", "rescan",
};
} // namespace

std::string FindWalletTool(int argc, const char* const argv[])
{
    for (const char* pszTool : WALLET_TOOLS) {
        std::string strSlash = std::string("/") + pszTool;
        std::string strDash = std::string("-") + pszTool;
        if (arg(argc, argv, strSlash.c_str()) || arg(argc, argv, strDash.c_str()))
            return strSlash;
    }
    return "";
}

int RunWalletTool(const std::string& strTool, int, const char* const[])
{
    fprintf(stderr, "%s: the wallet is not part of this build yet.\n", strTool.c_str());
    return 1;
}
