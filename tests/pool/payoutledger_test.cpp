// The payout ledger against a stand-in wallet: what is owed survives a
// restart, each amount is paid once however a run ends, failures are paid
// later, void blocks pay nothing, and a file the pool did not write is kept
// aside rather than believed.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/tempdir.h"
#include "common/testfiles.h"
#include "core/base58.h"
#include "pool/payoutledger.h"
#include "pool/payoutsplit.h"

namespace {

// Drives CPayoutLedger through Load, Queue and PayDue on a file in a temporary directory, with
// CStandInWallet answering for the wallet. A restart is played by building another ledger on the
// same path, and a crash by putting back an earlier copy of the file while the wallet object lives
// on. Load comes first on every ledger here. Payments are matched between ledger and wallet by an
// identity made from block and address, which is what lets a repeated run be recognised.
std::string AddressNo(unsigned int n)
{
    uint160 hash160;
    hash160 = static_cast<uint64>(n) + 1;
    return Hash160ToAddress(hash160);
}

// The multiplier is odd, so different numbers give different products modulo 2^64 and therefore
// different hashes. BlockNo(0) would be the zero hash; the tests start at 1.
uint256 BlockNo(unsigned int n)
{
    uint256 hash;
    hash = static_cast<uint64>(n) * 0x9e3779b97f4a7c15ULL;
    return hash;
}

// A wallet that records payments by identity, as a real one keeps them in
// its transactions: a payment made survives whatever happens to the ledger.
struct CStandInWallet {
    // Outlives any ledger in a test, which is how a payment can be known here while the ledger's
    // file has no record of it.
    std::map<std::string, int64> mapPaid; // identity → amount
    int nPayCalls = 0;
    bool fRefuse = false;
    std::set<uint256> setOffChain;

    // The three callbacks capture this object, so it must outlive the returned seam. They share
    // its state, so every new seam sees the payments made through earlier ones.
    CPayoutWallet Seam()
    {
        CPayoutWallet wallet;
        wallet.fnAlreadyPaid = [this](const std::string& strIdentity) { return mapPaid.count(strIdentity) != 0; };
        wallet.fnPay = [this](const std::string&, int64 nAmount, const PendingPayout&, const std::string& strIdentity) {
            // Counted before the refusal check, so nPayCalls is the number of attempts, not of
            // successes.
            nPayCalls++;
            if (fRefuse)
                return false;
            mapPaid[strIdentity] = nAmount;
            return true;
        };
        // A block is on the main chain unless a test has put it in setOffChain.
        wallet.fnOnMainChain = [this](const uint256& hash) { return setOffChain.count(hash) == 0; };
        return wallet;
    }
};

// The split of a round of two addresses, 3 : 1, at 2.5 %.
CRoundSplit TwoAddressSplit(int nHeight)
{
    // The fee leaves 4875000000 of a subsidy of 5000000000. Three quarters of that is 3656250000
    // and one quarter 1218750000, the amounts the tests expect.
    return SplitRound(nHeight, {{AddressNo(1), 3}, {AddressNo(2), 1}}, 2.5);
}

// The names come in whatever order readdir gives, so callers must not rely on it. A directory that
// cannot be opened gives an empty list, which the callers' size checks then report.
std::vector<std::string> FilesStartingWith(const std::string& strDir, const std::string& strPrefix)
{
    std::vector<std::string> vFound;
    DIR* pdir = opendir(strDir.c_str());
    if (!pdir)
        return vFound;
    while (const dirent* pent = readdir(pdir))
        if (std::string(pent->d_name).rfind(strPrefix, 0) == 0)
            vFound.push_back(pent->d_name);
    closedir(pdir);
    return vFound;
}

void WriteText(const std::string& strPath, const std::string& strText)
{
    // The stream is a temporary, destroyed at the end of the statement, so the text is written out
    // and the file closed before a ledger opens it.
    std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strText;
}

} // namespace

