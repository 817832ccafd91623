// libFuzzer target: whatever a relay sends once the opening handshake is
// done. The input is the relay's byte stream; the client reads messages
// from it until a read fails. Nothing may crash or hang; a message handed
// over never exceeds the message cap, a failed read leaves no text behind,
// and all the client ever sends back are whole masked pongs within the
// control-frame limit.
//
// The relay's side is a socket pair: a thread writes the input, closes its
// sending side, and reads what the client answers until the client closes.

#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/settings.h"
#include "nostr/websocket.h"

namespace {

// The relay side never holds a read up (its input is all sent, then its
// sending side closed), so these only bound a fault.
const int READ_SECONDS = 1;
const auto EXCHANGE_DEADLINE = std::chrono::seconds(2);

// Whether strSent is a sequence of whole client pongs: final, masked,
// payload at most WS_MAX_CONTROL_PAYLOAD bytes, with the short length form.
bool OnlyPongs(const std::string& strSent)
{
    size_t nAt = 0;
    while (nAt < strSent.size()) {
        if (strSent.size() - nAt < 6)
            return false;
        const unsigned char chFirst = static_cast<unsigned char>(strSent[nAt]);
        const unsigned char chSecond = static_cast<unsigned char>(strSent[nAt + 1]);
        const size_t nLength = chSecond & 0x7f;
        if (chFirst != 0x8a || !(chSecond & 0x80) || nLength > WS_MAX_CONTROL_PAYLOAD)
            return false;
        nAt += 6 + nLength;
    }
    return nAt == strSent.size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char szDir[] = "/tmp/marrowin-fuzz-XXXXXX";
    if (!mkdtemp(szDir))
        abort();
    strSetDataDir = szDir;
    // A line per rejected frame would pile up; nobody reads it here.
    if (symlink("/dev/null", (std::string(szDir) + "/debug.log").c_str()) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int vfd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, vfd) != 0)
        abort();
    const int fdRelay = vfd[1];
    std::string strSent;
    std::thread relay([fdRelay, data, size, &strSent] {
        // Writing and reading at once: a client answering pings while the
        // rest of the input waits must never find both sides blocked.
        size_t nDone = 0;
        bool fShut = false;
        while (true) {
            if (nDone == size && !fShut) {
                shutdown(fdRelay, SHUT_WR);
                fShut = true;
            }
            struct pollfd pfd = {fdRelay, static_cast<short>(POLLIN | (fShut ? 0 : POLLOUT)), 0};
            if (poll(&pfd, 1, -1) < 0)
                break;
            if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                const ssize_t n = recv(fdRelay, buf, sizeof(buf), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    break;
                if (n > 0)
                    strSent.append(buf, static_cast<size_t>(n));
            }
            if (!fShut && (pfd.revents & POLLOUT)) {
                const ssize_t n = send(fdRelay, data + nDone, size - nDone, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN)
                    break;
                if (n > 0)
                    nDone += static_cast<size_t>(n);
            }
        }
        close(fdRelay);
    });

    {
        CWebSocket conn;
        if (!conn.AttachConnected(vfd[0], READ_SECONDS))
            abort();
        conn.SetDeadline(std::chrono::steady_clock::now() + EXCHANGE_DEADLINE);
        std::string strText;
        size_t nMessages = 0;
        while (conn.RecvText(strText)) {
            if (strText.size() > WS_MAX_MESSAGE)
                abort();
            // Each message takes at least a two-byte header.
            if (++nMessages > size / 2)
                abort();
        }
        if (!strText.empty())
            abort();
    }
    relay.join();
    if (!OnlyPongs(strSent))
        abort();
    return 0;
}
