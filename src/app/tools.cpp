/*
 * Runs at most one wallet tool per start and turns its outcome into an exit code. FindWalletTool
 * gives the chosen name with a leading slash; RunWalletTool strips the slash, looks up the value
 * and hands over to a local function or to a command from walletcmds. The local ones report
 * success to both the log and standard output, but failure to standard error alone. Import and
 * rescan first ask CanScanWalletTransactions and scan from the genesis block only when it agrees.
 */
#include "app/tools.h"

#include <algorithm>
#include <cstdio>

#include "app/walletcmds.h"
#include "chain/chainstate.h"
#include "core/format.h"
#include "core/log.h"
#include "wallet/backup.h"
#include "wallet/ledger.h"

namespace {
// Not the order of the help: this one decides which tool runs.
const char* const WALLET_TOOLS[] = {
    "backupwallet", "dumpwallet", "importwallet", "showderived", "newaddress",
    "sendto", "recoveryaudit", "newphrase", "restorephrase", "rescan",
};

// Far longer than any phrase of 24 words: a longer line is not one.
const size_t MAX_PHRASE_CHARS = 1024;

// A line for the log that the user of a one-shot tool also sees.
void Report(const char* pszFormat, int n)
{
    // n is passed even when the format has no conversion for it; the extra argument is then
    // ignored, as with the first line of RunRescan.
    OutputDebugStringF(pszFormat, n);
    printf(pszFormat, n);
    // Redirected output may be held in a buffer, so the flush makes the line visible before a long
    // scan begins.
    fflush(stdout);
}

// A line the log must not miss and the user must see, without a number.
void Report(const char* pszLine)
{
    // The text goes in as an argument, not as the format, so a percent sign in a path is printed
    // as it stands.
    OutputDebugStringF("%s", pszLine);
    printf("%s", pszLine);
    fflush(stdout);
}

void ReportPath(const char* pszFormat, const std::string& strPath)
{
    Report(strprintf(pszFormat, strPath.c_str()).c_str());
}

int RunBackup(const std::string& strPath)
{
    if (!BackupWallet(strPath)) {
        fprintf(stderr, "Backup failed -- nothing was written.\n");
        return 1;
    }
    ReportPath("Backed up to %s\n", strPath);
    Report("This file opens on its own -- it does not need the database/ directory beside it.\n");
    Report("It is a snapshot: coins paid to addresses created after now are not in it, so back up again whenever "
           "you receive to a new address.\n");
    return 0;
}

int RunDump(const std::string& strPath)
{
    if (!DumpWallet(strPath)) {
        fprintf(stderr, "Export failed -- nothing was written.\n");
        return 1;
    }
    ReportPath("Wrote %s\n", strPath);
    Report("It holds your private keys as readable text. Anyone with the file can spend these coins -- keep it off "
           "shared storage and delete it once you have it somewhere safe.\n");
    return 0;
}

const CBlockIndex* GenesisIndex()
{
    // The lock covers only the read of the pointer and is released on return, so the caller's scan
    // does not run under it.
    std::lock_guard<CCriticalSection> lock(cs_main);
    return pindexGenesisBlock;
}

int RunImport(const std::string& strPath)
{
    int nAdded = 0, nAlreadyPresent = 0;
    if (!ImportWallet(strPath, nAdded, nAlreadyPresent)) {
        fprintf(stderr, "Import failed.\n");
        return 1;
    }
    Report(strprintf("Imported %d key(s); %d were already here.\n", nAdded, nAlreadyPresent).c_str());
    // Without a new key there is nothing more to look for, so a repeated import ends here with 0
    // and no scan.
    if (nAdded == 0)
        return 0;
    std::string strReason;
    // The keys are already in the wallet at this point, so exit code 1 does not mean that nothing
    // was imported. A second import that adds no key stops above without scanning; /rescan is the
    // tool that looks for the coins later.
    if (!CanScanWalletTransactions(strReason)) {
        fprintf(stderr, "Cannot scan for imported coins: %s\n", strReason.c_str());
        fprintf(stderr, "The key import was written, but the wallet balance was not proven against the chain.\n");
        return 1;
    }
    Report("Looking through the chain for coins belonging to the imported key(s)...\n");
    int nFound = ScanForWalletTransactions(GenesisIndex());
    Report("Found %d transaction(s). Start the node normally to see the balance.\n", nFound);
    return 0;
}

// The phrase as given, or read from standard input for "-" so it stays out
// of the process list and the shell's history.
bool ReadPhraseArgument(const std::string& strValue, SecureString& strPhrase)
{
    if (strValue != "-") {
        strPhrase.assign(strValue.c_str());
        return true;
    }
    strPhrase.clear();
    // An int, not a char, so that EOF stays distinct from every byte value.
    int ch = 0;
    while ((ch = getchar()) != EOF && ch != '\n') {
        // Tested before the append: 1024 characters are accepted and one more returns false. The
        // first 1024 are then still in strPhrase, so the caller must not use it.
        if (strPhrase.size() >= MAX_PHRASE_CHARS)
            return false;
        strPhrase.push_back(static_cast<char>(ch));
    }
    // Input with Windows line ends leaves a carriage return before the newline, which would
    // otherwise become part of the last word.
    while (!strPhrase.empty() && strPhrase.back() == '\r')
        strPhrase.pop_back();
    return true;
}

int RunRestorePhrase(const std::string& strValue, int nDepth)
{
    SecureString strPhrase;
    if (!ReadPhraseArgument(strValue, strPhrase)) {
        fprintf(stderr, "Cannot restore: the phrase read from standard input is too long\n");
        fprintf(stderr, "Nothing was changed.\n");
        return 1;
    }
    return CmdRestorePhrase(strPhrase, nDepth);
}

int RunRescan()
{
    std::string strReason;
    if (!CanScanWalletTransactions(strReason)) {
        fprintf(stderr, "Cannot rescan wallet transactions: %s\n", strReason.c_str());
        return 1;
    }
    Report("Rescanning the chain for this wallet's transactions...\n", 0);
    int nFound = ScanForWalletTransactions(GenesisIndex());
    Report("Rescan done: %d transaction(s) added or updated.\n", nFound);
    return 0;
}

} // namespace

