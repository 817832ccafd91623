#include "common/attackchain.h"

#include <filesystem>
#include <mutex>

#include "chain/chainload.h"
#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "chain/consensus.h"
#include "common/nextblock.h"
#include "chain/pow.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "storage/blockfile.h"
#include "storage/db.h"

const int64 CAttackChain::SIGHASH_OUTPUT_VALUE = 100000;
const int64 CAttackChain::FLOOD_OUTPUT_VALUE = 4000000;
const int64 CAttackChain::CHILD_FEE = 10000;

namespace {

// Checks per sighash output: 100 OP_CHECKSIGVERIFY and one OP_CHECKSIG, 201
// operations with the OP_2DUPs, the most one script may run.
const int SIGHASH_REPEATS = 100;
// Blocks below the first spendable coinbase.
const int MATURE_HEIGHT = REWARD_MATURITY_DEPTH;
// What a transaction holds besides its outputs when it has one input with
// one signature: version, counts, outpoint, script, sequence, lock time.
const size_t ONE_INPUT_OVERHEAD = 4 + 1 + 36 + 1 + 74 + 4 + 3 + 4;

// Signs input nIn of tx against scriptCode: the unlocking script is the one
// push of the signature.
bool SignInput(CTransaction& tx, unsigned int nIn, const CScript& scriptCode, const CKey& key, int nHashType)
{
    uint256 hash = SignatureHash(scriptCode, tx, nIn, nHashType);
    std::vector<unsigned char> vchSig;
    if (!key.Sign(hash, vchSig))
        return false;
    vchSig.push_back(static_cast<unsigned char>(nHashType));
    tx.vin[nIn].scriptSig = CScript() << vchSig;
    return true;
}

std::string StrHeight(int nHeight)
{
    return " at height " + std::to_string(nHeight);
}

} // namespace

CAttackChain::CAttackChain() = default;
CAttackChain::~CAttackChain() = default;

bool CAttackChain::Build(std::string& strError)
{
    if (pTemplate) {
        strError = "already built";
        return false;
    }
    pTemplate = std::make_unique<CTempDir>();
    const std::string strChainDir = pTemplate->File("regtest");
    std::error_code ec;
    std::filesystem::create_directory(strChainDir, ec);
    if (ec) {
        strError = "cannot create " + strChainDir + ": " + ec.message();
        return false;
    }

    const std::string strSavedDataDir = strSetDataDir;
    // This process reads the data directory as given: the node, started
    // with /regtest, looks in its regtest folder.
    strSetDataDir = strChainDir;
    SelectChainParams(true);
    InstallBlockFileStore();
    nCurrentBlockFile = 1;
    // Every block's time then lies in the past of this clock.
    SetMockTime(nGenesisTime + 1000000);
    key.MakeNewKey();
    keyOther.MakeNewKey();
    scriptPayToKey = CScript() << key.GetPubKey() << OP_CHECKSIG;
    scriptSigHash = CScript() << key.GetPubKey();
    for (int i = 0; i < SIGHASH_REPEATS; i++)
        scriptSigHash << OP_2DUP << OP_CHECKSIGVERIFY;
    scriptSigHash << OP_CHECKSIG;

    bool fOk = false;
    try {
        fOk = LoadBlockIndex(true) && Mine(strError);
    } catch (const std::exception& e) {
        strError = std::string("exception: ") + e.what();
    }
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        UnloadBlockIndex();
    }
    DBFlush(true);
    SetMockTime(0);
    strSetDataDir = strSavedDataDir;
    // This process's own log lines must not pass for the node's.
    std::filesystem::remove(strChainDir + "/debug.log", ec);
    if (!fOk && strError.empty())
        strError = "LoadBlockIndex failed";
    return fOk;
}

CBlock CAttackChain::MakeBlock(const std::vector<CTransaction>& vtx) const
{
    return MakeNextBlock(pindexBest, vtx, scriptPayToKey);
}

bool CAttackChain::Extend(const std::vector<CTransaction>& vtx, std::string& strError)
{
    CBlock block = MakeBlock(vtx);
    std::lock_guard<CCriticalSection> lock(cs_main);
    int nHeight = nBestHeight + 1;
    if (!ProcessBlock(nullptr, std::make_unique<CBlock>(block)) || nBestHeight != nHeight) {
        strError = "block refused" + StrHeight(nHeight);
        return false;
    }
    vtxCoinbase.push_back(block.vtx[0]);
    if (nHeight <= MATURE_HEIGHT)
        vHonestBlocks.push_back(block.GetHash());
    return true;
}

