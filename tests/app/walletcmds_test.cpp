// The one-shot wallet commands, run as a user runs them on the private test
// chain, with wallet.dat read back afterwards.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "common/walletrecords.h"
#include "core/base58.h"
#include "core/hash.h"
#include "core/settings.h"
#include "nodeprocess.h"
#include "storage/db.h"

namespace {

const std::chrono::seconds TIMEOUT(60);

// The framework builds a new fixture for each test, so the first Run of a test meets an empty data
// directory. Later runs in the same test share it, and what one process wrote to wallet.dat is
// what the next one finds.
class WalletCommandTest : public ::testing::Test
{
protected:
    // Runs marrowin on the test chain in the data directory; its exit code.
    int Run(const std::vector<std::string>& vArgs)
    {
        std::vector<std::string> vAll = {"/regtest", "/datadir=" + dirData.Path(), FreePortArg()};
        vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
        // Replaces the process of the run before, so Stdout() and Stderr() speak of the latest
        // run. Both dereference pprocess and need a run first.
        pprocess = std::make_unique<CNodeProcess>(vAll, dirOut.Path());
        return pprocess->Wait(TIMEOUT);
    }
    std::string Stdout() const { return pprocess->Stdout(); }
    std::string Stderr() const { return pprocess->Stderr(); }

    std::string WalletPath() const { return dirData.File("regtest/wallet.dat"); }

    // Record type -> count, and the public keys of the "key" records, read
    // from the wallet.dat the process left.
    std::map<std::string, int> RecordTypes(std::vector<std::vector<unsigned char>>* pvKeys = nullptr)
    {
        const std::vector<CWalletRecord> vRecords = ReadWalletRecordsIn(dirData.File("regtest"));
        for (const CWalletRecord& record : vRecords) {
            // Without pvKeys every record is skipped here and the records are just counted below.
            if (!pvKeys || WalletRecordType(record) != "key")
                continue;
            // The record's key holds the type string followed by the public key, so the type has
            // to be read off first to reach the key bytes.
            CDataStream ssKey(record.strKey.data(), record.strKey.data() + record.strKey.size(), SERIAL_DISK, VERSION);
            std::string strType;
            std::vector<unsigned char> vchPubKey;
            ssKey >> strType >> vchPubKey;
            pvKeys->push_back(vchPubKey);
        }
        return WalletRecordTypes(vRecords);
    }

    // A final newline adds no empty line: "a\nb\n" gives two lines. Empty output gives none, and
    // then at(0) throws and fails the test.
    std::vector<std::string> Lines(const std::string& str) const
    {
        std::vector<std::string> vLines;
        std::istringstream ss(str);
        for (std::string strLine; std::getline(ss, strLine);)
            vLines.push_back(strLine);
        return vLines;
    }

    CTempDir dirData;
    CTempDir dirOut;
    std::unique_ptr<CNodeProcess> pprocess;
};

} // namespace

TEST_F(WalletCommandTest, FreshWalletAndTheRescanRefusalAtHeightZero)
{
    // The run is refused, yet it leaves a new wallet behind, which the record check below relies
    // on.
    EXPECT_EQ(Run({"/rescan"}), 1);
    EXPECT_EQ(Stderr(), "Cannot rescan wallet transactions: The local chain is only at height 0. A wallet scan would "
                        "inspect only the genesis block and could incorrectly report zero transactions. Start the "
                        "node and let it sync before scanning. If this happened after copying a data directory, keep "
                        "wallet.dat safe and rebuild or re-download the block data instead of trusting the copied "
                        "database/ environment.\n");
    // A new wallet: its default key, labelled, and nothing else.
    std::map<std::string, int> mapExpected = {{"version", 1}, {"key", 1}, {"name", 1}, {"defaultkey", 1}};
    // The whole map is compared, so a record of another type, such as a pool entry, would fail
    // this too.
    EXPECT_EQ(RecordTypes(), mapExpected);
}

