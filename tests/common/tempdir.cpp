/*
 * Makes a uniquely named directory with mkdtemp, which fills in the name in a writable buffer, and
 * removes it on destruction.
 */
#include "common/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "compat/platform.h"

CTempDir::CTempDir()
{
    std::string strTemplate = GetTempDirectory() + "marrowin-test-XXXXXX";
    std::vector<char> vBuf(strTemplate.begin(), strTemplate.end());
    vBuf.push_back('\0');
    if (!mkdtemp(vBuf.data()))
        throw std::runtime_error("mkdtemp failed");
    strPath = vBuf.data();
}

CTempDir::~CTempDir()
{
    // With an error code, a failed removal does not throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(strPath, ec);
}
