// CAddress: an IPv4 address and port as peers exchange them and as
// wallet.dat remembers the node's external address.
//
// Wire form (26 bytes): nServices (8, little-endian), a 12-byte prefix (ten
// 0x00 then 0xFF 0xFF), ip (4) and port (2), both kept and written in network
// byte order. The disk form puts a 4-byte version and the 4-byte nTime first;
// the version is read and dropped.
#pragma once

#include <cstring>
#include <string>

#include "core/serialize.h"
#include "core/types.h"

// A peer that keeps the whole chain.
static const uint64 SERVICE_FULL_NODE = 1;

class CAddress
{
public:
    uint64 nServices = 0;
    unsigned char pchMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    unsigned int ip = 0;       // network byte order
    unsigned short port = 0;   // network byte order
    unsigned int nTime = 0;
    unsigned int nLastFailTime = 0;

    CAddress() = default;
    // ipIn and portIn in network byte order.
    CAddress(unsigned int ipIn, unsigned short portIn, uint64 nServicesIn = 0)
        : nServices(nServicesIn), ip(ipIn), port(portIn)
    {
    }

    SERIALIZE_METHODS(CAddress)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        if (nType & SERIAL_DISK) {
            int nVersionStored = nVersion;
            READWRITE(nVersionStored);
            READWRITE(nTime);
        }
        READWRITE(nServices);
        for (unsigned char& c : pchMappedPrefix)
            READWRITE(c);
        READWRITE(ip);
        READWRITE(port);
    }

    // "%u.%u.%u.%u:%u": the address bytes in memory order, the port in host
    // order.
    std::string ToString() const;
};

// The external address the node learned, as remembered in wallet.dat.
extern CAddress addrIncoming;
