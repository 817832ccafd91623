// A scripted relay for WebSocket client tests: a thread with a listening
// socket on 127.0.0.1 (port chosen by the system) that accepts a fixed
// number of connections, optionally over TLS, and hands each to the test's
// script, which reads the request and writes exactly the bytes it wants.
// Every wait is bounded, so a client that misbehaves fails the test instead
// of hanging it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include "common/logwatch.h"
#include "common/tempdir.h"
#include "core/handle.h"

using SslCtxPtr = std::unique_ptr<SSL_CTX, FreeWith<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, FreeWith<SSL_free>>;

// One frame as the client sent it.
struct CClientFrame {
    unsigned char chFirst = 0;  // final bit and opcode
    unsigned char chSecond = 0; // mask bit and 7-bit length
    size_t nLengthBytes = 0;    // extended length bytes: 0, 2 or 8
    std::string strMask;        // the 4 mask bytes, empty when unmasked
    std::string strPayload;     // unmasked
};

// The server side of one accepted connection, as the script sees it.
class CScriptedPeer
{
public:
    CScriptedPeer(int fdIn, SSL* psslIn) : fd(fdIn), pssl(psslIn) {}

    // The HTTP request up to and including its blank line; empty when it
    // did not come (at most 16 KiB are read).
    std::string ReadRequest();
    bool Write(const std::string& str);
    bool ReadExact(void* pv, size_t n);
    bool ReadFrame(CClientFrame& frame);
    // Whether the client closed (or the read failed) within nMs.
    bool ClosedWithin(int nMs);
    // Whether nothing at all arrives within nMs (no close either).
    bool QuietFor(int nMs);
    // Writes strRaw straight to the socket, below any TLS, one byte every
    // nGapMs, until all went, a write failed or nForMs have passed.
    void Trickle(const std::string& strRaw, int nGapMs, int nForMs);
    // Writes str (through TLS when the connection has it) while reading
    // and dropping, straight from the socket, at most nDrainBytes every
    // nDrainGapMs until the client closes or nForMs have passed: a relay
    // that drains what the client sends slowly.
    bool WriteWhileDrainingSlowly(const std::string& str, size_t nDrainBytes, int nDrainGapMs, int nForMs);

private:
    int fd;
    SSL* pssl;
};

// A server certificate and its key, in PEM files.
struct CServerCert {
    std::string strCertFile;
    std::string strKeyFile;
};

class CScriptedServer
{
public:
    using Script = std::function<void(CScriptedPeer&)>;

    // Listens at once; serves nConnections one after the other with fnScript,
    // over TLS with pCert when given.
    explicit CScriptedServer(Script fnScript, int nConnections = 1, const CServerCert* pCert = nullptr);
    // Waits for the serving thread (bounded by its own time-outs).
    ~CScriptedServer();
    CScriptedServer(const CScriptedServer&) = delete;
    CScriptedServer& operator=(const CScriptedServer&) = delete;

    int Port() const { return nPort; }
    // Connections accepted so far (TCP level, before any TLS handshake).
    int Accepted() const { return nAccepted; }
    // TLS handshakes that completed.
    int TlsAccepted() const { return nTlsAccepted; }
    // Server name the last TLS client asked for; empty when none.
    std::string LastServerName() const;
    void Join();

private:
    void Serve(Script fnScript, int nConnections);
    void ServeOne(int fdConn, const Script& fnScript);

    int fdListen = -1;
    int nPort = 0;
    SslCtxPtr pctx;
    std::atomic<int> nAccepted{0};
    std::atomic<int> nTlsAccepted{0};
    mutable std::mutex cs_strServerName;
    std::string strServerName; // guarded by cs_strServerName
    std::thread thread;
};

// The usual successful opening answer.
extern const char WS_ANSWER_101[];

// A server frame with the shortest length form, or the form forced by
// nLengthBytes (0, 2 or 8); masked with a fixed key when fMask.
std::string ServerFrame(unsigned char chFirst, const std::string& strPayload, int nLengthBytes = -1, bool fMask = false);
// Only the header of a frame with an 8-byte length.
std::string ServerFrameHeader64(unsigned char chFirst, uint64_t nLength);

// Throw-away CA and server certificates, made with the openssl command.
class CTestPki
{
public:
    CTestPki();
    // False when the openssl command failed (the test is then skipped).
    bool Ready() const { return fReady; }
    std::string CaFile() const;
    // A certificate for strSubjectAltName ("DNS:localhost,IP:127.0.0.1"),
    // signed by the CA; empty files when it failed.
    CServerCert Issue(const std::string& strName, const std::string& strSubjectAltName);

private:
    bool Run(const std::string& strCommand);

    CTempDir dir;
    bool fReady = false;
};

