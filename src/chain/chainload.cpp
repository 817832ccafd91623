#include "chain/chainload.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "chain/block.h"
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

std::string Short14(const uint256& hash)
{
    return hash.ToString().substr(0, 14);
}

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

// Moves the best chain back to pindexBadChainFork. On failure nothing
// changes and the node carries on where it was.
void RollBackBadChain()
{
    CBlockIndex* pindexFork = pindexBadChainFork;
    pindexBadChainFork = nullptr;
    OutputDebugStringF("LoadBlockIndex() : *** moving best chain back to height %d, discarding %d block(s)\n",
                       pindexFork->nHeight, nBestHeight - pindexFork->nHeight);

    std::vector<CBlockIndex*> vDisconnect;
    for (CBlockIndex* pindex = pindexBest; pindex && pindex != pindexFork; pindex = pindex->pprev)
        vDisconnect.push_back(pindex);

    try {
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r+");
        if (!ptxdb->TxnBegin())
            throw std::runtime_error("TxnBegin failed");
        for (CBlockIndex* pindex : vDisconnect) {
            CBlock block;
            if (!block.ReadFromDisk(pindex))
                throw std::runtime_error("ReadFromDisk for disconnect failed");
            if (!block.DisconnectBlock(*ptxdb, pindex))
                throw std::runtime_error("DisconnectBlock failed");
        }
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

    for (CBlockIndex* pindex : vDisconnect)
        if (pindex->pprev)
            pindex->pprev->pNextOnChain = nullptr;
    pindexBest = pindexFork;
    nBestHeight = pindexFork->nHeight;
    hashBestChain = pindexFork->GetBlockHash();
    OutputDebugStringF("LoadBlockIndex() : now at height %d, will re-download from peers\n", nBestHeight);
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
    block.nNonce = GENESIS_NONCE;
    return block;
}

bool VerifyBlocksOnLoad()
{
    const bool fLimited = nCheckBlocksOnLoad > 0;
    int nChecked = 0;
    CBlockIndex* pindexFork = nullptr;
    for (CBlockIndex* pindex = pindexBest; pindex && pindex->pprev && (!fLimited || nChecked < nCheckBlocksOnLoad);
         pindex = pindex->pprev) {
        CBlock block;
        if (!block.ReadFromDisk(pindex))
            return error("LoadBlockIndex() : ReadFromDisk failed at height %d", pindex->nHeight);
        nChecked++;
        if (!block.CheckBlock()) {
            OutputDebugStringF("LoadBlockIndex() : *** bad block at height %d, hash=%s\n", pindex->nHeight,
                               Short14(pindex->GetBlockHash()).c_str());
            pindexFork = pindex->pprev;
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
        if (!ptxdb->LoadBlockIndex())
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
