// Keys out of the wallet and back in: the dump's exact form, imports of
// hostile files, and backups that never destroy the wallet or an older copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include "compat/platform.h"
#include "core/base58.h"
#include "core/settings.h"
#include "core/strencodings.h"
#include "storage/db.h"
#include "wallet/backup.h"
#include "wallet/keypool.h"
#include "wallet/keystore.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"
#include "wallettest.h"

namespace fs = std::filesystem;

namespace {

// Splits at line feeds. A final line feed adds no empty line, and a carriage return stays part of
// its line.
std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> vLines;
    std::istringstream stream(strText);
    std::string strLine;
    while (std::getline(stream, strLine))
        vLines.push_back(strLine);
    return vLines;
}

// Replaces what the file held and returns the path, so a call can stand where a path is wanted.
// The temporary stream closes at the end of its statement, so the text is on file before the
// return; binary mode keeps line ends as given.
std::string WriteText(const std::string& strPath, const std::string& strText)
{
    std::ofstream(strPath, std::ios::binary) << strText;
    return strPath;
}

// Permission bits alone, without the file type. A file that cannot be examined gives 0, which
// matches no mode the tests expect.
unsigned int FileMode(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The private key's DER as hex, the form that a dump line begins with.
std::string KeyHex(const CKey& key)
{
    CPrivKey vch = key.GetPrivKey();
    return HexStr(std::vector<unsigned char>(vch.begin(), vch.end()));
}

// key's DER with another key's public part in place of its own.
std::string MismatchedKeyHex(const CKey& key, const CKey& keyOther)
{
    // The DER holds the public key as plain bytes, so its hex can be found and swapped in place.
    // If it were not found, replace would throw for a position past the end, after the expectation
    // has recorded why.
    std::string strHex = KeyHex(key);
    const std::string strOwn = HexStr(key.GetPubKey());
    size_t nPos = strHex.find(strOwn);
    EXPECT_NE(nPos, std::string::npos);
    return strHex.replace(nPos, strOwn.size(), HexStr(keyOther.GetPubKey()));
}

// The 0 set beforehand stands for no backup recorded, which the tests check before a backup and
// after refused ones.
int64 LastBackupSetting()
{
    int64 nTime = 0;
    CWalletDB("r").ReadSetting(SETTING_LAST_BACKUP, nTime);
    return nTime;
}

// Starts each test with a loaded wallet in the first directory and can move it to a second one.
// The wallet's state is global (mapKeys, mapAddressBook, keyUser, strSetDataDir), so moving means
// unloading one wallet before loading the next. Files under pDir stay reachable after a move,
// which lets a test write an import file or backup first and read it from the other wallet.
class BackupTest : public WalletTest
{
protected:
    void SetUp() override
    {
        // The base fixture has to prepare its directory before a wallet is loaded. A fatal failure
        // in SetUp keeps the test body from running.
        WalletTest::SetUp();
        ASSERT_TRUE(LoadWallet());
    }
    // A key stored with the label strLabel (none when empty).
    CKey StoredKey(const std::string& strLabel)
    {
        CKey key;
        key.MakeNewKey();
        EXPECT_TRUE(AddKey(key));
        if (!strLabel.empty()) {
            EXPECT_TRUE(SetAddressBookName(PubKeyToAddress(key.GetPubKey()), strLabel));
        }
        return key;
    }
    // Leaves this wallet for a new one in another directory.
    void SwitchToNewWallet()
    {
        // The old wallet is unloaded and flushed while strSetDataDir still names its directory.
        // LoadWallet then finds the new directory empty and makes a wallet with keys of its own.
        UnloadWallet();
        DBFlush(true);
        pOtherDir = std::make_unique<CTempDir>();
        strSetDataDir = pOtherDir->Path();
        ASSERT_TRUE(LoadWallet());
    }
    // Leaves this wallet for the backup, alone in a directory of its own
    // with no database environment beside it.
    bool LoadBackupAlone(const std::string& strBackup)
    {
        // Same order as SwitchToNewWallet, but the backup is put in place under the name
        // wallet.dat before loading. Without it LoadWallet would start a fresh wallet, and the
        // test would examine the wrong keys.
        UnloadWallet();
        DBFlush(true);
        pOtherDir = std::make_unique<CTempDir>();
        fs::copy_file(strBackup, pOtherDir->File("wallet.dat"));
        strSetDataDir = pOtherDir->Path();
        return LoadWallet();
    }
    // Null until a test moves; held as a member so that the second directory outlives the helper
    // that made it.
    std::unique_ptr<CTempDir> pOtherDir;
};

} // namespace

