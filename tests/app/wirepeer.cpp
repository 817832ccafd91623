/*
 * Opens one blocking TCP connection to the loopback address in the constructor and writes whole
 * messages to it. A negative fd marks a failed dial, and SendBytes then returns false before it
 * touches a socket.
 */
#include "wirepeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/netaddress.h"

namespace {
const int SEND_TIMEOUT_SECONDS = 10;
}

CWirePeer::CWirePeer(unsigned short nPort)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    timeval tv{SEND_TIMEOUT_SECONDS, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(nPort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        fd = -1;
    }
}

CWirePeer::~CWirePeer()
{
    if (fd >= 0)
        close(fd);
}

bool CWirePeer::SendVersion(int nHeight)
{
    CAddress addrMe(htonl(INADDR_LOOPBACK), 0);
    return Send("version", PROTOCOL_VERSION, SERVICE_FULL_NODE, static_cast<int64>(std::time(nullptr)), addrMe,
                nHeight);
}

bool CWirePeer::SendBytes(const std::string& strBytes)
{
    if (fd < 0)
        return false;
    for (size_t nSent = 0; nSent < strBytes.size();) {
        // MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE, which would
        // end the test process.
        ssize_t n = send(fd, strBytes.data() + nSent, strBytes.size() - nSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // The send timeout also ends here, possibly after part of the message has gone out.
        if (n <= 0)
            return false;
        nSent += static_cast<size_t>(n);
    }
    return true;
}
