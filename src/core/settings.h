// Process-wide settings taken from the command line at start-up (the program
// has no configuration file). The entry point writes them on the main thread
// before any other thread exists; afterwards they are read everywhere. The
// window may later change the mining mode and the pool settings.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "compat/stopsignal.h"

static const int DEFAULT_PORT = 8433;
// Default peer port of the private test chain.
static const int REGTEST_DEFAULT_PORT = 18433;
// Blocks re-verified at start-up unless /checkblocks says otherwise.
static const int DEFAULT_CHECK_BLOCKS = 288;
// Milliseconds a miner thread rests after each block it finds, unless
// /minerpause says otherwise (see nMinerPauseMs).
static const int DEFAULT_MINER_PAUSE_MS = 500;
static const int REGTEST_MINER_PAUSE_MS = 10;
// Megabytes the memory pool and the relay cache may hold unless /maxpool
// says otherwise.
static const unsigned int DEFAULT_MAX_POOL_MB = 300;
static const char* const DEFAULT_POOL_NAME = "Marrowin Pool";

// Values of nMineMode.
enum : int {
    MINE_MODE_RELAY = 0,       // run the node, do not mine
    MINE_MODE_SOLO = 1,        // rewards go to this wallet
    MINE_MODE_OPERATOR = 2,    // run a pool for other miners
    MINE_MODE_PARTICIPANT = 3, // mine to another node's pool
};

extern std::string strSetDataDir;
// The private test chain (/regtest): its own genesis block, proof-of-work
// limit, message start and ports, and its files in the "regtest" subfolder.
extern bool fRegTest;
extern bool fDebug;
// Mining switched on, and what mining does: read by miner threads while
// other threads (the window) change them.
extern std::atomic<int> fGenerateHaldruns;
extern std::atomic<int> nMineMode;
extern bool fMineModeFromCommandLine;
extern bool fSoloMineTest;
// Miners hash in light mode on the 256 MB cache instead of building the
// 2 GB dataset (/minelight; the default on the private test chain).
extern bool fMineLight;
extern int nCheckBlocksOnLoad;
// The rest after a found block. The miner runs at the lowest priority on
// every core but one; the rest leaves the cores to the threads that relay
// the new block to the peers and let the wallet see its reward before the
// hashing starts again. Half a second is nothing against the main chain's
// block spacing; on the private test chain a block takes a few hashes, and
// the rest would be most of the mining time.
extern int nMinerPauseMs;
// /maxpool: the memory pool's budget in megabytes.
extern unsigned int nMaxPoolMegabytes;
extern int nMinerThreads;
extern std::string strParticipantPool;
extern std::string strPoolName;
extern std::string strPoolDashboardUrl;
extern double dPoolFeePercent;
extern std::string strMrwConnect;
extern std::vector<std::string> vMrwMeetingRelays;
extern std::string strMrwAnnounceRelay;
// (address, channel-key hex) pairs of extra bootstrap peers.
extern std::vector<std::pair<std::string, std::string>> vMrwExtraSeeds;
// The Nostr relays (ws:// or wss:// URLs) the directory is read from and
// published to, in the order they are asked: the built-in public relays,
// none with /regtest, or exactly those given with /nostrrelay.
extern std::vector<std::string> vNostrRelays;
// Ask public address-echo services for this computer's external address
// (/externalip). Off by default: each service learns that the address runs
// a node.
extern bool fExternalIpProbe;
// Listening port in network byte order.
extern unsigned short nListenPort;

// Set once when the node is to stop; every thread polls it.
extern std::atomic<bool> fShutdown;
// The signal on fShutdown: threads that wait between tries wait on it, and
// stopping the node goes through its Stop() so that they wake at once.
CStopSignal& ShutdownSignal();

// Whether each long-running thread slot runs, for the status display: 0 the
// socket handler, 2 the message handler, 3 the miners.
static const int THREAD_SLOTS = 10;
static const int THREAD_SLOT_MINER = 3;
extern std::atomic<bool> vfThreadRunning[THREAD_SLOTS];

// Restores every setting above that the command line can change (all but
// fShutdown) to its start-up value. For tests, which parse many command lines
// in one process; the program itself parses once.
void ResetSettings();

// Miner threads to run: nMinerThreads when positive, otherwise every hardware
// thread but one, at least 1 (also when the count is unknown).
int MinerThreadCount();