std::string FindWalletTool(const CCommandLine& cmd)
{
    // The outer loop walks the table, not the command line, so "/rescan /newphrase" yields
    // "/newphrase" whichever was typed first.
    for (const char* pszTool : WALLET_TOOLS)
        if (std::find(cmd.vWalletTools.begin(), cmd.vWalletTools.end(), pszTool) != cmd.vWalletTools.end())
            return std::string("/") + pszTool;
    return "";
}

int RunWalletTool(const std::string& strTool, const CCommandLine& cmd)
{
    // strTool must not be empty, since substr(1) throws on an empty string; test the result of
    // FindWalletTool before calling.
    const std::string strName = strTool.substr(1);
    auto it = cmd.mapWalletToolValues.find(strName);
    const std::string strValue = it == cmd.mapWalletToolValues.end() ? "" : it->second;
    if (strName == "backupwallet")
        return RunBackup(strValue);
    if (strName == "dumpwallet")
        return RunDump(strValue);
    if (strName == "importwallet")
        return RunImport(strValue);
    if (strName == "recoveryaudit")
        return CmdRecoveryAudit();
    if (strName == "restorephrase")
        return RunRestorePhrase(strValue, cmd.nRestoreDepth);
    // Text that is no number becomes 0 in atoi, and CmdShowDerived takes 0 as its default count.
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
    // Each name in WALLET_TOOLS has a branch above, so a tool added to the table needs one here
    // too or it ends in this error.
    fprintf(stderr, "%s: unknown wallet tool\n", strTool.c_str());
    return 1;
}
