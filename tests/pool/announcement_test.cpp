// Pool announcements as received: the fallbacks older pools write, what is
// not believed (another author, oversized text, a date ahead), and the
// directory's order, lifetime and bound under a flood.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/strencodings.h"
#include "nostr/seedpolicy.h"
#include "pool/announcement.h"
#include "transport/address.h"

namespace {

// Feeds hand-built events to ParsePoolAnnouncement and CPoolDirectory, passing the current time in
// as a fixed value so that ageing needs no waiting. One key yields both the event's author and the
// address announced, since the parser accepts an announcement only when the two agree. Malformed
// events start as good ones and have a field overwritten or erased. In the directory tests the
// order of calls matters, because each announcement is judged against those already held.
const int64 NOW = 1800000000;

struct CPoolKey {
    unsigned char vch[32];
    // The first four bytes hold n, lowest byte first, and the others are the same for every key,
    // so different numbers give different keys. For n = 1000 the bytes start e8 03 00 00, then 29.
    // The shift is evaluated only for i below 4, so it stays under 32 bits.
    explicit CPoolKey(unsigned int n)
    {
        for (int i = 0; i < 32; i++)
            vch[i] = static_cast<unsigned char>(i < 4 ? n >> (8 * i) : i * 7 + 1);
    }
    // The leading :: is needed: inside the struct the plain name would find this member, not the
    // free function.
    std::string Address() const { return ::Address(vch); }
    std::string Hex() const { return HexEncode(vch, 32); }
};

// An event as the Nostr layer hands it on (its signature already checked).
nlohmann::json Event(const CPoolKey& author, const nlohmann::json& jContent, int64 nCreated)
{
    // dump() makes the content a string holding JSON, not a nested object, so the parser has to
    // parse twice.
    return {{"pubkey", author.Hex()}, {"created_at", nCreated}, {"kind", 38503}, {"content", jContent.dump()}};
}

} // namespace

