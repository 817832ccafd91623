/*
 * Queries that report file-system errors through their return value.
 */
#include "core/fileutil.h"

#include <filesystem>
#include <system_error>

bool FileExists(const std::string& strPath)
{
    // With an error_code, exists() returns false on an error instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(strPath, ec);
}

int GetFilesize(FILE* file)
{
    long nSavePos = ftell(file);
    if (nSavePos < 0 || fseek(file, 0, SEEK_END) != 0)
        return -1;
    long nFilesize = ftell(file);
    fseek(file, nSavePos, SEEK_SET);
    return nFilesize < 0 ? -1 : static_cast<int>(nFilesize);
}
