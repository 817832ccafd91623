// The node's health report: uptime, height against the peers' view,
// connections, the poll capacity, orphan blocks, proof-of-work mode and
// mining, the socket accounting, the .mrw churn counters and one line per
// peer. The socket thread logs it a minute after start and then every ten
// minutes; the window shows it on demand. It only reads state others keep.
#pragma once

#include <functional>
#include <string>

#include "core/types.h"

// "never" for a negative value; "%llds" below a minute; "%lldm%02llds"
// below an hour; "%lldh%02lldm" from an hour on.
std::string FormatAge(int64 nSeconds);

// The report, every line ending in a line break.
std::string GetDiagnosticsText();

// How the report learns the number of running miner threads, which live
// above the network: the miner installs it (none: no miner runs).
void SetMinerThreadsReporter(std::function<int()> fnThreads);
