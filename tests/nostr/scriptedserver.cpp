/*
 * Runs a small WebSocket server inside the test process and makes the certificates it needs for
 * TLS. The constructor binds a port and starts one thread, in which Serve() accepts connections in
 * turn and ServeOne() hands each to the script as a CScriptedPeer. The peer reads and writes
 * through TLS when it has an SSL object and on the bare socket otherwise, though a few helpers go
 * to the socket on purpose. The frame builders only produce bytes, so a script can also send
 * frames that break the protocol. The test thread reads counters and server name while the serving
 * thread runs, hence the atomics and the mutex.
 */
#include "scriptedserver.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/testutil.h"
#include "compat/netio.h"
#include "core/log.h"

namespace {

// Long enough for a sanitizer build on a busy machine, short enough that a
// stuck test still ends well inside its limit.
const int SERVER_WAIT_SECONDS = 8;

// Fixed, so the bytes of a masked frame are the same in each run. Servers must not mask their
// frames, so such a frame is one that a client should refuse.
const unsigned char SERVER_MASK[4] = {0x37, 0xfa, 0x21, 0x3d};

} // namespace

const char WS_ANSWER_101[] = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";

// Reads byte by byte so that nothing behind the blank line is taken: a frame sent right after the
// request is still there for ReadFrame().
std::string CScriptedPeer::ReadRequest()
{
    std::string strRequest;
    while (strRequest.size() < 16384) {
        char ch = 0;
        if (!ReadExact(&ch, 1))
            return "";
        strRequest += ch;
        // The size test has to come first, because size() - 4 would wrap around on a shorter
        // string.
        if (strRequest.size() >= 4 && strRequest.compare(strRequest.size() - 4, 4, "\r\n\r\n") == 0)
            return strRequest;
    }
    return "";
}

bool CScriptedPeer::Write(const std::string& str)
{
    if (!pssl)
        return WriteExactly(fd, str.data(), str.size());
    size_t nDone = 0;
    // SSL_write() may take only part of the data, so the loop goes on from nDone. An empty string
    // never reaches it and counts as written.
    while (nDone < str.size()) {
        const int n = SSL_write(pssl, str.data() + nDone, static_cast<int>(str.size() - nDone));
        if (n <= 0)
            return false;
        nDone += static_cast<size_t>(n);
    }
    return true;
}

bool CScriptedPeer::ReadExact(void* pv, size_t n)
{
    if (!pssl)
        return ReadExactly(fd, pv, n);
    unsigned char* pch = static_cast<unsigned char*>(pv);
    // A TLS read returns at most what one record holds, so one frame may need several. With n at 0
    // nothing is read and the result is true.
    while (n > 0) {
        const int nGot = SSL_read(pssl, pch, static_cast<int>(n));
        if (nGot <= 0)
            return false;
        pch += nGot;
        n -= static_cast<size_t>(nGot);
    }
    return true;
}

// Fills the frame step by step, so after a false result some fields may already hold the new
// frame's values and others the old ones.
bool CScriptedPeer::ReadFrame(CClientFrame& frame)
{
    unsigned char vch[2];
    if (!ReadExact(vch, 2))
        return false;
    frame.chFirst = vch[0];
    frame.chSecond = vch[1];
    // The low 7 bits are the length itself up to 125; 126 announces 2 more length bytes and 127
    // announces 8.
    uint64_t nLength = vch[1] & 0x7f;
    frame.nLengthBytes = nLength == 126 ? 2 : nLength == 127 ? 8 : 0;
    if (frame.nLengthBytes > 0) {
        unsigned char vchLen[8];
        if (!ReadExact(vchLen, frame.nLengthBytes))
            return false;
        nLength = 0;
        // The length comes highest byte first: 0x01 0x2c gives 1 * 256 + 44 = 300.
        for (size_t i = 0; i < frame.nLengthBytes; i++)
            nLength = (nLength << 8) | vchLen[i];
    }
    unsigned char vchMask[4] = {};
    if ((vch[1] & 0x80) && !ReadExact(vchMask, 4))
        return false;
    frame.strMask = (vch[1] & 0x80) ? std::string(reinterpret_cast<const char*>(vchMask), 4) : "";
    // Checked before the payload is allocated, so a header that claims a huge length costs no
    // memory. The limit is 16 MiB. The payload stays unread, so the next bytes on the connection
    // are not a frame header.
    if (nLength > (16u << 20))
        return false;
    frame.strPayload.assign(static_cast<size_t>(nLength), '\0');
    if (!ReadExact(frame.strPayload.data(), frame.strPayload.size()))
        return false;
    // For an unmasked frame vchMask is all zero and the XOR changes nothing, so both cases share
    // this loop.
    for (size_t i = 0; i < frame.strPayload.size(); i++)
        frame.strPayload[i] = static_cast<char>(frame.strPayload[i] ^ vchMask[i % 4]);
    return true;
}

