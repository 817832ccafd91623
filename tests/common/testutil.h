// Helpers shared by the test binaries.
#pragma once

#include <string>

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes away.
class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return strPath; }
    std::string File(const std::string& strName) const { return strPath + "/" + strName; }

private:
    std::string strPath;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFileText(const std::string& strPath);

// The data directory the test process runs in (set up before any test, so
// debug.log of the process lands there).
const std::string& TestDataDir();
