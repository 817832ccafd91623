#include "app/options.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "compat/platform.h"
#include "compat/socket.h"
#include "core/format.h"
#include "core/settings.h"

namespace {

// The name part of an argument: everything before its first '='.
std::string NamePart(const char* pszArg)
{
    const char* pszEq = strchr(pszArg, '=');
    return pszEq ? std::string(pszArg, pszEq) : std::string(pszArg);
}

// Both forms of an option, slash first.
bool FlagGiven(int argc, const char* const argv[], const char* pszBare)
{
    return arg(argc, argv, strprintf("/%s", pszBare).c_str()) || arg(argc, argv, strprintf("-%s", pszBare).c_str());
}

std::string ValueGiven(int argc, const char* const argv[], const char* pszBare)
{
    return argval2(argc, argv, strprintf("/%s", pszBare).c_str(), strprintf("-%s", pszBare).c_str());
}

// atoi without its undefined overflow: out-of-range values clamp.
int DecimalToInt(const std::string& str)
{
    long long n = strtoll(str.c_str(), nullptr, 10);
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

void ApplyGenProcLimit(const std::string& strValue, std::vector<std::string>& vWarnings)
{
    int n = DecimalToInt(strValue);
    unsigned int nHardware = GetHardwareThreadCount();
    if (n < 0)
        vWarnings.push_back(strprintf("Ignoring /genproclimit=%s: not a thread count\n", strValue.c_str()));
    else if (nHardware != 0 && static_cast<unsigned long long>(n) > 4ULL * nHardware)
        vWarnings.push_back(strprintf("Ignoring /genproclimit=%d: this machine has %u core(s)\n", n, nHardware));
    else
        nMinerThreads = n;
}

void ApplyMrwSeeds(int argc, const char* const argv[], std::vector<std::string>& vWarnings)
{
    for (int i = 1; i < argc; i++) {
        std::string strName = NamePart(argv[i]);
        if (strName != "/mrwseed" && strName != "-mrwseed")
            continue;
        const char* pszEq = strchr(argv[i], '=');
        std::string strValue = pszEq ? pszEq + 1 : "";
        size_t nColon = strValue.rfind(':');
        if (nColon == std::string::npos || nColon + 1 == strValue.size()) {
            vWarnings.push_back(strprintf("Ignoring %s: expected ADDRESS:ENCHEX\n", argv[i]));
            continue;
        }
        vMrwExtraSeeds.emplace_back(strValue.substr(0, nColon), strValue.substr(nColon + 1));
    }
}

void ApplyPort(const std::string& strValue, std::vector<std::string>& vWarnings)
{
    int nPort = DecimalToInt(strValue);
    if (nPort < 1 || nPort > 65535) {
        vWarnings.push_back(strprintf("Ignoring /port=%s: not a port number\n", strValue.c_str()));
        return;
    }
    nListenPort = htons(static_cast<unsigned short>(nPort));
}

const char* const HELP_LINES[] = {
    "Marrowin command-line options",
    "",
    "General:",
    "  /help, -help, --help, /?",
    "  /datadir=PATH",
    "  /debug",
    "  /gen",
    "  /nogui or /daemon",
    "  /selftest=wallet-keypool or /selftest=wallet-hd",
    "  /regtest                   (private test chain, kept in the regtest subfolder)",
    "",
    "Mining mode:",
    "  /operator",
    "  /participant=POOL_MRW_ADDRESS",
    "  /solomine",
    "  /genproclimit=N            (mining threads; 0 or absent = every core but one)",
    "  /checkblocks=N             (blocks re-verified at startup, default 288, 0 = all)",
    "",
    "Pool operator announcement:",
    "  /poolname=NAME",
    "  /poolfee=PCT",
    "  /pooldashboard=URL  (alias: /pooldash=URL)",
    "",
    ".mrw and rendezvous:",
    "  /connectmrw=PEER_MRW_ADDRESS",
    "  /rvrelay=HOST:PORT",
    "  /announcerelay=HOST:PORT",
    "",
    "Network:",
    "  /port=N                    (P2P listen port, default 8433)",
    "  /mrwseed=ADDRESS:ENCHEX    (extra bootstrap peer, repeatable)",
    "",
    "Wallet:",
    "  /backupwallet=FILE         (write a wallet.dat that opens on its own,",
    "                              then exit; run it again after new addresses)",
    "  /dumpwallet=FILE           (export private keys as text -- readable by",
    "                              anyone, so guard it like cash)",
    "  /importwallet=FILE         (load keys from such a file back in)",
    "  /newaddress                (print the next receiving address, then exit)",
    "  /sendto=ADDRESS,AMOUNT     (spend from this wallet, then exit -- the",
    "                              only way to send without the window)",
    "  /newphrase                 (create a twelve-word recovery phrase for a",
    "                              wallet that has none, show it once, exit)",
    "  /restorephrase=\"WORDS\"     (rebuild this wallet from a phrase and scan",
    "                              the chain for its coins, then exit)",
    "  /restoredepth=N            (with /restorephrase: derive at least N",
    "                              addresses before giving up)",
    "  /showderived=N             (list the first N addresses a phrase",
    "                              installed in this wallet derives)",
    "  /recoveryaudit             (show how much spendable balance is",
    "                              covered by the recovery phrase;",
    "                              exits 2 when wallet.dat is still needed)",
    "  /rescan                    (walk the chain for coins this wallet owns",
    "                              but never recorded, then exit)",
    "",
    "Each option also accepts '-' instead of '/'.",
};

} // namespace

bool arg(int argc, const char* const argv[], const char* pszName)
{
    for (int i = 1; i < argc; i++)
        if (NamePart(argv[i]) == pszName)
            return true;
    return false;
}

std::string argval(int argc, const char* const argv[], const char* pszName)
{
    for (int i = 1; i < argc; i++) {
        const char* pszEq = strchr(argv[i], '=');
        if (pszEq && std::string(argv[i], pszEq) == pszName)
            return pszEq + 1;
    }
    return "";
}

std::string argval2(int argc, const char* const argv[], const char* pszName1, const char* pszName2)
{
    std::string str = argval(argc, argv, pszName1);
    return str.empty() ? argval(argc, argv, pszName2) : str;
}

bool IsHelpRequested(int argc, const char* const argv[])
{
    return arg(argc, argv, "/help") || arg(argc, argv, "-help") || arg(argc, argv, "--help") || arg(argc, argv, "/?");
}

void PrintHelp(FILE* file)
{
    for (const char* pszLine : HELP_LINES)
        fprintf(file, "%s\n", pszLine);
}

std::vector<std::string> ParseOptions(int argc, const char* const argv[])
{
    std::vector<std::string> vWarnings;

    if (FlagGiven(argc, argv, "datadir"))
        strSetDataDir = ValueGiven(argc, argv, "datadir");
    if (FlagGiven(argc, argv, "regtest")) {
        fRegTest = true;
        nListenPort = htons(REGTEST_DEFAULT_PORT);
    }
    if (FlagGiven(argc, argv, "debug"))
        fDebug = true;
    if (FlagGiven(argc, argv, "gen")) {
        fGenerateHaldruns = 1;
        if (nMineMode == MINE_MODE_RELAY)
            nMineMode = MINE_MODE_SOLO;
        fMineModeFromCommandLine = true;
    }
    if (FlagGiven(argc, argv, "solomine"))
        fSoloMineTest = true;
    std::string strCheckBlocks = ValueGiven(argc, argv, "checkblocks");
    if (!strCheckBlocks.empty())
        nCheckBlocksOnLoad = DecimalToInt(strCheckBlocks);
    std::string strGenProcLimit = ValueGiven(argc, argv, "genproclimit");
    if (!strGenProcLimit.empty())
        ApplyGenProcLimit(strGenProcLimit, vWarnings);
    if (FlagGiven(argc, argv, "operator")) {
        nMineMode = MINE_MODE_OPERATOR;
        fMineModeFromCommandLine = true;
    }
    if (FlagGiven(argc, argv, "participant")) {
        nMineMode = MINE_MODE_PARTICIPANT;
        strParticipantPool = ValueGiven(argc, argv, "participant");
        fMineModeFromCommandLine = true;
    }
    std::string strName = ValueGiven(argc, argv, "poolname");
    if (!strName.empty())
        strPoolName = strName;
    std::string strDashboard = ValueGiven(argc, argv, "pooldashboard");
    if (strDashboard.empty())
        strDashboard = ValueGiven(argc, argv, "pooldash");
    if (!strDashboard.empty())
        strPoolDashboardUrl = strDashboard;
    std::string strFee = ValueGiven(argc, argv, "poolfee");
    if (!strFee.empty())
        dPoolFeePercent = atof(strFee.c_str());
    std::string strConnect = ValueGiven(argc, argv, "connectmrw");
    if (!strConnect.empty())
        strMrwConnect = strConnect;
    std::string strRelay = ValueGiven(argc, argv, "rvrelay");
    if (!strRelay.empty())
        vMrwMeetingRelays.assign(1, strRelay);
    std::string strAnnounce = ValueGiven(argc, argv, "announcerelay");
    if (!strAnnounce.empty())
        strMrwAnnounceRelay = strAnnounce;
    ApplyMrwSeeds(argc, argv, vWarnings);
    std::string strPort = ValueGiven(argc, argv, "port");
    if (!strPort.empty())
        ApplyPort(strPort, vWarnings);

    return vWarnings;
}
