/*
 * Runs the Winsock-style socket names and error codes on real descriptors. Most tests talk over a
 * loopback connection or a bare socket within one thread; the last uses a pipe, because the
 * broken-pipe signal is not special to sockets.
 */
#include <gtest/gtest.h>

#include "compat/socket.h"

#include <cerrno>

namespace {

// A connected pair of loopback TCP sockets.
struct CLoopbackPair {
    SOCKET hListen = INVALID_SOCKET;
    SOCKET hClient = INVALID_SOCKET;
    SOCKET hServer = INVALID_SOCKET;

    CLoopbackPair()
    {
        hListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname below reads back which one, for the
        // client to connect to.
        addr.sin_port = 0;
        bind(hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(hListen, 1);
        socklen_t nLen = sizeof(addr);
        getsockname(hListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        hClient = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The system completes the connection into the listen queue before accept is called, so
        // one thread can play both ends.
        connect(hClient, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        hServer = accept(hListen, nullptr, nullptr);
    }
    ~CLoopbackPair()
    {
        for (SOCKET h : {hListen, hClient, hServer})
            if (h != INVALID_SOCKET)
                closesocket(h);
    }
};

} // namespace

TEST(Socket, NonBlockingReadReportsWouldBlock)
{
    EXPECT_EQ(SocketStartup(), 0);
    CLoopbackPair pair;
    ASSERT_NE(pair.hServer, INVALID_SOCKET);
    ASSERT_TRUE(SetSocketNonBlocking(pair.hServer, true));
    char buf[16];
    // Nothing was sent, so a blocking read would hang here.
    EXPECT_EQ(recv(pair.hServer, buf, sizeof(buf), 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(SetSocketNonBlocking(pair.hServer, false));
}

TEST(Socket, PendingBytesCountsWhatArrived)
{
    CLoopbackPair pair;
    ASSERT_NE(pair.hServer, INVALID_SOCKET);
    EXPECT_EQ(GetSocketPendingBytes(pair.hServer), 0);
    ASSERT_EQ(send(pair.hClient, "hello", 5, MSG_NOSIGNAL_COMPAT), 5);
    // A finished send does not mean the bytes have reached the other end, so this waits up to 100
    // times 10 ms, about a second.
    for (int i = 0; i < 100 && GetSocketPendingBytes(pair.hServer) < 5; i++)
        usleep(10000);
    EXPECT_EQ(GetSocketPendingBytes(pair.hServer), 5);
    // A failure gives -1, distinct from the 0 of an empty socket.
    EXPECT_EQ(GetSocketPendingBytes(INVALID_SOCKET), -1);
}

TEST(Socket, ClosedSocketIsGone)
{
    SOCKET h = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(h, INVALID_SOCKET);
    EXPECT_EQ(closesocket(h), 0);
    // Works because nothing opened a descriptor in between, which could have been given the same
    // number.
    EXPECT_EQ(closesocket(h), SOCKET_ERROR);
}

TEST(Socket, WriteToClosedPeerFailsOnceBrokenPipeIsIgnored)
{
    // Called twice to show that repeating it still succeeds.
    ASSERT_TRUE(IgnoreBrokenPipe());
    ASSERT_TRUE(IgnoreBrokenPipe());
    int vfd[2];
    ASSERT_EQ(pipe(vfd), 0);
    close(vfd[0]);
    // Without the call above the signal would end the test process here.
    errno = 0;
    EXPECT_EQ(write(vfd[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(vfd[1]);
}
