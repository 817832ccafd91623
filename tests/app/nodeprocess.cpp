#include "nodeprocess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/testutil.h"

void EnterScratchDirectory(const std::string& strDir)
{
    if (chdir(strDir.c_str()) != 0)
        _exit(126);
    setenv("HOME", strDir.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("APPDATA");
}

std::vector<std::string> WithLoopbackDirectory(const std::vector<std::string>& vArgs)
{
    for (const std::string& str : vArgs)
        if (str.size() > 1 && (str.compare(1, 7, "regtest") == 0 || str.compare(1, 10, "nostrrelay") == 0))
            return vArgs;
    std::vector<std::string> vAll = vArgs;
    vAll.push_back(LOOPBACK_NOSTR_RELAY_ARG);
    return vAll;
}

CNodeProcess::CNodeProcess(const std::vector<std::string>& vArgs, const std::string& strOutDir,
                           const std::string& strScratchDir, const std::string& strStdinFile)
    : strStdout(strOutDir + "/stdout"), strStderr(strOutDir + "/stderr")
{
    pid = fork();
    if (pid == 0) {
        const std::string strStdin = strStdinFile.empty() ? "/dev/null" : strStdinFile;
        if (!freopen(strStdout.c_str(), "w", stdout) || !freopen(strStderr.c_str(), "w", stderr) ||
            !freopen(strStdin.c_str(), "r", stdin))
            _exit(125);
        if (!strScratchDir.empty())
            EnterScratchDirectory(strScratchDir);
        const std::vector<std::string> vAll = WithLoopbackDirectory(vArgs);
        std::vector<char*> vArgv;
        vArgv.push_back(const_cast<char*>(MARROWIN_EXE));
        for (const std::string& str : vAll)
            vArgv.push_back(const_cast<char*>(str.c_str()));
        vArgv.push_back(nullptr);
        execv(MARROWIN_EXE, vArgv.data());
        _exit(127);
    }
}

CNodeProcess::~CNodeProcess()
{
    if (pid > 0 && !fReaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

int CNodeProcess::Wait(std::chrono::seconds timeout)
{
    auto tEnd = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < tEnd) {
        int nStatus = 0;
        if (waitpid(pid, &nStatus, WNOHANG) == pid) {
            fReaped = true;
            return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void CNodeProcess::Signal(int nSignal)
{
    kill(pid, nSignal);
}

std::string CNodeProcess::Stdout() const
{
    return ReadFileText(strStdout);
}

std::string CNodeProcess::Stderr() const
{
    return ReadFileText(strStderr);
}

bool WaitForText(const std::string& strPath, const std::string& strText, std::chrono::seconds timeout)
{
    auto tEnd = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < tEnd) {
        if (ReadFileText(strPath).find(strText) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string FreePortArg()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    unsigned short nPort = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
        nPort = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    return "/port=" + std::to_string(nPort);
}
