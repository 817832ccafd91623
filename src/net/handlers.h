// Pieces of the command handlers that the sender and tests reach.
#pragma once

#include "core/streams.h"

class CNode;

// Serves the items the peer asked for, oldest first, while its unsent bytes
// stay below SEND_BUFFER_SOFT_LIMIT; the rest wait for the next call. Caller
// holds cs_main. Blocks come from disk, other items from the relay cache;
// anything else is skipped.
void ServeGetData(CNode* pfrom);

// The "review" command (reviewrelay.cpp).
bool ProcessReview(CNode* pfrom, CDataStream& vRecv);

// Forgets that the first full-node peer was asked for blocks (tests).
void ResetHandlerState();
