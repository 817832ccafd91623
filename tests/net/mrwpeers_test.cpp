// Remembered peers and peer exchange on a mock clock: what the file keeps,
// in what order, what a damaged file does, and what exchanged descriptors
// may change.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testutil.h"
#include "compat/platform.h"
#include "core/appdir.h"
#include "core/timedata.h"
#include "net/mrwpeers.h"
#include "net/nettestutil.h"
#include "net/pex.h"
#include "nostr/directory.h"
#include "nostr/nostrkey.h"
#include "transport/address.h"
#include "transport/descriptor.h"
#include "transport/schnorr.h"

namespace {

// Every date in the tests is an offset from this second, so ages come out the same on every run.
const int64 T0 = 1800000000;
const unsigned char ENC[32] = {0xab};

// Each test starts with the clock at T0, no cache file and no active relay, so what one test
// remembered cannot reach the next.
class MrwPeersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMockTime(T0);
        remove(Path().c_str());
        MrwSetActiveRelay("");
    }
    void TearDown() override { SetMockTime(0); }

    static std::string Path() { return PathJoin(GetAppDir(), MRW_PEERS_FILE); }
    // LoadCachedMrwPeers runs here with cs_mrwPeerCache held, while the tests call RememberMrwPeer
    // without it.
    static std::vector<CachedMrwPeer> Load()
    {
        std::lock_guard<CMutex> lock(cs_mrwPeerCache);
        std::vector<CachedMrwPeer> v;
        LoadCachedMrwPeers(v);
        return v;
    }
    // ASSERT_TRUE returns from the function it stands in and so needs a void one; Descriptor
    // returns a string and has to use EXPECT_TRUE.
    static void WriteFile(const std::string& str) { ASSERT_TRUE(WriteFileAtomically(Path(), str, false)); }

    // A descriptor signed by the key of secret byte chSecret.
    static std::string Descriptor(unsigned char chSecret, const std::string& strMeeting, uint64_t nCreated,
                                  std::string* pstrAddr = nullptr)
    {
        EXPECT_TRUE(EnsureNostrKey());
        unsigned char vchSecret[32] = {}, vchKey[32];
        // Only the last byte is set, so chSecret must not be 0, which is no valid secret key. The
        // same byte gives the same key and address again, which lets a test sign two descriptors
        // for one peer.
        vchSecret[31] = chSecret;
        EXPECT_TRUE(SchnorrPublicKey(MrwSecpContext(), vchSecret, vchKey));
        if (pstrAddr)
            *pstrAddr = Address(vchKey);
        return SignDescriptor(MrwSecpContext(), vchSecret, std::string(64, 'c'), strMeeting, nCreated);
    }
};

TEST_F(MrwPeersTest, RememberOrdersKeepsAndCaps)
{
    RememberMrwPeer("a.mrw", "r1:8434", ENC, "desc-a");
    SetMockTime(T0 + 10);
    RememberMrwPeer("b.mrw", "r1:8434", ENC, "");
    SetMockTime(T0 + 20);
    // Again, through another relay and without a descriptor: to the front,
    // the old descriptor kept.
    RememberMrwPeer("a.mrw", "r2:8434", ENC, "");
    std::vector<CachedMrwPeer> v = Load();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].addr, "a.mrw");
    EXPECT_EQ(v[0].meeting, "r2:8434");
    EXPECT_EQ(v[0].seen, T0 + 20);
    EXPECT_EQ(v[0].desc, "desc-a");
    EXPECT_EQ(v[0].enc, HexEncode(ENC, 32));
    EXPECT_EQ(v[1].addr, "b.mrw");
    // Written with two-space indentation, without an empty "desc".
    const std::string strText = ReadFileText(Path());
    // nlohmann::json sorts object keys, so an entry with a descriptor opens with "desc". Only
    // b.mrw, which has none, can open with "enc" and match here.
    EXPECT_NE(strText.find("\n  {\n    \"enc\""), std::string::npos) << strText;
    EXPECT_EQ(nlohmann::json::parse(strText)[1].contains("desc"), false);

    // With a.mrw and b.mrw there already, the loop makes 52 peers for 50 places, so those two drop
    // out and p0 ends up last. The clock stands still meanwhile, so the order has to come from the
    // calls and not from the dates.
    for (int i = 0; i < 50; i++)
        RememberMrwPeer("p" + std::to_string(i) + ".mrw", "r:1", ENC, "");
    v = Load();
    ASSERT_EQ(v.size(), 50u);
    EXPECT_EQ(v[0].addr, "p49.mrw");
    EXPECT_EQ(v[49].addr, "p0.mrw") << "the 51st pushed the two oldest out";
}

TEST_F(MrwPeersTest, LoadSkipsOldAndMalformedEntries)
{
    const std::string strEnc(64, 'e');
    nlohmann::json j = nlohmann::json::array();
    j.push_back({{"mrw", "fresh.mrw"}, {"meeting", "r:1"}, {"enc", strEnc}, {"seen", T0 - 3600}});
    // Eight days is 691200 seconds and too old to load, while the hour of the entry above is not.
    j.push_back({{"mrw", "old.mrw"}, {"meeting", "r:1"}, {"enc", strEnc}, {"seen", T0 - 8 * 86400}});
    // From here each entry breaks one thing: no date, no meeting, a number where text belongs, no
    // object at all. Each is dropped by itself and the good entry still loads.
    j.push_back({{"mrw", "unseen.mrw"}, {"meeting", "r:1"}, {"enc", strEnc}});
    j.push_back({{"mrw", "nomeeting.mrw"}, {"enc", strEnc}, {"seen", T0}});
    j.push_back({{"mrw", 7}, {"meeting", "r:1"}, {"enc", strEnc}, {"seen", T0}});
    j.push_back("not an object");
    WriteFile(j.dump());
    const std::vector<CachedMrwPeer> v = Load();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].addr, "fresh.mrw");
}

