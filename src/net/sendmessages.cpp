/*
 * Sends one peer what has piled up for it: a keep-alive, answers to its requests, announcements
 * and this node's own requests, in that order and under cs_main. PushInventory fills vInvQueue and
 * AskFor fills mapGetDataDue; a call here empties the first and takes the due entries of the
 * second, dropping what the peer knows or the node has since got.
 */
#include <vector>

#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "core/log.h"
#include "core/timedata.h"
#include "net/handlers.h"
#include "net/message.h"
#include "net/node.h"
#include "net/relay.h"

namespace {

// Seconds without sending after which an idle connection sends a "ping".
const int64 KEEPALIVE_SECONDS = 600;

void PushInventoryBatch(CNode* pto)
{
    std::vector<CInv> vInv;
    {
        // AddInventoryKnown locks cs_inv again, so the lock must stay recursive. Its answer also
        // drops an item queued twice.
        std::lock_guard<CCriticalSection> lock(pto->cs_inv);
        for (const CInv& inv : pto->vInvQueue)
            if (pto->AddInventoryKnown(inv))
                vInv.push_back(inv);
        pto->vInvQueue.clear();
        pto->setBatchInv.clear();
    }
    // A peer refuses a longer list.
    for (size_t nStart = 0; nStart < vInv.size(); nStart += MAX_INV_ITEMS) {
        // 120000 items go out as 50000, 50000 and 20000.
        size_t nEnd = std::min(vInv.size(), nStart + static_cast<size_t>(MAX_INV_ITEMS));
        pto->PushMessage("inv", std::vector<CInv>(vInv.begin() + nStart, vInv.begin() + nEnd));
    }
}

void PushDueRequests(CNode* pto)
{
    int64 nNowMicros = GetTime() * 1000000;
    if (pto->mapGetDataDue.empty() || pto->mapGetDataDue.begin()->first > nNowMicros)
        return;
    std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
    std::vector<CInv> vAskFor;
    while (!pto->mapGetDataDue.empty() && pto->mapGetDataDue.begin()->first <= nNowMicros) {
        // A reference into the map's entry, so the erase has to stay the last step.
        const CInv& inv = pto->mapGetDataDue.begin()->second;
        LogPrintCategory("net", "sending getdata: %s\n", inv.ToString().c_str());
        if (!AlreadyHave(*ptxdb, inv)) {
            vAskFor.push_back(inv);
            if (inv.type == INV_TX)
                pto->NoteTxAsked(inv.hash, nNowMicros / 1000000);
        }
        pto->mapGetDataDue.erase(pto->mapGetDataDue.begin());
    }
    if (!vAskFor.empty())
        pto->PushMessage("getdata", vAskFor);
}

} // namespace

bool SendMessages(CNode* pto)
{
    if (CheckForShutdown(2))
        return true;
    std::lock_guard<CCriticalSection> lock(cs_main);
    if (pto->nVersion == 0)
        return true;

    int64 nNow = GetTime();
    // A peer that was never sent anything gets no ping, nor does one with bytes still waiting.
    if (pto->nLastSendTime && nNow - pto->nLastSendTime > KEEPALIVE_SECONDS && pto->UnsentBytes() == 0)
        pto->PushMessage("ping");

    ServeGetData(pto);
    PushInventoryBatch(pto);
    PushDueRequests(pto);
    return true;
}
