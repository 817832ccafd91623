// The wallet's safety tools run as a user runs them, on a private test chain
// mined by the node itself: a reward on a key from before the recovery phrase
// (block 1), then rewards on the phrase's keys (blocks 2 and 3).

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <cstring>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "common/testutil.h"
#include "core/format.h"
#include "nodeprocess.h"
#include "wallet/mnemonic.h"

namespace fs = std::filesystem;

namespace {

const std::chrono::seconds TIMEOUT(120);
// Bounds the wait for a block to be logged; TIMEOUT bounds the runs of the tool and a node's
// shutdown after SIGTERM.
const std::chrono::seconds MINING_TIMEOUT(300);
// A valid phrase that no key of the test chain comes from.
const char* const OTHER_PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// What one run of the node left behind. The -1 start is none of the exit codes the tests expect
// (0, 1 and 2), so a result that was not filled in cannot pass for a real one.
struct CToolResult {
    int nExit = -1;
    std::string strOut;
    std::string strErr;
};

// A node run with /regtest keeps its files in a regtest directory below the data directory, so the
// wallet is not at the top of strDir.
std::string WalletFile(const std::string& strDir)
{
    return strDir + "/regtest/wallet.dat";
}

// Runs the node once as a command-line tool on strDir and waits for it to end, so the next run on
// the same directory starts after this one. A non-empty strStdinFile becomes its standard input,
// which "/restorephrase=-" reads. Both streams are copied into the result before dirOut goes out
// of scope.
CToolResult RunTool(const std::string& strDir, const std::vector<std::string>& vExtra,
                    const std::string& strStdinFile = "")
{
    CTempDir dirOut;
    std::vector<std::string> vArgs = {"/regtest", "/datadir=" + strDir, SMALL_CHECK_WINDOW_ARG};
    vArgs.insert(vArgs.end(), vExtra.begin(), vExtra.end());
    CNodeProcess tool(vArgs, dirOut.Path(), "", strStdinFile);
    CToolResult result;
    result.nExit = tool.Wait(TIMEOUT);
    result.strOut = tool.Stdout();
    result.strErr = tool.Stderr();
    return result;
}

// Runs a mining node on strDir until it logs a best block at nHeight.
bool MineTo(const std::string& strDir, int nHeight)
{
    CTempDir dirOut;
    CNodeProcess node({"/regtest", "/datadir=" + strDir, "/nogui", FreePortArg(), "/gen", "/solomine", "/genproclimit=1", "/debug",
                       SMALL_CHECK_WINDOW_ARG},
                      dirOut.Path());
    // The newline belongs to the text looked for: without it, a wait for height=1 would also be
    // met by height=10.
    bool fReached = WaitForText(strDir + "/regtest/debug.log", strprintf("  height=%d\n", nHeight), MINING_TIMEOUT);
    node.Signal(SIGTERM);
    // Wait stands first so that the node is waited for even when the height was not reached; true
    // needs both a clean exit and the height.
    return node.Wait(TIMEOUT) == 0 && fReached;
}

// The key lines of a dump, without the header.
std::set<std::string> KeyLines(const std::string& strDumpFile)
{
    // A set makes two dumps comparable whatever order their keys were written in. Blank lines and
    // lines starting with '#' are left out; the rest are kept whole, with whatever follows the
    // key.
    std::set<std::string> setLines;
    std::istringstream stream(ReadFileText(strDumpFile));
    std::string strLine;
    while (std::getline(stream, strLine))
        if (!strLine.empty() && strLine[0] != '#')
            setLines.insert(strLine);
    return setLines;
}

// Only the nine permission bits are kept: a regular file's mode 0100600 gives 0600. A file that
// cannot be read by stat gives 0, so a check for 0600 fails on a missing file.
mode_t FileMode(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Lets Berkeley DB's own checker judge the file, so the result does not rest on the node's reading
// of its own backup. Exit code 0 means the file's structure is sound.
int RunVerify(const std::string& strFile)
{
    CChildSpawn spawn;
    spawn.vArgv = {"db5.3_verify", "-q", strFile};
    CChildProcess verify(spawn);
    return verify.Wait(TIMEOUT);
}

// The stream is a temporary, destroyed at the end of its statement; that flushes and closes the
// file before the path is handed to another process. Binary mode keeps the bytes as given.
std::string WriteTextFile(const std::string& strPath, const std::string& strText)
{
    std::ofstream(strPath, std::ios::binary) << strText;
    return strPath;
}

// The amount after a label of the audit's output, e.g. "wallet.dat-only
// immature:".
std::string AuditFigure(const std::string& strAudit, const std::string& strLabel)
{
    // Skips the padding after the label and takes the text up to the next space: from
    // "wallet.dat-only immature:   50.00 MRW (1 transaction(s))" it returns "50.00". An absent
    // label gives an empty string.
    size_t nPos = strAudit.find(strLabel);
    if (nPos == std::string::npos)
        return "";
    nPos = strAudit.find_first_not_of(' ', nPos + strLabel.size());
    return strAudit.substr(nPos, strAudit.find(' ', nPos) - nPos);
}

// The mined data directory every safety test starts from, and the phrase
// of its wallet: made once per test run by SafetyToolsBase.MinesTheBase,
// which CTest runs first as the fixture of the others (tests/app/CMakeLists.txt).
std::string BaseDir()
{
    // The macro has to expand to a string literal, since the compiler joins it with the literal
    // beside it.
    return MARROWIN_SAFETY_BASE_DIR "/node";
}
std::string BasePhraseFile()
{
    return MARROWIN_SAFETY_BASE_DIR "/phrase.txt";
}

// The order of steps decides which keys are paid: block 1 is mined before /newphrase, so its
// reward lands on a key the phrase cannot derive, and the run to height 3 comes after it. The
// audit tests count on this split of one reward against two.
TEST(SafetyToolsBase, MinesTheBase)
{
    // Leftovers of an earlier run would bring a longer chain and a wallet that already has a
    // phrase.
    fs::remove_all(MARROWIN_SAFETY_BASE_DIR);
    ASSERT_TRUE(fs::create_directories(BaseDir()));
    ASSERT_TRUE(MineTo(BaseDir(), 1));
    CToolResult phrase = RunTool(BaseDir(), {"/newphrase"});
    ASSERT_EQ(phrase.nExit, 0) << phrase.strErr;
    // The phrase is the first output line indented by four spaces. nPos is at the newline before
    // it, so nPos + 5 skips that newline and the spaces. With nPos 10 and the next newline at 90,
    // the phrase is the 75 characters from position 15.
    size_t nPos = phrase.strOut.find("\n    ");
    ASSERT_NE(nPos, std::string::npos) << phrase.strOut;
    const std::string strPhrase = phrase.strOut.substr(nPos + 5, phrase.strOut.find('\n', nPos + 5) - nPos - 5);
    ASSERT_TRUE(MineTo(BaseDir(), 3));
    // Written last, once the mining has succeeded: SetUpTestSuite takes a non-empty phrase file as
    // part of its sign that the base is complete.
    std::ofstream(BasePhraseFile(), std::ios::binary) << strPhrase;
    ASSERT_EQ(ReadFileText(BasePhraseFile()), strPhrase);
}

// GoogleTest builds a new fixture object for each test, so dirWork is fresh every time, while the
// phrase and the ready flag are static and read once for the suite. Tests must work on copies
// under dirWork and leave the base directory alone, as the other tests start from it too.
class SafetyToolsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_strPhrase = ReadFileText(BasePhraseFile());
        s_fReady = !s_strPhrase.empty() && fs::exists(WalletFile(BaseDir()));
    }

