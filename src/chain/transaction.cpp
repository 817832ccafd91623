/*
 * Renders transactions as text, checks their values and structure without looking up the coins
 * they spend, and measures their size. CheckTransaction applies the same value limits as
 * GetValueOut, but logs and returns false where the latter throws. IsFinal compares against a
 * given height or the global best height, and ReadFromDisk refills the object through the block
 * store.
 */
#include "chain/transaction.h"

#include <set>
#include <stdexcept>

#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/consensus.h"
#include "core/format.h"
#include "core/log.h"
#include "core/memusage.h"
#include "core/money.h"
#include "core/strencodings.h"

std::string COutPoint::ToString() const
{
    return strprintf("COutPoint(%s, %d)", HashPrefix(hash, 6).c_str(), n);
}

std::string CTxIn::ToString() const
{
    std::string str = "CTxIn(" + prevout.ToString();
    // A coinbase has no output to unlock, so its script is shown whole as hex; other scripts are
    // cut to 24 characters.
    if (prevout.IsNull())
        str += strprintf(", coinbase %s", HexStr(scriptSig).c_str());
    else
        str += strprintf(", scriptSig=%s", scriptSig.ToString().substr(0, 24).c_str());
    if (nSequence != static_cast<unsigned int>(-1))
        str += strprintf(", nSequence=%u", nSequence);
    return str + ")";
}

std::string CTxOut::ToString() const
{
    if (scriptPubKey.size() < 6)
        return "CTxOut(error)";
    // The padding keeps the fraction's leading zeros: a remainder of 5000 prints as .00005000.
    return strprintf("CTxOut(nValue=%lld.%08lld, scriptPubKey=%s)", static_cast<long long>(nValue / UNITS_PER_COIN),
                     static_cast<long long>(nValue % UNITS_PER_COIN), scriptPubKey.ToString().substr(0, 24).c_str());
}

std::string CTransaction::ToString() const
{
    std::string str = strprintf("CTransaction(hash=%s, ver=%d, vin.size=%d, vout.size=%d, nLockTime=%u)\n",
                                HashPrefix(GetHash(), 6).c_str(), nVersion, static_cast<int>(vin.size()),
                                static_cast<int>(vout.size()), nLockTime);
    for (const CTxIn& txin : vin)
        str += "    " + txin.ToString() + "\n";
    for (const CTxOut& txout : vout)
        str += "    " + txout.ToString() + "\n";
    return str;
}

int64 CTransaction::GetValueOut() const
{
    int64 nValueOut = 0;
    for (const CTxOut& txout : vout) {
        if (txout.nValue < 0)
            throw std::runtime_error("CTransaction::GetValueOut() : negative value");
        if (txout.nValue > MONEY_SUPPLY_CAP)
            throw std::runtime_error("CTransaction::GetValueOut() : value too high");
        // Both terms are within the cap here, so the sum reaches at most twice the cap before it
        // is tested.
        nValueOut += txout.nValue;
        if (nValueOut > MONEY_SUPPLY_CAP)
            throw std::runtime_error("CTransaction::GetValueOut() : total out of range");
    }
    return nValueOut;
}

bool CTransaction::IsFinal(int nBlockHeight) const
{
    if (nLockTime == 0)
        return true;
    if (nBlockHeight == 0)
        nBlockHeight = nBestHeight;
    // Strictly below: lock time 100 passes at height 101, not at 100. The cast keeps the
    // comparison signed, so a large lock time stays positive and a negative height stays negative.
    if (static_cast<int64>(nLockTime) < nBlockHeight)
        return true;
    for (const CTxIn& txin : vin)
        if (txin.nSequence != static_cast<unsigned int>(-1))
            return false;
    return true;
}

bool CTransaction::CheckTransaction() const
{
    if (vin.empty() || vout.empty())
        return error("CTransaction::CheckTransaction() : vin or vout empty");

    int64 nValueOut = 0;
    for (const CTxOut& txout : vout) {
        if (txout.nValue < 0)
            return error("CTransaction::CheckTransaction() : txout.nValue negative");
        if (txout.nValue > MONEY_SUPPLY_CAP)
            return error("CTransaction::CheckTransaction() : txout.nValue too high");
        nValueOut += txout.nValue;
        if (nValueOut > MONEY_SUPPLY_CAP)
            return error("CTransaction::CheckTransaction() : txout total out of range");
    }

    // A null outpoint beside other inputs does not make a coinbase; it reaches the other branch
    // and is refused.
    if (IsCoinbaseTx()) {
        if (vin[0].scriptSig.size() < 2 || vin[0].scriptSig.size() > 100)
            return error("CTransaction::CheckTransaction() : coinbase script size");
    } else {
        for (const CTxIn& txin : vin)
            if (txin.prevout.IsNull())
                return error("CTransaction::CheckTransaction() : prevout is null");
    }

    // Outpoints (A, 0) and (A, 1) may both be spent, but a second (A, 0) fails to insert.
    std::set<COutPoint> setOutPoints;
    for (const CTxIn& txin : vin)
        if (!setOutPoints.insert(txin.prevout).second)
            return error("CTransaction::CheckTransaction() : duplicate inputs");
    return true;
}

bool CTransaction::ReadFromDisk(const CDiskTxPos& pos)
{
    // Cleared first, so the old contents do not survive a failed read.
    SetNull();
    return GetBlockStore().ReadTransaction(*this, pos);
}

size_t TransactionHeapBytes(const CTransaction& tx)
{
    // Capacity rather than size, since a vector also holds the memory it reserved beyond its
    // elements.
    size_t n = HeapBytes(tx.vin.capacity() * sizeof(CTxIn));
    for (const CTxIn& txin : tx.vin)
        n += HeapBytes(txin.scriptSig.capacity());
    n += HeapBytes(tx.vout.capacity() * sizeof(CTxOut));
    for (const CTxOut& txout : tx.vout)
        n += HeapBytes(txout.scriptPubKey.capacity());
    return n;
}

uint64 UnsignedTxBytes(const CTransaction& tx)
{
    uint64 nBytes = GetSerializeSize(tx, SERIAL_NET);
    // An empty script still takes one length byte, hence the - 1. A 107-byte script removes 1 +
    // 107 - 1 = 107 bytes, a 300-byte one 3 + 300 - 1 = 302, and an empty one nothing.
    for (const CTxIn& txin : tx.vin)
        nBytes -= GetSizeOfCompactSize(txin.scriptSig.size()) + txin.scriptSig.size() - 1;
    return nBytes;
}
