#include "nostrrelayprocess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char* const READY_TEXT = "nostr-relay: listening on port ";

} // namespace

CNostrRelayProcess::CNostrRelayProcess(int nPortWanted)
{
    const std::string strPort = std::to_string(nPortWanted);
    int vfd[2];
    if (pipe(vfd) != 0)
        return;
    pid = fork();
    if (pid == 0) {
        dup2(vfd[1], STDOUT_FILENO);
        close(vfd[0]);
        close(vfd[1]);
        const std::string strScript = std::string(MARROWIN_NOSTR_TOOLS_DIR) + "/relay.mjs";
        execl(MARROWIN_NODE, MARROWIN_NODE, strScript.c_str(), "--port", strPort.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(vfd[1]);
    std::string strOut;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (nPort == 0 && std::chrono::steady_clock::now() < tEnd) {
        struct pollfd pfd = {vfd[0], POLLIN, 0};
        if (poll(&pfd, 1, 100) != 1)
            continue;
        char buf[256];
        const ssize_t n = read(vfd[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        strOut.append(buf, static_cast<size_t>(n));
        const size_t nAt = strOut.find(READY_TEXT);
        if (nAt != std::string::npos && strOut.find('\n', nAt) != std::string::npos)
            nPort = atoi(strOut.c_str() + nAt + strlen(READY_TEXT));
    }
    close(vfd[0]);
}

CNostrRelayProcess::~CNostrRelayProcess()
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
