// The texts of the line protocol and the line buffer, byte for byte, with
// the malformed input a participant or a pool may send.

#include <gtest/gtest.h>

#include <string>

#include "core/bignum.h"
#include "pool/stratum.h"

TEST(Stratum, JobIdsNoncesAndSessionIds)
{
    EXPECT_EQ(StratumJobId(1), "01000000");
    EXPECT_EQ(StratumJobId(2), "02000000");
    // Numbers go out as four bytes, least significant first, so 0x12345678 is sent as 78 56 34 12.
    // The nonce parser below reads the same order back.
    EXPECT_EQ(StratumJobId(0x12345678), "78563412");
    EXPECT_EQ(StratumNonceHex(1), "01000000");
    EXPECT_EQ(StratumNonceHex(0xffffffff), "ffffffff");
    EXPECT_EQ(StratumSessionId(7), "07000000");

    struct NonceCase {
        const char* pszText;
        bool fValid;
        uint32_t nNonce;
    };
    const NonceCase vCases[] = {
        {"01000000", true, 1},
        {"78563412", true, 0x12345678},
        {"FFFFFFFF", true, 0xffffffff},
        {"01000000ab", true, 1},      // only the first four bytes count
        {"zz000000", true, 0},        // other characters count as 0
        {"0100000", false, 0},        // three bytes and a half
        {"", false, 0},
    };
    for (const NonceCase& c : vCases) {
        SCOPED_TRACE(c.pszText);
        // 99 is not the expected nonce of any case, so a parser that returns true without storing
        // a value is noticed. After a failure the value is not checked.
        uint32_t nNonce = 99;
        EXPECT_EQ(ParseStratumNonce(c.pszText, nNonce), c.fValid);
        if (c.fValid) {
            EXPECT_EQ(nNonce, c.nNonce);
        }
    }
    // Digits are taken in pairs: 0a, Ff, then x1, where x counts as 0 and gives 0x01. The g left
    // without a partner is dropped, and for the same reason a single digit gives no bytes.
    EXPECT_EQ(StratumHexBytes("0aFfx1g"), (std::vector<unsigned char>{0x0a, 0xff, 0x01}));
    EXPECT_TRUE(StratumHexBytes("7").empty());
}

TEST(Stratum, TargetsAreSentLeastSignificantByteFirst)
{
    const uint256 hashLimit = ((CBigNum(1) << 244) - CBigNum(1)).getuint256();
    // 244 one bits are 30 full bytes, or 60 digits of f, then a half-filled byte 0f and an empty
    // 00 at the most significant end.
    EXPECT_EQ(StratumTargetHex(hashLimit), std::string(60, 'f') + "0f00");
    EXPECT_EQ(StratumHexBytes(StratumTargetHex(hashLimit)),
              std::vector<unsigned char>(hashLimit.begin(), hashLimit.begin() + 32));
}

TEST(Stratum, LinesHaveTheirMembersInKeyOrder)
{
    EXPECT_EQ(StratumReplyLine(7, nullptr, true), "{\"error\":null,\"id\":7,\"result\":true}\n");
    EXPECT_EQ(StratumReplyLine("abc", "stale job", false), "{\"error\":\"stale job\",\"id\":\"abc\",\"result\":false}\n");
    // The id goes back in the type it came in, be it number, text or object, and the keys inside
    // an object are sorted too.
    EXPECT_EQ(StratumReplyLine(nlohmann::json::object({{"b", 1}, {"a", 2}}), "unknown method", nullptr),
              "{\"error\":\"unknown method\",\"id\":{\"a\":2,\"b\":1},\"result\":null}\n");
    // An id that is not UTF-8 still makes a line.
    EXPECT_EQ(StratumReplyLine(std::string("\xff"), nullptr, true), "{\"error\":null,\"id\":\"\xef\xbf\xbd\",\"result\":true}\n");
    // The difficulty keeps its decimal point, 1.0 and not 1, and the null id marks a message that
    // expects no reply.
    EXPECT_EQ(StratumSetDifficultyLine(1.0), "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[1.0]}\n");
    EXPECT_EQ(StratumRequestLine(3, "mining.submit", {"addr", "01000000", "2a000000"}),
              "{\"id\":3,\"method\":\"mining.submit\",\"params\":[\"addr\",\"01000000\",\"2a000000\"]}\n");

    std::array<unsigned char, 80> vchHeader{};
    vchHeader[0] = 1;
    // Byte 76 starts the header's last four bytes. In hex it stands at character 152, which is
    // where the check below looks.
    vchHeader[76] = 1;
    uint256 hashPrev;
    // Few low bytes show the byte order: the previous hash is sent most significant byte first and
    // ends in abcdef, while the target goes the other way, so 0x0102 begins with 0201.
    hashPrev = 0xabcdef;
    uint256 hashTarget;
    hashTarget = 0x0102;
    const std::string strLine = StratumNotifyLine("01000000", vchHeader, hashPrev, hashTarget, true);
    const nlohmann::json j = nlohmann::json::parse(strLine);
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // prefix, including the first header byte.
    EXPECT_EQ(strLine.rfind("{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"01000000\",\"01", 0), 0u);
    EXPECT_EQ(j["params"][1].get<std::string>().size(), 160u);
    EXPECT_EQ(j["params"][1].get<std::string>().substr(152, 8), "01000000");
    EXPECT_EQ(j["params"][2], std::string(58, '0') + "abcdef");
    EXPECT_EQ(j["params"][3], "0201" + std::string(60, '0'));
    EXPECT_EQ(j["params"][4], true);
}

TEST(Stratum, LineBufferSplitsAndBoundsLines)
{
    CStratumLineBuffer buffer;
    std::string strLine;
    EXPECT_FALSE(buffer.NextLine(strLine));
    // One read holds two full lines, a blank one and the start of a fourth. The carriage return is
    // stripped, the blank line comes out as an empty string, and the unfinished piece waits for
    // the next read.
    const std::string strIn = "{\"id\":1}\r\n{\"id\":2}\n\n{\"id\"";
    ASSERT_TRUE(buffer.Append(strIn.data(), strIn.size()));
    for (const char* pszExpected : {"{\"id\":1}", "{\"id\":2}", ""}) {
        ASSERT_TRUE(buffer.NextLine(strLine));
        EXPECT_EQ(strLine, pszExpected);
    }
    EXPECT_FALSE(buffer.HasLine());
    ASSERT_TRUE(buffer.Append(":3}\n", 4));
    ASSERT_TRUE(buffer.NextLine(strLine));
    EXPECT_EQ(strLine, "{\"id\":3}");

    // A line of exactly the limit fits; one byte more without its line
    // feed ends the connection, and nothing of it stays.
    const std::string strLong(STRATUM_MAX_LINE, 'x');
    // The buffer is empty here, so the whole limit is available to this line.
    ASSERT_TRUE(buffer.Append(strLong.data(), strLong.size()));
    EXPECT_FALSE(buffer.Append("y", 1));
    EXPECT_FALSE(buffer.HasLine());
    // 70,000 bytes in reads of the usual size overflow before the end.
    CStratumLineBuffer endless;
    const std::string strPiece(STRATUM_READ_PIECE, 'z');
    size_t nSent = 0;
    bool fOk = true;
    while (fOk && nSent < 70000) {
        fOk = endless.Append(strPiece.data(), strPiece.size());
        nSent += strPiece.size();
    }
    EXPECT_FALSE(fOk);
    // The count includes the piece that was refused, so the refusal has to come with the first
    // piece that passes the limit.
    EXPECT_LE(nSent, STRATUM_MAX_LINE + STRATUM_READ_PIECE);
}
