// Sending money: choosing which of the wallet's coins to spend, building and
// signing the transaction with its fee and change, recording what it spends,
// and handing it to the memory pool and peers.
//
// A coin is a whole wallet transaction: every output of it that pays the
// wallet is spent together, and fOutputsSpent marks the whole transaction.
//
// Takes cs_main, cs_mapWallet, cs_keyPool (for a derived change key) and
// cs_mapKeys, and cs_mapTransactions inside the memory-pool call, in the order
// of compat/lockorder.h.
#pragma once

#include <vector>

#include "chain/script.h"
#include "wallet/wallettx.h"

// Searches, this many times at most, random subsets of the smaller coins for
// the one that overshoots the target least.
static const int COIN_SELECTION_ROUNDS = 1000;
// A spent transaction with fewer confirmations brings its own inputs'
// transactions along, for a receiver that has not seen them.
static const int SUPPORTING_TX_DEPTH = 3;

// The fee a signed transaction of nBytes must pay: nothing below 10,000
// bytes, else 0.01 coin per started kilobyte.
int64 GetMinimumFee(size_t nBytes);

// Picks coins worth at least nTarget among the confirmed ones and the
// wallet's own unconfirmed transactions (fCreatedHere), never a conflicted
// one: a coin worth exactly that at once, else the subset of smaller coins
// that overshoots least, or the lowest larger coin when it overshoots no
// more. vCoinsRet is in the order the coins were chosen and points into
// mapWallet: valid while the caller holds cs_mapWallet. False when the
// wallet cannot cover nTarget. Takes cs_main and cs_mapWallet.
bool SelectCoins(int64 nTarget, std::vector<const CWalletTx*>& vCoinsRet);

// Builds and signs wtxNew, marked created here, paying nValue to
// scriptPubKey (pay-to-key-hash or pay-to-public-key only), with a fee of at
// least nTransactionFee and the minimum fee, and change back to the wallet:
// to the next key of the recovery seed when there is one (each build takes
// a new one), else to the first chosen coin's own key. nFeeRequiredRet is the minimum fee that forced
// a rebuild (0 when none). False, changing nothing but the seed's counter,
// when the amount is not positive or above the money cap, the coins cannot cover
// it, a key cannot be had or an input signed, or the transaction would not
// fit a block. Takes cs_main and cs_mapWallet.
bool CreateTransaction(const CScript& scriptPubKey, int64 nValue, CWalletTx& wtxNew, int64& nFeeRequiredRet);

// Records a new transaction and the spent flags of the coins it spends, all
// in one database transaction, memory after it commits. False, with nothing
// changed, when wallet.dat could not take it. Takes cs_main and
// cs_mapWallet.
bool CommitTransactionSpent(const CWalletTx& wtxNew);

// CreateTransaction, CommitTransactionSpent, the memory pool and relay; a
// transaction the pool refuses is rolled back (RollbackTransactionSpent).
// False with the reason logged.
// Takes cs_main.
bool SendMoney(const CScript& scriptPubKey, int64 nValue, CWalletTx& wtxNew);
