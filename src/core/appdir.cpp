#include "core/appdir.h"

#include <mutex>

#include "compat/platform.h"
#include "core/settings.h"

namespace {
std::mutex csCreated;
std::string strCreatedDir; // guarded by csCreated: the directory already created
} // namespace

std::string GetAppDir()
{
    std::string strDir;
    bool fWithParents = false;
    if (!strSetDataDir.empty()) {
        strDir = strSetDataDir;
    } else if (const char* pszAppData = GetEnvironmentValue("APPDATA")) {
        strDir = PathJoin(pszAppData, "Marrowin");
    } else {
        std::string strRoot = GetUserDataRoot();
        if (strRoot.empty())
            return ".";
        strDir = PathJoin(strRoot, "Marrowin");
        fWithParents = true;
    }
    std::lock_guard<std::mutex> lock(csCreated);
    if (strDir != strCreatedDir) {
        if (fWithParents)
            MakeDirectories(strDir);
        else
            MakeDirectory(strDir);
        strCreatedDir = strDir;
    }
    return strDir;
}
