/*
 * Pays a script out of the wallet's coins. SendMoney has CreateTransaction build the transaction,
 * writes it and the spent marks to wallet.dat, and only then offers it to the memory pool and
 * relays it. CreateTransaction repeats coin choice, change and signing with a higher fee until the
 * fee covers the size that was built. Coin choice hands back pointers into mapWallet, so
 * cs_mapWallet stays held from the choice to the last signature. Nested calls lock cs_main and
 * cs_mapWallet again on the same thread, so both must be recursive, and cs_main comes first.
 */
#include "wallet/send.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <random>
#include <set>

#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/consensus.h"
#include "chain/mempool.h"
#include "chain/notify.h"
#include "chain/policy.h"
#include "core/format.h"
#include "core/log.h"
#include "core/money.h"
#include "core/random.h"
#include "core/timedata.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/ledger.h"
#include "wallet/sign.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

const size_t FREE_TX_BYTES = 10000;
const int64 FEE_PER_KILOBYTE = UNITS_PER_COIN / 100;

// What a coin is worth to the wallet: its outputs that pay it. Caller holds
// cs_mapWallet.
int64 CoinValue(const CWalletTx& wtx)
{
    // Outputs to others add nothing: a transaction with 30 to a payee and 20 in change is a coin
    // of 20.
    int64 nValue = 0;
    for (const CTxOut& txout : wtx.vout)
        if (IsMine(txout.scriptPubKey))
            nValue += txout.nValue;
    return nValue;
}

// One random half of each walk: the low bit of a generator seeded from the
// process's randomness.
bool CoinFlip()
{
    // Each thread has its own generator, seeded at its first flip, so flips need no lock.
    thread_local std::mt19937 rng(static_cast<unsigned int>(GetRand(0xffffffffULL)));
    return (rng() & 1) != 0;
}

// The subset search over vValue (largest first): each round includes coins
// at random, then every coin not yet tried when the first pass fell short,
// and keeps the inclusion that reached nTarget with the smallest total.
void ApproximateBestSubset(const std::vector<std::pair<int64, const CWalletTx*>>& vValue, int64 nTotalLower,
                           int64 nTarget, std::vector<char>& vfBest, int64& nBest)
{
    // Taking every smaller coin is the starting answer, so a valid choice exists even if no round
    // improves on it. That needs nTotalLower to be at least nTarget, which SelectCoins checks
    // first. When the two are equal, no round runs and all the smaller coins are spent.
    vfBest.assign(vValue.size(), true);
    nBest = nTotalLower;
    std::vector<char> vfIncluded;
    for (int nRep = 0; nRep < COIN_SELECTION_ROUNDS && nBest != nTarget; nRep++) {
        vfIncluded.assign(vValue.size(), false);
        int64 nTotal = 0;
        bool fReachedTarget = false;
        for (int nPass = 0; nPass < 2 && !fReachedTarget; nPass++) {
            for (size_t i = 0; i < vValue.size(); i++) {
                if (nPass == 0 ? !CoinFlip() : vfIncluded[i])
                    continue;
                nTotal += vValue[i].first;
                vfIncluded[i] = true;
                if (nTotal >= nTarget) {
                    fReachedTarget = true;
                    if (nTotal < nBest) {
                        nBest = nTotal;
                        vfBest = vfIncluded;
                    }
                    // Taking the coin out again lets a later, smaller one finish the sum with less
                    // excess. With target 10 and coins 8, 5, 3, a round that takes 8 and 5 records
                    // 13, drops back to 8, and on taking 3 records 11. The copy in vfBest was made
                    // before the removal, so it still holds the coin that reached the target.
                    nTotal -= vValue[i].first;
                    vfIncluded[i] = false;
                }
            }
        }
    }
}

void LogSelection(const std::vector<const CWalletTx*>& vCoins)
{
    if (!LogAcceptsCategory("net"))
        return;
    std::string strLine = "SelectCoins() best subset: ";
    int64 nTotal = 0;
    for (const CWalletTx* pcoin : vCoins) {
        int64 nValue = CoinValue(*pcoin);
        strLine += FormatMoney(nValue) + " ";
        nTotal += nValue;
    }
    OutputDebugStringF("%stotal %s\n", strLine.c_str(), FormatMoney(nTotal).c_str());
}

