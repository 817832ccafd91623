/*
 * Tests signing and verifying descriptors, JSON documents that bind a channel key, a meeting node
 * and a creation time to an identity key. The fixture signs one document with a fixed secret, and
 * most tests alter that text, through the JSON value with Edited or directly as a string, and then
 * ask VerifyDescriptor about it under the signer's key. Signing reports a refusal as an empty
 * string, and verifying as false with the caller's Descriptor unchanged. Members outside the
 * signed set may be added freely, which the depth and length tests use to shape documents that
 * still carry a valid signature.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <secp256k1.h>

#include "core/handle.h"
#include "transport/address.h"
#include "transport/descriptor.h"
#include "transport/schnorr.h"

using json = nlohmann::json;

namespace {

using SecpCtxPtr = std::unique_ptr<secp256k1_context, FreeWith<secp256k1_context_destroy>>;

// 64 lower-case hex characters, the only form of enc that SignDescriptor accepts.
const std::string strEnc = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string strMeetingNode = "127.0.0.1:8434";
const uint64_t nCreated = 1700000000;

// Holds two key pairs and one signed document, built anew for each test. A failed ASSERT in SetUp
// keeps the test body from running on a missing context or an empty document.
class DescriptorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ctx);
        secret.fill(0x11);
        secretOther.fill(0x22);
        ASSERT_TRUE(SchnorrPublicKey(ctx.get(), secret.data(), key.data()));
        ASSERT_TRUE(SchnorrPublicKey(ctx.get(), secretOther.data(), keyOther.data()));
        strSigned = SignDescriptor(ctx.get(), secret.data(), strEnc, strMeetingNode, nCreated);
        ASSERT_FALSE(strSigned.empty());
    }

    bool Verify(const std::string& str) const
    {
        Descriptor out;
        return VerifyDescriptor(ctx.get(), str, key.data(), out);
    }

    // The signed document with one change made through the JSON value.
    std::string Edited(const std::function<void(json&)>& edit) const
    {
        // nlohmann's default object keeps its keys sorted and dump() writes no white space, so an
        // edit that changes nothing gives back strSigned exactly. Differences therefore come from
        // the edit alone.
        json doc = json::parse(strSigned);
        edit(doc);
        return doc.dump();
    }

    // Created by the member initialiser, before SetUp runs, which is why SetUp can test it first.
    SecpCtxPtr ctx{secp256k1_context_create(SECP256K1_CONTEXT_NONE)};
    std::array<unsigned char, 32> secret, secretOther, key, keyOther;
    std::string strSigned;
};

} // namespace

TEST_F(DescriptorTest, DigestKnownAnswer)
{
    // Fixed inputs for a fixed digest. The key bytes 0 to 31 and the eight different bytes of the
    // creation time would expose a changed byte order, which a repeated value could hide.
    std::array<unsigned char, 32> keyCounting;
    for (size_t i = 0; i < 32; i++)
        keyCounting[i] = static_cast<unsigned char>(i);
    std::string strHexAb;
    for (int i = 0; i < 32; i++)
        strHexAb += "ab";
    unsigned char vchDigest[32];
    DescriptorDigest(keyCounting.data(), strHexAb, "127.0.0.1:8434", 0x0102030405060708ULL, vchDigest);
    EXPECT_EQ(HexEncode(vchDigest, 32), "d20a425ac55e0f837e2af5fb6c8690a476566d9f30618500c6b9cfdedb992746");
}

TEST_F(DescriptorTest, SignedTextIsCompactInKeyOrderAndDeterministic)
{
    unsigned char vchDigest[32];
    DescriptorDigest(key.data(), strEnc, strMeetingNode, nCreated, vchDigest);
    unsigned char vchSig[64];
    // Signing the same digest here with a null fourth argument must give the very signature that
    // SignDescriptor embeds, so signing cannot depend on fresh randomness.
    ASSERT_TRUE(SchnorrSign32(ctx.get(), secret.data(), vchDigest, nullptr, vchSig));
    // The members stand in alphabetical order and without spaces; v is a number, while the keys
    // and the signature are hex strings.
    const std::string strExpected = "{\"created\":1700000000,\"enc\":\"" + strEnc + "\",\"meeting_node\":\"" +
                                    strMeetingNode + "\",\"pubkey\":\"" + HexEncode(key.data(), 32) +
                                    "\",\"sig\":\"" + HexEncode(vchSig, 64) + "\",\"v\":2}";
    EXPECT_EQ(strSigned, strExpected);
    EXPECT_EQ(SignDescriptor(ctx.get(), secret.data(), strEnc, strMeetingNode, nCreated), strSigned);
}

TEST_F(DescriptorTest, VerifiedDescriptorCarriesItsFields)
{
    Descriptor out;
    ASSERT_TRUE(VerifyDescriptor(ctx.get(), strSigned, key.data(), out));
    EXPECT_EQ(out.pubkey, key);
    EXPECT_EQ(out.enc, strEnc);
    EXPECT_EQ(out.meeting_node, strMeetingNode);
    EXPECT_EQ(out.created, nCreated);

    // The largest "created" there is, and texts JSON must escape.
    const std::string strOddNode = "host\"with\\quotes\n\xc3\xa9:1";
    const std::string strMax = SignDescriptor(ctx.get(), secret.data(), strEnc, strOddNode, UINT64_MAX);
    ASSERT_TRUE(VerifyDescriptor(ctx.get(), strMax, key.data(), out));
    EXPECT_EQ(out.created, UINT64_MAX);
    EXPECT_EQ(out.meeting_node, strOddNode);

    // Only a channel key's own text is signed: 64 lower-case hex characters.
    for (const std::string& strBadEnc : {std::string("ABCD"), std::string(63, 'a'), std::string(65, 'a'),
                                         std::string(64, 'A'), std::string(63, 'a') + "g"})
        EXPECT_EQ(SignDescriptor(ctx.get(), secret.data(), strBadEnc, strMeetingNode, nCreated), "") << strBadEnc;
}

// One row of the table: make receives the signed text and returns the text to verify, and fValid
// is the expected answer.
struct VerifyCase {
    const char* pszWhat;
    std::function<std::string(const std::string& strSigned)> make;
    bool fValid;
};

TEST_F(DescriptorTest, VerifyTable)
{
    const std::string strOtherSigned = SignDescriptor(ctx.get(), secretOther.data(), strEnc, strMeetingNode, nCreated);
    // Signed over the same enc, node and time but another public key. The key is part of the
    // digest, so this signature does not fit the fixture's document.
    const std::string strOtherSig = json::parse(strOtherSigned)["sig"];
    // The returned function ignores its argument, because Edited starts from the same strSigned.
    // It copies f, as does text with str below, since the parameter is gone by the time the table
    // runs.
    auto edit = [this](std::function<void(json&)> f) { return [this, f](const std::string&) { return Edited(f); }; };
    auto text = [](std::string str) { return [str](const std::string&) { return str; }; };
    // Capitals in pubkey are accepted, unlike in enc, where a change of case must be refused.
    std::string strUpperPubKey = HexEncode(key.data(), 32);
    for (char& c : strUpperPubKey)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

    const VerifyCase vCases[] = {
        {"as signed", [](const std::string& s) { return s; }, true},
        // 1: not JSON
        {"1: empty", text(""), false},
        {"1: syntax error", [](const std::string& s) { return s.substr(0, s.size() - 1) + ",}"; }, false},
        {"1: trailing text", [](const std::string& s) { return s + "x"; }, false},
        {"1: comment", [](const std::string& s) { return "/*c*/" + s; }, false},
        // 2: not an object with every member
        {"2: array", [](const std::string& s) { return "[" + s + "]"; }, false},
        {"2: string", text("\"x\""), false},
        {"2: no pubkey", edit([](json& d) { d.erase("pubkey"); }), false},
        {"2: no enc", edit([](json& d) { d.erase("enc"); }), false},
        {"2: no meeting_node", edit([](json& d) { d.erase("meeting_node"); }), false},
        {"2: no created", edit([](json& d) { d.erase("created"); }), false},
        {"2: no sig", edit([](json& d) { d.erase("sig"); }), false},
        {"2: no v", edit([](json& d) { d.erase("v"); }), true},
        {"2: other v", edit([](json& d) { d["v"] = "three"; }), true},
        {"2: unknown member", edit([](json& d) { d["zz"] = {1, {{"a", nullptr}}}; }), true},
        {"2: white space and other order", [](const std::string& s) { return json::parse(s).dump(2); }, true},
        // 3: member types
        {"3: pubkey a number", edit([](json& d) { d["pubkey"] = 5; }), false},
        {"3: enc a number", edit([](json& d) { d["enc"] = 5; }), false},
        {"3: meeting_node null", edit([](json& d) { d["meeting_node"] = nullptr; }), false},
        {"3: sig an array", edit([](json& d) { d["sig"] = json::array(); }), false},
        {"3: created a string", edit([](json& d) { d["created"] = std::to_string(nCreated); }), false},
        {"3: created negative", edit([](json& d) { d["created"] = -1; }), false},
        {"3: created a fraction", edit([](json& d) { d["created"] = 1700000000.5; }), false},
        {"3: created with exponent", [](const std::string& s) {
             // 17e8 is exactly 1700000000, so only the notation differs. It is replaced in the
             // text because a JSON value would not keep that spelling when dumped.
             std::string t = s;
             return t.replace(t.find("1700000000"), 10, "17e8");
         }, false},
        {"3: created past 2^64", [](const std::string& s) {
             // 2^64 is one more than UINT64_MAX, which the test above accepts, so this is the
             // first value that does not fit.
             std::string t = s;
             return t.replace(t.find("1700000000"), 10, "18446744073709551616");
         }, false},
        // 4: the identity key
        {"4: pubkey 63 characters", edit([](json& d) { d["pubkey"] = d["pubkey"].get<std::string>().substr(1); }), false},
        {"4: pubkey 65 characters", edit([](json& d) { d["pubkey"] = d["pubkey"].get<std::string>() + "0"; }), false},
        {"4: pubkey not hex", edit([](json& d) { d["pubkey"] = "g" + d["pubkey"].get<std::string>().substr(1); }), false},
        {"4: pubkey in capitals", edit([strUpperPubKey](json& d) { d["pubkey"] = strUpperPubKey; }), true},
        {"4: signed by another key", text(strOtherSigned), false},
        // 5: the signature's form
        {"5: sig 127 characters", edit([](json& d) { d["sig"] = d["sig"].get<std::string>().substr(1); }), false},
        {"5: sig 129 characters", edit([](json& d) { d["sig"] = d["sig"].get<std::string>() + "0"; }), false},
        {"5: sig not hex", edit([](json& d) { d["sig"] = "x" + d["sig"].get<std::string>().substr(1); }), false},
        // 6: the signature
        {"6: another key's signature", edit([strOtherSig](json& d) { d["sig"] = strOtherSig; }), false},
        {"6: sig one bit off", edit([](json& d) {
             std::string s = d["sig"];
             // Always changes the last hex digit: '0' becomes '1' and anything else becomes '0'.
             // Length and form stay valid, so the row gets as far as the signature check.
             s[127] = s[127] == '0' ? '1' : '0';
             d["sig"] = s;
         }), false},
        {"6: meeting_node one character", edit([](json& d) { d["meeting_node"] = "127.0.0.1:8435"; }), false},
        {"6: enc one character", edit([](json& d) { d["enc"] = "1" + strEnc.substr(1); }), false},
        {"6: enc hex case", edit([](json& d) {
             // Decodes to the same 32 bytes as before, yet must be refused: it is the text of enc
             // that counts, not its value.
             std::string s = strEnc;
             s[20] = 'A';  // was 'a'
             d["enc"] = s;
         }), false},
        {"6: created one more", edit([](json& d) { d["created"] = nCreated + 1; }), false},
    };
    for (const VerifyCase& c : vCases) {
        SCOPED_TRACE(c.pszWhat);
        const std::string str = c.make(strSigned);
        Descriptor out;
        // Recognisable values to show that a refused document writes nothing, not even the fields
        // that parsed well.
        out.enc = "untouched";
        out.created = 42;
        EXPECT_EQ(VerifyDescriptor(ctx.get(), str, key.data(), out), c.fValid) << str;
        if (!c.fValid) {
            EXPECT_EQ(out.enc, "untouched");
            EXPECT_EQ(out.created, 42u);
            EXPECT_EQ(out.meeting_node, "");
        }
    }
    // The other key's own descriptor is valid under that key.
    Descriptor out;
    // Shows that the row "signed by another key" failed because of the key asked for and not
    // because the document was bad.
    EXPECT_TRUE(VerifyDescriptor(ctx.get(), strOtherSigned, keyOther.data(), out));
}

