// A peer that speaks the framed protocol by hand over one TCP connection to
// a node on this machine, so that tests and benchmarks can send exactly what
// a stranger would: anything a serializable object encodes to, in any order,
// from a chosen loopback source address.
//
// Contract:
// - Every call returns within its time limit; nothing blocks forever. The
//   destructor closes the connection and joins the reader within about
//   READER_POLL_MS.
// - Only loopback is reached: Connect refuses any address outside
//   127.0.0.0/8, for the node and for the source alike.
// - Frames carry the selected chain's message start (pchMessageStart), so
//   SelectChainParams must have run before Connect.
// - A reader thread cuts what the node sends into messages. Memory is
//   bounded: a frame whose start bytes are wrong, whose command is not
//   printable or whose declared size is above the limit given to the
//   constructor closes the connection (an honest node sends none of them);
//   at most MAX_QUEUED_MESSAGES messages and MAX_QUEUED_BYTES payload bytes
//   wait to be taken (the oldest go first), and at most MAX_INV_REMEMBERED
//   announced items are remembered.
// - Sends are serialised by a lock, so several threads may send on one peer
//   and every frame still goes out whole; a send that cannot finish in time
//   closes the connection, since the stream would otherwise be left in the
//   middle of a frame. Waiting calls may run on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/streams.h"
#include "core/uint256.h"
#include "net/protocol.h"

class CWirePeer
{
public:
    static constexpr size_t MAX_QUEUED_MESSAGES = 1024;
    static constexpr size_t MAX_QUEUED_BYTES = 16 * 1024 * 1024;
    static constexpr size_t MAX_INV_REMEMBERED = 200000;
    static constexpr int READER_POLL_MS = 50;

    struct CMessage {
        std::string strCommand;
        std::string strPayload;
        std::chrono::steady_clock::time_point tReceived;
    };

    // nMaxPayload: the largest message the node may send this peer.
    explicit CWirePeer(size_t nMaxPayloadIn = 4 * 1024 * 1024);
    ~CWirePeer();
    CWirePeer(const CWirePeer&) = delete;
    CWirePeer& operator=(const CWirePeer&) = delete;

    // Connects to 127.0.0.1:nPort, first binding strSource (a loopback
    // address such as "127.0.0.2") when given: a node treats two direct
    // connections from one address as duplicates and closes one. False when
    // already connected, for a non-loopback address, or when the connection
    // is not up within the time limit.
    bool Connect(unsigned short nPort, const std::string& strSource, std::chrono::milliseconds timeout);

    // Sends one frame: the header (message start, command, payload size)
    // and the payload. False when the connection is closed or the frame
    // could not be written in time (the connection is then closed).
    bool SendMessage(const std::string& strCommand, const std::string& strPayload, std::chrono::milliseconds timeout);
    // The same with the payload serialized from objects (network encoding).
    template <typename... Args>
    bool Send(const std::string& strCommand, std::chrono::milliseconds timeout, const Args&... args)
    {
        CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
        if constexpr (sizeof...(args) > 0)
            (ss << ... << args);
        return SendMessage(strCommand, ss.str(), timeout);
    }

    // Sends "version" as a full node at nHeight and waits for the node's
    // own "version". False when it does not come in time.
    bool Handshake(int nHeight, std::chrono::milliseconds timeout);

    // Takes the oldest queued message with this command that fnMatch (when
    // given) accepts, waiting for one up to the time limit or until fnStop
    // (checked every READER_POLL_MS) says to give up. Empty when none came
    // or the connection closed first.
    std::optional<CMessage> WaitFor(const std::string& strCommand, std::chrono::milliseconds timeout,
                                    const std::function<bool(const CMessage&)>& fnMatch = {},
                                    const std::function<bool()>& fnStop = {});

    // Sends "getdata" for one block and waits for that block to come back;
    // the time from the send to its arrival, or empty when it did not come
    // within the time limit (or fnStop gave up first). *pWaited, when
    // given, receives the time actually waited either way.
    std::optional<std::chrono::microseconds> TimeGetDataBlock(const uint256& hashBlock,
                                                              std::chrono::milliseconds timeout,
                                                              const std::function<bool()>& fnStop = {},
                                                              std::chrono::microseconds* pWaited = nullptr);

    // Whether the node announced the item to this peer with "inv".
    bool HasSeenInv(const CInv& inv) const;
    // Whether the connection is closed (by either side, or by a failure).
    bool IsClosed() const { return fClosed; }
    // Whether the node closed it: the stream ended or was reset, as opposed
    // to this side giving up (Close, a send that ran out of time, a frame
    // that broke the protocol).
    bool ClosedByNode() const { return fClosedByNode; }
    // Waits until the connection is closed; false when it is still open
    // after the time limit.
    bool WaitClosed(std::chrono::milliseconds timeout) const;
    // Closes the connection; the reader ends.
    void Close();

    // Whether the node sent a frame that broke the protocol (the connection
    // was closed on it).
    bool SawProtocolError() const { return fProtocolError; }
    // Payload bytes written so far.
    uint64_t BytesSent() const { return nBytesSent; }

private:
    void ThreadRead();
    // Cuts every complete frame off vchRecv; false on a frame that breaks
    // the protocol.
    bool ParseFrames();
    void Deliver(CMessage&& msg);
    void MarkClosed(bool fByNode = false);

    const size_t nMaxPayload;
    int fd = -1;
    std::thread threadReader;
    std::atomic<bool> fStop{false};
    std::atomic<bool> fClosed{true};
    std::atomic<bool> fClosedByNode{false};
    std::atomic<bool> fProtocolError{false};
    std::atomic<uint64_t> nBytesSent{0};

    // Reader thread only.
    std::string strRecv;

    std::mutex csSend;

    mutable std::mutex csQueue;
    mutable std::condition_variable cvQueue;
    std::deque<CMessage> dqMessages; // guarded by csQueue
    size_t nQueuedBytes = 0;         // guarded by csQueue
    std::set<CInv> setInvSeen;       // guarded by csQueue
};
