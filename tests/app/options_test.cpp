/*
 * Feeds argument lists to ParseOptions and checks where the result shows up: in the process-wide
 * settings, in the warnings, and in the returned CCommandLine. The fixture's Parse keeps its argv
 * in members, so arg, argval and argval2 can be asked about the same arguments afterwards. Because
 * the settings are global, the table tests that check them put them back to defaults before each
 * case. The last tests look only at the returned command line, the wallet tool picked from it, and
 * the option table itself.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/tools.h"
#include "common/testutil.h"
#include "compat/platform.h"
#include "compat/socket.h"
#include "core/settings.h"

namespace {

// Option parsing writes process-wide settings; every test starts from the
// defaults and leaves the data directory of the test process selected.
class OptionsTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetSettings(); }
    void TearDown() override { strSetDataDir = TestDataDir(); }

    // Parses the arguments after a program name.
    CCommandLine Parse(std::vector<std::string> vArgs)
    {
        // Index 0 is the program name, as in main's argv, so the options start at index 1.
        vArgs.insert(vArgs.begin(), "marrowin");
        vPtrs.clear();
        // The strings must be in place before their pointers are taken, and both vectors are
        // members because Argv() is read after Parse returns. Another Parse replaces the strings,
        // so pointers from an earlier call must not be kept.
        vStorage = vArgs;
        for (const std::string& str : vStorage)
            vPtrs.push_back(str.c_str());
        return ParseOptions(static_cast<int>(vPtrs.size()), vPtrs.data());
    }

    int Argc() const { return static_cast<int>(vPtrs.size()); }
    const char* const* Argv() const { return vPtrs.data(); }

    std::vector<std::string> vStorage;
    std::vector<const char*> vPtrs;
};

} // namespace

TEST_F(OptionsTest, ArgMatchesWholeNameOrNameBeforeEquals)
{
    Parse({"/datadir=X", "/gen", "/genproclimit=3", "-debug="});
    EXPECT_TRUE(arg(Argc(), Argv(), "/datadir"));
    EXPECT_TRUE(arg(Argc(), Argv(), "/gen"));
    EXPECT_TRUE(arg(Argc(), Argv(), "-debug"));
    // A prefix is no match: /data does not find /datadir, and neither does the whole text with its
    // value, tried next.
    EXPECT_FALSE(arg(Argc(), Argv(), "/data"));
    EXPECT_FALSE(arg(Argc(), Argv(), "/datadir=X"));
    EXPECT_FALSE(arg(Argc(), Argv(), "marrowin")); // the program name is not an argument
    EXPECT_EQ(argval(Argc(), Argv(), "/gen"), "");  // no '=': never a value
    EXPECT_EQ(argval(Argc(), Argv(), "/genproclimit"), "3");
    // The slash form is absent and the dash form has nothing after its '=', so the result is empty
    // either way.
    EXPECT_EQ(argval2(Argc(), Argv(), "/debug", "-debug"), "");
}

TEST_F(OptionsTest, FirstMatchWinsAndValuesKeepTheirEquals)
{
    // The value runs from the first '=' to the end, so the second '=' stays in it. The later
    // /datadir is not used.
    Parse({"/datadir=C:\\x=y", "/datadir=second"});
    EXPECT_EQ(strSetDataDir, "C:\\x=y");
    // The first name has no match here, so the second one supplies the value.
    EXPECT_EQ(argval2(Argc(), Argv(), "/missing", "/datadir"), "C:\\x=y");
}

TEST_F(OptionsTest, SlashFormBeforeDashForm)
{
    // The dash form stands first on the command line, yet 7 from the slash form wins. The order
    // between the forms is fixed, and 5 counts only when the slash form is missing.
    Parse({"-checkblocks=5", "/checkblocks=7"});
    EXPECT_EQ(nCheckBlocksOnLoad, 7);
    Parse({"-checkblocks=5"});
    EXPECT_EQ(nCheckBlocksOnLoad, 5);
}

TEST_F(OptionsTest, EmptyDataDirSelectsTheDefault)
{
    // The preset value proves that an empty /datadir= is applied. Starting from the default, an
    // option that was skipped would look just the same.
    strSetDataDir = "leftover";
    Parse({"/datadir="});
    EXPECT_EQ(strSetDataDir, "");
}

TEST_F(OptionsTest, PortTable)
{
    struct Case {
        std::vector<std::string> vArgs;
        int nExpectedPort;
        const char* pszWarning;
    };
    // Accepted ports run from 1 to 65535, and 8500abc gives 8500 because the leading digits are
    // enough. A refused value leaves the default and yields one warning, worded with the slash
    // form even when -port was typed. The twenty-digit case is too large for a 64-bit integer and
    // must be refused, not wrapped into range. A bare /port has no value, so it brings neither a
    // change nor a warning.
    const Case vCases[] = {
        {{"/port=65535"}, 65535, nullptr},
        {{"/port=1"}, 1, nullptr},
        {{"-port=9000"}, 9000, nullptr},
        {{"/port=8500abc"}, 8500, nullptr},
        {{"/port=0"}, DEFAULT_PORT, "Ignoring /port=0: not a port number\n"},
        {{"/port=70000"}, DEFAULT_PORT, "Ignoring /port=70000: not a port number\n"},
        {{"/port=-1"}, DEFAULT_PORT, "Ignoring /port=-1: not a port number\n"},
        {{"-port=abc"}, DEFAULT_PORT, "Ignoring /port=abc: not a port number\n"},
        {{"/port=99999999999999999999"}, DEFAULT_PORT, "Ignoring /port=99999999999999999999: not a port number\n"},
        {{"/port"}, DEFAULT_PORT, nullptr},
        // The test chain's default port gives way to an explicit one.
        {{"/regtest"}, REGTEST_DEFAULT_PORT, nullptr},
        {{"/port=9000", "-regtest"}, 9000, nullptr},
        {{"/port=0", "/regtest"}, REGTEST_DEFAULT_PORT, "Ignoring /port=0: not a port number\n"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.vArgs.front());
        // SetUp runs once for the whole table. Without a reset here, 8500 from one case could
        // still be set in the next, which expects the default.
        ResetSettings();
        std::vector<std::string> vWarnings = Parse(c.vArgs).vWarnings;
        // nListenPort is held in network byte order, so it is converted before it is compared with
        // the plain number.
        EXPECT_EQ(ntohs(nListenPort), c.nExpectedPort);
        if (c.pszWarning)
            EXPECT_EQ(vWarnings, std::vector<std::string>{c.pszWarning});
        else
            EXPECT_TRUE(vWarnings.empty());
    }
}

TEST_F(OptionsTest, GenProcLimitTable)
{
    // The upper limit is four times the hardware thread count, so the test computes it for the
    // machine it runs on. With 8 threads, 32 is accepted and 33 is refused.
    unsigned int nHardware = GetHardwareThreadCount();
    ASSERT_GT(nHardware, 0u);
    std::string strTooMany = std::to_string(4 * nHardware + 1);
    std::string strMax = std::to_string(4 * nHardware);

    std::vector<std::string> vWarnings = Parse({"/genproclimit=-1"}).vWarnings;
    EXPECT_EQ(vWarnings, std::vector<std::string>{"Ignoring /genproclimit=-1: not a thread count\n"});
    EXPECT_EQ(nMinerThreads, 0);

    vWarnings = Parse({"/genproclimit=" + strTooMany}).vWarnings;
    EXPECT_EQ(vWarnings, std::vector<std::string>{"Ignoring /genproclimit=" + strTooMany + ": this machine has " +
                                                  std::to_string(nHardware) + " core(s)\n"});
    EXPECT_EQ(nMinerThreads, 0);

    // The limit itself is still allowed, and an explicit count comes back from MinerThreadCount
    // unchanged.
    EXPECT_TRUE(Parse({"/genproclimit=" + strMax}).vWarnings.empty());
    EXPECT_EQ(nMinerThreads, static_cast<int>(4 * nHardware));
    EXPECT_EQ(MinerThreadCount(), static_cast<int>(4 * nHardware));

    EXPECT_TRUE(Parse({"/genproclimit=0"}).vWarnings.empty());
    EXPECT_EQ(nMinerThreads, 0);
    // A setting of 0 leaves the choice to MinerThreadCount, which keeps one hardware thread free
    // but never goes below one: 8 gives 7, and 1 gives 1.
    EXPECT_EQ(MinerThreadCount(), nHardware > 1 ? static_cast<int>(nHardware - 1) : 1);
}

TEST_F(OptionsTest, MaxPoolTakesMegabytes)
{
    EXPECT_TRUE(Parse({"/maxpool=5"}).vWarnings.empty());
    EXPECT_EQ(nMaxPoolMegabytes, 5u);
    for (const char* pszArg : {"/maxpool=0", "/maxpool=x", "/maxpool=-3", "/maxpool=1000001"}) {
        // Put back by hand because the 5 accepted above would otherwise still be there, and the
        // check after the refused value expects the default.
        nMaxPoolMegabytes = DEFAULT_MAX_POOL_MB;
        EXPECT_EQ(Parse({pszArg}).vWarnings,
                  std::vector<std::string>{std::string("Ignoring ") + pszArg + ": not a size in megabytes\n"});
        EXPECT_EQ(nMaxPoolMegabytes, DEFAULT_MAX_POOL_MB);
    }
}

TEST_F(OptionsTest, MinerPauseTable)
{
    struct Case {
        std::vector<std::string> vArgs;
        int nExpectedMs;
        const char* pszWarning;
    };
    // Both ends of the range, 0 and 60000, are accepted, and one step outside either end is
    // refused. Zero is a real value here, not a way to ask for the default. When a refused pause
    // comes together with /regtest, the setting falls back to the test chain's pause and not to
    // the main chain's.
    const Case vCases[] = {
        {{}, DEFAULT_MINER_PAUSE_MS, nullptr},
        {{"/regtest"}, REGTEST_MINER_PAUSE_MS, nullptr},
        {{"/minerpause=0"}, 0, nullptr},
        {{"-minerpause=60000"}, 60000, nullptr},
        {{"/minerpause="}, DEFAULT_MINER_PAUSE_MS, nullptr},
        // An explicit pause wins over the test chain's, wherever it stands.
        {{"/minerpause=250", "/regtest"}, 250, nullptr},
        {{"/regtest", "/minerpause=0"}, 0, nullptr},
        {{"/minerpause=-1"}, DEFAULT_MINER_PAUSE_MS, "Ignoring /minerpause=-1: not a time in milliseconds\n"},
        {{"/minerpause=60001"}, DEFAULT_MINER_PAUSE_MS, "Ignoring /minerpause=60001: not a time in milliseconds\n"},
        {{"/minerpause=-5", "/regtest"}, REGTEST_MINER_PAUSE_MS,
         "Ignoring /minerpause=-5: not a time in milliseconds\n"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.vArgs.empty() ? "(none)" : c.vArgs.front());
        ResetSettings();
        std::vector<std::string> vWarnings = Parse(c.vArgs).vWarnings;
        EXPECT_EQ(nMinerPauseMs, c.nExpectedMs);
        if (c.pszWarning)
            EXPECT_EQ(vWarnings, std::vector<std::string>{c.pszWarning});
        else
            EXPECT_TRUE(vWarnings.empty());
    }
}

TEST_F(OptionsTest, WarningsFollowTheOrderOptionsAreApplied)
{
    // The seeds and the port are given before /genproclimit, yet its warning comes first and those
    // of the seeds last. The sequence of the warnings follows the parser's own order, so adding or
    // moving an option there can change this list.
    std::vector<std::string> vWarnings = Parse({"/mrwseed=abc", "/port=0", "/genproclimit=-1", "-mrwseed=x"}).vWarnings;
    EXPECT_EQ(vWarnings, (std::vector<std::string>{
                             "Ignoring /genproclimit=-1: not a thread count\n",
                             "Ignoring /port=0: not a port number\n",
                             "Ignoring /mrwseed=abc: expected ADDRESS:ENCHEX\n",
                             "Ignoring -mrwseed=x: expected ADDRESS:ENCHEX\n",
                         }));
}

TEST_F(OptionsTest, MiningModesFollowTheFixedOrder)
{
    struct Case {
        std::vector<std::string> vArgs;
        int nMode;
        int fGenerate;
        const char* pszPool;
    };
    // Participant beats operator, and operator beats /gen, wherever they stand on the command
    // line. fGenerateHaldruns is independent of that contest: the last case ends in participant
    // mode with generation still on. A bare -participant selects the mode and leaves the pool name
    // empty.
    const Case vCases[] = {
        {{}, MINE_MODE_RELAY, 0, ""},
        {{"/gen"}, MINE_MODE_SOLO, 1, ""},
        {{"/operator", "/gen"}, MINE_MODE_OPERATOR, 1, ""},
        {{"/participant=mrwpool", "/operator"}, MINE_MODE_PARTICIPANT, 0, "mrwpool"},
        {{"-participant"}, MINE_MODE_PARTICIPANT, 0, ""},
        {{"/gen", "-participant=p", "/operator"}, MINE_MODE_PARTICIPANT, 1, "p"},
    };
    for (const Case& c : vCases) {
        ResetSettings();
        Parse(c.vArgs);
        EXPECT_EQ(nMineMode, c.nMode);
        EXPECT_EQ(fGenerateHaldruns, c.fGenerate);
        EXPECT_EQ(strParticipantPool, c.pszPool);
        // Every case with arguments names at least one mining mode, so a non-empty list is enough
        // to expect the flag.
        EXPECT_EQ(fMineModeFromCommandLine, !c.vArgs.empty());
    }
}

TEST_F(OptionsTest, MrwSeedsAreSplitAtTheLastColon)
{
    // Splitting at the last colon turns a:b:c into address a:b and key c. A missing colon, an
    // empty part after it and a bare /mrwseed are each refused, and the warning repeats the
    // argument as it was typed. /mrwseedx is a different name, so it adds neither a seed nor a
    // warning.
    std::vector<std::string> vWarnings =
        Parse({"/mrwseed=abc", "/mrwseed=a:b:c", "-mrwseed=abc:", "/mrwseed", "/mrwseed=x:y", "/mrwseedx=q:r"}).vWarnings;
    EXPECT_EQ(vWarnings, (std::vector<std::string>{
                             "Ignoring /mrwseed=abc: expected ADDRESS:ENCHEX\n",
                             "Ignoring -mrwseed=abc:: expected ADDRESS:ENCHEX\n",
                             "Ignoring /mrwseed: expected ADDRESS:ENCHEX\n",
                         }));
    std::vector<std::pair<std::string, std::string>> vExpected = {{"a:b", "c"}, {"x", "y"}};
    EXPECT_EQ(vMrwExtraSeeds, vExpected);
}

TEST_F(OptionsTest, ValueOptions)
{
    // Two entries are set beforehand so that the check below can tell replacing the list from
    // appending to it.
    vMrwMeetingRelays = {"198.51.100.1:8434", "198.51.100.2:8434"};
    // The fee 1.5x is read as 1.5, since the number at its start is enough. The dashboard is given
    // through its short alias, and -externalip shows that a plain switch works in the dash form
    // too.
    Parse({"/debug", "/solomine", "/poolname=Deep", "/pooldash=http://d", "/poolfee=1.5x", "/connectmrw=peer.mrw",
           "/rvrelay=h:1", "/announcerelay=r:8434", "/checkblocks=0", "-externalip"});
    EXPECT_TRUE(fDebug);
    EXPECT_TRUE(fSoloMineTest);
    EXPECT_TRUE(fExternalIpProbe);
    EXPECT_EQ(strPoolName, "Deep");
    EXPECT_EQ(strPoolDashboardUrl, "http://d");
    EXPECT_DOUBLE_EQ(dPoolFeePercent, 1.5);
    EXPECT_EQ(strMrwConnect, "peer.mrw");
    EXPECT_EQ(vMrwMeetingRelays, std::vector<std::string>{"h:1"}); // replaces the whole list
    EXPECT_EQ(strMrwAnnounceRelay, "r:8434");
    // Zero blocks is a valid request and must not be taken for a missing value, which would leave
    // the default.
    EXPECT_EQ(nCheckBlocksOnLoad, 0);
}

TEST_F(OptionsTest, NostrRelays)
{
    struct Case {
        std::vector<std::string> vArgs;
        bool fBuiltIn;                   // the built-in public list
        std::vector<std::string> vExact; // otherwise exactly these
        size_t nWarnings;
    };
    const std::vector<Case> vCases = {
        {{}, true, {}, 0},
        {{"/regtest"}, false, {}, 0},
        {{"/nostrrelay=ws://127.0.0.1:7000", "-nostrrelay=wss://r.example/x"},
         false,
         {"ws://127.0.0.1:7000", "wss://r.example/x"},
         0},
        {{"/regtest", "/nostrrelay=ws://127.0.0.1:1"}, false, {"ws://127.0.0.1:1"}, 0},
        {{"/nostrrelay=http://h", "/nostrrelay=ws://", "/nostrrelay=wss://:1", "/nostrrelay=h"}, true, {}, 4},
        {{"/nostrrelay=ftp://h", "/nostrrelay=ws://ok"}, false, {"ws://ok"}, 1},
    };
    for (const Case& c : vCases) {
        ResetSettings();
        const size_t nWarnings = Parse(c.vArgs).vWarnings.size();
        EXPECT_EQ(nWarnings, c.nWarnings) << c.vArgs.size();
        if (c.fBuiltIn) {
            // The size is pinned, so a change to the built-in list has to be made here as well. It
            // is an ASSERT because an empty list would pass the loop below without checking
            // anything.
            ASSERT_EQ(vNostrRelays.size(), 7u);
            for (const std::string& strUrl : vNostrRelays)
                EXPECT_EQ(strUrl.compare(0, 6, "wss://"), 0) << strUrl;
        } else {
            EXPECT_EQ(vNostrRelays, c.vExact);
        }
    }
}

TEST_F(OptionsTest, EmptyValuesKeepDefaults)
{
    // An option with nothing after its '=' is treated as not given, so it draws no warning, even
    // for the numeric ones that complain about bad text.
    EXPECT_TRUE(Parse({"/poolname=", "/pooldashboard=", "/poolfee=", "/connectmrw=", "/rvrelay=", "/announcerelay=",
                       "/checkblocks=", "/genproclimit=", "/port="})
                    .vWarnings.empty());
    EXPECT_EQ(strPoolName, DEFAULT_POOL_NAME);
    EXPECT_EQ(strPoolDashboardUrl, "");
    EXPECT_EQ(dPoolFeePercent, 0.0);
    EXPECT_EQ(strMrwConnect, "");
    EXPECT_TRUE(vMrwMeetingRelays.empty());
    EXPECT_EQ(strMrwAnnounceRelay, "");
    EXPECT_EQ(nCheckBlocksOnLoad, DEFAULT_CHECK_BLOCKS);
    EXPECT_EQ(nMinerThreads, 0);
    EXPECT_EQ(ntohs(nListenPort), DEFAULT_PORT);
}

TEST_F(OptionsTest, TheFirstArgumentWithAValueDecidesWithinAForm)
{
    // An empty value there is not passed over for a later one of the same
    // form; only then is the dash form read. A name without '=' has no value.
    Parse({"/poolname=", "/poolname=Late"});
    EXPECT_EQ(strPoolName, DEFAULT_POOL_NAME);
    Parse({"-poolname=Dash", "/poolname="});
    EXPECT_EQ(strPoolName, "Dash");
    // The bare name is passed over because it has no '=', unlike the empty /poolname= above, which
    // ended the search within its form.
    Parse({"/checkblocks", "/checkblocks=5"});
    EXPECT_EQ(nCheckBlocksOnLoad, 5);
}

TEST_F(OptionsTest, DashboardAliasOnlyWhenTheMainFormIsEmpty)
{
    // The alias comes first on the command line and still loses to the main form.
    Parse({"/pooldash=alias", "/pooldashboard=main"});
    EXPECT_EQ(strPoolDashboardUrl, "main");
    // An empty main form counts as absent, so the alias is used, in its dash form as well.
    Parse({"-pooldash=alias", "/pooldashboard="});
    EXPECT_EQ(strPoolDashboardUrl, "alias");
}

TEST_F(OptionsTest, ResetRestoresEveryDefault)
{
    // These arguments touch each setting checked below, so one that ResetSettings misses shows up
    // as a leftover. A setting added to the reset should be added both here and to the checks.
    Parse({"/datadir=d", "/regtest", "/debug", "/gen", "/solomine", "/checkblocks=3", "/minerpause=7",
           "/genproclimit=1", "/participant=p", "/poolname=n", "/pooldashboard=u", "/poolfee=2", "/connectmrw=c", "/rvrelay=r:1",
           "/announcerelay=a:1", "/mrwseed=s:1", "/port=9", "/externalip"});
    ResetSettings();
    EXPECT_EQ(strSetDataDir, "");
    EXPECT_FALSE(fRegTest);
    EXPECT_FALSE(fDebug);
    EXPECT_EQ(fGenerateHaldruns, 0);
    EXPECT_EQ(nMineMode, MINE_MODE_RELAY);
    EXPECT_FALSE(fMineModeFromCommandLine);
    EXPECT_FALSE(fSoloMineTest);
    EXPECT_EQ(nCheckBlocksOnLoad, DEFAULT_CHECK_BLOCKS);
    EXPECT_EQ(nMinerPauseMs, DEFAULT_MINER_PAUSE_MS);
    EXPECT_EQ(nMinerThreads, 0);
    EXPECT_EQ(strParticipantPool, "");
    EXPECT_EQ(strPoolName, DEFAULT_POOL_NAME);
    EXPECT_EQ(strPoolDashboardUrl, "");
    EXPECT_EQ(dPoolFeePercent, 0.0);
    EXPECT_EQ(strMrwConnect, "");
    EXPECT_TRUE(vMrwMeetingRelays.empty());
    EXPECT_EQ(strMrwAnnounceRelay, "");
    EXPECT_TRUE(vMrwExtraSeeds.empty());
    EXPECT_FALSE(fExternalIpProbe);
    EXPECT_EQ(ntohs(nListenPort), DEFAULT_PORT);
}

TEST_F(OptionsTest, WhatTheProgramIsAskedToDo)
{
    struct Case {
        std::vector<std::string> vArgs;
        bool fHelp;
        bool fHeadless;
        const char* pszSelfTest;
    };
    // Switches count by presence, not by value: /help=1 asks for help and /daemon=0 still runs
    // headless. Names must match a known form exactly, so /helpme, -? and --nogui do nothing,
    // although --help is accepted. An empty /selftest= gives way to the dash form.
    const Case vCases[] = {
        {{}, false, false, ""},
        {{"/gen", "/help"}, true, false, ""},
        {{"-help"}, true, false, ""},
        {{"--help"}, true, false, ""},
        {{"/?"}, true, false, ""},
        {{"/help=1"}, true, false, ""},
        {{"/helpme", "help", "-?", "--nogui"}, false, false, ""},
        {{"/nogui"}, false, true, ""},
        {{"-daemon"}, false, true, ""},
        {{"/daemon=0"}, false, true, ""},
        {{"/selftest"}, false, false, ""}, // no name: the node starts normally
        {{"/selftest=", "-selftest=wallet-hd"}, false, false, "wallet-hd"},
        {{"/selftest=wallet-keypool", "/nogui"}, false, true, "wallet-keypool"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.vArgs.empty() ? "(none)" : c.vArgs.front());
        // No reset is needed between cases, because the checks read the returned object and not
        // the global settings.
        CCommandLine cmd = Parse(c.vArgs);
        EXPECT_EQ(cmd.fHelp, c.fHelp);
        EXPECT_EQ(cmd.fHeadless, c.fHeadless);
        EXPECT_EQ(cmd.strSelfTest, c.pszSelfTest);
    }
}

TEST_F(OptionsTest, OnlyTheFirstWalletToolRuns)
{
    struct Case {
        std::vector<std::string> vArgs;
        const char* pszTool;
    };
    // First means first in the program's own order, not on the command line: /dumpwallet wins
    // although it comes last in its case, and /rescan loses although it leads. The result is the
    // slash form even when the dash form was typed. /restoredepth on its own selects no tool.
    const Case vCases[] = {
        {{"/rescan", "/newaddress", "/sendto=a,1"}, "/newaddress"},
        {{"-rescan", "/restorephrase=\"a b\"", "/restoredepth=5"}, "/restorephrase"},
        {{"/recoveryaudit", "-showderived=3"}, "/showderived"},
        {{"/newphrase", "/importwallet=f", "/dumpwallet=g"}, "/dumpwallet"},
        {{"/backupwallet", "/dumpwallet=g"}, "/backupwallet"}, // named without a file still counts
        {{"/restoredepth=5", "/nogui"}, ""},
        {{"/rescanx"}, ""},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.vArgs.front());
        EXPECT_EQ(FindWalletTool(Parse(c.vArgs)), c.pszTool);
    }
}

TEST(OptionTable, NoTwoOptionsAnswerToTheSameForm)
{
    // A second row for a form would be applied twice or shadow the first.
    std::set<std::string> setForms;
    // One set spans all rows, so insert reports a repeat both between two options and within the
    // forms of one.
    for (const COption& option : OptionTable())
        for (const std::string& strForm : OptionForms(option))
            EXPECT_TRUE(setForms.insert(strForm).second) << strForm;
}
