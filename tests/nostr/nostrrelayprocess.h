// The Nostr relay from npm (tests/tools/nostr-relay) as a child process on
// a loopback port (common/childprocess.h), for tests that publish to and
// query a real relay.
#pragma once

#include <string>

#include "common/childprocess.h"

class CNostrRelayProcess : public CChildProcess
{
public:
    // Starts the relay on nPortWanted (0: any free port) and waits (up to
    // 15 s) for its ready line; Port() is 0 when it did not come up. Stopped
    // with SIGTERM, then SIGKILL, when the object goes.
    explicit CNostrRelayProcess(int nPortWanted = 0);

    std::string Url() const { return "ws://127.0.0.1:" + std::to_string(Port()); }
};
