// Command-line options. Every option has a slash form (/gen) and a dash form
// (-gen); the slash form is tried first, and within a form the first matching
// argument wins. Values are taken as they stand; numbers are read like atoi
// (leading digits with an optional sign, 0 when there are none).
#pragma once

#include <cstdio>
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

// True when /help, -help, --help or /? is present.
bool IsHelpRequested(int argc, const char* const argv[]);

// Writes the help text to file.
void PrintHelp(FILE* file);

// Applies every option to the settings of core/settings.h, in the fixed
// order in which later options override earlier ones (/participant wins over
// /operator, which wins over the Solo mode of /gen). /regtest only sets
// fRegTest and its default port: the caller switches the chain constants. Bad values are never
// fatal: each one gives a warning line (ending in a line break), returned in
// the order found, and the setting keeps its value.
std::vector<std::string> ParseOptions(int argc, const char* const argv[]);