TEST_F(BackupTest, ADumpListsEveryKeyOnceInKeyOrder)
{
    StoredKey("two\r\nlines");
    StoredKey("");
    const std::string strDump = pDir->File("keys.txt");
    ASSERT_TRUE(DumpWallet(strDump));
    EXPECT_EQ(FileMode(strDump), 0600u);

    const std::vector<std::string> vLines = Lines(ReadFileText(strDump));
    // Nine header lines, then three keys: the two stored above and the one that the new wallet
    // already had.
    ASSERT_EQ(vLines.size(), 9u + 3u);
    EXPECT_EQ(vLines[0], "# Marrowin wallet key dump");
    EXPECT_EQ(vLines[1].substr(0, 2), "# ");
    EXPECT_EQ(vLines[6], "# One key per line:  <private-key-hex> <address> [label]");
    EXPECT_EQ(vLines[8], "#");

    // The expected lines come from the live key map, whose sorted order is the order the dump must
    // have. Carriage return and line feed each become one space, so a label cannot break its line
    // and "two\r\nlines" ends up with two spaces. A key with no label still gets the space after
    // its address.
    std::vector<std::string> vExpected;
    {
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        for (const auto& item : mapKeys) {
            const std::string strAddress = PubKeyToAddress(item.first);
            std::string strLabel = mapAddressBook.count(strAddress) ? mapAddressBook[strAddress] : "";
            std::replace(strLabel.begin(), strLabel.end(), '\r', ' ');
            std::replace(strLabel.begin(), strLabel.end(), '\n', ' ');
            vExpected.push_back(HexStr(std::vector<unsigned char>(item.second.begin(), item.second.end())) + " " +
                                strAddress + " " + strLabel);
        }
    }
    EXPECT_EQ(std::vector<std::string>(vLines.begin() + 9, vLines.end()), vExpected);
    for (size_t i = 9; i < vLines.size(); i++)
        EXPECT_TRUE(std::regex_search(vLines[i], std::regex("^[0-9a-f]+ [1-9A-HJ-NP-Za-km-z]+ "))) << vLines[i];
    EXPECT_NE(ReadFileText(strDump).find(" two  lines\n"), std::string::npos);

    // Read back into the same wallet, every key is already there.
    int nAdded = -1, nPresent = -1;
    // Both counts start at -1, so the import has to set them even when one of them is 0.
    ASSERT_TRUE(ImportWallet(strDump, nAdded, nPresent));
    EXPECT_EQ(nAdded, 0);
    EXPECT_EQ(nPresent, 3);
}

