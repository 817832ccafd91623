/*
 * Runs one self-test chosen by name, printing a line per check and giving 0 when none failed, else
 * 1. RunSelfTest picks a body and hands it a CSelfTestRun, which counts the failures that Summary
 * turns into the result. Wallet tests run inside RunInTempWallet, which swaps the data directory
 * for a temporary one and loads a wallet there; the others run directly under RunGuarded, so an
 * exception becomes a failure. The wallet bodies work on the global key pool, seed and address
 * book, and the steps of TestWalletHD depend on the state left by the step before. The network
 * test feeds headers to peers without a socket, and the consensus test measures blocks built by
 * MakeSizedConsensusBlock.
 */
#include "app/selftest.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "chain/block.h"
#include "chain/consensus.h"
#include "compat/platform.h"
#include "compat/sync.h"
#include "core/base58.h"
#include "core/format.h"
#include "core/random.h"
#include "core/serialize.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "net/message.h"
#include "net/node.h"
#include "net/protocol.h"
#include "storage/db.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/keystore.h"
#include "wallet/ledger.h"
#include "wallet/recovery.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

const int TEMP_DIR_ATTEMPTS = 100;
// Eight threads of 32 draws make 256 draws, the count the key pool test expects back.
const int DRAW_THREADS = 8;
const int DRAWS_PER_THREAD = 32;
// Children compared between installs of one phrase.
const unsigned int COMPARED_CHILDREN = 5;
const size_t SMALL_BLOCK_BYTES = 100;
// Bytes of output script per filler transaction of a sized block.
const size_t FILLER_SCRIPT_BYTES = 50000;

// The first two published BIP39 English vectors: all-zero entropy and
// sixteen 0x7f bytes.
const char* const PHRASE_A =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* const PHRASE_B = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Used only for the message about an unknown name. RunSelfTest compares names on its own, so a new
// test needs an entry in both places.
const char* const KNOWN_TESTS = "wallet-keypool, wallet-hd, net-message, consensus-limits";

// Counts failed checks; a test body returns nothing and reports through it.
struct CSelfTestRun {
    // Changed without a lock, so checks belong on the test's main thread; workers leave their
    // results for it to judge after the join.
    int nFailures = 0;
    void Expect(bool fCondition, const char* pszText)
    {
        if (!Check(fCondition, pszText))
            nFailures++;
    }
    // For failures whose text is built at run time or that have no condition to test. Unlike
    // Expect it prints nothing on success, since it is called only when something went wrong.
    void Fail(const std::string& strText)
    {
        printf("  FAIL %s\n", strText.c_str());
        nFailures++;
    }
};

typedef std::function<void(CSelfTestRun&)> SelfTestBody;

int Summary(int nFailures)
{
    printf("%s (%d failure%s)\n", nFailures == 0 ? "ALL TESTS PASSED" : "TESTS FAILED", nFailures,
           nFailures == 1 ? "" : "s");
    fflush(stdout);
    return nFailures == 0 ? 0 : 1;
}

// A throw skips the rest of the body but keeps the failures counted so far and adds one, so a test
// that stops halfway cannot pass. Because nothing escapes, the clean-up in RunInTempWallet runs as
// well.
void RunGuarded(const SelfTestBody& body, CSelfTestRun& run)
{
    try {
        body(run);
    } catch (const std::exception& e) {
        run.Fail(std::string("exception: ") + e.what());
    } catch (...) {
        run.Fail("unknown exception");
    }
}

// Runs body with a new wallet in a fresh temporary data directory that is
// removed afterwards, so the user's data directory is never touched (not
// even its log: nothing logs before the directory is switched).
void RunInTempWallet(const SelfTestBody& body, CSelfTestRun& run)
{
    std::string strTempDir, strPreviousDir;
    if (!MakeTempDir(strTempDir)) {
        run.Fail("could not create a temporary data directory");
        return;
    }
    // strSetDataDir is still untouched here, so giving up only has to remove the new directory.
    if (!GetCurrentDir(strPreviousDir) || !SetCurrentDir(strTempDir)) {
        run.Fail("could not move into the temporary data directory");
        RemoveTree(strTempDir);
        return;
    }
    const std::string strSavedDataDir = strSetDataDir;
    // Must come before LoadWallet, which would otherwise work in the user's data directory.
    strSetDataDir = strTempDir;
    printf("  temp datadir: %s\n", strTempDir.c_str());
    RandAddSeed(true);
    RunGuarded(
        [&](CSelfTestRun& runInner) {
            if (!LoadWallet()) {
                runInner.Fail("LoadWallet failed");
                return;
            }
            body(runInner);
        },
        run);
    // Flushed while strSetDataDir still names the temporary directory and before its files are
    // removed.
    DBFlush(true);
    strSetDataDir = strSavedDataDir;
    // The working directory goes back first, because Windows does not remove a directory that is
    // some process's current one.
    SetCurrentDir(strPreviousDir);
    RemoveTree(strTempDir);
}

