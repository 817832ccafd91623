// Wallet transactions that will not happen. A transaction whose input
// another transaction spends, in the memory pool or the main chain, can
// never be mined, nor can anything that spends its outputs; when such a
// parent is a stranger's that the wallet never held, the pool tells which
// transactions it dropped with it (WasDisplaced). The wallet marks such a
// transaction conflicted (ANNOTATION_CONFLICTED, wallettx.h): it leaves the
// balance, is never spent from, relayed or offered to the pool again, and
// the coins it spent become spendable again. A conflicted
// transaction that the main chain holds after all (a reorganisation) is
// confirmed again: the mark goes and the coins it spends are spent again.
//
// Every change (the marks and the spent flags they free or restore) reaches
// wallet.dat in one database transaction, and memory after it commits; when
// the file cannot take it nothing changes and the next check tries again.
// Each payment that did not happen is logged with its hash, amounts and
// addresses.
//
#pragma once

// Examines the wallet's unconfirmed, unconflicted transactions (and the
// conflicted ones a block has named since) against the pool and the chain,
// records what changed, and takes what was marked out of the pool with its
// pool descendants. The chain's handler after a replacement and after every
// new best block. Takes cs_main, cs_mapWallet and cs_mapTransactions.
void SyncWalletConflicts();

// The start-up form, once the wallet's unconfirmed transactions were
// offered to the pool again with their inputs checked: SyncWalletConflicts,
// and besides, every unconfirmed transaction that spends the wallet's coins
// yet is in neither the chain nor the pool is given up too (marked, its
// coins freed), even when the transaction that took its place is unknown
// here (a parent a stranger replaced, forgotten by an older wallet). One
// that spends a coin recorded in a block the chain does not hold is kept,
// and the log says so: a chain still catching up would make every send look
// lost. Takes cs_main, cs_mapWallet and cs_mapTransactions.
void SettleWalletSpendsAtStartup();