TEST_F(BackupTest, ADumpNeverWritesOverAFileOrThroughALink)
{
    const std::string strExisting = WriteText(pDir->File("existing.txt"), "precious");
    const std::string strTarget = WriteText(pDir->File("target.txt"), "also precious");
    const std::string strLink = pDir->File("link.txt");
    fs::create_symlink(strTarget, strLink);
    const std::string strDangling = pDir->File("dangling.txt");
    fs::create_symlink(pDir->File("nowhere.txt"), strDangling);

    // The dangling link is the subtle case: a check that follows links finds nothing there, yet
    // opening it for writing would create nowhere.txt. The three checks on files below show that
    // neither the targets nor that new file were touched.
    EXPECT_FALSE(DumpWallet(strExisting));
    EXPECT_FALSE(DumpWallet(strLink));
    EXPECT_FALSE(DumpWallet(strDangling));
    EXPECT_FALSE(DumpWallet(""));
    EXPECT_FALSE(DumpWallet(pDir->File("missing/keys.txt")));
    EXPECT_EQ(ReadFileText(strExisting), "precious");
    EXPECT_EQ(ReadFileText(strTarget), "also precious");
    EXPECT_FALSE(fs::exists(pDir->File("nowhere.txt")));
    // The log tells the refusals apart, so a destination turned down for the wrong reason is
    // noticed.
    const std::string strLog = Logged();
    EXPECT_NE(strLog.find("DumpWallet() : " + strExisting + " already exists -- refusing to overwrite"),
              std::string::npos);
    EXPECT_NE(strLog.find("DumpWallet() : no destination given"), std::string::npos);
    EXPECT_NE(strLog.find("DumpWallet() : cannot write " + pDir->File("missing/keys.txt")), std::string::npos);
}

TEST_F(BackupTest, AnImportStoresOnlyKeysThatCanSpendTheirCoins)
{
    CKey keyGood = StoredKey("");
    CKey keyOther;
    keyOther.MakeNewKey();
    const std::string strGood = KeyHex(keyGood);
    // A key line cut mid-way, as a dump copied only in part.
    const std::string strCut = strGood.substr(0, strGood.size() / 2 & ~size_t(1));
    const std::string strFile = WriteText(pDir->File("import.txt"), "# a comment\n"
                                                                    "\n"
                                                                    "abc\n"
                                                                    "zz11 address label\n"
                                                                    "00112233 address label\n" +
                                                                        MismatchedKeyHex(keyGood, keyOther) +
                                                                        " address\n" + std::string(9000, 'a') +
                                                                        "\n" + strGood + " address label\r\n" + strCut);
    // The good key is already in the first wallet, where it would count as present; in a new one
    // it must count as added.
    SwitchToNewWallet();
    // Counts of records by type, taken before the import so that the new wallet's own records do
    // not blur the comparison.
    const std::map<std::string, int> mapBefore = RecordTypes();

    int nAdded = -1, nPresent = -1;
    ASSERT_TRUE(ImportWallet(strFile, nAdded, nPresent));
    EXPECT_EQ(nAdded, 1);
    EXPECT_EQ(nPresent, 0);
    const std::string strLog = Logged();
    for (const char* pszLine : {"ImportWallet() : line 3 is not a hex key, skipped",
                                "ImportWallet() : line 4 is not a hex key, skipped",
                                "ImportWallet() : line 5 is not a usable key, skipped",
                                "ImportWallet() : line 6 is not a usable key, skipped",
                                "ImportWallet() : line 7 is not a hex key, skipped",
                                "ImportWallet() : line 9 is not a usable key, skipped",
                                "ImportWallet() : 1 added, 0 already present, 6 unreadable\n",
                                "ImportWallet() : restart the node so it can find transactions belonging to the new "
                                "keys\n"})
        EXPECT_NE(strLog.find(pszLine), std::string::npos) << pszLine;
    // The good line must not be mentioned, since the log numbers just the lines it skipped.
    EXPECT_EQ(strLog.find("line 8"), std::string::npos);

    // The good key alone was stored: no pool entry, no label, no key of the
    // mismatched pair.
    std::map<std::string, int> mapAfter = RecordTypes();
    EXPECT_EQ(mapAfter["key"], mapBefore.at("key") + 1);
    EXPECT_EQ(mapAfter["pool"], mapBefore.count("pool") ? mapBefore.at("pool") : 0);
    EXPECT_EQ(mapAfter["name"], mapBefore.at("name"));
    std::lock_guard<CCriticalSection> lock(cs_mapKeys);
    EXPECT_EQ(mapKeys.count(keyGood.GetPubKey()), 1u);
    EXPECT_EQ(mapKeys.count(keyOther.GetPubKey()), 0u);
}