    // A fatal failure here keeps the test body from running, so a missing base shows up as this
    // message and not as odd errors from an empty phrase.
    void SetUp() override { ASSERT_TRUE(s_fReady) << "the test chain could not be mined"; }

    // A copy of the mined data directory with its wallet.
    std::string CopyOfBase(const std::string& strName)
    {
        std::string strDir = dirWork.File(strName);
        fs::copy(BaseDir(), strDir, fs::copy_options::recursive);
        return strDir;
    }
    // The mined chain's files only: a node there makes a new wallet.
    std::string ChainOnly(const std::string& strName)
    {
        std::string strDir = dirWork.File(strName);
        fs::create_directories(strDir + "/regtest");
        // Leaving out wallet.dat is the point: a test can put its own file there, or have the tool
        // start with keys unrelated to the base wallet.
        for (const char* pszFile : {"blkindex.dat", "blk0001.dat"})
            fs::copy_file(BaseDir() + "/regtest/" + pszFile, strDir + "/regtest/" + pszFile);
        return strDir;
    }
    // The name is fixed, so a second call in the same test overwrites the first file; use it only
    // once the run that read the earlier one has ended.
    std::string PhraseFile(const std::string& strPhrase)
    {
        return WriteTextFile(dirWork.File("phrase.txt"), strPhrase + "\n");
    }

