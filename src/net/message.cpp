/*
 * Cuts the bytes waiting in a peer's receive buffer into messages and runs the handler of each
 * one. ProcessMessages finds the start marker, checks the header, waits for the whole payload and
 * passes it through RunHandler and ProcessMessage to ProcessCommand. RecvBufferAllowance reads the
 * same header to tell how much the buffer may hold. What must last from one call to the next, such
 * as the clock of a half-received message and the request to disconnect, is kept in the CNode.
 */
#include "net/message.h"

#include <algorithm>
#include <cstring>

#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "chain/policy.h"
#include "core/log.h"
#include "core/strencodings.h"
#include "core/timedata.h"
#include "net/node.h"
#include "net/protocol.h"

namespace {

// Seconds the same incomplete message may wait at the front of the buffer.
const int64 INCOMPLETE_MESSAGE_SECONDS = 120;
// Payload bytes shown in the "received" line.
const size_t RECEIVED_BYTES_SHOWN = 25;

// Also true while "getdata" items are still queued, whatever the number of unsent bytes.
// ProcessMessages handles nothing more until then, so the queue has to be drained by a
// ServeGetData call made outside its loop.
bool SendBufferFull(CNode* pfrom)
{
    std::lock_guard<CCriticalSection> lock(pfrom->cs_vSendBuf);
    return pfrom->UnsentBytes() >= SEND_BUFFER_SOFT_LIMIT || !pfrom->dqGetDataPending.empty();
}

// Decodes from a separate stream, so vRecv keeps its read position and the header can be looked at
// again. The caller must have checked that HEADER_SIZE bytes are present.
CMessageHeader PeekHeader(const CDataStream& vRecv)
{
    CDataStream ssHeader(vRecv.data(), vRecv.data() + CMessageHeader::HEADER_SIZE, vRecv.GetType(),
                         vRecv.GetVersion());
    CMessageHeader hdr;
    ssHeader >> hdr;
    return hdr;
}

// Runs the handler under cs_main; an exception counts as a rejection and
// is printed a few times per minute per peer. A transaction's handler takes
// cs_main itself, so that it can release it while signatures are checked.
bool RunHandler(CNode* pfrom, const std::string& strCommand, CDataStream& vMsg)
{
    try {
        if (strCommand == "tx")
            return ProcessMessage(pfrom, strCommand, vMsg);
        std::lock_guard<CCriticalSection> lock(cs_main);
        return ProcessMessage(pfrom, strCommand, vMsg);
    } catch (const std::exception& e) {
        if (pfrom->AllowExceptionLog(GetTime()))
            PrintException(&e, "ProcessMessage()");
    } catch (...) {
        if (pfrom->AllowExceptionLog(GetTime()))
            PrintException(nullptr, "ProcessMessage()");
    }
    return false;
}

// Handles the incomplete message at the front: starts or checks its clock.
void TrackIncomplete(CNode* pfrom, const CMessageHeader& hdr, const std::string& strCommand, size_t nPresent)
{
    // More payload bytes arriving do not restart the clock; only another size or command does, or
    // a zero nIncompleteSince, which means no clock is running. Started at 1000, a message is
    // still tolerated at 1120 and gets the peer closed by a call at 1121.
    int64 nNow = GetTime();
    if (pfrom->nIncompleteSince == 0 || hdr.nMessageSize != pfrom->nIncompleteSize ||
        strCommand != pfrom->strIncompleteCommand) {
        pfrom->nIncompleteSince = nNow;
        pfrom->nIncompleteSize = hdr.nMessageSize;
        pfrom->strIncompleteCommand = strCommand;
    } else if (nNow - pfrom->nIncompleteSince > INCOMPLETE_MESSAGE_SECONDS) {
        LogPrintCategory("net", "disconnecting %s: incomplete %s message, %u of %u bytes after %d seconds\n",
                         pfrom->addr.ToString().c_str(), strCommand.c_str(), static_cast<unsigned int>(nPresent),
                         hdr.nMessageSize, static_cast<int>(INCOMPLETE_MESSAGE_SECONDS));
        pfrom->fCloseRequested = true;
    }
}

// A transaction larger than the pool takes is refused from its header:
// nothing of it is buffered or decoded.
bool OversizedTransaction(const CMessageHeader& hdr)
{
    return hdr.GetCommand() == "tx" && hdr.nMessageSize > MAX_STANDARD_TX_BYTES;
}

} // namespace

// The announced payload is added to the slack only when ProcessMessages would wait for it; a size
// it refuses earns no extra room. The marker is looked for at the very front, which is where
// ProcessMessages leaves an incomplete message.
size_t RecvBufferAllowance(const CDataStream& vRecv)
{
    size_t nAllowance = RECV_BUFFER_SLACK;
    if (vRecv.size() >= CMessageHeader::HEADER_SIZE && memcmp(vRecv.data(), pchMessageStart, 4) == 0) {
        CMessageHeader hdr = PeekHeader(vRecv);
        if (hdr.nMessageSize <= MAX_MESSAGE_PAYLOAD && !OversizedTransaction(hdr))
            nAllowance += CMessageHeader::HEADER_SIZE + hdr.nMessageSize;
    }
    return nAllowance;
}

