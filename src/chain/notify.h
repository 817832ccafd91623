// Calls from the chain state up into the layers above it: the wallet, the
// peer network and the window. Those layers depend on the chain, not the
// other way round, so each installs its handler here at start-up. A call
// whose handler is not installed does nothing: the node then simply has no
// wallet, peers or window to tell.
//
// Every handler runs on the thread that holds cs_main, with cs_main held;
// it may take the locks that come after cs_main (the wallet's, the memory
// pool's) but must not wait for another thread that needs cs_main.
// AddToWalletIfMine runs for a block's transactions while the block is being
// connected, inside the index transaction: when a later step fails (another
// block of a reorganisation, the commit) the block is not connected after
// all, so a handler must not take a block as final; it learns of the final
// state through the later calls (SyncWalletConflicts, a new best block).
#pragma once

#include <functional>

#include "core/uint256.h"

class CBlock;
class CBlockIndex;
class CNode;
class CTransaction;

struct CChainNotifications {
    // Offers a transaction (of a connected block, or loose when pblock is
    // null) to the wallet.
    std::function<void(const CTransaction& tx, const CBlock* pblock)> AddToWalletIfMine;
    // Wallet transactions may have become conflicted: the memory pool
    // dropped transactions because others spending the same outputs took
    // their place (a replacement, or a connected block), or the best chain
    // changed. The wallet re-checks its unconfirmed transactions.
    std::function<void()> SyncWalletConflicts;
    // The wallet rebroadcasts its unconfirmed transactions (a new best block).
    std::function<void()> RelayWalletTransactions;
    // Announces a transaction to every peer (the wallet's rebroadcasts).
    std::function<void(const CTransaction& tx)> RelayTransaction;
    // Announces a new best block to every peer.
    std::function<void(const uint256& hashBlock)> RelayBlockInventory;
    // Asks pfrom for the blocks from pindexBegin towards hashEnd.
    std::function<void(CNode* pfrom, const CBlockIndex* pindexBegin, const uint256& hashEnd)> PushGetBlocks;
    // Asks the window to redraw.
    std::function<void()> MainFrameRepaint;
    // Logs the wallet's lines for a block in the block-tree dump.
    std::function<void(const CBlock& block)> PrintWalletLines;
};

// The installed handlers. Set at start-up on the main thread, before the
// node's threads run; read under cs_main afterwards.
CChainNotifications& ChainNotifications();