    static std::string s_strPhrase;
    static bool s_fReady;
    CTempDir dirWork;
};

std::string SafetyToolsTest::s_strPhrase;
bool SafetyToolsTest::s_fReady = false;

TEST_F(SafetyToolsTest, ABackupOpensOnItsOwnWithTheSameKeysAndCoins)
{
    const std::string strDir = CopyOfBase("node");
    const std::string strBackup = dirWork.File("backup.dat");
    CToolResult backup = RunTool(strDir, {"/backupwallet=" + strBackup});
    ASSERT_EQ(backup.nExit, 0) << backup.strErr;
    EXPECT_EQ(backup.strOut, "Backed up to " + strBackup +
                                 "\nThis file opens on its own -- it does not need the database/ directory beside "
                                 "it.\nIt is a snapshot: coins paid to addresses created after now are not in it, so "
                                 "back up again whenever you receive to a new address.\n");
    // The backup holds the same private keys as the wallet, so only its owner may read or write
    // it.
    EXPECT_EQ(FileMode(strBackup), 0600u);
    EXPECT_EQ(RunVerify(strBackup), 0);

    // The backup beside the chain's files, with no database/ directory.
    const std::string strRestored = ChainOnly("restored");
    // copy_file refuses to replace an existing file by default, so this also relies on ChainOnly
    // having made no wallet.
    fs::copy_file(strBackup, WalletFile(strRestored));
    for (const std::string& strNode : {strDir, strRestored})
        ASSERT_EQ(RunTool(strNode, {"/dumpwallet=" + strNode + "/keys.txt"}).nExit, 0);
    EXPECT_EQ(KeyLines(strRestored + "/keys.txt"), KeyLines(strDir + "/keys.txt"));
    CToolResult auditOriginal = RunTool(strDir, {"/recoveryaudit"});
    CToolResult auditRestored = RunTool(strRestored, {"/recoveryaudit"});
    // Equal key lines do not speak for the rest of the wallet; equal audits show that the amounts
    // and the state of the phrase came along in the backup as well.
    EXPECT_EQ(auditRestored.strOut, auditOriginal.strOut);
    EXPECT_EQ(auditRestored.nExit, auditOriginal.nExit);
}

TEST_F(SafetyToolsTest, ABackupOntoTheWalletOrIntoItsDatabaseIsRefused)
{
    const std::string strDir = CopyOfBase("node");
    const std::string strWallet = WalletFile(strDir);
    const std::string strLink = dirWork.File("link.dat");
    fs::create_symlink(strWallet, strLink);
    const std::string strBefore = ReadFileText(strWallet);
    // The same file is named twice, directly and through a symlink, so comparing path strings
    // would not be enough to refuse the second. The third destination lies among the database's
    // own files.
    for (const std::string& strDest : {strWallet, strLink, strDir + "/regtest/database/copy.dat"}) {
        SCOPED_TRACE(strDest);
        CToolResult backup = RunTool(strDir, {"/backupwallet=" + strDest});
        EXPECT_EQ(backup.nExit, 1);
        EXPECT_EQ(backup.strErr, "Backup failed -- nothing was written.\n");
        EXPECT_EQ(backup.strOut, "");
    }
    EXPECT_EQ(ReadFileText(strWallet), strBefore);
    EXPECT_FALSE(fs::exists(strDir + "/regtest/database/copy.dat"));
    // Code 2 is the normal answer for the base wallet, whose first reward is on a key outside the
    // phrase.
    EXPECT_EQ(RunTool(strDir, {"/recoveryaudit"}).nExit, 2); // the wallet still opens
}

