/*
 * Joins two loopback TCP connections by copying bytes both ways, and finds a node's listening port
 * in its log. The constructors start the pump thread only after both descriptors are valid. It
 * forwards until one side closes, an error occurs or the destructor sets the stop flag. The
 * destructor joins the thread before closing, so no descriptor is closed while in use.
 */
#include "splice.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "common/eventually.h"
#include "common/testutil.h"

namespace {

int Dial(unsigned short nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(nPort);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Moves what is readable on fdFrom to fdTo; false when fdFrom closed.
bool Forward(int fdFrom, int fdTo)
{
    char buf[65536];
    ssize_t n = recv(fdFrom, buf, sizeof(buf), MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    for (ssize_t nSent = 0; nSent < n;) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
        // error here instead of a SIGPIPE that would end the test process.
        ssize_t m = send(fdTo, buf + nSent, n - nSent, MSG_NOSIGNAL);
        if (m <= 0)
            return false;
        nSent += m;
    }
    return true;
}

} // namespace

CSplice::CSplice(unsigned short nPortA, unsigned short nPortB)
{
    fdA = Dial(nPortA);
    fdB = Dial(nPortB);
    if (Ok())
        thread = std::thread([this] { Pump(); });
}

CSplice::CSplice(int fdHeld, unsigned short nPortB)
{
    fdA = fdHeld;
    fdB = Dial(nPortB);
    if (Ok())
        thread = std::thread([this] { Pump(); });
}

CSplice::~CSplice()
{
    fStop = true;
    if (thread.joinable())
        thread.join();
    if (fdA >= 0)
        close(fdA);
    if (fdB >= 0)
        close(fdB);
}

void CSplice::Pump()
{
    while (!fStop) {
        pollfd vfds[2] = {{fdA, POLLIN, 0}, {fdB, POLLIN, 0}};
        // The 50 ms limit lets an idle pump notice fStop.
        if (poll(vfds, 2, 50) <= 0)
            continue;
        if ((vfds[0].revents & (POLLIN | POLLHUP)) && !Forward(fdA, fdB))
            return;
        if ((vfds[1].revents & (POLLIN | POLLHUP)) && !Forward(fdB, fdA))
            return;
    }
}

unsigned short WaitForBoundPort(const std::string& strDebugLog, size_t nFrom, int nSeconds)
{
    const std::regex re("bound to addrLocalHost = 127\\.0\\.0\\.1:(\\d+)");
    unsigned short nPort = 0;
    Eventually(
        [&] {
            std::string strLog = ReadFileText(strDebugLog);
            strLog = strLog.size() > nFrom ? strLog.substr(nFrom) : "";
            // The last match wins, so after several binds the newest port is returned.
            for (auto it = std::sregex_iterator(strLog.begin(), strLog.end(), re); it != std::sregex_iterator(); ++it)
                nPort = static_cast<unsigned short>(std::stoi((*it)[1]));
            return nPort != 0;
        },
        std::chrono::seconds(nSeconds));
    return nPort;
}
