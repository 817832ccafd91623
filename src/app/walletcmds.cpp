/*
 * Carries out the wallet commands that answer on the console: addresses, payment, phrase creation,
 * restore and audit. The key, payment and restore work is left to the wallet modules; the code
 * here checks the input, words the outcome and picks the exit code. Whether a phrase seed is
 * installed steers several of them: listing derived addresses needs one, while creating a phrase
 * refuses to go on if there is one. The audit takes a single snapshot, prints its figures and then
 * draws the verdict from the same data.
 */
#include "app/walletcmds.h"

#include <cstdio>
#include <stdexcept>

#include "chain/script.h"
#include "core/base58.h"
#include "core/money.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/ledger.h"
#include "wallet/send.h"
#include "wallet/mnemonic.h"
#include "wallet/recovery.h"

namespace {

const int DEFAULT_SHOW_DERIVED = 20;

std::string Trim(const std::string& str)
{
    const char* const pszSpace = " \t\r\n";
    size_t nBegin = str.find_first_not_of(pszSpace);
    // Covers empty and all-blank text; without this return, substr would be given npos as its
    // start and throw.
    if (nBegin == std::string::npos)
        return "";
    // For " 1.5 " the first kept character is at 1 and the last at 3, so the length is 3 - 1 + 1 =
    // 3.
    return str.substr(nBegin, str.find_last_not_of(pszSpace) - nBegin + 1);
}
// 16 bytes are 128 bits; BIP39 adds 4 checksum bits, and 132 bits at 11 per word make 12 words.
// PrintPhraseNotice says "twelve" in its text, so the two must change together.
const size_t PHRASE_ENTROPY_BYTES = 16;

// Prints straight to standard output and not through the log function, which would leave a copy of
// the words in the log.
void PrintPhraseNotice(const SecureString& strPhrase)
{
    printf("\n");
    printf("Write these twelve words down, in order, on paper.\n");
    printf("They are the only thing that can rebuild this wallet if the file is lost.\n");
    printf("Anyone who reads them can spend your coins. They are not stored anywhere,\n");
    printf("and this is the only time they will be shown.\n");
    printf("\n");
    printf("    %s\n", strPhrase.c_str());
    printf("\n");
    printf("Keys already in this wallet are NOT covered by the phrase -- they existed\n");
    printf("before it did. Keep your file backups as well.\n");
    fflush(stdout);
}

void PrintAuditSum(const char* pszLabel, int64 nAmount, int nTransactions)
{
    printf("%s%s MRW (%d transaction(s))\n", pszLabel, FormatMoney(nAmount).c_str(), nTransactions);
}

void PrintAuditFigures(const CWalletRecoveryAudit& audit)
{
    printf("Wallet recovery audit\n");
    printf("  recovery phrase: %s\n", audit.fHasSeed ? "present" : "not installed");
    if (audit.fHasSeed)
        printf("  derived keys known to this wallet: %u\n", audit.nDerivedKeys);
    if (!audit.fDerivationComplete)
        printf("  derivation warning: %s\n", audit.strMessage.c_str());
    // The total is the sum of the two amounts printed below it, so the three lines agree; the
    // immature rewards are built the same way and are not part of this total.
    printf("  total spendable balance:      %s MRW\n",
           FormatMoney(audit.nPhraseBackedSpendable + audit.nWalletOnlySpendable).c_str());
    PrintAuditSum("  covered by recovery phrase:   ", audit.nPhraseBackedSpendable, audit.nPhraseBackedTx);
    PrintAuditSum("  wallet.dat-only balance:      ", audit.nWalletOnlySpendable, audit.nWalletOnlyTx);
    printf("  immature mining rewards:      %s MRW\n",
           FormatMoney(audit.nPhraseBackedImmature + audit.nWalletOnlyImmature).c_str());
    PrintAuditSum("    phrase-backed immature:     ", audit.nPhraseBackedImmature, audit.nPhraseBackedImmatureTx);
    PrintAuditSum("    wallet.dat-only immature:   ", audit.nWalletOnlyImmature, audit.nWalletOnlyImmatureTx);
    // Derived keys past the point where a restore gives up are the file's
    // alone until the user asks the restore to walk further.
    if (audit.nRestoreDepthNeeded > 0)
        printf("  some coins are on derived keys a restore reaches only with /restoredepth=%u\n",
               audit.nRestoreDepthNeeded);
}

// Returns 2 when the file is still needed and 0 otherwise. The order of the tests matters: without
// a seed nothing can be covered, and after an incomplete derivation the split between phrase and
// file cannot be relied on, so both are settled before the wallet-only sums are read.
// nRestoreDepthNeeded is printed with the figures but not looked at here.
int AuditVerdict(const CWalletRecoveryAudit& audit)
{
    const int64 nSpendable = audit.nPhraseBackedSpendable + audit.nWalletOnlySpendable;
    const int64 nImmature = audit.nPhraseBackedImmature + audit.nWalletOnlyImmature;
    if (!audit.fHasSeed) {
        printf("This wallet has no recovery phrase. A file backup is the only backup.\n");
        // An empty wallet without a phrase has nothing to lose yet, so it gives 0; immature
        // rewards count as a balance too.
        return nSpendable + nImmature > 0 ? 2 : 0;
    }
    if (!audit.fDerivationComplete) {
        printf("Warning: the audit could not derive every known phrase key, so coverage is incomplete.\n");
        return 2;
    }
    // Immature coins weigh as much as spendable ones: 3 coins covered by the phrase and an
    // immature 0.5 on a file-only key still give 2.
    if (audit.nWalletOnlySpendable > 0 || audit.nWalletOnlyImmature > 0) {
        printf("Warning: some coins are on keys the phrase does not reproduce.\n");
        printf("Keep wallet.dat backups until that balance has been moved to a phrase-backed address.\n");
        return 2;
    }
    if (nSpendable + nImmature <= 0)
        printf("No wallet balance found yet.\n");
    else
        printf("All known wallet balance is covered by the recovery phrase.\n");
    return 0;
}

} // namespace

