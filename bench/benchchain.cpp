/*
 * Points the process-wide data directory, chain parameters, clock and key store at a private
 * chain, then mines and signs on it. The constructor loads no block index; the benchmarks call
 * LoadBlockIndex or write their own records first.
 */
#include "benchchain.h"

#include <memory>
#include <mutex>

#include "chain/chainload.h"
#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "chain/consensus.h"
#include "common/nextblock.h"
#include "chain/pow.h"
#include "core/hash.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "storage/blockfile.h"
#include "storage/db.h"
#include "wallet/keystore.h"
#include "wallet/sign.h"

CBenchChain::CBenchChain()
{
    strSetDataDir = dir.Path();
    SelectChainParams(true);
    InstallBlockFileStore();
    nCurrentBlockFile = 1;
    // Ten million seconds leaves room for CLoadFixture's chain, whose last block is 9,999 * 120 =
    // 1,199,880 seconds after genesis.
    SetMockTime(nGenesisTime + 10000000);
    key.MakeNewKey();
    AddKeyToStore(key);
    scriptPayToKey = CScript() << OP_DUP << OP_HASH160 << Hash160(key.GetPubKey()) << OP_EQUALVERIFY << OP_CHECKSIG;
}

CBenchChain::~CBenchChain()
{
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        UnloadBlockIndex();
    }
    DBFlush(true);
}

CBlock CBenchChain::MakeBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx)
{
    return MakeNextBlock(pprev, vtx, scriptPayToKey);
}

bool CBenchChain::Extend(const std::vector<CTransaction>& vtx)
{
    // Held from reading pindexBest to the end of ProcessBlock, so the tip cannot move while
    // mining. CSpendFixture calls this with cs_main already held, so the lock has to be recursive.
    std::lock_guard<CCriticalSection> lock(cs_main);
    return ProcessBlock(nullptr, std::make_unique<CBlock>(MakeBlock(pindexBest, vtx)));
}

CTransaction CBenchChain::Sign(const CTransaction& txFrom, unsigned int n, const std::vector<int64>& vValues)
{
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(txFrom.GetHash(), n));
    for (int64 nValue : vValues)
        tx.vout.emplace_back(nValue, scriptPayToKey);
    SignSignature(txFrom, tx, 0);
    return tx;
}
