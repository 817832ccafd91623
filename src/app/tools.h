// The one-shot wallet tools: each runs after the chain and wallet are loaded,
// instead of the node, and its result is the process exit code.
#pragma once

#include <string>

#include "app/options.h"

// The first wallet tool on the command line in the fixed order
// /backupwallet, /dumpwallet, /importwallet, /showderived, /newaddress,
// /sendto, /recoveryaudit, /newphrase, /restorephrase, /rescan (as its slash
// form); empty when there is none. Only that one runs.
std::string FindWalletTool(const CCommandLine& cmd);

// Runs the tool FindWalletTool named, with its value from cmd; returns the
// exit code. The caller flushes the databases afterwards.
int RunWalletTool(const std::string& strTool, const CCommandLine& cmd);