int CmdNewAddress()
{
    std::vector<unsigned char> vchPubKey;
    // An exception and an empty key are brought to the same state, so one test below handles both
    // failures.
    try {
        vchPubKey = GetKeyFromPool();
    } catch (const std::exception&) {
        vchPubKey.clear();
    }
    if (vchPubKey.empty()) {
        fprintf(stderr, "Could not get a key from the wallet.\n");
        return 1;
    }
    // The key is in wallet.dat before the address is shown, and the user
    // sees it at once.
    printf("%s\n", PubKeyToAddress(vchPubKey).c_str());
    if (!HaveHDSeed())
        printf("(this wallet has no recovery phrase, so only a file backup covers this address)\n");
    fflush(stdout);
    return 0;
}

int CmdShowDerived(int n)
{
    if (!HaveHDSeed()) {
        fprintf(stderr, "This wallet has no recovery phrase installed.\n");
        return 1;
    }
    // Indexes start at 0, so n = 5 lists 0 to 4.
    int nCount = n > 0 ? n : DEFAULT_SHOW_DERIVED;
    for (int i = 0; i < nCount; i++) {
        CKey key;
        std::string strReason;
        // The first failure ends the listing with 1; the addresses printed before it remain on the
        // screen.
        if (!DeriveHDKey(static_cast<unsigned int>(i), key, strReason)) {
            fprintf(stderr, "derivation failed at %d: %s\n", i, strReason.c_str());
            return 1;
        }
        printf("%6d  %s\n", i, PubKeyToAddress(key.GetPubKey()).c_str());
    }
    return 0;
}

int CmdSendTo(const std::string& strText)
{
    // The last comma is the separator, so "ADDRESS,1,5" splits into "ADDRESS,1" and "5": a decimal
    // comma is not read as part of the amount.
    size_t nComma = strText.rfind(',');
    if (nComma == std::string::npos) {
        fprintf(stderr, "Usage: -sendto=ADDRESS,AMOUNT   (for example -sendto=B7kQ...,1.5)\n");
        return 1;
    }
    const std::string strAddress = Trim(strText.substr(0, nComma));
    const std::string strAmount = Trim(strText.substr(nComma + 1));

    uint160 hash160;
    if (!AddressToHash160(strAddress, hash160)) {
        fprintf(stderr, "Not a valid address: %s\n", strAddress.c_str());
        return 1;
    }
    int64 nAmount = 0;
    // Text that parses to zero is refused as well, so SendMoney is called only with a positive
    // amount.
    if (!ParseMoney(strAmount, nAmount) || nAmount <= 0) {
        fprintf(stderr, "Not a valid amount: %s\n", strAmount.c_str());
        return 1;
    }
    std::string strReason;
    // This has to pass before SendMoney. Up to here only text has been parsed, so each earlier
    // return leaves the wallet as it was.
    if (!CanScanWalletTransactions(strReason)) {
        fprintf(stderr, "The block chain is not loaded, so this wallet cannot tell which coins it still has. Start "
                        "the node and let it sync first.\n");
        return 1;
    }

    // The usual pay-to-public-key-hash script: the spender must show a public key that hashes to
    // hash160 and a signature made with that key.
    CScript scriptPubKey = CScript() << OP_DUP << OP_HASH160 << hash160 << OP_EQUALVERIFY << OP_CHECKSIG;
    CWalletTx wtx;
    // wtx is filled in by the call and supplies the transaction hash printed below.
    if (!SendMoney(scriptPubKey, nAmount, wtx)) {
        fprintf(stderr, "The transaction was not created. Usually that means the balance is too low once the fee "
                        "is counted.\n");
        return 1;
    }
    printf("Sent %s to %s\n", FormatMoney(nAmount).c_str(), strAddress.c_str());
    printf("  transaction %s\n", wtx.GetHash().ToString().c_str());
    printf("  it needs to be relayed and mined before the other side sees it.\n");
    return 0;
}

