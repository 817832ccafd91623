#include "wallet/recovery.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "chain/chainstate.h"
#include "core/format.h"
#include "core/log.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/ledger.h"
#include "wallet/sign.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

typedef std::map<std::vector<unsigned char>, unsigned int> DerivedKeyMap;

// m/0' ... m/(nHDNext-1)' by public key. Takes cs_keyPool.
DerivedKeyMap DeriveKnownChildren(CWalletRecoveryAudit& audit)
{
    DerivedKeyMap mapDerived;
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    audit.fHasSeed = HaveHDSeed();
    audit.nDerivedKeys = nHDNext;
    if (!audit.fHasSeed)
        return mapDerived;
    for (unsigned int i = 0; i < nHDNext; i++) {
        CKey key;
        std::string strReason;
        if (!DeriveHDKey(i, key, strReason)) {
            audit.fDerivationComplete = false;
            audit.strMessage = strprintf("derivation failed at index %u: %s", i, strReason.c_str());
            break;
        }
        mapDerived.emplace(key.GetPubKey(), i);
    }
    return mapDerived;
}

// The child an output pays, when it is one of this wallet's derived keys.
bool DerivedChildOf(const DerivedKeyMap& mapDerived, const CTxOut& txout, unsigned int& nChild)
{
    std::vector<unsigned char> vchPubKey;
    if (!ExtractPubKey(txout.scriptPubKey, true, vchPubKey))
        return false;
    auto it = mapDerived.find(vchPubKey);
    if (it == mapDerived.end())
        return false;
    nChild = it->second;
    return true;
}

// Every child a wallet transaction pays, spent ones included: a restore
// finds each transaction by its lowest child, and from then on every batch
// holding one of its children keeps the walk going.
std::set<unsigned int> PaidChildren(const DerivedKeyMap& mapDerived)
{
    std::set<unsigned int> setPaid;
    for (const auto& item : mapWallet) {
        for (const CTxOut& txout : item.second.vout) {
            unsigned int nChild = 0;
            if (IsMine(txout.scriptPubKey) && DerivedChildOf(mapDerived, txout, nChild))
                setPaid.insert(nChild);
        }
    }
    return setPaid;
}

// Whether another batch starts at nNext: the cap bounds a walk that keeps
// finding coins, never the depth the caller asked for.
bool WalkGoesOn(unsigned int nNext, unsigned int nTarget)
{
    return nNext <= RESTORE_LAST_BATCH_START || nNext < nTarget;
}

struct CAuditClasses {
    bool fPhrase = false;
    bool fWalletOnly = false;
};

void AuditTransaction(const CWalletTx& wtx, const DerivedKeyMap& mapDerived, unsigned int nReach,
                      CWalletRecoveryAudit& audit)
{
    const bool fImmature = wtx.IsCoinbaseTx() && wtx.GetBlocksToMaturity() > 0;
    CAuditClasses classes;
    for (const CTxOut& txout : wtx.vout) {
        if (!IsMine(txout.scriptPubKey))
            continue;
        unsigned int nChild = 0;
        const bool fDerived = audit.fHasSeed && DerivedChildOf(mapDerived, txout, nChild);
        const bool fPhrase = fDerived && nChild < nReach;
        if (fDerived && !fPhrase)
            audit.nRestoreDepthNeeded = std::max<uint32_t>(audit.nRestoreDepthNeeded, nChild + 1);
        int64& nSum = fPhrase ? (fImmature ? audit.nPhraseBackedImmature : audit.nPhraseBackedSpendable)
                              : (fImmature ? audit.nWalletOnlyImmature : audit.nWalletOnlySpendable);
        nSum += txout.nValue;
        (fPhrase ? classes.fPhrase : classes.fWalletOnly) = true;
    }
    if (classes.fPhrase)
        (fImmature ? audit.nPhraseBackedImmatureTx : audit.nPhraseBackedTx)++;
    if (classes.fWalletOnly)
        (fImmature ? audit.nWalletOnlyImmatureTx : audit.nWalletOnlyTx)++;
}

int WalletTxCount()
{
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    return static_cast<int>(mapWallet.size());
}

// Whether a wallet transaction pays one of the keys in setBatch. A wallet
// that already held the transaction (an older copy of this one, an earlier
// restore) finds nothing new there, yet the phrase is in use.
bool AnyPaymentTo(const std::set<std::vector<unsigned char>>& setBatch)
{
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    for (const auto& item : mapWallet) {
        for (const CTxOut& txout : item.second.vout) {
            std::vector<unsigned char> vchPubKey;
            if (ExtractPubKey(txout.scriptPubKey, true, vchPubKey) && setBatch.count(vchPubKey))
                return true;
        }
    }
    return false;
}

