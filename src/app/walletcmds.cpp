#include "app/walletcmds.h"

#include <cstdio>
#include <stdexcept>

#include "core/base58.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/mnemonic.h"

namespace {

const int DEFAULT_SHOW_DERIVED = 20;
const size_t PHRASE_ENTROPY_BYTES = 16;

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

} // namespace

int CmdNewAddress()
{
    std::vector<unsigned char> vchPubKey;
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
    int nCount = n > 0 ? n : DEFAULT_SHOW_DERIVED;
    for (int i = 0; i < nCount; i++) {
        CKey key;
        std::string strReason;
        if (!DeriveHDKey(static_cast<unsigned int>(i), key, strReason)) {
            fprintf(stderr, "derivation failed at %d: %s\n", i, strReason.c_str());
            return 1;
        }
        printf("%6d  %s\n", i, PubKeyToAddress(key.GetPubKey()).c_str());
    }
    return 0;
}

int CmdNewPhrase()
{
    if (HaveHDSeed()) {
        fprintf(stderr, "This wallet already has a recovery phrase.\n");
        fprintf(stderr, "Creating another would replace it, and coins on addresses derived from\n");
        fprintf(stderr, "the current one would no longer come back from the phrase you write down.\n");
        fprintf(stderr, "Nothing was changed.\n");
        return 1;
    }
    SecureString strPhrase;
    std::string strReason;
    if (!marrowin::BIP39GenerateMnemonic(strPhrase, strReason, PHRASE_ENTROPY_BYTES)) {
        fprintf(stderr, "Could not generate a phrase: %s\n", strReason.c_str());
        return 1;
    }
    if (!SetHDSeedFromMnemonic(strPhrase, strReason)) {
        fprintf(stderr, "Could not install the seed: %s\n", strReason.c_str());
        return 1;
    }
    TopUpKeyPool();
    PrintPhraseNotice(strPhrase);
    return 0;
}
