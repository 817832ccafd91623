/*
 * Backs the payout ledger's hooks with this node's wallet and best chain. Paying stamps the
 * identity on the transaction and the look-up searches for that same stamp, so both must keep
 * using one annotation key.
 */
#include "pool/payoutwallet.h"

#include "chain/chainstate.h"
#include "chain/script.h"
#include "core/base58.h"
#include "core/format.h"
#include "wallet/send.h"
#include "wallet/wallet.h"

namespace {

bool WalletHoldsPayment(const std::string& strIdentity)
{
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    for (const auto& item : mapWallet) {
        const CWalletTx& wtx = item.second;
        const auto it = wtx.mapAnnotations.find(ANNOTATION_POOL_PAYOUT);
        // A conflicted transaction does not count, so its payment can be made again.
        if (it != wtx.mapAnnotations.end() && it->second == strIdentity && !wtx.IsConflicted())
            return true;
    }
    return false;
}

bool PayFromWallet(const std::string& strAddress, int64 nAmount, const PendingPayout& entry,
                   const std::string& strIdentity)
{
    uint160 hash160;
    // Nothing has been sent yet, so the amount simply stays in the ledger for the next call.
    if (!AddressToHash160(strAddress, hash160))
        return false;
    const CScript scriptPubKey = CScript() << OP_DUP << OP_HASH160 << hash160 << OP_EQUALVERIFY << OP_CHECKSIG;
    CWalletTx wtx;
    wtx.mapAnnotations["comment"] = strprintf("Pool payout height %d", entry.matureAtHeight);
    wtx.mapAnnotations[ANNOTATION_POOL_PAYOUT] = strIdentity;
    return SendMoney(scriptPubKey, nAmount, wtx);
}

bool BlockOnBestChain(const uint256& hashBlock)
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    const auto it = mapBlockIndex.find(hashBlock);
    // A hash missing from the index counts as off the chain, for which the ledger voids the entry.
    return it != mapBlockIndex.end() && it->second->OnBestChain();
}

} // namespace

CPayoutWallet NodePayoutWallet()
{
    CPayoutWallet wallet;
    wallet.fnAlreadyPaid = WalletHoldsPayment;
    wallet.fnPay = PayFromWallet;
    wallet.fnOnMainChain = BlockOnBestChain;
    return wallet;
}