int CmdNewPhrase()
{
    // Tested before any words are generated, because SetHDSeedFromMnemonic further down would put
    // a new seed in place of the old one.
    if (HaveHDSeed()) {
        fprintf(stderr, "This wallet already has a recovery phrase.\n");
        fprintf(stderr, "Creating another would replace it, and coins on addresses derived from\n");
        fprintf(stderr, "the current one would no longer come back from the phrase you write down.\n");
        fprintf(stderr, "Nothing was changed.\n");
        return 1;
    }
    SecureString strPhrase;
    std::string strReason;
    if (!BIP39GenerateMnemonic(strPhrase, strReason, PHRASE_ENTROPY_BYTES)) {
        fprintf(stderr, "Could not generate a phrase: %s\n", strReason.c_str());
        return 1;
    }
    // The words are shown only after the seed is installed, so the user does not write down a
    // phrase that this wallet does not use.
    if (!SetHDSeedFromMnemonic(strPhrase, strReason)) {
        fprintf(stderr, "Could not install the seed: %s\n", strReason.c_str());
        return 1;
    }
    TopUpKeyPool();
    PrintPhraseNotice(strPhrase);
    return 0;
}

int CmdRecoveryAudit()
{
    const CWalletRecoveryAudit audit = GetWalletRecoveryAudit();
    PrintAuditFigures(audit);
    printf("\n");
    // Kept in a variable so that the flush comes after the verdict's own text.
    int nResult = AuditVerdict(audit);
    fflush(stdout);
    return nResult;
}

// The first argument is the context pointer of the callback; it is unused, and CmdRestorePhrase
// passes nullptr for it. The flush lets the user follow a long walk as it goes.
void PrintRestoreProgress(void*, int nDerived, int nFound)
{
    printf("  %d addresses checked, %d transaction(s) recovered\n", nDerived, nFound);
    fflush(stdout);
}

int CmdRestorePhrase(const SecureString& strWords, int nDepth)
{
    printf("Checking the phrase and the chain.\n");
    fflush(stdout);
    std::string strReason;
    int nFound = 0, nDerived = 0;
    // A negative depth would become a huge number in the cast, so anything below 1 turns into 0,
    // which asks for no minimum.
    const unsigned int nMinimum = nDepth > 0 ? static_cast<unsigned int>(nDepth) : 0;
    if (!RestoreFromPhrase(strWords, nMinimum, PrintRestoreProgress, nullptr, strReason, nFound, nDerived)) {
        fprintf(stderr, "Cannot restore: %s\n", strReason.c_str());
        fprintf(stderr, "Nothing was changed.\n");
        return 1;
    }
    // strReason has two roles: after false it says why the restore failed, and after true a text
    // in it means that the walk ended early but what it found counts.
    if (!strReason.empty())
        fprintf(stderr, "Warning: the walk stopped early (%s); run the restore again to go further.\n",
                strReason.c_str());
    printf("\n");
    // Finding nothing is not a failure: an unused phrase looks the same as a valid one that is not
    // the user's, so the hint is printed and the exit code stays 0.
    if (nFound == 0)
        printf("No transactions were found for the first %d addresses of that phrase.\nIf you expected coins, check "
               "the words and the order.\n",
               nDerived);
    else
        printf("Restored: %d transaction(s) across %d derived addresses.\n", nFound, nDerived);
    printf("Start the node normally to see the balance.\n");
    fflush(stdout);
    return 0;
}