size_t PoolSize()
{
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    return mapKeyPool.size();
}

// Returns a copy, so callers can walk the keys and take other locks without holding cs_keyPool.
std::vector<std::vector<unsigned char>> PoolKeys()
{
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    std::vector<std::vector<unsigned char>> vKeys;
    for (const auto& item : mapKeyPool)
        vKeys.push_back(item.second);
    return vKeys;
}

void TestWalletKeyPool(CSelfTestRun& run)
{
    TopUpKeyPool();
    run.Expect(PoolSize() == KEY_POOL_SIZE, "TopUpKeyPool fills the pool");
    bool fAllStored = true;
    {
        // PoolKeys has released cs_keyPool by the time cs_mapKeys is taken, so the test never
        // holds both and imposes no lock order.
        const auto vPool = PoolKeys();
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        for (const auto& vchPubKey : vPool)
            fAllStored = fAllStored && mapKeys.count(vchPubKey) != 0;
    }
    run.Expect(fAllStored, "every pooled public key has a stored private key");

    // Guards vDrawn only. It is taken after the draw, so the threads really compete inside
    // GetKeyFromPool instead of queuing here.
    CMutex cs_drawn(ELock::cs_drawn);
    std::vector<std::vector<unsigned char>> vDrawn;
    std::vector<std::thread> vThreads;
    for (int i = 0; i < DRAW_THREADS; i++)
        vThreads.emplace_back([&] {
            for (int j = 0; j < DRAWS_PER_THREAD; j++) {
                std::vector<unsigned char> vchPubKey;
                // An exception leaving a thread function would terminate the process. A failed
                // draw is recorded as an empty key instead, which keeps the total at 256 and fails
                // the check that all draws returned a key.
                try {
                    vchPubKey = GetKeyFromPool();
                } catch (const std::exception&) {
                    vchPubKey.clear();
                }
                std::lock_guard<CMutex> lock(cs_drawn);
                vDrawn.push_back(vchPubKey);
            }
        });
    // After the joins no thread touches vDrawn, so it is read below without the lock.
    for (std::thread& thread : vThreads)
        thread.join();

    bool fAllReturned = vDrawn.size() == static_cast<size_t>(DRAW_THREADS * DRAWS_PER_THREAD);
    bool fAllInFile = true;
    std::set<std::vector<unsigned char>> setDistinct;
    for (const auto& vchPubKey : vDrawn) {
        fAllReturned = fAllReturned && !vchPubKey.empty();
        fAllInFile = fAllInFile && !vchPubKey.empty() && WalletHasPrivateKey(vchPubKey);
        // Empty keys go in too, so a single failed draw can still leave 256 distinct entries;
        // fAllReturned is what catches that case.
        setDistinct.insert(vchPubKey);
    }
    run.Expect(fAllReturned, "all concurrent draws returned a key");
    run.Expect(setDistinct.size() == static_cast<size_t>(DRAW_THREADS * DRAWS_PER_THREAD),
               "concurrent draws never return the same key");
    run.Expect(fAllInFile, "each drawn key was already stored in wallet.dat");
    run.Expect(PoolSize() == KEY_POOL_SIZE, "drawing leaves the key pool topped up");
}

// m/0' ... m/(n-1)' of the installed seed; empty (after a failure line)
// when a derivation fails.
std::vector<std::vector<unsigned char>> DeriveChildren(unsigned int nFirst, unsigned int nCount, CSelfTestRun& run)
{
    std::vector<std::vector<unsigned char>> vKeys;
    // Covers nFirst up to nFirst + nCount - 1: a call with 1 and 3 derives the indices 1, 2 and 3,
    // in that order. One failure drops the keys already derived, so callers get a full list or an
    // empty one.
    for (unsigned int i = nFirst; i < nFirst + nCount; i++) {
        CKey key;
        std::string strReason;
        if (!DeriveHDKey(i, key, strReason)) {
            run.Fail("derivation failed: " + strReason);
            return {};
        }
        vKeys.push_back(key.GetPubKey());
    }
    return vKeys;
}

