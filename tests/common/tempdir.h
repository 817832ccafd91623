// A throw-away directory for tests and benchmarks, shared by both so neither
// ever works in (or cleans up) a directory it did not create.
#pragma once

#include <string>

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes away. Throws std::runtime_error when it
// cannot be created: there is no fallback directory.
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
