// A wallet.dat of its own in a temporary data directory for each test, and
// ways to look at the file as it is on disk.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "common/testutil.h"

class WalletTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Forgets the wallet in memory and loads it again from the file.
    bool Reload();

    // Every record of wallet.dat, key bytes -> value bytes (hex).
    std::map<std::string, std::string> Records();
    // How many records of each type string.
    std::map<std::string, int> RecordTypes();

    std::string Logged() const;

    std::unique_ptr<CTempDir> pDir;

private:
    std::string strSavedDataDir;
    CLogWatch logWatch;
};
