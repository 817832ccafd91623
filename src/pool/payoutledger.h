// What the pool owes: for each block it found, the amounts its payout
// addresses are due once the block's reward can be spent. Every entry is on
// disk ("pending_payouts.json") from the moment the block is accepted until
// the last of its amounts is paid, and each payment carries an identity
// (the block and the address) in its wallet transaction, so that neither a
// restart nor a crash between paying and recording loses a payment or makes
// it twice.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compat/sync.h"
#include "core/types.h"
#include "core/uint256.h"

struct CRoundSplit;

static const char POOL_PAYOUTS_FILE[] = "pending_payouts.json";
// A payouts file larger than this is not read (it would hold some 100,000
// entries).
static const size_t MAX_POOL_PAYOUTS_FILE = 32 << 20;
// The wallet transaction annotation that names the payment it makes.
static const char ANNOTATION_POOL_PAYOUT[] = "poolpayout";

struct PendingPayout {
    int matureAtHeight = 0;
    // The block found; with an address, the identity of a payment.
    uint256 hashBlock;
    // Address → amount still to pay, in base units.
    std::map<std::string, int64> amounts;
};

// "BLOCKHASH:ADDRESS": what a payment's wallet transaction carries under
// ANNOTATION_POOL_PAYOUT.
std::string PayoutIdentity(const uint256& hashBlock, const std::string& strAddress);

// How the ledger pays, installed by whoever owns a wallet (tests bring their
// own): fnAlreadyPaid(identity) finds a payment made before (a restart
// after paying and before recording), fnPay(address, amount, entry,
// identity) makes one, fnOnMainChain(block hash) says whether a due entry's
// block still counts.
struct CPayoutWallet {
    std::function<bool(const std::string& strIdentity)> fnAlreadyPaid;
    std::function<bool(const std::string& strAddress, int64 nAmount, const PendingPayout& entry,
                       const std::string& strIdentity)>
        fnPay;
    std::function<bool(const uint256& hashBlock)> fnOnMainChain;
};

// The payout ledger of one pool. Every member function may be called from
// any thread; cs_pendingPayouts is held only inside them, never across a
// payment or a chain look-up.
class CPayoutLedger
{
public:
    explicit CPayoutLedger(std::string strPathIn) : strPath(std::move(strPathIn)) {}

    // Replaces what is held with the file's entries. A file that does not
    // parse, or holds an entry that fails the checks (maturity height, a
    // block hash held once, amounts from the dust limit up, together at
    // most the block's subsidy), is kept whole under
    // "pending_payouts.json.invalid-TIME" and the ledger starts empty. A
    // file that cannot be read, or kept aside, freezes the ledger: nothing
    // is written over it and nothing is paid. False when anything was
    // wrong (logged).
    bool Load();

    // Records the split of the block hashBlock found at nHeight (also with
    // no amount) and writes the file; a block already held is not recorded
    // again. False when the file could not be written: the entry is kept
    // and goes out with the next write.
    bool Queue(int nHeight, const uint256& hashBlock, const CRoundSplit& split);

    // Pays every amount due at nBestHeight, oldest entry first: an entry
    // whose block left the main chain is voided; an amount found paid, or
    // paid now, is removed. What fails stays for the next call. The number
    // of amounts settled (found or paid). Calls run one at a time
    // (cs_payDue, held across the payments).
    int PayDue(int nBestHeight, const CPayoutWallet& wallet);

    // A copy of what is owed, in the order the blocks were found.
    std::vector<PendingPayout> Entries() const;

private:
    bool SaveLocked();
    bool Settle(const uint256& hashBlock, const std::string& strAddress);
    bool Void(const uint256& hashBlock);

    const std::string strPath;
    CMutex cs_payDue{ELock::cs_payDue};
    mutable CMutex cs_pendingPayouts{ELock::cs_pendingPayouts};
    std::vector<PendingPayout> gPendingPayouts; // guarded by cs_pendingPayouts
    bool fFrozen = false;                       // guarded by cs_pendingPayouts
};
