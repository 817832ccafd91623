/*
 * Starts a program with its output sent to a file and follows its progress by re-reading that file
 * every 20 ms, so there is no pipe to drain. The object owns the child from fork until the
 * destructor has reaped it. Without a positive pid there is no child, and both the port wait and
 * the destructor return at once.
 */
#include "benchprocess.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char* const LISTENING_TEXT = "listening on port ";
const auto POLL_INTERVAL = std::chrono::milliseconds(20);

} // namespace

CBenchProcess::CBenchProcess(const std::vector<std::string>& vArgv, const std::string& strOutFileIn)
    : strOutFile(strOutFileIn)
{
    if (vArgv.empty())
        return;
    pid = fork();
    // The parent leaves here, also when fork failed and pid is -1. What follows runs in the child
    // and must end in execv or _exit.
    if (pid != 0)
        return;
    const int fdIn = open("/dev/null", O_RDONLY);
    const int fdOut = open(strOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time.
    if (fdIn < 0 || fdOut < 0 || dup2(fdIn, STDIN_FILENO) < 0 || dup2(fdOut, STDOUT_FILENO) < 0 ||
        dup2(fdOut, STDERR_FILENO) < 0)
        _exit(126);
    std::vector<char*> vPointers;
    for (const std::string& str : vArgv)
        vPointers.push_back(const_cast<char*>(str.c_str()));
    vPointers.push_back(nullptr);
    execv(vPointers[0], vPointers.data());
    _exit(127);
}

CBenchProcess::~CBenchProcess()
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < tEnd) {
        // WNOHANG gives 0 while the child still runs; a return equal to pid also reaps it, so no
        // zombie stays behind.
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

int CBenchProcess::WaitListeningPort(std::chrono::seconds timeout) const
{
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    while (pid > 0 && std::chrono::steady_clock::now() < tEnd) {
        const std::string strOut = ReadWholeFile(strOutFile);
        const size_t nAt = strOut.find(LISTENING_TEXT);
        // Only a whole line: the number may still be on its way.
        if (nAt != std::string::npos && strOut.find('\n', nAt) != std::string::npos)
            return atoi(strOut.c_str() + nAt + std::char_traits<char>::length(LISTENING_TEXT));
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return 0;
}

std::string ReadWholeFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream ss;
    // A file that did not open adds nothing, so pollers see empty text and try again.
    ss << file.rdbuf();
    return ss.str();
}

bool WaitForAnyText(const std::string& strPath, const std::vector<std::string>& vTexts,
                    std::chrono::milliseconds timeout)
{
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    // The file is read before the clock is checked, so even a zero timeout gets one look.
    while (true) {
        const std::string strText = ReadWholeFile(strPath);
        for (const std::string& str : vTexts)
            if (strText.find(str) != std::string::npos)
                return true;
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

int FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    // sin_port stays 0, which makes bind pick a free port; getsockname then reads back its number.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    int nPort = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
        nPort = ntohs(addr.sin_port);
    close(fd);
    return nPort;
}
