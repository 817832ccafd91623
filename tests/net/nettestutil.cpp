#include "net/nettestutil.h"

#include "common/testutil.h"
#include "core/log.h"
#include "net/message.h"

std::unique_ptr<CNode> MakeTestNode(bool fIncoming, unsigned int nIpLastByte)
{
    unsigned int ip = htonl((127u << 24) | nIpLastByte);
    return std::make_unique<CNode>(INVALID_SOCKET, CAddress(ip, htons(18433)), fIncoming);
}

void Feed(CNode& node, const std::string& strBytes)
{
    std::lock_guard<CCriticalSection> lock(node.cs_vRecvBuf);
    node.vRecvBuf.write(strBytes.data(), strBytes.size());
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

CLogWatch::CLogWatch() : nStart(ReadFileText(GetDebugLogPath()).size()) {}

std::string CLogWatch::Text() const
{
    std::string str = ReadFileText(GetDebugLogPath());
    return str.size() > nStart ? str.substr(nStart) : "";
}
