// The peer network: messages framed and cut apart again per second, and how
// fast a node syncs blocks from a peer over a real socket through its socket
// and message threads, against the rate at which it accepts the same kind of
// blocks handed to it directly (ProcessEmptyBlocks).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "bench.h"
#include "benchchain.h"
#include "chain/chainload.h"
#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "compat/platform.h"
#include "core/settings.h"
#include "net/handlers.h"
#include "net/message.h"
#include "net/netstart.h"
#include "net/node.h"
#include "net/relay.h"
#include "net/sockethandler.h"

namespace {

// Two benchmarks drive the node's message code. The first joins two CNode objects without sockets:
// it copies one's send buffer into the other's receive buffer and calls ProcessMessages itself.
// The second runs the node's socket and message threads on one end of a socket pair, while
// CBlockServer plays the peer on the benchmark's own thread at the other end. MineBlocks prepares
// the blocks beforehand, and a sync ends once pindexBestAtomic reaches the last height or time
// runs out. The threads must be joined before the nodes and the chain they work on are destroyed.
const int MESSAGES_PER_ROUND = 10000;
// Both the number of blocks mined and the height that ends a sync; the two agree because the
// genesis block has height 0.
const int SYNC_BLOCKS = 150;

std::string Frame(const char* pszCommand, const CDataStream& ssPayload)
{
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    ss << CMessageHeader(pszCommand, static_cast<unsigned int>(ssPayload.size()));
    return ss.str() + ssPayload.str();
}

std::string VersionFrame()
{
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    // The C++ types set the field widths on the wire: the cast makes the third field 8 bytes,
    // where the bare 0 at the end goes out as an int.
    ss << PROTOCOL_VERSION << SERVICE_FULL_NODE << static_cast<int64>(0) << CAddress() << 0;
    return Frame("version", ss);
}

void MessagesFramedAndParsed(benchmark::State& state)
{
    CNode nodeFrom(INVALID_SOCKET, CAddress(), false);
    CNode nodeTo(INVALID_SOCKET, CAddress(), true);
    // Held for the whole benchmark, so the writes to vRecvBuf and the parsing below run under its
    // lock without taking it anew each round.
    std::lock_guard<CCriticalSection> lockRecv(nodeTo.cs_vRecvBuf);
    std::string strVersion = VersionFrame();
    nodeTo.vRecvBuf.write(strVersion.data(), strVersion.size());
    ProcessMessages(&nodeTo);
    std::vector<CInv> vInv(4, CInv(INV_TX, uint256(1)));
    for (auto _ : state) {
        // Without this the second round would hand over 20,000 messages while only 10,000 are
        // counted for it.
        nodeFrom.vSendBuf.clear();
        for (int i = 0; i < MESSAGES_PER_ROUND; i++)
            nodeFrom.PushMessage("ping", vInv);
        nodeTo.vRecvBuf.write(nodeFrom.vSendBuf.data(), nodeFrom.vSendBuf.size());
        ProcessMessages(&nodeTo);
        if (!nodeTo.vRecvBuf.empty())
            state.SkipWithError("messages left unprocessed");
    }
    state.SetItemsProcessed(state.iterations() * MESSAGES_PER_ROUND);
}
BENCHMARK(MessagesFramedAndParsed)->Unit(benchmark::kMillisecond)->Iterations(20);

// A peer that has the blocks: it answers "getblocks" with all of them and
// "getdata" with each block asked for, over its end of a socket pair.
class CBlockServer
{
public:
    CBlockServer(int fdIn, const std::vector<CBlock>& vBlocksIn) : fd(fdIn), vBlocks(vBlocksIn) {}

    // Only fDone ends the loop. The 20 ms poll timeout makes sure it is asked again even when the
    // node sends nothing, so the end of a sync may be noticed up to that much late.
    void ServeUntil(const std::function<bool()>& fDone)
    {
        Send(VersionFrame());
        while (!fDone()) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0)
                continue;
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n <= 0)
                continue;
            strIn.append(buf, n);
            HandleFrames();
        }
    }

