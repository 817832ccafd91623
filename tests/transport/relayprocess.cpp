#include "relayprocess.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <future>
#include <memory>
#include <unistd.h>

#include "transport/relayservice.h"

namespace {

const char* const READY_TEXT = "listening on port ";

} // namespace

CRelayProcess::CRelayProcess(const std::vector<std::string>& vExtra)
{
    int vfd[2];
    if (pipe(vfd) != 0)
        return;
    pid = fork();
    if (pid == 0) {
        dup2(vfd[1], STDOUT_FILENO);
        close(vfd[0]);
        close(vfd[1]);
        std::vector<std::string> vArgs{MARROWIN_RELAY_EXE, "/port=0"};
        vArgs.insert(vArgs.end(), vExtra.begin(), vExtra.end());
        std::vector<char*> vArgv;
        for (std::string& str : vArgs)
            vArgv.push_back(&str[0]);
        vArgv.push_back(nullptr);
        execv(MARROWIN_RELAY_EXE, vArgv.data());
        _exit(127);
    }
    close(vfd[1]);
    fdOut = vfd[0];
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (nPort == 0 && std::chrono::steady_clock::now() < tEnd) {
        int nStatus = 0;
        if (waitpid(pid, &nStatus, WNOHANG) == pid) {
            fReaped = true;
            nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
            break;
        }
        Output();
        size_t nAt = strOutput.find(READY_TEXT);
        if (nAt != std::string::npos && strOutput.find('\n', nAt) != std::string::npos)
            nPort = atoi(strOutput.c_str() + nAt + strlen(READY_TEXT));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

CRelayProcess::~CRelayProcess()
{
    if (pid > 0 && !fReaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (fdOut >= 0)
        close(fdOut);
}

std::string CRelayProcess::Output()
{
    char buf[4096];
    struct pollfd pfd = {fdOut, POLLIN, 0};
    while (fdOut >= 0 && poll(&pfd, 1, 0) == 1) {
        ssize_t n = read(fdOut, buf, sizeof(buf));
        if (n <= 0)
            break;
        strOutput.append(buf, static_cast<size_t>(n));
    }
    return strOutput;
}

int CRelayProcess::Stop(int nSignal)
{
    if (fReaped)
        return nExitCode;
    if (pid <= 0)
        return -1;
    kill(pid, nSignal);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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

int CRelayProcess::OpenDescriptors() const
{
    DIR* pdir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!pdir)
        return -1;
    int n = 0;
    while (struct dirent* pent = readdir(pdir))
        n += pent->d_name[0] != '.';
    closedir(pdir);
    return n;
}

int CRelayProcess::Threads() const
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    while (std::getline(file, strLine))
        if (strLine.compare(0, 8, "Threads:") == 0)
            return atoi(strLine.c_str() + 8);
    return -1;
}

int ConnectLoopback(int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(nPort));
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

int ConnectLoopbackFrom(const std::string& strSource, int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_in addrFrom;
    memset(&addrFrom, 0, sizeof(addrFrom));
    addrFrom.sin_family = AF_INET;
    struct sockaddr_in addr = addrFrom;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(nPort));
    // The port is then chosen at connect, per destination, so tests that
    // open thousands of connections do not run out of ports to bind.
    int nOne = 1;
    if (inet_pton(AF_INET, strSource.c_str(), &addrFrom.sin_addr) != 1 ||
        setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &nOne, sizeof(nOne)) != 0 ||
        bind(fd, reinterpret_cast<struct sockaddr*>(&addrFrom), sizeof(addrFrom)) != 0 ||
        connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string ReadUntilClosed(int fd, size_t nMax, int nMs)
{
    std::string str;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    char buf[4096];
    while (str.size() < nMax) {
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count();
        struct pollfd pfd = {fd, POLLIN, 0};
        if (nLeft <= 0 || poll(&pfd, 1, static_cast<int>(nLeft)) != 1)
            break;
        ssize_t n = recv(fd, buf, std::min(sizeof(buf), nMax - str.size()), 0);
        if (n <= 0)
            break;
        str.append(buf, static_cast<size_t>(n));
    }
    return str;
}

bool ClosedWithin(int fd, int nMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    char buf[4096];
    for (;;) {
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count();
        struct pollfd pfd = {fd, POLLIN, 0};
        if (nLeft <= 0 || poll(&pfd, 1, static_cast<int>(nLeft)) != 1)
            return false;
        if (recv(fd, buf, sizeof(buf), 0) <= 0)
            return true;
    }
}

CInProcessRelay::CInProcessRelay(CRvRelayOptions options)
{
    auto pport = std::make_shared<std::promise<int>>();
    std::future<int> port = pport->get_future();
    options.fnListening = [pport](int n) { pport->set_value(n); };
    thread = std::thread([options, pport] {
        if (!RvRelayRun(0, options))
            pport->set_value(0);
    });
    nPort = port.get();
}

CInProcessRelay::~CInProcessRelay()
{
    RvRelayStop();
    thread.join();
}

std::vector<unsigned char> RandomBytes(size_t n, unsigned int nSeed)
{
    std::mt19937 rng(nSeed);
    std::vector<unsigned char> vch(n);
    for (unsigned char& ch : vch)
        ch = static_cast<unsigned char>(rng());
    return vch;
}
