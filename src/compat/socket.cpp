/*
 * Maps the Winsock-style calls of the network code onto POSIX ones through thin wrappers; a
 * failing system call leaves its reason in errno, where WSAGetLastError() reads it.
 */
#include "compat/socket.h"

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>

int SocketStartup()
{
    return 0;
}

bool IgnoreBrokenPipe()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGPIPE, &action, nullptr) == 0;
}

int closesocket(SOCKET hSocket)
{
    return close(hSocket);
}

int WSAGetLastError()
{
    return errno;
}

bool SetSocketNonBlocking(SOCKET hSocket, bool fNonBlocking)
{
    int nFlags = fcntl(hSocket, F_GETFL, 0);
    if (nFlags == -1)
        return false;
    // The current flags are fetched and changed by one bit, because F_SETFL replaces the whole
    // set.
    nFlags = fNonBlocking ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK);
    return fcntl(hSocket, F_SETFL, nFlags) != -1;
}

long GetSocketPendingBytes(SOCKET hSocket)
{
    int nBytes = 0;
    if (ioctl(hSocket, FIONREAD, &nBytes) == -1)
        return -1;
    return nBytes;
}

int PollSockets(struct pollfd* pfds, size_t nCount, int nTimeoutMs)
{
    return poll(pfds, static_cast<nfds_t>(nCount), nTimeoutMs);
}
