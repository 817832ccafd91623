#include "nostr/websocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "compat/netio.h"
#include "compat/sockaccount.h"
#include "core/log.h"
#include "core/random.h"

namespace {

const char WS_SCHEME_PLAIN[] = "ws://";
const char WS_SCHEME_TLS[] = "wss://";
const int WS_DEFAULT_PORT_PLAIN = 80;
const int WS_DEFAULT_PORT_TLS = 443;

const unsigned char WS_OP_CONTINUATION = 0x0;
const unsigned char WS_OP_TEXT = 0x1;
const unsigned char WS_OP_BINARY = 0x2;
const unsigned char WS_OP_CLOSE = 0x8;
const unsigned char WS_OP_PING = 0x9;
const unsigned char WS_OP_PONG = 0xA;
const unsigned char WS_FIN = 0x80;
const unsigned char WS_RSV_BITS = 0x70;
const unsigned char WS_MASK_BIT = 0x80;

bool StartsWith(const std::string& str, const char* pszPrefix)
{
    return str.compare(0, strlen(pszPrefix), pszPrefix) == 0;
}

bool ParsePort(const std::string& strPort, int& nPortOut)
{
    if (strPort.empty() || strPort.size() > 5 || strPort.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int nPort = std::stoi(strPort);
    if (nPort < 1 || nPort > 65535)
        return false;
    nPortOut = nPort;
    return true;
}

// Why a TLS handshake failed, for the "nostr" debug category; clears the
// thread's OpenSSL error queue so the next TLS call starts clean.
void LogTlsFailure(ssl_st* pssl, const std::string& strHost)
{
    const long nVerify = pssl ? SSL_get_verify_result(pssl) : X509_V_OK;
    const unsigned long nErr = ERR_peek_last_error();
    char szErr[256] = "";
    ERR_error_string_n(nErr, szErr, sizeof(szErr));
    LogPrintCategory("nostr", "Nostr: TLS with %s: verify %s; %s\n", strHost.c_str(),
                     X509_verify_cert_error_string(nVerify), szErr);
    ERR_clear_error();
}

bool IsIpLiteral(const std::string& strHost)
{
    unsigned char vch[16];
    return inet_pton(AF_INET, strHost.c_str(), vch) == 1 || inet_pton(AF_INET6, strHost.c_str(), vch) == 1;
}

std::string NewHandshakeKey()
{
    unsigned char vchKey[16];
    GetRandBytes(vchKey, sizeof(vchKey));
    unsigned char vchBase64[25];
    const int nLen = EVP_EncodeBlock(vchBase64, vchKey, sizeof(vchKey));
    return std::string(reinterpret_cast<const char*>(vchBase64), nLen);
}

bool EndsWithBlankLine(const std::string& str)
{
    return str.size() >= 4 && str.compare(str.size() - 4, 4, "\r\n\r\n") == 0;
}

// The answer is judged by its status line alone, so a header that happens
// to contain " 101 " cannot turn a refusal into an upgrade.
bool IsUpgradeAnswer(const std::string& strAnswer)
{
    const std::string strStatus = strAnswer.substr(0, strAnswer.find("\r\n"));
    return strStatus.find(" 101 ") != std::string::npos;
}

bool IsKnownOpcode(unsigned char chOpcode)
{
    switch (chOpcode) {
    case WS_OP_CONTINUATION:
    case WS_OP_TEXT:
    case WS_OP_BINARY:
    case WS_OP_CLOSE:
    case WS_OP_PING:
    case WS_OP_PONG:
        return true;
    default:
        return false;
    }
}

// Moves exactly n bytes through a TLS session with fnIo (SSL_read or
// SSL_write). Every failure is final: on a blocking socket a time-out shows
// as a retryable error, and retrying it would wait for ever.
template <typename Byte, typename IoFn>
bool TlsTransferN(SSL* pssl, Byte* pch, size_t n, IoFn fnIo)
{
    while (n > 0) {
        const int nDone = fnIo(pssl, pch, n > 0x40000000 ? 0x40000000 : static_cast<int>(n));
        if (nDone <= 0) {
            ERR_clear_error();
            return false;
        }
        pch += nDone;
        n -= static_cast<size_t>(nDone);
    }
    return true;
}

void Unmask(unsigned char* pch, size_t n, const unsigned char* pchMask)
{
    for (size_t i = 0; i < n; i++)
        pch[i] ^= pchMask[i % 4];
}

} // namespace

void CSslCtxFree::operator()(ssl_ctx_st* pctx) const noexcept
{
    SSL_CTX_free(pctx);
}

void CSslFree::operator()(ssl_st* pssl) const noexcept
{
    SSL_free(pssl);
}

bool ParseRelayUrl(const std::string& strUrl, CRelayUrl& urlOut)
{
    std::string strRest;
    if (StartsWith(strUrl, WS_SCHEME_TLS)) {
        urlOut.fTls = true;
        urlOut.nPort = WS_DEFAULT_PORT_TLS;
        strRest = strUrl.substr(strlen(WS_SCHEME_TLS));
    } else if (StartsWith(strUrl, WS_SCHEME_PLAIN)) {
        urlOut.fTls = false;
        urlOut.nPort = WS_DEFAULT_PORT_PLAIN;
        strRest = strUrl.substr(strlen(WS_SCHEME_PLAIN));
    } else {
        return false;
    }
    const size_t nSlash = strRest.find('/');
    urlOut.strPath = nSlash == std::string::npos ? "/" : strRest.substr(nSlash);
    const std::string strHostPort = strRest.substr(0, nSlash);
    const size_t nColon = strHostPort.find(':');
    urlOut.strHost = strHostPort.substr(0, nColon);
    if (urlOut.strHost.empty())
        return false;
    return nColon == std::string::npos || ParsePort(strHostPort.substr(nColon + 1), urlOut.nPort);
}

CWebSocket::~CWebSocket()
{
    Close();
}

void CWebSocket::Close()
{
    if (pssl && fTlsUsable) {
        // One-way close notice: waiting for the relay's answer could stall
        // the caller, and the socket goes right after.
        SSL_shutdown(pssl.get());
    }
    ERR_clear_error();
    pssl.reset();
    pctx.reset();
    fTlsUsable = false;
    hSocket.Reset();
    fConnected = false;
}

bool CWebSocket::Connect(const std::string& strUrl, int nSeconds)
{
    static std::once_flag onceSignals;
    std::call_once(onceSignals, [] {
        if (!IgnoreBrokenPipe())
            error("Nostr: cannot ignore SIGPIPE");
    });
    Close();
    CRelayUrl url;
    if (!ParseRelayUrl(strUrl, url))
        return error("Nostr: bad relay URL %s", strUrl.c_str());
    if (nSeconds < 1)
        return error("Nostr: time-out of %d s for %s", nSeconds, strUrl.c_str());
    strHost = url.strHost;
    nIoSeconds = nSeconds;
    if (!ConnectSocket(url, nSeconds))
        return false;
    // The TLS and WebSocket handshakes together get three time-outs' worth,
    // however the relay trickles its answer.
    SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(3 * nSeconds));
    const bool fOk = (!url.fTls || StartTls(url)) && Handshake(url);
    ClearDeadline();
    if (!fOk)
        return false;
    fConnected = true;
    return true;
}