TEST(PayoutLedger, WhatIsOwedSurvivesARestartInTheFilesForm)
{
    CTempDir dir;
    const std::string strPath = dir.File(POOL_PAYOUTS_FILE);
    {
        CPayoutLedger ledger(strPath);
        // There is no file yet: that is a good load of an empty ledger, not a failure.
        EXPECT_TRUE(ledger.Load());
        EXPECT_TRUE(ledger.Queue(10, BlockNo(1), TwoAddressSplit(10)));
        // The only shares belong to an empty address, so nobody can be paid and the entry has no
        // amounts.
        EXPECT_TRUE(ledger.Queue(11, BlockNo(2), SplitRound(11, {{"", 5}}, 0)));
        // The same block again (a journal played back) changes nothing.
        EXPECT_TRUE(ledger.Queue(10, BlockNo(1), TwoAddressSplit(10)));
    }
    const std::string strText = ReadFileText(strPath);
    // The exact opening pins down the layout: an array, two-space indents and "amounts" as the
    // first key.
    EXPECT_EQ(strText.find("[\n  {\n    \"amounts\": {\n"), 0u) << strText;
    EXPECT_NE(strText.find("\"matureAtHeight\": 110"), std::string::npos);
    EXPECT_NE(strText.find("\"blockHash\": \"" + BlockNo(1).GetHex() + "\""), std::string::npos);

    CPayoutLedger reloaded(strPath);
    EXPECT_TRUE(reloaded.Load());
    const std::vector<PendingPayout> vEntries = reloaded.Entries();
    ASSERT_EQ(vEntries.size(), 2u);
    // Block 10 plus 100 gives 110. Two entries after three calls to Queue show that the repeated
    // block was not added again.
    EXPECT_EQ(vEntries[0].matureAtHeight, 110);
    EXPECT_EQ(vEntries[0].hashBlock, BlockNo(1));
    EXPECT_EQ(vEntries[0].amounts,
              (std::map<std::string, int64>{{AddressNo(1), 3656250000}, {AddressNo(2), 1218750000}}));
    // All forfeited: kept, with nothing to pay, until it matures.
    EXPECT_EQ(vEntries[1].matureAtHeight, 111);
    EXPECT_TRUE(vEntries[1].amounts.empty());
}

TEST(PayoutLedger, EachAmountIsPaidOnceWhenDue)
{
    CTempDir dir;
    CPayoutLedger ledger(dir.File(POOL_PAYOUTS_FILE));
    ledger.Load();
    ledger.Queue(10, BlockNo(1), TwoAddressSplit(10));
    ledger.Queue(11, BlockNo(2), SplitRound(11, {{"", 5}}, 0));
    CStandInWallet wallet;
    // 109 is one block short of maturity, so the wallet is not even asked to pay.
    EXPECT_EQ(ledger.PayDue(109, wallet.Seam()), 0);
    EXPECT_EQ(wallet.nPayCalls, 0);
    EXPECT_EQ(ledger.PayDue(110, wallet.Seam()), 2);
    EXPECT_EQ(wallet.mapPaid.at(PayoutIdentity(BlockNo(1), AddressNo(1))), 3656250000);
    EXPECT_EQ(wallet.mapPaid.at(PayoutIdentity(BlockNo(1), AddressNo(2))), 1218750000);
    // The paid entry is gone. What remains is the empty one, which matures at 111.
    EXPECT_EQ(ledger.Entries().size(), 1u);
    // Later tips pay nothing twice; the empty entry goes when it matures.
    EXPECT_EQ(ledger.PayDue(111, wallet.Seam()), 0);
    EXPECT_EQ(ledger.PayDue(500, wallet.Seam()), 0);
    EXPECT_EQ(wallet.nPayCalls, 2);
    EXPECT_TRUE(ledger.Entries().empty());
    // An empty ledger is written as an empty array; the file is not removed.
    EXPECT_EQ(ReadFileText(dir.File(POOL_PAYOUTS_FILE)), "[]\n");
}

