/*
 * Keeps blocks as records in numbered files and finds them again by file number and offset.
 * WriteBlock appends through AppendBlockFile, which moves the shared nCurrentBlockFile past full
 * files; reading and erasing go through OpenBlockFile. The returned file number and position are
 * meaningful only when WriteBlock returns true, after the record has been flushed.
 */
#include "storage/blockfile.h"

#include <cstring>

#include "chain/block.h"
#include "chain/chainparams.h"
#include "compat/platform.h"
#include "core/appdir.h"
#include "core/format.h"
#include "core/handle.h"
#include "core/log.h"
#include "core/streams.h"
#include "storage/txdb.h"

unsigned int nCurrentBlockFile = 1;

FILE* OpenBlockFile(unsigned int nFile, unsigned int nBlockPos, const char* pszMode)
{
    if (nFile == static_cast<unsigned int>(-1))
        return nullptr;
    std::string strPath = PathJoin(GetAppDir(), strprintf("blk%04u.dat", nFile));
    FilePtr file(fopen(strPath.c_str(), pszMode));
    if (!file)
        return nullptr;
    // Append and write modes skip the seek; "rb" and "rb+" take it. A failed seek closes the file
    // through FilePtr, while on success the caller owns the handle.
    if (nBlockPos != 0 && !strchr(pszMode, 'a') && !strchr(pszMode, 'w')) {
        if (fseek(file.get(), nBlockPos, SEEK_SET) != 0)
            return nullptr;
    }
    return file.release();
}

FILE* AppendBlockFile(unsigned int& nFileRet)
{
    nFileRet = 0;
    while (true) {
        FilePtr file(OpenBlockFile(nCurrentBlockFile, 0, "ab"));
        if (!file)
            return nullptr;
        // In append mode the initial position is up to the C library, and both the size test below
        // and the offset WriteBlock records need the real end.
        if (fseek(file.get(), 0, SEEK_END) != 0)
            return nullptr;
        long nEnd = ftell(file.get());
        // The size is tested before the record is added, so a file just under the limit still
        // takes a whole block and may end beyond it.
        if (nEnd >= 0 && static_cast<unsigned long>(nEnd) < BLOCK_FILE_ROLLOVER) {
            nFileRet = nCurrentBlockFile;
            return file.release();
        }
        nCurrentBlockFile++;
    }
}

std::unique_ptr<CTxIndexDB> CBlockFileStore::OpenTxIndex(const char* pszMode)
{
    return std::make_unique<CTxDB>(pszMode);
}

bool CBlockFileStore::WriteBlock(const CBlock& block, bool fWriteTransactions, unsigned int& nFileRet,
                                 unsigned int& nBlockPosRet)
{
    CAutoFile fileout(AppendBlockFile(nFileRet), SERIAL_DISK, VERSION);
    if (fileout.IsNull())
        return error("CBlock::WriteToDisk() : AppendBlockFile failed");
    int nType = fWriteTransactions ? SERIAL_DISK : (SERIAL_DISK | SERIAL_HEADER_ONLY);
    fileout.SetType(nType);
    try {
        // Measured with the same type the stream uses, so the stored size matches the bytes that
        // follow even when only the header is written.
        unsigned int nSize = static_cast<unsigned int>(GetSerializeSize(block, nType));
        fileout.write(reinterpret_cast<const char*>(pchMessageStart), sizeof(pchMessageStart));
        fileout << nSize;

        // Taken between the size and the block, because ReadBlock starts decoding at exactly this
        // offset.
        long nPos = ftell(fileout.get());
        if (nPos < 0)
            return error("CBlock::WriteToDisk() : ftell failed");
        nBlockPosRet = static_cast<unsigned int>(nPos);

        fileout << block;
    } catch (const std::exception& e) {
        return error("CBlock::WriteToDisk() : %s", e.what());
    }
    if (!FileCommit(fileout.get()))
        return error("CBlock::WriteToDisk() : flush to disk failed");
    // The first record of a new file: its directory entry must last too.
    if (nBlockPosRet == sizeof(pchMessageStart) + sizeof(unsigned int) && !DirectoryCommit(GetAppDir()))
        return error("CBlock::WriteToDisk() : flush of the data directory failed");
    return true;
}

bool CBlockFileStore::ReadBlock(CBlock& block, unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions)
{
    CAutoFile filein(OpenBlockFile(nFile, nBlockPos, "rb"), SERIAL_DISK, VERSION);
    if (filein.IsNull())
        return error("CBlock::ReadFromDisk() : OpenBlockFile failed");
    if (!fReadTransactions)
        filein.SetType(SERIAL_DISK | SERIAL_HEADER_ONLY);
    // There is no try block here, unlike in WriteBlock: whatever decoding throws reaches the
    // caller.
    filein >> block;
    return true;
}

bool CBlockFileStore::ReadTransaction(CTransaction& tx, const CDiskTxPos& pos)
{
    CAutoFile filein(OpenBlockFile(pos.nFile, 0, "rb"), SERIAL_DISK, VERSION);
    if (filein.IsNull())
        return error("CTransaction::ReadFromDisk() : OpenBlockFile failed");
    // nTxPos counts from the start of the file, not of the block, so the file is opened at 0 and
    // positioned here.
    if (fseek(filein.get(), pos.nTxPos, SEEK_SET) != 0)
        return error("CTransaction::ReadFromDisk() : fseek failed");
    filein >> tx;
    return true;
}

bool CBlockFileStore::EraseBlock(unsigned int nFile, unsigned int nBlockPos)
{
    // "rb+" overwrites in place; an append mode would write at the end and "wb" would empty the
    // file.
    CAutoFile fileout(OpenBlockFile(nFile, nBlockPos, "rb+"), SERIAL_DISK, VERSION);
    if (fileout.IsNull())
        return error("EraseBlockFromDisk() : OpenBlockFile failed");
    CBlock blockNull;
    blockNull.SetNull();
    try {
        // Only as many bytes as the null block encodes to are replaced; the size before them and
        // the rest of the record stay.
        fileout << blockNull;
    } catch (const std::exception& e) {
        return error("EraseBlockFromDisk() : %s", e.what());
    }
    return FileCommit(fileout.get());
}

void InstallBlockFileStore()
{
    // Static, so the pointer handed over stays valid after this returns, and a repeated call
    // installs the same object.
    static CBlockFileStore store;
    SetBlockStore(&store);
}
