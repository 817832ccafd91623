// wallet.dat: the one file that holds everything a user must never lose.
// A CDB whose records are keyed by a type string (keys and values encoded
// with SERIAL_DISK):
//
//   ("name", address)          -> label                      address book
//   ("tx", hash)               -> CWalletTx (disk form)       the wallet's transactions
//   ("key", public key)        -> private key (DER)           never overwritten
//   "defaultkey"               -> public key                  the default receiving key
//   "hdmaster", "hdchaincode"  -> 32 bytes each               the recovery phrase's BIP32 root
//   "hdnext"                   -> uint32                      next hardened child to derive
//   ("pool", int64 index)      -> public key                  the key pool
//   ("setting", name)          -> value                       remembered settings
//   "version"                  -> int32                       written when the file is made
//
// Every writer opens its own short-lived handle in mode "r+" and every change
// is written through at once; the loader opens with "cr". A CWalletDB is used
// by one thread at a time. The file is created owner-only (the store's
// mode), and nothing of a record's value is ever logged.
#pragma once

#include <string>
#include <vector>

#include "core/allocators.h"
#include "core/key.h"
#include "storage/db.h"

class CWalletTx;

// Names of the settings kept under "setting".
static const char* const SETTING_TRANSACTION_FEE = "nTransactionFee";
static const char* const SETTING_ADDR_INCOMING = "addrIncoming";
static const char* const SETTING_MINE_MODE = "nMineMode";
static const char* const SETTING_GENERATE = "fGenerateHaldruns";
static const char* const SETTING_PARTICIPANT_POOL = "strParticipantPool";
static const char* const SETTING_LAST_BACKUP = "nLastWalletBackup";

class CWalletDB : public CDB
{
public:
    // pszMode "cr" creates a missing file (start-up), "r+" writes.
    explicit CWalletDB(const char* pszMode = "r+") : CDB("wallet.dat", pszMode) {}

    bool WriteName(const std::string& strAddress, const std::string& strName);
    bool WriteTx(const uint256& hash, const CWalletTx& wtx);
    // Also true when there was no such record.
    bool EraseTx(const uint256& hash);
    // Never replaces a stored private key: false when the public key already
    // has a record (which then stays as it was).
    bool WriteKey(const std::vector<unsigned char>& vchPubKey, const CPrivKey& vchPrivKey);
    bool WriteDefaultKey(const std::vector<unsigned char>& vchPubKey);
    bool WriteHDMaster(const SecureBytes& vchMaster);
    bool WriteHDChainCode(const SecureBytes& vchChainCode);
    bool WriteHDNext(unsigned int nNext);
    bool WritePool(int64 nIndex, const std::vector<unsigned char>& vchPubKey);
    // Also true when there was no such record.
    bool ErasePool(int64 nIndex);

    template <typename T>
    bool WriteSetting(const std::string& strName, const T& value)
    {
        return Write(std::make_pair(std::string("setting"), strName), value);
    }
    template <typename T>
    bool ReadSetting(const std::string& strName, T& value)
    {
        return Read(std::make_pair(std::string("setting"), strName), value);
    }

    // Reads every record into the wallet's memory (see wallet.h), holding
    // cs_mapWallet, cs_keyPool and cs_mapKeys for the walk, and returns the stored default public key (empty
    // when none). Left out, logged: a "key" record whose private key is not
    // its public key's, and a pool entry without a private key. A "tx" record
    // under a hash not its transaction's is taken under its own hash unless a
    // record there exists. False on a cursor or read failure or a record that
    // cannot be decoded (logged; the records read before it stay in memory).
    // Writes nothing.
    bool LoadWallet(std::vector<unsigned char>& vchDefaultKeyRet);
};
