// Where transactions are stored and which of their outputs are spent: the
// records of the transaction index in blkindex.dat.
#pragma once

#include <string>
#include <vector>

#include "core/format.h"
#include "core/serialize.h"

// A transaction's place on disk: block file number, the block's offset in
// it, and the transaction's own offset. Null when nFile is all ones. The
// position (1, 1, 1) marks a transaction that lives in the memory pool.
class CDiskTxPos
{
public:
    unsigned int nFile = static_cast<unsigned int>(-1);
    unsigned int nBlockPos = 0;
    unsigned int nTxPos = 0;

    CDiskTxPos() = default;
    CDiskTxPos(unsigned int nFileIn, unsigned int nBlockPosIn, unsigned int nTxPosIn)
        : nFile(nFileIn), nBlockPos(nBlockPosIn), nTxPos(nTxPosIn) {}

    SERIALIZE_METHODS(CDiskTxPos)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        READWRITE(nFile);
        READWRITE(nBlockPos);
        READWRITE(nTxPos);
    }

    void SetNull()
    {
        nFile = static_cast<unsigned int>(-1);
        nBlockPos = 0;
        nTxPos = 0;
    }
    bool IsNull() const { return nFile == static_cast<unsigned int>(-1); }

    friend bool operator==(const CDiskTxPos& a, const CDiskTxPos& b)
    {
        return a.nFile == b.nFile && a.nBlockPos == b.nBlockPos && a.nTxPos == b.nTxPos;
    }
    friend bool operator!=(const CDiskTxPos& a, const CDiskTxPos& b) { return !(a == b); }

    std::string ToString() const
    {
        if (IsNull())
            return "null";
        return strprintf("(nFile=%d, nBlockPos=%d, nTxPos=%d)", nFile, nBlockPos, nTxPos);
    }
};

// A transaction of the best chain: its position and, per output, the
// position of the transaction that spent it (null while unspent). Stored with
// a leading serialization version except when hashing.
class CTxIndex
{
public:
    CDiskTxPos pos;
    std::vector<CDiskTxPos> vSpentAt;

    CTxIndex() = default;
    CTxIndex(const CDiskTxPos& posIn, unsigned int nOutputs) : pos(posIn), vSpentAt(nOutputs) {}

    SERIALIZE_METHODS(CTxIndex)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        if (!(nType & SERIAL_HASH)) {
            int nVersionStored = nVersion;
            READWRITE(nVersionStored);
        }
        READWRITE(pos);
        READWRITE(vSpentAt);
    }

    void SetNull()
    {
        pos.SetNull();
        vSpentAt.clear();
    }
    bool IsNull() const { return pos.IsNull(); }
};
