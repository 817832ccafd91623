/*
 * Exercises the channel functions from key agreement to sealed frames and pins the exact byte
 * layout. Most tests get a ChannelPair from Handshake, seal with the dialler's key, strip the
 * length prefix with Body and open the rest under the service's key with Open. A frame is a 4-byte
 * big-endian length, a 24-byte nonce, a 16-byte tag and the ciphertext, so the length field holds
 * the plaintext size plus 40. Where an output is filled before a call that must be refused, it has
 * to come back cleared.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "transport/channel.h"

namespace {

using Key = std::array<unsigned char, 32>;

// Both ends of a channel after the handshake.
struct ChannelPair {
    // The dialler works from keyServicePublic and the service from keyEphemeral and
    // keyServiceSecret; keyDialler and keyService are the two separately derived copies of the
    // shared key.
    Key keyServicePublic, keyServiceSecret, keyEphemeral, keyDialler, keyService;
};

// The order is fixed: the dialler's step needs the service's public key and yields the ephemeral
// key that the service's step combines with its secret. EXPECT is used because ASSERT does not
// compile in a function that returns a value.
ChannelPair Handshake()
{
    ChannelPair p;
    EXPECT_TRUE(ChanKeypair(p.keyServicePublic.data(), p.keyServiceSecret.data()));
    EXPECT_TRUE(ChanClientHandshake(p.keyServicePublic.data(), p.keyEphemeral.data(), p.keyDialler.data()));
    EXPECT_TRUE(ChanEndpointHandshake(p.keyEphemeral.data(), p.keyServiceSecret.data(), p.keyService.data()));
    return p;
}

// Needs at least CHAN_LENGTH_SIZE bytes: the empty vector that ChanEncryptFrame returns on refusal
// would put the start past the end.
std::vector<unsigned char> Body(const std::vector<unsigned char>& vchFrame)
{
    return std::vector<unsigned char>(vchFrame.begin() + CHAN_LENGTH_SIZE, vchFrame.end());
}

bool Open(const Key& key, const std::vector<unsigned char>& vchBody, std::vector<unsigned char>& vchOut)
{
    return ChanDecryptBody(key.data(), vchBody.data(), vchBody.size(), vchOut);
}

} // namespace

TEST(Channel, InitAndKeys)
{
    // Called twice because a repeated initialisation has to succeed as well.
    EXPECT_TRUE(ChanInit());
    EXPECT_TRUE(ChanInit());
    Key pub, sec, pubAgain;
    ASSERT_TRUE(ChanKeypair(pub.data(), sec.data()));
    ASSERT_TRUE(ChanPublicFromSecret(pubAgain.data(), sec.data()));
    EXPECT_EQ(pubAgain, pub);
    Key pub2, sec2;
    ASSERT_TRUE(ChanKeypair(pub2.data(), sec2.data()));
    EXPECT_NE(pub2, pub);
}

TEST(Channel, BothSidesDeriveTheSameKey)
{
    const ChannelPair p = Handshake();
    EXPECT_EQ(p.keyDialler, p.keyService);
    // Two outputs left at zero would also compare equal, so the shared key is checked against zero
    // too.
    EXPECT_NE(p.keyDialler, Key{});
    // A second connection to the same service gets another key.
    const ChannelPair q = Handshake();
    EXPECT_NE(q.keyDialler, p.keyDialler);
}

TEST(Channel, WrongServiceSecretFailsAtTheFirstFrame)
{
    ChannelPair p = Handshake();
    Key pubOther, secOther, keyWrong;
    ASSERT_TRUE(ChanKeypair(pubOther.data(), secOther.data()));
    // The handshake itself succeeds with the wrong secret, since nothing in it tells the service
    // which key the dialler meant. The mismatch only shows when a frame fails to open.
    ASSERT_TRUE(ChanEndpointHandshake(p.keyEphemeral.data(), secOther.data(), keyWrong.data()));
    const unsigned char vch[] = {'v', 'e', 'r'};
    std::vector<unsigned char> vchOut;
    EXPECT_FALSE(Open(keyWrong, Body(ChanEncryptFrame(p.keyDialler.data(), vch, sizeof(vch))), vchOut));
}

TEST(Channel, RefusedPublicKeysClearTheOutputs)
{
    // All zero is a point of small order: the shared point would be zero.
    const Key keyZero{};
    Key keyEphemeral, keyOut, sec, pub;
    // A non-zero fill makes sure that zeros found afterwards were written by the refused call.
    keyEphemeral.fill(0xcc);
    keyOut.fill(0xcc);
    EXPECT_FALSE(ChanClientHandshake(keyZero.data(), keyEphemeral.data(), keyOut.data()));
    EXPECT_EQ(keyEphemeral, keyZero);
    EXPECT_EQ(keyOut, keyZero);

    ASSERT_TRUE(ChanKeypair(pub.data(), sec.data()));
    keyOut.fill(0xcc);
    EXPECT_FALSE(ChanEndpointHandshake(keyZero.data(), sec.data(), keyOut.data()));
    EXPECT_EQ(keyOut, keyZero);
}

TEST(Channel, FrameLayoutAndRoundTrip)
{
    const ChannelPair p = Handshake();
    const unsigned char vch[] = {'h', 'e', 'l', 'l', 'o'};
    const std::vector<unsigned char> vchFrame = ChanEncryptFrame(p.keyDialler.data(), vch, sizeof(vch));
    // 4 length + 24 nonce + 16 tag + 5 ciphertext = 49 bytes.
    ASSERT_EQ(vchFrame.size(), 49u);
    EXPECT_EQ(vchFrame[0], 0x00);
    EXPECT_EQ(vchFrame[1], 0x00);
    EXPECT_EQ(vchFrame[2], 0x00);
    // 0x2d is 45 = 24 + 16 + 5: the length does not count its own four bytes.
    EXPECT_EQ(vchFrame[3], 0x2d);
    uint32_t nLen = 0;
    ASSERT_TRUE(ChanFrameLength(vchFrame.data(), nLen));
    EXPECT_EQ(nLen, 45u);
    std::vector<unsigned char> vchOut;
    ASSERT_TRUE(Open(p.keyService, Body(vchFrame), vchOut));
    EXPECT_EQ(vchOut, std::vector<unsigned char>(vch, vch + sizeof(vch)));

    // The same plaintext again: another nonce, so nothing in common.
    const std::vector<unsigned char> vchAgain = ChanEncryptFrame(p.keyDialler.data(), vch, sizeof(vch));
    ASSERT_EQ(vchAgain.size(), vchFrame.size());
    // Offsets 4 to 27 of the whole frame are the nonce; from 28 on come the tag and the
    // ciphertext.
    EXPECT_NE(std::vector<unsigned char>(vchAgain.begin() + 4, vchAgain.begin() + 28),
              std::vector<unsigned char>(vchFrame.begin() + 4, vchFrame.begin() + 28));
    EXPECT_NE(std::vector<unsigned char>(vchAgain.begin() + 28, vchAgain.end()),
              std::vector<unsigned char>(vchFrame.begin() + 28, vchFrame.end()));
}

TEST(Channel, EmptyFrameIsLegal)
{
    const ChannelPair p = Handshake();
    const std::vector<unsigned char> vchFrame = ChanEncryptFrame(p.keyDialler.data(), nullptr, 0);
    ASSERT_EQ(vchFrame.size(), 44u);
    EXPECT_EQ(vchFrame[3], 40);
    // Starts with one byte, so an empty result shows that the call cleared it.
    std::vector<unsigned char> vchOut{1};
    EXPECT_TRUE(Open(p.keyService, Body(vchFrame), vchOut));
    EXPECT_TRUE(vchOut.empty());
}

TEST(Channel, EveryFlippedBitIsRefused)
{
    const ChannelPair p = Handshake();
    const unsigned char vch[] = {1, 2, 3, 4, 5};
    const std::vector<unsigned char> vchBody = Body(ChanEncryptFrame(p.keyDialler.data(), vch, sizeof(vch)));
    // Nonce (0-23), tag (24-39) and ciphertext (40-44).
    for (size_t i = 0; i < vchBody.size(); i++) {
        for (int nBit = 0; nBit < 8; nBit++) {
            // A fresh copy each time keeps exactly one bit wrong: 45 bytes give 360 variants.
            std::vector<unsigned char> vchBad = vchBody;
            vchBad[i] ^= static_cast<unsigned char>(1 << nBit);
            std::vector<unsigned char> vchOut{9, 9};
            EXPECT_FALSE(Open(p.keyService, vchBad, vchOut)) << "byte " << i << " bit " << nBit;
            EXPECT_TRUE(vchOut.empty());
        }
    }
}

TEST(Channel, LengthLimits)
{
    // The limits are inclusive: 40 is a nonce and a tag with no ciphertext, and 1048576 is the
    // largest body.
    const std::pair<uint32_t, bool> vCases[] = {
        {0, false},       {39, false},      {40, true},         {41, true},
        {16424, true},    {1048576, true},  {1048577, false},   {0xffffffff, false},
    };
    for (const auto& c : vCases) {
        // Big-endian by hand: 1048577 is 0x00100001, giving the bytes 00 10 00 01.
        const unsigned char vchHeader[4] = {static_cast<unsigned char>(c.first >> 24), static_cast<unsigned char>(c.first >> 16),
                                            static_cast<unsigned char>(c.first >> 8), static_cast<unsigned char>(c.first)};
        uint32_t nLen = 0;
        EXPECT_EQ(ChanFrameLength(vchHeader, nLen), c.second) << c.first;
        // The decoded length is handed back even when it is refused.
        EXPECT_EQ(nLen, c.first);
    }
    const ChannelPair p = Handshake();
    std::vector<unsigned char> vchOut;
    // One byte less than a nonce and a tag; the next check passes a valid pointer with length 0.
    const std::vector<unsigned char> vchShort(39);
    EXPECT_FALSE(Open(p.keyService, vchShort, vchOut));
    EXPECT_FALSE(ChanDecryptBody(p.keyService.data(), vchShort.data(), 0, vchOut));
}

TEST(Channel, LargestFrameIsReadAndOneMoreIsNotMade)
{
    const ChannelPair p = Handshake();
    // For the size below to hold, CHAN_MAX_PLAINTEXT must be 1048576 - 40 = 1048536.
    std::vector<unsigned char> vch(CHAN_MAX_PLAINTEXT, 0x5a);
    const std::vector<unsigned char> vchFrame = ChanEncryptFrame(p.keyDialler.data(), vch.data(), vch.size());
    ASSERT_EQ(vchFrame.size(), 4u + 1048576u);
    uint32_t nLen = 0;
    ASSERT_TRUE(ChanFrameLength(vchFrame.data(), nLen));
    EXPECT_EQ(nLen, 1048576u);
    std::vector<unsigned char> vchOut;
    ASSERT_TRUE(Open(p.keyService, Body(vchFrame), vchOut));
    EXPECT_EQ(vchOut, vch);

    // One byte over the limit gives an empty vector instead of a frame.
    vch.push_back(0);
    EXPECT_TRUE(ChanEncryptFrame(p.keyDialler.data(), vch.data(), vch.size()).empty());
    // A body one byte too long is refused before it is opened.
    std::vector<unsigned char> vchBody = Body(vchFrame);
    vchBody.push_back(0);
    EXPECT_FALSE(Open(p.keyService, vchBody, vchOut));
}
