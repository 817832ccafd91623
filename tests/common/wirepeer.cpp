/*
 * Drives one non-blocking TCP connection from two sides. Callers write whole frames under csSend,
 * while a reader thread gathers bytes in strRecv, cuts them into messages and queues them under
 * csQueue, where WaitFor picks them up by command. Either side can end the connection through
 * MarkClosed, which sets fClosed and wakes the waiting calls; only Close joins the reader and
 * releases the descriptor, so it has to run before another Connect.
 */
#include "common/wirepeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/hash.h"
#include "core/netaddress.h"

namespace {

using Clock = std::chrono::steady_clock;

// The most one recv takes; a larger message is pieced together in strRecv over several reads.
const size_t RECV_CHUNK = 65536;
// A "getdata" or "inv" from a node holds far fewer; more is not a node.
const uint64 MAX_INV_ITEMS_READ = 50000;
// A block's hash covers only its header, so these leading payload bytes are enough to recognise
// it.
const size_t BLOCK_HEADER_BYTES = 80;

bool ParseLoopback(const std::string& strAddress, in_addr& addrRet)
{
    if (inet_pton(AF_INET, strAddress.c_str(), &addrRet) != 1)
        return false;
    return (ntohl(addrRet.s_addr) >> 24) == 127;
}

int MillisecondsLeft(Clock::time_point tEnd)
{
    auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now()).count();
    // The cap keeps the count within an int for poll. The cast above truncates, so 0.9 ms left
    // already counts as 0.
    return nLeft <= 0 ? 0 : static_cast<int>(std::min<long long>(nLeft, 1000000));
}

} // namespace

CWirePeer::CWirePeer(size_t nMaxPayloadIn) : nMaxPayload(nMaxPayloadIn) {}

CWirePeer::~CWirePeer()
{
    Close();
}

bool CWirePeer::Connect(unsigned short nPort, const std::string& strSource, std::chrono::milliseconds timeout)
{
    // fd stays set after the node hangs up, until Close. Close has also joined the old reader by
    // then; assigning to a thread that is still joinable would terminate the process.
    if (fd >= 0)
        return false;
    sockaddr_in addrNode{};
    addrNode.sin_family = AF_INET;
    addrNode.sin_port = htons(nPort);
    addrNode.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in addrSource{};
    addrSource.sin_family = AF_INET;
    if (!strSource.empty() && !ParseLoopback(strSource, addrSource.sin_addr))
        return false;

    // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below can
    // enforce the time limit.
    int fdNew = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fdNew < 0)
        return false;
    auto fnFail = [&] {
        close(fdNew);
        return false;
    };
    // The port in addrSource is zero, so the system picks a free one.
    if (!strSource.empty() && bind(fdNew, reinterpret_cast<sockaddr*>(&addrSource), sizeof(addrSource)) != 0)
        return fnFail();
    if (connect(fdNew, reinterpret_cast<sockaddr*>(&addrNode), sizeof(addrNode)) != 0) {
        if (errno != EINPROGRESS)
            return fnFail();
        pollfd pfd{fdNew, POLLOUT, 0};
        if (poll(&pfd, 1, static_cast<int>(timeout.count())) != 1)
            return fnFail();
        // A socket turns writable when a connect fails too; only SO_ERROR tells the two apart.
        int nErr = 0;
        socklen_t nLen = sizeof(nErr);
        if (getsockopt(fdNew, SOL_SOCKET, SO_ERROR, &nErr, &nLen) != 0 || nErr != 0)
            return fnFail();
    }
    int nOne = 1;
    // Small frames leave at once instead of waiting for earlier data to be acknowledged, which
    // would distort measured times.
    setsockopt(fdNew, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));

    // All set before the thread starts: fClosed is true until now, and the reader's loop would end
    // at once on it.
    fd = fdNew;
    fStop = false;
    fClosedByNode = false;
    fProtocolError = false;
    fClosed = false;
    threadReader = std::thread([this] { ThreadRead(); });
    return true;
}

bool CWirePeer::SendMessage(const std::string& strCommand, const std::string& strPayload,
                            std::chrono::milliseconds timeout)
{
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    ss << CMessageHeader(strCommand.c_str(), static_cast<unsigned int>(strPayload.size()));
    std::string strFrame = ss.str() + strPayload;

    // Held until the last byte is written, so frames from two threads cannot mix.
    std::lock_guard<std::mutex> lock(csSend);
    if (fClosed)
        return false;
    const Clock::time_point tEnd = Clock::now() + timeout;
    size_t nSent = 0;
    while (nSent < strFrame.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would
        // kill the test process.
        ssize_t n = send(fd, strFrame.data() + nSent, strFrame.size() - nSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            nSent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            MarkClosed(errno == EPIPE || errno == ECONNRESET);
            return false;
        }
        // The wait is cut into slices of READER_POLL_MS so that a close seen by the reader ends it
        // early: with 200 ms left, poll waits at most 50 ms before the loop tries again.
        int nLeft = MillisecondsLeft(tEnd);
        pollfd pfd{fd, POLLOUT, 0};
        if (nLeft == 0 || fClosed || (poll(&pfd, 1, std::min(nLeft, READER_POLL_MS)) < 0 && errno != EINTR)) {
            // Half a frame on the wire would shift every later one.
            MarkClosed();
            return false;
        }
    }
    // Counted only once the whole frame is out, and without its header.
    nBytesSent += strPayload.size();
    return true;
}