bool CScriptedPeer::ClosedWithin(int nMs)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    // Bytes that OpenSSL has already decrypted no longer show in poll(), so they are asked for
    // first; they mean the client sent data and did not close.
    if (pssl && SSL_pending(pssl) > 0)
        return false;
    if (poll(&pfd, 1, nMs) <= 0)
        return false;
    char ch;
    // A readable socket means either data or a close, and only a read tells which. If it was data,
    // one byte is used up and the result is false, even when a close follows behind it.
    return pssl ? SSL_read(pssl, &ch, 1) <= 0 : recv(fd, &ch, 1, 0) <= 0;
}

bool CScriptedPeer::QuietFor(int nMs)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    // poll() returns 0 only when the time ran out. Nothing is read, so whatever did arrive is left
    // for the next read.
    return poll(&pfd, 1, nMs) == 0;
}

void CScriptedPeer::Trickle(const std::string& strRaw, int nGapMs, int nForMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nForMs);
    for (const char ch : strRaw) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the test process. The time is checked before each byte: 50 bytes at a gap of
        // 100 ms need about 5 s, so with nForMs at 2000 only about 20 go out.
        if (std::chrono::steady_clock::now() > tEnd || send(fd, &ch, 1, MSG_NOSIGNAL) != 1)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(nGapMs));
    }
}

bool CScriptedPeer::WriteWhileDrainingSlowly(const std::string& str, size_t nDrainBytes, int nDrainGapMs, int nForMs)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nForMs);
    // Drains on a second thread while the caller writes. It uses the bare socket because one SSL
    // object must not be used by two threads at once. Under TLS the dropped bytes are missing from
    // the stream, so the script cannot read from the client afterwards.
    std::thread drainer([&] {
        std::string strSink(nDrainBytes, '\0');
        while (std::chrono::steady_clock::now() < tEnd) {
            // The client's close shows at once, ahead of what is left to drain.
            struct pollfd pfd = {fd, POLLIN | POLLRDHUP, 0};
            if (poll(&pfd, 1, nDrainGapMs) > 0) {
                if (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR))
                    return;
                // Does not wait, so the thread gets back to checking tEnd; EAGAIN just means there
                // was nothing to take.
                const ssize_t n = recv(fd, &strSink[0], strSink.size(), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(nDrainGapMs));
        }
    });
    const bool fWritten = Write(str);
    // Waits for the drainer even when the write is long done, so the call lasts until the client
    // closes or nForMs have passed.
    drainer.join();
    return fWritten;
}

