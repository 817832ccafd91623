// libFuzzer target: a hostile Nostr relay's answers to a descriptor lookup,
// to a seeding pass and to a lookup of many names.
//
// Input: one byte of switches (bit 0: the node is registered at a
// rendezvous relay, so the pass publishes its descriptor first; bit 1: it
// also advertises a relay), then the relay's text messages, separated by
// '\n'. Within a message the bytes 0x01 to 0x04 stand for the JSON of four
// events really signed by other keys (see MakeEvents), so inputs can get
// past the signature checks that random bytes never pass. Each exchange
// reads the whole list, sent as text frames over a socket pair whose
// relay side is closed for sending, so every read ends at the end of the
// input instead of waiting.
//
// Nothing may crash; a lookup yields only what the key looked up signed;
// the discovered nodes are only keys that signed a descriptor event, and
// stay within their cap, as do the discovered relays.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/settings.h"
#include "core/timedata.h"
#include "nostr/directory.h"
#include "nostr/event.h"
#include "nostr/nostrkey.h"
#include "nostr/relaypool.h"
#include "nostr/resolver.h"
#include "nostr/websocket.h"
#include "transport/address.h"
#include "transport/descriptor.h"

namespace {

// A closed loopback port: were the pooled connection ever dialled instead
// of attached, it would be refused at once, with no name looked up.
const char* const RELAY_URL = "ws://127.0.0.1:9/";
const char* const MEETING_NODE = "127.0.0.1:1";
const char MESSAGE_SEPARATOR = '\n';
const size_t EVENT_TOKENS = 4;

// Keys of other nodes: the one looked up (A), one registered nowhere (B),
// one that only advertises a relay (C).
CNostrKey keyA, keyB, keyC;
std::string strAddrA, strAddrB, strAddrC;
// The JSON texts the tokens 0x01.. stand for.
std::vector<std::string> vEventTexts;

bool InitKey(CNostrKey& key, const std::string& strDir)
{
    return mkdir(strDir.c_str(), 0700) == 0 && key.Init(strDir);
}

std::string SignedEvent(const CNostrKey& key, int nKind, const char* pszDTag, const std::string& strContent)
{
    nlohmann::json event;
    if (!BuildSignedEvent(key, nKind, {{"d", pszDTag}}, strContent, event))
        abort();
    return event.dump();
}

std::string DescriptorOf(const CNostrKey& key, const std::string& strMeeting)
{
    const std::string strDesc = SignDescriptor(key.Context(), key.vchIdentitySecret,
                                               HexEncode(key.vchChannelPublic, 32), strMeeting, GetTime());
    if (strDesc.empty())
        abort();
    return strDesc;
}

void MakeEvents()
{
    vEventTexts = {
        SignedEvent(keyA, NOSTR_KIND_DESCRIPTOR, MRW_DESC_DTAG, DescriptorOf(keyA, MEETING_NODE)),
        SignedEvent(keyB, NOSTR_KIND_DESCRIPTOR, MRW_DESC_DTAG, DescriptorOf(keyB, RENDEZVOUS_PENDING)),
        SignedEvent(keyC, NOSTR_KIND_RELAY, MRW_RELAY_DTAG, "relay-c.example:8434"),
        SignedEvent(keyA, NOSTR_KIND_POOL, MRW_POOL_DTAG, "{\"name\":\"pool-a\"}"),
    };
}

// The relay's stream: each message as one unmasked final text frame, the
// tokens replaced.
std::string FramesOf(const std::vector<std::string>& vMessages)
{
    std::string strStream;
    for (const std::string& strRaw : vMessages) {
        std::string strText;
        for (char ch : strRaw) {
            const unsigned char chByte = static_cast<unsigned char>(ch);
            if (chByte >= 1 && chByte <= EVENT_TOKENS)
                strText += vEventTexts[chByte - 1];
            else
                strText += ch;
        }
        strStream += static_cast<char>(0x81);
        const size_t n = strText.size();
        if (n < 126) {
            strStream += static_cast<char>(n);
        } else if (n <= 0xffff) {
            strStream += static_cast<char>(126);
            strStream += static_cast<char>(n >> 8);
            strStream += static_cast<char>(n);
        } else {
            strStream += static_cast<char>(127);
            for (int nShift = 56; nShift >= 0; nShift -= 8)
                strStream += static_cast<char>(static_cast<uint64_t>(n) >> nShift);
        }
        strStream += strText;
    }
    return strStream;
}

// A socket pair whose relay side already holds as much of strStream as
// the socket takes without blocking (the rest is cut off, as by a relay
// that hung up) and is shut for sending; conn holds the other side.
// Returns the relay side, to be closed after the exchange.
int AttachRelay(CWebSocket& conn, const std::string& strStream)
{
    int vfd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, vfd) != 0 || !conn.AttachConnected(vfd[0], 1))
        abort();
    size_t nDone = 0;
    while (nDone < strStream.size()) {
        const ssize_t n = send(vfd[1], strStream.data() + nDone, strStream.size() - nDone, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            break;
        nDone += static_cast<size_t>(n);
    }
    shutdown(vfd[1], SHUT_WR);
    return vfd[1];
}