bool CWebSocket::AttachConnected(SOCKET hConnected, int nSeconds)
{
    Close();
    // Counted under the relay site like a socket Connect opened, so its
    // close balances the books the same way.
    CSocketHandle sock(MrwSocketTag(hConnected, SOCK_SITE_NOSTR_RELAY));
    if (sock.Get() == INVALID_SOCKET || nSeconds < 1 || !SetSocketTimeouts(sock.Get(), static_cast<int64_t>(nSeconds) * 1000))
        return false;
    strHost = "attached socket";
    nIoSeconds = nSeconds;
    hSocket.Reset(sock.Release());
    fConnected = true;
    return true;
}

bool CWebSocket::ConnectSocket(const CRelayUrl& url, int nSeconds)
{
    CConnectOptions options;
    options.fEveryAddress = true;
    options.nTimeoutMs = static_cast<int64_t>(nSeconds) * 1000;
    options.nSockSite = SOCK_SITE_NOSTR_RELAY;
    CConnectFailure failure;
    CSocketHandle sock(ConnectToHost(url.strHost, std::to_string(url.nPort), options, &failure));
    if (sock.Get() == INVALID_SOCKET) {
        if (failure.step == ConnectStep::Resolve)
            return error("Nostr: getaddrinfo %s failed", url.strHost.c_str());
        return error("Nostr: connect %s:%d failed", url.strHost.c_str(), url.nPort);
    }
    // A request goes out right behind the CLOSE of the exchange before;
    // under Nagle's rule it would wait for the relay's delayed
    // acknowledgement of that CLOSE, some 40 ms per exchange. Every frame is
    // written whole, so nothing is sent in pieces instead.
    const int nNoDelay = 1;
    if (setsockopt(sock.Get(), IPPROTO_TCP, TCP_NODELAY, &nNoDelay, sizeof(nNoDelay)) != 0)
        LogPrintCategory("nostr", "Nostr: cannot turn off Nagle's rule for %s\n", url.strHost.c_str());
    hSocket.Reset(sock.Release());
    return true;
}

