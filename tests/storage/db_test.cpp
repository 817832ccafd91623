/*
 * Drives the CDB wrapper over Berkeley DB: open modes, typed reads and writes, nested
 * transactions, cursors, and what survives a shutdown, a move or a kill. Keys and values pass
 * through the serializer, so a read with the wrong type shows up as a stream failure. Handles
 * share one environment per process, which opens on demand and is closed by DBFlush(true). For
 * that reason many tests hold a handle in an inner scope, so that it is closed before the file is
 * flushed, copied or opened again.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "core/serialize.h"
#include "storage/db.h"
#include "storagetest.h"

namespace {

// Serialized as a whole, string first, so records with the same string lie next to each other in
// the database.
typedef std::pair<std::string, int> Key;

class DbTest : public StorageTest
{
};

// Runs db5.3_verify on a file of the data directory; true when it passes.
bool VerifiesWithTool(const std::string& strDir, const std::string& strFile)
{
    // The exit code is 0 only if both the cd and the tool succeed; a machine without the tool
    // therefore reports a failed check.
    std::string strCommand = "cd '" + strDir + "' && db5.3_verify -q '" + strFile + "' >/dev/null 2>&1";
    return system(strCommand.c_str()) == 0;
}

} // namespace

TEST_F(DbTest, CreateWritesVersionOnceAndReopenKeepsIt)
{
    {
        CDB db("test.dat", "cr+");
        int nVersion = 0;
        ASSERT_TRUE(db.Read(std::string("version"), nVersion));
        EXPECT_EQ(nVersion, 101);
        // Make the stored value distinguishable from a rewrite.
        ASSERT_TRUE(db.Write(std::string("version"), 7));
    }
    CDB db("test.dat", "cr+");
    int nVersion = 0;
    ASSERT_TRUE(db.Read(std::string("version"), nVersion));
    // Still 7 and not 101: the version is written when the file is created and left alone on later
    // opens.
    EXPECT_EQ(nVersion, 7);
}

TEST_F(DbTest, MissingFileWithoutCreateThrows)
{
    try {
        CDB db("absent.dat", "r+");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 asks whether the text starts with this prefix; the error number
        // after it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("CDB() : can't open database file absent.dat, error ", 0), 0u);
    }
    // The failed open left no count behind: the environment can close.
    DBFlush(true);
    EXPECT_FALSE(IsDbEnvOpen());
}

TEST_F(DbTest, ReadWriteEraseExists)
{
    CDB db("test.dat", "cr+");
    EXPECT_TRUE(db.Write(Key("a", 1), std::string("one")));
    EXPECT_TRUE(db.Exists(Key("a", 1)));
    EXPECT_FALSE(db.Exists(Key("a", 2)));

    // The false forbids overwriting: the call fails and the stored "one" stays.
    EXPECT_FALSE(db.Write(Key("a", 1), std::string("uno"), false));
    std::string str;
    ASSERT_TRUE(db.Read(Key("a", 1), str));
    EXPECT_EQ(str, "one");
    EXPECT_TRUE(db.Write(Key("a", 1), std::string("uno")));
    ASSERT_TRUE(db.Read(Key("a", 1), str));
    EXPECT_EQ(str, "uno");

    EXPECT_TRUE(db.Erase(Key("a", 1)));
    EXPECT_FALSE(db.Exists(Key("a", 1)));
    EXPECT_TRUE(db.Erase(Key("a", 1))); // absent: still true
    EXPECT_FALSE(db.Read(Key("a", 1), str));
}

TEST_F(DbTest, ReadOnlyHandleRefusesWrites)
{
    {
        // Only creates the file, since mode "r" cannot.
        CDB db("test.dat", "cr+");
    }
    CDB db("test.dat", "r");
    // Refused by return value, without an exception, so a caller that ignores the result loses the
    // write unnoticed.
    EXPECT_FALSE(db.Write(Key("a", 1), 5));
    EXPECT_FALSE(db.Erase(Key("a", 1)));
    int n = 0;
    EXPECT_TRUE(db.Read(std::string("version"), n));
}

TEST_F(DbTest, GarbledValueThrowsStreamFailure)
{
    CDB db("test.dat", "cr+");
    ASSERT_TRUE(db.Write(Key("v", 1), std::string("ab")));
    std::vector<std::string> v;
    try {
        // The value is stored as 02 'a' 'b'. Read as a vector this means 2 strings, the first of
        // them 'a' = 97 bytes long, but only one byte is left.
        db.Read(Key("v", 1), v); // a string read as a vector of strings
        FAIL() << "no exception";
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "CDataStream::read() : end of data");
    }
    // A forged length: fe ff ff ff 7f announces 0x7fffffff bytes.
    ASSERT_TRUE(db.Write(Key("v", 2), std::make_pair(static_cast<unsigned char>(0xfe), static_cast<uint32_t>(0x7fffffff))));
    std::string str;
    try {
        // The pair is stored without any framing, so its five bytes look just like a string's
        // length prefix. The length is refused for its size before any data is read.
        db.Read(Key("v", 2), str);
        FAIL() << "no exception";
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "String size too large");
    }
}

TEST_F(DbTest, NestedTransactions)
{
    CDB db("test.dat", "cr+");
    // With no transaction open there is nothing to end, and both calls report that with false.
    EXPECT_FALSE(db.AbortDbTxn());
    EXPECT_FALSE(db.CommitDbTxn());

    ASSERT_TRUE(db.BeginDbTxn());
    ASSERT_TRUE(db.Write(Key("outer", 1), 1));
    ASSERT_TRUE(db.BeginDbTxn());
    ASSERT_TRUE(db.Write(Key("inner", 1), 1));
    ASSERT_TRUE(db.AbortDbTxn()); // inner aborted
    ASSERT_TRUE(db.BeginDbTxn());
    ASSERT_TRUE(db.Write(Key("inner", 2), 2));
    ASSERT_TRUE(db.CommitDbTxn()); // inner committed into outer
    // The outer transaction is still open here; reads through the same handle see its uncommitted
    // writes.
    EXPECT_TRUE(db.Exists(Key("inner", 2)));
    ASSERT_TRUE(db.CommitDbTxn());

    EXPECT_TRUE(db.Exists(Key("outer", 1)));
    EXPECT_FALSE(db.Exists(Key("inner", 1)));
    EXPECT_TRUE(db.Exists(Key("inner", 2)));

    // An inner commit is undone with its outer transaction.
    ASSERT_TRUE(db.BeginDbTxn());
    ASSERT_TRUE(db.BeginDbTxn());
    ASSERT_TRUE(db.Write(Key("inner", 3), 3));
    ASSERT_TRUE(db.CommitDbTxn());
    ASSERT_TRUE(db.AbortDbTxn());
    EXPECT_FALSE(db.Exists(Key("inner", 3)));
}

TEST_F(DbTest, EveryWritableModeWritesInsideATransaction)
{
    // "cr" creates and may write like "r+": its writes must be able to join
    // a transaction too.
    for (const char* pszMode : {"cr", "cr+", "r+"}) {
        SCOPED_TRACE(pszMode);
        // The order of the modes matters: "cr" makes the file that "r+" needs to find.
        CDB dbMode("modes.dat", pszMode);
        ASSERT_TRUE(dbMode.BeginDbTxn());
        ASSERT_TRUE(dbMode.Write(Key(pszMode, 1), 1));
        ASSERT_TRUE(dbMode.CommitDbTxn());
        EXPECT_TRUE(dbMode.Exists(Key(pszMode, 1)));
    }
}

TEST_F(DbTest, CloseAbortsAnOpenTransaction)
{
    {
        CDB db("test.dat", "cr+");
        ASSERT_TRUE(db.BeginDbTxn());
        ASSERT_TRUE(db.BeginDbTxn());
        ASSERT_TRUE(db.Write(Key("x", 1), 1));
        // Two levels are open. Closing has to abort both, and the call after it finds none left.
        db.Close();
        EXPECT_FALSE(db.AbortDbTxn());
    }
    CDB db("test.dat", "r");
    EXPECT_FALSE(db.Exists(Key("x", 1)));
}

TEST_F(DbTest, CursorWalksInKeyOrder)
{
    CDB db("test.dat", "cr+");
    // Written out of order, with neighbours under "a" and "c", so that the walk has to sort and to
    // stop on both sides.
    for (int i : {5, 1, 3})
        ASSERT_TRUE(db.Write(Key("b", i), i * 10));
    ASSERT_TRUE(db.Write(Key("a", 9), 0));
    ASSERT_TRUE(db.Write(Key("c", 0), 0));

    // Declared after db, so the cursor is released before the handle it belongs to.
    DbcPtr pcursor(db.GetCursor());
    ASSERT_TRUE(pcursor);
    std::vector<int> vSeen;
    // DB_SET_RANGE lands on the first key at or after the given one: ("b", 0) does not exist, so
    // the walk starts at ("b", 1). DB_NEXT then steps on from there.
    unsigned int nFlags = DB_SET_RANGE;
    while (true) {
        CDataStream ssKey(SERIAL_DISK, VERSION);
        if (nFlags == DB_SET_RANGE)
            ssKey << Key("b", 0);
        CDataStream ssValue(SERIAL_DISK, VERSION);
        int ret = db.ReadAtCursor(pcursor.get(), ssKey, ssValue, nFlags);
        nFlags = DB_NEXT;
        ASSERT_NE(ret, 99999);
        if (ret == DB_NOTFOUND)
            break;
        ASSERT_EQ(ret, 0);
        Key key;
        ssKey >> key;
        if (key.first != "b")
            break;
        int nValue = 0;
        ssValue >> nValue;
        EXPECT_EQ(nValue, key.second * 10);
        vSeen.push_back(key.second);
    }
    // Keys compare as bytes and integers are stored low byte first, so this order equals numeric
    // order only for small numbers: 256 (00 01 00 00) would come before 1 (01 00 00 00).
    EXPECT_EQ(vSeen, (std::vector<int>{1, 3, 5}));
}

TEST_F(DbTest, FlushedFileMovesAloneToAnotherDataDirectory)
{
    {
        CDB db("wallet.dat", "cr+");
        ASSERT_TRUE(db.Write(Key("key", 1), std::string("secret")));
    }
    // Brings the file up to date while the environment stays open. Without this, the copy below
    // could lack records that are still only in the log.
    DBFlush(false);
    EXPECT_TRUE(IsDbEnvOpen());

    // Copy only the file, not database/, as a user moving to another machine.
    CTempDir dirOther;
    std::filesystem::copy_file(strDataDir + "/wallet.dat", dirOther.File("wallet.dat"));
    // Closes the old environment, so the next CDB opens a new one that has never seen this file.
    SwitchDataDir(dirOther.Path());
    {
        CDB db("wallet.dat", "r+");
        std::string str;
        ASSERT_TRUE(db.Read(Key("key", 1), str));
        EXPECT_EQ(str, "secret");
    }
    EXPECT_NE(Logged().find("CDB() : adopted wallet.dat from another environment (log sequence numbers reset)\n"),
              std::string::npos);
}

TEST_F(DbTest, FilesPassTheVerifierAfterCleanShutdown)
{
    {
        CDB db("wallet.dat", "cr+");
        for (int i = 0; i < 500; i++)
            ASSERT_TRUE(db.Write(Key("k", i), std::string(100, 'v')));
        // The second file is written in a transaction, the first without one, so both ways of
        // writing reach the verifier.
        CDB db2("blkindex.dat", "cr+");
        ASSERT_TRUE(db2.BeginDbTxn());
        ASSERT_TRUE(db2.Write(Key("tx", 1), 1));
        ASSERT_TRUE(db2.CommitDbTxn());
    }
    // The tool runs as another process on the bare files, so the environment has to be closed
    // first.
    DBFlush(true);
    EXPECT_FALSE(IsDbEnvOpen());
    EXPECT_TRUE(VerifiesWithTool(strDataDir, "wallet.dat"));
    EXPECT_TRUE(VerifiesWithTool(strDataDir, "blkindex.dat"));
    // Private: the files with keys are readable by the owner only.
    auto perms = std::filesystem::status(strDataDir + "/wallet.dat").permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST_F(DbTest, KilledWriterLosesNoCommittedRecord)
{
    int fdPipe[2];
    ASSERT_EQ(pipe(fdPipe), 0);
    // No database has been opened in this test yet, so the child sets up its own environment and
    // shares none with the parent.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child commits pairs of records, one transaction each, and
        // reports every commit; it runs until it is killed.
        close(fdPipe[0]);
        CDB db("crash.dat", "cr+");
        for (int i = 0;; i++) {
            // Leaves with _exit on failure, so the child never runs the parent's test cleanup.
            if (!db.BeginDbTxn() || !db.Write(Key("a", i), i) || !db.Write(Key("b", i), std::string(2000, 'x')) ||
                !db.CommitDbTxn())
                _exit(2);
            // Sent only after the commit returned: a number that reaches the parent stands for a
            // record that must survive.
            if (write(fdPipe[1], &i, sizeof(i)) != sizeof(i))
                _exit(3);
        }
    }
    // Without this the parent would hold the pipe open itself, and its read would wait forever if
    // the child died early.
    close(fdPipe[1]);
    int nLastCommitted = -1;
    int n = 0;
    while (nLastCommitted < 300 && read(fdPipe[0], &n, sizeof(n)) == sizeof(n))
        nLastCommitted = n;
    kill(pid, SIGKILL);
    // The child has to be gone before the parent opens the same environment.
    waitpid(pid, nullptr, 0);
    close(fdPipe[0]);
    ASSERT_GE(nLastCommitted, 300);

    // Recovery runs when the environment opens.
    CDB db("crash.dat", "r+");
    // The child may have committed more pairs between the last number read and the kill. This loop
    // demands only the reported ones; the next one accepts later pairs if both halves agree.
    for (int i = 0; i <= nLastCommitted; i++) {
        int nValue = -1;
        ASSERT_TRUE(db.Read(Key("a", i), nValue)) << i;
        EXPECT_EQ(nValue, i);
        ASSERT_TRUE(db.Exists(Key("b", i))) << i;
    }
    // Whatever came after is whole or absent, never half a transaction.
    for (int i = nLastCommitted + 1; i < nLastCommitted + 1000; i++)
        EXPECT_EQ(db.Exists(Key("a", i)), db.Exists(Key("b", i))) << i;
}