bool CWirePeer::Handshake(int nHeight, std::chrono::milliseconds timeout)
{
    const int64 nNow = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    CAddress addrNode(htonl(INADDR_LOOPBACK), 0, SERVICE_FULL_NODE);
    if (!Send("version", timeout, PROTOCOL_VERSION, SERVICE_FULL_NODE, nNow, addrNode, nHeight))
        return false;
    return WaitFor("version", timeout).has_value();
}

std::optional<CWirePeer::CMessage> CWirePeer::WaitFor(const std::string& strCommand, std::chrono::milliseconds timeout,
                                                      const std::function<bool(const CMessage&)>& fnMatch,
                                                      const std::function<bool()>& fnStop)
{
    const Clock::time_point tEnd = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(csQueue);
    while (true) {
        // The queue is searched before the closed flag and the clock are looked at, so a message
        // that came in before the close is still handed out, even with a zero timeout. Messages
        // that do not match stay queued. fnMatch runs under csQueue and so must not call
        // HasSeenInv or WaitFor on this peer.
        for (auto it = dqMessages.begin(); it != dqMessages.end(); ++it) {
            if (it->strCommand != strCommand || (fnMatch && !fnMatch(*it)))
                continue;
            CMessage msg = std::move(*it);
            nQueuedBytes -= msg.strPayload.size();
            dqMessages.erase(it);
            return msg;
        }
        if (fClosed || Clock::now() >= tEnd)
            return std::nullopt;
        if (fnStop) {
            // Released so that the reader can deliver meanwhile and fnStop may itself call methods
            // that take csQueue.
            lock.unlock();
            bool fGiveUp = fnStop();
            lock.lock();
            if (fGiveUp)
                return std::nullopt;
        }
        // A message delivered while fnStop ran has already sent its notification; the short slice
        // bounds how long it can go unnoticed.
        cvQueue.wait_for(lock, std::min<Clock::duration>(tEnd - Clock::now(), std::chrono::milliseconds(READER_POLL_MS)));
    }
}

std::optional<std::chrono::microseconds> CWirePeer::TimeGetDataBlock(const uint256& hashBlock,
                                                                     std::chrono::milliseconds timeout,
                                                                     const std::function<bool()>& fnStop,
                                                                     std::chrono::microseconds* pWaited)
{
    const Clock::time_point tStart = Clock::now();
    auto fnWaited = [&](Clock::time_point tUntil) {
        auto waited = std::chrono::duration_cast<std::chrono::microseconds>(tUntil - tStart);
        if (pWaited)
            *pWaited = waited;
        return waited;
    };
    std::vector<CInv> vInv(1, CInv(INV_BLOCK, hashBlock));
    if (!Send("getdata", timeout, vInv)) {
        fnWaited(Clock::now());
        return std::nullopt;
    }
    // Another block may be queued as well, so the header's hash decides, not the command alone.
    auto fnIsIt = [&](const CMessage& msg) {
        if (msg.strPayload.size() < BLOCK_HEADER_BYTES)
            return false;
        const unsigned char* pch = reinterpret_cast<const unsigned char*>(msg.strPayload.data());
        return Hash(pch, pch + BLOCK_HEADER_BYTES) == hashBlock;
    };
    // Sending used up part of the limit: of 1000 ms, 30 ms spent there leave 970. At zero, WaitFor
    // still searches the queue once.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - (Clock::now() - tStart));
    std::optional<CMessage> msg = WaitFor("block", std::max(remaining, std::chrono::milliseconds(0)), fnIsIt, fnStop);
    if (!msg) {
        fnWaited(Clock::now());
        return std::nullopt;
    }
    // The reader stamped the arrival, so the time this thread took to wake up is not counted.
    return fnWaited(msg->tReceived);
}

bool CWirePeer::HasSeenInv(const CInv& inv) const
{
    std::lock_guard<std::mutex> lock(csQueue);
    return setInvSeen.count(inv) != 0;
}

bool CWirePeer::WaitClosed(std::chrono::milliseconds timeout) const
{
    const Clock::time_point tEnd = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(csQueue);
    // MarkClosed sets the flag under csQueue, so the close cannot slip in between this check and
    // the wait.
    while (!fClosed) {
        if (Clock::now() >= tEnd)
            return false;
        cvQueue.wait_for(lock, std::min<Clock::duration>(tEnd - Clock::now(), std::chrono::milliseconds(READER_POLL_MS)));
    }
    return true;
}