TEST_F(WalletCommandTest, NewAddressHandsOutPoolKeysInTurn)
{
    EXPECT_EQ(Run({"/newaddress"}), 0);
    std::vector<std::string> vFirst = Lines(Stdout());
    ASSERT_EQ(vFirst.size(), 2u);
    EXPECT_TRUE(IsValidAddress(vFirst[0]));
    EXPECT_EQ(vFirst[1], "(this wallet has no recovery phrase, so only a file backup covers this address)");

    EXPECT_EQ(Run({"/newaddress"}), 0);
    std::vector<std::string> vSecond = Lines(Stdout());
    ASSERT_EQ(vSecond.size(), 2u);
    EXPECT_TRUE(IsValidAddress(vSecond[0]));
    // The two runs are separate processes, so the addresses can differ here because the first draw
    // was recorded on disk.
    EXPECT_NE(vFirst[0], vSecond[0]);

    // The pool stayed full: the default key, the pool and the two drawn.
    std::map<std::string, int> mapTypes = RecordTypes();
    EXPECT_EQ(mapTypes["pool"], 100);
    // 100 keys waiting in the pool, 2 handed out and 1 default key make 103, so each drawn key was
    // replaced by a new one.
    EXPECT_EQ(mapTypes["key"], 103);
}

TEST_F(WalletCommandTest, OnlyTheFirstToolRuns)
{
    // Rescanning at height 0 exits with 1, as the first test shows, so a 0 here already tells that
    // the address tool ran instead, although it comes second on the command line.
    EXPECT_EQ(Run({"/rescan", "/newaddress"}), 0);
    EXPECT_TRUE(IsValidAddress(Lines(Stdout()).at(0)));
    EXPECT_EQ(Stdout().find("Rescanning"), std::string::npos);
    EXPECT_EQ(Stderr(), "");
}

TEST_F(WalletCommandTest, NewPhraseIsShownOnceAndThenRefused)
{
    EXPECT_EQ(Run({"/newphrase"}), 0);
    std::vector<std::string> vLines = Lines(Stdout());
    ASSERT_EQ(vLines.size(), 10u);
    EXPECT_EQ(vLines[1], "Write these twelve words down, in order, on paper.");
    // The phrase line is known by its four-space indent. This is an assertion because the search
    // below cuts those four characters off to get the bare words.
    ASSERT_EQ(vLines[6].rfind("    ", 0), 0u);
    std::istringstream ssWords(vLines[6]);
    std::vector<std::string> vWords;
    for (std::string strWord; ssWords >> strWord;)
        vWords.push_back(strWord);
    EXPECT_EQ(vWords.size(), 12u);
    EXPECT_EQ(vLines[9], "before it did. Keep your file backups as well.");
    // The phrase itself is written nowhere: not in the wallet or the logs.
    for (const char* pszFile : {"regtest/wallet.dat", "regtest/debug.log", "regtest/db.log"})
        EXPECT_EQ(ReadFileText(dirData.File(pszFile)).find(vLines[6].substr(4)), std::string::npos) << pszFile;

    std::map<std::string, int> mapTypes = RecordTypes();
    EXPECT_EQ(mapTypes["hdmaster"], 1);
    EXPECT_EQ(mapTypes["hdchaincode"], 1);
    EXPECT_EQ(mapTypes["pool"], 100);

    // A refusal must print nothing on stdout, or a user might write down a phrase the wallet does
    // not hold.
    EXPECT_EQ(Run({"/newphrase"}), 1);
    EXPECT_EQ(Stdout(), "");
    EXPECT_EQ(Stderr(), "This wallet already has a recovery phrase.\n"
                        "Creating another would replace it, and coins on addresses derived from\n"
                        "the current one would no longer come back from the phrase you write down.\n"
                        "Nothing was changed.\n");

    // The listing starts at the default key, m/0'.
    EXPECT_EQ(Run({"/showderived=3"}), 0);
    std::vector<std::string> vDerived = Lines(Stdout());
    ASSERT_EQ(vDerived.size(), 3u);
    for (int i = 0; i < 3; i++) {
        // The index is padded to six columns and followed by two spaces, so the address starts at
        // column 8.
        EXPECT_EQ(vDerived[i].substr(0, 8), "     " + std::to_string(i) + "  ");
        EXPECT_TRUE(IsValidAddress(vDerived[i].substr(8)));
    }
    // A count of 0 lists 20 addresses rather than none.
    EXPECT_EQ(Run({"/showderived=0"}), 0);
    EXPECT_EQ(Lines(Stdout()).size(), 20u);
    EXPECT_EQ(Run({"/newaddress"}), 0);
    EXPECT_EQ(Lines(Stdout()).size(), 1u); // no "no recovery phrase" note
    EXPECT_EQ(Lines(Stdout())[0], vDerived[1].substr(8)); // m/1' comes first from the pool
}