bool CAttackChain::Mine(std::string& strError)
{
    vtxCoinbase.clear();
    vtxCoinbase.emplace_back(); // the genesis coinbase is not ours
    while (nBestHeight < MATURE_HEIGHT)
        if (!Extend({}, strError))
            return false;

    // The sighash outputs: a chain of parents, each passing its change on.
    std::vector<CTransaction> vtxParents;
    COutPoint prevout(vtxCoinbase[1].GetHash(), 0);
    int64 nValueIn = vtxCoinbase[1].vout[0].nValue;
    for (unsigned int nParent = 0; nParent < SIGHASH_PARENTS; nParent++) {
        CTransaction tx;
        tx.vin.emplace_back(prevout);
        for (unsigned int i = 0; i < SIGHASH_OUTPUTS_PER_PARENT; i++)
            tx.vout.emplace_back(SIGHASH_OUTPUT_VALUE, scriptSigHash);
        int64 nChange = nValueIn - SIGHASH_OUTPUT_VALUE * SIGHASH_OUTPUTS_PER_PARENT;
        tx.vout.emplace_back(nChange, scriptPayToKey);
        if (!SignInput(tx, 0, scriptPayToKey, key, HASHTYPE_ALL)) {
            strError = "signing failed";
            return false;
        }
        if (!Extend({tx}, strError))
            return false;
        vtxParents.push_back(tx);
        for (unsigned int i = 0; i < SIGHASH_OUTPUTS_PER_PARENT && vSigHashOutputs.size() < SIGHASH_OUTPUTS; i++)
            vSigHashOutputs.emplace_back(tx.GetHash(), i);
        prevout = COutPoint(tx.GetHash(), SIGHASH_OUTPUTS_PER_PARENT);
        nValueIn = nChange;
    }

    // The flood outputs, from the second coinbase.
    txFanOut = CTransaction();
    txFanOut.vin.emplace_back(COutPoint(vtxCoinbase[2].GetHash(), 0));
    for (unsigned int i = 0; i < FLOOD_OUTPUTS; i++)
        txFanOut.vout.emplace_back(FLOOD_OUTPUT_VALUE, scriptPayToKey);
    txFanOut.vout.emplace_back(vtxCoinbase[2].vout[0].nValue - FLOOD_OUTPUT_VALUE * FLOOD_OUTPUTS, scriptPayToKey);
    if (!SignInput(txFanOut, 0, scriptPayToKey, key, HASHTYPE_ALL)) {
        strError = "signing failed";
        return false;
    }
    if (!Extend({txFanOut}, strError))
        return false;

    // What is sent must fail nowhere but where it is meant to: a slip here
    // would make the attacks cheap and the tests prove nothing.
    CTransaction txChild = SigHashChild(SIGHASH_OUTPUTS, 1);
    CTransaction txNewer = NewerVersion(txChild);
    const unsigned int nLast = SIGHASH_OUTPUTS - 1;
    const CTransaction& txFirstParent = vtxParents.front();
    const CTransaction& txLastParent = vtxParents.back();
    if (!VerifySignature(txFirstParent, txChild, 0) || !VerifySignature(txLastParent, txChild, nLast) ||
        !VerifySignature(txFirstParent, txNewer, 0) || !VerifySignature(txFirstParent, txNewer, 1) ||
        !VerifySignature(txFanOut, FloodTx(0, 0, 100000), 0)) {
        strError = "the attack transactions do not verify as intended";
        return false;
    }
    CTransaction txSpendAll;
    for (unsigned int i = 0; i < FLOOD_OUTPUTS; i++)
        txSpendAll.vin.emplace_back(COutPoint(txFanOut.GetHash(), i));
    txSpendAll.vout.emplace_back(FLOOD_OUTPUT_VALUE * FLOOD_OUTPUTS, scriptPayToKey);
    for (unsigned int i = 0; i < FLOOD_OUTPUTS; i++)
        SignInput(txSpendAll, i, scriptPayToKey, i + 1 == FLOOD_OUTPUTS ? keyOther : key, HASHTYPE_ALL);
    if (!VerifySignature(txFanOut, txSpendAll, 0) || VerifySignature(txFanOut, txSpendAll, FLOOD_OUTPUTS - 1)) {
        strError = "the invalid block's transaction does not verify as intended";
        return false;
    }
    nTipHeight = nBestHeight;
    blockInvalid = MakeBlock({txSpendAll});
    return true;
}

CTransaction CAttackChain::SigHashChild(unsigned int nInputs, unsigned int nSequence0) const
{
    std::lock_guard<std::mutex> lock(csKey);
    CTransaction tx;
    nInputs = std::min<unsigned int>(nInputs, vSigHashOutputs.size());
    for (unsigned int i = 0; i < nInputs; i++)
        tx.vin.emplace_back(vSigHashOutputs[i], CScript(), i == 0 ? nSequence0 : 0xffffffff);
    tx.vout.emplace_back(SIGHASH_OUTPUT_VALUE * nInputs - CHILD_FEE, scriptPayToKey);
    for (unsigned int i = 0; i < nInputs; i++) {
        SignInput(tx, i, scriptSigHash, key, HASHTYPE_NONE);
    }
    return tx;
}

CTransaction CAttackChain::NewerVersion(const CTransaction& txChild) const
{
    std::lock_guard<std::mutex> lock(csKey);
    CTransaction tx = txChild;
    tx.vin[0].nSequence++;
    SignInput(tx, 0, scriptSigHash, key, HASHTYPE_NONE);
    return tx;
}

CTransaction CAttackChain::FloodTx(unsigned int nIndex, int64 nFee, size_t nMaxBytes) const
{
    size_t nOutputs = nMaxBytes > ONE_INPUT_OVERHEAD ? (nMaxBytes - ONE_INPUT_OVERHEAD) / 76 : 1;
    while (true) {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(txFanOut.GetHash(), nIndex));
        const int64 nValueOut = FLOOD_OUTPUT_VALUE - nFee;
        const int64 nEach = nValueOut / static_cast<int64>(nOutputs);
        for (size_t i = 0; i < nOutputs; i++)
            tx.vout.emplace_back(nEach, scriptPayToKey);
        tx.vout.back().nValue += nValueOut - nEach * static_cast<int64>(nOutputs);
        {
            std::lock_guard<std::mutex> lock(csKey);
            SignInput(tx, 0, scriptPayToKey, key, HASHTYPE_ALL);
        }
        if (GetSerializeSize(tx, SERIAL_NET) <= nMaxBytes || nOutputs == 1)
            return tx;
        nOutputs--;
    }
}

bool CAttackChain::CopyTo(const std::string& strDir, std::string& strError) const
{
    std::error_code ec;
    std::filesystem::copy(pTemplate->Path(), strDir,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          ec);
    if (ec)
        strError = "copying the template: " + ec.message();
    return !ec;
}
