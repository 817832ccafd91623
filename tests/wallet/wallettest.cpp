#include "wallettest.h"

#include "walletrecords.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/strencodings.h"
#include "storage/db.h"
#include "wallet/wallet.h"

void WalletTest::SetUp()
{
    nLogStart = ReadFileText(GetDebugLogPath()).size();
    strSavedDataDir = strSetDataDir;
    pDir = std::make_unique<CTempDir>();
    strSetDataDir = pDir->Path();
}

void WalletTest::TearDown()
{
    UnloadWallet();
    FailDbOperationForTest(0);
    DBFlush(true);
    ResetSettings();
    strSetDataDir = strSavedDataDir;
    pDir.reset();
}

bool WalletTest::Reload()
{
    UnloadWallet();
    return LoadWallet();
}

std::map<std::string, std::string> WalletTest::Records()
{
    std::map<std::string, std::string> mapRecords;
    CDB db("wallet.dat", "r");
    DbcPtr pcursor(db.GetCursor());
    while (pcursor) {
        CDataStream ssKey(SERIAL_DISK, VERSION), ssValue(SERIAL_DISK, VERSION);
        if (db.ReadAtCursor(pcursor.get(), ssKey, ssValue) != 0)
            break;
        mapRecords[HexStr(ssKey)] = HexStr(ssValue);
    }
    return mapRecords;
}

std::map<std::string, int> WalletTest::RecordTypes()
{
    return WalletRecordTypes();
}

std::string WalletTest::Logged() const
{
    return ReadFileText(GetDebugLogPath()).substr(nLogStart);
}
