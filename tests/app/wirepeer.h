// A minimal peer on the wire for process tests: it dials a node's port on
// 127.0.0.1, says "version" as a full node, and sends messages framed as
// net/protocol.h lays out (the start bytes of the chain selected in this
// process). It never reads what the node sends, so it can only deliver:
// transactions, blocks, whatever a test wants the node to hear. Each send
// gives up after a few seconds; the socket closes with the object.
#pragma once

#include <string>

#include "core/streams.h"
#include "net/protocol.h"

class CWirePeer
{
public:
    // Dials the port; Ok() says whether that worked.
    explicit CWirePeer(unsigned short nPort);
    ~CWirePeer();
    CWirePeer(const CWirePeer&) = delete;
    CWirePeer& operator=(const CWirePeer&) = delete;

    bool Ok() const { return fd >= 0; }

    // "version" from a full node at nHeight, with this computer's clock.
    bool SendVersion(int nHeight);

    // One message: the header, then the payload fields serialized for the
    // network, in order.
    template <typename... Args>
    bool Send(const char* pszCommand, const Args&... args)
    {
        CDataStream ssPayload(SERIAL_NET, PROTOCOL_VERSION);
        (ssPayload << ... << args);
        CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
        ss << CMessageHeader(pszCommand, static_cast<unsigned int>(ssPayload.size()));
        return SendBytes(ss.str() + ssPayload.str());
    }

private:
    bool SendBytes(const std::string& strBytes);

    int fd = -1;
};
