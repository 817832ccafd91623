// A fresh data directory per test, with the block store installed and the
// database environment closed again at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/testutil.h"

class StorageTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Closes the environment and makes strDir the data directory.
    void SwitchDataDir(const std::string& strDir);

    // What the process logged since the test started.
    std::string Logged() const;

    std::unique_ptr<CTempDir> pDir;
    std::string strDataDir;

private:
    std::string strSavedDataDir;
    CLogWatch logWatch;
};