TEST_F(SafetyToolsTest, ADumpImportedIntoANewWalletFindsTheCoins)
{
    const std::string strDir = CopyOfBase("node");
    const std::string strDump = dirWork.File("keys.txt");
    CToolResult dump = RunTool(strDir, {"/dumpwallet=" + strDump});
    ASSERT_EQ(dump.nExit, 0) << dump.strErr;
    EXPECT_EQ(dump.strOut, "Wrote " + strDump +
                               "\nIt holds your private keys as readable text. Anyone with the file can spend these "
                               "coins -- keep it off shared storage and delete it once you have it somewhere safe.\n");
    EXPECT_EQ(FileMode(strDump), 0600u);
    const std::string strDumped = ReadFileText(strDump);

    // Never over an existing file.
    CToolResult again = RunTool(strDir, {"/dumpwallet=" + strDump});
    EXPECT_EQ(again.nExit, 1);
    EXPECT_EQ(again.strErr, "Export failed -- nothing was written.\n");
    EXPECT_EQ(ReadFileText(strDump), strDumped);

    const std::string strNew = ChainOnly("new");
    CToolResult import = RunTool(strNew, {"/importwallet=" + strDump});
    ASSERT_EQ(import.nExit, 0) << import.strErr;
    // The number of keys is taken from the dump, so the test does not depend on how many the
    // wallet keeps ready. The 3 transactions are the rewards of blocks 1 to 3.
    EXPECT_EQ(import.strOut, strprintf("Imported %d key(s); 0 were already here.\n", static_cast<int>(KeyLines(strDump).size())) +
                                 "Looking through the chain for coins belonging to the imported key(s)...\n"
                                 "Found 3 transaction(s). Start the node normally to see the balance.\n");

    // The new wallet holds all three rewards, none of them phrase-backed.
    CToolResult auditOld = RunTool(strDir, {"/recoveryaudit"});
    CToolResult auditNew = RunTool(strNew, {"/recoveryaudit"});
    // The first check compares totals, 50.00 + 100.00 in the old wallet. The second expects that
    // whole total under the new wallet's wallet.dat-only label, because imported keys do not come
    // from a phrase of its own.
    EXPECT_EQ(AuditFigure(auditNew.strOut, "immature mining rewards:"),
              AuditFigure(auditOld.strOut, "immature mining rewards:"));
    EXPECT_EQ(AuditFigure(auditNew.strOut, "wallet.dat-only immature:"),
              AuditFigure(auditOld.strOut, "immature mining rewards:"));

    // On a chain that is not there, the keys are stored but the coins not
    // proven.
    CTempDir dirNoChain;
    // An empty data directory has no blocks to scan. The exit code is 1 although the keys were
    // written, so a caller must not take it to mean that nothing changed.
    CToolResult unproven = RunTool(dirNoChain.Path(), {"/importwallet=" + strDump});
    EXPECT_EQ(unproven.nExit, 1);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(unproven.strErr.rfind("Cannot scan for imported coins: The local chain is only at height 0.", 0), 0u)
        << unproven.strErr;
    EXPECT_NE(unproven.strErr.find("\nThe key import was written, but the wallet balance was not proven against the "
                                   "chain.\n"),
              std::string::npos);

    // A second import adds nothing and scans nothing.
    CToolResult reimport = RunTool(strNew, {"/importwallet=" + strDump});
    EXPECT_EQ(reimport.nExit, 0);
    // Comparing the whole output also proves that no line about looking through the chain was
    // printed.
    EXPECT_EQ(reimport.strOut, strprintf("Imported 0 key(s); %d were already here.\n", static_cast<int>(KeyLines(strDump).size())));
}