TEST(PoolAnnouncement, ReadWithFallbacksOrRefused)
{
    const CPoolKey key(1), other(2);
    const std::string strAddr = key.Address();
    MrwPoolAnnouncement read;
    // "address" and "pool_name" stand in for "mrw" and "name" here, and "fee" for "fee_pct". The
    // fields left out are checked below to read as 0.
    ASSERT_TRUE(ParsePoolAnnouncement(Event(key, {{"address", strAddr}, {"pool_name", "N"}, {"fee", 1.5}}, NOW), NOW, read));
    EXPECT_EQ(read.address, strAddr);
    EXPECT_EQ(read.name, "N");
    EXPECT_DOUBLE_EQ(read.feePct, 1.5);
    EXPECT_EQ(read.miners, 0);
    EXPECT_EQ(read.blocks, 0);
    EXPECT_DOUBLE_EQ(read.hashrate, 0);
    EXPECT_EQ(read.updated, NOW);
    // With both fees present, "fee_pct" wins over "fee": 2, not 1.
    ASSERT_TRUE(ParsePoolAnnouncement(Event(key, {{"mrw", strAddr}, {"name", "N"}, {"fee", 1}, {"fee_pct", 2}}, NOW), NOW, read));
    EXPECT_DOUBLE_EQ(read.feePct, 2);

    // A written announcement reads back as it was.
    MrwPoolAnnouncement written{strAddr, "Test", "http://pool.example/", 2.5, 12, 3, 4096.5, NOW};
    nlohmann::json event = Event(key, nullptr, NOW);
    event["content"] = PoolAnnouncementContent(written);
    // The keys come out in alphabetical order, so "blocks" leads whatever order the fields were
    // set in.
    EXPECT_EQ(event["content"].get<std::string>().rfind("{\"blocks\":3,\"dashboard_url\":", 0), 0u);
    ASSERT_TRUE(ParsePoolAnnouncement(event, NOW, read));
    EXPECT_EQ(read.dashboardUrl, written.dashboardUrl);
    EXPECT_EQ(read.miners, 12);
    EXPECT_EQ(read.blocks, 3);
    EXPECT_DOUBLE_EQ(read.hashrate, 4096.5);

    struct Refused {
        const char* pszName;
        nlohmann::json event;
    };
    // Event() can only wrap valid JSON, so the broken contents are put in afterwards as raw text
    // or by erasing the field.
    nlohmann::json arrayContent = Event(key, nullptr, NOW);
    arrayContent["content"] = "[1,2]";
    nlohmann::json notJson = Event(key, nullptr, NOW);
    notJson["content"] = "{\"mrw\":";
    nlohmann::json noContent = Event(key, nullptr, NOW);
    noContent.erase("content");
    // Each event departs from an acceptable one in one respect, so a wrong acceptance points to
    // one check. Limits are passed by exactly one: a character over the cap, a second too far
    // ahead, a second too old. The padded addresses show that the text must match exactly, not
    // merely decode to the right key.
    const std::vector<Refused> vRefused = {
        {"another author", Event(other, {{"mrw", strAddr}, {"name", "N"}}, NOW)},
        {"empty name", Event(key, {{"mrw", strAddr}, {"name", ""}}, NOW)},
        {"no address", Event(key, {{"name", "N"}}, NOW)},
        {"not an address", Event(key, {{"mrw", "pool.mrw"}, {"name", "N"}}, NOW)},
        {"name past its cap", Event(key, {{"mrw", strAddr}, {"name", std::string(MAX_POOL_NAME + 1, 'n')}}, NOW)},
        {"dashboard past its cap",
         Event(key, {{"mrw", strAddr}, {"name", "N"}, {"dashboard_url", std::string(MAX_POOL_DASHBOARD_URL + 1, 'u')}}, NOW)},
        {"dated ahead", Event(key, {{"mrw", strAddr}, {"name", "N"}}, NOW + EVENT_MAX_AHEAD_SECONDS + 1)},
        {"stale on arrival", Event(key, {{"mrw", strAddr}, {"name", "N"}}, NOW - POOL_ANNOUNCEMENT_LIFETIME - 1)},
        {"dated 0", Event(key, {{"mrw", strAddr}, {"name", "N"}}, 0)},
        {"dated before 1970", Event(key, {{"mrw", strAddr}, {"name", "N"}}, -5)},
        {"another spelling of the address", Event(key, {{"mrw", " " + strAddr}, {"name", "N"}}, NOW)},
        {"a long address", Event(key, {{"mrw", strAddr + std::string(1 << 20, ' ')}, {"name", "N"}}, NOW)},
        {"array content", arrayContent},
        {"content not JSON", notJson},
        {"no content", noContent},
    };
    for (const Refused& c : vRefused) {
        SCOPED_TRACE(c.pszName);
        EXPECT_FALSE(ParsePoolAnnouncement(c.event, NOW, read));
    }
    // A date ahead reads as now, and a date past 63 bits is none at all.
    EXPECT_TRUE(ParsePoolAnnouncement(Event(key, {{"mrw", strAddr}, {"name", "N"}}, NOW + EVENT_MAX_AHEAD_SECONDS), NOW, read));
    // The event was dated EVENT_MAX_AHEAD_SECONDS ahead, the furthest still accepted. Storing NOW
    // instead keeps a pool from gaining a longer life or a better place by dating itself forward.
    EXPECT_EQ(read.updated, NOW);
    nlohmann::json huge = Event(key, {{"mrw", strAddr}, {"name", "N"}}, NOW);
    // UINT64_MAX does not fit a signed 64-bit date; a plain cast would turn it into -1.
    huge["created_at"] = UINT64_MAX;
    EXPECT_FALSE(ParsePoolAnnouncement(huge, NOW, read));

    // Numbers out of their range read as 0.
    nlohmann::json wild = Event(key, nullptr, NOW);
    // 1099511627776 is 2^40, too large for 32 bits, and "fast" is no number, so both read as 0.
    // The -5 fits its type and is kept as sent.
    wild["content"] = "{\"mrw\":\"" + strAddr + "\",\"name\":\"N\",\"miners\":1099511627776,\"blocks\":-5,\"hashrate\":\"fast\"}";
    ASSERT_TRUE(ParsePoolAnnouncement(wild, NOW, read));
    EXPECT_EQ(read.miners, 0);
    EXPECT_EQ(read.blocks, -5);
    EXPECT_DOUBLE_EQ(read.hashrate, 0);
}

