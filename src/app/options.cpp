/*
 * Turns the command line into global settings and a CCommandLine, driven by one table of options
 * that also produces the help text. ParseOptions walks the table from top to bottom, and for each
 * row the whole of argv is searched for that option's spellings. Effects therefore follow the
 * order of the table, not the order typed, and a later row can override an earlier one. A row's
 * action either writes a setting directly or records a request or warning in the CCommandLine for
 * the caller to act on. Values that fail a check leave the setting as it was and add a warning.
 */
#include "app/options.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "compat/platform.h"
#include "compat/socket.h"
#include "core/format.h"
#include "core/settings.h"

namespace {

// Where the explanations in the help start, and where their continuation
// lines start (inside the parenthesis).
const size_t HELP_NOTE_COLUMN = 29;
// One further than the note column, to step past the opening parenthesis and line up with the
// first word of the note.
const size_t HELP_CONTINUATION_COLUMN = HELP_NOTE_COLUMN + 1;

// The help's sections, in the order it lists them.
const std::pair<EOptionSection, const char*> HELP_SECTIONS[] = {
    {EOptionSection::General, "General"},
    {EOptionSection::Mining, "Mining mode"},
    {EOptionSection::Pool, "Pool operator announcement"},
    {EOptionSection::Rendezvous, ".mrw and rendezvous"},
    {EOptionSection::Network, "Network"},
    {EOptionSection::Wallet, "Wallet"},
};

// The name part of an argument: everything before its first '='.
std::string NamePart(const char* pszArg)
{
    // Only the first '=' splits, so a value may contain more of them: "/datadir=a=b" has the name
    // "/datadir" and the value "a=b".
    const char* pszEq = strchr(pszArg, '=');
    return pszEq ? std::string(pszArg, pszEq) : std::string(pszArg);
}

// Tells names that are complete as written, such as "--help" and "/?", from bare ones that
// OptionForms still has to prefix. An empty name reads its terminator and counts as bare.
bool HasPrefix(const char* pszName)
{
    return pszName[0] == '/' || pszName[0] == '-';
}

// Looks at names only, so a switch counts as given whatever follows it: "/debug=0" turns debugging
// on just as "/debug" does.
bool OptionGiven(const COption& option, int argc, const char* const argv[])
{
    for (const std::string& strForm : OptionForms(option))
        if (arg(argc, argv, strForm.c_str()))
            return true;
    return false;
}

// Spellings are tried in the order of OptionForms, not of argv: with "-port=1 /port=2" the result
// is "2", because "/port" is tried first. An empty result means absent, bare or empty; OptionGiven
// is what tells these apart.
std::string OptionValue(const COption& option, int argc, const char* const argv[])
{
    for (const std::string& strForm : OptionForms(option)) {
        std::string strValue = argval(argc, argv, strForm.c_str());
        if (!strValue.empty())
            return strValue;
    }
    return "";
}

// Walks argv instead of the spellings, so repeated uses are applied in the order typed whichever
// prefix each has. The action also runs for a use with no value, so it must cope with an empty
// string.
void ApplyEveryUse(const COption& option, int argc, const char* const argv[], CCommandLine& cmd)
{
    std::vector<std::string> vForms = OptionForms(option);
    for (int i = 1; i < argc; i++) {
        if (std::find(vForms.begin(), vForms.end(), NamePart(argv[i])) == vForms.end())
            continue;
        const char* pszEq = strchr(argv[i], '=');
        // Only this path passes the argument as typed; the other two pass nullptr. An action that
        // prints pszArg therefore has to belong to an Every row.
        option.pfnAction({pszEq ? pszEq + 1 : "", argv[i], option.vNames[0]}, cmd);
    }
}

// A Present option acts once if named at all, possibly with an empty value. A NonEmpty one needs a
// value, so a bare "/port" does nothing and gives no warning. Both act at most once, however often
// the option is repeated.
void ApplyOption(const COption& option, int argc, const char* const argv[], CCommandLine& cmd)
{
    switch (option.use) {
    case EOptionUse::Present:
        if (OptionGiven(option, argc, argv))
            option.pfnAction({OptionValue(option, argc, argv), nullptr, option.vNames[0]}, cmd);
        break;
    case EOptionUse::NonEmpty: {
        std::string strValue = OptionValue(option, argc, argv);
        if (!strValue.empty())
            option.pfnAction({strValue, nullptr, option.vNames[0]}, cmd);
        break;
    }
    case EOptionUse::Every:
        ApplyEveryUse(option, argc, argv, cmd);
        break;
    }
}

// atoi without its undefined overflow: out-of-range values clamp.
int DecimalToInt(const std::string& str)
{
    // Text without leading digits gives 0 and trailing characters are ignored, so "12abc" is 12.
    // Callers can only check the number's range, not whether the text was a number.
    long long n = strtoll(str.c_str(), nullptr, 10);
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

// Only the relay mode is raised to solo; any other mode is kept. The rows for /operator and
// /participant come later in the table and replace the mode set here.
void ApplyGen(const COptionUse&, CCommandLine&)
{
    fGenerateHaldruns = 1;
    if (nMineMode == MINE_MODE_RELAY)
        nMineMode = MINE_MODE_SOLO;
    fMineModeFromCommandLine = true;
}

// These are defaults for the test chain, and they work as such because this row precedes
// /minerpause, /rvrelay, /nostrrelay and /port. Moved below them, it would wipe out what the user
// asked for explicitly.
void ApplyRegTest(const COptionUse&, CCommandLine&)
{
    fRegTest = true;
    nListenPort = htons(REGTEST_DEFAULT_PORT);
    // The test chain meets only at relays named with /rvrelay and
    // /nostrrelay (applied later), never at public ones.
    vMrwMeetingRelays.clear();
    vNostrRelays.clear();
    // Test chains are mined by tests and small machines: no 2 GB dataset.
    fMineLight = true;
    // Its blocks take a few hashes each: a long rest after every one would
    // be most of the time its miners spend.
    nMinerPauseMs = REGTEST_MINER_PAUSE_MS;
}

void ApplyOperator(const COptionUse&, CCommandLine&)
{
    nMineMode = MINE_MODE_OPERATOR;
    fMineModeFromCommandLine = true;
}

// Its row follows that of /operator, so when both are given this mode wins. The pool address is
// stored unchecked and is empty when the option came without a value.
void ApplyParticipant(const COptionUse& use, CCommandLine&)
{
    nMineMode = MINE_MODE_PARTICIPANT;
    strParticipantPool = use.strValue;
    fMineModeFromCommandLine = true;
}

// Zero is accepted. With 8 hardware threads, 32 is the highest count taken and 33 draws a warning;
// a hardware count of 0 means unknown and lifts that limit. Negative values are ruled out first,
// since the cast to unsigned would make them huge.
void ApplyGenProcLimit(const COptionUse& use, CCommandLine& cmd)
{
    int n = DecimalToInt(use.strValue);
    unsigned int nHardware = GetHardwareThreadCount();
    if (n < 0)
        cmd.vWarnings.push_back(strprintf("Ignoring /genproclimit=%s: not a thread count\n", use.strValue.c_str()));
    else if (nHardware != 0 && static_cast<unsigned long long>(n) > 4ULL * nHardware)
        cmd.vWarnings.push_back(strprintf("Ignoring /genproclimit=%d: this machine has %u core(s)\n", n, nHardware));
    else
        nMinerThreads = n;
}

// The range check has to precede the cast: 70000 squeezed into 16 bits would silently become port
// 4464. The setting is kept in network byte order, hence htons.
void ApplyPort(const COptionUse& use, CCommandLine& cmd)
{
    int nPort = DecimalToInt(use.strValue);
    if (nPort < 1 || nPort > 65535) {
        cmd.vWarnings.push_back(strprintf("Ignoring /port=%s: not a port number\n", use.strValue.c_str()));
        return;
    }
    nListenPort = htons(static_cast<unsigned short>(nPort));
}

// Zero is allowed and means no rest. A refused value leaves the pause at its default, or at the
// one /regtest has already put in place.
void ApplyMinerPause(const COptionUse& use, CCommandLine& cmd)
{
    // Past a minute the miner would look stopped.
    int n = DecimalToInt(use.strValue);
    if (n < 0 || n > 60000) {
        cmd.vWarnings.push_back(
            strprintf("Ignoring /minerpause=%s: not a time in milliseconds\n", use.strValue.c_str()));
        return;
    }
    nMinerPauseMs = n;
}

void ApplyMaxPool(const COptionUse& use, CCommandLine& cmd)
{
    // Below a megabyte a pool holds no full transaction worth relaying;
    // past a terabyte the count of bytes would not fit.
    int n = DecimalToInt(use.strValue);
    if (n < 1 || n > 1000000) {
        cmd.vWarnings.push_back(strprintf("Ignoring /maxpool=%s: not a size in megabytes\n", use.strValue.c_str()));
        return;
    }
    // Kept in megabytes; RunNode multiplies by 1,000,000, so the largest accepted value comes to
    // 10^12 bytes.
    nMaxPoolMegabytes = static_cast<unsigned int>(n);
}

void ApplyMrwSeed(const COptionUse& use, CCommandLine& cmd)
{
    // Splits at the last colon, because the address may carry a port: "host:8433:ab12" gives
    // "host:8433" and "ab12". A missing colon or nothing after it is refused, which also covers a
    // bare /mrwseed.
    size_t nColon = use.strValue.rfind(':');
    if (nColon == std::string::npos || nColon + 1 == use.strValue.size()) {
        cmd.vWarnings.push_back(strprintf("Ignoring %s: expected ADDRESS:ENCHEX\n", use.pszArg));
        return;
    }
    vMrwExtraSeeds.emplace_back(use.strValue.substr(0, nColon), use.strValue.substr(nColon + 1));
}

void ApplyNostrRelay(const COptionUse& use, CCommandLine& cmd)
{
    const std::string& strUrl = use.strValue;
    const size_t nScheme = strUrl.compare(0, 6, "wss://") == 0 ? 6 : strUrl.compare(0, 5, "ws://") == 0 ? 5 : 0;
    if (nScheme == 0 || strUrl.size() == nScheme || strUrl[nScheme] == '/' || strUrl[nScheme] == ':') {
        cmd.vWarnings.push_back(strprintf("Ignoring %s: expected ws://HOST[:PORT][/PATH] or wss://...\n", use.pszArg));
        return;
    }
    // The first valid URL replaces the built-in list and later ones are appended. Since malformed
    // URLs have returned by now, a command line holding only bad ones keeps the list it had.
    if (!cmd.fNostrRelaysGiven)
        vNostrRelays.clear();
    cmd.fNostrRelaysGiven = true;
    vNostrRelays.push_back(strUrl);
}

// Records the tool under its bare table name, whichever prefix was typed. These rows are of the
// Present kind, so a tool is recorded even without a value, and its value is then empty.
void AddWalletTool(const COptionUse& use, CCommandLine& cmd)
{
    cmd.vWalletTools.push_back(use.pszName);
    cmd.mapWalletToolValues[use.pszName] = use.strValue;
}

// Each row gives names, kind of use, value placeholder, help note, section, action and,
// optionally, a usage text. The first name identifies the option in actions and help. Row order
// decides both which setting wins and how each help section is listed, so move rows with care.
std::vector<COption> MakeOptionTable()
{
    using S = EOptionSection;
    using U = EOptionUse;
    return {
        {{"help", "--help", "/?"}, U::Present, nullptr, nullptr, S::General,
         [](const COptionUse&, CCommandLine& cmd) { cmd.fHelp = true; }, "/help, -help, --help, /?"},
        {{"datadir"}, U::Present, "PATH", nullptr, S::General,
         [](const COptionUse& use, CCommandLine&) { strSetDataDir = use.strValue; }},
        {{"debug"}, U::Present, nullptr, nullptr, S::General, [](const COptionUse&, CCommandLine&) { fDebug = true; }},
        {{"gen"}, U::Present, nullptr, nullptr, S::General, ApplyGen},
        {{"nogui", "daemon"}, U::Present, nullptr, nullptr, S::General,
         [](const COptionUse&, CCommandLine& cmd) { cmd.fHeadless = true; }, "/nogui or /daemon"},
        {{"selftest"}, U::NonEmpty, "NAME", nullptr, S::General,
         [](const COptionUse& use, CCommandLine& cmd) { cmd.strSelfTest = use.strValue; },
         "/selftest=wallet-keypool or /selftest=wallet-hd"},
        {{"regtest"}, U::Present, nullptr, "private test chain, kept in the regtest subfolder", S::General, ApplyRegTest},

        {{"operator"}, U::Present, nullptr, nullptr, S::Mining, ApplyOperator},
        {{"participant"}, U::Present, "POOL_MRW_ADDRESS", nullptr, S::Mining, ApplyParticipant},
        {{"solomine"}, U::Present, nullptr, nullptr, S::Mining,
         [](const COptionUse&, CCommandLine&) { fSoloMineTest = true; }},
        {{"minelight"}, U::Present, nullptr, "mine on the 256 MB cache, no 2 GB dataset;\ndefault with /regtest",
         S::Mining, [](const COptionUse&, CCommandLine&) { fMineLight = true; }},
        {{"genproclimit"}, U::NonEmpty, "N", "mining threads; 0 or absent = every core but one", S::Mining,
         ApplyGenProcLimit},
        {{"checkblocks"}, U::NonEmpty, "N", "blocks re-verified at startup, default 288, 0 = all", S::Mining,
         [](const COptionUse& use, CCommandLine&) { nCheckBlocksOnLoad = DecimalToInt(use.strValue); }},
        {{"minerpause"}, U::NonEmpty, "MS", "rest after each block found, default 500,\n10 with /regtest",
         S::Mining, ApplyMinerPause},

        {{"poolname"}, U::NonEmpty, "NAME", nullptr, S::Pool,
         [](const COptionUse& use, CCommandLine&) { strPoolName = use.strValue; }},
        {{"poolfee"}, U::NonEmpty, "PCT", nullptr, S::Pool,
         [](const COptionUse& use, CCommandLine&) { dPoolFeePercent = atof(use.strValue.c_str()); }},
        {{"pooldashboard", "pooldash"}, U::NonEmpty, "URL", nullptr, S::Pool,
         [](const COptionUse& use, CCommandLine&) { strPoolDashboardUrl = use.strValue; },
         "/pooldashboard=URL  (alias: /pooldash=URL)"},

        {{"connectmrw"}, U::NonEmpty, "PEER_MRW_ADDRESS", nullptr, S::Rendezvous,
         [](const COptionUse& use, CCommandLine&) { strMrwConnect = use.strValue; }},
        {{"rvrelay"}, U::NonEmpty, "HOST:PORT", nullptr, S::Rendezvous,
         [](const COptionUse& use, CCommandLine&) { vMrwMeetingRelays.assign(1, use.strValue); }},
        {{"announcerelay"}, U::NonEmpty, "HOST:PORT", nullptr, S::Rendezvous,
         [](const COptionUse& use, CCommandLine&) { strMrwAnnounceRelay = use.strValue; }},
        {{"nostrrelay"}, U::Every, "URL", "Nostr relay to use instead of the built-in\nones, repeatable, asked in this order",
         S::Rendezvous, ApplyNostrRelay},

        {{"port"}, U::NonEmpty, "N", "P2P listen port, default 8433", S::Network, ApplyPort},
        {{"mrwseed"}, U::Every, "ADDRESS:ENCHEX", "extra bootstrap peer, repeatable", S::Network, ApplyMrwSeed},
        {{"maxpool"}, U::NonEmpty, "MB", "memory for unconfirmed transactions, default 300", S::Network,
         ApplyMaxPool},
        {{"externalip"}, U::Present, nullptr,
         "ask public address-echo services for this\ncomputer's address; they learn it runs a node",
         S::Network, [](const COptionUse&, CCommandLine&) { fExternalIpProbe = true; }},

        {{"backupwallet"}, U::Present, "FILE",
         "write a wallet.dat that opens on its own,\nthen exit; run it again after new addresses", S::Wallet,
         AddWalletTool},
        {{"dumpwallet"}, U::Present, "FILE", "export private keys as text -- readable by\nanyone, so guard it like cash",
         S::Wallet, AddWalletTool},
        {{"importwallet"}, U::Present, "FILE", "load keys from such a file back in", S::Wallet, AddWalletTool},
        {{"newaddress"}, U::Present, nullptr, "print the next receiving address, then exit", S::Wallet, AddWalletTool},
        {{"sendto"}, U::Present, "ADDRESS,AMOUNT",
         "spend from this wallet, then exit -- the\nonly way to send without the window", S::Wallet, AddWalletTool},
        {{"newphrase"}, U::Present, nullptr,
         "create a twelve-word recovery phrase for a\nwallet that has none, show it once, exit", S::Wallet,
         AddWalletTool},
        {{"restorephrase"}, U::Present, "\"WORDS\"",
         "rebuild this wallet from a phrase and scan\nthe chain for its coins, then exit;\n/restorephrase=- reads the words from\nstandard input, out of the process list",
         S::Wallet, AddWalletTool},
        {{"restoredepth"}, U::NonEmpty, "N", "with /restorephrase: derive at least N\naddresses before giving up",
         S::Wallet, [](const COptionUse& use, CCommandLine& cmd) { cmd.nRestoreDepth = DecimalToInt(use.strValue); }},
        {{"showderived"}, U::Present, "N", "list the first N addresses a phrase\ninstalled in this wallet derives",
         S::Wallet, AddWalletTool},
        {{"recoveryaudit"}, U::Present, nullptr,
         "show how much spendable balance is\ncovered by the recovery phrase;\nexits 2 when wallet.dat is still needed",
         S::Wallet, AddWalletTool},
        {{"rescan"}, U::Present, nullptr, "walk the chain for coins this wallet owns\nbut never recorded, then exit",
         S::Wallet, AddWalletTool},
    };
}

// "/name" or "/name=VALUE", unless the row spells its usage out.
std::string HelpUsage(const COption& option)
{
    if (option.pszUsage)
        return option.pszUsage;
    std::string strUsage = std::string("/") + option.vNames[0];
    if (option.pszValue)
        strUsage += std::string("=") + option.pszValue;
    return strUsage;
}

// "  /port=N" is 9 characters long, so 20 spaces bring its note to column 29. A usage that already
// reaches that column gets a single space instead, which keeps the subtraction from wrapping below
// zero.
std::string HelpLines(const COption& option)
{
    std::string strLines = "  " + HelpUsage(option);
    if (option.pszNote) {
        strLines.append(strLines.size() < HELP_NOTE_COLUMN ? HELP_NOTE_COLUMN - strLines.size() : 1, ' ');
        strLines += "(";
        for (const char* pch = option.pszNote; *pch; pch++) {
            strLines += *pch;
            // Notes carry their own line breaks; the indent added after each one keeps the text
            // aligned inside the parenthesis.
            if (*pch == '\n')
                strLines.append(HELP_CONTINUATION_COLUMN, ' ');
        }
        strLines += ")";
    }
    return strLines + "\n";
}

} // namespace

// Expects the full spelling with its prefix and compares it exactly, including case. Index 0 is
// skipped because it is the program's name.
bool arg(int argc, const char* const argv[], const char* pszName)
{
    for (int i = 1; i < argc; i++)
        if (NamePart(argv[i]) == pszName)
            return true;
    return false;
}

// Returns the first use that has an '=', even if its value is empty. Bare uses are passed over:
// "/port /port=5" gives "5", while "/port= /port=5" gives an empty string.
std::string argval(int argc, const char* const argv[], const char* pszName)
{
    for (int i = 1; i < argc; i++) {
        const char* pszEq = strchr(argv[i], '=');
        if (pszEq && std::string(argv[i], pszEq) == pszName)
            return pszEq + 1;
    }
    return "";
}

// The second name is consulted when the first is absent and also when its value is empty.
std::string argval2(int argc, const char* const argv[], const char* pszName1, const char* pszName2)
{
    std::string str = argval(argc, argv, pszName1);
    return str.empty() ? argval(argc, argv, pszName2) : str;
}

// A bare "port" becomes "/port" and "-port", while a name with its own prefix stays as it is. The
// slash form comes first, which gives it precedence in OptionValue.
std::vector<std::string> OptionForms(const COption& option)
{
    std::vector<std::string> vForms;
    for (const char* pszName : option.vNames) {
        if (HasPrefix(pszName)) {
            vForms.push_back(pszName);
        } else {
            vForms.push_back(std::string("/") + pszName);
            vForms.push_back(std::string("-") + pszName);
        }
    }
    return vForms;
}

const std::vector<COption>& OptionTable()
{
    // Built once on first use and kept until the process exits, so references to its rows stay
    // valid.
    static const std::vector<COption> vOptions = MakeOptionTable();
    return vOptions;
}

void PrintHelp(FILE* file)
{
    fprintf(file, "Marrowin command-line options\n\n");
    // Goes section by section over the whole table, so rows of one section need not be adjacent. A
    // section absent from HELP_SECTIONS would have its options left out of the help.
    for (const auto& section : HELP_SECTIONS) {
        fprintf(file, "%s:\n", section.second);
        for (const COption& option : OptionTable())
            if (option.section == section.first)
                fputs(HelpLines(option).c_str(), file);
        fprintf(file, "\n");
    }
    fprintf(file, "Each option also accepts '-' instead of '/'.\n");
}

// Arguments that match no row are ignored without a warning. Settings are changed as the rows are
// applied, even when /help is also present; a row without an action would only appear in the help.
CCommandLine ParseOptions(int argc, const char* const argv[])
{
    CCommandLine cmd;
    for (const COption& option : OptionTable())
        if (option.pfnAction)
            ApplyOption(option, argc, argv, cmd);
    return cmd;
}