TEST_F(SafetyToolsTest, AnImportOfGarbageAddsNothingAndAMissingFileFails)
{
    const std::string strDir = CopyOfBase("node");
    // Different shapes of unusable line: an odd number of hex digits, an empty line, a comment, a
    // line of 9000 characters, short hex with a label, and a last line without a newline. They are
    // passed over and the exit code stays 0, unlike the missing file below.
    const std::string strGarbage = WriteTextFile(dirWork.File("garbage.txt"), "abc\n\n# note\n" + std::string(9000, 'f') +
                                                                                  "\n00112233 address label\n3082");
    CToolResult import = RunTool(strDir, {"/importwallet=" + strGarbage});
    EXPECT_EQ(import.nExit, 0);
    EXPECT_EQ(import.strOut, "Imported 0 key(s); 0 were already here.\n");
    CToolResult missing = RunTool(strDir, {"/importwallet=" + dirWork.File("none.txt")});
    EXPECT_EQ(missing.nExit, 1);
    EXPECT_EQ(missing.strErr, "Import failed.\n");
}

TEST_F(SafetyToolsTest, TheAuditTellsWhatThePhraseAloneBringsBack)
{
    // The base wallet's first reward is on a key from before the phrase.
    const std::string strDir = CopyOfBase("node");
    CToolResult audit = RunTool(strDir, {"/recoveryaudit"});
    // The audit's exit code carries its verdict: 2 when some coins depend on wallet.dat, 0 when
    // the phrase covers them or there are none.
    EXPECT_EQ(audit.nExit, 2);
    EXPECT_NE(audit.strOut.find("  recovery phrase: present\n"), std::string::npos) << audit.strOut;
    EXPECT_NE(audit.strOut.find("    wallet.dat-only immature:   50.00 MRW (1 transaction(s))\n"), std::string::npos)
        << audit.strOut;
    // Two rewards of 50.00 each, from blocks 2 and 3, on keys derived from the phrase.
    EXPECT_NE(audit.strOut.find("    phrase-backed immature:     100.00 MRW (2 transaction(s))\n"), std::string::npos)
        << audit.strOut;
    EXPECT_NE(audit.strOut.find("\nWarning: some coins are on keys the phrase does not reproduce.\nKeep wallet.dat "
                                "backups until that balance has been moved to a phrase-backed address.\n"),
              std::string::npos);

    // A wallet rebuilt from the phrase holds only what the phrase covers.
    const std::string strRestored = ChainOnly("restored");
    ASSERT_EQ(RunTool(strRestored, {"/restorephrase=" + s_strPhrase}).nExit, 0);
    // The reward of block 1 is unknown to this wallet, so the audit has nothing uncovered to
    // report and gives 0: it judges the coins the wallet knows, not those its owner once had.
    CToolResult covered = RunTool(strRestored, {"/recoveryaudit"});
    EXPECT_EQ(covered.nExit, 0) << covered.strOut;
    EXPECT_NE(covered.strOut.find("\nAll known wallet balance is covered by the recovery phrase.\n"), std::string::npos)
        << covered.strOut;

    // Without a phrase and without coins there is nothing to lose.
    const std::string strEmpty = ChainOnly("empty");
    CToolResult none = RunTool(strEmpty, {"/recoveryaudit"});
    EXPECT_EQ(none.nExit, 0);
    EXPECT_NE(none.strOut.find("\nThis wallet has no recovery phrase. A file backup is the only backup.\n"),
              std::string::npos);
}

TEST_F(SafetyToolsTest, CoinsPastTheGapARestoreGivesUpAtAreNotCovered)
{
    // A wallet that handed out 500 addresses before one was paid.
    const std::string strDir = ChainOnly("gap");
    // Addresses are checked in steps of 100, counted as 101, 201 and so on, so a depth of 450 is
    // first met at 501.
    CToolResult restore = RunTool(strDir, {"/restorephrase=" + s_strPhrase, "/restoredepth=450"});
    ASSERT_EQ(restore.nExit, 0) << restore.strErr;
    EXPECT_NE(restore.strOut.find("  501 addresses checked, 2 transaction(s) recovered\n"), std::string::npos)
        << restore.strOut;
    // One more block on the copied chain of three pays a key beyond the 501 checked. A plain
    // restore of this phrase ends at 401 addresses, so it would miss that reward; the audit
    // therefore counts it as wallet.dat-only, though the key is derived, and names the depth that
    // reaches it, 502.
    ASSERT_TRUE(MineTo(strDir, 4));

    CToolResult audit = RunTool(strDir, {"/recoveryaudit"});
    EXPECT_EQ(audit.nExit, 2) << audit.strOut;
    EXPECT_NE(audit.strOut.find("    wallet.dat-only immature:   50.00 MRW (1 transaction(s))\n"), std::string::npos)
        << audit.strOut;
    EXPECT_NE(audit.strOut.find("  some coins are on derived keys a restore reaches only with /restoredepth=502\n"),
              std::string::npos)
        << audit.strOut;
}

