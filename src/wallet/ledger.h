// The wallet's transactions as a ledger: taking in transactions that pay
// it, the spent flags, the balance, the scan of the chain for keys learned
// late, and re-offering unconfirmed transactions to the pool and peers.
//
// Lock order: cs_main, then cs_mapWallet, then cs_mapTransactions.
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

// The spendable balance: final, unspent, matured transactions' outputs that
// pay the wallet. Takes cs_mapWallet.
int64 GetBalance();

// Whether a scan of the chain can prove which coins the wallet owns; false
// with strReason when the chain is not loaded or only at height 0. Takes
// cs_main.
bool CanScanWalletTransactions(std::string& strReason);

// Walks the main chain from pindexStart, taking in every transaction that
// pays the wallet; returns how many were added or updated. Takes cs_main.
int ScanForWalletTransactions(const CBlockIndex* pindexStart);

// Offers every unconfirmed, non-coinbase wallet transaction to the memory
// pool again (start-up), but none that spends an output the chain has spent
// already. Takes cs_main and cs_mapWallet.
void ReacceptWalletTransactions();

// Rebroadcasts unconfirmed wallet transactions, at most once per 600 s,
// oldest first. Called on a new best block, with cs_main held.
void RelayWalletTransactions();

// Whether input txin spends an output of the wallet, and that output's
// value (0 when not). Take cs_mapWallet.
bool IsMine(const CTxIn& txin);
int64 GetDebit(const CTxIn& txin);
