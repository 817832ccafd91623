#include "chain/chainload.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "chain/block.h"
#include "chain/blockconnect.h"
#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/pow.h"
#include "core/bignum.h"
#include "core/log.h"
#include "core/money.h"
#include "core/settings.h"

CBlockIndex* pindexBadChainFork = nullptr;

namespace {

const char* const GENESIS_TEXT = "Marrowin 24/Jul/2026 Fair launch: one CPU one vote, no premine";
// The genesis output's public key, as a number whose little-endian bytes are
// the 65-byte key (04, X, Y). Nobody spends this output.
const char* const GENESIS_PUBKEY = "0x127c5f4fd1b7a1cfaf7ce80c2d8d0103ff4332a1bf0dddb024ec42107a1765c07e9b94a9f211c8be"
                                   "c0c3f5ec0c6f6acd4aac0bf2f9a9ce703e3d15ba17480e7c04";
const unsigned int GENESIS_SEARCH_START = 3141;


// The genesis constants are consensus: a block that does not match them
// means they were not produced from this block, and the node must not run.
void CheckGenesisConstant(bool fHolds, const char* pszCondition)
{
    if (fHolds)
        return;
    fprintf(stderr, "Assertion failed: %s\n", pszCondition);
    OutputDebugStringF("Assertion failed: %s\n", pszCondition);
    abort();
}

// Counts the nonce up from GENESIS_SEARCH_START until the header meets its
// target, logging the result in the form the constants are copied from.
void SearchGenesisNonce(CBlock& block)
{
    OutputDebugStringF("Mining Marrowin genesis block (RandomX)...\n");
    block.nNonce = GENESIS_SEARCH_START;
    uint256 hashPoW;
    while (!CheckProofOfWork(hashPoW = block.GetPoWHash(), block.nBits)) {
        if (block.nNonce % 1024 == 0)
            OutputDebugStringF("nonce %u\r", block.nNonce);
        if (++block.nNonce == 0) {
            OutputDebugStringF("nonce overflow, incrementing nTime\n");
            block.nTime++;
        }
    }
    OutputDebugStringF("\n=== MARROWIN GENESIS (RandomX) FOUND ===\n");
    OutputDebugStringF("nTime   = %u\n", block.nTime);
    OutputDebugStringF("nNonce  = %u  (0x%08x)\n", block.nNonce, block.nNonce);
    OutputDebugStringF("powhash = %s\n", hashPoW.ToString().c_str());
    OutputDebugStringF("hash    = %s\n", block.GetHash().ToString().c_str());
    OutputDebugStringF("merkle  = %s\n", block.hashMerkleRoot.ToString().c_str());
    OutputDebugStringF("========================================\n");
}

// Positions (file, block) of stored blocks.
typedef std::set<std::pair<unsigned int, unsigned int>> BlockPositionSet;

// Undoes, by position, what the blocks at setBlocks connected: erases the
// transaction records stored in them and frees every output they spent. A
// damaged block cannot be read back to undo it, because its transactions no
// longer hash to the ones that were indexed.
bool DisconnectByPosition(CTxIndexDB& txdb, const BlockPositionSet& setBlocks)
{
    auto InBlocks = [&](const CDiskTxPos& pos) {
        return setBlocks.count(std::make_pair(pos.nFile, pos.nBlockPos)) > 0;
    };
    std::vector<uint256> vErase;
    std::vector<std::pair<uint256, CTxIndex>> vUpdate;
    bool fWalked = txdb.WalkTxIndex([&](const uint256& hash, const CTxIndex& txindex) {
        if (InBlocks(txindex.pos)) {
            vErase.push_back(hash);
            return true;
        }
        CTxIndex txindexFreed = txindex;
        bool fChanged = false;
        for (CDiskTxPos& pos : txindexFreed.vSpentAt) {
            if (!pos.IsNull() && InBlocks(pos)) {
                pos.SetNull();
                fChanged = true;
            }
        }
        if (fChanged)
            vUpdate.emplace_back(hash, txindexFreed);
        return true;
    });
    if (!fWalked)
        return false;
    for (const uint256& hash : vErase)
        if (!txdb.EraseTxIndex(hash))
            return false;
    for (const auto& item : vUpdate)
        if (!txdb.UpdateTxIndex(item.first, item.second))
            return false;
    return true;
}

// Moves the best chain back to pindexBadChainFork and removes every block
// above it (and all built on them) from the index, the block files and
// memory, so that a good copy from a peer is taken as new. On failure nothing
// changes and the node carries on where it was.
void RollBackBadChain()
{
    CBlockIndex* pindexFork = pindexBadChainFork;
    pindexBadChainFork = nullptr;
    OutputDebugStringF("LoadBlockIndex() : *** moving best chain back to height %d, discarding %d block(s)\n",
                       pindexFork->nHeight, nBestHeight - pindexFork->nHeight);

    std::vector<CBlockIndex*> vDisconnect;
    BlockPositionSet setPositions;
    for (CBlockIndex* pindex = pindexBest; pindex && pindex != pindexFork; pindex = pindex->pprev) {
        vDisconnect.push_back(pindex);
        setPositions.emplace(pindex->nFile, pindex->nBlockPos);
    }
    std::vector<CBlockIndex*> vBranch = WithDescendants(vDisconnect);

    try {
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r+");
        if (!ptxdb->TxnBegin())
            throw std::runtime_error("TxnBegin failed");
        if (!DisconnectByPosition(*ptxdb, setPositions))
            throw std::runtime_error("DisconnectBlock failed");
        CDiskBlockIndex diskindexFork(pindexFork);
        diskindexFork.hashSuccessor = 0;
        if (!ptxdb->WriteBlockIndex(diskindexFork))
            throw std::runtime_error("WriteBlockIndex failed");
        if (!EraseBranchRecords(*ptxdb, vBranch))
            throw std::runtime_error("EraseBlockIndex failed");
        if (!ptxdb->WriteHashBestChain(pindexFork->GetBlockHash()))
            throw std::runtime_error("WriteHashBestChain failed");
        if (!ptxdb->TxnCommit())
            throw std::runtime_error("TxnCommit failed");
    } catch (const std::exception& e) {
        if (*e.what())
            OutputDebugStringF("LoadBlockIndex() : rollback failed: %s\n", e.what());
        else
            OutputDebugStringF("LoadBlockIndex() : rollback failed\n");
        OutputDebugStringF("LoadBlockIndex() : *** still on the bad chain at height %d -- back up the data directory and "
                           "report this\n",
                           nBestHeight);
        return;
    }

    pindexFork->pNextOnChain = nullptr;
    SetBestChain(pindexFork);
    ForgetBranch(vBranch);
    OutputDebugStringF("LoadBlockIndex() : now at height %d, will re-download from peers\n", nBestHeight);
}

// Builds mapBlockIndex from the stored records: links parents and main-chain
// successors, finds the genesis block, sums the work of every branch, and
// sets the best chain from "hashBestChain". True on an empty index.
bool ReadBlockIndexRecords(CTxIndexDB& txdb)
{
    bool fWalked = txdb.WalkBlockIndex([](const CDiskBlockIndex& diskindex) {
        uint256 hash = diskindex.GetBlockHash();
        CBlockIndex* pindexNew = InsertBlockIndex(hash);
        pindexNew->pprev = InsertBlockIndex(diskindex.hashPrev);
        pindexNew->pNextOnChain = InsertBlockIndex(diskindex.hashSuccessor);
        pindexNew->nFile = diskindex.nFile;
        pindexNew->nBlockPos = diskindex.nBlockPos;
        pindexNew->nHeight = diskindex.nHeight;
        pindexNew->nVersion = diskindex.nVersion;
        pindexNew->hashMerkleRoot = diskindex.hashMerkleRoot;
        pindexNew->nTime = diskindex.nTime;
        pindexNew->nBits = diskindex.nBits;
        pindexNew->nNonce = diskindex.nNonce;
        if (pindexGenesisBlock == nullptr && hash == hashGenesisBlock)
            pindexGenesisBlock = pindexNew;
        return true;
    });
    if (!fWalked)
        return false;
    ComputeChainWork();

    uint256 hashBest;
    if (!txdb.ReadHashBestChain(hashBest)) {
        if (pindexGenesisBlock == nullptr)
            return true;
        return error("CTxDB::LoadBlockIndex() : hashBestChain not found");
    }
    auto it = mapBlockIndex.find(hashBest);
    if (it == mapBlockIndex.end())
        return error("CTxDB::LoadBlockIndex() : blockindex for hashBestChain not found");
    SetBestChain(it->second.get());
    OutputDebugStringF("LoadBlockIndex(): hashBestChain=%s  height=%d\n", HashPrefix(hashBestChain, 14).c_str(),
                       nBestHeight);
    return true;
}

// One block of the start-up re-check and what became of it.
struct CLoadCheck {
    CBlockIndex* pindex = nullptr;
    bool fRead = false;
    bool fValid = false;
    std::exception_ptr pException; // a record that did not decode
};

// Reads and checks one block on this thread's own RandomX machine (the
// shared one when there is none). The stored header must still hash to the
// entry's own hash.
void RunLoadCheck(CLoadCheck& check, randomx_vm* pvm)
{
    try {
        CBlock block;
        check.fRead = block.ReadFromDisk(check.pindex);
        if (!check.fRead)
            return;
        if (block.GetHash() != check.pindex->GetBlockHash()) {
            error("LoadBlockIndex() : stored block does not match its index entry");
            return;
        }
        // The clock rule was met on arrival; an earlier clock now is no
        // damage.
        if (!block.CheckBlock(false, false))
            return;
        auto header = block.GetHeaderBytes();
        uint256 hashPoW = pvm ? RandomXHashWithVM(pvm, header.data(), header.size()) : block.GetPoWHash();
        check.fValid = CheckProofOfWork(hashPoW, block.nBits);
        if (!check.fValid)
            error("CheckBlock() : RandomX proof-of-work does not match nBits");
    } catch (...) {
        check.pException = std::current_exception();
    }
}

// The checks share out over every core, each thread with its own light
// RandomX machine: the re-check is one RandomX hash per block.
void RunLoadChecks(std::vector<CLoadCheck>& vChecks)
{
    std::atomic<size_t> nNext(0);
    auto work = [&]() {
        MinerVMPtr pvm(RandomXCreateVerifierVM());
        for (size_t i = nNext++; i < vChecks.size(); i = nNext++)
            RunLoadCheck(vChecks[i], pvm.get());
    };
    size_t nThreads = std::min<size_t>(ValidationThreads(), vChecks.size());
    std::vector<std::thread> vThreads;
    for (size_t i = 1; i < nThreads; i++)
        vThreads.emplace_back(work);
    work();
    for (std::thread& thread : vThreads)
        thread.join();
}

bool WriteGenesisBlock()
{
    CBlock block = CreateGenesisBlock();
    if (block.GetHash() != hashGenesisBlock)
        SearchGenesisNonce(block);
    if (hashGenesisBlock != 0) {
        CheckGenesisConstant(block.hashMerkleRoot == hashGenesisMerkleRoot, "block.hashMerkleRoot == hashGenesisMerkleRoot");
        CheckGenesisConstant(block.GetHash() == hashGenesisBlock, "block.GetHash() == hashGenesisBlock");
    }

    unsigned int nFile = 0, nBlockPos = 0;
    if (!block.WriteToDisk(true, nFile, nBlockPos))
        return error("LoadBlockIndex() : writing genesis block to disk failed");
    if (!block.AddToBlockIndex(nFile, nBlockPos))
        return error("LoadBlockIndex() : genesis block not accepted");
    return true;
}

} // namespace