TEST_F(DescriptorTest, EveryTruncationFails)
{
    // Covers each proper prefix, from the empty text to the one that lacks only the closing brace.
    for (size_t n = 0; n < strSigned.size(); n++)
        EXPECT_FALSE(Verify(strSigned.substr(0, n))) << n;
}

TEST_F(DescriptorTest, NestingBeyondSixteenIsRefused)
{
    // An unknown member nested so that the whole document reaches a depth.
    auto nested = [this](unsigned int nDepth) {
        // Replaces the closing brace with an extra member holding nested arrays. The outer object
        // counts as one level, so nDepth 3 gives "zz":[[]]. nDepth must be at least 1, since 0
        // would wrap around in the unsigned subtraction.
        std::string str = strSigned.substr(0, strSigned.size() - 1) + ",\"zz\":";
        str += std::string(nDepth - 1, '[') + std::string(nDepth - 1, ']') + "}";
        return str;
    };
    EXPECT_TRUE(Verify(nested(MAX_DESCRIPTOR_DEPTH)));
    EXPECT_FALSE(Verify(nested(MAX_DESCRIPTOR_DEPTH + 1)));
    // Neither of these two texts exceeds the length cap, so length is no reason to turn them away.
    // The second is balanced and therefore valid JSON syntax, though not an object.
    EXPECT_FALSE(Verify(std::string(MAX_DESCRIPTOR_TEXT, '[')));
    EXPECT_FALSE(Verify(std::string(MAX_DESCRIPTOR_TEXT / 2, '[') + std::string(MAX_DESCRIPTOR_TEXT / 2, ']')));

    // Brackets inside strings are text, not nesting.
    const std::string strBrackets(40, '[');
    // The node's text ends in a backslash, a quote and four braces, with the first two escaped in
    // the JSON. A depth count that took the escaped quote for the end of the string would wrongly
    // count the braces.
    const std::string str = SignDescriptor(ctx.get(), secret.data(), strEnc, strBrackets + "\\\"{{{{", nCreated);
    ASSERT_FALSE(str.empty());
    EXPECT_TRUE(Verify(str));
}

