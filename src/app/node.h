// The node's life after option parsing: load the chain and the wallet, run a
// one-shot wallet tool or the node itself until it is asked to stop, then
// shut down. Runs on the main thread.
#pragma once

#include "app/options.h"

// Takes the data directory (a second process there stops at once), seeds
// the random generator, then runs. Returns the process exit code.
int RunNode(const CCommandLine& cmd);
