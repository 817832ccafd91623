// libFuzzer target: the relay's reading of a connection's opening bytes.
//
// The input is up to four connections' bytes (a length byte before each).
// Each goes to the relay's handler as a connection that then closes its
// sending side, so registrations, joins and junk meet in one waiting table.
// Afterwards every client end closes: the copier threads of any join must
// end, and nothing may crash or touch a closed handle (run under the
// sanitizers).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "transport/relayservice.h"

namespace {

const size_t MAX_CONNECTIONS = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<int> vClientEnds;
    for (size_t nConn = 0; nConn < MAX_CONNECTIONS && size > 0; nConn++) {
        const size_t n = std::min<size_t>(data[0], size - 1);
        data++;
        size--;
        int vfd[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, vfd) != 0)
            abort();
        if (n > 0 && send(vfd[1], data, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
            abort();
        shutdown(vfd[1], SHUT_WR);
        data += n;
        size -= n;
        vClientEnds.push_back(vfd[1]);
        HandleIncoming(vfd[0]);
    }
    for (int fd : vClientEnds)
        close(fd);
    // Drops what the input left parked, as a relay's stop does.
    RvRelayDropParked();
    // Every join's copiers end once their sockets closed.
    for (int i = 0; i < 2000 && RvRelayGetStats().nThreads > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (RvRelayGetStats().nThreads > 0)
        abort();
    return 0;
}
