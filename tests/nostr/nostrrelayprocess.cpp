/*
 * Runs relay.mjs as a child process on the wanted port; the constructor then waits up to 15 s for
 * the listening port.
 */
#include "nostrrelayprocess.h"

namespace {

CChildSpawn NostrRelaySpawn(int nPortWanted)
{
    CChildSpawn spawn;
    spawn.vArgv = {MARROWIN_NODE, std::string(MARROWIN_NOSTR_TOOLS_DIR) + "/relay.mjs", "--port",
                   std::to_string(nPortWanted)};
    spawn.stopGrace = std::chrono::seconds(5);
    return spawn;
}

} // namespace

CNostrRelayProcess::CNostrRelayProcess(int nPortWanted) : CChildProcess(NostrRelaySpawn(nPortWanted))
{
    WaitListeningPort(std::chrono::seconds(15));
}
