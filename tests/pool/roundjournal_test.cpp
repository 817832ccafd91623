// The round and its journal: credit survives a restart, whatever bytes an
// address holds; a line torn by a crash or damaged is dropped alone; a
// candidate's outcome is what the journal says, or the chain's to decide.

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "common/tempdir.h"
#include "common/testfiles.h"
#include "pool/round.h"
#include "pool/roundjournal.h"

namespace {

uint256 HashNo(uint64 n)
{
    uint256 hash;
    // The multiplier is odd, so different n give different hashes even where the product wraps at
    // 64 bits.
    hash = n * 0x9e3779b97f4a7c15ULL;
    return hash;
}

void AppendRaw(const std::string& strPath, const std::string& strText)
{
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a test opens the journal again.
    std::ofstream(strPath, std::ios::binary | std::ios::app) << strText;
}

} // namespace

TEST(PoolRound, SharesAndWeightsPerAddress)
{
    CPoolRound round;
    round.AddShare("a", 1000);
    round.AddShare("a", 250);
    // The empty address is a key like the others, with its own count and weight.
    round.AddShare("", 7);
    EXPECT_EQ(round.TotalShares(), 3u);
    EXPECT_EQ(round.Shares().at("a").nShares, 2u);
    EXPECT_EQ(round.Weights(), (std::map<std::string, uint64>{{"", 7}, {"a", 1250}}));
    // 1,250 + UINT64_MAX would wrap to 1,249 and wipe out the credit; the sum has to stop at the
    // top instead.
    round.AddShare("a", UINT64_MAX);
    EXPECT_EQ(round.Weights().at("a"), UINT64_MAX);
    round.Clear();
    EXPECT_EQ(round.TotalShares(), 0u);
    EXPECT_TRUE(round.Shares().empty());
}

TEST(PoolRound, AddressesPastTheCapCountUnderTheEmptyOne)
{
    CPoolRound round;
    for (size_t i = 0; i < MAX_ROUND_ADDRESSES; i++)
        round.AddShare("addr" + std::to_string(i), 1);
    // The cap is now exactly full. A new address is credited under the empty one, hence one entry
    // more than the cap, while an address already held keeps earning: addr7 goes from 1 to 3.
    round.AddShare("one too many", 5);
    round.AddShare("addr7", 2);
    EXPECT_EQ(round.Shares().size(), MAX_ROUND_ADDRESSES + 1);
    EXPECT_EQ(round.Shares().count("one too many"), 0u);
    EXPECT_EQ(round.Weights().at(""), 5u);
    EXPECT_EQ(round.Weights().at("addr7"), 3u);
}

TEST(RoundJournal, CreditSurvivesARestartWhateverTheAddressHolds)
{
    CTempDir dir;
    const std::string strPath = dir.File(POOL_ROUND_JOURNAL_FILE);
    // Written raw, the line feed in this address would begin a second line that reads as a share
    // for somebody else. The last byte is not valid UTF-8 and must come back unchanged as well.
    const std::string strHostile = "x\nS 999999 victim \xff";
    {
        CRoundJournal journal(strPath);
        // There is no file yet, and that recovers as an empty round.
        EXPECT_EQ(journal.Recover().round.TotalShares(), 0u);
        ASSERT_TRUE(journal.AppendShares({{"alice", 1000}, {strHostile, 1}}));
        ASSERT_TRUE(journal.AppendShares({{"alice", 500}}));
        // An empty batch succeeds and adds nothing, which the count of dropped lines below
        // confirms.
        ASSERT_TRUE(journal.AppendShares({}));
    }
    CRoundJournal journal(strPath);
    const CRoundRecovery recovery = journal.Recover();
    EXPECT_EQ(recovery.round.Weights(), (std::map<std::string, uint64>{{"alice", 1500}, {strHostile, 1}}));
    EXPECT_EQ(recovery.nLinesDropped, 0);
    EXPECT_FALSE(recovery.fCandidatePending);

    // A round that ended leaves nothing to credit.
    ASSERT_TRUE(journal.StartRound());
    ASSERT_TRUE(journal.AppendShares({{"bob", 3}}));
    // A second object reads the file while the first is still open, so an append that returned
    // true must already be readable there.
    EXPECT_EQ(CRoundJournal(strPath).Recover().round.Weights(), (std::map<std::string, uint64>{{"bob", 3}}));
}

TEST(RoundJournal, TornAndDamagedLinesAreDroppedAlone)
{
    CTempDir dir;
    const std::string strPath = dir.File(POOL_ROUND_JOURNAL_FILE);
    {
        CRoundJournal journal(strPath);
        journal.Recover();
        journal.AppendShares({{"alice", 1000}});
    }
    // Seven bad lines: an unknown word, an address that is not hex, a weight too large for 64
    // bits, missing fields, a hash that is too short, a field too many and a refusal without a
    // hash. The torn line below makes eight.
    AppendRaw(strPath, "garbage\nS 12 zz\nS 99999999999999999999999 61\nS\nC abcd 5\nS 1 61 extra\nR\n");
    AppendRaw(strPath, "S 1000 616c69");  // a crash in the middle of a line
    {
        CRoundJournal journal(strPath);
        const CRoundRecovery recovery = journal.Recover();
        EXPECT_EQ(recovery.round.Weights(), (std::map<std::string, uint64>{{"alice", 1000}}));
        EXPECT_EQ(recovery.nLinesDropped, 8);
        // What comes next is not glued to the torn line.
        ASSERT_TRUE(journal.AppendShares({{"bob", 2}}));
    }
    // The damage is counted once: after the first recovery and the append, the journal reads
    // through without a dropped line, and bob's share stands on a line of its own.
    const CRoundRecovery recovery = CRoundJournal(strPath).Recover();
    EXPECT_EQ(recovery.round.Weights(), (std::map<std::string, uint64>{{"alice", 1000}, {"bob", 2}}));
    EXPECT_EQ(recovery.nLinesDropped, 0);
}