// Whether scriptPubKey is one of the two forms a wallet can be paid with:
// anything else (an empty script among them) could be spent by anyone.
bool IsPayableScript(const CScript& scriptPubKey)
{
    std::vector<std::pair<opcodetype, valtype>> vSolution;
    return Solver(scriptPubKey, vSolution);
}

// The change key of one build: the seed's next child, stored, with the
// counter advanced only once the key is in the file. Caller holds
// cs_mapWallet.
bool DerivedChangeKey(std::vector<unsigned char>& vchPubKeyRet)
{
    // Held from reading nHDNext until it is advanced, so two builds cannot take the same child.
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    std::string strReason;
    CKey key;
    if (!HaveHDSeed()) {
        strReason = "no seed";
    } else if (!DeriveHDKey(nHDNext, key, strReason)) {
    } else if (!AddKeyIfMissing(key)) {
        // The steps run in an order that survives a failure: the key is stored before the counter
        // moves on disk, and the counter in memory moves last. If a write fails, nHDNext is
        // unchanged and the next call derives the same child again, rather than skipping an index.
        strReason = "could not write the derived key to wallet.dat";
    } else if (!CWalletDB().WriteHDNext(nHDNext + 1)) {
        strReason = "could not advance the derivation counter";
    } else {
        nHDNext++;
        vchPubKeyRet = key.GetPubKey();
        return true;
    }
    OutputDebugStringF("CreateTransaction() : could not derive a phrase-backed change key: %s\n", strReason.c_str());
    return false;
}

// Without a seed, change goes back to a key the first chosen coin already
// pays, so no new key (which no backup holds yet) is needed.
bool CoinChangeKey(const std::vector<const CWalletTx*>& vCoins, std::vector<unsigned char>& vchPubKeyRet)
{
    // front() needs at least one coin. BuildTransaction asks for change only when the inputs
    // exceed a positive amount, so the list is not empty there.
    for (const CTxOut& txout : vCoins.front()->vout)
        if (IsMine(txout.scriptPubKey) && ExtractPubKey(txout.scriptPubKey, true, vchPubKeyRet))
            return true;
    return false;
}

// One build of the transaction with nFee. False when it cannot be built.
// Caller holds cs_main and cs_mapWallet.
bool BuildTransaction(const CScript& scriptPubKey, int64 nValue, int64 nFee, CWalletTx& wtxNew)
{
    // The fee loop passes the same wtxNew each time; without clearing, a rebuild would append to
    // the inputs and outputs of the previous attempt.
    wtxNew.vin.clear();
    wtxNew.vout.clear();
    int64 nNeeded = nValue + nFee;
    std::vector<const CWalletTx*> vCoins;
    if (!SelectCoins(nNeeded, vCoins))
        return false;
    int64 nValueIn = 0;
    for (const CWalletTx* pcoin : vCoins)
        nValueIn += pcoin->GetBlocksToMaturity() > 0 ? 0 : CoinValue(*pcoin);

    wtxNew.vout.emplace_back(nValue, scriptPubKey);
    // The fee has no output of its own: it is what the inputs hold beyond the outputs. A coin of
    // 50 paying 30 with a fee of 0.11 gives 19.89 in change. When the inputs match nNeeded
    // exactly, no change output is made and no key is used.
    if (nValueIn > nNeeded) {
        std::vector<unsigned char> vchChange;
        bool fKey = HaveHDSeed() ? DerivedChangeKey(vchChange) : CoinChangeKey(vCoins, vchChange);
        if (!fKey)
            return false;
        wtxNew.vout.emplace_back(nValueIn - nNeeded, CScript() << vchChange << OP_CHECKSIG);
    }

    // Runs parallel to wtxNew.vin: entry i is the transaction that input i spends, which signing
    // needs. A coin with two outputs to the wallet appears twice.
    std::vector<const CWalletTx*> vInputCoins;
    for (const CWalletTx* pcoin : vCoins) {
        for (unsigned int n = 0; n < pcoin->vout.size(); n++) {
            if (!IsMine(pcoin->vout[n].scriptPubKey))
                continue;
            wtxNew.vin.emplace_back(COutPoint(pcoin->GetHash(), n));
            vInputCoins.push_back(pcoin);
        }
    }
    // Signing waits until all inputs and outputs are in place, because the default hash type
    // commits to them; adding one afterwards would invalidate the signatures already made.
    for (unsigned int i = 0; i < wtxNew.vin.size(); i++)
        if (!SignSignature(*vInputCoins[i], wtxNew, i))
            return error("CreateTransaction() : could not sign input %u", i);
    return true;
}

} // namespace