TEST_F(MrwPeersTest, DamagedFilesStartEmpty)
{
    // The texts fail in different ways: broken syntax, an object where the list belongs, nesting
    // 100000 deep, and a valid empty list that is two bytes longer than MAX_MRW_PEERS_FILE, so
    // that only its size can count against it.
    for (const std::string& strBad : {std::string("{not json"), std::string("{\"mrw\":1}"),
                                      std::string(100000, '[') + std::string(100000, ']'),
                                      "[" + std::string(MAX_MRW_PEERS_FILE, ' ') + "]"}) {
        WriteFile(strBad);
        CLogWatch log;
        EXPECT_TRUE(Load().empty());
        EXPECT_TRUE(log.Has("mrwpeers: cache unreadable, starting empty")) << strBad.substr(0, 20);
        // The next write replaces it.
        RememberMrwPeer("a.mrw", "r:1", ENC, "");
        EXPECT_EQ(Load().size(), 1u);
    }
}

TEST_F(MrwPeersTest, ExchangeTakesFreePlacesAndNewerDescriptorsOnly)
{
    std::string strAddrA, strAddrOwn;
    // Both descriptors come from secret byte 1 and so speak for one address. The newer goes in
    // first, which leaves the older one nothing but its date to be refused for.
    const std::string strOld = Descriptor(1, "old:8434", T0 - 100, &strAddrA);
    const std::string strNew = Descriptor(1, "new:8434", T0 - 50);
    ASSERT_EQ(MrwPexAccept(nullptr, {strNew}), 1);
    EXPECT_EQ(MrwPexAccept(nullptr, {strOld}), 0) << "an older descriptor rolls nothing back";
    std::vector<CachedMrwPeer> v = Load();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].addr, strAddrA);
    EXPECT_EQ(v[0].meeting, "new:8434");
    EXPECT_EQ(v[0].seen, T0 - 50) << "dated by its descriptor, not stamped now";

    // Refused: the own key, a date too far ahead, a forgery, junk.
    unsigned char vchOwn[32], vchSecret[32];
    ASSERT_TRUE(MrwGetIdentity(vchOwn, vchSecret));
    // Signed with the node's real identity secret and dated now, so only whose key it is can
    // refuse it.
    const std::string strOwn =
        SignDescriptor(MrwSecpContext(), g_nostrKey.vchIdentitySecret, std::string(64, 'c'), "me:1", T0);
    std::string strForged = Descriptor(2, "x:1", T0);
    // The change comes after signing and keeps the length, so the text still reads as a descriptor
    // and only the signature gives it away.
    strForged.replace(strForged.find("x:1"), 3, "y:1");
    EXPECT_EQ(MrwPexAccept(nullptr, {strOwn, Descriptor(3, "f:1", T0 + 3600), strForged, "", "[]",
                                     std::string(2000, ' ')}),
              0);

    // A full file takes no hearsay.
    for (int i = 0; i < 50; i++)
        RememberMrwPeer("p" + std::to_string(i) + ".mrw", "r:1", ENC, "");
    // This descriptor is valid and current, so the full file is the only reason left.
    // RememberMrwPeer would have pushed the oldest entry out instead.
    EXPECT_EQ(MrwPexAccept(nullptr, {Descriptor(4, "z:1", T0)}), 0);
    EXPECT_EQ(Load().size(), 50u);
}

TEST_F(MrwPeersTest, ExchangeLooksAtTwentyTexts)
{
    std::vector<std::string> vTexts;
    // Secret bytes 10 to 34 give 25 different peers, all acceptable, and the file has room for 50.
    // Only the limit on texts per call can stop the count at 20.
    for (int i = 0; i < 25; i++)
        vTexts.push_back(Descriptor(static_cast<unsigned char>(10 + i), "r:1", T0));
    EXPECT_EQ(MrwPexAccept(nullptr, vTexts), 20);
    EXPECT_EQ(Load().size(), 20u);
}

TEST_F(MrwPeersTest, CollectOffersOwnThenRemembered)
{
    EXPECT_TRUE(MrwPexCollect(nullptr).empty()) << "no relay active, nothing remembered";
    RememberMrwPeer("a.mrw", "r:1", ENC, "");
    RememberMrwPeer("b.mrw", "r:1", ENC, std::string(1025, 'x'));
    RememberMrwPeer("c.mrw", "r:1", ENC, "desc-c");
    MrwSetActiveRelay("127.0.0.1:8434");
    const std::vector<std::string> v = MrwPexCollect(nullptr);
    // Of four candidates two are offered: the node's own descriptor, now that a relay is active,
    // and that of c.mrw. a.mrw has none, and the 1025 characters of b.mrw are too long to pass on.
    ASSERT_EQ(v.size(), 2u);
    ::Descriptor desc;
    unsigned char vchOwn[32], vchSecret[32];
    ASSERT_TRUE(MrwGetIdentity(vchOwn, vchSecret));
    EXPECT_TRUE(VerifyDescriptor(MrwSecpContext(), v[0], vchOwn, desc));
    EXPECT_EQ(desc.meeting_node, "127.0.0.1:8434");
    EXPECT_EQ(v[1], "desc-c");
    // TearDown resets only the clock, so the relay is cleared here for tests outside this fixture.
    MrwSetActiveRelay("");
}

} // namespace
