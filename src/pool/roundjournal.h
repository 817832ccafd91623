// The round's credit on disk: every valid share is journaled, and pushed to
// stable storage, before its "true" reply leaves, and every block candidate
// before it is handed to the chain. After a crash the round is rebuilt from
// the journal, and a candidate that made it into the chain is paid for as if
// the run had gone on.
//
// The journal is a text file of lines:
//   "S WEIGHT HEX"       a valid share: its weight (thousandths of difficulty)
//                        and its payout address in hex, whatever bytes it holds
//   "C HASH HEIGHT"      a candidate about to be handed to the chain
//   "R HASH"             that candidate was refused or orphaned: the round goes on
//   "E"                  the round ended (when an empty file could not replace it)
// A round that ends starts a new, empty file. A line cut short by a crash is
// dropped on reading.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "compat/platform.h"
#include "core/types.h"
#include "core/uint256.h"
#include "pool/round.h"

static const char POOL_ROUND_JOURNAL_FILE[] = "pool_round.journal";
// Past this size, and twice what the last compaction left, the journal is
// rewritten with one line per address.
static const size_t ROUND_JOURNAL_COMPACT_BYTES = 8 << 20;
// Longest address the journal takes (the pool accepts 128 bytes).
static const size_t ROUND_JOURNAL_MAX_ADDRESS = 1024;
// Largest journal read back: a compacted round of MAX_ROUND_ADDRESSES
// longest addresses and what may follow it before the next compaction.
static const size_t ROUND_JOURNAL_MAX_BYTES =
    MAX_ROUND_ADDRESSES * (2 * ROUND_JOURNAL_MAX_ADDRESS + 32) * 2 + 2 * ROUND_JOURNAL_COMPACT_BYTES;

// What a journal held when the pool started.
struct CRoundRecovery {
    CPoolRound round;
    // A candidate handed to the chain whose outcome was not journaled:
    // whether it counts is the chain's to say.
    bool fCandidatePending = false;
    uint256 hashCandidate;
    int nCandidateHeight = 0;
    int nLinesDropped = 0; // unreadable lines (a torn last line, or damage)
    bool fKeptAside = false; // the whole journal could not be read
};

// The journal of one pool; used on the event loop's thread only.
class CRoundJournal
{
public:
    explicit CRoundJournal(std::string strPathIn) : strPath(std::move(strPathIn)) {}

    // Reads what the journal holds (nothing when it is missing), then keeps
    // it open for appending. A journal that cannot be read is never
    // written over: it is kept aside under "pool_round.journal.unread-TIME"
    // (fKeptAside), or, when even that fails, the journal stays unusable
    // and every later append fails.
    CRoundRecovery Recover();

    // Appends a pass's valid shares and pushes them to stable storage; false
    // when that failed (logged).
    bool AppendShares(const std::vector<std::pair<std::string, uint64>>& vShares);
    bool AppendCandidate(const uint256& hashBlock, int nHeight);
    bool AppendRefused(const uint256& hashBlock);
    // The round ended (its payouts are queued): the journal starts again,
    // empty.
    bool StartRound();
    // Rewrites the journal as round, one line per address, when it has
    // grown past ROUND_JOURNAL_COMPACT_BYTES.
    bool CompactIfLarge(const CPoolRound& round);

private:
    bool AppendLines(const std::string& strLines);
    bool Rewrite(const std::string& strContent);

    const std::string strPath;
    CNewFile file;
    size_t nBytes = 0;
    size_t nCompactedBytes = 0;
    // The last append may have left part of a line: the next starts on a
    // line of its own, so the torn part is dropped alone.
    bool fMaybeTorn = false;
};