int64 GetMinimumFee(size_t nBytes)
{
    if (nBytes < FREE_TX_BYTES)
        return 0;
    // Integer division plus one, so an exact multiple of 1000 already pays for the next kilobyte:
    // 10,000 to 10,999 bytes cost 0.11 coin, 11,000 cost 0.12, and 9,999 cost nothing.
    return static_cast<int64>(1 + nBytes / 1000) * FEE_PER_KILOBYTE;
}

bool SelectCoins(int64 nTarget, std::vector<const CWalletTx*>& vCoinsRet)
{
    vCoinsRet.clear();
    std::lock_guard<CCriticalSection> lockMain(cs_main);
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);

    std::vector<std::pair<int64, const CWalletTx*>> vValue;
    int64 nTotalLower = 0;
    const CWalletTx* pcoinLowestLarger = nullptr;
    int64 nLowestLarger = 0;
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (!wtx.IsFinal() || wtx.fOutputsSpent || wtx.IsConflicted() || wtx.GetBlocksToMaturity() > 0)
            continue;
        // Unconfirmed, only the wallet's own change: a stranger may replace
        // his payment, and a send built on it would vanish with it.
        if (!wtx.fCreatedHere && wtx.GetDepthInMainChain() == 0)
            continue;
        int64 nValue = CoinValue(wtx);
        if (nValue <= 0)
            continue;
        // The first exact match in map order ends the search, leaving no excess to turn into
        // change.
        if (nValue == nTarget) {
            vCoinsRet.push_back(&wtx);
            return true;
        }
        // Smaller coins are collected for the subset search; of the larger ones only the lowest
        // can matter, since any other would overshoot more.
        if (nValue < nTarget) {
            vValue.emplace_back(nValue, &wtx);
            nTotalLower += nValue;
        } else if (!pcoinLowestLarger || nValue < nLowestLarger) {
            pcoinLowestLarger = &wtx;
            nLowestLarger = nValue;
        }
    }

    // The smaller coins cannot reach the target even together, so one larger coin must. With
    // target 10 and coins 4, 3, 25 and 40, the small ones make 7 and the 25 is chosen.
    if (nTotalLower < nTarget) {
        if (!pcoinLowestLarger)
            return false;
        vCoinsRet.push_back(pcoinLowestLarger);
        return true;
    }

    // Largest first, so the small coins come late in each pass, where they can fine-tune a sum
    // that is nearly there.
    std::stable_sort(vValue.begin(), vValue.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<char> vfBest;
    int64 nBest = 0;
    ApproximateBestSubset(vValue, nTotalLower, nTarget, vfBest, nBest);

    // A tie goes to the single coin.
    if (pcoinLowestLarger && nLowestLarger - nTarget <= nBest - nTarget) {
        // With target 10 and a best subset of 7 + 5 = 12, a single coin of 12 is taken, while a
        // single 13 loses to the subset.
        vCoinsRet.push_back(pcoinLowestLarger);
    } else {
        for (size_t i = 0; i < vValue.size(); i++)
            if (vfBest[i])
                vCoinsRet.push_back(vValue[i].second);
    }
    LogSelection(vCoinsRet);
    return true;
}

