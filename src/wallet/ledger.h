// The wallet's transactions as a ledger: taking in transactions that pay
// it, the spent flags, the balance, the scan of the chain for keys learned
// late, and re-offering unconfirmed transactions to the pool and peers.
//
#pragma once

#include <string>

#include "chain/transaction.h"
#include "wallet/wallettx.h"

class CBlock;
class CBlockIndex;

// Stores a new transaction or merges new chain data into the stored one
// (its block and branch, the created-here and spent flags) and writes it;
// writes nothing when nothing changed. False when the write failed. Takes
// cs_mapWallet.
bool AddToWallet(const CWalletTx& wtxIn);

// Stores tx (with its branch in pblock, when given) if one of its outputs is
// the wallet's or it is known already; true otherwise too. Takes cs_main
// (for the branch) and cs_mapWallet.
bool AddToWalletIfMine(const CTransaction& tx, const CBlock* pblock);

// Drops a transaction and its record. Always true.
bool EraseFromWallet(const uint256& hash);

// Sets fOutputsSpent on entries whose outputs the chain shows spent but the
// wallet did not know (a restored older wallet.dat). Returns the number of
// corrections. Takes cs_main and cs_mapWallet.
int RescanSpentFlags();

// Undoes a send that failed after it was committed: the spent flags of the
// wallet transactions it spends, and the transaction itself, in one database
// transaction, memory after it commits. False, with nothing changed (the
// send stays recorded), when wallet.dat could not take it. Takes cs_main and
// cs_mapWallet.
bool RollbackTransactionSpent(const CTransaction& tx);

// The balance: final, unspent, matured transactions' outputs that pay the
// wallet, unconfirmed incoming payments included, conflicted transactions
// (conflicts.h) left out. Takes cs_main and cs_mapWallet.
int64 GetBalance();

// Whether a scan of the chain can prove which coins the wallet owns; false
// with strReason when the chain is not loaded or only at height 0. Takes
// cs_main.
bool CanScanWalletTransactions(std::string& strReason);

// Walks the main chain from pindexStart, taking in every transaction that
// pays the wallet; returns how many were added or updated. Takes cs_main.
int ScanForWalletTransactions(const CBlockIndex* pindexStart);

// The start-up pass over unconfirmed wallet transactions, after
// RescanSpentFlags and before the node starts, in this order:
//  1. SyncWalletConflicts: those the chain already rules out are marked.
//  2. Every other unconfirmed, non-coinbase one is offered to the memory
//     pool again with its inputs checked, each after the wallet
//     transactions it spends.
//  3. SettleWalletSpendsAtStartup: a send in neither the chain nor the pool
//     now is given up and the coins it held come back.
// RescanSpentFlags goes first because a coin the chain has spent stays
// spent whatever became of the wallet's own spend; the offer goes before the
// settling because only a refilled pool tells a send that can still happen
// from one that cannot. Takes cs_main, cs_mapWallet and cs_mapTransactions.
void ReacceptWalletTransactions();

// Rebroadcasts unconfirmed, unconflicted wallet transactions, at most once
// per 600 s, oldest first. Called on a new best block, with cs_main held.
void RelayWalletTransactions();

// Whether input txin spends an output of the wallet, and that output's
// value (0 when not). Take cs_mapWallet.
bool IsMine(const CTxIn& txin);
int64 GetDebit(const CTxIn& txin);
