// The "review" command: a peer's review of a user is checked, stored and
// passed on once. Each peer gets a small budget of reviews per minute, so
// flooding costs it its own budget, not the node's disk or time.

#include "core/log.h"
#include "core/timedata.h"
#include "market/review.h"
#include "net/handlers.h"
#include "net/node.h"
#include "net/relay.h"

bool ProcessReview(CNode* pfrom, CDataStream& vRecv)
{
    if (!pfrom->reviewRateLimit.Allow(GetTime())) {
        LogPrintCategory("net", "review: dropping, %s sends reviews too fast\n", pfrom->addr.ToString().c_str());
        vRecv.ignore(vRecv.size());
        return true;
    }
    CReview review;
    vRecv >> review;
    CInv inv(INV_REVIEW, review.GetHash());
    pfrom->AddInventoryKnown(inv);
    ReviewAccept result = review.Accept();
    if (result != ReviewAccept::Accepted) {
        LogPrintCategory("net", "review %s from %s not kept: %s\n", HashPrefix(inv.hash, 14).c_str(),
                         pfrom->addr.ToString().c_str(), ReviewAcceptName(result));
        return true;
    }
    // Passed on in the one form this node writes, whatever form it came in.
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    ss << review;
    RelayMessage(inv, ss);
    EraseAskedFor(inv);
    return true;
}
