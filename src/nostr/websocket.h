// A minimal WebSocket client (RFC 6455) for talking to Nostr relays over
// plain TCP ("ws://") or TLS ("wss://"): the opening handshake, masked text
// frames out, data messages in, pings answered.
//
// A CWebSocket owns its socket and its TLS context and session; Close() and
// the destructor release all three. The object is not thread-safe: whoever
// uses it holds its lock `cs_exchange` for the whole exchange (CRelayLease does that
// for pooled connections). Every call on one object needs that lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "compat/sockaccount.h"
#include "compat/sync.h"

// Socket accounting site of relay connections (compat/sockaccount.h).
static const int SOCK_SITE_NOSTR_RELAY = 9;

// Limits on what a relay may send. The handshake answer is read byte by byte
// up to its blank line; a frame with a 64-bit length and a whole message are
// bounded so a relay cannot make the node allocate at will.
static const size_t WS_MAX_HANDSHAKE_BYTES = 8192;
static const uint64_t WS_MAX_FRAME_64 = 0x100000;
static const size_t WS_MAX_MESSAGE = 0x400000;
// RFC 6455 5.5: control frames carry at most 125 bytes and are never split.
static const size_t WS_MAX_CONTROL_PAYLOAD = 125;

// A relay URL taken apart: "ws://" or "wss://", the host, an optional
// ":port" and a path from the first "/".
struct CRelayUrl {
    bool fTls = false;
    std::string strHost;
    int nPort = 0;
    std::string strPath;
};

// Splits strUrl. The port defaults to 443 for "wss://" and 80 for "ws://",
// the path to "/". False (nothing logged; urlOut may be partly filled) for any other
// scheme, an empty host, or a port that is not 1..65535 in decimal digits.
bool ParseRelayUrl(const std::string& strUrl, CRelayUrl& urlOut);

struct bio_st;
struct ssl_ctx_st;
struct ssl_st;
struct CSslCtxFree {
    void operator()(ssl_ctx_st* pctx) const noexcept;
};
struct CSslFree {
    void operator()(ssl_st* pssl) const noexcept;
};

class CWebSocket
{
public:
    CWebSocket() = default;
    ~CWebSocket();
    CWebSocket(const CWebSocket&) = delete;
    CWebSocket& operator=(const CWebSocket&) = delete;

    // Closes what is left of an earlier connection, then connects to strUrl
    // and completes the opening handshake. nSeconds (at least 1) bounds the
    // connect and every later single read or write on this connection.
    // False on failure, logged through error(); after a failure past the TCP
    // connect the socket stays here until Close().
    bool Connect(const std::string& strUrl, int nSeconds);

    // Takes over hConnected, a plain stream socket whose opening handshake
    // is already done, as Connect would leave it: the seam through which
    // tests and fuzzers play the relay's side over a socket pair, with no
    // listener or handshake per case. nSeconds as for Connect. False (the
    // socket closed) when nSeconds is below 1 or the time-outs cannot be set.
    bool AttachConnected(SOCKET hConnected, int nSeconds);

    // Sends strText as one final, masked text frame. False when a write
    // failed or the connection is closed (not logged: the caller's lease
    // ends without keep).
    bool SendText(const std::string& strText);

    // The next complete data message into strText (cleared first); pings
    // are answered and pongs skipped on the way. False on a read failure or
    // time-out, a close frame, or a frame that breaks the protocol or the
    // limits above (those are logged); strText then holds no full message.
    bool RecvText(std::string& strText);

    // Ends the connection: TLS close notice, TLS objects released, counted
    // socket close, connected flag cleared. Safe to call when closed.
    void Close();

    // Reads and writes from now on give up at tDeadline (besides the
    // per-call time-out), pings and trickled bytes included, until
    // ClearDeadline.
    void SetDeadline(std::chrono::steady_clock::time_point tDeadline);
    void ClearDeadline();

    // Whether the last Connect succeeded and no Close came after it.
    bool IsConnected() const { return fConnected; }

    // Held by whoever uses the connection (see CRelayLease).
    CMutex cs_exchange{ELock::cs_exchange};

private:
    struct CFrameHeader;

    bool ConnectSocket(const CRelayUrl& url, int nSeconds);
    bool StartTls(const CRelayUrl& url);
    void ArmEverySocketRead(bio_st* pbio);
    bool Handshake(const CRelayUrl& url);
    bool ReadN(void* pv, size_t n);
    long MillisecondsLeft() const;
    // Sets the socket's receive (or send) limit for the next call; false
    // once the deadline has passed.
    bool ArmLimit(bool fSend);
    bool WriteN(const void* pv, size_t n);
    bool WriteFrame(unsigned char chOpcodeByte, const unsigned char* pch, size_t n);
    bool AnswerPing(const std::string& strPayload);
    bool ReadFrameHeader(CFrameHeader& header);
    bool ReadPayload(const CFrameHeader& header, unsigned char* pch);
    bool HandleControlFrame(const CFrameHeader& header);
    bool ReadMessage(std::string& strText);

    CSocketHandle hSocket;
    std::unique_ptr<ssl_ctx_st, CSslCtxFree> pctx;
    std::unique_ptr<ssl_st, CSslFree> pssl;
    // False once a TLS call failed: the session may then not be shut down.
    bool fTlsUsable = false;
    bool fConnected = false;
    int nIoSeconds = 1;
    bool fDeadline = false;
    std::chrono::steady_clock::time_point tDeadline;
    // For log lines only.
    std::string strHost;
};
