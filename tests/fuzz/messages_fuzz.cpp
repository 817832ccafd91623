// libFuzzer target: arbitrary bytes arriving from a peer, cut into several
// receives and run through the message loop and every command handler on a
// real test chain. Nothing may crash or leak.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "chain/chainload.h"
#include "chain/chainparams.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "net/message.h"
#include "net/node.h"
#include "storage/blockfile.h"

namespace {

const int64 FUZZ_TIME = 1900000000;

std::string HandshakeFrame()
{
    CDataStream ssPayload(SERIAL_NET, PROTOCOL_VERSION);
    ssPayload << PROTOCOL_VERSION << SERVICE_FULL_NODE << FUZZ_TIME << CAddress() << 0;
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    ss << CMessageHeader("version", static_cast<unsigned int>(ssPayload.size()));
    return ss.str() + ssPayload.str();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char szDir[] = "/tmp/marrowin-fuzz-XXXXXX";
    if (!mkdtemp(szDir))
        abort();
    strSetDataDir = szDir;
    SelectChainParams(true);
    SetMockTime(FUZZ_TIME);
    InstallBlockFileStore();
    if (!LoadBlockIndex(true))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    auto pnode = std::make_unique<CNode>(INVALID_SOCKET, CAddress(0x0100007f, 0x1234), true);
    std::lock_guard<CCriticalSection> lock(pnode->cs_vRecvBuf);
    // The first byte says whether the peer has shaken hands and where the
    // bytes are cut into receives.
    size_t nCut = nSize > 0 ? pData[0] : 0;
    if (nSize > 0 && (pData[0] & 1)) {
        std::string strHello = HandshakeFrame();
        pnode->vRecvBuf.write(strHello.data(), strHello.size());
        ProcessMessages(pnode.get());
    }
    const char* pch = reinterpret_cast<const char*>(pData) + (nSize > 0 ? 1 : 0);
    size_t nLeft = nSize > 0 ? nSize - 1 : 0;
    while (nLeft > 0) {
        size_t nChunk = std::min(nLeft, nCut * 4 + 1);
        pnode->vRecvBuf.write(pch, nChunk);
        pch += nChunk;
        nLeft -= nChunk;
        ProcessMessages(pnode.get());
        // The peer reads everything it is sent.
        std::lock_guard<CCriticalSection> lockSend(pnode->cs_vSendBuf);
        pnode->vSendBuf.clear();
    }
    return 0;
}
