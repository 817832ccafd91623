/*
 * Keeps what the pool owes its miners for each block until that block matures, in a list mirrored
 * to a JSON file. Load replaces the list with the file's content, so it belongs before any Queue;
 * Queue adds a block's split, and PayDue pays the matured ones through the wallet's callbacks,
 * striking them off with Settle or Void. Changes to the list are followed by a rewrite of the
 * whole file. cs_pendingPayouts guards the list and fFrozen, while cs_payDue is held around a
 * whole paying pass and is taken first. Once Load sets fFrozen, nothing is paid or written until a
 * later Load clears it.
 */
#include "pool/payoutledger.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "chain/block.h"
#include "compat/platform.h"
#include "core/base58.h"
#include "core/log.h"
#include "core/money.h"
#include "core/strencodings.h"
#include "core/timedata.h"
#include "pool/payoutsplit.h"
#include "transport/jsonbounds.h"

namespace {

// The file is an array of flat objects: anything deeper is not ours.
const unsigned int MAX_FILE_DEPTH = 3;

// Exactly 64 lower-case hex digits, so SetHex is never handed a short, prefixed or otherwise odd
// text from the file.
bool IsBlockHashText(const std::string& str)
{
    return str.size() == 64 && str.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// One entry of the file; false for anything the pool could not have
// written: a height below the first maturity, an address that cannot be
// paid, or an amount below the dust limit or above what the block made.
bool ParseEntry(const nlohmann::json& j, PendingPayout& entry)
{
    if (!j.is_object() || !j.contains("matureAtHeight") || !j.at("matureAtHeight").is_number_integer() ||
        !j.contains("blockHash") || !j.at("blockHash").is_string() || !j.contains("amounts") ||
        !j.at("amounts").is_object())
        return false;
    // Read as 64 bits and range-checked before the cast to int, so a height such as 4294967396 is
    // refused instead of being narrowed to 100.
    const int64 nMature = j.at("matureAtHeight").get<int64>();
    const std::string strHash = j.at("blockHash").get<std::string>();
    if (nMature < POOL_PAYOUT_MATURITY || nMature > INT32_MAX || !IsBlockHashText(strHash))
        return false;
    entry.matureAtHeight = static_cast<int>(nMature);
    entry.hashBlock.SetHex(strHash);
    // Undoes the addition made in Queue to get back the block's own height, whose subsidy caps the
    // amounts. Fees are passed as 0, so they do not raise that cap.
    const int64 nSubsidy = GetBlockValue(entry.matureAtHeight - POOL_PAYOUT_MATURITY, 0);
    int64 nSum = 0;
    for (const auto& [strAddress, jAmount] : j.at("amounts").items()) {
        if (!jAmount.is_number_integer() || !IsValidAddress(strAddress))
            return false;
        const int64 nAmount = jAmount.get<int64>();
        // Together no more than the block made: the sum cannot wrap, each
        // part being at most the subsidy.
        nSum += nAmount;
        if (nAmount < POOL_PAYOUT_DUST || nAmount > nSubsidy || nSum > nSubsidy)
            return false;
        entry.amounts[strAddress] = nAmount;
    }
    return true;
}

nlohmann::json EntryJson(const PendingPayout& entry)
{
    // Starts as an object, not the default null: an entry without amounts must be written as {},
    // because ParseEntry refuses anything else and would condemn the whole file.
    nlohmann::json jAmounts = nlohmann::json::object();
    for (const auto& [strAddress, nAmount] : entry.amounts)
        jAmounts[strAddress] = nAmount;
    return {{"amounts", jAmounts}, {"blockHash", entry.hashBlock.GetHex()}, {"matureAtHeight", entry.matureAtHeight}};
}

} // namespace

// Names one payment by block and address. PayDue gives the same text to fnAlreadyPaid and fnPay,
// so changing its format would keep payments made under the old one from being recognized.
std::string PayoutIdentity(const uint256& hashBlock, const std::string& strAddress)
{
    return hashBlock.GetHex() + ":" + strAddress;
}

bool CPayoutLedger::Load()
{
    std::vector<PendingPayout> vLoaded;
    std::string strText;
    bool fMissing = false;
    const bool fRead = ReadFileUpTo(strPath, MAX_POOL_PAYOUTS_FILE, strText, fMissing);
    std::lock_guard<CMutex> lock(cs_pendingPayouts);
    gPendingPayouts.clear();
    fFrozen = false;
    if (!fRead && fMissing) {
        OutputDebugStringF("[payout] loaded 0 pending payout(s) from disk\n");
        return true;
    }
    // A text longer than the limit is not a system failure: it skips this branch and is moved
    // aside below like any other invalid file.
    if (!fRead && strText.size() <= MAX_POOL_PAYOUTS_FILE) {
        // Not read, for a reason of the system's: what it owes is unknown,
        // so nothing may be written over it.
        fFrozen = true;
        return error("[payout] %s cannot be read (%s): no payout is queued or made until it can", strPath.c_str(),
                     strerror(errno));
    }
    bool fSound = fRead;
    std::set<uint256> setBlocks;
    if (fSound) {
        // Text nested too deeply is never parsed; the discarded value is no array, so it fails the
        // same test as broken JSON.
        const nlohmann::json jList = JsonNestingWithin(strText, MAX_FILE_DEPTH)
                                         ? nlohmann::json::parse(strText, nullptr, false)
                                         : nlohmann::json(nlohmann::json::value_t::discarded);
        fSound = jList.is_array();
        for (size_t i = 0; fSound && i < jList.size(); i++) {
            PendingPayout entry;
            // One bad entry condemns the whole file. So does a second entry for the same block:
            // Queue never makes one, and Settle and Void stop at the first match.
            fSound = ParseEntry(jList[i], entry) && setBlocks.insert(entry.hashBlock).second;
            if (fSound)
                vLoaded.push_back(std::move(entry));
        }
    }
    if (fSound) {
        gPendingPayouts = std::move(vLoaded);
        OutputDebugStringF("[payout] loaded %zu pending payout(s) from disk\n", gPendingPayouts.size());
        return true;
    }
    // Nothing of a file that does not hold what the pool writes is
    // trusted, and nothing of it is lost: the operator gets it back whole.
    std::string strAside;
    // If the file cannot be moved it is still in place, and freezing keeps the next SaveLocked
    // from overwriting it.
    if (!MoveAsideNoReplace(strPath, ".invalid-" + std::to_string(GetTime()), strAside)) {
        fFrozen = true;
        return error("[payout] %s is not a valid payouts file and could not be moved aside (%s): no payout is "
                     "queued or made until it is",
                     strPath.c_str(), strerror(errno));
    }
    error("[payout] %s is not a valid payouts file: kept as %s, starting with no pending payout", strPath.c_str(),
          strAside.c_str());
    // The list is empty here, so this puts a fresh, valid file at the old path. The result is
    // still false, to tell the caller that the old records were not loaded.
    SaveLocked();
    return false;
}

bool CPayoutLedger::Queue(int nHeight, const uint256& hashBlock, const CRoundSplit& split)
{
    PendingPayout entry;
    entry.matureAtHeight = nHeight + POOL_PAYOUT_MATURITY;
    entry.hashBlock = hashBlock;
    entry.amounts = split.mapAmounts;
    bool fSaved = false;
    {
        std::lock_guard<CMutex> lock(cs_pendingPayouts);
        // A block is shared out once, however often its split is queued
        // (a journal played back after a crash, say).
        for (const PendingPayout& held : gPendingPayouts)
            if (held.hashBlock == hashBlock)
                return true;
        // Added and saved under one lock, so no other change can come between the list and the
        // file. If the write fails, the entry stays in memory and the caller gets false.
        gPendingPayouts.push_back(std::move(entry));
        fSaved = SaveLocked();
    }
    for (const auto& [strAddress, nAmount] : split.mapForfeited)
        OutputDebugStringF("[payout] WARNING: %s owed to miner with invalid address '%s' -- cannot pay out, amount "
                           "forfeited\n",
                           FormatMoney(nAmount).c_str(), PrintableText(strAddress).c_str());
    const std::string strForfeited =
        split.nForfeited > 0 ? ", " + FormatMoney(split.nForfeited) + " forfeited (bad address)" : std::string();
    // The operator's share is shown as subsidy minus miners' total, not worked out from the
    // percentage, so the two figures add up to the subsidy.
    OutputDebugStringF("[payout] block %d: subsidy %s MRW, miners get %s (fee %.2f%% = %s to operator), %zu "
                       "recipients, matures height %d, %d below dust%s\n",
                       nHeight, FormatMoney(split.nSubsidy).c_str(), FormatMoney(split.nMiners).c_str(),
                       split.dFeePercent, FormatMoney(split.nSubsidy - split.nMiners).c_str(),
                       split.mapAmounts.size(), nHeight + POOL_PAYOUT_MATURITY, split.nDust, strForfeited.c_str());
    return fSaved;
}

int CPayoutLedger::PayDue(int nBestHeight, const CPayoutWallet& wallet)
{
    // One payer at a time: two could both find an amount unpaid and pay it.
    std::lock_guard<CMutex> lockPaying(cs_payDue);
    // Works on copies, because Settle and Void change the list and take cs_pendingPayouts
    // themselves, and so that the lock is not held during wallet calls.
    std::vector<PendingPayout> vDue;
    {
        std::lock_guard<CMutex> lock(cs_pendingPayouts);
        if (fFrozen)
            return 0;
        for (const PendingPayout& entry : gPendingPayouts)
            if (nBestHeight >= entry.matureAtHeight)
                vDue.push_back(entry);
    }
    int nSettled = 0;
    for (const PendingPayout& entry : vDue) {
        // At maturity a block that left the main chain will not come back:
        // its reward does not exist to be shared.
        if (!wallet.fnOnMainChain(entry.hashBlock)) {
            OutputDebugStringF("[payout] block %s is not in the main chain at maturity height %d -- its %zu "
                               "payment(s) are void\n",
                               entry.hashBlock.GetHex().c_str(), entry.matureAtHeight, entry.amounts.size());
            Void(entry.hashBlock);
            continue;
        }
        if (!entry.amounts.empty())
            OutputDebugStringF("[payout] executing payments for block matured at %d (%zu miners)\n",
                               entry.matureAtHeight, entry.amounts.size());
        for (const auto& [strAddress, nAmount] : entry.amounts) {
            const std::string strIdentity = PayoutIdentity(entry.hashBlock, strAddress);
            // Covers a stop between fnPay and Settle: the wallet has paid but the ledger still
            // lists the amount. The next pass then only records it, and it counts as settled.
            if (wallet.fnAlreadyPaid(strIdentity)) {
                OutputDebugStringF("[payout] %s to %s was paid before -- recorded now\n", FormatMoney(nAmount).c_str(),
                                   PrintableText(strAddress).c_str());
            } else if (wallet.fnPay(strAddress, nAmount, entry, strIdentity)) {
                OutputDebugStringF("[payout] paid %s to %s\n", FormatMoney(nAmount).c_str(), PrintableText(strAddress).c_str());
            } else {
                OutputDebugStringF("[payout] FAILED to pay %s to %s (insufficient funds or wallet locked?) -- will "
                                   "retry\n",
                                   FormatMoney(nAmount).c_str(), PrintableText(strAddress).c_str());
                // The amount stays in the ledger for a later pass, and the block's other miners
                // still get their turn.
                continue;
            }
            // Recorded after each payment, not once per block, so an interruption leaves as little
            // as possible for fnAlreadyPaid to sort out.
            Settle(entry.hashBlock, strAddress);
            nSettled++;
        }
        // Settle drops an entry along with its last amount, but an entry that had none never gets
        // there and would come due on every pass.
        if (entry.amounts.empty())
            Void(entry.hashBlock);
    }
    return nSettled;
}

std::vector<PendingPayout> CPayoutLedger::Entries() const
{
    std::lock_guard<CMutex> lock(cs_pendingPayouts);
    return gPendingPayouts;
}

// The caller holds cs_pendingPayouts. Writes the full list each time; on failure the list in
// memory is left as it is.
bool CPayoutLedger::SaveLocked()
{
    if (fFrozen)
        return error("[payout] %s not written: it holds what could not be read", strPath.c_str());
    nlohmann::json jList = nlohmann::json::array();
    for (const PendingPayout& entry : gPendingPayouts)
        jList.push_back(EntryJson(entry));
    if (!WriteFileAtomically(strPath, jList.dump(2) + "\n", true))
        return error("[payout] WARNING: could not write %s", strPath.c_str());
    return true;
}

bool CPayoutLedger::Settle(const uint256& hashBlock, const std::string& strAddress)
{
    std::lock_guard<CMutex> lock(cs_pendingPayouts);
    for (auto it = gPendingPayouts.begin(); it != gPendingPayouts.end(); ++it) {
        if (it->hashBlock != hashBlock)
            continue;
        it->amounts.erase(strAddress);
        // The iterator is invalid after this erase, so the function returns without going on with
        // the loop.
        if (it->amounts.empty())
            gPendingPayouts.erase(it);
        return SaveLocked();
    }
    return true;
}

// Drops a block with all its amounts, paying nothing. A block not in the list is no error: the
// result is true and the file is not rewritten.
bool CPayoutLedger::Void(const uint256& hashBlock)
{
    std::lock_guard<CMutex> lock(cs_pendingPayouts);
    for (auto it = gPendingPayouts.begin(); it != gPendingPayouts.end(); ++it) {
        if (it->hashBlock == hashBlock) {
            gPendingPayouts.erase(it);
            return SaveLocked();
        }
    }
    return true;
}
