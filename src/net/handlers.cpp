// The handler of each peer command. Runs on the message-handler thread with
// cs_main held; replies are built straight into the sender's send buffer.

#include <deque>
#include <set>

#include "chain/block.h"
#include "chain/blockindex.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/mempool.h"
#include "chain/notify.h"
#include "chain/orphantx.h"
#include "chain/transaction.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/strencodings.h"
#include "core/timedata.h"
#include "net/handlers.h"
#include "net/message.h"
#include "net/misbehaviour.h"
#include "net/mrwpeers.h"
#include "net/node.h"
#include "net/nostrseed.h"
#include "net/pex.h"
#include "net/relay.h"
#include "transport/address.h"

namespace {

// A locator is a few dozen hashes; far more is someone making us search.
const uint64 MAX_LOCATOR_HASHES = 1000;
// Descriptors one "mrwpeers" may offer.
const uint64 MAX_PEX_DESCRIPTORS = 1000;
// Seconds between two "mrwpeers" a connection may have read.
const int64 PEX_MIN_INTERVAL = 59;

bool fAskedForBlocks = false;

// Reads a vector whose count is checked before anything is allocated; a
// longer one than this protocol sends costs its sender.
template <typename T>
bool ReadBoundedVector(CNode* pfrom, CDataStream& vRecv, uint64 nMax, std::vector<T>& v)
{
    uint64 nCount = ReadCompactSize(vRecv);
    if (nCount > nMax) {
        Misbehaving(pfrom, MISBEHAVIOUR_OVERSIZED_LIST, MISBEHAVIOUR_OVERSIZED_LIST_REASON);
        return false;
    }
    v.resize(nCount);
    for (T& item : v)
        vRecv >> item;
    return true;
}

bool ProcessVersion(CNode* pfrom, CDataStream& vRecv)
{
    if (pfrom->nVersion != 0)
        return false;
    int nVersionIn = 0;
    uint64 nServicesIn = 0;
    int64 nTime = 0;
    CAddress addrMe;
    vRecv >> nVersionIn >> nServicesIn >> nTime >> addrMe;
    if (nVersionIn == 0)
        return false;
    int nPeerHeight = -1;
    if (!vRecv.empty())
        vRecv >> nPeerHeight;

    pfrom->nVersion = nVersionIn;
    pfrom->nServices = nServicesIn;
    pfrom->nPeerHeight = nPeerHeight;
    int nStreamVersion = std::min(nVersionIn, PROTOCOL_VERSION);
    pfrom->vSendBuf.SetVersion(nStreamVersion);
    pfrom->vRecvBuf.SetVersion(nStreamVersion);
    pfrom->fClient = !(pfrom->nServices & SERVICE_FULL_NODE);
    if (pfrom->fClient) {
        pfrom->vSendBuf.SetType(pfrom->vSendBuf.GetType() | SERIAL_BLOCKHEADER_ONLY);
        pfrom->vRecvBuf.SetType(pfrom->vRecvBuf.GetType() | SERIAL_BLOCKHEADER_ONLY);
    }

    AddTimeData(pfrom->addr.ip, nTime, pfrom->strPeerAddress == "inbound");

    unsigned char vchPeerEnc[32];
    if (!pfrom->fIncoming && !pfrom->strPeerEnc.empty() &&
        HexDecode(pfrom->strPeerEnc, vchPeerEnc, sizeof(vchPeerEnc))) {
        // Only the peer can speak on its channel: now it is reached.
        RememberMrwPeer(pfrom->strPeerAddress, pfrom->strMeetingRelay, vchPeerEnc, "");
        MrwNotePeerConnected(pfrom->strPeerAddress);
    }

    if (!pfrom->fClient && !fAskedForBlocks) {
        fAskedForBlocks = true;
        pfrom->PushGetBlocks(pindexBest, uint256(0));
    }

    std::vector<std::string> vPex = MrwPexCollect(pfrom);
    if (!vPex.empty())
        pfrom->PushMessage("mrwpeers", vPex);

    LogPrintCategory("net", "version addrMe = %s, peer height = %d\n", addrMe.ToString().c_str(), nPeerHeight);
    return true;
}

bool ProcessPex(CNode* pfrom, CDataStream& vRecv)
{
    int64 nNow = GetTime();
    if (nNow - pfrom->nLastPexRecv <= PEX_MIN_INTERVAL) {
        LogPrintCategory("net", "mrwpeers: ignoring, %s is sending them too fast\n", pfrom->addr.ToString().c_str());
        vRecv.ignore(vRecv.size());
        return true;
    }
    pfrom->nLastPexRecv = nNow;
    std::vector<std::string> vDescriptors;
    if (!ReadBoundedVector(pfrom, vRecv, MAX_PEX_DESCRIPTORS, vDescriptors))
        return false;
    int nKept = MrwPexAccept(pfrom, vDescriptors);
    LogPrintCategory("net", "mrwpeers: kept %d of %zu descriptor(s) from %s\n", nKept, vDescriptors.size(),
                     pfrom->addr.ToString().c_str());
    return true;
}

bool ProcessInv(CNode* pfrom, CDataStream& vRecv)
{
    std::vector<CInv> vInv;
    if (!ReadBoundedVector(pfrom, vRecv, MAX_INV_ITEMS, vInv))
        return false;
    std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
    // One "getblocks" per message at most: each builds a locator down the
    // whole chain.
    bool fAskedForOrphanRoot = false;
    for (const CInv& inv : vInv) {
        if (fShutdown)
            return true;
        pfrom->AddInventoryKnown(inv);
        bool fHave = AlreadyHave(*ptxdb, inv);
        LogPrintCategory("net", "  got inventory: %s  %s\n", inv.ToString().c_str(), fHave ? "have" : "new");
        if (!fHave) {
            pfrom->AskFor(inv);
        } else if (inv.type == INV_BLOCK && !fAskedForOrphanRoot) {
            auto it = mapOrphanBlocks.find(inv.hash);
            if (it != mapOrphanBlocks.end()) {
                fAskedForOrphanRoot = true;
                pfrom->PushGetBlocks(pindexBest, GetOrphanRoot(it->second.get()));
            }
        }
    }
    return true;
}

bool ProcessGetData(CNode* pfrom, CDataStream& vRecv)
{
    std::vector<CInv> vInv;
    if (!ReadBoundedVector(pfrom, vRecv, MAX_INV_ITEMS, vInv))
        return false;
    for (const CInv& inv : vInv) {
        if (fShutdown)
            return true;
        LogPrintCategory("net", "received getdata for: %s\n", inv.ToString().c_str());
        if (pfrom->dqGetDataPending.size() >= MAX_GETDATA_PENDING)
            break;
        pfrom->dqGetDataPending.push_back(inv);
    }
    ServeGetData(pfrom);
    return true;
}

// Announces a block of a "getblocks" answer even when the peer was thought
// to know it, once per batch.
void QueueForBatch(CNode* pfrom, const CInv& inv)
{
    std::lock_guard<CCriticalSection> lock(pfrom->cs_inv);
    if (!pfrom->setBatchInv.insert(inv).second)
        return;
    pfrom->setKnownInv.erase(inv);
    pfrom->vInvQueue.push_back(inv);
}

bool ProcessGetBlocks(CNode* pfrom, CDataStream& vRecv)
{
    int nLocatorVersion = 0;
    vRecv >> nLocatorVersion;
    std::vector<uint256> vHave;
    if (!ReadBoundedVector(pfrom, vRecv, MAX_LOCATOR_HASHES, vHave))
        return false;
    uint256 hashLast;
    vRecv >> hashLast;

    const CBlockIndex* pindex = nullptr;
    for (const uint256& hash : vHave) {
        auto it = mapBlockIndex.find(hash);
        if (it != mapBlockIndex.end() && it->second->OnBestChain()) {
            pindex = it->second.get();
            break;
        }
    }
    if (!pindex)
        pindex = pindexGenesisBlock;
    if (pindex)
        pindex = pindex->pNextOnChain;
    LogPrintCategory("net", "getblocks %d to %s\n", pindex ? pindex->nHeight : -1, HashPrefix(hashLast, 14).c_str());

    int nQueued = 0;
    for (; pindex; pindex = pindex->pNextOnChain) {
        if (pindex->GetBlockHash() == hashLast) {
            LogPrintCategory("net", "  getblocks stopping at %d %s\n", pindex->nHeight,
                             HashPrefix(pindex->GetBlockHash(), 14).c_str());
            break;
        }
        QueueForBatch(pfrom, CInv(INV_BLOCK, pindex->GetBlockHash()));
        if (++nQueued >= MAX_GETBLOCKS_ANSWER) {
            // The peer asks again from where this answer ends once it has
            // fetched the last block announced.
            if (pindex->pNextOnChain)
                pfrom->hashContinue = pindex->GetBlockHash();
            break;
        }
    }
    return true;
}

void AddToWalletIfMine(const CTransaction& tx)
{
    if (ChainNotifications().AddToWalletIfMine)
        ChainNotifications().AddToWalletIfMine(tx, nullptr);
}

// Runs a transaction through the pool's three steps with cs_main released
// around its signature checks (lockMain holds cs_main on entry and on
// return): one transaction, however costly to check, holds the lock only
// for its cheap checks.
bool AdmitToPool(std::unique_lock<CCriticalSection>& lockMain, CPoolAdmission& admission)
{
    {
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
        if (!admission.Prepare(*ptxdb))
            return false;
    }
    lockMain.unlock();
    bool fValid = admission.CheckScripts();
    lockMain.lock();
    if (!fValid)
        return false;
    std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
    return admission.Commit(*ptxdb);
}

// Orphans that spend an output of an accepted transaction may now be
// accepted too, and theirs after them.
void AcceptOrphansOf(std::unique_lock<CCriticalSection>& lockMain, const uint256& hashAccepted)
{
    std::deque<uint256> vWorkQueue(1, hashAccepted);
    std::vector<uint256> vAccepted(1, hashAccepted);
    std::vector<uint256> vRefused;
    while (!vWorkQueue.empty()) {
        uint256 hashPrev = vWorkQueue.front();
        vWorkQueue.pop_front();
        // An orphan is filed once per input: one spending many outputs of
        // this parent is still tried once.
        std::vector<CDataStream> vWaiting;
        std::set<const CDataStream*> setSeen;
        auto range = mapOrphanTransactionsByPrev.equal_range(hashPrev);
        for (auto it = range.first; it != range.second; ++it)
            if (setSeen.insert(it->second).second)
                vWaiting.push_back(*it->second);
        for (CDataStream& vMsg : vWaiting) {
            CDataStream vCopy(vMsg);
            CTransaction tx;
            vCopy >> tx;
            CInv inv(INV_TX, tx.GetHash());
            CPoolAdmission admission(tx, false);
            if (!AdmitToPool(lockMain, admission)) {
                // Refused for another reason than a parent still missing:
                // it can never be accepted.
                if (!admission.MissingInputs())
                    vRefused.push_back(inv.hash);
                continue;
            }
            LogPrintCategory("net", "   accepted orphan tx %s\n", HashPrefix(inv.hash, 6).c_str());
            AddToWalletIfMine(tx);
            RelayMessage(inv, vMsg);
            EraseAskedFor(inv);
            vWorkQueue.push_back(inv.hash);
            vAccepted.push_back(inv.hash);
        }
    }
    for (const uint256& hash : vAccepted)
        EraseOrphanTx(hash);
    for (const uint256& hash : vRefused)
        EraseOrphanTx(hash);
}

// Called without cs_main: it takes the lock itself, and releases it while
// the transaction's signatures are checked.
bool ProcessTx(CNode* pfrom, CDataStream& vRecv)
{
    CDataStream vMsg(vRecv);
    CTransaction tx;
    vRecv >> tx;
    CInv inv(INV_TX, tx.GetHash());
    pfrom->AddInventoryKnown(inv);
    std::unique_lock<CCriticalSection> lockMain(cs_main);
    const bool fAskedFor = pfrom->TakeTxAsked(inv.hash);
    // No honest node relays a transaction that fails the checks needing no
    // chain; each would cost a log line and a check, as often as it is sent.
    if (!tx.CheckTransaction()) {
        Misbehaving(pfrom, MISBEHAVIOUR_INVALID_TX, MISBEHAVIOUR_INVALID_TX_REASON);
        EraseAskedFor(inv);
        return false;
    }

    CPoolAdmission admission(tx, false);
    if (AdmitToPool(lockMain, admission)) {
        AddToWalletIfMine(tx);
        RelayMessage(inv, vMsg);
        EraseAskedFor(inv);
        AcceptOrphansOf(lockMain, inv.hash);
    } else if (admission.MissingInputs()) {
        LogPrintCategory("net", "storing orphan tx %s\n", HashPrefix(inv.hash, 6).c_str());
        AddOrphanTx(vMsg);
    } else {
        EraseAskedFor(inv);
        // What no chain takes is proof; what no honest node relays (a
        // transaction held already that nobody asked it for, one of no
        // standard form) is someone making the node decode and look; a
        // conflict or a fee this pool finds too low is normal between honest
        // nodes whose pools differ, and so is an answer that another peer's
        // copy (or a block) overtook.
        if (admission.Refusal() == POOL_INVALID)
            Misbehaving(pfrom, MISBEHAVIOUR_INVALID_TX, MISBEHAVIOUR_INVALID_TX_REASON);
        else if ((admission.Refusal() == POOL_ALREADY_HAVE && !fAskedFor) || admission.Refusal() == POOL_NONSTANDARD)
            Misbehaving(pfrom, MISBEHAVIOUR_REFUSED_TX, MISBEHAVIOUR_REFUSED_TX_REASON);
    }
    return true;
}

// A block nobody asked for that would be stored off the best chain: on a
// side branch, or forking more than UNREQUESTED_BLOCK_MAX_DEPTH below the
// tip. Honest nodes announce blocks and wait to be asked; a fork next to the
// tip is let through, as a race between miners can make one.
bool IsUnrequestedBlockOffChain(const CBlock& block, const CInv& inv)
{
    if (mapAlreadyAskedFor.count(inv) || !pindexBest)
        return false;
    auto itPrev = mapBlockIndex.find(block.hashPrevBlock);
    if (itPrev == mapBlockIndex.end())
        return false;
    const CBlockIndex* pindexPrev = itPrev->second.get();
    return !pindexPrev->OnBestChain() || pindexBest->nHeight - pindexPrev->nHeight > UNREQUESTED_BLOCK_MAX_DEPTH;
}

bool ProcessBlockMessage(CNode* pfrom, CDataStream& vRecv)
{
    auto pblock = std::make_unique<CBlock>();
    vRecv >> *pblock;
    if (LogAcceptsCategory("net")) {
        LogPrintCategory("net", "received block:\n");
        pblock->print();
    }
    CInv inv(INV_BLOCK, pblock->GetHash());
    pfrom->AddInventoryKnown(inv);
    // A block already held costs the peer nothing to send again: no check
    // and no error line for it.
    if (mapBlockIndex.count(inv.hash) || mapOrphanBlocks.count(inv.hash)) {
        LogPrintCategory("net", "block %s from %s: already have it\n", HashPrefix(inv.hash, 14).c_str(),
                         pfrom->addr.ToString().c_str());
        EraseAskedFor(inv);
        return true;
    }
    const bool fAskedFor = mapAlreadyAskedFor.count(inv) != 0;
    const bool fUnrequestedOffChain = IsUnrequestedBlockOffChain(*pblock, inv);
    bool fInvalid = false;
    bool fFarOffChain = false;
    bool fAccepted = ProcessBlock(pfrom, std::move(pblock), &fInvalid, &fFarOffChain);
    EraseAskedFor(inv);
    // Checking it cost a proof-of-work hash under cs_main; an honest peer
    // never relays a block that fails the checks. A side-branch block over
    // its sender's budget costs the sender only when nobody asked for it:
    // an honest peer answering for a deep branch sends every block asked
    // for, and the budget alone keeps them off the disk.
    if (fInvalid)
        Misbehaving(pfrom, MISBEHAVIOUR_INVALID_BLOCK, MISBEHAVIOUR_INVALID_BLOCK_REASON);
    else if (fUnrequestedOffChain || (fFarOffChain && !fAskedFor))
        Misbehaving(pfrom, MISBEHAVIOUR_UNREQUESTED_BLOCK, MISBEHAVIOUR_UNREQUESTED_BLOCK_REASON);
    return fAccepted || !fInvalid;
}

// Orders are not served by this node: whoever asks is told no, and
// neither the wallet nor the pool is touched.
bool ProcessOrder(CNode* pfrom, CDataStream& vRecv)
{
    uint256 hashRequest;
    vRecv >> hashRequest;
    vRecv.ignore(vRecv.size());
    pfrom->PushMessage("reply", hashRequest, 1);
    return true;
}

bool ProcessReply(CNode* pfrom, CDataStream& vRecv)
{
    uint256 hashRequest;
    vRecv >> hashRequest;
    CRequestTracker tracker;
    {
        std::lock_guard<CCriticalSection> lock(pfrom->cs_mapPendingReplies);
        auto it = pfrom->mapPendingReplies.find(hashRequest);
        if (it == pfrom->mapPendingReplies.end()) {
            vRecv.ignore(vRecv.size());
            return true;
        }
        tracker = it->second;
        pfrom->mapPendingReplies.erase(it);
    }
    if (tracker.fn)
        tracker.fn(vRecv);
    vRecv.ignore(vRecv.size());
    return true;
}

} // namespace

