// The external address probe: asks public plain-HTTP address-echo services
// which IPv4 address this computer's connections come from, so that the node
// can tell peers where to reach it when it sits behind a router.
//
// Asking tells each service that this address runs a node, so the probe runs
// only when the user asks for it (/externalip); nothing here checks that.
//
// Every function may be called from any thread; only UpdateExternalAddress
// takes a lock (cs_addrLocalHost, for the address it changes). Sockets
// are tagged with the "external-ip probe" accounting site and always closed
// through the counted close.
#pragma once

#include <string>
#include <vector>

class CAddress;

// One address-echo service: a plain-HTTP server that answers a GET of
// strPath on strHost with the caller's address as the body.
struct CEchoService {
    std::string strHost; // sent as the Host header as well as resolved
    std::string strPort; // "80" for every built-in service
    std::string strPath; // "/" or "/plain"
};

// Send and receive time-out of one service's socket (the connect is bounded
// by the send time-out as well).
static const int ECHO_TIMEOUT_MS = 5000;
// A reply is read until the service closes, an error, or more than this many
// bytes have been collected; an honest reply is far shorter.
static const size_t ECHO_MAX_REPLY = 4096;
// A body of this length or longer is not an address.
static const size_t ECHO_MAX_BODY = 100;

// The four built-in services, in the order they are asked.
const std::vector<CEchoService>& EchoServices();

// Finds the address in a service's whole reply (status line, headers and
// body). The body follows the first "\r\n\r\n", or when there is none the
// first "\n\n"; trailing line feeds, carriage returns and spaces are dropped.
// It must be shorter than ECHO_MAX_BODY and read "A.B.C.D" or "A.B.C.D:PORT":
// octets in decimal without leading zeros, each at most 255, a port of
// digits only, and not the address 0.0.0.0. True with ip = the address in
// network byte order; false (not logged) with ip unchanged otherwise.
bool ParseEchoReply(const std::string& strReply, unsigned int& ip);

// Asks the services of vServices in order until one gives an address:
// resolves the host (IPv4, stream), connects with nTimeoutMs (positive) send
// and receive time-outs, sends an HTTP/1.0 GET and reads the reply as above.
// A service that cannot be resolved, reached or understood is passed over
// (why is logged under "net"). True with ip = the address (network byte
// order), logged as "GetMyExternalIP() via HOST: BODY". False when every
// service failed (logged through error()) with ip unchanged, and when a
// shutdown began (fShutdown) before an address was found. Blocks: the
// connect and each send wait up to nTimeoutMs, and a reply is read until
// the service closes, passes ECHO_MAX_REPLY, or nTimeoutMs have passed
// since the request went out; what came by then is the reply.
bool GetMyExternalIP(unsigned int& ip, const std::vector<CEchoService>& vServices,
                     int nTimeoutMs = ECHO_TIMEOUT_MS);

// The same with the built-in services: sends this computer's address to
// third parties on the public internet.
bool GetMyExternalIP(unsigned int& ip);

// Asks vServices (GetMyExternalIP). On success sets the ip of
// addrLocal to the address found, copies addrLocal into addrIncoming (both
// under cs_addrLocalHost, net/node.h), writes that to wallet.dat as the
// "addrIncoming" setting and logs "External IP updated: A.B.C.D". On
// failure, or when fShutdown is set by the time an address is found (the
// wallet file may be closing), changes nothing. False
// when nothing was changed, or when wallet.dat could not be opened or
// written (logged; addrLocal and addrIncoming are set all the same).
bool UpdateExternalAddress(CAddress& addrLocal, const std::vector<CEchoService>& vServices,
                           int nTimeoutMs = ECHO_TIMEOUT_MS);

// Thread entry point: UpdateExternalAddress with the built-in services; any
// exception is logged, never propagated. The caller passes its own local
// address (the node's addrLocalHost), which must outlive the thread; other
// threads read it through GetLocalHostAddress. Start it only when the user
// asked for the probe.
void ThreadGetMyExternalIP(CAddress& addrLocal);