TEST_F(DescriptorTest, TextLengthIsCapped)
{
    // Padded with an unknown member to exactly the cap, then one past it.
    auto padded = [this](size_t nSize) {
        const std::string strHead = strSigned.substr(0, strSigned.size() - 1) + ",\"zz\":\"";
        // The 2 stands for the closing quote and brace: with a head of 300 characters and nSize
        // 1000, 698 x's are added. nSize must be at least the head plus 2, or the subtraction
        // wraps.
        return strHead + std::string(nSize - strHead.size() - 2, 'x') + "\"}";
    };
    // Checks the helper first, so that the two results below really lie on either side of the cap.
    ASSERT_EQ(padded(MAX_DESCRIPTOR_TEXT).size(), MAX_DESCRIPTOR_TEXT);
    EXPECT_TRUE(Verify(padded(MAX_DESCRIPTOR_TEXT)));
    EXPECT_FALSE(Verify(padded(MAX_DESCRIPTOR_TEXT + 1)));
}

TEST_F(DescriptorTest, SigningRefusesBadSecretsAndText)
{
    // Valid secp256k1 secrets run from 1 to the group order minus 1, so zero and the order are the
    // nearest values outside the range.
    std::array<unsigned char, 32> zero{};
    EXPECT_EQ(SignDescriptor(ctx.get(), zero.data(), strEnc, strMeetingNode, nCreated), "");
    // The group order itself is not a key.
    unsigned char vchOrder[32];
    ASSERT_TRUE(HexDecode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", vchOrder, 32));
    EXPECT_EQ(SignDescriptor(ctx.get(), vchOrder, strEnc, strMeetingNode, nCreated), "");
    // JSON cannot carry bytes that are not UTF-8.
    EXPECT_EQ(SignDescriptor(ctx.get(), secret.data(), strEnc, "host\xff:1", nCreated), "");
}
