// What the recovery phrase alone would bring back, and bringing it back.
//
// The audit splits the wallet's coins into those a restore from the phrase
// finds and those only wallet.dat holds (random keys from before the phrase,
// imported keys, and derived keys so far past the last used one that a
// restore stops before it reaches them). The restore installs a phrase and
// walks its derived keys in batches, scanning the chain after each, until
// three batches in a row hold no paid key.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/allocators.h"
#include "core/types.h"

// Keys a restore derives per batch.
static const unsigned int RESTORE_BATCH_KEYS = 100;
// A new batch starts only while the next index is at most this, or below
// the caller's minimum.
static const unsigned int RESTORE_LAST_BATCH_START = 9999;
// The walk goes at least this far, or to the caller's larger minimum.
static const unsigned int RESTORE_MIN_KEYS = 200;
// Batches in a row that find nothing before the walk stops.
static const int RESTORE_QUIET_BATCHES = 3;

struct CWalletRecoveryAudit {
    bool fHasSeed = false;
    // False when a known derived key could not be derived again.
    bool fDerivationComplete = true;
    // nHDNext: children m/0' ... m/(n-1)' are in use.
    uint32_t nDerivedKeys = 0;
    // Transactions with a spendable output in each class, counted once per
    // class; immature mining rewards apart.
    int32_t nPhraseBackedTx = 0;
    int32_t nWalletOnlyTx = 0;
    int32_t nPhraseBackedImmatureTx = 0;
    int32_t nWalletOnlyImmatureTx = 0;
    int64 nPhraseBackedSpendable = 0;
    int64 nWalletOnlySpendable = 0;
    int64 nPhraseBackedImmature = 0;
    int64 nWalletOnlyImmature = 0;
    // "derivation failed at index %u: %s" when a derivation failed.
    std::string strMessage;
    // The /restoredepth a restore needs to reach every derived key that
    // holds coins; 0 when a default restore reaches them all.
    uint32_t nRestoreDepthNeeded = 0;
};

// Never fails: a derivation failure shows as fDerivationComplete false.
// Takes cs_keyPool for the derivations, then cs_main and cs_mapWallet for
// the walk, never cs_keyPool together with the others.
CWalletRecoveryAudit GetWalletRecoveryAudit();

// How far a restore from the phrase walks (the number of children it
// derives) into a wallet.dat that is gone, when the chain pays the children
// in setPaidChild. nMinimum is the restore's minimum.
unsigned int RestoreReach(const std::set<unsigned int>& setPaidChild, unsigned int nMinimum);

// Called after every batch with the children derived so far and the
// transactions found so far.
typedef void (*RestoreProgressFn)(void* pContext, int nDerived, int nFound);

// Installs strPhrase as the wallet's seed (replacing any other; the old
// keys stay) and walks its children as described above, at least to
// nMinimum. False with strReason, and nothing changed, when the chain
// cannot be scanned or the phrase is refused. True otherwise, with
// strReason set when the walk had to stop early (a child that could not be
// derived or stored); nFound is the wallet transactions added, nDerived the
// children derived. Takes cs_keyPool per batch's derivation (not the scan),
// so the node may hand out keys meanwhile; the pool is refilled at the end.
bool RestoreFromPhrase(const SecureString& strPhrase, unsigned int nMinimum, RestoreProgressFn fnProgress,
                       void* pContext, std::string& strReason, int& nFound, int& nDerived);
