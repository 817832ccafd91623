// libFuzzer target: arbitrary bytes as a message header and as inventory
// items, as a peer may send them. Reading, checking and printing must never
// crash, whatever the bytes are.

#include <cstddef>
#include <cstdint>

#include "core/streams.h"
#include "net/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const char* pBegin = reinterpret_cast<const char*>(pData);
    CDataStream ss(pBegin, pBegin + nSize, SERIAL_NET, PROTOCOL_VERSION);
    try {
        CMessageHeader hdr;
        ss >> hdr;
        (void)hdr.IsValid();
        (void)hdr.GetCommand();
        while (!ss.empty()) {
            CInv inv;
            ss >> inv;
            (void)inv.ToString();
            if (inv.IsKnownType())
                (void)inv.GetCommand();
        }
    } catch (const std::ios_base::failure&) {
        // A short read is how a truncated message ends.
    }
    return 0;
}