TEST_F(SafetyToolsTest, ARestoreWalksUntilTheChainIsQuiet)
{
    const std::string strFound = ChainOnly("found");
    CToolResult restore = RunTool(strFound, {"/restorephrase=" + s_strPhrase});
    ASSERT_EQ(restore.nExit, 0) << restore.strErr;
    // The walk ends after three steps in a row that find nothing new. Both rewards turn up in the
    // first 101 addresses, then 201, 301 and 401 are quiet. For the phrase without coins below,
    // the first step is already quiet, so it ends at 301.
    EXPECT_EQ(restore.strOut, "Checking the phrase and the chain.\n"
                              "  101 addresses checked, 2 transaction(s) recovered\n"
                              "  201 addresses checked, 2 transaction(s) recovered\n"
                              "  301 addresses checked, 2 transaction(s) recovered\n"
                              "  401 addresses checked, 2 transaction(s) recovered\n"
                              "\n"
                              "Restored: 2 transaction(s) across 401 derived addresses.\n"
                              "Start the node normally to see the balance.\n");

    // The words may come on standard input, kept out of the process list.
    const std::string strNone = ChainOnly("none");
    CToolResult nothing = RunTool(strNone, {"/restorephrase=-"}, PhraseFile(OTHER_PHRASE));
    ASSERT_EQ(nothing.nExit, 0) << nothing.strErr;
    EXPECT_EQ(nothing.strOut, "Checking the phrase and the chain.\n"
                              "  101 addresses checked, 0 transaction(s) recovered\n"
                              "  201 addresses checked, 0 transaction(s) recovered\n"
                              "  301 addresses checked, 0 transaction(s) recovered\n"
                              "\n"
                              "No transactions were found for the first 301 addresses of that phrase.\n"
                              "If you expected coins, check the words and the order.\n"
                              "Start the node normally to see the balance.\n");
    // The phrase must not leak into the log either; its first two words are enough to look for.
    EXPECT_EQ(ReadFileText(strNone + "/regtest/debug.log").find("legal winner"), std::string::npos);
}

TEST_F(SafetyToolsTest, AnotherPhraseOverASeededWalletKeepsTheOldCoins)
{
    const std::string strDir = CopyOfBase("node");
    ASSERT_EQ(RunTool(strDir, {"/dumpwallet=" + dirWork.File("before.txt")}).nExit, 0);
    ASSERT_EQ(RunTool(strDir, {"/restorephrase=-"}, PhraseFile(OTHER_PHRASE)).nExit, 0);

    // Every old key is still there, and every old coin is the file's alone.
    ASSERT_EQ(RunTool(strDir, {"/dumpwallet=" + dirWork.File("after.txt")}).nExit, 0);
    std::set<std::string> setAfter;
    // Only the text before the first space is compared, since what follows the key may differ
    // between the dumps. A line without a space is kept whole.
    for (const std::string& strLine : KeyLines(dirWork.File("after.txt")))
        setAfter.insert(strLine.substr(0, strLine.find(' ')));
    // The check goes one way: the later dump may hold further keys from the new phrase, but none
    // of the old ones may be gone.
    for (const std::string& strLine : KeyLines(dirWork.File("before.txt")))
        EXPECT_EQ(setAfter.count(strLine.substr(0, strLine.find(' '))), 1u) << strLine;
    CToolResult audit = RunTool(strDir, {"/recoveryaudit"});
    EXPECT_EQ(audit.nExit, 2);
    // The 100.00 that the first phrase covered has joined the 50.00 from before it, because the
    // new phrase derives none of those keys.
    EXPECT_NE(audit.strOut.find("    wallet.dat-only immature:   150.00 MRW (3 transaction(s))\n"), std::string::npos)
        << audit.strOut;
}