// The reason for a refusal is dropped; callers see only whether the seed was installed. A success
// replaces the current seed and empties the key pool.
bool InstallPhrase(const char* pszPhrase)
{
    std::string strReason;
    return SetHDSeedFromMnemonic(SecureString(pszPhrase), strReason);
}

unsigned int HDNext()
{
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    return nHDNext;
}

// Both halves are needed to derive children: the 32-byte master key and the 32-byte chain code.
bool HasFullSeed()
{
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    return vchHDMaster.size() == 32 && vchHDChainCode.size() == 32;
}

// Expects a wallet without a seed and with a filled random pool, and leaves PHRASE_A installed for
// the checks that follow. vchPreSeedDefault must be read before the call, since the install
// replaces keyUser.
void CheckPhraseInstall(CSelfTestRun& run, const std::vector<unsigned char>& vchPreSeedDefault)
{
    run.Expect(InstallPhrase(PHRASE_A), "a valid phrase installs a seed");
    run.Expect(HasFullSeed(), "the wallet reports having a seed");
    run.Expect(PoolSize() == 0, "installing a phrase clears the old random key pool");
    // Index 0 went to the default key, so the next free index is 1.
    run.Expect(HDNext() == 1, "installing a phrase reserves one derived default key");

    CKey keyDefault;
    std::string strReason;
    if (!DeriveHDKey(0, keyDefault, strReason)) {
        run.Fail("default derivation failed: " + strReason);
        return;
    }
    const std::vector<unsigned char> vchDefault = keyDefault.GetPubKey();
    run.Expect(keyUser.GetPubKey() == vchDefault, "the default receiving key is derived from the phrase");
    run.Expect(WalletHasPrivateKey(vchDefault), "the derived default key is stored in wallet.dat");
    auto itNew = mapAddressBook.find(PubKeyToAddress(vchDefault));
    run.Expect(itNew != mapAddressBook.end() && itNew->second == LABEL_YOUR_ADDRESS,
               "the visible address stops being the pre-seed one");
    auto itOld = mapAddressBook.find(PubKeyToAddress(vchPreSeedDefault));
    run.Expect(itOld != mapAddressBook.end() && itOld->second == LABEL_YOUR_OLD_ADDRESS,
               "the pre-seed address is kept, named apart from the new one");
}

// Needs a seed already in place, or there would be nothing to preserve. The copy is made in its
// own scope so that cs_keyPool is free again while the phrase is tried.
void CheckRefusedPhrase(CSelfTestRun& run)
{
    SecureBytes vchMasterBefore;
    {
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        vchMasterBefore = vchHDMaster;
    }
    run.Expect(!InstallPhrase("not a mnemonic at all"), "an invalid phrase is refused");
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    run.Expect(vchHDMaster == vchMasterBefore, "a refused phrase leaves the existing seed alone");
}

// Relies on PHRASE_A being installed on entry and leaves PHRASE_B behind.
void CheckDeterminism(CSelfTestRun& run)
{
    auto vFirst = DeriveChildren(0, COMPARED_CHILDREN, run);
    InstallPhrase(PHRASE_A);
    auto vAgain = DeriveChildren(0, COMPARED_CHILDREN, run);
    // The test for empty matters: two failed derivations both give an empty list and would compare
    // equal.
    run.Expect(!vFirst.empty() && vFirst == vAgain, "the same phrase derives the same keys in the same order");
    InstallPhrase(PHRASE_B);
    auto vOther = DeriveChildren(0, COMPARED_CHILDREN, run);
    run.Expect(!vOther.empty() && vOther != vFirst, "a different phrase derives different keys");
    std::set<std::vector<unsigned char>> setDistinct(vFirst.begin(), vFirst.end());
    run.Expect(!vFirst.empty() && setDistinct.size() == vFirst.size(), "consecutive indices give distinct keys");
}

