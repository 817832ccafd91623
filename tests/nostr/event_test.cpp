// Signed events: the id is the hash of exactly the text a relay's
// JSON.stringify makes of the commitment, the signature verifies under the
// identity key, and text that cannot be signed that way is refused.

#include <gtest/gtest.h>

#include <cstdio>
#include <openssl/sha.h>
#include <string>
#include <vector>

#include "common/tempdir.h"
#include "nostr/event.h"
#include "nostr/nostrkey.h"
#include "transport/address.h"
#include "transport/schnorr.h"

namespace {

// The tests follow an event from text to signature: EventCommitment turns the fields into one JSON
// array, SHA-256 of that text is the id, and BuildSignedEvent signs the id with a CNostrKey. A
// single differing byte in the commitment changes the id, so escaping is compared byte for byte
// first and then checked by a separate program. A CNostrKey must have been through Init before it
// can sign. Refusal shows as an empty commitment or a false return.
const std::string PUBKEY(64, 'a');

TEST(NostrEvent, CommitmentEscapesAsJsonStringify)
{
    struct Case {
        const char* pszWhat;
        std::string strContent;
        std::string strExpected;  // the content as it stands in the commitment
    };
    // Only the quote, the backslash and the five named controls gain a backslash; the other
    // characters here, U+2028 and DEL included, stand as their raw UTF-8 bytes.
    const std::vector<Case> vCases = {
        {"plain", "hello", "\"hello\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"the five named controls", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {"slash and DEL stay", "/\x7f", "\"/\x7f\""},
        {"e acute as UTF-8", "\xc3\xa9", "\"\xc3\xa9\""},
        {"line separator U+2028 raw", "\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
        {"emoji raw", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"largest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
        {"empty", "", "\"\""},
    };
    for (const Case& test : vCases) {
        // The expected text has no spaces between members, and the tag list becomes an array of
        // arrays, [["d","x"]].
        const std::string str = EventCommitment(PUBKEY, 1700000000, 1, {{"d", "x"}}, test.strContent);
        EXPECT_EQ(str, "[0,\"" + PUBKEY + "\",1700000000,1,[[\"d\",\"x\"]]," + test.strExpected + "]")
            << test.pszWhat;
    }
}

TEST(NostrEvent, TextThatCannotBeSignedIsRefused)
{
    // The overlong forms both decode to the slash, 0x2F, which has a one-byte form. ED A0 80 would
    // be U+D800, and F4 90 80 80 is U+110000, one past the largest code point accepted above. The
    // NUL needs the counted constructor, since a plain literal would end at it.
    const std::vector<std::pair<const char*, std::string>> vBad = {
        {"control U+0001", std::string("a\x01", 2)},
        {"control U+001F", "\x1f"},
        {"NUL", std::string(1, '\0')},
        {"truncated sequence", "\xc3"},
        {"stray continuation byte", "\x80"},
        {"overlong slash", "\xc0\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf"},
        {"surrogate half", "\xed\xa0\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80"},
        {"0xFF byte", "\xff"},
    };
    for (const auto& bad : vBad) {
        EXPECT_FALSE(IsEventText(bad.second)) << bad.first;
        // An empty result cannot be mistaken for a commitment, which starts with "[0," even when
        // the content is empty. Content and tags are tried apart, as bad text in either must
        // refuse the whole event.
        EXPECT_EQ(EventCommitment(PUBKEY, 1, 1, {}, bad.second), "") << bad.first << " in the content";
        EXPECT_EQ(EventCommitment(PUBKEY, 1, 1, {{"d", bad.second}}, "ok"), "") << bad.first << " in a tag";
    }
}

TEST(NostrEvent, SignedEventVerifies)
{
    CTempDir dir;
    CNostrKey key;
    ASSERT_TRUE(key.Init(dir.Path()));
    nlohmann::json event;
    const NostrTags vTags = {{"d", MRW_DESC_DTAG}, {"t", "mrw"}};
    ASSERT_TRUE(BuildSignedEvent(key, NOSTR_KIND_DESCRIPTOR, vTags, "{\"v\":2}", event));

    EXPECT_EQ(event["pubkey"], HexEncode(key.vchIdentityPublic, 32));
    EXPECT_EQ(event["kind"], NOSTR_KIND_DESCRIPTOR);
    EXPECT_EQ(event["tags"], nlohmann::json(vTags));
    EXPECT_EQ(event["content"], "{\"v\":2}");
    // The time is chosen inside BuildSignedEvent, so it is read back from the event; a clock read
    // here could be a second later and give another id.
    const std::string strCommitment = EventCommitment(event["pubkey"], event["created_at"].get<int64_t>(),
                                                      NOSTR_KIND_DESCRIPTOR, vTags, "{\"v\":2}");
    unsigned char vchId[32];
    SHA256(reinterpret_cast<const unsigned char*>(strCommitment.data()), strCommitment.size(), vchId);
    EXPECT_EQ(event["id"], HexEncode(vchId, 32));
    unsigned char vchSig[64];
    ASSERT_TRUE(HexDecode(event["sig"].get<std::string>(), vchSig, 64));
    // The signature covers the 32 raw bytes of the id, not its hex text.
    EXPECT_TRUE(SchnorrVerify32(key.Context(), key.vchIdentityPublic, vchId, vchSig));
    // Members come out in alphabetical order.
    const std::string strText = event.dump();
    // nlohmann::json keeps object members in a sorted map. This order concerns only the dumped
    // event; the commitment is an array with fixed positions.
    EXPECT_LT(strText.find("\"content\""), strText.find("\"created_at\""));
    EXPECT_LT(strText.find("\"pubkey\""), strText.find("\"sig\""));

    // Fresh auxiliary randomness: the same event signed twice differs.
    nlohmann::json again;
    ASSERT_TRUE(BuildSignedEvent(key, NOSTR_KIND_DESCRIPTOR, vTags, "{\"v\":2}", again));
    // If the second turned over between the two calls, the ids differ and so would the signatures,
    // which would say nothing about the randomness.
    if (again["created_at"] == event["created_at"]) {
        EXPECT_NE(again["sig"], event["sig"]);
    }

    // A recognisable value goes in, so a failed call that wrote a partial event would be noticed.
    nlohmann::json untouched = "unchanged";
    EXPECT_FALSE(BuildSignedEvent(key, 1, {}, "bad\x01", untouched));
    EXPECT_EQ(untouched, "unchanged");
    // Never initialised, so even valid text must be refused.
    CNostrKey notReady;
    EXPECT_FALSE(BuildSignedEvent(notReady, 1, {}, "ok", untouched));
}

// Every event we sign, with every kind of text the escaping table covers,
// passes an independent client's id and signature checks.
TEST(NostrEvent, IndependentClientAcceptsOurEvents)
{
    CTempDir dir;
    CNostrKey key;
    ASSERT_TRUE(key.Init(dir.Path()));
    const std::vector<std::string> vContents = {"plain", "a\"b\\c", "\b\t\n\f\r", "/\x7f", "\xc3\xa9",
                                                "\xe2\x80\xa8\xe2\x80\xa9", "\xf0\x9f\x98\x80", "", "{\"v\":2}"};
    const std::string strInput = dir.File("events.jsonl");
    {
        std::string strLines;
        for (const std::string& strContent : vContents) {
            nlohmann::json event;
            // The same text goes into a tag and into the content, so the escaping of both is
            // checked.
            ASSERT_TRUE(BuildSignedEvent(key, NOSTR_KIND_DESCRIPTOR, {{"d", MRW_DESC_DTAG}, {"x", strContent}},
                                         strContent, event));
            // dump escapes line breaks inside strings, so an event stays on one line even for the
            // content that holds "\n" and "\r".
            strLines += event.dump() + "\n";
        }
        FILE* file = fopen(strInput.c_str(), "wb");
        ASSERT_TRUE(file);
        fwrite(strLines.data(), 1, strLines.size(), file);
        fclose(file);
    }
    const std::string strCommand =
        std::string(MARROWIN_NODE) + " " + MARROWIN_NOSTR_TOOLS_DIR + "/verify-event.mjs < " + strInput;
    FILE* pipe = popen(strCommand.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string strOut;
    char buf[4096];
    // The output is read to its end before pclose, which waits for the program; a program still
    // writing to a full pipe would otherwise never finish.
    while (size_t n = fread(buf, 1, sizeof(buf), pipe))
        strOut.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << strOut;
    std::string strExpected;
    // One "ok" line is expected for each event, nine in all, so a skipped event fails as well as a
    // rejected one.
    for (size_t i = 0; i < vContents.size(); i++)
        strExpected += "ok\n";
    EXPECT_EQ(strOut, strExpected);
}

} // namespace
