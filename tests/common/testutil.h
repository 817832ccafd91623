// Helpers shared by the test binaries.
#pragma once

#include <string>

#include "common/logwatch.h"
#include "common/tempdir.h"
#include "common/testfiles.h"

// The data directory the test process runs in (set up before any test, so
// debug.log of the process lands there).
const std::string& TestDataDir();
