// Command-line options. Every option has a slash form (/gen) and a dash form
// (-gen); the slash form is tried first, and within a form the first matching
// argument wins. Values are taken as they stand; numbers are read like atoi
// (leading digits with an optional sign, 0 when there are none).
//
// All options are rows of one table (OptionTable): parsing, the warnings and
// the help text all come from it, so a new option is one new row whose
// action writes the setting it controls.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// True when an argument equals pszName, or its part before the first '='
// does (so /datadir=X satisfies /datadir).
bool arg(int argc, const char* const argv[], const char* pszName);

// The text after the first '=' of the first argument whose part before that
// '=' equals pszName; empty when there is none. An argument without '=' never
// matches.
std::string argval(int argc, const char* const argv[], const char* pszName);

// argval(pszName1), or argval(pszName2) when that is empty.
std::string argval2(int argc, const char* const argv[], const char* pszName1, const char* pszName2);

// What the command line asks of the program itself, as opposed to the
// settings of core/settings.h that the options write directly.
struct CCommandLine {
    bool fHelp = false;
    bool fHeadless = false;
    // Empty when no self-test was named (a bare /selftest names none).
    std::string strSelfTest;
    // The wallet tools given, as their bare names, with their values (empty
    // for flags), in table order; FindWalletTool picks the one that runs.
    std::vector<std::string> vWalletTools;
    std::map<std::string, std::string> mapWalletToolValues;
    // /restoredepth: the least number of addresses a restore derives; 0 when
    // absent.
    int nRestoreDepth = 0;
    // Whether a /nostrrelay was taken: the first replaces the built-in list.
    bool fNostrRelaysGiven = false;
    // Bad values, each a line ending in a line break, in the order found.
    std::vector<std::string> vWarnings;
};

// When a row's action runs.
enum class EOptionUse {
    Present,  // once when any form is given, with that value, possibly empty
    NonEmpty, // once when its value is not empty (argval of each form in
              // turn, the first non-empty one)
    Every,    // once per argument naming the option, in command-line order
};

// The sections of the help text.
enum class EOptionSection {
    General,
    Mining,
    Pool,
    Rendezvous,
    Network,
    Wallet,
};

// One use of an option, handed to its row's action.
struct COptionUse {
    std::string strValue; // text after the first '=', possibly empty
    const char* pszArg;   // the whole argument for EOptionUse::Every, else null
    const char* pszName;  // the row's first name
};

using OptionAction = void (*)(const COptionUse& use, CCommandLine& cmd);

struct COption {
    // A bare name ("gen") stands for its slash and dash forms, tried in that
    // order; a name written with its prefix ("--help") is only that form.
    // Later names are aliases, read only when the earlier ones give no value.
    std::vector<const char*> vNames;
    EOptionUse use;
    // What the value is called in the help ("N" gives /name=N); null for a
    // flag.
    const char* pszValue;
    // The explanation in parentheses after the usage in the help; lines
    // separated by '\n'. Null for none.
    const char* pszNote;
    EOptionSection section;
    // Writes what the option controls. Null for a row that is only listed in
    // the help.
    OptionAction pfnAction;
    // The usage in the help when it is not "/name" plus "=VALUE".
    const char* pszUsage = nullptr;
};

// Every option, in the order they are applied: later rows override earlier
// ones (/participant wins over /operator, which wins over the Solo mode of
// /gen; /port over the default port of /regtest). Within a section the help
// lists them in this order too.
const std::vector<COption>& OptionTable();

// The forms a row answers to, in the order they are tried ("/gen", "-gen").
std::vector<std::string> OptionForms(const COption& option);

// Writes the help text to file.
void PrintHelp(FILE* file);

// Applies every option: writes the settings of core/settings.h (/regtest only
// sets fRegTest and its default port: the caller switches the chain
// constants) and returns the rest. Bad values are never fatal: each one gives
// a warning and the setting keeps its value.
CCommandLine ParseOptions(int argc, const char* const argv[]);