void CWirePeer::Close()
{
    // The reader is joined before the descriptor is closed, or it could poll a number the system
    // has given to something else. On its way out it sets fClosed, which makes a send still
    // waiting give up and free csSend.
    fStop = true;
    if (threadReader.joinable())
        threadReader.join();
    std::lock_guard<std::mutex> lock(csSend);
    MarkClosed();
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

void CWirePeer::MarkClosed(bool fByNode)
{
    {
        std::lock_guard<std::mutex> lock(csQueue);
        // The first close decides who ended the connection; later calls cannot change it.
        if (!fClosed && fByNode)
            fClosedByNode = true;
        fClosed = true;
    }
    // Only shut down, not closed, because other threads may still be using the descriptor.
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
    cvQueue.notify_all();
}

void CWirePeer::ThreadRead()
{
    std::vector<char> vchBuf(RECV_CHUNK);
    bool fByNode = false;
    while (!fStop && !fClosed) {
        pollfd pfd{fd, POLLIN, 0};
        int nReady = poll(&pfd, 1, READER_POLL_MS);
        if (nReady < 0 && errno != EINTR)
            break;
        // A timeout or an interrupted poll goes back to the loop's head, where the stop flags are
        // checked.
        if (nReady <= 0)
            continue;
        ssize_t n = recv(fd, vchBuf.data(), vchBuf.size(), MSG_DONTWAIT);
        if (n == 0) {
            fByNode = true;
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            fByNode = errno == ECONNRESET;
            break;
        }
        strRecv.append(vchBuf.data(), static_cast<size_t>(n));
        if (!ParseFrames()) {
            fProtocolError = true;
            break;
        }
    }
    // An end seen after Close has asked for the stop counts as this side's own.
    MarkClosed(fByNode && !fStop);
}

bool CWirePeer::ParseFrames()
{
    size_t nPos = 0;
    while (strRecv.size() - nPos >= CMessageHeader::HEADER_SIZE) {
        CDataStream ss(strRecv.data() + nPos, strRecv.data() + nPos + CMessageHeader::HEADER_SIZE, SERIAL_NET,
                       PROTOCOL_VERSION);
        CMessageHeader hdr;
        ss >> hdr;
        // IsValid checks the chain's start bytes and a printable command.
        if (!hdr.IsValid() || hdr.nMessageSize > nMaxPayload)
            return false;
        // The payload is not all here: with 60 of 100 bytes received, nPos stays at the header and
        // the frame is parsed again after the next read. The loop condition keeps this subtraction
        // from wrapping.
        if (strRecv.size() - nPos - CMessageHeader::HEADER_SIZE < hdr.nMessageSize)
            break;
        CMessage msg;
        msg.strCommand = hdr.GetCommand();
        msg.strPayload = strRecv.substr(nPos + CMessageHeader::HEADER_SIZE, hdr.nMessageSize);
        msg.tReceived = Clock::now();
        nPos += CMessageHeader::HEADER_SIZE + hdr.nMessageSize;
        Deliver(std::move(msg));
    }
    // Removed once for all the frames cut, so the unfinished tail is moved a single time.
    strRecv.erase(0, nPos);
    return true;
}

void CWirePeer::Deliver(CMessage&& msg)
{
    // Announcements are decoded before csQueue is taken, which keeps the lock short.
    std::vector<CInv> vInv;
    if (msg.strCommand == "inv") {
        try {
            CDataStream ss(msg.strPayload.data(), msg.strPayload.data() + msg.strPayload.size(), SERIAL_NET,
                           PROTOCOL_VERSION);
            uint64 nCount = ReadCompactSize(ss);
            // Checked before the resize, so a huge declared count allocates nothing; the message
            // itself is still queued.
            if (nCount <= MAX_INV_ITEMS_READ) {
                vInv.resize(nCount);
                for (CInv& inv : vInv)
                    ss >> inv;
            }
        } catch (const std::exception&) {
            // A list that breaks off is forgotten whole rather than remembered in part.
            vInv.clear();
        }
    }
    {
        std::lock_guard<std::mutex> lock(csQueue);
        // Kept apart from the queue, so HasSeenInv still answers after the message was taken or
        // dropped.
        for (const CInv& inv : vInv)
            if (setInvSeen.size() < MAX_INV_REMEMBERED)
                setInvSeen.insert(inv);
        nQueuedBytes += msg.strPayload.size();
        dqMessages.push_back(std::move(msg));
        // Message 1025 pushes out the oldest. A single payload above MAX_QUEUED_BYTES empties the
        // queue, itself included, which brings nQueuedBytes back to 0 and ends the loop.
        while (dqMessages.size() > MAX_QUEUED_MESSAGES || nQueuedBytes > MAX_QUEUED_BYTES) {
            nQueuedBytes -= dqMessages.front().strPayload.size();
            dqMessages.pop_front();
        }
    }
    cvQueue.notify_all();
}