void CheckDerivedPool(CSelfTestRun& run)
{
    // Brings back the phrase after CheckDeterminism and empties the pool, so that the top-up has
    // to derive all KEY_POOL_SIZE keys and the counter moves by exactly that many.
    InstallPhrase(PHRASE_A);
    const unsigned int nBefore = HDNext();
    TopUpKeyPool();
    run.Expect(PoolSize() == KEY_POOL_SIZE, "the derived pool fills");
    run.Expect(HDNext() == nBefore + KEY_POOL_SIZE, "the derivation counter advances once per pooled key");
    const auto vPool = PoolKeys();
    bool fAllStored = true;
    for (const auto& vchPubKey : vPool)
        fAllStored = fAllStored && WalletHasPrivateKey(vchPubKey);
    run.Expect(fAllStored, "every derived pooled key is stored in wallet.dat");
    // Derives the same range of indices independently of the pool. With nBefore at 1 these are the
    // children 1 to KEY_POOL_SIZE, and a pooled key outside the set did not come from the seed.
    auto vChildren = DeriveChildren(nBefore, KEY_POOL_SIZE, run);
    std::set<std::vector<unsigned char>> setChildren(vChildren.begin(), vChildren.end());
    // Starts false for an empty pool, which the loop would otherwise let through.
    bool fAllDerived = !vPool.empty();
    for (const auto& vchPubKey : vPool)
        fAllDerived = fAllDerived && setChildren.count(vchPubKey) != 0;
    run.Expect(fAllDerived, "every pooled key came from the seed, not from chance");
}

// A hand-made wallet transaction paying nValue to vchPubKey.
CWalletTx MakePayment(const std::vector<unsigned char>& vchPubKey, int64 nValue, bool fCoinbase)
{
    // Gives every payment its own input script, and so its own hash; without it two payments of
    // the same value to the same key would be one transaction to the wallet. This matters most for
    // coinbases, whose previous output is always null.
    static unsigned int nNonce = 0;
    CWalletTx wtx;
    // The increment happens here, before the next line reads nNonce: the first payment has 1 in
    // its script and, unless it is a coinbase, spends output 0 of transaction 1.
    CScript scriptSig = CScript() << uint256(static_cast<uint64>(++nNonce));
    wtx.vin.emplace_back(fCoinbase ? COutPoint() : COutPoint(uint256(static_cast<uint64>(nNonce)), 0), scriptSig);
    wtx.vout.emplace_back(nValue, CScript() << vchPubKey << OP_CHECKSIG);
    return wtx;
}

void CheckRecoveryAudit(CSelfTestRun& run, const std::vector<unsigned char>& vchPreSeedDefault)
{
    CKey keyDerived;
    std::string strReason;
    // Index 0 is the default key, so 1 is the first child after it. The seed of PHRASE_A left by
    // CheckDerivedPool must still be installed.
    if (!DeriveHDKey(1, keyDerived, strReason)) {
        run.Fail("default derivation failed: " + strReason);
        return;
    }
    // The amounts differ so that a payment put in the wrong group shows: the pre-seed key gets 5
    // spendable and 11 as a coinbase, the derived key gets 7. Counting the coinbase as spendable
    // would give 16 instead of 5.
    AddToWallet(MakePayment(vchPreSeedDefault, 5 * UNITS_PER_COIN, false));
    AddToWallet(MakePayment(keyDerived.GetPubKey(), 7 * UNITS_PER_COIN, false));
    AddToWallet(MakePayment(vchPreSeedDefault, 11 * UNITS_PER_COIN, true));

    const CWalletRecoveryAudit audit = GetWalletRecoveryAudit();
    if (!audit.fDerivationComplete)
        run.Fail("audit derivation failed: " + audit.strMessage);
    run.Expect(audit.fHasSeed, "the recovery audit reports the phrase");
    run.Expect(audit.nWalletOnlySpendable == 5 * UNITS_PER_COIN, "the recovery audit finds wallet.dat-only balance");
    run.Expect(audit.nPhraseBackedSpendable == 7 * UNITS_PER_COIN, "the recovery audit finds phrase-backed balance");
    // The pre-seed key received two payments, but the coinbase is counted apart as immature, which
    // leaves one here.
    run.Expect(audit.nWalletOnlyTx == 1 && audit.nPhraseBackedTx == 1,
               "the recovery audit counts legacy and phrase-backed transactions");
    run.Expect(audit.nWalletOnlyImmature == 11 * UNITS_PER_COIN,
               "the recovery audit finds wallet.dat-only immature mining rewards");
    run.Expect(audit.nWalletOnlyImmatureTx == 1, "the recovery audit counts wallet.dat-only immature mining rewards");
}

// The order is fixed. The pre-seed key is saved before the first install, the refused phrase needs
// an existing seed, and the audit needs both the old key and PHRASE_A in place.
void TestWalletHD(CSelfTestRun& run)
{
    TopUpKeyPool();
    run.Expect(PoolSize() == KEY_POOL_SIZE && !HaveHDSeed(), "a wallet can start with a random key pool");
    const std::vector<unsigned char> vchPreSeedDefault = keyUser.GetPubKey();
    CheckPhraseInstall(run, vchPreSeedDefault);
    CheckRefusedPhrase(run);
    CheckDeterminism(run);
    CheckDerivedPool(run);
    CheckRecoveryAudit(run, vchPreSeedDefault);
}