bool CreateTransaction(const CScript& scriptPubKey, int64 nValue, CWalletTx& wtxNew, int64& nFeeRequiredRet)
{
    nFeeRequiredRet = 0;
    int64 nFee = nTransactionFee;
    // A payment of nothing pays no one; amounts and fees beyond the money
    // cap could only overflow the sums below.
    if (nValue <= 0 || nValue > MONEY_SUPPLY_CAP || nFee > MONEY_SUPPLY_CAP - nValue)
        return false;
    if (!IsPayableScript(scriptPubKey))
        return error("CreateTransaction() : the payee script is not a standard one");

    // Both locks last until return, so the coins chosen in a build cannot be changed or removed
    // from mapWallet while its inputs are being signed.
    std::lock_guard<CCriticalSection> lockMain(cs_main);
    std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    while (true) {
        if (!BuildTransaction(scriptPubKey, nValue, nFee, wtxNew))
            return false;
        // The cast measures the plain transaction alone, without the supporting transactions and
        // other wallet fields of CWalletTx.
        size_t nBytes = GetSerializeSize(static_cast<const CTransaction&>(wtxNew), SERIAL_NET);
        if (nBytes > MAX_STANDARD_TX_BYTES)
            return error("CreateTransaction() : %u bytes, more than peers relay", static_cast<unsigned int>(nBytes));
        int64 nMinFee = GetMinimumFee(nBytes);
        if (nFee >= nMinFee)
            break;
        // A higher fee can draw in more coins and so more bytes, hence the loop. A build of 12,500
        // bytes needs 0.13; if the rebuild comes to 13,040 bytes it needs 0.14 and is built once
        // more.
        nFeeRequiredRet = nFee = nMinFee;
        if (nFee > MONEY_SUPPLY_CAP - nValue)
            return false;
    }
    wtxNew.AddSupportingTransactions(*ptxdb);
    wtxNew.fOwnTimeIsTxTime = 1;
    // This mark is what lets SelectCoins spend the change before it confirms.
    wtxNew.fCreatedHere = 1;
    return true;
}

// Walks back breadth-first from the inputs, collecting ancestors until each branch reaches one
// with SUPPORTING_TX_DEPTH confirmations. That one is still included, but its own inputs are not
// followed.
void CWalletTx::AddSupportingTransactions(CTxIndexDB& txdb)
{
    vSupportingTx.clear();
    if (SetMerkleBranch() >= SUPPORTING_TX_DEPTH)
        return;

    std::deque<uint256> vWorkQueue;
    for (const CTxIn& txin : vin)
        vWorkQueue.push_back(txin.prevout.hash);
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    std::map<uint256, const CMerkleTx*> mapWalletPrev;
    std::set<uint256> setAlreadyDone;
    // Goes by index because the body appends to the queue, which would invalidate a deque
    // iterator.
    for (size_t i = 0; i < vWorkQueue.size(); i++) {
        uint256 hash = vWorkQueue[i];
        if (!setAlreadyDone.insert(hash).second)
            continue;
        CMerkleTx tx;
        auto itWallet = mapWallet.find(hash);
        if (itWallet != mapWallet.end()) {
            tx = itWallet->second;
            // Remembers the ancestors that the wallet transaction carries, so that a later step
            // can find them without the disk. The pointers lead into mapWallet and rely on the
            // lock above.
            for (const CMerkleTx& txWalletPrev : itWallet->second.vSupportingTx)
                mapWalletPrev[txWalletPrev.GetHash()] = &txWalletPrev;
        } else if (mapWalletPrev.count(hash)) {
            tx = *mapWalletPrev[hash];
        } else if (!txdb.ReadDiskTx(hash, tx)) {
            if (LogAcceptsCategory("net"))
                OutputDebugStringF("ERROR: AddSupportingTransactions() : unsupported transaction\n");
            continue;
        }
        int nDepth = tx.SetMerkleBranch();
        vSupportingTx.push_back(tx);
        if (nDepth < SUPPORTING_TX_DEPTH)
            for (const CTxIn& txin : tx.vin)
                vWorkQueue.push_back(txin.prevout.hash);
    }
    // The walk meets spenders before what they spend; reversed, the ancestors reached last come
    // first.
    std::reverse(vSupportingTx.begin(), vSupportingTx.end());
}

