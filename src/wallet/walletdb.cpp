#include "wallet/walletdb.h"

#include <map>
#include <mutex>
#include <utility>

#include "chain/consensus.h"
#include "core/base58.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/netaddress.h"
#include "core/settings.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/keystore.h"
#include "wallet/wallet.h"

namespace {

template <typename T>
std::pair<std::string, T> RecordKey(const char* pszType, const T& key)
{
    return std::make_pair(std::string(pszType), key);
}

// What the walk has seen that the rules after it need.
struct CLoadState {
    std::vector<unsigned char> vchDefaultKey;
    bool fMineModeSeen = false;
    // Transactions found under a hash not their own, by their own hash.
    std::map<uint256, CWalletTx> mapMisfiled;
};

// Whether vchPrivKey is the private key of vchPubKey: the wallet could
// sign for it.
bool IsKeyPair(const std::vector<unsigned char>& vchPubKey, const CPrivKey& vchPrivKey)
{
    CKey key;
    return key.LoadPrivKey(vchPrivKey) && key.PubKeyMatchesPrivKey() && key.GetPubKey() == vchPubKey;
}

// Reads one record into memory. Caller holds cs_mapWallet, cs_keyPool and
// cs_mapKeys.
// A value that does not decode throws, before anything of that record is
// entered.
void ReadRecord(const std::string& strType, CDataStream& ssKey, CDataStream& ssValue, CLoadState& state)
{
    if (strType == "name") {
        std::string strAddress, strName;
        ssKey >> strAddress;
        ssValue >> strName;
        mapAddressBook[strAddress] = strName;
    } else if (strType == "tx") {
        uint256 hash;
        ssKey >> hash;
        CWalletTx wtx;
        ssValue >> wtx;
        const uint256 hashOwn = wtx.GetHash();
        if (hashOwn != hash) {
            // Every other path finds a transaction by its own hash: filed
            // under another, it would be a second copy of the same coin.
            OutputDebugStringF("LoadWallet: the 'tx' record under %s holds transaction %s; it is kept under its own "
                               "hash\n",
                               HashPrefix(hash, 10).c_str(), HashPrefix(hashOwn, 10).c_str());
            state.mapMisfiled.emplace(hashOwn, std::move(wtx));
            return;
        }
        mapWallet[hash] = std::move(wtx);
    } else if (strType == "key") {
        std::vector<unsigned char> vchPubKey;
        ssKey >> vchPubKey;
        CPrivKey vchPrivKey;
        ssValue >> vchPrivKey;
        // Coins paid to a key the wallet cannot sign for could never be
        // spent: such a key is neither the wallet's nor an address to give.
        if (!IsKeyPair(vchPubKey, vchPrivKey)) {
            OutputDebugStringF("LoadWallet: ignoring the key record of %s: its private key is not that key's\n",
                               PubKeyToAddress(vchPubKey).c_str());
            return;
        }
        mapPubKeys[Hash160(vchPubKey)] = vchPubKey;
        mapKeys[vchPubKey] = std::move(vchPrivKey);
    } else if (strType == "defaultkey") {
        ssValue >> state.vchDefaultKey;
    } else if (strType == "hdmaster") {
        ssValue >> vchHDMaster;
    } else if (strType == "hdchaincode") {
        ssValue >> vchHDChainCode;
    } else if (strType == "hdnext") {
        ssValue >> nHDNext;
    } else if (strType == "pool") {
        int64 nIndex = 0;
        std::vector<unsigned char> vchPubKey;
        ssKey >> nIndex;
        ssValue >> vchPubKey;
        mapKeyPool[nIndex] = vchPubKey;
    } else if (strType == "setting") {
        std::string strName;
        ssKey >> strName;
        if (strName == SETTING_TRANSACTION_FEE) {
            int64 nFee = 0;
            ssValue >> nFee;
            // A fee no send could pay would make every amount overflow or
            // fail; the file may come from anywhere.
            if (nFee < 0 || nFee > MONEY_SUPPLY_CAP) {
                OutputDebugStringF("LoadWallet: ignoring a stored nTransactionFee of %lld outside 0 to the money "
                                   "cap\n",
                                   static_cast<long long>(nFee));
                nFee = 0;
            }
            nTransactionFee = nFee;
        } else if (strName == SETTING_ADDR_INCOMING) {
            ssValue >> addrIncoming;
        } else if (!fMineModeFromCommandLine) {
            if (strName == SETTING_MINE_MODE) {
                int nValue = 0;
                ssValue >> nValue;
                nMineMode = nValue;
                state.fMineModeSeen = true;
            } else if (strName == SETTING_GENERATE) {
                int nValue = 0;
                ssValue >> nValue;
                fGenerateHaldruns = nValue;
            } else if (strName == SETTING_PARTICIPANT_POOL) {
                ssValue >> strParticipantPool;
            }
        }
    }
}

// A transaction filed under another hash is taken under its own, unless a
// record there holds it too: every write since went there. Caller holds
// cs_mapWallet.
void SettleMisfiledTransactions(CLoadState& state)
{
    for (auto& item : state.mapMisfiled)
        mapWallet.emplace(item.first, std::move(item.second));
}

// A pool entry whose private key the wallet lacks (a lost or refused key
// record) would hand out an address whose coins no one could spend.
void DropPoolKeysWithoutSecret()
{
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    std::lock_guard<CCriticalSection> lockKeys(cs_mapKeys);
    for (auto it = mapKeyPool.begin(); it != mapKeyPool.end();) {
        if (mapKeys.count(it->second)) {
            ++it;
            continue;
        }
        OutputDebugStringF("LoadWallet: ignoring key-pool entry %lld: the wallet holds no private key for it\n",
                           static_cast<long long>(it->first));
        it = mapKeyPool.erase(it);
    }
}

// A stored "generate" flag means something only beside the mining mode it
// was saved with.
void SettleMiningSettings(const CLoadState& state)
{
    if (fMineModeFromCommandLine)
        return;
    if (!state.fMineModeSeen) {
        if (fGenerateHaldruns != 0)
            OutputDebugStringF("LoadWallet: ignoring a stored fGenerateHaldruns with no mining mode beside it -- it "
                               "predates this setting and cannot be read on its own\n");
        fGenerateHaldruns = 0;
    } else {
        fGenerateHaldruns = nMineMode != MINE_MODE_RELAY ? 1 : 0;
    }
}

void LogSettings()
{
    OutputDebugStringF("nTransactionFee = %lld\n", static_cast<long long>(nTransactionFee));
    OutputDebugStringF("addrIncoming = %s\n", addrIncoming.ToString().c_str());
    OutputDebugStringF("nMineMode = %d, strParticipantPool = %s, fGenerateHaldruns = %d (%s)\n", nMineMode.load(),
                       strParticipantPool.c_str(), fGenerateHaldruns.load(),
                       fMineModeFromCommandLine ? "from the command line, wallet.dat ignored"
                                                : "remembered from wallet.dat, or the default");
    OutputDebugStringF("strPoolName = %s, dPoolFeePercent = %.2f, strPoolDashboardUrl = %s (from CLI/default, not "
                       "wallet.dat)\n",
                       strPoolName.c_str(), dPoolFeePercent, strPoolDashboardUrl.c_str());
}

} // namespace