// The pooled connection for RELAY_URL, attached to a fresh relay side.
int AttachPooled(const std::string& strStream)
{
    CWebSocket* pconn = GetRelayConn(RELAY_URL);
    if (!pconn)
        abort();
    CRelayLease lease(*pconn);
    const int fdRelay = AttachRelay(*pconn, strStream);
    lease.SetKeep(true);
    return fdRelay;
}

// Ends whatever the last exchange left of the pooled connection.
void ClosePooled()
{
    CRelayLease lease(*GetRelayConn(RELAY_URL));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char szDir[] = "/tmp/marrowin-fuzz-XXXXXX";
    if (!mkdtemp(szDir))
        abort();
    strSetDataDir = szDir;
    const std::string strDir = szDir;
    // A line per rejected message would pile up; nobody reads it here.
    if (symlink("/dev/null", (strDir + "/debug.log").c_str()) != 0)
        abort();
    if (!EnsureNostrKey() || !InitKey(keyA, strDir + "/a") || !InitKey(keyB, strDir + "/b") ||
        !InitKey(keyC, strDir + "/c"))
        abort();
    strAddrA = Address(keyA.vchIdentityPublic);
    strAddrB = Address(keyB.vchIdentityPublic);
    strAddrC = Address(keyC.vchIdentityPublic);
    MakeEvents();
    vNostrRelays = {RELAY_URL};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned char chSwitches = data[0];
    std::vector<std::string> vMessages(1);
    for (size_t i = 1; i < size; i++) {
        if (data[i] == MESSAGE_SEPARATOR)
            vMessages.emplace_back();
        else
            vMessages.back() += static_cast<char>(data[i]);
    }
    const std::string strStream = FramesOf(vMessages);

    // A single lookup on a connection of its own.
    {
        CWebSocket conn;
        const int fdRelay = AttachRelay(conn, strStream);
        Descriptor desc;
        if (ResolveDescriptor(conn, strAddrA, desc) && desc.meeting_node != MEETING_NODE)
            abort();
        close(fdRelay);
    }

    // A seeding pass on the pooled connection.
    MrwSetActiveRelay((chSwitches & 1) ? MEETING_NODE : "");
    strMrwAnnounceRelay = (chSwitches & 2) ? "own-relay.example:8434" : "";
    int fdRelay = AttachPooled(strStream);
    SeedFromRelay(g_nostrKey, RELAY_URL);
    ClosePooled();
    close(fdRelay);
    const std::map<std::string, int64_t> mapPeers = MrwDiscoveredPeers();
    if (mapPeers.size() > MAX_DISCOVERED_PEERS || MrwDiscoveredRelays().size() > MAX_DISCOVERED_RELAYS)
        abort();
    for (const auto& peer : mapPeers)
        if (peer.first != strAddrA && peer.first != strAddrB)
            abort();

    // Many names at once, over the pool.
    fdRelay = AttachPooled(strStream);
    std::map<std::string, MrwResolvedPeer> mapResolved;
    MrwResolveMany({strAddrA, strAddrB, strAddrC, MrwLocalAddress(), "junk.mrw"}, mapResolved);
    ClosePooled();
    close(fdRelay);
    for (const auto& resolved : mapResolved)
        if (resolved.first != strAddrA || resolved.second.meeting_node != MEETING_NODE ||
            memcmp(resolved.second.enc, keyA.vchChannelPublic, 32) != 0)
            abort();
    return 0;
}
