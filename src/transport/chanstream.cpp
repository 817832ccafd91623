#include "transport/chanstream.h"

#include <cstring>
#include <limits>

#include <sodium.h>

const unsigned char CHAN_NONCE_MARKER[CHAN_MARKER_SIZE] = {'m', 'r', 'w', 's', 'e', 'q', '1'};

namespace {

const size_t NONCE_DIRECTION_OFFSET = CHAN_MARKER_SIZE;
const size_t NONCE_COUNTER_OFFSET = NONCE_DIRECTION_OFFSET + 1;
const size_t NONCE_RANDOM_OFFSET = NONCE_COUNTER_OFFSET + 8;
static_assert(NONCE_RANDOM_OFFSET + 8 == CHAN_NONCE_SIZE, "nonce layout");

bool HasMarker(const unsigned char* pchNonce)
{
    return memcmp(pchNonce, CHAN_NONCE_MARKER, CHAN_MARKER_SIZE) == 0;
}

uint64_t ReadCounter(const unsigned char* pchNonce)
{
    uint64_t n = 0;
    for (size_t i = 0; i < 8; i++)
        n = n << 8 | pchNonce[NONCE_COUNTER_OFFSET + i];
    return n;
}

} // namespace

CChanKeyCopy::CChanKeyCopy(const unsigned char* pchKey)
{
    memcpy(vchKey, pchKey, CHAN_KEY_SIZE);
}

void CChanKeyCopy::Wipe()
{
    sodium_memzero(vchKey, sizeof(vchKey));
}

CChanSendState::CChanSendState(const unsigned char* pchKey, ChanDirection dirOwnIn) : key(pchKey), dirOwn(dirOwnIn)
{
}

void CChanSendState::Close()
{
    key.Wipe();
    fClosed = true;
}

bool CChanSendState::SealFrameAppend(const unsigned char* pch, size_t n, std::vector<unsigned char>& vchOut)
{
    // The last counter value is never used, so a counter can never wrap to
    // a nonce already sent.
    if (fClosed || nNextCounter == std::numeric_limits<uint64_t>::max() || !ChanInit())
        return false;
    unsigned char vchNonce[CHAN_NONCE_SIZE];
    memcpy(vchNonce, CHAN_NONCE_MARKER, CHAN_MARKER_SIZE);
    vchNonce[NONCE_DIRECTION_OFFSET] = dirOwn;
    for (size_t i = 0; i < 8; i++)
        vchNonce[NONCE_COUNTER_OFFSET + i] = static_cast<unsigned char>(nNextCounter >> (56 - 8 * i));
    randombytes_buf(vchNonce + NONCE_RANDOM_OFFSET, 8);
    if (!ChanSealFrameAppend(key.data(), vchNonce, pch, n, vchOut))
        return false;
    nNextCounter++;
    return true;
}

std::vector<unsigned char> CChanSendState::SealFrame(const unsigned char* pch, size_t n)
{
    std::vector<unsigned char> vchFrame;
    SealFrameAppend(pch, n, vchFrame);
    return vchFrame;
}

CChanRecvState::CChanRecvState(const unsigned char* pchKey, ChanDirection dirOwn)
    : key(pchKey), dirPeer(dirOwn == CHAN_DIALLER_TO_SERVICE ? CHAN_SERVICE_TO_DIALLER : CHAN_DIALLER_TO_SERVICE)
{
}

void CChanRecvState::Close()
{
    key.Wipe();
    mode = MODE_ENDED;
}

bool CChanRecvState::Accept(const unsigned char* pchNonce)
{
    const bool fMarked = HasMarker(pchNonce);
    // Our own frames coming back: never the peer's, whatever the mode.
    if (fMarked && pchNonce[NONCE_DIRECTION_OFFSET] != dirPeer)
        return false;
    switch (mode) {
    case MODE_FIRST:
        if (!fMarked) {
            mode = MODE_RANDOM;
            return true;
        }
        // A first frame numbered above 0 means earlier ones were dropped.
        if (ReadCounter(pchNonce) != 0)
            return false;
        mode = MODE_SEQUENCED;
        nNextCounter = 1;
        return true;
    case MODE_SEQUENCED:
        if (!fMarked || ReadCounter(pchNonce) != nNextCounter || nNextCounter == std::numeric_limits<uint64_t>::max())
            return false;
        nNextCounter++;
        return true;
    case MODE_RANDOM:
        return true;
    case MODE_ENDED:
        break;
    }
    return false;
}

bool CChanRecvState::OpenBody(const unsigned char* pchBody, size_t nLen, std::vector<unsigned char>& vchOut)
{
    vchOut.clear();
    if (mode == MODE_ENDED)
        return false;
    // Authenticate first: the nonce is only worth reading once the frame is
    // known to come from the holder of the key.
    std::vector<unsigned char> vchPlain;
    if (!ChanDecryptBody(key.data(), pchBody, nLen, vchPlain) || !Accept(pchBody)) {
        Close();
        return false;
    }
    vchOut.swap(vchPlain);
    return true;
}
