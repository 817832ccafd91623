// Helpers shared by the test binaries.
#pragma once

#include <string>

#include "common/tempdir.h"

// The whole content of a file; empty when it cannot be read.
std::string ReadFileText(const std::string& strPath);

// The data directory the test process runs in (set up before any test, so
// debug.log of the process lands there).
const std::string& TestDataDir();