private:
    void Send(const std::string& str)
    {
        // send may take only part of the data, so the loop goes on from nSent. This end of the
        // pair is left blocking, so a full socket buffer makes the server wait until the node's
        // socket thread has read some of it.
        for (size_t nSent = 0; nSent < str.size();) {
            ssize_t n = send(fd, str.data() + nSent, str.size() - nSent, MSG_NOSIGNAL);
            if (n > 0)
                nSent += n;
        }
    }
    void HandleFrames()
    {
        while (strIn.size() >= CMessageHeader::HEADER_SIZE) {
            CDataStream ssHeader(strIn.data(), strIn.data() + CMessageHeader::HEADER_SIZE);
            CMessageHeader hdr;
            ssHeader >> hdr;
            // An incomplete frame stays in strIn, header included, and is parsed again after the
            // next recv. If a header announces 500 bytes and 300 have come, nothing is removed
            // yet.
            if (strIn.size() < CMessageHeader::HEADER_SIZE + hdr.nMessageSize)
                return;
            CDataStream ssPayload(strIn.data() + CMessageHeader::HEADER_SIZE,
                                  strIn.data() + CMessageHeader::HEADER_SIZE + hdr.nMessageSize);
            strIn.erase(0, CMessageHeader::HEADER_SIZE + hdr.nMessageSize);
            Answer(hdr.GetCommand(), ssPayload);
        }
    }
    void Answer(const std::string& strCommand, CDataStream& ssPayload)
    {
        // The payload of the request is not read: the answer lists the hashes of all blocks in
        // chain order, whatever the node already has.
        if (strCommand == "getblocks") {
            std::vector<CInv> vInv;
            for (const CBlock& block : vBlocks)
                vInv.emplace_back(INV_BLOCK, block.GetHash());
            CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
            ss << vInv;
            Send(Frame("inv", ss));
        } else if (strCommand == "getdata") {
            std::vector<CInv> vInv;
            ssPayload >> vInv;
            std::string strOut;
            // Blocks go out in the order asked for, and a hash not in vBlocks gets no answer.
            // Asking for all 150 costs 150 * 150 = 22,500 comparisons, which count towards the
            // measured sync time.
            for (const CInv& inv : vInv)
                for (const CBlock& block : vBlocks)
                    if (block.GetHash() == inv.hash) {
                        CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
                        ss << block;
                        strOut += Frame("block", ss);
                    }
            Send(strOut);
        }
    }

    int fd;
    // Only a reference, so the caller's vector must outlive the server.
    const std::vector<CBlock>& vBlocks;
    std::string strIn;
};

std::vector<CBlock> MineBlocks(int nCount)
{
    CBenchChain chain;
    LoadBlockIndex(true);
    std::vector<CBlock> vBlocks;
    for (int i = 0; i < nCount; i++) {
        std::lock_guard<CCriticalSection> lock(cs_main);
        // Each block builds on the current tip, so ProcessBlock must have accepted the one before.
        // It is given a copy, as the original stays in vBlocks for the caller.
        vBlocks.push_back(chain.MakeBlock(pindexBest));
        ProcessBlock(nullptr, std::make_unique<CBlock>(vBlocks.back()));
    }
    return vBlocks;
}

void LoopbackSync(benchmark::State& state)
{
    std::vector<CBlock> vBlocks = MineBlocks(SYNC_BLOCKS);
    for (auto _ : state) {
        // A new chain for each round: a node that still had the last round's blocks would be at
        // the target height before the sync began.
        CBenchChain chain;
        LoadBlockIndex(true);
        InstallNetHandlers();
        ResetHandlerState();
        ResetRelayState();
        fShutdown = false;
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            state.SkipWithError("socketpair failed");
            break;
        }
        SetSocketNonBlocking(fds[0], true);
        AddNode(std::make_unique<CNode>(fds[0], CAddress(0x0100007f, 0x1234), false));

        auto tStart = std::chrono::steady_clock::now();
        std::thread threadSocket([] { ThreadSocketHandler(INVALID_SOCKET); });
        std::thread threadMessages(ThreadMessageHandler);
        CBlockServer server(fds[1], vBlocks);
        auto tLimit = tStart + std::chrono::seconds(600);
        server.ServeUntil([&] {
            // Read through the atomic pointer because this runs on the server's thread, without
            // cs_main, while the message thread moves the tip.
            const CBlockIndex* pindex = pindexBestAtomic.load();
            return (pindex && pindex->nHeight >= SYNC_BLOCKS) || std::chrono::steady_clock::now() > tLimit;
        });
        double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        state.SetIterationTime(dSeconds);
        // Serving also ends at the 600 s limit, so the height tells a finished sync from one that
        // ran out of time.
        if (pindexBestAtomic.load()->nHeight < SYNC_BLOCKS)
            state.SkipWithError("the node did not sync");

        // The flag must be set before the joins, or the threads would not know to stop, and
        // cleared only after both have ended. The nodes are deleted last, when no thread can still
        // be using them.
        fShutdown = true;
        threadSocket.join();
        threadMessages.join();
        fShutdown = false;
        DeleteAllNodes();
        close(fds[1]);
    }
    state.SetItemsProcessed(state.iterations() * SYNC_BLOCKS);
}
BENCHMARK(LoopbackSync)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

const bool fFigures =
    BenchFigure("messages_framed_and_parsed", "MessagesFramedAndParsed", "items_per_second", 1, "per_s") &&
    BenchFigure("loopback_sync_blocks", "LoopbackSync", "items_per_second", 1, "per_s") &&
    BenchRatio("loopback_sync_vs_process_empty", "LoopbackSync", "ProcessEmptyBlocks", "items_per_second", 0.8);

} // namespace
