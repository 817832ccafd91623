// The socket accounting: what each site opened, closed, failed to close and
// tagged twice, as the diagnostics report will show it.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "compat/sockaccount.h"

namespace {

SOCKET NewSocket()
{
    SOCKET hSocket = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(hSocket, INVALID_SOCKET);
    return hSocket;
}

// The record is process-wide: tests compare before and after.
CSockSiteCounts Site(int nSite)
{
    return MrwSockAccounting().vSites[nSite];
}

} // namespace

TEST(SockAccounting, OpensAndClosesAreCountedPerSite)
{
    const CSockSiteCounts before = Site(1);
    SOCKET hSocket = MrwSocketTag(NewSocket(), 1);
    EXPECT_EQ(MrwSockAccounting().mapLive.at(hSocket), 1);
    MrwCloseSocket(hSocket);
    const CSockSiteCounts after = Site(1);
    EXPECT_EQ(after.nOpened, before.nOpened + 1);
    EXPECT_EQ(after.nClosed, before.nClosed + 1);
    EXPECT_EQ(after.nCloseFailed, before.nCloseFailed);
    EXPECT_EQ(MrwSockAccounting().mapLive.count(hSocket), 0u);
    EXPECT_STREQ(pszSockSite[1], "listen socket");
    EXPECT_STREQ(pszSockSite[9], "nostr relay");
}

TEST(SockAccounting, OddHandlesAndSitesAreCountedAsTheyShouldBe)
{
    const CSockAccountingSnapshot before = MrwSockAccounting();
    // Nothing to record: an invalid handle, a site out of range.
    EXPECT_EQ(MrwSocketTag(INVALID_SOCKET, 2), INVALID_SOCKET);
    SOCKET hUntagged = NewSocket();
    EXPECT_EQ(MrwSocketTag(hUntagged, 10), hUntagged);
    EXPECT_EQ(MrwSocketTag(hUntagged, -1), hUntagged);
    MrwCloseSocket(INVALID_SOCKET);
    MrwCloseSocket(hUntagged); // closed, but never tagged

    // A handle tagged twice: the first site counts it as reused.
    SOCKET hTwice = NewSocket();
    MrwSocketTag(hTwice, 3);
    MrwSocketTag(hTwice, 4);
    MrwCloseSocket(hTwice);

    // A close that fails is counted with its error under its site.
    const SOCKET hGone = 1 << 20;
    MrwSocketTag(hGone, 5);
    MrwCloseSocket(hGone);

    const CSockAccountingSnapshot after = MrwSockAccounting();
    EXPECT_EQ(after.nCloseUntagged, before.nCloseUntagged + 1);
    EXPECT_EQ(after.vSites[2].nOpened, before.vSites[2].nOpened);
    EXPECT_EQ(after.vSites[3].nReused, before.vSites[3].nReused + 1);
    EXPECT_EQ(after.vSites[3].nClosed, before.vSites[3].nClosed);
    EXPECT_EQ(after.vSites[4].nClosed, before.vSites[4].nClosed + 1);
    EXPECT_EQ(after.vSites[5].nCloseFailed, before.vSites[5].nCloseFailed + 1);
    auto ErrorCount = [](const CSockAccountingSnapshot& snapshot) {
        auto it = snapshot.vSites[5].mapCloseErrors.find(EBADF);
        return it == snapshot.vSites[5].mapCloseErrors.end() ? 0L : it->second;
    };
    EXPECT_EQ(ErrorCount(after), ErrorCount(before) + 1);
}

TEST(SockAccounting, ThreadsTaggingAndClosingTogetherLoseNoCount)
{
    const CSockSiteCounts before = Site(7);
    std::vector<std::thread> vThreads;
    for (int i = 0; i < 4; i++)
        vThreads.emplace_back([] {
            for (int j = 0; j < 200; j++)
                MrwCloseSocket(MrwSocketTag(NewSocket(), 7));
        });
    for (std::thread& thread : vThreads)
        thread.join();
    const CSockSiteCounts after = Site(7);
    EXPECT_EQ(after.nOpened, before.nOpened + 800);
    EXPECT_EQ(after.nClosed, before.nClosed + 800);
    EXPECT_EQ(after.nReused, before.nReused);
}

TEST(SockAccounting, HandleClosesWhatItStillOwns)
{
    const CSockSiteCounts before = Site(2);
    SOCKET hKept = INVALID_SOCKET;
    {
        CSocketHandle owned(MrwSocketTag(NewSocket(), 2));
        CSocketHandle released(MrwSocketTag(NewSocket(), 2));
        CSocketHandle replaced(MrwSocketTag(NewSocket(), 2));
        replaced.Reset(MrwSocketTag(NewSocket(), 2));
        hKept = released.Release();
        EXPECT_EQ(released.Get(), INVALID_SOCKET);
    }
    // Four opened; the released one alone is still live.
    const CSockSiteCounts after = Site(2);
    EXPECT_EQ(after.nOpened, before.nOpened + 4);
    EXPECT_EQ(after.nClosed, before.nClosed + 3);
    EXPECT_EQ(MrwSockAccounting().mapLive.at(hKept), 2);
    MrwCloseSocket(hKept);
}
