/*
 * Walks wallet.dat with a database cursor, keeps keys and values as raw serialised bytes, and
 * counts records by the type string decoded from each key. Reading another directory's wallet
 * switches the global strSetDataDir for the length of the read.
 */
#include "common/walletrecords.h"

#include "core/settings.h"
#include "storage/db.h"

std::vector<CWalletRecord> ReadWalletRecords()
{
    std::vector<CWalletRecord> vRecords;
    CDB db("wallet.dat", "r");
    DbcPtr pcursor(db.GetCursor());
    while (pcursor) {
        CDataStream ssKey(SERIAL_DISK, VERSION), ssValue(SERIAL_DISK, VERSION);
        // The end of the data and a read error both end the walk; the records read so far are
        // returned.
        if (db.ReadAtCursor(pcursor.get(), ssKey, ssValue) != 0)
            break;
        vRecords.push_back({ssKey.str(), ssValue.str()});
    }
    return vRecords;
}

std::vector<CWalletRecord> ReadWalletRecordsIn(const std::string& strDataDir)
{
    const std::string strSaved = strSetDataDir;
    strSetDataDir = strDataDir;
    std::vector<CWalletRecord> vRecords = ReadWalletRecords();
    // The cursor and the CDB were destroyed when ReadWalletRecords returned, and vRecords holds
    // copies.
    DBFlush(true);
    strSetDataDir = strSaved;
    return vRecords;
}

std::string WalletRecordType(const CWalletRecord& record)
{
    CDataStream ssKey(record.strKey.data(), record.strKey.data() + record.strKey.size(), SERIAL_DISK, VERSION);
    std::string strType;
    ssKey >> strType;
    return strType;
}

std::map<std::string, int> WalletRecordTypes(const std::vector<CWalletRecord>& vRecords)
{
    std::map<std::string, int> mapTypes;
    for (const CWalletRecord& record : vRecords)
        mapTypes[WalletRecordType(record)]++;
    return mapTypes;
}

std::map<std::string, int> WalletRecordTypes()
{
    return WalletRecordTypes(ReadWalletRecords());
}
