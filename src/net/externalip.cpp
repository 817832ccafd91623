#include "net/externalip.h"

#include <cassert>
#include <chrono>
#include <exception>

#include "compat/netio.h"
#include "compat/sockaccount.h"
#include "core/format.h"
#include "core/log.h"
#include "core/netaddress.h"
#include "core/settings.h"
#include "net/node.h"
#include "wallet/walletdb.h"

namespace {

// The accounting site of every socket the probe opens ("external-ip probe").
const int SOCK_SITE_EXTERNAL_IP = 0;
// recv() piece size: replies are tiny, and a small piece keeps the overshoot
// past ECHO_MAX_REPLY small.
const size_t ECHO_RECV_PIECE = 255;

// The body of a reply with trailing line feeds, carriage returns and spaces
// dropped; false when no blank line ends the headers.
bool EchoReplyBody(const std::string& strReply, std::string& strBody)
{
    size_t nStart = strReply.find("\r\n\r\n");
    if (nStart != std::string::npos) {
        nStart += 4;
    } else {
        nStart = strReply.find("\n\n");
        if (nStart == std::string::npos)
            return false;
        nStart += 2;
    }
    strBody = strReply.substr(nStart);
    size_t nLast = strBody.find_last_not_of("\n\r ");
    strBody.erase(nLast == std::string::npos ? 0 : nLast + 1);
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one decimal octet (no sign, no blank, no leading zero: a leading
// zero would mean octal to inet_addr) at str[nPos]; advances nPos.
bool ReadOctet(const std::string& str, size_t& nPos, unsigned int& nOctet)
{
    const size_t nStart = nPos;
    nOctet = 0;
    while (nPos < str.size() && IsDigit(str[nPos]) && nPos - nStart < 3)
        nOctet = nOctet * 10 + static_cast<unsigned int>(str[nPos++] - '0');
    if (nPos == nStart || (nPos - nStart > 1 && str[nStart] == '0'))
        return false;
    return nOctet <= 255;
}

// "A.B.C.D" or "A.B.C.D:PORT" to the address in network byte order. A
// hand-written reader rather than "%u.%u.%u.%u:%u": scanf's %u skips blanks,
// takes signs and is undefined on overflow, and the text comes from a third
// party.
bool ParseDottedAddress(const std::string& strText, unsigned int& ip)
{
    size_t nPos = 0;
    unsigned int nHost = 0;
    for (int i = 0; i < 4; i++) {
        if (i > 0 && (nPos >= strText.size() || strText[nPos++] != '.'))
            return false;
        unsigned int nOctet = 0;
        if (!ReadOctet(strText, nPos, nOctet))
            return false;
        nHost = (nHost << 8) | nOctet;
    }
    if (nPos < strText.size()) {
        // The port is dropped, but it must be digits: whatever follows the
        // address ends up in the log.
        if (strText[nPos] != ':' || nPos + 1 == strText.size())
            return false;
        for (size_t i = nPos + 1; i < strText.size(); i++)
            if (!IsDigit(strText[i]))
                return false;
    }
    if (nHost == 0)
        return false;
    ip = htonl(nHost);
    return true;
}

// One service's whole reply. False when the host does not resolve, or the
// socket cannot be made, set up, connected or written (the reason is logged
// under "net"); a reply cut short by an error or time-out is still returned.
bool AskEchoService(const CEchoService& service, int nTimeoutMs, std::string& strReply)
{
    const char* pszHost = service.strHost.c_str();
    // A service that accepts and then stalls must not hold the probe: both
    // time-outs also bound the connect.
    CConnectOptions options;
    options.nFamily = AF_INET;
    options.nTimeoutMs = nTimeoutMs;
    options.nSockSite = SOCK_SITE_EXTERNAL_IP;
    CConnectFailure failure;
    CSocketHandle sock(ConnectToHost(service.strHost, service.strPort, options, &failure));
    if (sock.Get() == INVALID_SOCKET) {
        switch (failure.step) {
        case ConnectStep::Resolve:
            LogPrintCategory("net", "GetMyExternalIP() : %s does not resolve (%d)\n", pszHost, failure.nError);
            break;
        case ConnectStep::Socket:
            LogPrintCategory("net", "GetMyExternalIP() : socket failed (%d)\n", failure.nError);
            break;
        case ConnectStep::Timeouts:
            LogPrintCategory("net", "GetMyExternalIP() : setting time-outs failed (%d)\n", failure.nError);
            break;
        case ConnectStep::Connect:
            LogPrintCategory("net", "GetMyExternalIP() : connecting to %s failed (%d)\n", pszHost, failure.nError);
            break;
        }
        return false;
    }

    const std::string strRequest =
        "GET " + service.strPath + " HTTP/1.0\r\nHost: " + service.strHost + "\r\nConnection: close\r\n\r\n";
    if (!WriteExactly(sock.Get(), strRequest.data(), strRequest.size())) {
        LogPrintCategory("net", "GetMyExternalIP() : sending to %s failed (%d)\n", pszHost, WSAGetLastError());
        return false;
    }

    // One span for the whole reply: a service that trickles a byte inside
    // every receive time-out could otherwise hold the probe for hours.
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    strReply.clear();
    char pchPiece[ECHO_RECV_PIECE];
    while (strReply.size() <= ECHO_MAX_REPLY) {
        const ssize_t n = ReceiveBefore(sock.Get(), pchPiece, sizeof(pchPiece), tDeadline);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEINTR)
            continue;
        if (n <= 0)
            break;
        strReply.append(pchPiece, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

const std::vector<CEchoService>& EchoServices()
{
    // Long-lived services that answer a plain GET over port 80 with nothing
    // but the caller's IPv4 address.
    static const std::vector<CEchoService> vServices = {
        {"checkip.amazonaws.com", "80", "/"},
        {"api.ipify.org", "80", "/"},
        {"ipv4.icanhazip.com", "80", "/"},
        {"ipecho.net", "80", "/plain"},
    };
    return vServices;
}

bool ParseEchoReply(const std::string& strReply, unsigned int& ip)
{
    std::string strBody;
    if (!EchoReplyBody(strReply, strBody) || strBody.size() >= ECHO_MAX_BODY)
        return false;
    return ParseDottedAddress(strBody, ip);
}

bool GetMyExternalIP(unsigned int& ip, const std::vector<CEchoService>& vServices, int nTimeoutMs)
{
    assert(nTimeoutMs > 0); // a zero time-out would mean none: a stalled service would hang the probe
    for (const CEchoService& service : vServices) {
        if (fShutdown)
            break;
        std::string strReply;
        if (!AskEchoService(service, nTimeoutMs, strReply))
            continue;
        unsigned int ipFound = 0;
        std::string strBody;
        if (!ParseEchoReply(strReply, ipFound) || !EchoReplyBody(strReply, strBody)) {
            LogPrintCategory("net", "GetMyExternalIP() : %s gave no address (%u bytes)\n",
                             service.strHost.c_str(), static_cast<unsigned int>(strReply.size()));
            continue;
        }
        OutputDebugStringF("GetMyExternalIP() via %s: %s\n", service.strHost.c_str(), strBody.c_str());
        ip = ipFound;
        return true;
    }
    return error("GetMyExternalIP() : all services failed");
}

bool GetMyExternalIP(unsigned int& ip)
{
    return GetMyExternalIP(ip, EchoServices());
}

bool UpdateExternalAddress(CAddress& addrLocal, const std::vector<CEchoService>& vServices, int nTimeoutMs)
{
    unsigned int ip = addrLocal.ip;
    if (!GetMyExternalIP(ip, vServices, nTimeoutMs))
        return false;
    if (fShutdown)
        return false;

    CAddress addrFound;
    {
        std::lock_guard<CMutex> lock(cs_addrLocalHost);
        addrLocal.ip = ip;
        addrIncoming = addrLocal;
        addrFound = addrLocal;
    }
    bool fWritten = false;
    std::string strWhy = "write failed";
    try {
        fWritten = CWalletDB("r+").WriteSetting(SETTING_ADDR_INCOMING, addrFound);
    } catch (const std::exception& e) {
        strWhy = e.what();
    }
    const unsigned char* pch = reinterpret_cast<const unsigned char*>(&addrFound.ip);
    OutputDebugStringF("External IP updated: %u.%u.%u.%u\n", pch[0], pch[1], pch[2], pch[3]);
    if (!fWritten)
        return error("UpdateExternalAddress() : saving addrIncoming to wallet.dat: %s", strWhy.c_str());
    return true;
}

void ThreadGetMyExternalIP(CAddress& addrLocal)
{
    try {
        UpdateExternalAddress(addrLocal, EchoServices());
    } catch (const std::exception& e) {
        PrintException(&e, "ThreadGetMyExternalIP()");
    } catch (...) {
        PrintException(nullptr, "ThreadGetMyExternalIP()");
    }
}
