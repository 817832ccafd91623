/*
 * Works out the data directory afresh on each call from the settings and the environment, and
 * creates it only when the result differs from the path remembered from the last creation.
 */
#include "core/appdir.h"

#include <mutex>

#include "compat/platform.h"
#include "compat/sync.h"
#include "core/settings.h"

namespace {

CMutex cs_appDir(ELock::cs_appDir);
std::string strCreatedDir; // guarded by cs_appDir: the directory already created

enum class Creation { None, OneLevel, WithParents };

// The base directory before the test chain's subfolder, and how to create it.
std::string ChooseBaseDir(Creation& creation)
{
    if (!strSetDataDir.empty()) {
        creation = Creation::OneLevel;
        return strSetDataDir;
    }
    if (const char* pszAppData = GetEnvironmentValue("APPDATA")) {
        creation = Creation::OneLevel;
        return PathJoin(pszAppData, "Marrowin");
    }
    std::string strRoot = GetUserDataRoot();
    if (!strRoot.empty()) {
        creation = Creation::WithParents;
        return PathJoin(strRoot, "Marrowin");
    }
    creation = Creation::None;
    return ".";
}

} // namespace

std::string GetAppDir()
{
    Creation creation = Creation::None;
    std::string strBase = ChooseBaseDir(creation);
    std::string strDir = fRegTest ? PathJoin(strBase, "regtest") : strBase;

    // Held through the creation, so a second thread asking for the same path returns only after
    // the first has finished trying to create it.
    std::lock_guard<CMutex> lock(cs_appDir);
    if (strDir != strCreatedDir) {
        if (creation == Creation::WithParents)
            MakeDirectories(strBase);
        else if (creation == Creation::OneLevel)
            MakeDirectory(strBase);
        // Comes after the base, which has to exist first. With Creation::None the base is the
        // current directory, so only its regtest subfolder is made.
        if (fRegTest)
            MakeDirectory(strDir);
        strCreatedDir = strDir;
    }
    return strDir;
}
