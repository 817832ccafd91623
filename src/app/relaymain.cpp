// Entry point of marrowin-relay: a rendezvous relay for hosts that run one.
// It runs until interrupted (Ctrl-C) or asked to terminate, then stops in
// order and exits 0.

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "compat/platform.h"
#include "transport/relayservice.h"
#include "transport/rendezvous.h"

namespace {

// Set through the pointer handed to InstallStopHandler and polled by main's loop. It has static
// storage so that pointer stays valid for the life of the process, and it is atomic because the
// loop reads it while the handler may be writing it.
std::atomic<bool> fStopRequested(false);

// The numbers come from a default-constructed CRvRelayOptions, so the text follows any change of
// the defaults. The arguments after the text must keep the order and types of its placeholders.
void PrintUsage(FILE* file)
{
    const CRvRelayOptions defaults;
    fprintf(file,
            "Usage: marrowin-relay [options]\n"
            "Runs a rendezvous relay: services park a connection under their key and\n"
            "diallers are joined to them.\n"
            "Options (each also accepts '-' instead of '/'):\n"
            "  /port=N             Listen on port N on every IPv4 interface (default: %d; 0: any free port)\n"
            "  /hellotimeout=S     Seconds a connection has for its opening bytes (default: %d)\n"
            "  /parkedtimeout=S    Seconds a service may stay parked (default: %d)\n"
            "  /maxhellos=N        Connections sending their opening bytes at once (default: %zu)\n"
            "  /maxparked=N        Services parked at once (default: %zu)\n"
            "  /maxpairs=N         Joined connections at once (default: %zu)\n"
            "  /maxperip=N         Connections held for one IPv4 address; 0 for no cap (default: %zu)\n"
            "  /pairidle=S         Seconds a joined pair may carry no byte before it is closed (default: %d)\n"
            "  /?                  This help\n"
            "The caps of /maxhellos, /maxparked and /maxpairs are shared among addresses: once\n"
            "one is reached, a newcomer from an address holding fewer of its slots than the\n"
            "address holding the most takes one of that address's; others are refused.\n",
            RV_DEFAULT_PORT, defaults.nHelloSeconds, defaults.nParkedSeconds, defaults.nMaxHellos, defaults.nMaxParked,
            defaults.nMaxPairs, defaults.nMaxPerAddress, defaults.nPairIdleSeconds);
}

// A whole decimal number in [nMin, nMax].
bool ParseNumber(const std::string& str, long nMin, long nMax, long& nOut)
{
    // Digits only, at most ten, leading zeros included. Where long has 32 bits, 9999999999 still
    // overflows, but strtol then gives LONG_MAX and the range test refuses it as long as nMax is
    // smaller. On failure nOut is left alone.
    if (str.empty() || str.size() > 10 || str.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long n = std::strtol(str.c_str(), nullptr, 10);
    if (n < nMin || n > nMax)
        return false;
    nOut = n;
    return true;
}

struct CRelayCommandLine {
    int nPort = RV_DEFAULT_PORT;
    CRvRelayOptions options;
    bool fHelp = false;
};

// False with a message on stderr for an unknown option or a bad value.
bool ParseArgs(int argc, char* argv[], CRelayCommandLine& cmd)
{
    for (int i = 1; i < argc; i++) {
        std::string strArg = argv[i];
        if (strArg.empty() || (strArg[0] != '/' && strArg[0] != '-')) {
            fprintf(stderr, "marrowin-relay: unexpected argument '%s'\n", argv[i]);
            return false;
        }
        strArg.erase(0, 1);
        // A help request does not end the parsing: a bad argument after it still makes the call
        // fail.
        if (strArg == "?" || strArg == "help" || strArg == "h") {
            cmd.fHelp = true;
            continue;
        }
        // "port=80" splits into "port" and "80". Without '=' nEq is npos, so the whole argument is
        // the name and the value is empty, which ParseNumber refuses: a bare /port is a bad value.
        const size_t nEq = strArg.find('=');
        const std::string strName = strArg.substr(0, nEq);
        const std::string strValue = nEq == std::string::npos ? "" : strArg.substr(nEq + 1);
        // Stays 0 when the value is refused, and the branches store it before fOk is tested, so
        // cmd is meaningful only after a true return.
        long n = 0;
        bool fOk;
        if (strName == "port") {
            fOk = ParseNumber(strValue, 0, 65535, n);
            cmd.nPort = static_cast<int>(n);
        } else if (strName == "hellotimeout" || strName == "parkedtimeout" || strName == "pairidle") {
            // INT_MAX / 1000 is 2147483, the most seconds whose count in milliseconds still fits
            // an int.
            fOk = ParseNumber(strValue, 1, INT_MAX / 1000, n);
            int& nSeconds = strName == "hellotimeout"    ? cmd.options.nHelloSeconds
                            : strName == "parkedtimeout" ? cmd.options.nParkedSeconds
                                                         : cmd.options.nPairIdleSeconds;
            nSeconds = static_cast<int>(n);
        } else if (strName == "maxhellos" || strName == "maxparked" || strName == "maxpairs") {
            fOk = ParseNumber(strValue, 1, 1000000, n);
            size_t& nCap = strName == "maxhellos"   ? cmd.options.nMaxHellos
                           : strName == "maxparked" ? cmd.options.nMaxParked
                                                    : cmd.options.nMaxPairs;
            nCap = static_cast<size_t>(n);
        } else if (strName == "maxperip") {
            fOk = ParseNumber(strValue, 0, 1000000, n);
            cmd.options.nMaxPerAddress = static_cast<size_t>(n);
        } else {
            fprintf(stderr, "marrowin-relay: unknown option '%s'\n", argv[i]);
            return false;
        }
        if (!fOk) {
            fprintf(stderr, "marrowin-relay: bad value in '%s'\n", argv[i]);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    CRelayCommandLine cmd;
    if (!ParseArgs(argc, argv, cmd)) {
        PrintUsage(stderr);
        return 1;
    }
    if (cmd.fHelp) {
        PrintUsage(stdout);
        return 0;
    }

    // Every parked service and joined pair holds descriptors.
    RaiseOpenFileLimit();
    // Done before the relay thread starts, so a stop asked for during start-up is recorded and
    // ends the loop below.
    InstallStopHandler(&fStopRequested);
    cmd.options.fnListening = [](int nPort) {
        printf("marrowin-relay: listening on port %d\n", nPort);
        // Output to a pipe or file is buffered, so without the flush a waiting reader would not
        // see the line while the relay runs.
        fflush(stdout);
    };

    std::atomic<bool> fRunEnded(false);
    // A plain bool is enough: the relay thread writes it and main reads it only after the join.
    // fRunEnded is atomic because main polls it while the thread runs.
    bool fRunOk = false;
    std::thread threadRelay([&] {
        fRunOk = RvRelayRun(cmd.nPort, cmd.options);
        fRunEnded = true;
    });
    // The second condition covers a run that returns by itself, as when it cannot listen;
    // otherwise main would wait for a Ctrl-C. A stop is noticed within about 100 ms.
    while (!fStopRequested && !fRunEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RvRelayStop();
    // The thread uses cmd and the two flags by reference, so it must be finished before main
    // returns, and destroying an unjoined thread would terminate the process.
    threadRelay.join();
    if (!fRunOk) {
        fprintf(stderr, "marrowin-relay: could not listen on port %d\n", cmd.nPort);
        return 1;
    }
    printf("marrowin-relay: stopped\n");
    return 0;
}
