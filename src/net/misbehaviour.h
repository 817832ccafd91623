// What misbehaviour costs a peer: points on its connection, and at
// MISBEHAVIOUR_BAN_THRESHOLD a disconnection and a refusal for BAN_SECONDS.
//
// The score lives in the connection (CNode::nMisbehaviour) and dies with it;
// what survives the connection is the refusal, kept in a CBanList under the
// peer's stable identity:
//  - a direct TCP peer by its IPv4 address: AcceptConnection closes its next
//    connections at once;
//  - a tunnel this node dialled by the peer's .mrw address (its key): every
//    dial path (/connectmrw, discovery, remembered peers, seeds) skips it.
//    Its remembered entry stays in mrwpeers.json; it is only not dialled.
//  - a tunnel someone dialled to this node is only disconnected: the
//    dialler shows nothing but an ephemeral channel key and gets a random
//    pseudo-address, so there is nothing that would recognise it next time.
//
// cs_banList comes after cs_main and cs_vNodes (compat/lockorder.h):
// Misbehaving runs under cs_main on the message-handler thread; the socket
// thread's accept and the dialling threads take it holding nothing. No lock
// is taken or log line written while it is held.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "compat/sync.h"
#include "core/types.h"

class CNode;

// Points at which a connection is dropped and its peer refused. A peer is
// charged for what no honest node sends, so one certain proof is enough and
// a handful of doubtful ones are.
static const int MISBEHAVIOUR_BAN_THRESHOLD = 100;
// How long a refused peer stays refused: long enough that reconnecting in a
// loop gains nothing, short enough that a node fixed or a reused loopback
// address is served again the next day.
static const int64 BAN_SECONDS = 24 * 60 * 60;
// Refusals kept at most (a few hundred bytes each, so a few megabytes at
// most); when full, the one expiring first leaves to make room.
static const size_t MAX_BANNED_PEERS = 10000;

// What each kind of misbehaviour costs, with the reason logged for it.
//
// A block that fails the checks it carries itself (CheckBlock, its time and
// difficulty against its own parent, its transactions against its parent's
// chain): no honest node relays one, and checking it cost a proof-of-work
// hash under cs_main.
static const int MISBEHAVIOUR_INVALID_BLOCK = 100;
static const char* const MISBEHAVIOUR_INVALID_BLOCK_REASON = "invalid block";
// A transaction no chain can ever accept (fails CheckTransaction, a
// consensus limit, a signature, its input values): as certain as a block.
static const int MISBEHAVIOUR_INVALID_TX = 100;
static const char* const MISBEHAVIOUR_INVALID_TX_REASON = "invalid transaction";
// A block nobody asked for whose parent is known but sits more than
// UNREQUESTED_BLOCK_MAX_DEPTH below the tip or off the best chain: costs a
// disk write and an index entry for nothing. An honest node announces and
// waits to be asked, but may lag, so a few are forgiven.
static const int MISBEHAVIOUR_UNREQUESTED_BLOCK = 20;
static const char* const MISBEHAVIOUR_UNREQUESTED_BLOCK_REASON = "unrequested block far off the chain";
static const int UNREQUESTED_BLOCK_MAX_DEPTH = 288;
// A refused transaction that is neither waiting for a parent nor a
// double-spend race (those come from honest nodes all the time): a hundred
// of them is someone making the node check and log.
static const int MISBEHAVIOUR_REFUSED_TX = 1;
static const char* const MISBEHAVIOUR_REFUSED_TX_REASON = "refused transaction";
// A list longer than any this protocol sends ("inv", "getdata", a locator,
// "mrwpeers"): the node read and buffered up to 32 MiB for it.
static const int MISBEHAVIOUR_OVERSIZED_LIST = 20;
static const char* const MISBEHAVIOUR_OVERSIZED_LIST_REASON = "oversized list";

// Peers refused until a time, by identity (an IPv4 address or a .mrw
// address). Thread-safe: every call takes cs_banList alone.
class CBanList
{
public:
    explicit CBanList(size_t nMaxEntriesIn = MAX_BANNED_PEERS) : nMaxEntries(nMaxEntriesIn) {}
    CBanList(const CBanList&) = delete;
    CBanList& operator=(const CBanList&) = delete;

    // Refuses the peer from nNow for BAN_SECONDS (a refusal already
    // running is extended, never shortened). Entries expired at nNow are
    // dropped first; when the list is still full, the entry expiring first
    // (the oldest) makes room.
    void BanAddress(unsigned int ip, int64 nNow);
    void BanMrwAddress(const std::string& strMrwAddress, int64 nNow);

    // Whether the peer is refused at nNow; an expired entry is dropped.
    bool IsAddressBanned(unsigned int ip, int64 nNow);
    bool IsMrwAddressBanned(const std::string& strMrwAddress, int64 nNow);

    // Drops every entry expired at nNow.
    void PruneExpired(int64 nNow);

    size_t Size() const;
    void Clear();

private:
    void Ban(const std::string& strKey, int64 nNow);
    bool IsBanned(const std::string& strKey, int64 nNow);
    void PruneExpiredLocked(int64 nNow);

    const size_t nMaxEntries;
    mutable CMutex cs_banList{ELock::cs_banList};
    // Refused identity ("ip:" or "mrw:" and the address) to its expiry.
    std::map<std::string, int64> mapBannedUntil;           // guarded by cs_banList
    // The same entries by expiry, so the first to expire is found at once.
    std::set<std::pair<int64, std::string>> setByExpiry;  // guarded by cs_banList
};

// The list the node refuses by (tests clear it).
CBanList& BanList();

// Charges pfrom nPoints for pszReason. The call that takes it to
// MISBEHAVIOUR_BAN_THRESHOLD logs one line (the peer, its total, this
// reason), refuses the peer in BanList() for BAN_SECONDS when it has a
// stable identity, and marks the connection for closing; later calls only
// add up. Caller holds cs_main, on the message-handler thread.
void Misbehaving(CNode* pfrom, int nPoints, const char* pszReason);

// Whether a direct caller from ip is refused now (socket thread).
bool IsBannedAddress(unsigned int ip);
// Whether the .mrw address is refused now (any dialling thread).
bool IsBannedMrwAddress(const std::string& strMrwAddress);
