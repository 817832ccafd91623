// wallet.dat as it is on disk, read record by record.
#pragma once

#include <map>
#include <string>

// How many records of each type string wallet.dat of the selected data
// directory holds.
std::map<std::string, int> WalletRecordTypes();