TEST(PoolDirectory, NewestPerPoolListedWhileFresh)
{
    CPoolDirectory directory;
    const CPoolKey a(1), b(2), c(3), d(4), e(5);
    // The result tells whether the directory took the announcement. The clock stays at NOW, so
    // only nCreated decides its age.
    auto fnAnnounce = [&](const CPoolKey& key, const std::string& strName, int64 nCreated) {
        return directory.HandlePoolAnnouncement(Event(key, {{"mrw", key.Address()}, {"name", strName}}, nCreated), NOW);
    };
    EXPECT_TRUE(fnAnnounce(a, "a1", NOW - 100));
    EXPECT_FALSE(fnAnnounce(a, "older", NOW - 150));
    EXPECT_TRUE(fnAnnounce(a, "a2", NOW - 100)); // as old: replaces
    EXPECT_TRUE(fnAnnounce(b, "b", NOW - 10));
    EXPECT_TRUE(fnAnnounce(c, "c", NOW - 170));
    EXPECT_FALSE(fnAnnounce(d, "d", NOW - 181)); // stale on arrival
    // Without a date: never stale.
    nlohmann::json undated = Event(e, {{"mrw", e.Address()}, {"name", "e"}}, 0);
    // The field has to be erased, because a created_at of 0 is a date and is refused, while a
    // missing one is accepted.
    undated.erase("created_at");
    EXPECT_TRUE(directory.HandlePoolAnnouncement(undated, NOW));

    std::vector<std::string> vNames;
    for (const MrwPoolAnnouncement& announcement : directory.MrwGetPoolAnnouncements(NOW))
        vNames.push_back(announcement.name);
    // Newest first: b is 10 seconds old, a2 100 and c 170, and the undated e comes last.
    EXPECT_EQ(vNames, (std::vector<std::string>{"b", "a2", "c", "e"}));
    // 181 seconds after it was made a pool is forgotten; much later only
    // the undated one is left.
    EXPECT_EQ(directory.MrwGetPoolAnnouncements(NOW + 11).size(), 3u);
    // By now a is 1100 seconds old and b 1010. Eleven seconds after NOW only c had gone, at 170 +
    // 11 = 181.
    EXPECT_EQ(directory.MrwGetPoolAnnouncements(NOW + 1000).size(), 1u);
}

TEST(PoolDirectory, AFloodOfPoolsStaysWithinItsBound)
{
    CPoolDirectory directory;
    // Keys from 1000 up are all different and stay clear of keys 1 and 2 used below. The dates
    // cycle from NOW - 100 to NOW - 51. The result is ignored, since a full directory may refuse
    // some of them.
    for (unsigned int i = 0; i < MAX_DISCOVERED_POOLS + 100; i++) {
        const CPoolKey key(1000 + i);
        directory.HandlePoolAnnouncement(Event(key, {{"mrw", key.Address()}, {"name", "p"}}, NOW - 100 + i % 50), NOW);
    }
    EXPECT_EQ(directory.MrwGetPoolAnnouncements(NOW).size(), MAX_DISCOVERED_POOLS);
    // A pool newer than every one held still gets in; an older one does not.
    const CPoolKey fresh(1), stale(2);
    EXPECT_TRUE(directory.HandlePoolAnnouncement(Event(fresh, {{"mrw", fresh.Address()}, {"name", "f"}}, NOW), NOW));
    // 150 seconds is within the lifetime, so age alone would let it in; it is refused because the
    // directory is full and everything held is newer.
    EXPECT_FALSE(directory.HandlePoolAnnouncement(Event(stale, {{"mrw", stale.Address()}, {"name", "s"}}, NOW - 150), NOW));
    const std::vector<MrwPoolAnnouncement> vListed = directory.MrwGetPoolAnnouncements(NOW);
    // The size has not moved, so the fresh pool took the place of another one.
    EXPECT_EQ(vListed.size(), MAX_DISCOVERED_POOLS);
    EXPECT_EQ(vListed.front().name, "f");
}