TEST_F(BackupTest, AnImportStopsAtAKeyItCannotStore)
{
    CKey keyFirst = StoredKey(""), keySecond = StoredKey("");
    const std::string strFile =
        WriteText(pDir->File("import.txt"), KeyHex(keyFirst) + " a\n" + KeyHex(keySecond) + " b\n");
    // The switch comes before the failure is armed, so that creating the new wallet does not use
    // up the count.
    SwitchToNewWallet();
    FailDbOperationForTest(2); // the second key's record
    int nAdded = -1, nPresent = -1;
    EXPECT_FALSE(ImportWallet(strFile, nAdded, nPresent));
    // Disarmed before any other database work, so that the injected failure stays confined to the
    // import.
    FailDbOperationForTest(0);
    // The import is not undone as a whole: the first key stays stored and counted. The second must
    // be missing from mapKeys too, or the wallet would seem to hold a key that is not on disk.
    EXPECT_EQ(nAdded, 1);
    EXPECT_NE(Logged().find("ImportWallet() : failed to store key from line 2"), std::string::npos);
    std::lock_guard<CCriticalSection> lock(cs_mapKeys);
    EXPECT_EQ(mapKeys.count(keyFirst.GetPubKey()), 1u);
    EXPECT_EQ(mapKeys.count(keySecond.GetPubKey()), 0u);
}

TEST_F(BackupTest, ABackupIsACompleteOwnerOnlyCopyAndRecordsItsTime)
{
    // Nothing here flushes between storing this key and the backup, so BackupWallet itself has to
    // bring the latest writes into the copy.
    CKey key = StoredKey("after the last checkpoint");
    const std::string strBackup = pDir->File("backup.dat");
    EXPECT_EQ(LastBackupSetting(), 0);
    ASSERT_TRUE(BackupWallet(strBackup));
    EXPECT_EQ(FileMode(strBackup), 0600u);
    EXPECT_GT(LastBackupSetting(), 0);
    EXPECT_NE(Logged().find("BackupWallet() : wrote " + strBackup), std::string::npos);

    // The copy, alone in a directory of its own, is the same wallet.
    const std::vector<unsigned char> vchDefault = keyUser.GetPubKey();
    // vchDefault was taken before this call because loading the backup replaces keyUser. An equal
    // key afterwards shows that the copy was opened and not a fresh wallet, which would have a
    // different one.
    ASSERT_TRUE(LoadBackupAlone(strBackup));
    EXPECT_EQ(keyUser.GetPubKey(), vchDefault);
    std::lock_guard<CCriticalSection> lock(cs_mapKeys);
    EXPECT_EQ(mapKeys.count(key.GetPubKey()), 1u);
    // The label has to survive as well as the key, which shows that the copy holds more than key
    // records.
    EXPECT_EQ(mapAddressBook[PubKeyToAddress(key.GetPubKey())], "after the last checkpoint");
}

