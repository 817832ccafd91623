/*
 * Runs RunScriptChecks over script checks with known verdicts and expects the lowest failing
 * index, or -1 when all pass, whatever the number of threads. CKnownChecks builds the transaction
 * pairs and owns them for as long as the checks are used.
 */
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <vector>

#include "chain/blockconnect.h"
#include "chain/script.h"
#include "chain/transaction.h"

namespace {

// Checks whose verdicts are known: input 0 of each spending transaction
// unlocks an output locked by "1" (passes) or by "0" (fails).
class CKnownChecks
{
public:
    CKnownChecks(size_t nChecks, const std::set<size_t>& setFailing)
    {
        for (size_t i = 0; i < nChecks; i++) {
            CTransaction txFrom;
            txFrom.vin.emplace_back(COutPoint(), CScript() << OP_0 << OP_0);
            // The index as the value gives each funding transaction its own hash.
            txFrom.vout.emplace_back(static_cast<int64>(i), CScript() << (setFailing.count(i) ? OP_0 : OP_1));
            vTxFrom.push_back(txFrom);
            CTransaction txTo;
            txTo.vin.emplace_back(COutPoint(txFrom.GetHash(), 0), CScript());
            txTo.vout.emplace_back(static_cast<int64>(i), CScript() << OP_1);
            vTxTo.push_back(txTo);
        }
        // The checks hold pointers into the two deques, which keep their elements in place as they
        // grow at the end.
        for (size_t i = 0; i < nChecks; i++)
            vChecks.push_back(CScriptCheck{&vTxFrom[i], &vTxTo[i], 0});
    }

    std::vector<CScriptCheck> vChecks;

private:
    std::deque<CTransaction> vTxFrom;
    std::deque<CTransaction> vTxTo;
};

} // namespace

TEST(ScriptChecks, FirstFailureInOrderOnAnyNumberOfThreads)
{
    struct Case {
        size_t nChecks;
        std::set<size_t> setFailing;
        int nExpected;
    };
    // With 700, 300 and 301 failing the answer is 300, even if another thread meets 700 first.
    const Case vCases[] = {
        {0, {}, -1},
        {1, {}, -1},
        {1, {0}, 0},
        {1000, {}, -1},
        {1000, {999}, 999},
        {1000, {0}, 0},
        {1000, {700, 300, 301}, 300},
        {1000, {17, 16, 15}, 15},
        {1000, {500, 999}, 500},
    };
    for (const Case& c : vCases) {
        CKnownChecks checks(c.nChecks, c.setFailing);
        // The cases with 0 and 1 checks also cover having more threads than work.
        for (unsigned int nThreads : {1u, 2u, 3u, 8u, 16u}) {
            SCOPED_TRACE(testing::Message() << c.nChecks << " checks on " << nThreads << " threads");
            // Repeated, as the interleaving differs from run to run.
            for (int nRun = 0; nRun < 20; nRun++)
                ASSERT_EQ(RunScriptChecks(checks.vChecks, nThreads), c.nExpected);
        }
    }
}