// Derives and stores the next batch of children, advancing nHDNext after
// each and writing it once the batch is stored; their public keys go to
// setBatch. False with strFailure when a child could not be derived or
// stored: the batch ends there.
bool DeriveRestoreBatch(std::set<std::vector<unsigned char>>& setBatch, std::string& strFailure)
{
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    bool fComplete = true;
    for (unsigned int i = 0; i < RESTORE_BATCH_KEYS; i++) {
        CKey key;
        std::string strReason;
        if (!DeriveHDKey(nHDNext, key, strReason)) {
            strFailure = strprintf("derivation at index %u failed: %s", nHDNext, strReason.c_str());
            fComplete = false;
            break;
        }
        if (!AddKeyIfMissing(key)) {
            strFailure = strprintf("the key at index %u could not be stored in wallet.dat", nHDNext);
            fComplete = false;
            break;
        }
        setBatch.insert(key.GetPubKey());
        nHDNext++;
    }
    CWalletDB().WriteHDNext(nHDNext);
    return fComplete;
}

// The pool may hold children the node drew while the walk ran; they are
// dropped from memory and file alike, and the pool refills after the walk.
void RefillPoolAfterRestore()
{
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    for (const auto& item : mapKeyPool)
        CWalletDB().ErasePool(item.first);
    mapKeyPool.clear();
    TopUpKeyPool();
}

} // namespace

unsigned int RestoreReach(const std::set<unsigned int>& setPaidChild, unsigned int nMinimum)
{
    const unsigned int nTarget = std::max(nMinimum, RESTORE_MIN_KEYS);
    // The phrase's install stores child 0 before the first batch, so the
    // first scan sees it too.
    unsigned int nNext = 1, nScanned = 0;
    int nQuiet = 0;
    while (WalkGoesOn(nNext, nTarget)) {
        nNext += RESTORE_BATCH_KEYS;
        auto it = setPaidChild.lower_bound(nScanned);
        const bool fFound = it != setPaidChild.end() && *it < nNext;
        nScanned = nNext;
        if (fFound) {
            nQuiet = 0;
        } else if (++nQuiet >= RESTORE_QUIET_BATCHES && nNext >= nTarget) {
            break;
        }
    }
    return nNext;
}

CWalletRecoveryAudit GetWalletRecoveryAudit()
{
    CWalletRecoveryAudit audit;
    const DerivedKeyMap mapDerived = DeriveKnownChildren(audit);

    std::lock_guard<CCriticalSection> lockMain(cs_main);
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    const unsigned int nReach = RestoreReach(PaidChildren(mapDerived), 0);
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        if (wtx.IsFinal() && !wtx.fOutputsSpent && !wtx.IsConflicted())
            AuditTransaction(wtx, mapDerived, nReach, audit);
    }
    return audit;
}

bool RestoreFromPhrase(const SecureString& strPhrase, unsigned int nMinimum, RestoreProgressFn fnProgress,
                       void* pContext, std::string& strReason, int& nFound, int& nDerived)
{
    strReason.clear();
    nFound = 0;
    nDerived = 0;
    if (!CanScanWalletTransactions(strReason))
        return false;
    const int nStartCount = WalletTxCount();
    if (!SetHDSeedFromMnemonic(strPhrase, strReason))
        return false;

    const unsigned int nTarget = std::max(nMinimum, RESTORE_MIN_KEYS);
    int nQuiet = 0;
    while (true) {
        unsigned int nNext = 0;
        {
            std::lock_guard<CCriticalSection> lock(cs_keyPool);
            nNext = nHDNext;
        }
        if (!WalkGoesOn(nNext, nTarget))
            break;
        const int nBatchStart = WalletTxCount();
        std::set<std::vector<unsigned char>> setBatch;
        std::string strFailure;
        const bool fBatchComplete = DeriveRestoreBatch(setBatch, strFailure);
        const CBlockIndex* pindexGenesis = nullptr;
        {
            std::lock_guard<CCriticalSection> lock(cs_main);
            pindexGenesis = pindexGenesisBlock;
        }
        ScanForWalletTransactions(pindexGenesis);
        const int nNow = WalletTxCount();
        {
            std::lock_guard<CCriticalSection> lock(cs_keyPool);
            nNext = nHDNext;
        }
        if (fnProgress)
            fnProgress(pContext, static_cast<int>(nNext), std::max(0, nNow - nStartCount));
        // A child that fails once fails again: walking on would repeat it.
        if (!fBatchComplete) {
            strReason = strFailure;
            OutputDebugStringF("RestoreFromPhrase() : the walk stopped early: %s\n", strFailure.c_str());
            break;
        }
        if (nNow != nBatchStart || AnyPaymentTo(setBatch))
            nQuiet = 0;
        else if (++nQuiet >= RESTORE_QUIET_BATCHES && nNext >= nTarget)
            break;
    }

    // The walk's own count: the pool's refill derives further children that
    // no scan looked at.
    {
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        nDerived = static_cast<int>(nHDNext);
    }
    RefillPoolAfterRestore();
    nFound = std::max(0, WalletTxCount() - nStartCount);
    return true;
}