bool CWebSocket::StartTls(const CRelayUrl& url)
{
    pctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!pctx || SSL_CTX_set_default_verify_paths(pctx.get()) != 1) {
        LogTlsFailure(nullptr, url.strHost);
        return error("Nostr: TLS handshake with %s failed", url.strHost.c_str());
    }
    SSL_CTX_set_verify(pctx.get(), SSL_VERIFY_PEER, nullptr);
    pssl.reset(SSL_new(pctx.get()));
    // Server name indication is for names only (RFC 6066 3); SSL_set1_host
    // checks an address literal against the certificate's IP entries.
    const bool fReady = pssl && SSL_set_fd(pssl.get(), hSocket.Get()) == 1 &&
                        (IsIpLiteral(url.strHost) || SSL_set_tlsext_host_name(pssl.get(), url.strHost.c_str()) == 1) &&
                        SSL_set1_host(pssl.get(), url.strHost.c_str()) == 1;
    if (fReady)
        ArmEverySocketRead(SSL_get_rbio(pssl.get()));
    if (!fReady || SSL_connect(pssl.get()) != 1) {
        LogTlsFailure(pssl.get(), url.strHost);
        return error("Nostr: TLS handshake with %s failed", url.strHost.c_str());
    }
    fTlsUsable = true;
    return true;
}

void CWebSocket::ArmEverySocketRead(bio_st* pbio)
{
    // OpenSSL reads the socket as often as a record needs, the handshake's
    // included: arming the limit once per SSL_read, or not at all in
    // SSL_connect, would let a relay trickle one record for hours. Writes
    // likewise, against a relay that drains its side slowly.
    BIO_set_callback_arg(pbio, reinterpret_cast<char*>(this));
    BIO_set_callback_ex(pbio, [](BIO* p, int nOper, const char*, size_t, int, long, int nRet, size_t*) -> long {
        if (nOper != BIO_CB_READ && nOper != BIO_CB_WRITE)
            return nRet;
        if (reinterpret_cast<CWebSocket*>(BIO_get_callback_arg(p))->ArmLimit(nOper == BIO_CB_WRITE))
            return nRet;
        errno = ETIMEDOUT;
        return -1;
    });
}

bool CWebSocket::Handshake(const CRelayUrl& url)
{
    const std::string strRequest = "GET " + url.strPath + " HTTP/1.1\r\nHost: " + url.strHost +
                                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                                   NewHandshakeKey() + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!WriteN(strRequest.data(), strRequest.size()))
        return error("Nostr: handshake request to %s failed", url.strHost.c_str());
    // Byte by byte: the first frame may follow the blank line in the same
    // segment, and must stay unread.
    std::string strAnswer;
    while (strAnswer.size() < WS_MAX_HANDSHAKE_BYTES) {
        char ch = 0;
        if (!ReadN(&ch, 1))
            return error("Nostr: no handshake response from %s", url.strHost.c_str());
        strAnswer += ch;
        if (EndsWithBlankLine(strAnswer))
            break;
    }
    if (!EndsWithBlankLine(strAnswer))
        return error("Nostr: handshake headers too large from %s", url.strHost.c_str());
    if (!IsUpgradeAnswer(strAnswer))
        return error("Nostr: handshake refused by %s", url.strHost.c_str());
    return true;
}

