/*
 * Gives a test an empty data directory by redirecting the global setting, and restores that
 * setting afterwards.
 */
#include "storagetest.h"

#include "core/log.h"
#include "core/settings.h"
#include "storage/blockfile.h"
#include "storage/db.h"

void StorageTest::SetUp()
{
    logWatch = CLogWatch();
    strSavedDataDir = strSetDataDir;
    pDir = std::make_unique<CTempDir>();
    SwitchDataDir(pDir->Path());
    InstallBlockFileStore();
}

void StorageTest::TearDown()
{
    // The environment has to close before its directory is deleted.
    DBFlush(true);
    strSetDataDir = strSavedDataDir;
    pDir.reset();
}

void StorageTest::SwitchDataDir(const std::string& strDir)
{
    // Runs before the setting changes, so the old environment closes under its own directory.
    DBFlush(true);
    strSetDataDir = strDir;
    strDataDir = strDir;
    nCurrentBlockFile = 1;
}

std::string StorageTest::Logged() const
{
    return logWatch.Text();
}