TEST_F(WalletCommandTest, ShowDerivedNeedsAPhrase)
{
    EXPECT_EQ(Run({"/showderived=3"}), 1);
    EXPECT_EQ(Stderr(), "This wallet has no recovery phrase installed.\n");
}

TEST_F(WalletCommandTest, UnreadableWalletIsLeftUntouched)
{
    EXPECT_EQ(Run({"/rescan"}), 1); // makes the data directory
    std::filesystem::remove(WalletPath());
    const std::string strGarbage(4096, '\x5a');
    {
        // The inner scope closes the stream, so all 4096 bytes are in the file before the next
        // process opens it.
        std::ofstream file(WalletPath(), std::ios::binary);
        file << strGarbage;
    }
    EXPECT_EQ(Run({"/newaddress"}), 1);
    EXPECT_NE(Stderr().find("Cannot read wallet.dat: "), std::string::npos) << Stderr();
    EXPECT_NE(Stderr().find("The file was left untouched. A wallet.dat written by a different platform's Berkeley DB "
                            "is the usual cause; back it up before trying anything else.\n"),
              std::string::npos);
    EXPECT_EQ(Stdout(), "");
    // Compared byte for byte, so a repair or a replacement by a new wallet would be noticed, not
    // just a deletion.
    EXPECT_EQ(ReadFileText(WalletPath()), strGarbage);
}

TEST_F(WalletCommandTest, AnAddressOnceShownSurvivesAKill)
{
    ASSERT_EQ(Run({"/rescan"}), 1);
    // Killed as soon as the address is on the screen, wherever it is in
    // shutting down.
    pprocess = std::make_unique<CNodeProcess>(
        std::vector<std::string>{"/regtest", "/datadir=" + dirData.Path(), "/newaddress"}, dirOut.Path());
    // The newline shows that the address line is complete; killing on the first output could leave
    // half an address to parse.
    ASSERT_TRUE(WaitForText(dirOut.File("stdout"), "\n", TIMEOUT));
    // SIGKILL cannot be caught, so no shutdown code runs after it: the key has to be in the files
    // by the time its address is printed.
    pprocess->Signal(SIGKILL);
    // Waits for the process to be gone before the next run opens the same directory. The exit code
    // is ignored, as the tool may have finished before the signal came.
    pprocess->Wait(TIMEOUT);
    std::string strShown = Lines(Stdout()).at(0);
    uint160 hashShown;
    ASSERT_TRUE(AddressToHash160(strShown, hashShown));

    EXPECT_EQ(Run({"/newaddress"}), 0);
    // The draw must survive as well as the key: if the shown address were still in the pool, it
    // could be handed out twice.
    EXPECT_NE(Lines(Stdout()).at(0), strShown);
    std::vector<std::vector<unsigned char>> vKeys;
    RecordTypes(&vKeys);
    bool fKept = false;
    // An address carries the hash of a public key, not the key, so each stored key is hashed and
    // compared.
    for (const auto& vchPubKey : vKeys)
        fKept = fKept || Hash160(vchPubKey) == hashShown;
    EXPECT_TRUE(fKept);
}

TEST_F(WalletCommandTest, ASecondProcessLeavesTheDataDirectoryAlone)
{
    // The node writes its output here, apart from dirOut, so that Stdout() and Stderr() below hold
    // the second process's output alone.
    CTempDir dirNodeOut;
    CNodeProcess node({"/regtest", "/datadir=" + dirData.Path(), "/nogui", FreePortArg()}, dirNodeOut.Path());
    // The second process must meet a node that is fully up; the wallet is then read as the state
    // to compare with.
    ASSERT_TRUE(WaitForText(dirData.File("regtest/debug.log"), "Running headless", TIMEOUT));
    std::string strWallet = ReadFileText(WalletPath());

    // Run passes a port argument of its own, so the data directory is what the two processes
    // contend for.
    EXPECT_EQ(Run({"/newaddress"}), 1);
    EXPECT_EQ(Stdout(), "");
    EXPECT_NE(Stderr().find("Another Marrowin process is using the data directory"), std::string::npos);
    EXPECT_EQ(Lines(Stderr()).size(), 1u);
    EXPECT_EQ(ReadFileText(WalletPath()), strWallet);

    node.Signal(SIGTERM);
    // The refused process must not have disturbed the running node, which still stops with exit
    // code 0.
    EXPECT_EQ(node.Wait(TIMEOUT), 0);
}
