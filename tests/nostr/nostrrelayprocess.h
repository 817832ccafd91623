// The Nostr relay from npm (tests/tools/nostr-relay) as a child process on
// a free loopback port, for tests that publish to and query a real relay.
#pragma once

#include <string>
#include <sys/types.h>

class CNostrRelayProcess
{
public:
    // Starts the relay on nPortWanted (0: any free port) and waits (up to
    // 15 s) for its ready line.
    explicit CNostrRelayProcess(int nPortWanted = 0);
    // Stops it (SIGTERM, then SIGKILL).
    ~CNostrRelayProcess();
    CNostrRelayProcess(const CNostrRelayProcess&) = delete;
    CNostrRelayProcess& operator=(const CNostrRelayProcess&) = delete;

    // 0 when the relay did not come up.
    int Port() const { return nPort; }
    std::string Url() const { return "ws://127.0.0.1:" + std::to_string(nPort); }

private:
    pid_t pid = -1;
    int nPort = 0;
};
