// Helpers for tests of the relay and its tunnels: the marrowin-relay
// executable as a child process on a free loopback port (the relay as its
// operators run it), a relay served in the test process, and small socket
// helpers.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "common/childprocess.h"
#include "common/eventually.h"
#include "transport/relayservice.h"

// The relay with /port=0 and the extra options (common/childprocess.h);
// Port() is 0 when its ready line did not come within 10 s. Killed if it
// still runs when the object goes.
class CRelayProcess : public CChildProcess
{
public:
    explicit CRelayProcess(const std::vector<std::string>& vExtra = {});
};

// A blocking TCP connection to 127.0.0.1:nPort, or -1.
int ConnectLoopback(int nPort);
// The same from the loopback source address strSource (any address of
// 127.0.0.0/8, which Linux serves without set-up), so that one test can
// play callers from many addresses.
int ConnectLoopbackFrom(const std::string& strSource, int nPort);
// Bytes read from fd until it closes, at most nMax, giving up after nMs.
std::string ReadUntilClosed(int fd, size_t nMax, int nMs);
// Whether fd reads end-of-stream (or an error) within nMs.
bool ClosedWithin(int fd, int nMs);

// A relay served by this process (transport/relayservice.h) for the length
// of a test.
class CInProcessRelay
{
public:
    explicit CInProcessRelay(CRvRelayOptions options = CRvRelayOptions());
    ~CInProcessRelay();
    CInProcessRelay(const CInProcessRelay&) = delete;
    CInProcessRelay& operator=(const CInProcessRelay&) = delete;

    int nPort = 0;

private:
    std::thread thread;
};

// n bytes that are the same for the same seed.
std::vector<unsigned char> RandomBytes(size_t n, unsigned int nSeed);
