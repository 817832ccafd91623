// libFuzzer target: a damaged or hostile "mrwpeers.json", and a peer's
// "mrwpeers" list of descriptor texts. The file is read and rewritten, the
// list goes through the checks of peer exchange; nothing may crash, and the
// remembered peers never exceed their cap.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "compat/platform.h"
#include "core/appdir.h"
#include "core/settings.h"
#include "net/mrwpeers.h"
#include "net/pex.h"
#include "nostr/nostrkey.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char szDir[] = "/tmp/marrowin-fuzz-XXXXXX";
    if (!mkdtemp(szDir))
        abort();
    strSetDataDir = szDir;
    if (!EnsureNostrKey())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string strInput(reinterpret_cast<const char*>(data), size);
    // First half: the file as found; second half: texts split at NUL bytes.
    const std::string strFile = strInput.substr(0, size / 2);
    if (!WriteFileAtomically(PathJoin(GetAppDir(), MRW_PEERS_FILE), strFile, false))
        abort();
    std::vector<std::string> vTexts;
    std::string strRest = strInput.substr(size / 2);
    for (size_t nAt; (nAt = strRest.find('\0')) != std::string::npos; strRest.erase(0, nAt + 1))
        vTexts.push_back(strRest.substr(0, nAt));
    vTexts.push_back(strRest);

    std::vector<CachedMrwPeer> vPeers;
    {
        std::lock_guard<CMutex> lock(cs_mrwPeerCache);
        LoadCachedMrwPeers(vPeers);
    }
    if (vPeers.size() > MAX_CACHED_MRW_PEERS)
        abort();
    const unsigned char vchEnc[32] = {1};
    RememberMrwPeer("fuzz.mrw", "127.0.0.1:1", vchEnc, "");
    if (MrwPexAccept(nullptr, vTexts) > 20)
        abort();
    MrwPexCollect(nullptr);
    std::lock_guard<CMutex> lock(cs_mrwPeerCache);
    LoadCachedMrwPeers(vPeers);
    if (vPeers.size() > MAX_CACHED_MRW_PEERS)
        abort();
    return 0;
}
