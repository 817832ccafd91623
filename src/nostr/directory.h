// What the node tells the Nostr directory about itself, and the rendezvous
// relays it knows: the own .mrw address and signed descriptor, the relay it
// is registered at now, and relays learned from other nodes'
// advertisements.
#pragma once

#include <string>
#include <vector>

// At most this many relays learned from advertisements are kept: anyone can
// advertise one.
static const size_t MAX_DISCOVERED_RELAYS = 50;

// The own .mrw address; empty while the keys are not ready.
std::string MrwLocalAddress();

// A freshly signed own descriptor naming the active relay and the channel
// key, dated now; empty while the keys are not ready or no relay is active.
std::string MrwLocalDescriptor();

// The relay this node is registered at now ("host:port"; empty for none).
std::string MrwActiveRelay();
void MrwSetActiveRelay(const std::string& strRelay);

// The configured relays in order, then the discovered ones (sorted) that
// are not among them.
std::vector<std::string> MrwAllRelays();
// The discovered relays alone, sorted.
std::vector<std::string> MrwDiscoveredRelays();

// Keeps a relay learned from an advertisement when it is a valid host:port
// and fewer than MAX_DISCOVERED_RELAYS are known; true when it is new.
bool MrwAddDiscoveredRelay(const std::string& strRelay);
