// Cutting a peer's byte stream into messages and handing each to its
// command's handler; the periodic sender that announces inventory and asks
// for what peers announced.
//
// Everything here runs on the message-handler thread: ProcessMessages with
// the node's cs_vRecvBuf held, taking cs_main around the handlers;
// SendMessages with cs_main and then the node's cs_vSendBuf held.
#pragma once

#include <string>

#include "core/streams.h"

class CNode;

// Consumes every complete message at the front of the receive buffer:
// garbage before a message start is skipped, an invalid header costs its 20
// bytes (a declared size above the limit also marks the node), a message
// whose payload is still missing waits (and marks the node once it has
// waited more than 120 seconds for the same command and size). Stops early
// while the node's unsent bytes exceed SEND_BUFFER_SOFT_LIMIT, so a peer
// that does not read gets no more answers. Always true.
bool ProcessMessages(CNode* pfrom);

// One received message: logs it, dispatches on the command (an unknown one
// is accepted and ignored) and reports unread payload bytes. False when the
// handler rejected the message.
bool ProcessMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv);

// The handler of one command (handlers.cpp); fKnown false for a command
// nobody handles.
bool ProcessCommand(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv, bool& fKnown);

// The periodic sender: keep-alive, queued inventory, due requests, and the
// items the peer asked for while its send buffer was full. Caller holds
// cs_main and then the node's cs_vSendBuf. Always true.
bool SendMessages(CNode* pto);

// Unread bytes the socket thread may hold for this buffer: the message at
// its front (when a header is there) plus RECV_BUFFER_SLACK.
size_t RecvBufferAllowance(const CDataStream& vRecv);