TEST(RoundJournal, ACandidateWithoutAnOutcomeIsLeftToTheChain)
{
    CTempDir dir;
    const std::string strPath = dir.File(POOL_ROUND_JOURNAL_FILE);
    {
        CRoundJournal journal(strPath);
        journal.Recover();
        journal.AppendShares({{"alice", 1000}});
        journal.AppendCandidate(HashNo(1), 42);
        // The refusal names the first candidate and settles it. The round goes on with its credit,
        // so the shares on both sides add up to 2,000, and only the second candidate is left
        // pending.
        journal.AppendRefused(HashNo(1));
        journal.AppendShares({{"alice", 1000}});
        journal.AppendCandidate(HashNo(2), 43);
    }
    {
        CRoundJournal journal(strPath);
        const CRoundRecovery recovery = journal.Recover();
        EXPECT_TRUE(recovery.fCandidatePending);
        EXPECT_EQ(recovery.hashCandidate, HashNo(2));
        EXPECT_EQ(recovery.nCandidateHeight, 43);
        EXPECT_EQ(recovery.round.Weights().at("alice"), 2000u);
        // Still pending after a second restart, until an outcome is written.
        journal.AppendRefused(HashNo(9));
    }
    // The refusal written last names another hash, so it must not settle candidate 2.
    const CRoundRecovery recovery = CRoundJournal(strPath).Recover();
    EXPECT_TRUE(recovery.fCandidatePending);
    EXPECT_EQ(recovery.hashCandidate, HashNo(2));
}

TEST(RoundJournal, ALongRoundIsCompactedToALinePerAddress)
{
    CTempDir dir;
    const std::string strPath = dir.File(POOL_ROUND_JOURNAL_FILE);
    CRoundJournal journal(strPath);
    CPoolRound round = journal.Recover().round;
    const std::string strAddress(100, 'q');
    std::vector<std::pair<std::string, uint64>> vPass;
    // Each pass gives ten addresses 100 shares of weight 3, so 300 to each; the last check
    // multiplies that by the number of passes.
    for (int i = 0; i < 1000; i++)
        vPass.emplace_back(strAddress + std::to_string(i % 10), 3);
    size_t nPasses = 0;
    // The round in memory takes the same shares as the file, because CompactIfLarge is given that
    // round and the journal must read back equal to it afterwards.
    while (ReadFileText(strPath).size() <= ROUND_JOURNAL_COMPACT_BYTES) {
        ASSERT_TRUE(journal.AppendShares(vPass));
        for (const auto& share : vPass)
            round.AddShare(share.first, share.second);
        nPasses++;
    }
    ASSERT_TRUE(journal.CompactIfLarge(round));
    // Ten addresses of 101 bytes, with 300 bytes allowed for each in the compacted file.
    EXPECT_LT(ReadFileText(strPath).size(), 10 * 300u);
    EXPECT_EQ(CRoundJournal(strPath).Recover().round.Weights(), round.Weights());
    EXPECT_EQ(round.Weights().at(strAddress + "0"), nPasses * 100 * 3);
}

TEST(RoundJournal, AnEndedRoundStaysEndedAndAnUnreadableJournalIsNeverWrittenOver)
{
    CTempDir dir;
    const std::string strPath = dir.File(POOL_ROUND_JOURNAL_FILE);
    {
        CRoundJournal journal(strPath);
        journal.Recover();
        journal.AppendShares({{"alice", 1000}});
        journal.AppendCandidate(HashNo(1), 42);
    }
    // The end of a round written as a line (where an empty file could not
    // replace the journal) ends it on reading too.
    AppendRaw(strPath, "E\n");
    // The end line clears both the shares and the candidate that was still waiting for its
    // outcome.
    const CRoundRecovery ended = CRoundJournal(strPath).Recover();
    EXPECT_EQ(ended.round.TotalShares(), 0u);
    EXPECT_FALSE(ended.fCandidatePending);

    // A journal that cannot be read (here a directory at its name) is left
    // where it is, and nothing is journaled over it.
    CTempDir other;
    const std::string strBlocked = other.File(POOL_ROUND_JOURNAL_FILE);
    // A directory cannot be read as a file whatever rights the test runs with, which permission
    // bits would not ensure for root.
    ASSERT_EQ(mkdir(strBlocked.c_str(), 0700), 0);
    CRoundJournal journal(strBlocked);
    const CRoundRecovery recovery = journal.Recover();
    EXPECT_TRUE(recovery.fKeptAside);
    // After such a recovery appends must report failure, so that the caller does not take the
    // share as saved.
    EXPECT_FALSE(journal.AppendShares({{"bob", 1}}));
    struct stat st;
    // Still a directory at the same name: the journal was neither moved away nor replaced.
    ASSERT_EQ(stat(strBlocked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}
