// A block store that fails on demand, for tests of what the chain state does
// when its storage fails part-way: it passes every call through to another
// store and fails the Nth write, commit or read counted from when it is armed.
// Writes are the index's writes and erases and the block files' appends and
// erases; reads are the index's transaction-entry reads and the block files'
// reads.
#pragma once

#include <memory>

#include "chain/chainstore.h"

class CFailingStore : public CBlockStore
{
public:
    explicit CFailingStore(CBlockStore& storeInnerIn) : storeInner(storeInnerIn) {}

    // Fails the nth operation of that kind from now on (1 = the next one),
    // once; 0 disarms. Arming resets that kind's count.
    void FailWrite(int n) { Arm(nWrites, nFailWrite, n); }
    void FailCommit(int n) { Arm(nCommits, nFailCommit, n); }
    void FailRead(int n) { Arm(nReads, nFailRead, n); }
    // Whether an armed failure has happened.
    bool Failed() const { return fFailed; }

    // Counts one operation; false when it is the one to fail.
    bool Write() { return Count(nWrites, nFailWrite); }
    bool Commit() { return Count(nCommits, nFailCommit); }
    bool Read() { return Count(nReads, nFailRead); }

    std::unique_ptr<CTxIndexDB> OpenTxIndex(const char* pszMode) override;
    bool WriteBlock(const CBlock& block, bool fWriteTransactions, unsigned int& nFileRet,
                    unsigned int& nBlockPosRet) override;
    bool ReadBlock(CBlock& block, unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions) override;
    bool ReadTransaction(CTransaction& tx, const CDiskTxPos& pos) override;
    bool EraseBlock(unsigned int nFile, unsigned int nBlockPos) override;

private:
    void Arm(int& nCount, int& nFailAt, int n)
    {
        nCount = 0;
        nFailAt = n;
        fFailed = false;
    }
    bool Count(int& nCount, int& nFailAt)
    {
        if (nFailAt == 0 || ++nCount != nFailAt)
            return true;
        nFailAt = 0;
        fFailed = true;
        return false;
    }

    CBlockStore& storeInner;
    int nWrites = 0, nCommits = 0, nReads = 0;
    int nFailWrite = 0, nFailCommit = 0, nFailRead = 0;
    bool fFailed = false;
};

// Installs a CFailingStore over the current store for the object's lifetime.
class CFailingStoreScope
{
public:
    CFailingStoreScope() : pstoreInner(&GetBlockStore()), store(*pstoreInner) { SetBlockStore(&store); }
    ~CFailingStoreScope() { SetBlockStore(pstoreInner); }
    CFailingStoreScope(const CFailingStoreScope&) = delete;
    CFailingStoreScope& operator=(const CFailingStoreScope&) = delete;

    CFailingStore& Store() { return store; }

private:
    CBlockStore* pstoreInner;
    CFailingStore store;
};
