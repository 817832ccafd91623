#include "wallet/conflicts.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/mempool.h"
#include "chain/notify.h"
#include "core/base58.h"
#include "core/format.h"
#include "core/log.h"
#include "core/money.h"
#include "wallet/sign.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

// A payment's outputs listed in its log line; a stranger's transaction may
// have thousands, and the rest are only counted.
const size_t MAX_LOGGED_OUTPUTS = 4;

enum class SyncMode { Running, StartUp };

// "12.50 MRW to ADDRESS", with "(this wallet)" for the wallet's own.
std::string DescribeOutput(const CTxOut& txout)
{
    std::string strTo = "a script with no address";
    std::vector<std::pair<opcodetype, valtype>> vSolution;
    if (Solver(txout.scriptPubKey, vSolution) && !vSolution.empty()) {
        if (vSolution[0].first == OP_PUBKEY)
            strTo = PubKeyToAddress(vSolution[0].second);
        else if (vSolution[0].first == OP_PUBKEYHASH)
            strTo = Hash160ToAddress(uint160(vSolution[0].second));
    }
    return FormatMoney(txout.nValue) + " MRW to " + strTo + (IsMine(txout.scriptPubKey) ? " (this wallet)" : "");
}

std::string DescribePayment(const CTransaction& tx)
{
    std::string str;
    for (size_t i = 0; i < tx.vout.size() && i < MAX_LOGGED_OUTPUTS; i++)
        str += (i == 0 ? "" : ", ") + DescribeOutput(tx.vout[i]);
    if (tx.vout.size() > MAX_LOGGED_OUTPUTS)
        str += strprintf(" and %u more output(s)", static_cast<unsigned int>(tx.vout.size() - MAX_LOGGED_OUTPUTS));
    return str;
}

// The wallet transaction whose output prevout spends, when that output pays
// the wallet: a coin of the wallet. Caller holds cs_mapWallet.
const CWalletTx* SpentCoin(const COutPoint& prevout)
{
    auto it = mapWallet.find(prevout.hash);
    if (it == mapWallet.end() || prevout.n >= it->second.vout.size() ||
        !IsMine(it->second.vout[prevout.n].scriptPubKey))
        return nullptr;
    return &it->second;
}

// Whether a transaction other than hashSelf spends prevout in the pool or
// the main chain; hashSpenderRet names it (zero when the chain's copy cannot
// be read). Caller holds cs_main.
bool FindOtherSpender(CTxIndexDB& txdb, const COutPoint& prevout, const uint256& hashSelf, uint256& hashSpenderRet)
{
    {
        std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
        auto it = mapNextTx.find(prevout);
        if (it != mapNextTx.end() && it->second.ptx->GetHash() != hashSelf) {
            hashSpenderRet = it->second.ptx->GetHash();
            return true;
        }
    }
    CTxIndex txindex;
    if (!txdb.ReadTxIndex(prevout.hash, txindex) || prevout.n >= txindex.vSpentAt.size() ||
        txindex.vSpentAt[prevout.n].IsNull())
        return false;
    CTransaction txSpender;
    hashSpenderRet = txSpender.ReadFromDisk(txindex.vSpentAt[prevout.n]) ? txSpender.GetHash() : uint256(0);
    return hashSpenderRet != hashSelf;
}

bool InPool(const uint256& hash)
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    return mapTransactions.count(hash) != 0;
}

// Whether tx spends a wallet transaction recorded in a block the block index
// does not hold: the chain is still loading or catching up, and tx may well
// be valid once it has. Caller holds cs_main and cs_mapWallet.
bool SpendsFromAnUnknownBlock(const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        auto it = mapWallet.find(txin.prevout.hash);
        if (it != mapWallet.end() && it->second.hashContainingBlock != 0 && it->second.nPosInBlock != -1 &&
            !mapBlockIndex.count(it->second.hashContainingBlock))
            return true;
    }
    return false;
}

