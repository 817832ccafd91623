// Three nodes on the private test chain that know nothing of each other but
// one Nostr relay and one rendezvous relay, both on loopback: they publish
// their descriptors, find each other's, dial through tunnels, and reach the
// tip one of them mines. A node killed and started again finds its peers
// from the ones it remembers.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "common/eventually.h"
#include "common/testutil.h"
#include "nostrrelayprocess.h"
#include "relayprocess.h"
#include "syncnode.h"

namespace {

const auto DISCOVERY_TIMEOUT = std::chrono::seconds(150);

TEST(DiscoverySync, NodesMeetThroughTheDirectoryAndSync)
{
    CNostrRelayProcess nostr;
    ASSERT_GT(nostr.Port(), 0);
    CRelayProcess rendezvous;
    ASSERT_GT(rendezvous.Port(), 0);
    const std::vector<std::string> vMeet = {"/nostrrelay=" + nostr.Url(),
                                            "/rvrelay=127.0.0.1:" + std::to_string(rendezvous.Port())};
    CSyncNode miner, a, b;
    std::vector<std::string> vMinerArgs = vMeet;
    vMinerArgs.insert(vMinerArgs.end(), {"/gen", "/solomine", "/genproclimit=1"});
    ASSERT_TRUE(miner.Start(vMinerArgs));
    ASSERT_TRUE(a.Start(vMeet));
    ASSERT_TRUE(b.Start(vMeet));
    ASSERT_TRUE(miner.WaitHeight(3));

    for (CSyncNode* pnode : {&a, &b})
        EXPECT_TRUE(WaitForText(pnode->Log(), "connected ", DISCOVERY_TIMEOUT)) << "no dial went through";
    const int nTarget = miner.Height() + 1;
    ASSERT_TRUE(miner.WaitHeight(nTarget));
    EXPECT_TRUE(a.WaitHeight(nTarget, DISCOVERY_TIMEOUT));
    EXPECT_TRUE(b.WaitHeight(nTarget, DISCOVERY_TIMEOUT));
    EXPECT_TRUE(WaitForText(a.Log(), "Nostr: .mrw self-resolve OK via " + nostr.Url(), CSyncNode::TIMEOUT));

    // Killed, then started again: the remembered peers come first.
    a.pprocess->Signal(SIGKILL);
    a.pprocess->Wait(CSyncNode::TIMEOUT);
    a.pprocess.reset();
    const size_t nLogBefore = a.LogSize();
    ASSERT_TRUE(a.Start(vMeet));
    EXPECT_TRUE(WaitForText(a.Log(), "mrwpeers: trying ", CSyncNode::TIMEOUT));
    const std::string strAfter = ReadFileText(a.Log()).substr(nLogBefore);
    EXPECT_EQ(strAfter.find("mrwpeers: no cache yet"), std::string::npos);
    const int nLater = miner.Height() + 1;
    ASSERT_TRUE(miner.WaitHeight(nLater));
    EXPECT_TRUE(a.WaitHeight(nLater, DISCOVERY_TIMEOUT));

    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
    EXPECT_EQ(miner.Stop(), 0) << ReadFileText(miner.dirOut.File("stderr"));
}

} // namespace

namespace {

size_t CountOf(const std::string& str, const std::string& strWhat)
{
    size_t n = 0;
    for (size_t nAt = str.find(strWhat); nAt != std::string::npos; nAt = str.find(strWhat, nAt + 1))
        n++;
    return n;
}

// /connectmrw keeps one named peer connected: dialled by name through the
// directory, and dialled again after the peer went away and came back.
TEST(DiscoverySync, ConnectMrwRedialsAfterADrop)
{
    CNostrRelayProcess nostr;
    ASSERT_GT(nostr.Port(), 0);
    CRelayProcess rendezvous;
    ASSERT_GT(rendezvous.Port(), 0);
    const std::string strNostr = "/nostrrelay=" + nostr.Url();
    const std::string strRv = "/rvrelay=127.0.0.1:" + std::to_string(rendezvous.Port());
    CSyncNode target, dialler;
    ASSERT_TRUE(target.Start({strNostr, strRv}));
    ASSERT_TRUE(WaitForText(target.Log(), "Nostr: node .mrw address = ", CSyncNode::TIMEOUT));
    const std::string strLog = ReadFileText(target.Log());
    const size_t nAt = strLog.find("Nostr: node .mrw address = ") + 27;
    const std::string strAddr = strLog.substr(nAt, strLog.find('\n', nAt) - nAt);
    ASSERT_TRUE(WaitForText(target.Log(), "Nostr: .mrw self-resolve OK", CSyncNode::TIMEOUT));

    // The dialler knows only the name, and no rendezvous relay of its own.
    ASSERT_TRUE(dialler.Start({strNostr, "/connectmrw=" + strAddr}));
    ASSERT_TRUE(WaitForText(dialler.Log(), "connected " + strAddr, std::chrono::seconds(60)));

    ASSERT_EQ(target.Stop(), 0);
    ASSERT_TRUE(target.Start({strNostr, strRv}));
    Eventually([&] { return CountOf(ReadFileText(dialler.Log()), "connected " + strAddr) >= 2; },
               std::chrono::seconds(90));
    EXPECT_GE(CountOf(ReadFileText(dialler.Log()), "connected " + strAddr), 2u) << "no redial within 90 s";
    EXPECT_EQ(dialler.Stop(), 0);
    EXPECT_EQ(target.Stop(), 0);
}

} // namespace