bool CWalletDB::WriteName(const std::string& strAddress, const std::string& strName)
{
    return Write(RecordKey("name", strAddress), strName);
}

bool CWalletDB::WriteTx(const uint256& hash, const CWalletTx& wtx)
{
    return Write(RecordKey("tx", hash), wtx);
}

bool CWalletDB::EraseTx(const uint256& hash)
{
    return Erase(RecordKey("tx", hash));
}

bool CWalletDB::WriteKey(const std::vector<unsigned char>& vchPubKey, const CPrivKey& vchPrivKey)
{
    return Write(RecordKey("key", vchPubKey), vchPrivKey, false);
}

bool CWalletDB::WriteDefaultKey(const std::vector<unsigned char>& vchPubKey)
{
    return Write(std::string("defaultkey"), vchPubKey);
}

bool CWalletDB::WriteHDMaster(const SecureBytes& vchMaster)
{
    return Write(std::string("hdmaster"), vchMaster);
}

bool CWalletDB::WriteHDChainCode(const SecureBytes& vchChainCode)
{
    return Write(std::string("hdchaincode"), vchChainCode);
}

bool CWalletDB::WriteHDNext(unsigned int nNext)
{
    return Write(std::string("hdnext"), nNext);
}

bool CWalletDB::WritePool(int64 nIndex, const std::vector<unsigned char>& vchPubKey)
{
    return Write(RecordKey("pool", nIndex), vchPubKey);
}

bool CWalletDB::ErasePool(int64 nIndex)
{
    return Erase(RecordKey("pool", nIndex));
}

bool CWalletDB::LoadWallet(std::vector<unsigned char>& vchDefaultKeyRet)
{
    vchDefaultKeyRet.clear();
    CLoadState state;
    std::string strType;
    try {
        std::lock_guard<CCriticalSection> lockWallet(cs_mapWallet);
        std::lock_guard<CCriticalSection> lockPool(cs_keyPool);
        std::lock_guard<CCriticalSection> lockKeys(cs_mapKeys);
        DbcPtr pcursor(GetCursor());
        if (!pcursor)
            return false;
        while (true) {
            CDataStream ssKey(SERIAL_DISK, VERSION);
            CDataStream ssValue(SERIAL_DISK, VERSION);
            int ret = ReadAtCursor(pcursor.get(), ssKey, ssValue);
            if (ret == DB_NOTFOUND)
                break;
            if (ret != 0)
                return false;
            strType.clear();
            ssKey >> strType;
            ReadRecord(strType, ssKey, ssValue, state);
        }
        SettleMisfiledTransactions(state);
    } catch (const std::exception& e) {
        OutputDebugStringF("LoadWallet: wallet.dat could not be read. Failed while handling a '%s' record: %s\n",
                           strType.c_str(), e.what());
        OutputDebugStringF("LoadWallet: the file was left untouched. A wallet.dat written by a different platform's "
                           "Berkeley DB is the usual cause.\n");
        return false;
    } catch (...) {
        OutputDebugStringF("LoadWallet: wallet.dat could not be read. Unknown failure while handling a '%s' record.\n",
                           strType.c_str());
        return false;
    }

    DropPoolKeysWithoutSecret();
    SettleMiningSettings(state);
    LogSettings();
    vchDefaultKeyRet = state.vchDefaultKey;
    return true;
}
