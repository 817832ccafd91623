#include "app/tools.h"

#include <algorithm>
#include <cstdio>

#include "app/walletcmds.h"
#include "chain/chainstate.h"
#include "core/log.h"
#include "wallet/ledger.h"

namespace {
// Not the order of the help: this one decides which tool runs.
const char* const WALLET_TOOLS[] = {
    "backupwallet", "dumpwallet", "importwallet", "showderived", "newaddress",
    "sendto", "recoveryaudit", "newphrase", "restorephrase", "rescan",
};

// A line for the log that the user of a one-shot tool also sees.
void Report(const char* pszFormat, int n)
{
    OutputDebugStringF(pszFormat, n);
    printf(pszFormat, n);
    fflush(stdout);
}

int RunRescan()
{
    std::string strReason;
    if (!CanScanWalletTransactions(strReason)) {
        fprintf(stderr, "Cannot rescan wallet transactions: %s\n", strReason.c_str());
        return 1;
    }
    Report("Rescanning the chain for this wallet's transactions...\n", 0);
    const CBlockIndex* pindexStart = nullptr;
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        pindexStart = pindexGenesisBlock;
    }
    int nFound = ScanForWalletTransactions(pindexStart);
    Report("Rescan done: %d transaction(s) added or updated.\n", nFound);
    return 0;
}

} // namespace

std::string FindWalletTool(const CCommandLine& cmd)
{
    for (const char* pszTool : WALLET_TOOLS)
        if (std::find(cmd.vWalletTools.begin(), cmd.vWalletTools.end(), pszTool) != cmd.vWalletTools.end())
            return std::string("/") + pszTool;
    return "";
}

int RunWalletTool(const std::string& strTool, const CCommandLine& cmd)
{
    const std::string strName = strTool.substr(1);
    auto it = cmd.mapWalletToolValues.find(strName);
    const std::string strValue = it == cmd.mapWalletToolValues.end() ? "" : it->second;
    if (strName == "showderived")
        return CmdShowDerived(atoi(strValue.c_str()));
    if (strName == "newaddress")
        return CmdNewAddress();
    if (strName == "sendto")
        return CmdSendTo(strValue);
    if (strName == "newphrase")
        return CmdNewPhrase();
    if (strName == "rescan")
        return RunRescan();
    fprintf(stderr, "%s: this wallet tool is not part of this build yet.\n", strTool.c_str());
    return 1;
}