// Call it without cs_main: RunHandler takes the lock, and the "tx" handler has to be able to
// release it. Every path returns true; a peer to be dropped is marked through fCloseRequested
// instead.
bool ProcessMessages(CNode* pfrom)
{
    CDataStream& vRecv = pfrom->vRecvBuf;
    if (vRecv.empty())
        return true;
    LogPrintCategory("net", "ProcessMessages(%u bytes)\n", static_cast<unsigned int>(vRecv.size()));

    const char* pchStart = reinterpret_cast<const char*>(pchMessageStart);
    bool fStartNotFound = false;
    while (!vRecv.empty()) {
        // A peer marked for disconnection gets nothing more handled.
        if (pfrom->fCloseRequested || SendBufferFull(pfrom))
            break;
        auto itStart = std::search(vRecv.begin(), vRecv.end(), pchStart, pchStart + 4);
        // A marker with less than a full header behind it counts as not found; the trimming after
        // the loop keeps it for the next call.
        if (itStart == vRecv.end() || static_cast<size_t>(vRecv.end() - itStart) < CMessageHeader::HEADER_SIZE) {
            fStartNotFound = true;
            break;
        }
        size_t nSkip = itStart - vRecv.begin();
        if (nSkip > 0) {
            LogPrintCategory("net", "\n\nPROCESSMESSAGE SKIPPED %d BYTES\n\n", static_cast<int>(nSkip));
            vRecv.ignore(nSkip);
        }

        CMessageHeader hdr = PeekHeader(vRecv);
        std::string strCommand = hdr.GetCommand();
        if (!hdr.IsValid()) {
            LogPrintCategory("net", "\n\nPROCESSMESSAGE: ERRORS IN HEADER %s\n\n\n", PrintableText(strCommand).c_str());
            // Only the header is skipped, so the search goes on inside what followed it. With an
            // excessive size the loop ends at its next turn instead.
            if (hdr.nMessageSize > MAX_MESSAGE_PAYLOAD)
                pfrom->fCloseRequested = true;
            pfrom->nIncompleteSince = 0;
            vRecv.ignore(CMessageHeader::HEADER_SIZE);
            continue;
        }

        if (OversizedTransaction(hdr)) {
            LogPrintCategory("net", "disconnecting %s: a transaction of %u bytes, more than the pool takes\n",
                             pfrom->addr.ToString().c_str(), hdr.nMessageSize);
            pfrom->fCloseRequested = true;
            vRecv.clear();
            return true;
        }

        size_t nPresent = vRecv.size() - CMessageHeader::HEADER_SIZE;
        // The header stays unconsumed, so the next call finds and checks it again with whatever
        // has arrived since.
        if (nPresent < hdr.nMessageSize) {
            TrackIncomplete(pfrom, hdr, strCommand, nPresent);
            vRecv.DropConsumed();
            return true;
        }

        pfrom->nIncompleteSince = 0;
        pfrom->nIncompleteSize = 0;
        pfrom->strIncompleteCommand.clear();
        vRecv.ignore(CMessageHeader::HEADER_SIZE);
        // The handler gets a stream that ends with this payload, and the message leaves vRecv
        // before it runs: reading too little, too much or throwing cannot shift where the next
        // message starts. Type and version are taken afresh each time because the "version"
        // handler changes them on vRecvBuf.
        CDataStream vMsg(vRecv.data(), vRecv.data() + hdr.nMessageSize, vRecv.GetType(), vRecv.GetVersion());
        vRecv.ignore(hdr.nMessageSize);

        if (CheckForShutdown(2))
            return true;
        bool fRet = RunHandler(pfrom, strCommand, vMsg);
        if (CheckForShutdown(2))
            return true;
        // A rejected message is logged and the loop goes on; the connection ends only if
        // fCloseRequested was set.
        if (!fRet)
            LogPrintCategory("net", "ProcessMessage(%s, %u bytes) from %s to %s FAILED\n", strCommand.c_str(),
                             hdr.nMessageSize, pfrom->addr.ToString().c_str(), GetLocalHostAddress().ToString().c_str());
    }

    // The last HEADER_SIZE bytes are kept, since they may hold the beginning of a marker or header
    // whose rest is still to come.
    if (fStartNotFound && vRecv.size() > CMessageHeader::HEADER_SIZE) {
        LogPrintCategory("net", "\n\nPROCESSMESSAGE MESSAGESTART NOT FOUND\n\n");
        vRecv.ignore(vRecv.size() - CMessageHeader::HEADER_SIZE);
    }
    vRecv.DropConsumed();
    return true;
}

bool ProcessMessage(CNode* pfrom, const std::string& strCommand, CDataStream& vRecv)
{
    if (LogAcceptsCategory("net")) {
        std::string strBytes;
        size_t nShown = std::min(vRecv.size(), RECEIVED_BYTES_SHOWN);
        for (size_t i = 0; i < nShown; i++)
            strBytes += strprintf("%02x ", static_cast<unsigned char>(vRecv.data()[i]));
        LogPrintCategory("net", "received: %-12s (%u bytes)  %s\n", strCommand.c_str(),
                         static_cast<unsigned int>(vRecv.size()), strBytes.c_str());
    }

    bool fKnown = true;
    // Before the peer's "version", any other command comes back false with fKnown still true, so
    // even an unknown one counts as rejected. Afterwards an unknown command is ignored and counts
    // as handled.
    bool fRet = ProcessCommand(pfrom, strCommand, vRecv, fKnown);
    if (!fKnown) {
        if (strCommand != "ping")
            LogPrintCategory("net", "ProcessMessage(%s) : Ignored unknown message\n", strCommand.c_str());
        return true;
    }
    if (fRet && !vRecv.empty())
        LogPrintCategory("net", "ProcessMessage(%s) : %u extra bytes\n", strCommand.c_str(),
                         static_cast<unsigned int>(vRecv.size()));
    return fRet;
}