// What one check decided, before anything is written.
struct CConflictChanges {
    // Newly marked: hash -> why.
    std::map<uint256, std::string> mapMarked;
    // Marked before, now in the main chain.
    std::vector<uint256> vConfirmed;
    // Copies of the entries to write, changes applied.
    std::map<uint256, CWalletTx> mapChanged;
    // Coins whose spent flag this check clears.
    std::vector<uint256> vFreed;

    // The copy of entry hash to change (mapWallet must hold it). Caller holds
    // cs_mapWallet.
    CWalletTx& Change(const uint256& hash)
    {
        auto it = mapChanged.find(hash);
        if (it == mapChanged.end())
            it = mapChanged.emplace(hash, mapWallet.at(hash)).first;
        return it->second;
    }
    const CWalletTx& Current(const uint256& hash) const
    {
        auto it = mapChanged.find(hash);
        return it == mapChanged.end() ? mapWallet.at(hash) : it->second;
    }
};

// Whether an output of coin that pays the wallet is still spent after the
// marks: in the chain, in the pool by a transaction not marked, or by a
// wallet transaction that still stands (mapLiveSpends). Caller holds cs_main
// and cs_mapWallet.
bool StillSpent(CTxIndexDB& txdb, const CWalletTx& wtxCoin, const CConflictChanges& changes,
                const std::map<COutPoint, uint256>& mapLiveSpends)
{
    const uint256 hashCoin = wtxCoin.GetHash();
    CTxIndex txindex;
    const bool fIndexed = txdb.ReadTxIndex(hashCoin, txindex);
    for (unsigned int n = 0; n < wtxCoin.vout.size(); n++) {
        if (!IsMine(wtxCoin.vout[n].scriptPubKey))
            continue;
        const COutPoint outpoint(hashCoin, n);
        if (fIndexed && n < txindex.vSpentAt.size() && !txindex.vSpentAt[n].IsNull())
            return true;
        if (mapLiveSpends.count(outpoint))
            return true;
        std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
        auto it = mapNextTx.find(outpoint);
        if (it != mapNextTx.end() && !changes.mapMarked.count(it->second.ptx->GetHash()))
            return true;
    }
    return false;
}

// Every wallet transaction that still stands after the marks, by the
// outpoints it spends. Caller holds cs_mapWallet.
std::map<COutPoint, uint256> LiveWalletSpends(const CConflictChanges& changes)
{
    std::map<COutPoint, uint256> mapSpends;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = changes.Current(item.first);
        if (wtx.IsConflicted() || changes.mapMarked.count(item.first))
            continue;
        for (const CTxIn& txin : wtx.vin)
            mapSpends[txin.prevout] = item.first;
    }
    return mapSpends;
}

// Whether the wallet holds anything a check would examine: an unconfirmed,
// unconflicted transaction, or a conflicted one a block has named. Caller
// holds cs_main and cs_mapWallet.
bool AnythingToExamine()
{
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (wtx.IsCoinbaseTx())
            continue;
        if (wtx.IsConflicted() ? wtx.hashContainingBlock != 0 && wtx.GetDepthInMainChain() > 0
                               : wtx.GetDepthInMainChain() == 0)
            return true;
    }
    return false;
}

