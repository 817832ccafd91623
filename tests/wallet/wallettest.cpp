/*
 * Points the global data directory setting at a fresh temporary directory for each test and puts
 * the old one back afterwards.
 */
#include "wallettest.h"

#include "common/walletrecords.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/strencodings.h"
#include "storage/db.h"
#include "wallet/wallet.h"

void WalletTest::SetUp()
{
    logWatch = CLogWatch();
    strSavedDataDir = strSetDataDir;
    pDir = std::make_unique<CTempDir>();
    strSetDataDir = pDir->Path();
}

void WalletTest::TearDown()
{
    UnloadWallet();
    // Disarms a failure the test armed but never reached, before the flush and later tests.
    FailDbOperationForTest(0);
    DBFlush(true);
    ResetSettings();
    // Must follow ResetSettings(), which sets the data directory too.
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
    for (const CWalletRecord& record : ReadWalletRecords())
        mapRecords[HexStr(record.strKey)] = HexStr(record.strValue);
    return mapRecords;
}

std::map<std::string, int> WalletTest::RecordTypes()
{
    return WalletRecordTypes();
}

std::string WalletTest::Logged() const
{
    return logWatch.Text();
}
