#include "net/diagnostics.h"

#include "compat/sockaccount.h"
#include "core/format.h"
#include "core/timedata.h"
#include "net/node.h"

std::string GetDiagnosticsText()
{
    CSockAccountingSnapshot snap = MrwSockAccounting();
    std::string str = strprintf("Diagnostics: %d connection(s), %d watched, up %lld s\n", GetConnectionCount(),
                                nPeersWatched.load(), static_cast<long long>(GetTime() - nNodeStartTime));
    for (int i = 0; i < SOCK_SITE_COUNT; i++) {
        const CSockSiteCounts& site = snap.vSites[i];
        if (site.nOpened == 0 && site.nClosed == 0)
            continue;
        str += strprintf("  sockets %s: opened %llu, closed %llu, close failed %llu, reused %llu\n", pszSockSite[i],
                         static_cast<unsigned long long>(site.nOpened), static_cast<unsigned long long>(site.nClosed),
                         static_cast<unsigned long long>(site.nCloseFailed),
                         static_cast<unsigned long long>(site.nReused));
    }
    str += strprintf("  sockets closed untagged: %llu", static_cast<unsigned long long>(snap.nCloseUntagged));
    return str;
}