// Decides the marks: conflicted ones the chain holds again, unconfirmed ones
// a conflicting spend or a parent that will not happen rules out, and at
// start-up (fGiveUpAbsent) the spends of the wallet's coins that are in
// neither the chain nor the pool. Caller holds cs_main and cs_mapWallet.
void FindChanges(CTxIndexDB& txdb, bool fGiveUpAbsent, CConflictChanges& changes)
{
    // Transactions still open to a decision, and who spends their outputs.
    std::map<uint256, const CWalletTx*> mapOpen;
    std::multimap<uint256, uint256> mapChildren;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (wtx.IsCoinbaseTx())
            continue;
        if (wtx.IsConflicted()) {
            if (wtx.hashContainingBlock != 0 && wtx.GetDepthInMainChain() > 0)
                changes.vConfirmed.push_back(item.first);
            continue;
        }
        // In the chain even when the wallet has not learned its block.
        if (wtx.GetDepthInMainChain() > 0 || txdb.ContainsTx(item.first))
            continue;
        mapOpen[item.first] = &wtx;
        for (const CTxIn& txin : wtx.vin)
            mapChildren.emplace(txin.prevout.hash, item.first);
    }

    const std::set<uint256> setConfirmed(changes.vConfirmed.begin(), changes.vConfirmed.end());
    std::vector<uint256> vQueue;
    for (const auto& item : mapOpen) {
        const uint256& hash = item.first;
        std::string strWhy;
        bool fSpendsCoin = false;
        for (const CTxIn& txin : item.second->vin) {
            uint256 hashSpender;
            auto itParent = mapWallet.find(txin.prevout.hash);
            if (itParent != mapWallet.end() && itParent->second.IsConflicted() && !setConfirmed.count(itParent->first)) {
                strWhy = strprintf("it spends %s, which will not happen", HashPrefix(txin.prevout.hash, 10).c_str());
                break;
            }
            if (FindOtherSpender(txdb, txin.prevout, hash, hashSpender)) {
                strWhy = strprintf("%s:%u is spent by %s", HashPrefix(txin.prevout.hash, 10).c_str(), txin.prevout.n,
                                   hashSpender == 0 ? "a block's transaction" : HashPrefix(hashSpender, 10).c_str());
                break;
            }
            fSpendsCoin = fSpendsCoin || SpentCoin(txin.prevout) != nullptr;
        }
        // A spend of a stranger's parent the wallet does not hold took its
        // place: the pool dropped this one with it.
        if (strWhy.empty() && WasDisplaced(hash))
            strWhy = "another spend of what it depends on took its place";
        if (strWhy.empty() && fGiveUpAbsent && fSpendsCoin && !InPool(hash)) {
            if (SpendsFromAnUnknownBlock(*item.second))
                OutputDebugStringF("SettleWalletSpendsAtStartup() : %s is kept: the chain lacks the block of a coin it "
                                   "spends\n",
                                   HashPrefix(hash, 10).c_str());
            else
                strWhy = "it could not enter the memory pool again";
        }
        if (strWhy.empty())
            continue;
        changes.mapMarked[hash] = strWhy;
        vQueue.push_back(hash);
    }

    // What spends a marked transaction follows it, and so on down.
    for (size_t i = 0; i < vQueue.size(); i++) {
        auto range = mapChildren.equal_range(vQueue[i]);
        for (auto it = range.first; it != range.second; ++it) {
            if (changes.mapMarked.count(it->second))
                continue;
            changes.mapMarked[it->second] =
                strprintf("it spends %s, which will not happen", HashPrefix(vQueue[i], 10).c_str());
            vQueue.push_back(it->second);
        }
    }
}