TEST_F(BackupTest, ABackupThatCannotBeMadeDestroysNothing)
{
    // The wallet is tried as a destination both by its own name and through a link, since writing
    // to either would overwrite the source of the copy.
    const std::string strWallet = pDir->File("wallet.dat");
    const std::string strLink = pDir->File("wallet-link.dat");
    fs::create_symlink(strWallet, strLink);
    const std::string strOlder = WriteText(pDir->File("older.dat"), "the older backup");
    // The new copy's temporary name is taken, so the copy cannot start.
    fs::create_directory(strOlder + ".tmp" + std::to_string(GetCurrentProcessId()));
    // Flushed so that the bytes read next are the settled file. Otherwise a later flush could
    // change it and look like damage done by a backup.
    DBFlush(false);
    const std::string strWalletBefore = ReadFileText(strWallet);

    // Each destination fails for a different reason: no name, the wallet itself, a link to it, a
    // place inside the database directory, a missing directory, and an older backup whose
    // temporary name is occupied by a directory. SCOPED_TRACE tells which one a failure belongs
    // to.
    for (const std::string& strDest :
         {std::string(), strWallet, strLink, pDir->File("database/copy.dat"), pDir->File("missing/copy.dat"), strOlder}) {
        SCOPED_TRACE(strDest);
        EXPECT_FALSE(BackupWallet(strDest));
    }
    // The older copy survives because the new one is built under a temporary name first, and here
    // that step cannot begin.
    EXPECT_EQ(ReadFileText(strOlder), "the older backup");
    EXPECT_FALSE(fs::exists(pDir->File("database/copy.dat")));
    // A refused backup must not record a time, or the user would be told of a copy that does not
    // exist.
    EXPECT_EQ(LastBackupSetting(), 0);
    // Flushed again so that anything the failed attempts wrote to the wallet would reach the file
    // and show in the comparison.
    DBFlush(false);
    EXPECT_EQ(ReadFileText(strWallet), strWalletBefore);
    const std::string strLog = Logged();
    EXPECT_NE(strLog.find("BackupWallet() : no destination given"), std::string::npos);
    EXPECT_NE(strLog.find("BackupWallet() : cannot write " + pDir->File("missing/copy.dat")), std::string::npos);
}

TEST_F(BackupTest, ABackupNeverHoldsAWriteThatMayYetBeAborted)
{
    const std::string strBackup = pDir->File("backup.dat");
    {
        // The handle and its transaction live in this block, so both are over before the later
        // backup.
        CWalletDB walletdb("r+");
        ASSERT_TRUE(walletdb.BeginDbTxn());
        ASSERT_TRUE(walletdb.WriteName("never-committed", "label"));
        std::string strError;
        // Called directly, not through BackupWallet, because the reason comes back in strError and
        // can be compared exactly.
        EXPECT_FALSE(CopyDbFileStandalone("wallet.dat", strBackup, strError));
        EXPECT_EQ(strError, "a write to wallet.dat is in progress; try again");
        walletdb.AbortDbTxn();
    }
    EXPECT_FALSE(fs::exists(strBackup));
    // The refused copy must leave no temporary file either, as a leftover would occupy the name
    // that the next attempt in this process needs.
    EXPECT_FALSE(fs::exists(strBackup + ".tmp" + std::to_string(GetCurrentProcessId())));

    // Once the transaction is over the copy is made, without its write.
    ASSERT_TRUE(BackupWallet(strBackup));
    // Loading the copy, not just finding it on disk, shows that the aborted name is absent from
    // its records.
    ASSERT_TRUE(LoadBackupAlone(strBackup));
    EXPECT_EQ(mapAddressBook.count("never-committed"), 0u);
}

TEST_F(BackupTest, AFileOfGarbageCannotFloodTheLog)
{
    std::string strGarbage;
    // 150 bad lines go well past the 100 that are listed, so the test sees the listing stop as
    // well as the count going on.
    for (int i = 0; i < 150; i++)
        strGarbage += "not a key\n";
    const std::string strFile = WriteText(pDir->File("garbage.txt"), strGarbage);
    int nAdded = -1, nPresent = -1;
    // A file with no usable key still counts as a finished import; false is for keys that could
    // not be stored.
    ASSERT_TRUE(ImportWallet(strFile, nAdded, nPresent));
    const std::string strLog = Logged();
    size_t nListed = 0;
    // Counts the messages by searching on from one past each match, which keeps the loop from
    // finding the same one again.
    for (size_t nPos = 0; (nPos = strLog.find(" is not a hex key, skipped", nPos)) != std::string::npos; nPos++)
        nListed++;
    EXPECT_EQ(nListed, 100u);
    EXPECT_NE(strLog.find("line 100 is not a hex key"), std::string::npos);
    EXPECT_NE(strLog.find("ImportWallet() : more unreadable lines follow; they are counted, not listed"),
              std::string::npos);
    EXPECT_NE(strLog.find("ImportWallet() : 0 added, 0 already present, 150 unreadable\n"), std::string::npos);
}
