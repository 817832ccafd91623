// The node's periodic health report, written to debug.log by the socket
// thread every ten minutes.
#pragma once

#include <string>

// Several lines (no final line break): connections, uptime, sockets.
std::string GetDiagnosticsText();