// Applies the marks to copies and decides which coins come back. Caller holds
// cs_main and cs_mapWallet.
void ApplyChanges(CTxIndexDB& txdb, CConflictChanges& changes)
{
    for (const uint256& hash : changes.vConfirmed) {
        CWalletTx& wtx = changes.Change(hash);
        wtx.mapAnnotations.erase(ANNOTATION_CONFLICTED);
        for (const CTxIn& txin : wtx.vin) {
            const CWalletTx* pcoin = SpentCoin(txin.prevout);
            if (pcoin && !changes.Current(txin.prevout.hash).fOutputsSpent)
                changes.Change(txin.prevout.hash).fOutputsSpent = 1;
        }
    }
    std::set<uint256> setCoins;
    for (const auto& item : changes.mapMarked) {
        changes.Change(item.first).mapAnnotations[ANNOTATION_CONFLICTED] = item.second;
        for (const CTxIn& txin : mapWallet.at(item.first).vin)
            if (SpentCoin(txin.prevout))
                setCoins.insert(txin.prevout.hash);
    }
    if (setCoins.empty())
        return;
    const std::map<COutPoint, uint256> mapLiveSpends = LiveWalletSpends(changes);
    for (const uint256& hashCoin : setCoins) {
        const CWalletTx& wtxCoin = changes.Current(hashCoin);
        if (!wtxCoin.fOutputsSpent || StillSpent(txdb, wtxCoin, changes, mapLiveSpends))
            continue;
        // A coin that will not happen either is freed all the same: should
        // the chain hold it after all, it counts without what spent it.
        CWalletTx& wtxFreed = changes.Change(hashCoin);
        wtxFreed.fOutputsSpent = 0;
        if (!wtxFreed.IsConflicted())
            changes.vFreed.push_back(hashCoin);
    }
}

// Writes every changed entry in one database transaction, then memory.
// False (logged, nothing changed) when wallet.dat could not take it. Caller
// holds cs_mapWallet.
bool RecordChanges(CConflictChanges& changes, const char* pszCaller)
{
    CWalletDB walletdb;
    bool fWritten = walletdb.BeginDbTxn();
    for (auto it = changes.mapChanged.begin(); fWritten && it != changes.mapChanged.end(); ++it)
        fWritten = walletdb.WriteTx(it->first, it->second);
    if (!fWritten || !walletdb.CommitDbTxn()) {
        walletdb.AbortDbTxn();
        return error("%s : could not record %u transaction(s) that will not happen in wallet.dat; the next check "
                     "tries again",
                     pszCaller, static_cast<unsigned int>(changes.mapMarked.size()));
    }
    for (auto& item : changes.mapChanged)
        mapWallet[item.first] = std::move(item.second);
    return true;
}

void LogChanges(const CConflictChanges& changes, const char* pszCaller)
{
    for (const auto& item : changes.mapMarked)
        OutputDebugStringF("%s : payment %s did not happen (%s): %s\n", pszCaller, HashPrefix(item.first, 10).c_str(),
                           item.second.c_str(), DescribePayment(mapWallet.at(item.first)).c_str());
    for (const uint256& hash : changes.vConfirmed)
        OutputDebugStringF("%s : %s is in the main chain after all; what it spends is spent again\n", pszCaller,
                           HashPrefix(hash, 10).c_str());
    for (const uint256& hash : changes.vFreed)
        OutputDebugStringF("%s : %s is spendable again\n", pszCaller, HashPrefix(hash, 10).c_str());
}

void SyncConflicts(SyncMode mode)
{
    const char* pszCaller = mode == SyncMode::StartUp ? "SettleWalletSpendsAtStartup()" : "SyncWalletConflicts()";
    std::lock_guard<CCriticalSection> lockMain(cs_main);
    CConflictChanges changes;
    {
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        // Every new best block comes here: a wallet with nothing unconfirmed
        // costs one pass over memory.
        if (!AnythingToExamine())
            return;
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
        FindChanges(*ptxdb, mode == SyncMode::StartUp, changes);
        if (changes.mapMarked.empty() && changes.vConfirmed.empty())
            return;
        ApplyChanges(*ptxdb, changes);
        if (RecordChanges(changes, pszCaller))
            LogChanges(changes, pszCaller);
        // Whatever the file says, none of these can be mined.
        for (const auto& item : changes.mapMarked)
            RemovePoolTxWithDescendants(item.first);
    }
    if (ChainNotifications().MainFrameRepaint)
        ChainNotifications().MainFrameRepaint();
}

} // namespace

void SyncWalletConflicts()
{
    SyncConflicts(SyncMode::Running);
}

void SettleWalletSpendsAtStartup()
{
    SyncConflicts(SyncMode::StartUp);
}