bool CommitTransactionSpent(const CWalletTx& wtxNew)
{
    {
        std::lock_guard<CCriticalSection> lockMain(cs_main);
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        // A set, because several inputs may spend outputs of one transaction, which needs a single
        // mark.
        std::set<uint256> setSpent;
        for (const CTxIn& txin : wtxNew.vin)
            setSpent.insert(txin.prevout.hash);

        // The new transaction and every spent mark reach the file together,
        // or none does, before memory or the pool learn of the send.
        CWalletTx wtxStored = wtxNew;
        // Only a transaction new to the wallet gets a first-stored time here; otherwise the value
        // in wtxNew stands.
        auto itOld = mapWallet.find(wtxNew.GetHash());
        if (itOld == mapWallet.end())
            wtxStored.nTimeFirstStored = static_cast<unsigned int>(GetAdjustedTime());
        std::map<uint256, CWalletTx> mapSpent;
        for (const uint256& hash : setSpent) {
            auto it = mapWallet.find(hash);
            CWalletTx wtx = it == mapWallet.end() ? CWalletTx() : it->second;
            wtx.fOutputsSpent = 1;
            mapSpent[hash] = wtx;
        }
        CWalletDB walletdb;
        bool fWritten = walletdb.BeginDbTxn() && walletdb.WriteTx(wtxNew.GetHash(), wtxStored);
        for (auto it = mapSpent.begin(); fWritten && it != mapSpent.end(); ++it)
            fWritten = walletdb.WriteTx(it->first, it->second);
        if (!fWritten || !walletdb.CommitDbTxn()) {
            walletdb.AbortDbTxn();
            return error("CommitTransactionSpent() : could not write the send to wallet.dat");
        }
        mapWallet[wtxNew.GetHash()] = wtxStored;
        for (auto& item : mapSpent)
            mapWallet[item.first] = item.second;
    }
    if (ChainNotifications().MainFrameRepaint)
        ChainNotifications().MainFrameRepaint();
    return true;
}

bool SendMoney(const CScript& scriptPubKey, int64 nValue, CWalletTx& wtxNew)
{
    // Held from coin choice to relay, so another send cannot choose the same coins before they are
    // marked spent.
    std::lock_guard<CCriticalSection> lock(cs_main);
    int64 nFeeRequired = 0;
    if (!CreateTransaction(scriptPubKey, nValue, wtxNew, nFeeRequired)) {
        std::string strError;
        // CreateTransaction gives no reason, so the message is picked by comparing the total with
        // the balance. With a balance of 100, a payment of 99.95 and a forced fee of 0.11, the
        // 100.06 needed selects the fee message.
        if (nValue >= 0 && nFeeRequired <= MONEY_SUPPLY_CAP && nValue + nFeeRequired > GetBalance())
            strError = strprintf("Error: This is an oversized transaction that requires a transaction fee of %s ",
                                 FormatMoney(nFeeRequired).c_str());
        else
            strError = "Error: Transaction creation failed ";
        return error("SendMoney() : %s", strError.c_str());
    }
    if (!CommitTransactionSpent(wtxNew))
        return error("SendMoney() : the send could not be recorded");
    if (LogAcceptsCategory("net"))
        OutputDebugStringF("SendMoney: %s\n", HashPrefix(wtxNew.GetHash(), 6).c_str());

    {
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
        // The spent marks are already on disk by now, so a refusal has to undo them before
        // returning.
        if (!wtxNew.AcceptTransaction(*ptxdb, true)) {
            RollbackTransactionSpent(wtxNew);
            return error("SendMoney() : wtxNew.AcceptTransaction() failed");
        }
        wtxNew.RelayWalletTransaction(*ptxdb);
    }
    if (ChainNotifications().MainFrameRepaint)
        ChainNotifications().MainFrameRepaint();
    return true;
}