void ServeGetData(CNode* pfrom)
{
    while (!pfrom->dqGetDataPending.empty()) {
        {
            std::lock_guard<CCriticalSection> lock(pfrom->cs_vSendBuf);
            if (pfrom->UnsentBytes() >= SEND_BUFFER_SOFT_LIMIT)
                return;
        }
        CInv inv = pfrom->dqGetDataPending.front();
        pfrom->dqGetDataPending.pop_front();
        if (inv.type == INV_BLOCK) {
            auto it = mapBlockIndex.find(inv.hash);
            if (it == mapBlockIndex.end())
                continue;
            CBlock block;
            if (!GetBlockStore().ReadBlock(block, it->second->nFile, it->second->nBlockPos, !pfrom->fClient))
                continue;
            pfrom->PushMessage("block", block);
            if (inv.hash == pfrom->hashContinue) {
                pfrom->hashContinue = uint256(0);
                std::vector<CInv> vTip(1, CInv(INV_BLOCK, hashBestChain));
                pfrom->PushMessage("inv", vTip);
            }
        } else if (inv.IsKnownType() && inv.type != INV_ERROR) {
            std::shared_ptr<const CDataStream> pss = FindRelayed(inv);
            if (!pss)
                continue;
            pfrom->BeginMessage(inv.GetCommand());
            pfrom->vSendBuf.write(pss->data(), pss->size());
            pfrom->EndMessage();
        }
    }
}

void ResetHandlerState()
{
    fAskedForBlocks = false;
}

bool ProcessCommand(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fKnown)
{
    fKnown = true;
    if (strCommand == "version")
        return ProcessVersion(pfrom, vRecv);
    // Nothing but "version" until the peer has said who it is.
    if (pfrom->nVersion == 0)
        return false;
    if (strCommand == "mrwpeers")
        return ProcessPex(pfrom, vRecv);
    if (strCommand == "inv")
        return ProcessInv(pfrom, vRecv);
    if (strCommand == "getdata")
        return ProcessGetData(pfrom, vRecv);
    if (strCommand == "getblocks")
        return ProcessGetBlocks(pfrom, vRecv);
    if (strCommand == "tx")
        return ProcessTx(pfrom, vRecv);
    if (strCommand == "block")
        return ProcessBlockMessage(pfrom, vRecv);
    if (strCommand == "review")
        return ProcessReview(pfrom, vRecv);
    if (strCommand == "checkorder" || strCommand == "submitorder")
        return ProcessOrder(pfrom, vRecv);
    if (strCommand == "reply")
        return ProcessReply(pfrom, vRecv);
    if (strCommand == "ping")
        return true;
    fKnown = false;
    return true;
}
