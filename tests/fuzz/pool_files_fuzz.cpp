// libFuzzer target: what the pool reads back from disk and off the wire. The
// first third of the input is a "pending_payouts.json", the second a round
// journal, the rest bytes arriving on a participant's connection in pieces.
// Nothing may crash; a loaded entry never owes more than its block made; a
// recovered round stays within its address cap; no line passes its bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chain/block.h"
#include "compat/platform.h"
#include "pool/payoutledger.h"
#include "pool/payoutsplit.h"
#include "pool/roundjournal.h"
#include "pool/stratum.h"

namespace {

std::string g_strDir;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char szDir[] = "/tmp/marrowin-fuzz-XXXXXX";
    if (!mkdtemp(szDir))
        abort();
    g_strDir = szDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string strInput(reinterpret_cast<const char*>(data), size);
    const std::string strLedger = strInput.substr(0, size / 3);
    const std::string strJournal = strInput.substr(size / 3, size / 3);
    const std::string strWire = strInput.substr(2 * (size / 3));

    const std::string strLedgerPath = PathJoin(g_strDir, POOL_PAYOUTS_FILE);
    RemoveTree(strLedgerPath);
    if (!WriteFileAtomically(strLedgerPath, strLedger, true))
        abort();
    CPayoutLedger ledger(strLedgerPath);
    ledger.Load();
    for (const PendingPayout& entry : ledger.Entries()) {
        int64 nSum = 0;
        for (const auto& item : entry.amounts)
            nSum += item.second;
        if (nSum > GetBlockValue(entry.matureAtHeight - POOL_PAYOUT_MATURITY, 0))
            abort();
    }

    const std::string strJournalPath = PathJoin(g_strDir, POOL_ROUND_JOURNAL_FILE);
    if (!WriteFileAtomically(strJournalPath, strJournal, true))
        abort();
    const CRoundRecovery recovery = CRoundJournal(strJournalPath).Recover();
    if (recovery.round.Shares().size() > MAX_ROUND_ADDRESSES + 1)
        abort();

    CStratumLineBuffer buffer;
    for (size_t nAt = 0; nAt < strWire.size(); nAt += 7) {
        if (!buffer.Append(strWire.data() + nAt, std::min<size_t>(7, strWire.size() - nAt)))
            break;
        std::string strLine;
        while (buffer.NextLine(strLine)) {
            if (strLine.size() > STRATUM_MAX_LINE)
                abort();
            uint32_t nNonce = 0;
            ParseStratumNonce(strLine, nNonce);
            StratumReplyLine(strLine, nullptr, true);
        }
    }
    // Whatever is left goes aside for the next input.
    for (const char* pszName : {POOL_PAYOUTS_FILE, POOL_ROUND_JOURNAL_FILE})
        RemoveTree(PathJoin(g_strDir, pszName));
    return 0;
}
