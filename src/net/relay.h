// Inventory: how the node tells peers about new transactions, blocks and
// reviews, caches what it announced so it can serve requests for it, and
// schedules its own requests so an item is asked of one peer at a time.
//
// mapAlreadyAskedFor belongs to the message-handler thread and cs_main
// holders. The locks' order: compat/lockorder.h.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "compat/sync.h"
#include "core/streams.h"
#include "core/types.h"
#include "net/protocol.h"

class CBlockIndex;
class CNode;
class CTransaction;
class CTxIndexDB;

// Seconds a relayed payload stays available to "getdata".
static const int64 RELAY_CACHE_SECONDS = 900;
// Requests remembered for the "ask one peer at a time" rule, and for how long.
static const size_t MAX_ASKED_FOR = 50000;
static const int64 ASKED_FOR_SECONDS = 20 * 60;
// Items one "inv" or "getdata" may carry.
static const uint64 MAX_INV_ITEMS = 50000;
// Blocks one "getblocks" answer announces.
static const int MAX_GETBLOCKS_ANSWER = 500;

extern CCriticalSection cs_mapRelay;
extern std::map<CInv, std::shared_ptr<const CDataStream>> mapRelay;
extern std::deque<std::pair<int64, CInv>> vRelayExpiration;

// Item -> time (microseconds) it was last scheduled for request.
extern std::map<CInv, int64> mapAlreadyAskedFor;

// Caches the payload for RELAY_CACHE_SECONDS and announces the item. The
// cache counts against the memory pool's budget (a quarter of it at most;
// past that its oldest items leave early).
void RelayMessage(const CInv& inv, const CDataStream& ss);
// Serializes the transaction (network form) and relays it.
void RelayMessage(const CInv& inv, const CTransaction& tx);
// Queues the item for every peer not known to have it.
void RelayInventory(const CInv& inv);

// The cached payload of an item, or null.
std::shared_ptr<const CDataStream> FindRelayed(const CInv& inv);

// Forgets a request: the item arrived or was refused.
void EraseAskedFor(const CInv& inv);

// Whether the node already has the item: a block in the index or waiting as
// an orphan, a transaction in the pool or the index; products and any other
// type count as had, so they are never requested.
bool AlreadyHave(CTxIndexDB& txdb, const CInv& inv);

// The payload of "getblocks": hashes from a block back to the genesis block,
// dense near the start and ever sparser, so the receiver finds the last
// block both chains share in few steps.
class CBlockLocator
{
public:
    std::vector<uint256> vHave;

    CBlockLocator() = default;
    // From pindex: its hash, then ancestors 1 apart until more than ten
    // hashes are in, each step twice the last after that, then the genesis
    // block's hash.
    explicit CBlockLocator(const CBlockIndex* pindex);

    SERIALIZE_METHODS(CBlockLocator)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        if (!(nType & SERIAL_HASH)) {
            int nVersionStored = nVersion;
            READWRITE(nVersionStored);
        }
        READWRITE(vHave);
    }
};

// Clears the relay cache and the request schedule (tests).
void ResetRelayState();