CBlock CreateGenesisBlock()
{
    CTransaction txNew;
    std::string strText(GENESIS_TEXT);
    txNew.vin.emplace_back(COutPoint(), CScript().push_int64(486604799) << CBigNum(4).getvch()
                                            << std::vector<unsigned char>(strText.begin(), strText.end()));
    CBigNum bnPubKey;
    bnPubKey.SetHex(GENESIS_PUBKEY);
    txNew.vout.emplace_back(50 * UNITS_PER_COIN, CScript() << bnPubKey.getvch() << OP_CHECKSIG);

    CBlock block;
    block.vtx.push_back(txNew);
    block.hashPrevBlock = 0;
    block.hashMerkleRoot = block.BuildMerkleTree();
    block.nVersion = 1;
    block.nTime = nGenesisTime;
    block.nBits = nGenesisBits;
    block.nNonce = nGenesisNonce;
    return block;
}

void ComputeChainWork()
{
    std::vector<CBlockIndex*> vByHeight;
    vByHeight.reserve(mapBlockIndex.size());
    for (const auto& item : mapBlockIndex)
        vByHeight.push_back(item.second.get());
    std::sort(vByHeight.begin(), vByHeight.end(),
              [](const CBlockIndex* a, const CBlockIndex* b) { return a->nHeight < b->nHeight; });
    // nBits changes once per retarget window at most: each value is worked
    // out once.
    std::map<unsigned int, uint256> mapWork;
    for (CBlockIndex* pindex : vByHeight) {
        auto it = mapWork.find(pindex->nBits);
        if (it == mapWork.end())
            it = mapWork.emplace(pindex->nBits, GetBlockWork(pindex->nBits)).first;
        pindex->nChainWork = (pindex->pprev ? pindex->pprev->nChainWork : uint256(0)) + it->second;
    }
}

