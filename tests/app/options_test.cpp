#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "app/tools.h"
#include "compat/platform.h"
#include "compat/socket.h"
#include "core/settings.h"

namespace {

// Option parsing writes process-wide settings; every test starts from the
// defaults.
class OptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        strSetDataDir.clear();
        fDebug = false;
        fGenerateHaldruns = 0;
        nMineMode = MINE_MODE_RELAY;
        fMineModeFromCommandLine = false;
        fSoloMineTest = false;
        nCheckBlocksOnLoad = 288;
        nMinerThreads = 0;
        strParticipantPool.clear();
        strPoolName = "Marrowin Pool";
        strPoolDashboardUrl.clear();
        dPoolFeePercent = 0.0;
        strMrwConnect.clear();
        vMrwMeetingRelays = {"198.51.100.1:8434", "198.51.100.2:8434", "198.51.100.3:8434"};
        strMrwAnnounceRelay.clear();
        vMrwExtraSeeds.clear();
        nListenPort = htons(DEFAULT_PORT);
    }

    // Parses the arguments after a program name; returns the warnings.
    std::vector<std::string> Parse(std::vector<std::string> vArgs)
    {
        vArgs.insert(vArgs.begin(), "marrowin");
        vPtrs.clear();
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
    EXPECT_FALSE(arg(Argc(), Argv(), "/data"));
    EXPECT_FALSE(arg(Argc(), Argv(), "/datadir=X"));
    EXPECT_FALSE(arg(Argc(), Argv(), "marrowin")); // the program name is not an argument
    EXPECT_EQ(argval(Argc(), Argv(), "/gen"), "");  // no '=': never a value
    EXPECT_EQ(argval(Argc(), Argv(), "/genproclimit"), "3");
    EXPECT_EQ(argval2(Argc(), Argv(), "/debug", "-debug"), "");
}

TEST_F(OptionsTest, FirstMatchWinsAndValuesKeepTheirEquals)
{
    Parse({"/datadir=C:\\x=y", "/datadir=second"});
    EXPECT_EQ(strSetDataDir, "C:\\x=y");
    EXPECT_EQ(argval2(Argc(), Argv(), "/missing", "/datadir"), "C:\\x=y");
}

TEST_F(OptionsTest, SlashFormBeforeDashForm)
{
    Parse({"-checkblocks=5", "/checkblocks=7"});
    EXPECT_EQ(nCheckBlocksOnLoad, 7);
    Parse({"-checkblocks=5"});
    EXPECT_EQ(nCheckBlocksOnLoad, 5);
}

TEST_F(OptionsTest, EmptyDataDirSelectsTheDefault)
{
    strSetDataDir = "leftover";
    Parse({"/datadir="});
    EXPECT_EQ(strSetDataDir, "");
}

TEST_F(OptionsTest, PortTable)
{
    struct Case {
        const char* pszArg;
        int nExpectedPort;
        const char* pszWarning;
    };
    const Case vCases[] = {
        {"/port=65535", 65535, nullptr},
        {"/port=1", 1, nullptr},
        {"-port=9000", 9000, nullptr},
        {"/port=8500abc", 8500, nullptr},
        {"/port=0", DEFAULT_PORT, "Ignoring /port=0: not a port number\n"},
        {"/port=70000", DEFAULT_PORT, "Ignoring /port=70000: not a port number\n"},
        {"/port=-1", DEFAULT_PORT, "Ignoring /port=-1: not a port number\n"},
        {"/port=abc", DEFAULT_PORT, "Ignoring /port=abc: not a port number\n"},
        {"/port=99999999999999999999", DEFAULT_PORT, "Ignoring /port=99999999999999999999: not a port number\n"},
        {"/port", DEFAULT_PORT, nullptr},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszArg);
        nListenPort = htons(DEFAULT_PORT);
        std::vector<std::string> vWarnings = Parse({c.pszArg});
        EXPECT_EQ(ntohs(nListenPort), c.nExpectedPort);
        if (c.pszWarning)
            EXPECT_EQ(vWarnings, std::vector<std::string>{c.pszWarning});
        else
            EXPECT_TRUE(vWarnings.empty());
    }
}

TEST_F(OptionsTest, GenProcLimitTable)
{
    unsigned int nHardware = GetHardwareThreadCount();
    ASSERT_GT(nHardware, 0u);
    std::string strTooMany = std::to_string(4 * nHardware + 1);
    std::string strMax = std::to_string(4 * nHardware);

    std::vector<std::string> vWarnings = Parse({"/genproclimit=-1"});
    EXPECT_EQ(vWarnings, std::vector<std::string>{"Ignoring /genproclimit=-1: not a thread count\n"});
    EXPECT_EQ(nMinerThreads, 0);

    vWarnings = Parse({"/genproclimit=" + strTooMany});
    EXPECT_EQ(vWarnings, std::vector<std::string>{"Ignoring /genproclimit=" + strTooMany + ": this machine has " +
                                                  std::to_string(nHardware) + " core(s)\n"});
    EXPECT_EQ(nMinerThreads, 0);

    EXPECT_TRUE(Parse({"/genproclimit=" + strMax}).empty());
    EXPECT_EQ(nMinerThreads, static_cast<int>(4 * nHardware));
    EXPECT_EQ(MinerThreadCount(), static_cast<int>(4 * nHardware));

    EXPECT_TRUE(Parse({"/genproclimit=0"}).empty());
    EXPECT_EQ(nMinerThreads, 0);
    EXPECT_EQ(MinerThreadCount(), nHardware > 1 ? static_cast<int>(nHardware - 1) : 1);
}

