// Loading the chain at start-up: the block index from its file, a fresh look
// at the newest blocks, a step back below any that no longer pass their
// checks, and the genesis block on a fresh data directory. Runs once on the
// main thread before any other thread starts; it takes cs_main itself.
#pragma once

class CBlock;
class CBlockIndex;

// The block to fall back to when the verification pass found a bad block;
// null otherwise. Guarded by cs_main.
extern CBlockIndex* pindexBadChainFork;

// RandomX first, then the index and the verification pass, the rollback of
// a bad tip (which removes the bad blocks and everything built on them), and
// the genesis block when the index is empty (only with fAllowNew). False
// when the node cannot start (logged); a damaged index record throws
// stream_failure, and a database that cannot be opened throws
// std::runtime_error.
bool LoadBlockIndex(bool fAllowNew = true);

// Sums the work of every branch into each entry's nChainWork, parents first.
void ComputeChainWork();

// The verification pass after the index is read: re-reads and re-checks the
// newest nCheckBlocksOnLoad blocks of the best chain (all of them when it is
// 0 or less; never the genesis block), on every core, and sets
// pindexBadChainFork below the oldest bad one. A block is bad when it fails
// CheckBlock (all but the clock rule, which it met on arrival) or its stored
// header no longer hashes to its entry. False only
// when a block cannot be read; a record that does not decode throws
// stream_failure.
bool VerifyBlocksOnLoad();

// The genesis block of the selected chain, exactly as its constants say.
CBlock CreateGenesisBlock();
