// libFuzzer target: the channel's frame receiver.
//
// First byte even: the rest is a stream of frames as a hostile relay may send
// them, cut and opened the way a tunnel pump does; nothing may crash, and
// nothing forged may open.
//
// First byte odd: the rest is plaintext for up to eight numbered frames of a
// real sender (one more slot is the receiver's own frame coming back), then
// the order in which a relay delivers them. The receiver must take exactly
// the frames delivered in the order sent, with their plaintext, and nothing
// after the first that is out of place.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "transport/channel.h"
#include "transport/chanstream.h"

namespace {

const unsigned char* ConnectionKey()
{
    static unsigned char vchKey[32] = {7};
    return vchKey;
}

void HostileStream(const uint8_t* data, size_t size)
{
    CChanRecvState recv(ConnectionKey(), CHAN_SERVICE_TO_DIALLER);
    size_t nPos = 0;
    while (size - nPos >= CHAN_LENGTH_SIZE) {
        uint32_t nLen = 0;
        if (!ChanFrameLength(data + nPos, nLen))
            return;
        nPos += CHAN_LENGTH_SIZE;
        if (size - nPos < nLen)
            return;
        std::vector<unsigned char> vchPlain;
        if (ChanDecryptBody(ConnectionKey(), data + nPos, nLen, vchPlain))
            abort();  // a forgery under a key the input never saw
        if (recv.OpenBody(data + nPos, nLen, vchPlain) || recv.GetMode() != CChanRecvState::MODE_ENDED)
            abort();
        nPos += nLen;
    }
}

void ReorderedStream(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const size_t nFrames = 1 + data[0] % 8;
    data++;
    size--;
    CChanSendState send(ConnectionKey(), CHAN_DIALLER_TO_SERVICE);
    CChanSendState sendOwn(ConnectionKey(), CHAN_SERVICE_TO_DIALLER);
    std::vector<std::vector<unsigned char>> vPlain, vBody;
    for (size_t i = 0; i <= nFrames; i++) {
        // A length byte (up to 15), then that many plaintext bytes.
        size_t n = 0;
        if (size > 0) {
            n = std::min<size_t>(data[0] % 16, size - 1);
            data++;
            size--;
        }
        const std::vector<unsigned char> vch(data, data + n);
        data += n;
        size -= n;
        // The last slot is the receiver's own direction: a reflection.
        std::vector<unsigned char> vchFrame = i < nFrames ? send.SealFrame(vch.data(), vch.size())
                                                          : sendOwn.SealFrame(vch.data(), vch.size());
        if (vchFrame.empty())
            abort();
        vPlain.push_back(vch);
        vBody.emplace_back(vchFrame.begin() + CHAN_LENGTH_SIZE, vchFrame.end());
    }

    CChanRecvState recv(ConnectionKey(), CHAN_SERVICE_TO_DIALLER);
    size_t nExpected = 0;
    bool fEnded = false;
    for (size_t i = 0; i < size; i++) {
        const size_t nIndex = data[i] % (nFrames + 1);
        std::vector<unsigned char> vchOut;
        const bool fTaken = recv.OpenBody(vBody[nIndex].data(), vBody[nIndex].size(), vchOut);
        const bool fShould = !fEnded && nIndex == nExpected && nIndex < nFrames;
        if (fTaken != fShould || (fTaken && vchOut != vPlain[nIndex]))
            abort();
        if (fTaken)
            nExpected++;
        else
            fEnded = true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0)
        HostileStream(data + 1, size - 1);
    else
        ReorderedStream(data + 1, size - 1);
    return 0;
}
