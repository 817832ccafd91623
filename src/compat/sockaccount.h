// Socket accounting: every socket the program opens is tagged with the site
// that made it, and every close goes through the counted close, so the
// diagnostics report can tell which part of the program leaks or fails to
// close sockets. One process-wide record, created on first use, guarded by
// its own lock (a leaf of compat/lockorder.h, never held while calling out).
#pragma once

#include <map>

#include "compat/socket.h"

static const int SOCK_SITE_COUNT = 10;

// The sites' names as reported, by site number.
extern const char* const pszSockSite[SOCK_SITE_COUNT];

// What the record holds, copied out for a report.
struct CSockSiteCounts {
    long nOpened = 0;
    long nClosed = 0;
    long nCloseFailed = 0;
    // Handles tagged again while the record still held them for this site.
    long nReused = 0;
    // Close error code -> count.
    std::map<int, long> mapCloseErrors;
};

struct CSockAccountingSnapshot {
    CSockSiteCounts vSites[SOCK_SITE_COUNT];
    // Live sockets: handle -> site.
    std::map<SOCKET, int> mapLive;
    // Closes of handles that were never tagged.
    long nCloseUntagged = 0;
};

// Records a new socket for nSite and returns it unchanged. INVALID_SOCKET
// and sites outside 0..9 are passed through without a record.
SOCKET MrwSocketTag(SOCKET hSocket, int nSite);

// Closes hSocket and counts the close under its site (or as untagged); a
// failed close is counted with its error code. INVALID_SOCKET is ignored.
void MrwCloseSocket(SOCKET hSocket);

// Owns one socket and gives it the counted close when it goes, unless
// released first: early returns of code that opened a socket leave nothing
// open.
class CSocketHandle
{
public:
    explicit CSocketHandle(SOCKET hSocketIn = INVALID_SOCKET) : hSocket(hSocketIn) {}
    ~CSocketHandle() { MrwCloseSocket(hSocket); }
    CSocketHandle(const CSocketHandle&) = delete;
    CSocketHandle& operator=(const CSocketHandle&) = delete;

    SOCKET Get() const { return hSocket; }
    // Hands the socket over without closing it.
    SOCKET Release()
    {
        SOCKET h = hSocket;
        hSocket = INVALID_SOCKET;
        return h;
    }
    // Closes the socket held (counted) and holds hSocketIn instead.
    void Reset(SOCKET hSocketIn = INVALID_SOCKET)
    {
        MrwCloseSocket(hSocket);
        hSocket = hSocketIn;
    }

private:
    SOCKET hSocket;
};

// A copy of the whole record.
CSockAccountingSnapshot MrwSockAccounting();
