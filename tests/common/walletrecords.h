// wallet.dat as it is on disk, read record by record: for tests that check
// what a wallet wrote, in this process or in a node's data directory.
#pragma once

#include <map>
#include <string>
#include <vector>

// One record: its key and its value, serialised as stored.
struct CWalletRecord {
    std::string strKey;
    std::string strValue;
};

// Every record of wallet.dat in the selected data directory, in the file's
// order; empty when there is no wallet.dat to read.
std::vector<CWalletRecord> ReadWalletRecords();
// The same for the wallet.dat of strDataDir, which no wallet of this process
// may hold open: strDataDir is selected for the read, the database
// environment closed after it and the data directory selected before
// restored.
std::vector<CWalletRecord> ReadWalletRecordsIn(const std::string& strDataDir);

// The type string a record's key starts with ("key", "pool", "tx" ...).
std::string WalletRecordType(const CWalletRecord& record);
// How many records of each type string the records hold.
std::map<std::string, int> WalletRecordTypes(const std::vector<CWalletRecord>& vRecords);
// How many records of each type wallet.dat of the selected data directory
// holds.
std::map<std::string, int> WalletRecordTypes();