CScriptedServer::CScriptedServer(Script fnScript, int nConnections, const CServerCert* pCert)
{
    fdListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    // Port 0 in addr lets the system choose, and getsockname() then writes the chosen port back
    // into addr.
    if (fdListen < 0 || bind(fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fdListen, 8) != 0 || getsockname(fdListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
        return;
    if (pCert) {
        pctx.reset(SSL_CTX_new(TLS_server_method()));
        if (!pctx || SSL_CTX_use_certificate_chain_file(pctx.get(), pCert->strCertFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(pctx.get(), pCert->strKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
    }
    // Set only after everything above worked: on a failure Port() stays 0 and no thread runs. The
    // thread starts last because it uses the listening socket and the TLS context.
    nPort = ntohs(addr.sin_port);
    // The script is copied, but what it captures by reference is not. Such variables must be
    // declared before the server, so that they outlive the join in its destructor.
    thread = std::thread([this, fnScript, nConnections] { Serve(fnScript, nConnections); });
}

CScriptedServer::~CScriptedServer()
{
    // The thread may still be polling or accepting on fdListen, so it has to end before the
    // descriptor is closed.
    Join();
    if (fdListen >= 0)
        close(fdListen);
}

void CScriptedServer::Join()
{
    // False when the thread never started or was joined before, so a test may call Join() and
    // leave the destructor to call it again.
    if (thread.joinable())
        thread.join();
}

std::string CScriptedServer::LastServerName() const
{
    std::lock_guard<std::mutex> lock(cs_strServerName);
    return strServerName;
}

void CScriptedServer::Serve(Script fnScript, int nConnections)
{
    for (int i = 0; i < nConnections; i++) {
        struct pollfd pfd = {fdListen, POLLIN, 0};
        // Each connection gets its own 8 s. If none comes, the thread gives up on the remaining
        // ones too.
        if (poll(&pfd, 1, SERVER_WAIT_SECONDS * 1000) <= 0)
            return;
        const int fdConn = accept(fdListen, nullptr, nullptr);
        if (fdConn < 0)
            return;
        // Counted before the script or handshake runs, so an accepted connection shows even when
        // its TLS handshake fails.
        nAccepted++;
        SetSocketTimeouts(fdConn, SERVER_WAIT_SECONDS * 1000);
        ServeOne(fdConn, fnScript);
        // The SSL object is gone by now and did not close the descriptor it was given, so this is
        // the one close. It is also what the client sees when a script simply returns.
        close(fdConn);
    }
}

void CScriptedServer::ServeOne(int fdConn, const Script& fnScript)
{
    if (!pctx) {
        CScriptedPeer peer(fdConn, nullptr);
        fnScript(peer);
        return;
    }
    SslPtr pssl(SSL_new(pctx.get()));
    if (!pssl || SSL_set_fd(pssl.get(), fdConn) != 1 || SSL_accept(pssl.get()) != 1)
        return;
    nTlsAccepted++;
    // Null when the client named no server. The text belongs to the SSL object, so it is copied
    // while that still exists.
    const char* pszName = SSL_get_servername(pssl.get(), TLSEXT_NAMETYPE_host_name);
    {
        std::lock_guard<std::mutex> lock(cs_strServerName);
        strServerName = pszName ? pszName : "";
    }
    CScriptedPeer peer(fdConn, pssl.get());
    fnScript(peer);
}

std::string ServerFrame(unsigned char chFirst, const std::string& strPayload, int nLengthBytes, bool fMask)
{
    const size_t n = strPayload.size();
    // A payload of 300 bytes gets the 2-byte form: 126, then 0x01 0x2c. A forced form may be
    // longer than needed, but 0 suits only payloads below 126 bytes.
    if (nLengthBytes < 0)
        nLengthBytes = n < 126 ? 0 : n <= 0xffff ? 2 : 8;
    const unsigned char chMaskBit = fMask ? 0x80 : 0;
    std::string str(1, static_cast<char>(chFirst));
    if (nLengthBytes == 0) {
        str += static_cast<char>(n | chMaskBit);
    } else {
        str += static_cast<char>((nLengthBytes == 2 ? 126 : 127) | chMaskBit);
        // Writes the highest byte first: shifts 8 and 0 for two bytes, 56 down to 0 for eight.
        for (int nShift = (nLengthBytes - 1) * 8; nShift >= 0; nShift -= 8)
            str += static_cast<char>(static_cast<uint64_t>(n) >> nShift);
    }
    if (!fMask)
        return str + strPayload;
    str.append(reinterpret_cast<const char*>(SERVER_MASK), 4);
    for (size_t i = 0; i < n; i++)
        str += static_cast<char>(strPayload[i] ^ SERVER_MASK[i % 4]);
    return str;
}

// Announces nLength without sending any payload, so a test can claim sizes that it could never
// build as a string.
std::string ServerFrameHeader64(unsigned char chFirst, uint64_t nLength)
{
    std::string str(1, static_cast<char>(chFirst));
    str += static_cast<char>(127);
    for (int nShift = 56; nShift >= 0; nShift -= 8)
        str += static_cast<char>(nLength >> nShift);
    return str;
}

CTestPki::CTestPki()
{
    std::ofstream config(dir.File("openssl.cnf"));
    config << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Marrowin test CA\n"
              "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
              "subjectKeyIdentifier = hash\n";
    // Closed before openssl runs, so the whole text is on disk when the command reads it.
    config.close();
    // -nodes leaves the key without a passphrase and the config has prompt = no, so the command
    // never stops to ask.
    fReady = Run("req -x509 -config " + dir.File("openssl.cnf") + " -extensions ca -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " +
                 dir.File("ca.key") + " -out " + CaFile());
}

std::string CTestPki::CaFile() const
{
    return dir.File("ca.pem");
}

// Makes a key and a signing request first, then has the CA sign the request with the extensions
// from the .ext file. strName becomes part of file names and of the command line, so it has to be
// a plain word, and using it twice overwrites the earlier files.
CServerCert CTestPki::Issue(const std::string& strName, const std::string& strSubjectAltName)
{
    CServerCert cert{dir.File(strName + ".pem"), dir.File(strName + ".key")};
    const std::string strExt = dir.File(strName + ".ext");
    std::ofstream ext(strExt);
    ext << "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
           "subjectAltName = " << strSubjectAltName << "\n";
    ext.close();
    const std::string strCsr = dir.File(strName + ".csr");
    const bool fIssued =
        Run("req -new -config " + dir.File("openssl.cnf") + " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + strName +
            " -keyout " + cert.strKeyFile + " -out " + strCsr) &&
        Run("x509 -req -in " + strCsr + " -CA " + CaFile() + " -CAkey " + dir.File("ca.key") +
            " -CAcreateserial -days 2 -extfile " + strExt + " -out " + cert.strCertFile);
    if (!fIssued)
        return CServerCert{};
    return cert;
}

// Each run overwrites openssl.out, so it holds the output of the last command. A missing openssl
// gives a non-zero status as well and so ends as false.
bool CTestPki::Run(const std::string& strCommand)
{
    const std::string strLine = "openssl " + strCommand + " > " + dir.File("openssl.out") + " 2>&1";
    return std::system(strLine.c_str()) == 0;
}

