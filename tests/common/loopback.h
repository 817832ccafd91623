// Ports for programs the tests and benchmarks run on loopback.
#pragma once

// A port on 127.0.0.1 that was free a moment ago, or 0: servers of tests
// that run side by side must not contend for one listening port.
int FreeLoopbackPort();