void CWebSocket::SetDeadline(std::chrono::steady_clock::time_point tDeadlineIn)
{
    tDeadline = tDeadlineIn;
    fDeadline = true;
}

void CWebSocket::ClearDeadline()
{
    fDeadline = false;
    if (hSocket.Get() != INVALID_SOCKET)
        SetSocketTimeouts(hSocket.Get(), static_cast<int64_t>(nIoSeconds) * 1000);
}

long CWebSocket::MillisecondsLeft() const
{
    if (!fDeadline)
        return -1;
    const long nLeft = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - std::chrono::steady_clock::now()).count());
    return std::max(nLeft, 0L);
}

bool CWebSocket::ArmLimit(bool fSend)
{
    const long nLeft = MillisecondsLeft();
    if (nLeft < 0)
        return true;
    if (nLeft == 0)
        return false;
    // The per-call time-out, or what is left of the deadline if that is less.
    const long nLimit = std::min(nLeft, 1000L * nIoSeconds);
    return fSend ? SetSocketSendTimeout(hSocket.Get(), nLimit) : SetSocketReceiveTimeout(hSocket.Get(), nLimit);
}

bool CWebSocket::ReadN(void* pv, size_t n)
{
    // Each socket read is armed with what is left of the deadline, so bytes
    // (or pings) trickled just inside the per-read time-out cannot stretch
    // an exchange past it; under TLS the socket's BIO does the arming, and
    // the check here covers what OpenSSL serves from a record it holds.
    if (!pssl)
        return ReadExactly(hSocket.Get(), pv, n, [this] { return ArmLimit(false); });
    fTlsUsable = fTlsUsable && TlsTransferN(pssl.get(), static_cast<unsigned char*>(pv), n,
                                            [this](SSL* p, unsigned char* pch, int k) {
                                                return MillisecondsLeft() != 0 ? SSL_read(p, pch, k) : -1;
                                            });
    return fTlsUsable;
}

bool CWebSocket::WriteN(const void* pv, size_t n)
{
    // Armed like the reads: the answers to a record full of pings cannot
    // keep the exchange going past its deadline either.
    if (!pssl)
        return WriteExactly(hSocket.Get(), pv, n, [this] { return ArmLimit(true); });
    fTlsUsable = fTlsUsable && TlsTransferN(pssl.get(), static_cast<const unsigned char*>(pv), n,
                                            [this](SSL* p, const unsigned char* pch, int k) {
                                                return MillisecondsLeft() != 0 ? SSL_write(p, pch, k) : -1;
                                            });
    return fTlsUsable;
}

bool CWebSocket::WriteFrame(unsigned char chOpcodeByte, const unsigned char* pch, size_t n)
{
    if (hSocket.Get() == INVALID_SOCKET)
        return false;
    std::vector<unsigned char> vchFrame;
    vchFrame.reserve(14 + n);
    vchFrame.push_back(chOpcodeByte);
    if (n < 126) {
        vchFrame.push_back(static_cast<unsigned char>(n) | WS_MASK_BIT);
    } else if (n <= 0xffff) {
        vchFrame.push_back(126 | WS_MASK_BIT);
        vchFrame.push_back(static_cast<unsigned char>(n >> 8));
        vchFrame.push_back(static_cast<unsigned char>(n));
    } else {
        vchFrame.push_back(127 | WS_MASK_BIT);
        for (int nShift = 56; nShift >= 0; nShift -= 8)
            vchFrame.push_back(static_cast<unsigned char>(static_cast<uint64_t>(n) >> nShift));
    }
    unsigned char vchMask[4];
    GetRandBytes(vchMask, sizeof(vchMask));
    vchFrame.insert(vchFrame.end(), vchMask, vchMask + 4);
    const size_t nPayloadAt = vchFrame.size();
    vchFrame.insert(vchFrame.end(), pch, pch + n);
    Unmask(vchFrame.data() + nPayloadAt, n, vchMask);
    return WriteN(vchFrame.data(), vchFrame.size());
}

