// One node of a two-node test: its data directory, its process, the port
// it listens on, and what its debug.log says about its chain.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/tempdir.h"
#include "nodeprocess.h"

class CSyncNode
{
public:
    static constexpr std::chrono::seconds TIMEOUT{60};
    static constexpr std::chrono::seconds MINING_TIMEOUT{400};

    std::string Log() const { return dirData.File("regtest/debug.log"); }
    size_t LogSize() const;

    // Runs the node on the test chain with /port=0 and waits for its port.
    bool Start(const std::vector<std::string>& vExtra);
    // SIGTERM; the exit code.
    int Stop();
    // A one-shot run (a wallet tool); the exit code.
    int RunTool(const std::vector<std::string>& vExtra);
    bool WaitHeight(int nHeight, std::chrono::seconds timeout = MINING_TIMEOUT) const;
    // The highest best-block height the node has logged.
    int Height() const;
    // The hash prefix of the last best block the node logged.
    std::string Tip() const;

    CTempDir dirData;
    CTempDir dirOut;
    std::unique_ptr<CNodeProcess> pprocess;
    unsigned short nPort = 0;
};

// An address nobody holds the key of.
std::string FreshAddress();
