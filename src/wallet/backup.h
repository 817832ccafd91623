// Getting keys out of the wallet and back in: a stand-alone copy of
// wallet.dat (backup), a plain-text list of every private key (dump), and
// reading such a list back (import).
//
// Each returns false after logging why through error(); a failed backup or
// dump leaves no new file behind and an older file at the destination as it
// was.
#pragma once

#include <string>

// Writes a copy of wallet.dat to strPath that opens without this node's
// database environment, then records the time in the "nLastWalletBackup"
// setting. Refuses an empty path, a destination that is wallet.dat itself
// (through any link) or lies inside the database/ directory. The copy goes
// to a new owner-only file beside strPath and replaces strPath only once it
// is complete and on disk. Takes cs_db for the copy.
bool BackupWallet(const std::string& strPath);

// Writes every private key, with its address and label, as text to strPath,
// a new file created owner-only; never overwrites an existing file or
// follows a link planted there. Takes cs_mapKeys for the walk.
bool DumpWallet(const std::string& strPath);

// Reads a key dump and stores each key the wallet does not hold yet (no pool
// entry, no label). nAdded and nAlreadyPresent count the keys. A line whose
// private key does not match the public key stored beside it in the DER is
// refused, as is any unreadable line; those are counted and skipped. False
// when the file cannot be read or a key cannot be stored: then the keys
// added before that line stay. Takes cs_mapKeys per line.
bool ImportWallet(const std::string& strPath, int& nAdded, int& nAlreadyPresent);
