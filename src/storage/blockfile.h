// The block files "blkNNNN.dat" in the data directory: append-only sequences
// of records, each the message-start bytes, the block's encoded size (4 bytes)
// and the block encoded with SERIAL_DISK. A block's position is the offset of
// its first header byte, just after the size.
//
// Files are opened and closed per operation; callers hold cs_main, which also
// serialises nCurrentBlockFile.
#pragma once

#include <cstdio>

#include "chain/chainstore.h"

// A file is not appended to once it has reached this size.
static const unsigned int BLOCK_FILE_ROLLOVER = 0x7D000000;

// The file appended to next; starts at 1 every start and moves past full
// files on the first write.
extern unsigned int nCurrentBlockFile;

// Opens "blkNNNN.dat" with pszMode; for reading modes, seeks to nBlockPos
// when it is not 0. Null for the null file number or on failure.
FILE* OpenBlockFile(unsigned int nFile, unsigned int nBlockPos, const char* pszMode);

// The current file, opened for appending and positioned at its end, moving
// to the next number while the current one is full. Null on failure.
FILE* AppendBlockFile(unsigned int& nFileRet);

// Block files plus blkindex.dat (CTxDB): the store the node runs on.
class CBlockFileStore : public CBlockStore
{
public:
    std::unique_ptr<CTxIndexDB> OpenTxIndex(const char* pszMode) override;
    // The record reaches stable storage before this returns, so an index
    // committed afterwards never names a block the file did not get.
    bool WriteBlock(const CBlock& block, bool fWriteTransactions, unsigned int& nFileRet,
                    unsigned int& nBlockPosRet) override;
    bool ReadBlock(CBlock& block, unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions) override;
    bool ReadTransaction(CTransaction& tx, const CDiskTxPos& pos) override;
    bool EraseBlock(unsigned int nFile, unsigned int nBlockPos) override;
};

// Installs the process's CBlockFileStore as the chain's block store.
void InstallBlockFileStore();