bool CWebSocket::SendText(const std::string& strText)
{
    return WriteFrame(WS_FIN | WS_OP_TEXT, reinterpret_cast<const unsigned char*>(strText.data()), strText.size());
}

bool CWebSocket::AnswerPing(const std::string& strPayload)
{
    return WriteFrame(WS_FIN | WS_OP_PONG, reinterpret_cast<const unsigned char*>(strPayload.data()), strPayload.size());
}

struct CWebSocket::CFrameHeader {
    unsigned char chOpcode = 0;
    bool fFinal = false;
    uint64_t nLength = 0;
    bool fMasked = false;
    unsigned char vchMask[4] = {};
};

bool CWebSocket::ReadFrameHeader(CFrameHeader& header)
{
    unsigned char vch[2];
    if (!ReadN(vch, 2))
        return false;
    header.fFinal = (vch[0] & WS_FIN) != 0;
    header.chOpcode = vch[0] & 0x0f;
    header.fMasked = (vch[1] & WS_MASK_BIT) != 0;
    header.nLength = vch[1] & 0x7f;
    if ((vch[0] & WS_RSV_BITS) != 0 || !IsKnownOpcode(header.chOpcode))
        return error("Nostr: reserved frame bits or opcode from %s", strHost.c_str());
    if (header.nLength == 126 || header.nLength == 127) {
        const size_t nBytes = header.nLength == 126 ? 2 : 8;
        unsigned char vchLen[8];
        if (!ReadN(vchLen, nBytes))
            return false;
        header.nLength = 0;
        for (size_t i = 0; i < nBytes; i++)
            header.nLength = (header.nLength << 8) | vchLen[i];
    }
    return !header.fMasked || ReadN(header.vchMask, 4);
}

bool CWebSocket::ReadPayload(const CFrameHeader& header, unsigned char* pch)
{
    const size_t n = static_cast<size_t>(header.nLength);
    if (!ReadN(pch, n))
        return false;
    if (header.fMasked)
        Unmask(pch, n, header.vchMask);
    return true;
}

bool CWebSocket::HandleControlFrame(const CFrameHeader& header)
{
    // Control frames are small and whole, so a ping can be answered with
    // the same length form and a relay cannot split one across a message.
    if (!header.fFinal || header.nLength > WS_MAX_CONTROL_PAYLOAD)
        return error("Nostr: malformed control frame from %s", strHost.c_str());
    std::string strPayload(static_cast<size_t>(header.nLength), '\0');
    if (!ReadPayload(header, reinterpret_cast<unsigned char*>(strPayload.data())))
        return false;
    if (header.chOpcode == WS_OP_CLOSE)
        return false;
    return header.chOpcode != WS_OP_PING || AnswerPing(strPayload);
}

bool CWebSocket::ReadMessage(std::string& strText)
{
    bool fInMessage = false;
    while (true) {
        CFrameHeader header;
        if (!ReadFrameHeader(header))
            return false;
        if (header.chOpcode >= WS_OP_CLOSE) {
            if (!HandleControlFrame(header))
                return false;
            continue;
        }
        // A continuation needs a message to continue, and a new message
        // may not start inside another.
        if ((header.chOpcode == WS_OP_CONTINUATION) != fInMessage)
            return error("Nostr: out-of-order message fragment from %s", strHost.c_str());
        // Both bounds before any memory is taken for the payload.
        if (header.nLength > WS_MAX_FRAME_64)
            return error("Nostr: frame of %llu bytes from %s is too large",
                         static_cast<unsigned long long>(header.nLength), strHost.c_str());
        if (strText.size() + header.nLength > WS_MAX_MESSAGE)
            return error("Nostr: message over %zu bytes from %s", WS_MAX_MESSAGE, strHost.c_str());
        const size_t nOld = strText.size();
        strText.resize(nOld + static_cast<size_t>(header.nLength));
        if (!ReadPayload(header, reinterpret_cast<unsigned char*>(&strText[nOld])))
            return false;
        if (header.fFinal)
            return true;
        fInMessage = true;
    }
}

bool CWebSocket::RecvText(std::string& strText)
{
    strText.clear();
    if (hSocket.Get() == INVALID_SOCKET || !ReadMessage(strText)) {
        strText.clear();
        return false;
    }
    return true;
}
