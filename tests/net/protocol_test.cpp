// The message header's frame and validity, and inventory items as peers
// send them, whatever their type.

#include <gtest/gtest.h>

#include <cstring>

#include "chain/chainparams.h"
#include "core/streams.h"
#include "net/protocol.h"

namespace {

CMessageHeader Parse(const std::vector<unsigned char>& vch)
{
    CDataStream ss(vch, SERIAL_NET, PROTOCOL_VERSION);
    CMessageHeader hdr;
    ss >> hdr;
    return hdr;
}

std::vector<unsigned char> Frame(const char* pszCommand, unsigned int nSize)
{
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    ss << CMessageHeader(pszCommand, nSize);
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

} // namespace

TEST(MessageHeader, FramesTwentyBytesAndReadsBack)
{
    SelectChainParams(false);
    const std::vector<unsigned char> vch = Frame("version", 0x01020304);
    ASSERT_EQ(vch.size(), CMessageHeader::HEADER_SIZE);
    EXPECT_EQ(memcmp(vch.data(), pchMessageStart, 4), 0);
    EXPECT_EQ(std::string(vch.begin() + 4, vch.begin() + 11), "version");
    EXPECT_EQ(vch[11], 0);
    EXPECT_EQ(vch[16], 0x04); // little-endian size
    EXPECT_EQ(vch[19], 0x01);
    CMessageHeader hdr = Parse(vch);
    EXPECT_EQ(hdr.GetCommand(), "version");
    EXPECT_EQ(hdr.nMessageSize, 0x01020304u);
    EXPECT_TRUE(hdr.IsValid());

    // Twelve characters fill the field with no terminator; longer names are
    // cut to twelve.
    EXPECT_EQ(Parse(Frame("abcdefghijkl", 0)).GetCommand(), "abcdefghijkl");
    EXPECT_TRUE(Parse(Frame("abcdefghijkl", 0)).IsValid());
    EXPECT_EQ(Parse(Frame("abcdefghijklmnop", 0)).GetCommand(), "abcdefghijkl");
}

TEST(MessageHeader, ValidityTable)
{
    SelectChainParams(false);
    struct Case {
        int nByte;            // index in the frame to change, -1 for none
        unsigned char chNew;  // its new value
        unsigned int nSize;
        bool fValid;
    };
    const Case vCases[] = {
        {-1, 0, MAX_MESSAGE_PAYLOAD, true},       // the largest payload
        {-1, 0, MAX_MESSAGE_PAYLOAD + 1, false},  // one more
        {0, 0x00, 0, false},                      // another start byte
        {5, 31, 0, false},                        // a control character in the name
        {5, 127, 0, false},                       // DEL in the name
        {5, 0xC3, 0, false},                      // a byte above ASCII
        {12, 'x', 0, false},                      // a byte after the terminator
        {15, 0x01, 0, false},                     // the last padding byte
        {5, ' ', 0, true},                        // space is printable
        {5, '~', 0, true},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(testing::Message() << "byte " << c.nByte << " = " << int(c.chNew) << ", size " << c.nSize);
        std::vector<unsigned char> vch = Frame("ping", c.nSize);
        if (c.nByte >= 0)
            vch[c.nByte] = c.chNew;
        EXPECT_EQ(Parse(vch).IsValid(), c.fValid);
    }
}

TEST(Inventory, NamesOrderAndWireForm)
{
    const uint256 hash = uint256(static_cast<uint64>(0xabcdef));
    struct Case {
        int type;
        const char* pszName;
    };
    const Case vCases[] = {{0, "ERROR"}, {1, "tx"}, {2, "block"}, {3, "review"}, {4, "product"}, {5, "table"}};
    for (const Case& c : vCases) {
        CInv inv(c.type, hash);
        EXPECT_STREQ(inv.GetCommand(), c.pszName);
        EXPECT_EQ(inv.ToString(), std::string(c.pszName) + " " + hash.ToString().substr(0, 14));
    }

    // Any other type a peer sends is safe to print but has no command.
    for (int type : {-1, 6, 0x7fffffff}) {
        CInv inv(type, hash);
        EXPECT_THROW(inv.GetCommand(), std::out_of_range);
        EXPECT_EQ(inv.ToString(), "type=" + std::to_string(type) + " " + hash.ToString().substr(0, 14));
    }
    try {
        CInv(9, hash).GetCommand();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "CInv::GetCommand() : type=9 unknown type");
    }

    // Ordered by type, then hash; 36 bytes on the wire.
    EXPECT_TRUE(CInv(1, uint256(static_cast<uint64>(9))) < CInv(2, uint256(static_cast<uint64>(1))));
    EXPECT_TRUE(CInv(2, uint256(static_cast<uint64>(1))) < CInv(2, uint256(static_cast<uint64>(2))));
    EXPECT_FALSE(CInv(2, hash) < CInv(2, hash));
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    ss << CInv(INV_BLOCK, hash);
    EXPECT_EQ(ss.size(), 36u);
    CInv invRead;
    ss >> invRead;
    EXPECT_EQ(invRead.type, INV_BLOCK);
    EXPECT_EQ(invRead.hash, hash);
}
