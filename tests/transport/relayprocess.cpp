/*
 * Gives transport tests two ways to get a listening relay, as a child process or as a thread of
 * the test process, with blocking loopback sockets to reach it and seeded bytes to send. Both
 * relays are started on port 0 and report the real port afterwards, so a test constructs the relay
 * first and then hands its port to the connect helpers. The two reading helpers fix one deadline
 * at entry, so a peer that trickles bytes cannot stretch the wait. Sockets returned here belong to
 * the caller, who must close them.
 */
#include "relayprocess.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <future>
#include <memory>
#include <unistd.h>

#include "transport/relayservice.h"

namespace {

CChildSpawn RelaySpawn(const std::vector<std::string>& vExtra)
{
    CChildSpawn spawn;
    spawn.vArgv = {MARROWIN_RELAY_EXE, "/port=0"};
    spawn.vArgv.insert(spawn.vArgv.end(), vExtra.begin(), vExtra.end());
    return spawn;
}

} // namespace

CRelayProcess::CRelayProcess(const std::vector<std::string>& vExtra) : CChildProcess(RelaySpawn(vExtra))
{
    WaitListeningPort(std::chrono::seconds(10));
}

int ConnectLoopback(int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(nPort));
    // When socket() fails, fd is already -1 and connect is skipped, so both kinds of failure come
    // back as -1.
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
    // Copied while addrFrom holds just the family; its port stays 0, which leaves the source port
    // to the kernel.
    struct sockaddr_in addr = addrFrom;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(nPort));
    // The port is then chosen at connect, per destination, so tests that
    // open thousands of connections do not run out of ports to bind.
    int nOne = 1;
    // The tests run left to right and stop at the first failure. The option must be set before
    // bind, which would otherwise reserve a port at once. inet_pton returns 0 for malformed text
    // and -1 for an unknown family, hence the comparison with 1.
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
        // The request shrinks near the limit: with nMax 5000 the first call asks for 4096 bytes
        // and, if they all come, the next for 904. A timeout, an error and end-of-stream all end
        // the loop alike, so the caller gets whatever came before.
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
        // Data still queued ahead of the close is read and dropped, so the answer is about the
        // stream's end and not about silence.
        if (recv(fd, buf, sizeof(buf), 0) <= 0)
            return true;
    }
}

CInProcessRelay::CInProcessRelay(CRvRelayOptions options)
{
    // Shared because std::function needs a copyable callable and a promise can only be moved; the
    // callback and the thread each keep it alive.
    auto pport = std::make_shared<std::promise<int>>();
    std::future<int> port = pport->get_future();
    options.fnListening = [pport](int n) { pport->set_value(n); };
    // If the relay fails before it listens, the 0 set here releases the constructor, which would
    // otherwise block in port.get().
    thread = std::thread([options, pport] {
        if (!RvRelayRun(0, options))
            pport->set_value(0);
    });
    nPort = port.get();
}

CInProcessRelay::~CInProcessRelay()
{
    // Stop must come before join, which waits for RvRelayRun to return. Destroying a thread that
    // is still joinable would terminate the process.
    RvRelayStop();
    thread.join();
}

std::vector<unsigned char> RandomBytes(size_t n, unsigned int nSeed)
{
    // The standard fixes mt19937's sequence, so a seed gives the same bytes on every platform;
    // each byte is the low eight bits of one draw.
    std::mt19937 rng(nSeed);
    std::vector<unsigned char> vch(n);
    for (unsigned char& ch : vch)
        ch = static_cast<unsigned char>(rng());
    return vch;
}
