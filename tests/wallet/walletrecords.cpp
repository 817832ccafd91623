/*
 * Walks wallet.dat with a read-only cursor and counts records by the type string that begins each
 * key.
 */
#include "walletrecords.h"

#include "storage/db.h"

std::map<std::string, int> WalletRecordTypes()
{
    std::map<std::string, int> mapTypes;
    CDB db("wallet.dat", "r");
    DbcPtr pcursor(db.GetCursor());
    // A null cursor leaves the map empty.
    while (pcursor) {
        CDataStream ssKey(SERIAL_DISK, VERSION), ssValue(SERIAL_DISK, VERSION);
        if (db.ReadAtCursor(pcursor.get(), ssKey, ssValue) != 0)
            break;
        std::string strType;
        ssKey >> strType;
        mapTypes[strType]++;
    }
    return mapTypes;
}
