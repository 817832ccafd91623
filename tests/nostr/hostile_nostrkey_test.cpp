// The key files against a process that is short of file descriptors, as a
// node under a connection flood may be when it first needs its keys.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "common/tempdir.h"
#include "common/testutil.h"
#include "compat/platform.h"
#include "core/random.h"
#include "nostr/nostrkey.h"
#include "transport/channel.h"

namespace {

// Uses up every file descriptor below a lowered limit while it lives.
class CNoFreeDescriptors
{
public:
    CNoFreeDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &limitOld);
        struct rlimit limitLow = limitOld;
        limitLow.rlim_cur = 256;
        fLowered = setrlimit(RLIMIT_NOFILE, &limitLow) == 0;
        int fd;
        while (fLowered && (fd = dup(STDERR_FILENO)) >= 0)
            vFds.push_back(fd);
    }
    ~CNoFreeDescriptors()
    {
        for (int fd : vFds)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &limitOld);
    }
    bool Exhausted() const { return fLowered && !vFds.empty(); }

private:
    struct rlimit limitOld;
    bool fLowered = false;
    std::vector<int> vFds;
};

} // namespace

// A valid nostr.key that merely cannot be opened for a moment (EMFILE) is
// treated like a damaged one: it is renamed away and a new identity is made,
// so the node silently changes its .mrw name (and, since the new key cannot
// be stored either, changes it again on the next start).
TEST(HostileNostrKey, TransientOpenFailureKeepsTheIdentity)
{
    CTempDir dir;
    unsigned char vchPublic[32];
    {
        CNostrKey key;
        ASSERT_TRUE(key.Init(dir.Path()));
        memcpy(vchPublic, key.vchIdentityPublic, sizeof(vchPublic));
    }
    const std::string strKeyFile = PathJoin(dir.Path(), NOSTR_KEY_FILE);
    const std::string strKeyText = ReadFileText(strKeyFile);
    ASSERT_EQ(strKeyText.size(), 64u);
    // Everything that might open a file on first use is warmed up first.
    unsigned char vchWarm[8];
    GetRandBytes(vchWarm, sizeof(vchWarm));
    ASSERT_TRUE(ChanInit());

    CNostrKey key;
    bool fReady = false;
    {
        CNoFreeDescriptors exhaust;
        ASSERT_TRUE(exhaust.Exhausted());
        fReady = key.Init(dir.Path());
    }
    if (fReady) {
        EXPECT_EQ(memcmp(key.vchIdentityPublic, vchPublic, sizeof(vchPublic)), 0)
            << "the node took a new identity because its key file could not be opened";
    }
    EXPECT_EQ(ReadFileText(strKeyFile), strKeyText) << "the valid key file was moved away";
}
