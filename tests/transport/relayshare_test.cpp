// The relay's fair sharing of a capped pool among source addresses.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "transport/relayshare.h"

namespace {

using Verdict = CRvSharedPool::Verdict;

// A pool of nCap holding, for each address in order, that many entries.
CRvSharedPool Filled(size_t nCap, const std::vector<std::pair<uint32_t, size_t>>& vHeld, uint64_t& nNextId)
{
    // Ids are handed out in rising order across the whole list. Holdings {1, 3}, {2, 2} with
    // nNextId 10 give address 1 the ids 10 to 12 and address 2 the ids 13 and 14, and leave
    // nNextId at 15 for the caller.
    CRvSharedPool pool(nCap);
    for (const auto& held : vHeld)
        for (size_t i = 0; i < held.second; i++)
            pool.Add(held.first, nNextId++);
    return pool;
}

// Checks one verdict per freshly filled pool. In a full pool an eviction needs a newcomer holding
// strictly less than the largest holder; equality is refused, or two equal addresses could go on
// displacing each other.
TEST(RelaySharedPool, NewcomersHoldingLessTakeFromTheLargestHolder)
{
    struct Case {
        const char* pszName;
        size_t nCap;
        std::vector<std::pair<uint32_t, size_t>> vHeld;
        uint32_t nNewcomer;
        Verdict verdict;
        // For TAKE and REFUSE this is 0, the value the test's own variable starts with, so a
        // victim named without an eviction fails the case.
        uint32_t nVictim;  // for EVICT
    };
    // The tie rows work together: with address 2 added before 1 the victim is 2, and with 1, 2, 3
    // added in turn it is 3. Neither first-added nor last-added would satisfy both, but the
    // highest address does.
    const std::vector<Case> vCases = {
        {"room left", 4, {{1, 3}}, 1, Verdict::TAKE, 0},
        {"empty pool", 1, {}, 7, Verdict::TAKE, 0},
        {"full, newcomer holds nothing", 4, {{1, 3}, {2, 1}}, 3, Verdict::EVICT, 1},
        {"full, newcomer holds less", 4, {{1, 3}, {2, 1}}, 2, Verdict::EVICT, 1},
        {"full, newcomer is the largest", 4, {{1, 3}, {2, 1}}, 1, Verdict::REFUSE, 0},
        {"full, newcomer as large as the largest", 4, {{1, 2}, {2, 2}}, 1, Verdict::REFUSE, 0},
        {"full, a tie among the largest goes to the highest", 4, {{2, 2}, {1, 2}}, 3, Verdict::EVICT, 2},
        {"full, one holder each", 3, {{1, 1}, {2, 1}, {3, 1}}, 4, Verdict::EVICT, 3},
        {"full, one holder each, a holder again", 3, {{1, 1}, {2, 1}, {3, 1}}, 1, Verdict::REFUSE, 0},
        {"cap of one", 1, {{5, 1}}, 6, Verdict::EVICT, 5},
    };
    for (const Case& test : vCases) {
        SCOPED_TRACE(test.pszName);
        uint64_t nNextId = 1;
        // The pool is const, so judging cannot change it; evicting and adding are left to the
        // caller.
        const CRvSharedPool pool = Filled(test.nCap, test.vHeld, nNextId);
        uint32_t nVictim = 0;
        EXPECT_EQ(pool.Judge(test.nNewcomer, nVictim), test.verdict);
        EXPECT_EQ(nVictim, test.nVictim);
    }
}

TEST(RelaySharedPool, OldestFirstAndTheTableShrinksToNothing)
{
    uint64_t nNextId = 10;
    CRvSharedPool pool = Filled(8, {{1, 3}, {2, 2}}, nNextId);
    EXPECT_EQ(pool.Size(), 5u);
    EXPECT_EQ(pool.Addresses(), 2u);
    EXPECT_EQ(*pool.HeldBy(1).begin(), 10u) << "an address's oldest entry comes first";
    EXPECT_TRUE(pool.HeldBy(3).empty());

    EXPECT_TRUE(pool.Remove(10));
    EXPECT_FALSE(pool.Remove(10)) << "an entry is removed once";
    EXPECT_FALSE(pool.Remove(999));
    EXPECT_EQ(*pool.HeldBy(1).begin(), 11u);
    // Id 10 is already gone, so this removes 11 to 14 and empties both addresses.
    for (uint64_t nId = 11; nId < nNextId; nId++)
        EXPECT_TRUE(pool.Remove(nId));
    EXPECT_EQ(pool.Size(), 0u);
    EXPECT_EQ(pool.Addresses(), 0u) << "addresses holding nothing are forgotten";
}

// Newcomers from random addresses, a hostile few of them far more often,
// against a plain count of who holds what: every verdict follows the rule,
// the pool never exceeds its cap, and an address holding less than an even
// share of the cap is never refused.
TEST(RelaySharedPool, RandomNewcomersAgainstAPlainCount)
{
    // The model repeats each change made to the pool, and the fixed seed makes a failing step
    // reproducible.
    const size_t nCap = 24;
    CRvSharedPool pool(nCap);
    std::map<uint32_t, std::vector<uint64_t>> mapModel;  // address -> ids, oldest first
    std::mt19937 rng(7);
    uint64_t nNextId = 1;
    int nEvictions = 0;
    for (int nStep = 0; nStep < 20000; nStep++) {
        // Addresses 0..2 are the hostile few; 3..19 come now and then.
        const uint32_t nAddress = rng() % 4 != 0 ? rng() % 3 : 3 + rng() % 17;
        // About one step in five removes an entry picked at random, not the oldest, so the pool
        // must keep its order through gaps.
        if (rng() % 5 == 0 && !mapModel.empty()) {
            // Something ends on its own.
            auto it = std::next(mapModel.begin(), static_cast<long>(rng() % mapModel.size()));
            const uint64_t nId = it->second[rng() % it->second.size()];
            ASSERT_TRUE(pool.Remove(nId));
            it->second.erase(std::find(it->second.begin(), it->second.end(), nId));
            if (it->second.empty())
                mapModel.erase(it);
            continue;
        }
        // Recounted from the model at each step, so the expected verdict does not lean on the
        // pool's own totals.
        size_t nTotal = 0, nLargest = 0;
        for (const auto& entry : mapModel) {
            nTotal += entry.second.size();
            nLargest = std::max(nLargest, entry.second.size());
        }
        // The count check comes first because operator[] would insert an empty entry and spoil the
        // comparison of address counts below.
        const size_t nOwn = mapModel.count(nAddress) ? mapModel[nAddress].size() : 0;
        uint32_t nVictim = 0;
        const Verdict verdict = pool.Judge(nAddress, nVictim);
        if (nTotal < nCap) {
            ASSERT_EQ(verdict, Verdict::TAKE);
        } else if (nOwn < nLargest) {
            ASSERT_EQ(verdict, Verdict::EVICT);
            // An address unknown to the model would read as size 0 here and fail, since nLargest
            // is at least 1 in a full pool.
            ASSERT_EQ(mapModel[nVictim].size(), nLargest) << "the victim is a largest holder";
            ASSERT_EQ(*pool.HeldBy(nVictim).begin(), mapModel[nVictim].front());
            // Judge names an address, and the caller ends that address's oldest entry. This frees
            // the one place that the Add below fills.
            ASSERT_TRUE(pool.Remove(mapModel[nVictim].front()));
            mapModel[nVictim].erase(mapModel[nVictim].begin());
            if (mapModel[nVictim].empty())
                mapModel.erase(nVictim);
            nEvictions++;
        } else {
            ASSERT_EQ(verdict, Verdict::REFUSE);
            // A refused address holds as much as the largest, so its holding times the number of
            // addresses covers the full pool. With 24 places held as 10, 8 and 6, the refused
            // address has 10, and 10 * 3 = 30 is at least 24.
            ASSERT_GE(nOwn * mapModel.size(), nCap) << "refused below an even share";
            continue;
        }
        pool.Add(nAddress, nNextId);
        mapModel[nAddress].push_back(nNextId++);
        ASSERT_LE(pool.Size(), nCap);
        ASSERT_EQ(pool.Addresses(), mapModel.size());
    }
    // Without this the test could pass on a walk that hardly ever took the eviction branch.
    EXPECT_GT(nEvictions, 100) << "the walk reached full pools";
}

} // namespace
