// The seeding thread's rules as tables: back-off steps, dial targets,
// relay advertisements and freshness.

#include <gtest/gtest.h>

#include <vector>

#include "nostr/seedpolicy.h"

namespace {

TEST(SeedPolicy, BackoffSteps)
{
    // Starts at 30 s and doubles with each failure: 30 * 16 = 480 at the fifth. The sixth would be
    // 960 and is held at 900. The count of 1000 shows that the doubling does not overflow.
    const std::vector<std::pair<int, int64_t>> vRelay = {{1, 30}, {2, 60}, {3, 120}, {4, 240}, {5, 480},
                                                         {6, 900}, {7, 900}, {1000, 900}};
    for (const auto& step : vRelay)
        EXPECT_EQ(RelayBackoffSeconds(step.first), step.second) << step.first;
    // Same start but a cap of 21600 s, six hours: the tenth gives 30 * 512 = 15360, and the
    // eleventh would be 30720.
    const std::vector<std::pair<int, int64_t>> vPeer = {{1, 30},     {2, 60},     {6, 960},      {9, 7680},
                                                        {10, 15360}, {11, 21600}, {12, 21600},   {1 << 30, 21600}};
    for (const auto& step : vPeer)
        EXPECT_EQ(PeerBackoffSeconds(step.first), step.second) << step.first;
}

TEST(SeedPolicy, DialTargets)
{
    struct Case {
        int nNodes, nWant, nExplore, nMain;
    };
    // nWant is what is missing to 24 nodes, between 0 and 12: 13 nodes give 11, 200 give 0.
    // nExplore and nMain add up to it, and a single free place goes to nExplore.
    for (const Case& c : std::vector<Case>{{0, 12, 3, 9},
                                           {5, 12, 3, 9},
                                           {12, 12, 3, 9},
                                           {13, 11, 3, 8},
                                           {17, 7, 2, 5},
                                           {18, 6, 1, 5},
                                           {20, 4, 1, 3},
                                           {23, 1, 1, 0},
                                           {24, 0, 0, 0},
                                           {200, 0, 0, 0}}) {
        const CDialTargets targets = DialTargets(c.nNodes);
        EXPECT_EQ(targets.nWant, c.nWant) << c.nNodes;
        EXPECT_EQ(targets.nExplore, c.nExplore) << c.nNodes;
        EXPECT_EQ(targets.nMain, c.nMain) << c.nNodes;
    }
}

TEST(SeedPolicy, RelayAdvertisements)
{
    // Ports run from 1 to 65535 in plain digits, so the plus sign that many number parsers accept
    // is refused. The two long names set the limit: 95 + 5 = 100 characters pass, 101 do not.
    const std::vector<std::pair<std::string, bool>> vCases = {
        {"relay-1.example.org:8434", true},
        {"127.0.0.1:8434", true},
        {"h:1", true},
        {"h:65535", true},
        {":8434", false},
        {"host:", false},
        {"host:0", false},
        {"host:65536", false},
        {"bad_host:8434", false},
        {"host:84a4", false},
        {"host:+8434", false},
        {"[::1]:8434", false},
        {"host name:8434", false},
        {std::string(95, 'a') + ":8434", true},
        {std::string(96, 'a') + ":8434", false},
        {"", false},
    };
    for (const auto& c : vCases)
        EXPECT_EQ(IsRelayAdvertisement(c.first), c.second) << c.first;
}

TEST(SeedPolicy, Freshness)
{
    // Both limits are inclusive: 10800 s back and 600 s ahead still pass.
    const int64_t nNow = 1800000000;
    EXPECT_TRUE(IsFreshPeerTime(nNow, nNow));
    EXPECT_TRUE(IsFreshPeerTime(nNow - 10800, nNow));
    EXPECT_FALSE(IsFreshPeerTime(nNow - 10801, nNow)) << "three hours and a second";
    EXPECT_TRUE(IsFreshPeerTime(nNow + 600, nNow));
    EXPECT_FALSE(IsFreshPeerTime(nNow + 601, nNow)) << "dated too far ahead";
    // Adding anything to this time would overflow, so the check must work without doing so.
    EXPECT_FALSE(IsFreshPeerTime(INT64_MAX, nNow));
}

} // namespace
