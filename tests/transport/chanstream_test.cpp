/*
 * Tests the stateful layer over the channel frames, in which a sender numbers its frames through
 * the nonce and a receiver uses that number to notice replay, reordering, loss and reflection.
 * ConnectionKey supplies one shared key, CChanSendState seals frames, and Body strips the length
 * so that CChanRecvState can open the rest. The first frame taken settles whether the receiver
 * expects numbered or random nonces. After a refused frame the receiver stays in MODE_ENDED and
 * takes nothing more, not even a genuine frame.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "transport/channel.h"
#include "transport/chanstream.h"

namespace {

using Key = std::array<unsigned char, 32>;
using Bytes = std::vector<unsigned char>;

// Runs both sides of the handshake and returns the one key they agree on, so a test can play
// dialler, service and relay with it.
Key ConnectionKey()
{
    Key pub, sec, eph, key, keyService;
    EXPECT_TRUE(ChanKeypair(pub.data(), sec.data()));
    EXPECT_TRUE(ChanClientHandshake(pub.data(), eph.data(), key.data()));
    EXPECT_TRUE(ChanEndpointHandshake(eph.data(), sec.data(), keyService.data()));
    EXPECT_EQ(key, keyService);
    return key;
}

Bytes Body(const Bytes& vchFrame)
{
    return Bytes(vchFrame.begin() + CHAN_LENGTH_SIZE, vchFrame.end());
}

Bytes Text(const std::string& str)
{
    return Bytes(str.begin(), str.end());
}

// Reads the counter from nonce bytes 8 to 15, which are frame bytes 12 to 19, most significant
// first. The frame must be at least 20 bytes long, so a refused, empty frame must not be passed
// in.
uint64_t NonceCounter(const Bytes& vchFrame)
{
    uint64_t n = 0;
    for (size_t i = 0; i < 8; i++)
        n = n << 8 | vchFrame[CHAN_LENGTH_SIZE + 8 + i];
    return n;
}

} // namespace

TEST(ChanStream, NonceCarriesMarkerDirectionAndCounter)
{
    const Key key = ConnectionKey();
    for (ChanDirection dir : {CHAN_DIALLER_TO_SERVICE, CHAN_SERVICE_TO_DIALLER}) {
        // A new sender for each direction, so both counts start at 0.
        CChanSendState send(key.data(), dir);
        Bytes vchRandomPrev;
        for (uint64_t i = 0; i < 3; i++) {
            const Bytes vchFrame = send.SealFrame(nullptr, 0);
            ASSERT_EQ(vchFrame.size(), 44u);
            // The 24 nonce bytes are a 7-byte marker, one direction byte, the 8-byte counter and 8
            // bytes that change from frame to frame.
            EXPECT_EQ(memcmp(vchFrame.data() + 4, "mrwseq1", 7), 0);
            EXPECT_EQ(vchFrame[11], dir);
            EXPECT_EQ(NonceCounter(vchFrame), i);
            const Bytes vchRandom(vchFrame.begin() + 20, vchFrame.begin() + 28);
            // The first comparison is against an empty vector and passes trivially; the next two
            // compare real values.
            EXPECT_NE(vchRandom, vchRandomPrev);
            vchRandomPrev = vchRandom;
        }
    }
}

TEST(ChanStream, BothDirectionsInOrder)
{
    const Key key = ConnectionKey();
    CChanSendState sendDialler(key.data(), CHAN_DIALLER_TO_SERVICE);
    CChanSendState sendService(key.data(), CHAN_SERVICE_TO_DIALLER);
    // A receiver is given the direction its own end sends in, not the one it receives: recvService
    // takes CHAN_SERVICE_TO_DIALLER and opens what sendDialler sealed. Swapping the two would make
    // genuine frames look like reflections.
    CChanRecvState recvService(key.data(), CHAN_SERVICE_TO_DIALLER);
    CChanRecvState recvDialler(key.data(), CHAN_DIALLER_TO_SERVICE);
    for (int i = 0; i < 5; i++) {
        const Bytes vchUp = Text("up " + std::to_string(i));
        const Bytes vchDown = Text("down " + std::to_string(i));
        const Bytes vchUpBody = Body(sendDialler.SealFrame(vchUp.data(), vchUp.size()));
        const Bytes vchDownBody = Body(sendService.SealFrame(vchDown.data(), vchDown.size()));
        Bytes vchOut;
        ASSERT_TRUE(recvService.OpenBody(vchUpBody.data(), vchUpBody.size(), vchOut));
        EXPECT_EQ(vchOut, vchUp);
        ASSERT_TRUE(recvDialler.OpenBody(vchDownBody.data(), vchDownBody.size(), vchOut));
        EXPECT_EQ(vchOut, vchDown);
    }
    EXPECT_EQ(recvService.GetMode(), CChanRecvState::MODE_SEQUENCED);
    EXPECT_EQ(recvDialler.GetMode(), CChanRecvState::MODE_SEQUENCED);
}

TEST(ChanStream, NumberedFramesOpenForAPeerThatIgnoresNonces)
{
    const Key key = ConnectionKey();
    CChanSendState send(key.data(), CHAN_SERVICE_TO_DIALLER);
    const Bytes vch = Text("to a plain peer");
    const Bytes vchBody = Body(send.SealFrame(vch.data(), vch.size()));
    Bytes vchOut;
    // The stateless call takes the nonce from the body as it stands, so the numbering needs no
    // support from the other end.
    ASSERT_TRUE(ChanDecryptBody(key.data(), vchBody.data(), vchBody.size(), vchOut));
    EXPECT_EQ(vchOut, vch);
}

// What a relay delivers to the service, frame by frame, and where the stream
// must end. Frames: "D0".."D3" the dialler's numbered frames, "R0" "R1" the
// service's own numbered frames sent back to it, "P0" "P1" frames of a peer
// that uses random nonces, "X" a numbered dialler frame with a bad tag.
struct DeliveryCase {
    const char* pszWhat;
    std::vector<std::string> vDelivered;
    // With nAccepted 1, frame 0 is taken and frames 1 onwards are refused, even those that would
    // have been in order.
    size_t nAccepted;  // the frames before this index are taken, the rest refused
    CChanRecvState::Mode modeEnd;
};

TEST(ChanStream, RelayTamperingTable)
{
    // Larger than any index used here, so i < nAccepted holds for each frame in the row.
    const size_t ALL = SIZE_MAX;
    // A numbered stream must begin at 0, which is why D1 first is refused at once. R1 after D0 has
    // the expected number 1, so only its direction gives it away. Once P0 has chosen random mode
    // the numbers are not compared: a second P0 and an early D2 both open, while R0 still ends the
    // stream.
    const DeliveryCase vCases[] = {
        {"in order", {"D0", "D1", "D2", "D3"}, ALL, CChanRecvState::MODE_SEQUENCED},
        {"replay of the first", {"D0", "D0", "D1"}, 1, CChanRecvState::MODE_ENDED},
        {"replay later", {"D0", "D1", "D2", "D1"}, 3, CChanRecvState::MODE_ENDED},
        {"reorder at the start", {"D1", "D0"}, 0, CChanRecvState::MODE_ENDED},
        {"reorder later", {"D0", "D2", "D1", "D3"}, 1, CChanRecvState::MODE_ENDED},
        {"dropped frame", {"D0", "D1", "D3"}, 2, CChanRecvState::MODE_ENDED},
        {"reflection first", {"R0", "D0"}, 0, CChanRecvState::MODE_ENDED},
        {"reflection later", {"D0", "R0", "D1"}, 1, CChanRecvState::MODE_ENDED},
        {"reflection numbered as expected", {"D0", "R1"}, 1, CChanRecvState::MODE_ENDED},
        {"forged frame ends it", {"D0", "X", "D1"}, 1, CChanRecvState::MODE_ENDED},
        {"numbered, then random", {"D0", "P0"}, 1, CChanRecvState::MODE_ENDED},
        {"random-nonce peer", {"P0", "P1", "P0"}, ALL, CChanRecvState::MODE_RANDOM},
        {"random-nonce peer, reflection", {"P0", "R0", "P1"}, 1, CChanRecvState::MODE_ENDED},
        {"random-nonce peer, numbered frame", {"P0", "D2", "P1"}, ALL, CChanRecvState::MODE_RANDOM},
    };

    const Key key = ConnectionKey();
    for (const DeliveryCase& c : vCases) {
        SCOPED_TRACE(c.pszWhat);
        std::map<std::string, Bytes> mapPlain, mapBody;
        // New senders for each row, because the receiver made below expects the count to start at
        // 0.
        CChanSendState sendDialler(key.data(), CHAN_DIALLER_TO_SERVICE);
        CChanSendState sendService(key.data(), CHAN_SERVICE_TO_DIALLER);
        for (const char* psz : {"D0", "D1", "D2", "D3"}) {
            mapPlain[psz] = Text(std::string("dialler ") + psz);
            mapBody[psz] = Body(sendDialler.SealFrame(mapPlain[psz].data(), mapPlain[psz].size()));
        }
        for (const char* psz : {"R0", "R1"}) {
            mapPlain[psz] = Text(std::string("service ") + psz);
            mapBody[psz] = Body(sendService.SealFrame(mapPlain[psz].data(), mapPlain[psz].size()));
        }
        for (const char* psz : {"P0", "P1"}) {
            mapPlain[psz] = Text(std::string("plain peer ") + psz);
            mapBody[psz] = Body(ChanEncryptFrame(key.data(), mapPlain[psz].data(), mapPlain[psz].size()));
        }
        mapBody["X"] = mapBody["D1"];
        // Body byte 30 lies in the tag (24 to 39). The nonce still carries the expected number 1,
        // so X can fail only on its tag.
        mapBody["X"][30] ^= 1;

        CChanRecvState recv(key.data(), CHAN_SERVICE_TO_DIALLER);
        for (size_t i = 0; i < c.vDelivered.size(); i++) {
            const Bytes& vchBody = mapBody[c.vDelivered[i]];
            // Filled beforehand so that the comparison below also proves a refused frame leaves
            // the output empty.
            Bytes vchOut{0xee};
            const bool fTaken = recv.OpenBody(vchBody.data(), vchBody.size(), vchOut);
            EXPECT_EQ(fTaken, i < c.nAccepted) << "frame " << i << " " << c.vDelivered[i];
            EXPECT_EQ(vchOut, fTaken ? mapPlain[c.vDelivered[i]] : Bytes());
        }
        EXPECT_EQ(recv.GetMode(), c.modeEnd);
    }
}

TEST(ChanStream, BadLengthEndsTheStream)
{
    const Key key = ConnectionKey();
    CChanSendState send(key.data(), CHAN_DIALLER_TO_SERVICE);
    CChanRecvState recv(key.data(), CHAN_SERVICE_TO_DIALLER);
    const Bytes vchBody = Body(send.SealFrame(nullptr, 0));
    Bytes vchOut;
    // The body is 40 bytes, so 39 is one below the minimum. The same body at full length is then
    // refused as well, because the stream has ended.
    EXPECT_FALSE(recv.OpenBody(vchBody.data(), 39, vchOut));
    EXPECT_EQ(recv.GetMode(), CChanRecvState::MODE_ENDED);
    EXPECT_FALSE(recv.OpenBody(vchBody.data(), vchBody.size(), vchOut));
}

TEST(ChanStream, CloseEndsBothHalves)
{
    const Key key = ConnectionKey();
    CChanSendState send(key.data(), CHAN_DIALLER_TO_SERVICE);
    CChanRecvState recv(key.data(), CHAN_SERVICE_TO_DIALLER);
    // Sealed before either half is closed, so this body would have opened and its refusal below
    // comes from Close alone.
    const Bytes vchBody = Body(send.SealFrame(nullptr, 0));
    send.Close();
    EXPECT_TRUE(send.SealFrame(nullptr, 0).empty());
    recv.Close();
    Bytes vchOut;
    EXPECT_FALSE(recv.OpenBody(vchBody.data(), vchBody.size(), vchOut));
    EXPECT_EQ(recv.GetMode(), CChanRecvState::MODE_ENDED);
}

TEST(ChanStream, OversizedPlaintextDoesNotUseACounter)
{
    const Key key = ConnectionKey();
    CChanSendState send(key.data(), CHAN_DIALLER_TO_SERVICE);
    const Bytes vchHuge(CHAN_MAX_PLAINTEXT + 1);
    EXPECT_TRUE(send.SealFrame(vchHuge.data(), vchHuge.size()).empty());
    // The refused call must not use up number 0: the receiver would see a gap at the next frame
    // and end the stream.
    EXPECT_EQ(NonceCounter(send.SealFrame(nullptr, 0)), 0u);
}

TEST(ChanStream, KeyCopyIsWiped)
{
    const Key key = ConnectionKey();
    CChanKeyCopy copy(key.data());
    EXPECT_EQ(memcmp(copy.data(), key.data(), key.size()), 0);
    copy.Wipe();
    // data() can still be read after Wipe and shows 32 zero bytes.
    EXPECT_EQ(Bytes(copy.data(), copy.data() + 32), Bytes(32, 0));
}