TEST_F(SafetyToolsTest, ARefusedPhraseChangesNothing)
{
    const std::string strDir = CopyOfBase("node");
    const std::string strWallet = WalletFile(strDir);
    std::string strWords = s_strPhrase;
    const std::string strElevenWords = strWords.substr(0, strWords.rfind(' '));
    // The last word carries the checksum; one word in sixteen there keeps it
    // valid, so the first that breaks it is taken.
    std::string strBadChecksum;
    // The loop leaves the first refused phrase in strBadChecksum. Twelve words carry 4 checksum
    // bits, hence the one in sixteen, and six candidates make it very unlikely that all of them
    // are valid.
    for (const char* pszWord : {"zoo", "zone", "zero", "youth", "young", "year"}) {
        SecureString strNormalized;
        std::string strReason;
        strBadChecksum = strElevenWords + " " + pszWord;
        if (!BIP39ValidateMnemonic(SecureString(strBadChecksum.c_str()), strNormalized, strReason))
            break;
    }
    struct Case {
        std::string strWords;
        const char* pszReason;
    };
    // Each case gets past the check that stops the one before it: a wrong word count, then a right
    // count with an unknown word, then known words with a wrong checksum.
    const Case vCases[] = {
        {strElevenWords, "mnemonic must contain 12, 15, 18, 21, or 24 words"},
        {strElevenWords + " marrowinx", "mnemonic contains a word outside the BIP39 English list"},
        {strBadChecksum, "mnemonic checksum failed"},
    };
    // Read once, before the loop: the cases share one directory, so a change made by any of them
    // shows against the same bytes.
    const std::string strBefore = ReadFileText(strWallet);
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszReason);
        CToolResult restore = RunTool(strDir, {"/restorephrase=-"}, PhraseFile(c.strWords));
        EXPECT_EQ(restore.nExit, 1);
        EXPECT_EQ(restore.strErr, std::string("Cannot restore: ") + c.pszReason + "\nNothing was changed.\n");
        EXPECT_EQ(ReadFileText(strWallet), strBefore);
    }
}

// Needs no mined base, so it stands outside the fixture. The output goes to dir and HOME is a
// directory below it, which keeps the captured files from spoiling the check that HOME stays
// empty.
TEST(SelfTest, TheBuiltInChecksPassWithoutTouchingTheUsersDirectory)
{
    CTempDir dir;
    const std::string strScratch = dir.File("scratch");
    fs::create_directories(strScratch);
    struct Case {
        const char* pszName;
        int nExit;
        const char* pszLastLine;
    };
    // The last case is a name the node does not know: it must fail with exit code 1 and end by
    // listing the names it accepts.
    const Case vCases[] = {
        {"wallet-keypool", 0, "ALL TESTS PASSED (0 failures)\n"},
        {"wallet-hd", 0, "ALL TESTS PASSED (0 failures)\n"},
        {"consensus-limits", 0, "ALL TESTS PASSED (0 failures)\n"},
        {"net-message", 0, "ALL TESTS PASSED (0 failures)\n"},
        {"wallet", 1, "Known self-tests: wallet-keypool, wallet-hd, net-message, consensus-limits\n"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CNodeProcess test({std::string("/selftest=") + c.pszName}, dir.Path(), strScratch);
        EXPECT_EQ(test.Wait(TIMEOUT), c.nExit);
        const std::string strOut = test.Stdout();
        // Fatal on purpose: with shorter output the subtraction below would wrap around and substr
        // would throw.
        ASSERT_GE(strOut.size(), strlen(c.pszLastLine));
        EXPECT_EQ(strOut.substr(strOut.size() - strlen(c.pszLastLine)), c.pszLastLine) << strOut;
        EXPECT_EQ(test.Stderr(), "");
        // HOME is the scratch directory: the user's data directory and its
        // debug.log would be made there.
        EXPECT_TRUE(fs::is_empty(strScratch));
    }
}

} // namespace
