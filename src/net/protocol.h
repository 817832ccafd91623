// What peers put on the wire around every command: the 20-byte message
// header and the inventory item that names a transaction, block or review.
//
// Frame: pchMessageStart (4 bytes), the command in 12 bytes padded with 0x00
// (a 12-character name has no terminator), the payload size (4 bytes,
// little-endian), then the payload. There is no checksum.
#pragma once

#include <string>

#include "core/serialize.h"
#include "core/uint256.h"

static const int PROTOCOL_VERSION = 101;
// The largest payload a header may declare.
static const unsigned int MAX_MESSAGE_PAYLOAD = 0x2000000;
// Marks streams to peers that keep block headers only.
static const int SERIAL_BLOCKHEADER_ONLY = SERIAL_HEADER_ONLY;

class CMessageHeader
{
public:
    static constexpr size_t COMMAND_SIZE = 12;
    static constexpr size_t HEADER_SIZE = 20;
    // Where the payload size sits in the 20 bytes.
    static constexpr size_t SIZE_OFFSET = 16;

    unsigned char pchStart[4] = {0, 0, 0, 0};
    char pchCommand[COMMAND_SIZE] = {0};
    unsigned int nMessageSize = 0;

    // A header with the chain's start bytes; a longer command is cut to 12
    // characters.
    CMessageHeader();
    CMessageHeader(const char* pszCommand, unsigned int nMessageSizeIn);

    // The bytes up to the first 0x00, or all 12 when there is none.
    std::string GetCommand() const;
    // The chain's start bytes, a printable command (32..126) followed only
    // by 0x00 bytes, and a size within MAX_MESSAGE_PAYLOAD (a larger one is
    // logged under "net").
    bool IsValid() const;

    SERIALIZE_METHODS(CMessageHeader)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        for (unsigned char& c : pchStart)
            READWRITE(c);
        for (char& c : pchCommand)
            READWRITE(c);
        READWRITE(nMessageSize);
    }
};

enum {
    INV_ERROR = 0,
    INV_TX = 1,
    INV_BLOCK = 2,
    INV_REVIEW = 3,
    INV_PRODUCT = 4,
    INV_TABLE = 5,
};

class CInv
{
public:
    int type = 0;
    uint256 hash;

    CInv() = default;
    CInv(int typeIn, const uint256& hashIn) : type(typeIn), hash(hashIn) {}

    SERIALIZE_METHODS(CInv)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        READWRITE(type);
        READWRITE(hash);
    }

    friend bool operator==(const CInv& a, const CInv& b) { return a.type == b.type && a.hash == b.hash; }
    friend bool operator<(const CInv& a, const CInv& b)
    {
        return a.type < b.type || (a.type == b.type && a.hash < b.hash);
    }

    // Whether the type has a name (0..5).
    bool IsKnownType() const;
    // The type's name; throws std::out_of_range "CInv::GetCommand() :
    // type=%d unknown type" for any other type.
    const char* GetCommand() const;
    // "NAME HASH14" for a known type, "type=N HASH14" for any other: safe
    // to log whatever a peer sent.
    std::string ToString() const;
};