void TestConsensusLimits(CSelfTestRun& run)
{
    run.Expect(BLOCK_BYTES_CAP == 1000000, "the consensus block-size cap is 1 MB");
    run.Expect(BLOCK_BYTES_CAP < MAX_DECODE_LENGTH, "the block cap is tighter than the serializer cap");

    // Adds up the transactions alone; the checks below add 80 for the block header. WithinLimit
    // measures the serialized block as a whole instead, so the two sizes are reached separately.
    auto TransactionBytes = [](const CBlock& block) {
        size_t nBytes = 0;
        for (const CTransaction& tx : block.vtx)
            nBytes += GetSerializeSize(tx, SERIAL_NET);
        return nBytes;
    };
    // The rule itself: the whole block, as sent, within the cap.
    auto WithinLimit = [](const CBlock& block) {
        return !block.vtx.empty() && GetSerializeSize(block, SERIAL_NET) <= BLOCK_BYTES_CAP;
    };
    const CBlock blockSmall = MakeSizedConsensusBlock(SMALL_BLOCK_BYTES);
    run.Expect(!blockSmall.vtx.empty() && TransactionBytes(blockSmall) + 80 <= BLOCK_BYTES_CAP &&
                   WithinLimit(blockSmall),
               "a small block is within the consensus size limit");
    // The transactions alone reach the cap, because the builder stops only at nBytes or more, so
    // the header is enough to push the block over it.
    const CBlock blockLarge = MakeSizedConsensusBlock(BLOCK_BYTES_CAP);
    const size_t nLargeBytes = TransactionBytes(blockLarge) + 80;
    run.Expect(nLargeBytes > BLOCK_BYTES_CAP && nLargeBytes < MAX_DECODE_LENGTH,
               "the test block sits between 1 MB and the old 32 MB cap");
    run.Expect(!WithinLimit(blockLarge), "a block above 1 MB is outside the consensus size limit");
}

// The peer message loop is not in this build: the test says so and fails.
// A peer object for the loopback address with no socket: the bytes a test
// puts into its receive buffer are what the message loop sees.
std::unique_ptr<CNode> MakeLoopbackPeer()
{
    return std::make_unique<CNode>(INVALID_SOCKET, CAddress(htonl(INADDR_LOOPBACK), htons(REGTEST_DEFAULT_PORT)), true);
}

// Writes a header and no payload. nSize is only what the header claims, so 0 makes a complete
// message and anything larger an incomplete one.
void AppendHeader(CNode& node, const char* pszCommand, unsigned int nSize)
{
    node.vRecvBuf << CMessageHeader(pszCommand, nSize);
}

// Holds the buffer's lock around ProcessMessages, which does not get it from its other callers
// here: tests go through this function.
bool ProcessLocked(CNode& node)
{
    std::lock_guard<CCriticalSection> lock(node.cs_vRecvBuf);
    return ProcessMessages(&node);
}

void TestNetMessage(CSelfTestRun& run)
{
    std::unique_ptr<CNode> pnode = MakeLoopbackPeer();
    AppendHeader(*pnode, "ping", 0);
    run.Expect(ProcessLocked(*pnode), "a complete empty message processes");
    run.Expect(pnode->vRecvBuf.empty(), "a complete message is consumed");
    run.Expect(!pnode->fCloseRequested, "a valid ping does not disconnect the peer");

    // A new peer for each scenario, so neither buffered bytes nor fCloseRequested carry over from
    // the last one.
    pnode = MakeLoopbackPeer();
    AppendHeader(*pnode, "block", 1000);
    run.Expect(ProcessLocked(*pnode), "an incomplete message returns cleanly");
    run.Expect(pnode->vRecvBuf.size() == CMessageHeader::HEADER_SIZE, "an incomplete message keeps one header in the buffer");
    run.Expect(pnode->nIncompleteSince != 0, "an incomplete message starts a timeout clock");
    run.Expect(!pnode->fCloseRequested, "a fresh incomplete message does not disconnect immediately");

    // Moves the start of the wait 121 seconds back instead of sleeping. The header from the
    // previous step is still buffered, so the next call sees the same incomplete message, now old.
    pnode->nIncompleteSince = GetTime() - 121;
    ProcessLocked(*pnode);
    run.Expect(pnode->fCloseRequested, "a stale incomplete message disconnects the peer");

    pnode = MakeLoopbackPeer();
    // One byte over the largest payload. No payload follows, so the peer has to be dropped on the
    // header alone.
    AppendHeader(*pnode, "block", MAX_MESSAGE_PAYLOAD + 1);
    ProcessLocked(*pnode);
    run.Expect(pnode->fCloseRequested, "an oversized message header disconnects the peer");
}

} // namespace

