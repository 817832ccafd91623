#include "core/settings.h"

#include "compat/platform.h"
#include "compat/socket.h"

std::string strSetDataDir;
bool fRegTest = false;
bool fDebug = false;
int fGenerateHaldruns = 0;
int nMineMode = MINE_MODE_RELAY;
bool fMineModeFromCommandLine = false;
bool fSoloMineTest = false;
int nCheckBlocksOnLoad = 288;
int nMinerThreads = 0;
std::string strParticipantPool;
std::string strPoolName = "Marrowin Pool";
std::string strPoolDashboardUrl;
double dPoolFeePercent = 0.0;
std::string strMrwConnect;
std::vector<std::string> vMrwMeetingRelays;
std::string strMrwAnnounceRelay;
std::vector<std::pair<std::string, std::string>> vMrwExtraSeeds;
unsigned short nListenPort = htons(DEFAULT_PORT);

std::atomic<bool> fShutdown(false);

int MinerThreadCount()
{
    if (nMinerThreads > 0)
        return nMinerThreads;
    unsigned int nHardware = GetHardwareThreadCount();
    return nHardware > 1 ? static_cast<int>(nHardware - 1) : 1;
}
