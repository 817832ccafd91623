/*
 * Holds the wallet's global state and the steps that load, unload and change it. Loading fills the
 * maps from wallet.dat, then takes the default key from them or makes one; unloading empties the
 * maps so that a second load does not mix with the first. Handlers given to the chain let it call
 * the wallet back, while label and setting changes go to disk through short-lived handles.
 */
#include "wallet/wallet.h"

#include <mutex>

#include "chain/block.h"
#include "chain/notify.h"
#include "core/base58.h"
#include "core/log.h"
#include "core/netaddress.h"
#include "wallet/conflicts.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/keystore.h"
#include "wallet/ledger.h"
#include "wallet/sign.h"
#include "wallet/walletdb.h"

CCriticalSection cs_mapWallet(ELock::cs_mapWallet);
std::map<uint256, CWalletTx> mapWallet;
std::map<std::string, std::string> mapAddressBook;
CKey keyUser;
int64 nTransactionFee = 0;

namespace {

// A new wallet's default key: random, stored, and labelled.
bool MakeDefaultKey()
{
    keyUser.MakeNewKey();
    // The key is stored first, so a failure here leaves no label for an address the wallet cannot
    // sign for.
    if (!AddKey(keyUser))
        return false;
    std::vector<unsigned char> vchPubKey = keyUser.GetPubKey();
    if (!SetAddressBookName(PubKeyToAddress(vchPubKey), LABEL_YOUR_ADDRESS))
        return false;
    // The default key is found again from its label and the key records
    // should this write be lost; it does not decide the result.
    CWalletDB("r+").WriteDefaultKey(vchPubKey);
    return true;
}

// The block-tree dump's lines for the wallet's transactions in a block.
void PrintWalletLines(const CBlock& block)
{
    // The depth calls below take cs_main, which comes before cs_mapWallet, so the caller must
    // already hold it.
    std::lock_guard<CCriticalSection> lock(cs_mapWallet);
    for (const CTransaction& tx : block.vtx) {
        auto it = mapWallet.find(tx.GetHash());
        if (it == mapWallet.end())
            continue;
        // Counts what the transaction pays the wallet, not its net effect: outputs of 30 to the
        // wallet and 20 elsewhere give 30, whatever it spends.
        int64 nCredit = 0;
        for (const CTxOut& txout : tx.vout)
            if (IsMine(txout.scriptPubKey))
                nCredit += txout.nValue;
        OutputDebugStringF("    mine:  %d  %d  %lld\n", it->second.GetDepthInMainChain(),
                           it->second.GetBlocksToMaturity(), static_cast<long long>(nCredit));
    }
}

} // namespace

bool LoadWallet()
{
    std::vector<unsigned char> vchDefaultKey;
    // Stopping here keeps a fresh key from being written to a file that could not be read.
    if (!CWalletDB("cr").LoadWallet(vchDefaultKey))
        return false;

    // Copied out so that cs_mapKeys is released before MakeDefaultKey stores a key; stays empty
    // when the default key has no entry in mapKeys.
    CPrivKey vchPrivKey;
    {
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        auto it = mapKeys.find(vchDefaultKey);
        if (it != mapKeys.end())
            vchPrivKey = it->second;
    }
    if (!vchPrivKey.empty() && keyUser.LoadPrivKey(vchPrivKey))
        return true;
    return MakeDefaultKey();
}

void UnloadWallet()
{
    {
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        mapKeyPool.clear();
        vchHDMaster.clear();
        vchHDChainCode.clear();
        nHDNext = 0;
    }
    {
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        mapKeys.clear();
        mapPubKeys.clear();
    }
    {
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        mapWallet.clear();
    }
    mapAddressBook.clear();
    // The loader sets this and addrIncoming only when their records exist, so old values would
    // otherwise survive into the next load.
    nTransactionFee = 0;
    addrIncoming = CAddress();
}

void InstallWalletHandlers()
{
    CChainNotifications& notify = ChainNotifications();
    notify.AddToWalletIfMine = [](const CTransaction& tx, const CBlock* pblock) { AddToWalletIfMine(tx, pblock); };
    notify.SyncWalletConflicts = SyncWalletConflicts;
    notify.RelayWalletTransactions = RelayWalletTransactions;
    notify.PrintWalletLines = PrintWalletLines;
}

bool SetAddressBookName(const std::string& strAddress, const std::string& strName)
{
    mapAddressBook[strAddress] = strName;
    return CWalletDB("r+").WriteName(strAddress, strName);
}

// The value is encoded by its argument type, so the loader must decode the same type.
bool WriteWalletSetting(const std::string& strName, int nValue)
{
    return CWalletDB("r+").WriteSetting(strName, nValue);
}

bool WriteWalletSetting(const std::string& strName, const std::string& strValue)
{
    return CWalletDB("r+").WriteSetting(strName, strValue);
}
