// The wallet in memory: its transactions, address book, key pool, recovery
// seed and remembered settings, loaded from wallet.dat at start-up and
// written through on every change (walletdb.h).
//
// Locks: cs_mapWallet guards mapWallet; cs_keyPool guards mapKeyPool and the
// seed state; cs_mapKeys (keystore.h) guards the keys. Their order is in
// compat/lockorder.h. mapAddressBook has no lock: it changes only on the main thread (start-up, tools, window).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "compat/sync.h"
#include "core/allocators.h"
#include "core/key.h"
#include "wallet/wallettx.h"

extern CCriticalSection cs_mapWallet;
extern std::map<uint256, CWalletTx> mapWallet; // guarded by cs_mapWallet

// Address (Base58) -> label.
extern std::map<std::string, std::string> mapAddressBook;

// The default key, whose address the window shows as "Your Address".
extern CKey keyUser;

// The fee the sender adds per kilobyte (remembered setting).
extern int64 nTransactionFee;

// Label of the default receiving address, and of one made before the
// recovery phrase was installed.
static const char* const LABEL_YOUR_ADDRESS = "Your Address";
static const char* const LABEL_YOUR_OLD_ADDRESS = "Your Address (created before the recovery phrase)";

// Start-up: reads wallet.dat (creating it when missing), then settles the
// default key: the stored one, or a fresh random key labelled "Your Address"
// for a new wallet. False when the file cannot be read (logged; nothing was
// written) or a new default key cannot be stored; a key-library failure
// throws key_error.
bool LoadWallet();

// Forgets the in-memory wallet, as before LoadWallet (a second load in one
// process: tests).
void UnloadWallet();

// Hands the chain the wallet's handlers (new transactions, transactions
// that will not happen after a replacement or a new best block,
// rebroadcasts, the block-tree dump). Call after LoadWallet.
void InstallWalletHandlers();

// Labels an address in memory and in wallet.dat; the write's result.
bool SetAddressBookName(const std::string& strAddress, const std::string& strName);

// Writes a "setting" record with its own handle; the write's result.
bool WriteWalletSetting(const std::string& strName, int nValue);
bool WriteWalletSetting(const std::string& strName, const std::string& strValue);