TEST(PayoutLedger, APaymentMadeBeforeACrashIsNotMadeAgain)
{
    CTempDir dir;
    const std::string strPath = dir.File(POOL_PAYOUTS_FILE);
    CStandInWallet wallet;
    {
        CPayoutLedger ledger(strPath);
        ledger.Load();
        ledger.Queue(10, BlockNo(1), TwoAddressSplit(10));
    }
    // The run that pays dies before it records: its file is the one from
    // before the payments, its wallet has them.
    const std::string strBefore = ReadFileText(strPath);
    {
        CPayoutLedger ledger(strPath);
        ledger.Load();
        EXPECT_EQ(ledger.PayDue(110, wallet.Seam()), 2);
    }
    // The wallet keeps both payments while the file again lists them as owed, as after a crash
    // between paying and recording.
    WriteText(strPath, strBefore);
    CPayoutLedger restarted(strPath);
    EXPECT_TRUE(restarted.Load());
    ASSERT_EQ(restarted.Entries().size(), 1u);
    // The result is 2 although nothing is sent: amounts the wallet already knows count as settled.
    // The unchanged nPayCalls below is the proof that no second payment was made.
    EXPECT_EQ(restarted.PayDue(110, wallet.Seam()), 2);
    EXPECT_EQ(wallet.nPayCalls, 2);
    EXPECT_TRUE(restarted.Entries().empty());
}

TEST(PayoutLedger, AFailedPaymentStaysOwedAndAVoidBlockPaysNothing)
{
    CTempDir dir;
    const std::string strPath = dir.File(POOL_PAYOUTS_FILE);
    CPayoutLedger ledger(strPath);
    ledger.Load();
    ledger.Queue(10, BlockNo(1), TwoAddressSplit(10));
    // This block matures at 112, so the first PayDue, at 110, concerns only block 10.
    ledger.Queue(12, BlockNo(2), TwoAddressSplit(12));
    CStandInWallet wallet;
    wallet.fRefuse = true;
    // Refused payments are not counted in the result, and the entry must stay for a later call.
    EXPECT_EQ(ledger.PayDue(110, wallet.Seam()), 0);
    // Still owed, on disk too.
    CPayoutLedger reloaded(strPath);
    reloaded.Load();
    EXPECT_EQ(reloaded.Entries().size(), 2u);
    wallet.fRefuse = false;
    wallet.setOffChain.insert(BlockNo(2));
    // Both entries are due now. The 2 comes from block 10 alone; the entry of the off-chain block
    // is dropped without a payment.
    EXPECT_EQ(ledger.PayDue(112, wallet.Seam()), 2);
    EXPECT_EQ(wallet.mapPaid.size(), 2u);
    EXPECT_EQ(wallet.mapPaid.count(PayoutIdentity(BlockNo(2), AddressNo(1))), 0u);
    EXPECT_TRUE(ledger.Entries().empty());
}

