#include "core/settings.h"

#include "compat/platform.h"
#include "compat/socket.h"

namespace {
// The deployed network's rendezvous relays ("HOST:8434"), at the head of the
// relay list. None are deployed yet: until then a node is reachable only
// with /rvrelay. The private test chain never uses them.
const std::vector<std::string> vBuiltinMeetingRelays = {};
// Public Nostr relays reachable with TLS. Their order matters: lookups ask
// them first to last.
const std::vector<std::string> vBuiltinNostrRelays = {
    "wss://relay.damus.io",  "wss://nos.lol",      "wss://relay.primal.net", "wss://relay.nostr.band",
    "wss://nostr.mom",       "wss://offchain.pub", "wss://relay.snort.social",
};
} // namespace

std::string strSetDataDir;
bool fRegTest = false;
bool fDebug = false;
std::atomic<int> fGenerateHaldruns(0);
std::atomic<int> nMineMode(MINE_MODE_RELAY);
bool fMineModeFromCommandLine = false;
bool fSoloMineTest = false;
bool fMineLight = false;
int nCheckBlocksOnLoad = DEFAULT_CHECK_BLOCKS;
int nMinerPauseMs = DEFAULT_MINER_PAUSE_MS;
unsigned int nMaxPoolMegabytes = DEFAULT_MAX_POOL_MB;
int nMinerThreads = 0;
std::string strParticipantPool;
std::string strPoolName = DEFAULT_POOL_NAME;
std::string strPoolDashboardUrl;
double dPoolFeePercent = 0.0;
std::string strMrwConnect;
std::vector<std::string> vMrwMeetingRelays = vBuiltinMeetingRelays;
std::string strMrwAnnounceRelay;
std::vector<std::pair<std::string, std::string>> vMrwExtraSeeds;
std::vector<std::string> vNostrRelays = vBuiltinNostrRelays;
bool fExternalIpProbe = false;
unsigned short nListenPort = htons(DEFAULT_PORT);

std::atomic<bool> fShutdown(false);
std::atomic<bool> vfThreadRunning[THREAD_SLOTS];

CStopSignal& ShutdownSignal()
{
    // Never destroyed: detached threads (dials winding down) may still wait
    // on it while the process exits, after static objects are gone.
    static CStopSignal* psignal = new CStopSignal(fShutdown);
    return *psignal;
}

void ResetSettings()
{
    strSetDataDir.clear();
    fRegTest = false;
    fDebug = false;
    fGenerateHaldruns = 0;
    nMineMode = MINE_MODE_RELAY;
    fMineModeFromCommandLine = false;
    fSoloMineTest = false;
    fMineLight = false;
    nCheckBlocksOnLoad = DEFAULT_CHECK_BLOCKS;
    nMinerPauseMs = DEFAULT_MINER_PAUSE_MS;
    nMaxPoolMegabytes = DEFAULT_MAX_POOL_MB;
    nMinerThreads = 0;
    strParticipantPool.clear();
    strPoolName = DEFAULT_POOL_NAME;
    strPoolDashboardUrl.clear();
    dPoolFeePercent = 0.0;
    strMrwConnect.clear();
    vMrwMeetingRelays = vBuiltinMeetingRelays;
    strMrwAnnounceRelay.clear();
    vMrwExtraSeeds.clear();
    vNostrRelays = vBuiltinNostrRelays;
    fExternalIpProbe = false;
    nListenPort = htons(DEFAULT_PORT);
}

int MinerThreadCount()
{
    if (nMinerThreads > 0)
        return nMinerThreads;
    unsigned int nHardware = GetHardwareThreadCount();
    return nHardware > 1 ? static_cast<int>(nHardware - 1) : 1;
}