TEST_F(OptionsTest, MiningModesFollowTheFixedOrder)
{
    struct Case {
        std::vector<std::string> vArgs;
        int nMode;
        int fGenerate;
        const char* pszPool;
    };
    const Case vCases[] = {
        {{}, MINE_MODE_RELAY, 0, ""},
        {{"/gen"}, MINE_MODE_SOLO, 1, ""},
        {{"/operator", "/gen"}, MINE_MODE_OPERATOR, 1, ""},
        {{"/participant=mrwpool", "/operator"}, MINE_MODE_PARTICIPANT, 0, "mrwpool"},
        {{"-participant"}, MINE_MODE_PARTICIPANT, 0, ""},
        {{"/gen", "-participant=p", "/operator"}, MINE_MODE_PARTICIPANT, 1, "p"},
    };
    for (const Case& c : vCases) {
        SetUp();
        Parse(c.vArgs);
        EXPECT_EQ(nMineMode, c.nMode);
        EXPECT_EQ(fGenerateHaldruns, c.fGenerate);
        EXPECT_EQ(strParticipantPool, c.pszPool);
        EXPECT_EQ(fMineModeFromCommandLine, !c.vArgs.empty());
    }
}

TEST_F(OptionsTest, MrwSeedsAreSplitAtTheLastColon)
{
    std::vector<std::string> vWarnings = Parse({"/mrwseed=abc", "/mrwseed=a:b:c", "-mrwseed=abc:", "/mrwseed", "/mrwseed=x:y", "/mrwseedx=q:r"});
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
    Parse({"/debug", "/solomine", "/poolname=Deep", "/pooldash=http://d", "/poolfee=1.5x", "/connectmrw=peer.mrw",
           "/rvrelay=h:1", "/announcerelay=r:8434", "/checkblocks=0"});
    EXPECT_TRUE(fDebug);
    EXPECT_TRUE(fSoloMineTest);
    EXPECT_EQ(strPoolName, "Deep");
    EXPECT_EQ(strPoolDashboardUrl, "http://d");
    EXPECT_DOUBLE_EQ(dPoolFeePercent, 1.5);
    EXPECT_EQ(strMrwConnect, "peer.mrw");
    EXPECT_EQ(vMrwMeetingRelays, std::vector<std::string>{"h:1"});
    EXPECT_EQ(strMrwAnnounceRelay, "r:8434");
    EXPECT_EQ(nCheckBlocksOnLoad, 0);
}

TEST_F(OptionsTest, EmptyValuesKeepDefaults)
{
    Parse({"/poolname=", "/pooldashboard=", "/poolfee=", "/connectmrw=", "/rvrelay=", "/checkblocks="});
    EXPECT_EQ(strPoolName, "Marrowin Pool");
    EXPECT_EQ(strPoolDashboardUrl, "");
    EXPECT_EQ(dPoolFeePercent, 0.0);
    EXPECT_EQ(strMrwConnect, "");
    EXPECT_EQ(vMrwMeetingRelays.size(), 3u);
    EXPECT_EQ(nCheckBlocksOnLoad, 288);
}

TEST_F(OptionsTest, DashboardAliasOnlyWhenTheMainFormIsEmpty)
{
    Parse({"/pooldash=alias", "/pooldashboard=main"});
    EXPECT_EQ(strPoolDashboardUrl, "main");
}

TEST_F(OptionsTest, HelpForms)
{
    for (const char* psz : {"/help", "-help", "--help", "/?", "/help=1"}) {
        Parse({"/gen", psz});
        EXPECT_TRUE(IsHelpRequested(Argc(), Argv())) << psz;
    }
    Parse({"/helpme", "help"});
    EXPECT_FALSE(IsHelpRequested(Argc(), Argv()));
}

TEST_F(OptionsTest, OnlyTheFirstWalletToolRuns)
{
    Parse({"/rescan", "/newaddress", "/sendto=a,1"});
    EXPECT_EQ(FindWalletTool(Argc(), Argv()), "/newaddress");
    Parse({"-rescan", "/restorephrase=\"a b\"", "/restoredepth=5"});
    EXPECT_EQ(FindWalletTool(Argc(), Argv()), "/restorephrase");
    Parse({"/restoredepth=5", "/nogui"});
    EXPECT_EQ(FindWalletTool(Argc(), Argv()), "");
}