TEST(PayoutLedger, AFileThePoolDidNotWriteIsKeptAsideWhole)
{
    const std::string strHash = BlockNo(1).GetHex();
    const std::string strGood = AddressNo(1);
    // The JSON is put together as text because these are values the ledger would not write itself.
    // The height is a string so that a number too wide for an int can be passed.
    auto fnObject = [&](const std::string& strAmounts, const std::string& strHashText, const std::string& strMature) {
        return "{\"amounts\":{" + strAmounts + "},\"blockHash\":\"" + strHashText + "\",\"matureAtHeight\":" +
               strMature + "}";
    };
    auto fnEntry = [&](const std::string& strAmounts, const std::string& strHashText, const std::string& strMature) {
        return "[" + fnObject(strAmounts, strHashText, strMature) + "]";
    };
    struct Case {
        const char* pszName;
        std::string strText;
    };
    // Several values sit one step past a limit: 999999, 5000000001 and height 99. 4294967396 is
    // 2^32 + 100, which would pass as height 100 if cut to 32 bits. In the last case each amount
    // is allowed alone, but 4000000000 + 1000000001 is one more than the subsidy. One bad entry
    // condemns the whole file, even beside a good one.
    const Case vCases[] = {
        {"not JSON", "[{\"amounts\":"},
        {"not an array", "{}"},
        {"an amount below dust", fnEntry("\"" + strGood + "\":999999", strHash, "110")},
        {"an amount above the subsidy", fnEntry("\"" + strGood + "\":5000000001", strHash, "110")},
        {"an amount as text", fnEntry("\"" + strGood + "\":\"5000000\"", strHash, "110")},
        {"an address that cannot be paid", fnEntry("\"1BadAddress\":5000000", strHash, "110")},
        {"a short block hash", fnEntry("\"" + strGood + "\":5000000", "abcd", "110")},
        {"a height below the first maturity", fnEntry("\"" + strGood + "\":5000000", strHash, "99")},
        {"a height past 32 bits", fnEntry("\"" + strGood + "\":5000000", strHash, "4294967396")},
        {"deep nesting", std::string(100, '[') + std::string(100, ']')},
        {"a good entry and a bad one", "[" + fnObject("\"" + strGood + "\":5000000", strHash, "110") + ",7]"},
        {"one block twice", "[" + fnObject("\"" + strGood + "\":5000000", strHash, "110") + "," +
                                fnObject("\"" + strGood + "\":5000000", strHash, "110") + "]"},
        {"more than the block made",
         fnEntry("\"" + strGood + "\":4000000000,\"" + AddressNo(2) + "\":1000000001", strHash, "110")},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        // A new directory for every case, so the one file set aside must come from this case.
        CTempDir dir;
        const std::string strPath = dir.File(POOL_PAYOUTS_FILE);
        WriteText(strPath, c.strText);
        CPayoutLedger ledger(strPath);
        EXPECT_FALSE(ledger.Load());
        EXPECT_TRUE(ledger.Entries().empty());
        const std::vector<std::string> vAside = FilesStartingWith(dir.Path(), std::string(POOL_PAYOUTS_FILE) + ".invalid-");
        ASSERT_EQ(vAside.size(), 1u);
        // The file set aside must hold the same text as before, so that a person can still work
        // out what was owed.
        EXPECT_EQ(ReadFileText(dir.File(vAside[0])), c.strText);
        // The ledger has started afresh at the usual path, so the next Load finds a valid empty
        // file.
        EXPECT_EQ(ReadFileText(strPath), "[]\n");
    }
    {
        SCOPED_TRACE("a second bad file in the same second keeps the first");
        CTempDir dir;
        const std::string strPath = dir.File(POOL_PAYOUTS_FILE);
        WriteText(strPath, "first");
        CPayoutLedger(strPath).Load();
        WriteText(strPath, "second");
        CPayoutLedger(strPath).Load();
        const std::vector<std::string> vAside = FilesStartingWith(dir.Path(), std::string(POOL_PAYOUTS_FILE) + ".invalid-");
        // Both loads usually fall within the same second, so a name made from the time alone would
        // clash and the second file would replace the first.
        ASSERT_EQ(vAside.size(), 2u);
        // Compared as a set, because the order in which the two names are listed is not fixed.
        std::set<std::string> setTexts;
        for (const std::string& strName : vAside)
            setTexts.insert(ReadFileText(dir.File(strName)));
        EXPECT_EQ(setTexts, (std::set<std::string>{"first", "second"}));
    }
}

TEST(PayoutLedger, AFileThatCannotBeReadFreezesTheLedger)
{
    CTempDir dir;
    const std::string strPath = dir.File(POOL_PAYOUTS_FILE);
    // A directory in the file's place exists but cannot be read as a file, and unlike permission
    // bits this also holds for root.
    ASSERT_EQ(mkdir(strPath.c_str(), 0700), 0);
    CPayoutLedger ledger(strPath);
    EXPECT_FALSE(ledger.Load());
    // What the file holds is unknown, so the ledger takes nothing new: writing its own list could
    // wipe out amounts still owed.
    EXPECT_FALSE(ledger.Queue(10, BlockNo(1), TwoAddressSplit(10)));
    CStandInWallet wallet;
    EXPECT_EQ(ledger.PayDue(500, wallet.Seam()), 0);
    EXPECT_EQ(wallet.nPayCalls, 0);
    struct stat st;
    ASSERT_EQ(stat(strPath.c_str(), &st), 0);
    // Unlike an invalid file, one that cannot be read is neither moved aside nor replaced.
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}
