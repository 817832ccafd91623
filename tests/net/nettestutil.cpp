/*
 * Drives a CNode through its two buffers on the calling thread. Feed puts bytes in vRecvBuf and
 * runs ProcessMessages at once, and replies gather in vSendBuf until TakeSent cuts them back into
 * commands and payloads. Each side takes its buffer's lock itself. CLoopbackListener works apart
 * from this, with real kernel sockets.
 */
#include "net/nettestutil.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include "common/testutil.h"
#include "core/log.h"
#include "net/message.h"

std::unique_ptr<CNode> MakeTestNode(bool fIncoming, unsigned int nIpLastByte)
{
    // Built in host order, then swapped: 2 gives 0x7f000002, which is 127.0.0.2. Values above 255
    // would spill into the other bytes.
    unsigned int ip = htonl((127u << 24) | nIpLastByte);
    return std::make_unique<CNode>(INVALID_SOCKET, CAddress(ip, htons(18433)), fIncoming);
}

void Feed(CNode& node, const std::string& strBytes)
{
    std::lock_guard<CCriticalSection> lock(node.cs_vRecvBuf);
    node.vRecvBuf.write(strBytes.data(), strBytes.size());
    // Runs even when strBytes is empty, which lets a test give the node another turn at work it
    // put off.
    ProcessMessages(&node);
}

void Handshake(CNode& node, uint64 nServices, int nHeight)
{
    CAddress addrMe(htonl(0x7f000001), htons(18433));
    Feed(node, Frame("version", PROTOCOL_VERSION, nServices, static_cast<int64>(1700000000), addrMe, nHeight));
}

CNode* AddHandshakenPeer(unsigned int nIpLastByte)
{
    CNode* pnode = AddNode(MakeTestNode(true, nIpLastByte));
    Handshake(*pnode);
    // Drops the handshake's own replies, so the next TakeSent shows only what the test caused.
    TakeSent(*pnode);
    return pnode;
}

std::vector<std::pair<std::string, std::string>> TakeSent(CNode& node)
{
    std::lock_guard<CCriticalSection> lock(node.cs_vSendBuf);
    std::vector<std::pair<std::string, std::string>> vSent;
    CDataStream& ss = node.vSendBuf;
    while (ss.size() >= CMessageHeader::HEADER_SIZE) {
        CMessageHeader hdr;
        ss >> hdr;
        // A header may announce more than is buffered: with 100 announced and 40 left, the payload
        // is those 40 bytes.
        std::string strPayload(ss.data(), ss.data() + std::min<size_t>(hdr.nMessageSize, ss.size()));
        ss.ignore(strPayload.size());
        vSent.emplace_back(hdr.GetCommand(), strPayload);
    }
    ss.clear();
    return vSent;
}

std::vector<std::string> TakeSentCommands(CNode& node)
{
    std::vector<std::string> vCommands;
    for (const auto& msg : TakeSent(node))
        vCommands.push_back(msg.first);
    return vCommands;
}

size_t NodeCount()
{
    std::lock_guard<CCriticalSection> lock(cs_vNodes);
    return vNodes.size();
}

size_t CountOf(const std::string& strText, const std::string& strNeedle)
{
    size_t nCount = 0;
    // The search moves on by the needle's length, so "aa" counts once in "aaa". The needle must
    // not be empty, or the position would never advance.
    for (size_t nPos = strText.find(strNeedle); nPos != std::string::npos;
         nPos = strText.find(strNeedle, nPos + strNeedle.size()))
        nCount++;
    return nCount;
}

CLoopbackListener::CLoopbackListener()
{
    hSock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(hSock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(listen(hSock, 16), 0);
    socklen_t nLen = sizeof(addr);
    // The port was left 0 for bind, so the one chosen is known only now.
    getsockname(hSock, reinterpret_cast<sockaddr*>(&addr), &nLen);
    nPort = ntohs(addr.sin_port);
}

CLoopbackListener::~CLoopbackListener()
{
    close(hSock);
}

SOCKET CLoopbackListener::Dial(unsigned int nIpLastByte) const
{
    SOCKET h = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addrFrom{};
    addrFrom.sin_family = AF_INET;
    addrFrom.sin_addr.s_addr = htonl((127u << 24) | nIpLastByte);
    // Binding before connect fixes the source address the listener will see.
    EXPECT_EQ(bind(h, reinterpret_cast<sockaddr*>(&addrFrom), sizeof(addrFrom)), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(nPort);
    // The kernel completes this from the listen queue without an accept, so one thread can dial
    // and then check HasPending.
    EXPECT_EQ(connect(h, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    return h;
}

bool CLoopbackListener::HasPending() const
{
    pollfd pfd{hSock, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
}

bool CLoopbackListener::ClosedWithin(SOCKET h, int nMs)
{
    pollfd pfd{h, POLLIN, 0};
    char ch;
    // recv gives 0 only for an orderly close; waiting data gives 1 and a reset gives -1, and both
    // return false.
    return poll(&pfd, 1, nMs) > 0 && recv(h, &ch, 1, MSG_DONTWAIT) == 0;
}
