/*
 * Prints an address as dotted decimal with its port, and defines the shared addrIncoming.
 */
#include "core/netaddress.h"

#include "compat/socket.h"
#include "core/format.h"

CAddress addrIncoming;

std::string CAddress::ToString() const
{
    const unsigned char* pch = reinterpret_cast<const unsigned char*>(&ip);
    return strprintf("%u.%u.%u.%u:%u", pch[0], pch[1], pch[2], pch[3], ntohs(port));
}
