/*
 * Checks what the logging functions write, by reading back the text logged since each test began.
 * The fixture restarts that watch and clears the debug flag, and tests of repeated messages set a
 * mock time so that the 3 second window does not depend on real time. Expected output is compared
 * as exact text, so order and newlines count.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/testutil.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timedata.h"

namespace {

// What the process has logged since the fixture started.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logWatch = CLogWatch();
        fDebug = false;
    }
    void TearDown() override
    {
        // The clock and fDebug are shared by the whole process, so a value left here would reach
        // later tests.
        SetMockTime(0);
        fDebug = false;
    }
    std::string Logged() const { return logWatch.Text(); }

    CLogWatch logWatch;
};

void LogNet(const std::string& strMessage)
{
    // One call site, as a burst from a loop would be.
    LogPrintDedup("net", "peer.cpp", 42, strMessage);
}

} // namespace

TEST_F(LogTest, DebugLogLivesInTheDataDirectory)
{
    EXPECT_EQ(GetDebugLogPath(), TestDataDir() + "/debug.log");
    // The result counts the characters written, including the newline: "value 7" and "\n" make 8.
    EXPECT_EQ(OutputDebugStringF("value %d\n", 7), 8);
    EXPECT_EQ(OutputDebugStringF("%s", "no newline"), 10);
    EXPECT_EQ(Logged(), "value 7\nno newline");
}

TEST_F(LogTest, ErrorLogsAndReturnsFalse)
{
    EXPECT_FALSE(error("CheckBlock() : size limits failed"));
    EXPECT_EQ(Logged(), "ERROR: CheckBlock() : size limits failed\n");
}

TEST_F(LogTest, ErrorCutsLongText)
{
    std::string strLong(60000, 'z');
    error("%s", strLong.c_str());
    // Of the 60000 characters 49999 remain, and the newline is still added after the cut.
    EXPECT_EQ(Logged(), "ERROR: " + std::string(49999, 'z') + "\n");
}

TEST_F(LogTest, CategoriesFollowDebugFlag)
{
    struct Case {
        const char* pszCategory;
        // Whether the category is logged while fDebug is off; with it on, each one in the table
        // is.
        bool fWithoutDebug;
    };
    const Case vCases[] = {{"pool", true}, {"worker", true}, {"payout", true}, {"net", false}, {"nostr", false}};
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszCategory);
        fDebug = false;
        EXPECT_EQ(LogAcceptsCategory(c.pszCategory), c.fWithoutDebug);
        fDebug = true;
        EXPECT_TRUE(LogAcceptsCategory(c.pszCategory));
    }
}

TEST_F(LogTest, DedupBurstThenSummary)
{
    SetMockTime(1000000);
    // The trailing newline must not be doubled: this message and the ones without it come out
    // alike.
    LogNet("peer sent junk\n");
    LogNet("peer sent junk");
    SetMockTime(1000001);
    LogNet("peer sent more junk");
    // The two held back leave no trace yet; their summary waits for the next call after the
    // window.
    EXPECT_EQ(Logged(), "[net] peer sent junk\n");

    SetMockTime(1000005);
    // Prints the summary first, with the count and the last text held back, then its own message.
    LogNet("after the burst");
    EXPECT_EQ(Logged(), "[net] peer sent junk\n"
                        "[net] (2 similar in 3s, last: peer sent more junk)\n"
                        "[net] after the burst\n");
}

TEST_F(LogTest, DedupWindowEdges)
{
    // LogNet uses the same call site as in the test above, so the time starts far beyond 1000005
    // and "a" opens a new window.
    SetMockTime(2000000);
    LogNet("a");
    SetMockTime(2000002); // still inside: 2 s after the window start
    LogNet("b");
    SetMockTime(2000003); // outside: reports b and starts a new window
    LogNet("c");
    SetMockTime(2000006); // nothing suppressed in the second window: no summary
    LogNet("d");
    EXPECT_EQ(Logged(), "[net] a\n[net] (1 similar in 3s, last: b)\n[net] c\n[net] d\n");
}

TEST_F(LogTest, DedupKeysAreCallSites)
{
    SetMockTime(3000000);
    // All three carry the same text at the same second. They differ in line or category alone, and
    // that is enough to keep them apart.
    LogPrintDedup("net", "a.cpp", 1, "x");
    LogPrintDedup("net", "a.cpp", 2, "x");
    LogPrintDedup("pool", "a.cpp", 1, "x");
    EXPECT_EQ(Logged(), "[net] x\n[net] x\n[pool] x\n");
}

TEST_F(LogTest, PrintExceptionNamesTypeMessageAndThread)
{
    std::runtime_error e("disk on fire");
    PrintException(&e, "ThreadSocketHandler()");
    std::string str = Logged();
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(str.rfind("\n\n************************\nEXCEPTION: std::runtime_error       \ndisk on fire       \n", 0), 0u) << str;
    EXPECT_NE(str.find(" in ThreadSocketHandler()       \n"), std::string::npos);

    // Marks where the first report ends, so the second is checked on its own.
    size_t nBefore = str.size();
    PrintException(nullptr, "ThreadMessageHandler()");
    std::string strUnknown = Logged().substr(nBefore);
    EXPECT_EQ(strUnknown.rfind("\n\n************************\nUNKNOWN EXCEPTION       \n", 0), 0u);
    EXPECT_NE(strUnknown.find(" in ThreadMessageHandler()       \n"), std::string::npos);
}
