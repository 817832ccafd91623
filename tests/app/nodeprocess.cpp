/*
 * Builds the CChildSpawn for one marrowin run and hands it to CChildProcess. Each argument list
 * passes through WithLoopbackDirectory on the way, so a start that names neither the test chain
 * nor a relay gets the loopback relay appended.
 */
#include "nodeprocess.h"

namespace {

CChildSpawn NodeSpawn(const std::vector<std::string>& vArgs, const std::string& strOutDir,
                      const std::string& strScratchDir, const std::string& strStdinFile)
{
    CChildSpawn spawn;
    spawn.vArgv.push_back(MARROWIN_EXE);
    for (const std::string& str : WithLoopbackDirectory(vArgs))
        spawn.vArgv.push_back(str);
    spawn.strStdoutFile = strOutDir + "/stdout";
    spawn.strStderrFile = strOutDir + "/stderr";
    spawn.strStdinFile = strStdinFile;
    spawn.strScratchDir = strScratchDir;
    return spawn;
}

} // namespace

std::vector<std::string> WithLoopbackDirectory(const std::vector<std::string>& vArgs)
{
    // Comparing from index 1 treats the / and - forms alike, and -nostrrelay=x matches on its
    // ten-letter name. The size check must come first, since compare throws on an empty string
    // when told to start at 1.
    for (const std::string& str : vArgs)
        if (str.size() > 1 && (str.compare(1, 7, "regtest") == 0 || str.compare(1, 10, "nostrrelay") == 0))
            return vArgs;
    std::vector<std::string> vAll = vArgs;
    vAll.push_back(LOOPBACK_NOSTR_RELAY_ARG);
    return vAll;
}

CNodeProcess::CNodeProcess(const std::vector<std::string>& vArgs, const std::string& strOutDir,
                           const std::string& strScratchDir, const std::string& strStdinFile)
    : CChildProcess(NodeSpawn(vArgs, strOutDir, strScratchDir, strStdinFile))
{
}

std::string FreePortArg()
{
    return "/port=" + std::to_string(FreeLoopbackPort());
}
