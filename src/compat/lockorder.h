// The one order in which the program's locks are taken, outermost first. A
// thread that holds a lock may take only locks that come after it here; a
// recursive lock it already holds it may take again at any time. Every lock
// is constructed with its entry (CCriticalSection cs_main(ELock::cs_main)),
// and builds that check the order (sync.h) abort on the first lock taken
// against it, naming both. Locks of one entry (every node's cs_inv, say) are
// never held two at a time.
//
// Headers that describe a lock say what it guards and point here for the
// order; none repeats it.
#pragma once

// LOCK(name) for each entry, in order. Comments stay inside the macro as /* */.
#define MARROWIN_LOCK_ORDER(LOCK)                                                                        \
    /* A peer's receive buffer, held by the message-handler thread while it handles that peer's */      \
    /* messages, which take nearly everything below. */                                                  \
    LOCK(cs_vRecvBuf)                                                                                    \
    /* Diagnostics: how the report counts miner threads, held while it asks the miner. */              \
    LOCK(cs_minerReporter)                                                                               \
    /* The miner threads' count, held while starting and stopping them. */                             \
    LOCK(cs_nMinersRunning)                                                                              \
    /* The pool's payer, held across the payments it makes (pool/payoutledger.h). */                    \
    LOCK(cs_payDue)                                                                                      \
    /* The block tree and best chain; everything that changes the chain, pool or wallet starts here. */ \
    LOCK(cs_main)                                                                                        \
    /* A peer's send buffer: messages are built under cs_main, and the message-handler thread sends a */ \
    /* peer what it asked for (the memory pool, the relay cache) holding it. */                          \
    LOCK(cs_vSendBuf)                                                                                    \
    /* The wallet: transactions, then the key pool and seed, then the keys. */                           \
    LOCK(cs_mapWallet)                                                                                   \
    LOCK(cs_keyPool)                                                                                     \
    LOCK(cs_mapKeys)                                                                                     \
    /* The memory pool, held for short lookups and changes. */                                           \
    LOCK(cs_mapTransactions)                                                                             \
    /* Relay: the announced-items cache is released before cs_vNodes is taken; then the node list and */ \
    /* each node's inventory and pending replies. */                                                     \
    LOCK(cs_mapRelay)                                                                                    \
    LOCK(cs_vNodes)                                                                                      \
    LOCK(cs_inv)                                                                                         \
    LOCK(cs_mapPendingReplies)                                                                           \
    /* Bans, taken under cs_main and cs_vNodes; nothing is taken or logged under it. */                  \
    LOCK(cs_banList)                                                                                     \
    /* This node's own address, changed by the external-address probe (node.h). */                      \
    LOCK(cs_addrLocalHost)                                                                               \
    /* The inbound tunnel handler and each tunnel set-up (mrwconnect.cpp), the seeding loop's */          \
    /* state (nostrseed.cpp), remembered peers and the churn counters. */                                \
    LOCK(cs_inboundHandler)                                                                              \
    LOCK(cs_inboundSetup)                                                                                \
    LOCK(cs_mrwPeerState)                                                                                \
    LOCK(cs_relayBackoff)                                                                                \
    LOCK(cs_mrwPeerCache)                                                                                \
    LOCK(cs_mrwChurn)                                                                                    \
    /* Nostr: one relay connection for a whole exchange, the relay pool's map, the resolver's state, */  \
    /* the node's key, the relay directory and the pools announced. */                                   \
    LOCK(cs_exchange)                                                                                    \
    LOCK(cs_relayPool)                                                                                   \
    LOCK(cs_poolHandler)                                                                                 \
    LOCK(cs_mrwPeers)                                                                                    \
    LOCK(cs_nostrKey)                                                                                    \
    LOCK(cs_activeRelay)                                                                                 \
    LOCK(cs_discoveredRelays)                                                                            \
    LOCK(cs_discoveredPools)                                                                             \
    /* Tunnels and the rendezvous relay. */                                                              \
    LOCK(cs_relayService)                                                                                \
    LOCK(cs_listenHook)                                                                                  \
    LOCK(cs_diallerKeysSeen)                                                                             \
    /* Proof of work: RandomX's set-up, its verifying machine, the mining dataset; the signature cache. */ \
    LOCK(cs_randomxInit)                                                                                 \
    LOCK(cs_randomxVerify)                                                                               \
    LOCK(cs_randomxDataset)                                                                              \
    LOCK(cs_sigCache)                                                                                    \
    /* The record store: the copy gate is taken and released before cs_db. */                           \
    LOCK(cs_txnGate)                                                                                     \
    LOCK(cs_db)                                                                                          \
    /* The pool's payout ledger, held while it writes its file. */                                       \
    LOCK(cs_pendingPayouts)                                                                              \
    /* Leaves, taken under anything: socket accounting, the log, the data directory's creation. */      \
    LOCK(cs_sockAccount)                                                                                 \
    LOCK(cs_logDedup)                                                                                    \
    LOCK(cs_debugFile)                                                                                   \
    LOCK(cs_appDir)                                                                                      \
    /* The self-test's record of the keys its threads drew. */                                          \
    LOCK(cs_drawn)

enum class ELock : int {
#define MARROWIN_LOCK_ENUM(name) name,
    MARROWIN_LOCK_ORDER(MARROWIN_LOCK_ENUM)
#undef MARROWIN_LOCK_ENUM
};

// The entry's name, as written above.
const char* LockName(ELock lock);