bool VerifyBlocksOnLoad()
{
    const bool fLimited = nCheckBlocksOnLoad > 0;
    std::vector<CLoadCheck> vChecks;
    for (CBlockIndex* pindex = pindexBest;
         pindex && pindex->pprev && (!fLimited || static_cast<int>(vChecks.size()) < nCheckBlocksOnLoad);
         pindex = pindex->pprev) {
        vChecks.emplace_back();
        vChecks.back().pindex = pindex;
    }
    RunLoadChecks(vChecks);

    // The verdicts in walk order, newest first, as a check one block at a
    // time would reach them.
    int nChecked = 0;
    CBlockIndex* pindexFork = nullptr;
    for (const CLoadCheck& check : vChecks) {
        if (check.pException)
            std::rethrow_exception(check.pException);
        if (!check.fRead)
            return error("LoadBlockIndex() : ReadFromDisk failed at height %d", check.pindex->nHeight);
        nChecked++;
        if (!check.fValid) {
            OutputDebugStringF("LoadBlockIndex() : *** bad block at height %d, hash=%s\n", check.pindex->nHeight,
                               HashPrefix(check.pindex->GetBlockHash(), 14).c_str());
            pindexFork = check.pindex->pprev;
        }
    }
    OutputDebugStringF("LoadBlockIndex(): verified %d block(s)\n", nChecked);
    pindexBadChainFork = pindexFork;
    return true;
}

bool LoadBlockIndex(bool fAllowNew)
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    if (!RandomXInit())
        return error("LoadBlockIndex() : RandomXInit failed");

    {
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("cr");
        if (!ReadBlockIndexRecords(*ptxdb))
            return false;
        if (pindexBest && !VerifyBlocksOnLoad())
            return false;
    }

    if (pindexBadChainFork)
        RollBackBadChain();

    if (mapBlockIndex.empty()) {
        if (!fAllowNew)
            return false;
        if (!WriteGenesisBlock())
            return false;
    }
    return true;
}
