// The marrowin executable as a child process (common/childprocess.h), for
// tests that run it as a user runs it.
#pragma once

#include <string>
#include <vector>

#include "common/childprocess.h"
#include "common/loopback.h"
#include "common/testfiles.h"

// A main-chain node would otherwise ask the public Nostr relays: every node
// a test starts there is given this closed loopback port instead (a
// /nostrrelay or /regtest among the arguments keeps them as they are).
static const char* const LOOPBACK_NOSTR_RELAY_ARG = "/nostrrelay=ws://127.0.0.1:9";
std::vector<std::string> WithLoopbackDirectory(const std::vector<std::string>& vArgs);

// Nodes of tests that do not test the start-up re-check verify only their
// newest few blocks at each start, not the default 288: the chain's loading
// tests cover the window.
static const char* const SMALL_CHECK_WINDOW_ARG = "/checkblocks=6";

// marrowin with vArgs, its output in strOutDir; with strScratchDir it runs
// in that directory (CChildSpawn::strScratchDir); its standard input is
// strStdinFile, or /dev/null. Killed if it still runs when the object goes.
class CNodeProcess : public CChildProcess
{
public:
    CNodeProcess(const std::vector<std::string>& vArgs, const std::string& strOutDir,
                 const std::string& strScratchDir = "", const std::string& strStdinFile = "");
};

// "/port=N" with a port on 127.0.0.1 that was free a moment ago.
std::string FreePortArg();
