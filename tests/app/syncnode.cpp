/*
 * Drives one node as a child process and learns about its chain by reading the text of its
 * debug.log. Start must come before Stop, which uses the process Start left in pprocess, while the
 * log queries need nothing but the data directory. RunTool works on that same directory with a
 * process of its own.
 */
#include "syncnode.h"

#include <csignal>
#include <regex>

#include "common/testutil.h"
#include "core/base58.h"
#include "core/format.h"
#include "core/key.h"
#include "splice.h"

namespace {
const int PORT_WAIT_SECONDS = 60;
}

size_t CSyncNode::LogSize() const
{
    return ReadFileText(Log()).size();
}

bool CSyncNode::Start(const std::vector<std::string>& vExtra)
{
    // Measured before the launch, so that a port logged by an earlier run on this directory is not
    // taken for the new one.
    size_t nFrom = LogSize();
    std::vector<std::string> vArgs = {"/regtest", "/datadir=" + dirData.Path(), "/nogui", FreePortArg(), "/debug"};
    vArgs.insert(vArgs.end(), vExtra.begin(), vExtra.end());
    // After the extra options, which may name a window of their own.
    vArgs.push_back(SMALL_CHECK_WINDOW_ARG);
    pprocess = std::make_unique<CNodeProcess>(vArgs, dirOut.Path());
    nPort = WaitForBoundPort(Log(), nFrom, PORT_WAIT_SECONDS);
    return nPort != 0;
}

int CSyncNode::Stop()
{
    pprocess->Signal(SIGTERM);
    int nExit = pprocess->Wait(TIMEOUT);
    pprocess.reset();
    return nExit;
}

int CSyncNode::RunTool(const std::vector<std::string>& vExtra)
{
    std::vector<std::string> vArgs = {"/regtest", "/datadir=" + dirData.Path()};
    vArgs.insert(vArgs.end(), vExtra.begin(), vExtra.end());
    vArgs.push_back(SMALL_CHECK_WINDOW_ARG);
    CNodeProcess tool(vArgs, dirOut.Path());
    return tool.Wait(TIMEOUT);
}

bool CSyncNode::WaitHeight(int nHeight, std::chrono::seconds timeout) const
{
    // The newline ends the number: without it, waiting for height 2 would also match height=21.
    return WaitForText(Log(), strprintf("  height=%d\n", nHeight), timeout);
}

int CSyncNode::Height() const
{
    std::string strLog = ReadFileText(Log());
    std::regex re("new best=\\w+  height=(\\d+)");
    // Stays -1 if no best block was logged. Logged heights 3, 5, 4 give 5, not the last one.
    int nMax = -1;
    for (auto it = std::sregex_iterator(strLog.begin(), strLog.end(), re); it != std::sregex_iterator(); ++it)
        nMax = std::max(nMax, std::stoi((*it)[1]));
    return nMax;
}

std::string CSyncNode::Tip() const
{
    std::string strLog = ReadFileText(Log());
    std::regex re("new best=(\\w+)  height=");
    // Each match overwrites the one before, so the newest wins; with no match it stays empty.
    std::string strTip;
    for (auto it = std::sregex_iterator(strLog.begin(), strLog.end(), re); it != std::sregex_iterator(); ++it)
        strTip = (*it)[1];
    return strTip;
}

std::string FreshAddress()
{
    CKey key;
    key.MakeNewKey();
    return PubKeyToAddress(key.GetPubKey());
}
