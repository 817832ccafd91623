// Starting and stopping the peer network: the listening socket, the socket
// and message threads, and the hooks through which the chain and wallet
// announce blocks and transactions to peers.
#pragma once

#include <string>

#include "core/types.h"

// Opens the listening socket on 127.0.0.1 (direct connections come from
// local tunnel ends and tests, never from other hosts) and starts the
// threads. False with strError filled (and logged) when the node cannot
// take part in the network.
bool StartNode(std::string& strError);

// Sets fShutdown, waits for every network thread and miner, closes the
// listening socket and frees every connection. Always true.
bool StopNode();

// Connects the chain's notifications (block and transaction announcements,
// requests for missing blocks) to the peers.
void InstallNetHandlers();

// The falling-behind check of the message thread: warns at most every five
// minutes once the node has stayed more than one block below the peers'
// median height for five minutes. nNow in seconds.
void WarnIfBehind(int64 nNow);

// Message thread bodies: run until shutdown, restarting after an exception.
void ThreadMessageHandler();
void ThreadMessageHandler2();