// Hands the condition back so that the caller can count failures. The flush keeps the finished
// checks visible if a later one crashes the process.
bool Check(bool fCondition, const char* pszText)
{
    printf("  %s %s\n", fCondition ? "ok  " : "FAIL", pszText);
    fflush(stdout);
    return fCondition;
}

bool MakeTempDir(std::string& strPath)
{
    for (int nAttempt = 0; nAttempt < TEMP_DIR_ATTEMPTS; nAttempt++) {
        // The process id and time separate runs, and the attempt number gives each retry a new
        // name. No separator is added, so GetTempDirectory has to end its result with one. strPath
        // is set only on success.
        std::string strTry = strprintf("%smarrowin-selftest-%lu-%lld-%d", GetTempDirectory().c_str(),
                                       GetCurrentProcessId(), static_cast<long long>(GetTime()), nAttempt);
        // mkdir fails on an existing name, so a directory planted there is
        // never used.
        if (MakeDirectory(strTry)) {
            strPath = strTry;
            return true;
        }
    }
    return false;
}

// Builds a coinbase and then fillers until the transactions take at least nBytes; the header is
// not counted. A size the coinbase already reaches gives a block with the coinbase alone.
CBlock MakeSizedConsensusBlock(size_t nBytes)
{
    CBlock block;
    CTransaction txCoinbase;
    txCoinbase.vin.emplace_back(COutPoint(), CScript() << OP_0 << OP_0);
    txCoinbase.vout.emplace_back(50 * UNITS_PER_COIN, CScript() << OP_TRUE);
    block.vtx.push_back(txCoinbase);
    size_t nHave = GetSerializeSize(txCoinbase, SERIAL_NET);
    unsigned int nFiller = 0;
    while (nHave < nBytes) {
        CTransaction tx;
        // Each filler spends a different made-up output, so no two have the same hash.
        tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64>(++nFiller)), 0), CScript() << OP_TRUE);
        // The loop condition keeps nBytes - nHave above zero. For 1000000 bytes, 19 fillers carry
        // 50000 bytes of script and the twentieth only what is still lacking; its own framing then
        // takes the total slightly past nBytes.
        const size_t nScript = std::min(FILLER_SCRIPT_BYTES, nBytes - nHave);
        tx.vout.emplace_back(0, CScript() << std::vector<unsigned char>(nScript, 0x6a));
        nHave += GetSerializeSize(tx, SERIAL_NET);
        block.vtx.push_back(tx);
    }
    // Comes last, as the root depends on every transaction in the block.
    block.hashMerkleRoot = block.BuildMerkleTree();
    return block;
}

// Asks the wallet database and not mapKeys, so it shows that a key was stored and not merely held
// in memory. It tests only that the record exists, and reads no key.
bool WalletHasPrivateKey(const std::vector<unsigned char>& vchPubKey)
{
    return CWalletDB("r").Exists(std::make_pair(std::string("key"), vchPubKey));
}

// An unknown name gives 1, like a failed test, but without a summary line.
int RunSelfTest(const std::string& strName)
{
    SelfTestBody body;
    // Set for bodies that need a loaded wallet. Leaving it out for such a test would run it
    // without the temporary data directory.
    bool fWallet = false;
    if (strName == "wallet-keypool") {
        body = TestWalletKeyPool;
        fWallet = true;
    } else if (strName == "wallet-hd") {
        body = TestWalletHD;
        fWallet = true;
    } else if (strName == "consensus-limits") {
        body = TestConsensusLimits;
    } else if (strName == "net-message") {
        body = TestNetMessage;
    } else {
        printf("Unknown self-test '%s'\n", strName.c_str());
        printf("Known self-tests: %s\n", KNOWN_TESTS);
        return 1;
    }
    printf("%s self-test\n", strName.c_str());
    CSelfTestRun run;
    if (fWallet)
        RunInTempWallet(body, run);
    else
        RunGuarded(body, run);
    return Summary(run.nFailures);
}
