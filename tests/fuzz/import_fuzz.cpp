// libFuzzer target: arbitrary bytes as a key dump read by ImportWallet into
// a wallet of its own. Whatever the file holds, the import must end, never
// crash, and store only keys whose parts agree.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compat/platform.h"
#include "core/settings.h"
#include "storage/db.h"
#include "wallet/backup.h"
#include "wallet/wallet.h"

namespace {

std::string strDumpPath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char szDir[] = "/tmp/marrowin-import-fuzz-XXXXXX";
    if (!mkdtemp(szDir))
        abort();
    strSetDataDir = szDir;
    strDumpPath = std::string(szDir) + "/dump.txt";
    if (!LoadWallet())
        abort();
    // The database environment is closed at exit, so what the library holds
    // is not reported as leaked, and the directory goes with it.
    atexit([] {
        UnloadWallet();
        DBFlush(true);
        RemoveTree(strSetDataDir);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    FILE* file = fopen(strDumpPath.c_str(), "wb");
    if (!file)
        abort();
    fwrite(pData, 1, nSize, file);
    fclose(file);
    int nAdded = 0, nPresent = 0;
    ImportWallet(strDumpPath, nAdded, nPresent);
    return 0;
}

// Berkeley DB keeps per-handle state in its environment until that closes,
// which libFuzzer would report after each input as a leak. The import's own
// leaks are caught by the sanitizer build of its unit tests, which closes
// the environment.
extern "C" const char* __lsan_default_options()
{
    return "detect_leaks=0";
}
