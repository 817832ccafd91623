// One direction of a channel's frame stream, with nonces that make a relay's
// tampering with the order of frames visible.
//
// Every frame of a channel is authentic under the one connection key, in
// either direction, so a relay could replay a frame, drop or reorder frames,
// or reflect a node's own frames back to it as the peer's. Our frames
// therefore carry their place in the stream in the nonce (the frame format
// and limits stay as they are):
//
//   offset  size  nonce field
//   0       7     "mrwseq1"
//   7       1     direction: 0 dialler -> service, 1 service -> dialler
//   8       8     frame counter of this direction, from 0, big-endian
//   16      8     random bytes
//
// A receiver decides on the peer's first frame:
//   - it carries the marker (with the peer's direction and counter 0): every
//     later frame must carry it too, with the peer's direction and the next
//     counter, or the stream ends;
//   - it does not: the peer uses random nonces, and its frames are taken one
//     by one as they come, as such a peer expects; replays from it cannot be
//     told apart.
// A frame carrying the marker with our own direction is a reflection and is
// always refused. Any refused frame ends the stream for good. A relay can
// still cut a stream; it can no longer make one side read something other
// than what the other side sent, in the order sent.
//
// Each tunnel pump owns one of these for its direction; each holds its own
// copy of the connection key, wiped when the object goes (or on Close).
// Not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/channel.h"

enum ChanDirection : unsigned char {
    CHAN_DIALLER_TO_SERVICE = 0,
    CHAN_SERVICE_TO_DIALLER = 1,
};

static const size_t CHAN_MARKER_SIZE = 7;
extern const unsigned char CHAN_NONCE_MARKER[CHAN_MARKER_SIZE];  // "mrwseq1"

// A copy of the connection key, wiped when it goes (or on Wipe).
class CChanKeyCopy
{
public:
    explicit CChanKeyCopy(const unsigned char* pchKey);
    ~CChanKeyCopy() { Wipe(); }
    CChanKeyCopy(const CChanKeyCopy&) = delete;
    CChanKeyCopy& operator=(const CChanKeyCopy&) = delete;

    void Wipe();
    const unsigned char* data() const { return vchKey; }

private:
    unsigned char vchKey[CHAN_KEY_SIZE];
};

// Seals the frames one side sends.
class CChanSendState
{
public:
    // pchKey: the 32-byte connection key (copied). dirOwn: which way the
    // frames go (the dialler sends CHAN_DIALLER_TO_SERVICE).
    CChanSendState(const unsigned char* pchKey, ChanDirection dirOwn);

    // One whole frame of the n plaintext bytes under the next nonce. Empty
    // when n > CHAN_MAX_PLAINTEXT, after Close, when the counter is spent, or
    // when libsodium fails; the counter advances only when a frame is made.
    std::vector<unsigned char> SealFrame(const unsigned char* pch, size_t n);
    // As SealFrame, appending the frame to vchOut; false (vchOut as it was)
    // where SealFrame gives an empty frame.
    bool SealFrameAppend(const unsigned char* pch, size_t n, std::vector<unsigned char>& vchOut);

    // Wipes the key; SealFrame fails from then on.
    void Close();

private:
    CChanKeyCopy key;
    const ChanDirection dirOwn;
    uint64_t nNextCounter = 0;
    bool fClosed = false;
};

// Opens the frames one side receives and keeps the checks above.
class CChanRecvState
{
public:
    enum Mode {
        MODE_FIRST,      // no frame yet
        MODE_SEQUENCED,  // the peer numbers its frames; each must be the next
        MODE_RANDOM,     // the peer uses random nonces
        MODE_ENDED,      // a frame was refused, or Close was called
    };

    // pchKey: the 32-byte connection key (copied). dirOwn: the direction of
    // the frames this side sends (the dialler's is CHAN_DIALLER_TO_SERVICE),
    // so the peer's frames must carry the other one.
    CChanRecvState(const unsigned char* pchKey, ChanDirection dirOwn);

    // Opens one frame body (the L bytes after the length field), as
    // ChanDecryptBody does, then applies the checks above. True with the
    // plaintext in vchOut; false with vchOut emptied, and then the stream has
    // ended: every later call is false too.
    bool OpenBody(const unsigned char* pchBody, size_t nLen, std::vector<unsigned char>& vchOut);

    // Wipes the key and ends the stream.
    void Close();

    Mode GetMode() const { return mode; }

private:
    bool Accept(const unsigned char* pchNonce);

    CChanKeyCopy key;
    const ChanDirection dirPeer;
    Mode mode = MODE_FIRST;
    uint64_t nNextCounter = 0;
};
