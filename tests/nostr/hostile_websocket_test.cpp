// The WebSocket client against relays that answer badly: odd handshakes,
// frames that break the protocol or the limits, relays that stop talking.
// Each case names the bytes the relay sends and what the client must do.

#include <gtest/gtest.h>

#include <chrono>

#include "nostr/websocket.h"
#include "scriptedserver.h"

namespace {

std::string UrlOf(const CScriptedServer& server)
{
    return "ws://127.0.0.1:" + std::to_string(server.Port()) + "/";
}

// A 101 answer padded with one header to exactly nBytes.
std::string AnswerOfSize(size_t nBytes)
{
    // The fixed head is 41 bytes and the closing blank line adds 4, so 8192 bytes need 8147
    // letters of padding. An nBytes below 45 would wrap the unsigned subtraction.
    const std::string strHead = "HTTP/1.1 101 Switching Protocols\r\nX-Pad: ";
    return strHead + std::string(nBytes - strHead.size() - 4, 'a') + "\r\n\r\n";
}

// One relay answer and its outcome. pszLog is searched for only when fAccepted is false, so
// accepted rows leave it empty.
struct HandshakeCase {
    const char* pszName;
    std::string strAnswer;
    bool fAccepted;
    const char* pszLog;
};

std::vector<HandshakeCase> HandshakeCases()
{
    return {
        {"101 whatever the headers say", "HTTP/1.1 101 Other\r\nConnection: close\r\nSec-WebSocket-Accept: wrong\r\n\r\n", true, ""},
        {"status 200", "HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false,
         "Nostr: handshake refused by 127.0.0.1"},
        {"101 only inside a header", "HTTP/1.1 403 Forbidden\r\nX-Note: 101 \r\n\r\n", false,
         "Nostr: handshake refused by 127.0.0.1"},
        {"headers of exactly 8192 bytes", AnswerOfSize(WS_MAX_HANDSHAKE_BYTES), true, ""},
        {"headers of 8193 bytes", AnswerOfSize(WS_MAX_HANDSHAKE_BYTES + 1), false,
         "Nostr: handshake headers too large from 127.0.0.1"},
        {"closed inside the headers", "HTTP/1.1 101 Switching Protocols\r\nUpgr", false,
         "Nostr: no handshake response from 127.0.0.1"},
        {"closed without a byte", "", false, "Nostr: no handshake response from 127.0.0.1"},
    };
}

} // namespace

TEST(HostileWebSocket, HandshakeAnswers)
{
    for (const HandshakeCase& c : HandshakeCases()) {
        SCOPED_TRACE(c.pszName);
        // An accepted answer is followed by a frame, which must arrive whole.
        CScriptedServer server([&](CScriptedPeer& peer) {
            peer.ReadRequest();
            // Answer and frame go out in one write, so the client may read the start of the frame
            // together with the headers. Bytes past the blank line must be kept for RecvText.
            peer.Write(c.strAnswer + (c.fAccepted ? ServerFrame(0x81, "after") : ""));
            // Only an accepted connection is held open. For the others the script ends at once,
            // which gives the two "closed" rows their end of stream instead of a silence.
            if (c.fAccepted)
                peer.ClosedWithin(5000);
        });
        CLogWatch log;
        CWebSocket ws;
        ASSERT_EQ(ws.Connect(UrlOf(server), 5), c.fAccepted);
        EXPECT_EQ(ws.IsConnected(), c.fAccepted);
        if (c.fAccepted) {
            std::string strText;
            EXPECT_TRUE(ws.RecvText(strText));
            EXPECT_EQ(strText, "after");
        } else {
            EXPECT_NE(log.Text().find(c.pszLog), std::string::npos) << log.Text();
        }
        ws.Close();
    }
}

TEST(HostileWebSocket, SilentRelayEndsTheHandshakeAndReadsWithinTheTimeOut)
{
    for (const bool fAnswer : {false, true}) {
        SCOPED_TRACE(fAnswer ? "silent after the answer" : "silent before the answer");
        CScriptedServer server([&](CScriptedPeer& peer) {
            peer.ReadRequest();
            if (fAnswer)
                peer.Write(WS_ANSWER_101);
            peer.ClosedWithin(8000);
        });
        CLogWatch log;
        CWebSocket ws;
        const auto tStart = std::chrono::steady_clock::now();
        // The 1 s given here must bound the handshake and also the later RecvText, which takes no
        // time-out of its own.
        bool fDone = ws.Connect(UrlOf(server), 1);
        ASSERT_EQ(fDone, fAnswer);
        if (fAnswer) {
            std::string strText;
            EXPECT_FALSE(ws.RecvText(strText));
        } else {
            EXPECT_NE(log.Text().find("Nostr: no handshake response from 127.0.0.1"), std::string::npos);
        }
        // A bound on liveness, not speed: without the time-out the call
        // would wait for the relay's own 8 s limit.
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(6));
        ws.Close();
    }
}

namespace {

// Builds a final ping frame (0x80 final bit plus opcode 9). Passing 2 as nLengthBytes forces the
// 2-byte length form even for a payload that would fit the short one.
std::string Ping(const std::string& strPayload, int nLengthBytes = -1)
{
    return ServerFrame(0x89, strPayload, nLengthBytes);
}

// One run of relay frames after a good handshake. Rows with fMessage false have an empty
// strMessage, because RecvText must also clear its output when it fails. An empty pszLog means the
// log is not checked.
struct RecvCase {
    const char* pszName;
    std::string strFrames;
    bool fMessage;
    std::string strMessage;
    // The pong the client must send; none expected when empty.
    std::string strPong;
    const char* pszLog;
};

// In a frame's first byte 0x80 marks the final fragment, 0x70 the reserved bits and the low four
// bits the opcode. So 0x01 opens a fragmented text, 0x00 continues it, 0x80 ends it, 0x83 uses
// reserved opcode 3, and 0xC1 is a final text frame with reserved bit 0x40 set.
std::vector<RecvCase> RecvCases()
{
    // 125 bytes is the largest payload the protocol allows a control frame; the 126-byte row is
    // one past it.
    const std::string strBig(125, 'p');
    // The two oversized rows send a header alone, so the refusal must come from the announced
    // length: 0x100001 is 1048577, one over the limit, and 2^64-1 would turn negative in a signed
    // type. The last two rows stop early: one announces 5 bytes and sends 2, the other announces
    // an 8-byte length and sends 2 of it. Their explicit size keeps the zero bytes, and the split
    // literal stops "ab" from being read as more hex digits.
    return {
        {"three fragments", ServerFrame(0x01, "hel") + ServerFrame(0x00, "lo ") + ServerFrame(0x80, "world"), true,
         "hello world", "", ""},
        {"ping inside a fragmented message",
         ServerFrame(0x01, "hel") + Ping("are you there") + ServerFrame(0x80, "lo"), true, "hello", "are you there", ""},
        {"125-byte ping", Ping(strBig) + ServerFrame(0x81, "x"), true, "x", strBig, ""},
        {"pong skipped", ServerFrame(0x8A, "zz") + ServerFrame(0x81, "after"), true, "after", "", ""},
        {"masked relay frame", ServerFrame(0x81, "masked", -1, true), true, "masked", "", ""},
        {"text with the 2-byte form", ServerFrame(0x81, std::string(300, 't')), true, std::string(300, 't'), "", ""},
        {"64-bit length of exactly 1 MiB", ServerFrame(0x81, std::string(WS_MAX_FRAME_64, 'm'), 8), true,
         std::string(WS_MAX_FRAME_64, 'm'), "", ""},
        {"126-byte ping", Ping(std::string(126, 'p')) + ServerFrame(0x81, "x"), false, "", "",
         "Nostr: malformed control frame from 127.0.0.1"},
        {"ping in the 2-byte form", Ping("short", 2) + ServerFrame(0x81, "x"), true, "x", "short", ""},
        {"ping without the final bit", ServerFrame(0x09, "abc") + ServerFrame(0x81, "x"), false, "", "",
         "Nostr: malformed control frame"},
        {"close frame", ServerFrame(0x88, "") + ServerFrame(0x81, "x"), false, "", "", ""},
        {"close inside a fragmented message", ServerFrame(0x01, "a") + ServerFrame(0x88, "\x03\xe8"), false, "", "",
         ""},
        {"reserved opcode", ServerFrame(0x83, "x"), false, "", "", "Nostr: reserved frame bits or opcode"},
        {"reserved bit", ServerFrame(0xC1, "x"), false, "", "", "Nostr: reserved frame bits or opcode"},
        {"continuation with no message", ServerFrame(0x80, "x"), false, "", "", "Nostr: out-of-order message fragment"},
        {"new message inside another", ServerFrame(0x01, "a") + ServerFrame(0x81, "b"), false, "", "",
         "Nostr: out-of-order message fragment"},
        {"64-bit length 0x100001", ServerFrameHeader64(0x81, WS_MAX_FRAME_64 + 1), false, "", "",
         "Nostr: frame of 1048577 bytes from 127.0.0.1 is too large"},
        {"64-bit length 2^64-1", ServerFrameHeader64(0x81, ~0ULL), false, "", "",
         "Nostr: frame of 18446744073709551615 bytes"},
        {"stream ends inside a payload", std::string("\x81\x05" "ab", 4), false, "", "", ""},
        {"stream ends inside a length", std::string("\x81\x7f\x00\x00", 4), false, "", "", ""},
    };
}

} // namespace

TEST(HostileWebSocket, RecvTextFrames)
{
    for (const RecvCase& c : RecvCases()) {
        SCOPED_TRACE(c.pszName);
        // Filled in by the relay's script, so both variables are declared before the server that
        // refers to them.
        CClientFrame pong;
        bool fPong = false;
        CScriptedServer server([&](CScriptedPeer& peer) {
            peer.ReadRequest();
            peer.Write(WS_ANSWER_101 + c.strFrames);
            if (!c.strPong.empty())
                fPong = peer.ReadFrame(pong);
            // Cases cut short end the stream here.
        });
        CLogWatch log;
        CWebSocket ws;
        ASSERT_TRUE(ws.Connect(UrlOf(server), 5));
        // A leftover value shows whether RecvText replaces the string on failure as well as on
        // success.
        std::string strText = "stale";
        EXPECT_EQ(ws.RecvText(strText), c.fMessage);
        EXPECT_EQ(strText, c.strMessage);
        // Waits for the relay's script to finish; before that, pong and fPong may still be being
        // written.
        server.Join();
        if (!c.strPong.empty()) {
            ASSERT_TRUE(fPong);
            EXPECT_EQ(pong.chFirst, 0x8A);
            // A client must mask every frame it sends, pongs included, with a 4-byte key.
            EXPECT_EQ(pong.strMask.size(), 4u);
            EXPECT_EQ(pong.strPayload, c.strPong);
        }
        if (*c.pszLog) {
            EXPECT_NE(log.Text().find(c.pszLog), std::string::npos) << log.Text();
        }
        ws.Close();
    }
}

TEST(HostileWebSocket, MessageOverFourMiBIsRefusedBeforeItsPayload)
{
    const std::string strMiB(WS_MAX_FRAME_64, 'f');
    // Four fragments, each exactly at the single-frame limit, add up to 4194304 bytes. Only the
    // limit on the whole message can therefore refuse what follows. None has the final bit, so the
    // message stays open for the row's last frame: an empty one keeps the total, while a 1-byte
    // one would make it 4194305.
    const std::string strFourMiB = ServerFrame(0x01, strMiB, 8) + ServerFrame(0x00, strMiB, 8) +
                                   ServerFrame(0x00, strMiB, 8) + ServerFrame(0x00, strMiB, 8);
    struct SizeCase {
        const char* pszName;
        std::string strFrames;
        bool fMessage;
    };
    const SizeCase vCases[] = {
        {"exactly 4 MiB", strFourMiB + ServerFrame(0x80, ""), true},
        // Only the last frame's header comes: refusing needs no payload.
        {"4 MiB and 1 byte", strFourMiB + std::string("\x80\x01", 2), false},
    };
    for (const SizeCase& c : vCases) {
        SCOPED_TRACE(c.pszName);
        CScriptedServer server([&](CScriptedPeer& peer) {
            peer.ReadRequest();
            peer.Write(WS_ANSWER_101 + c.strFrames);
            // The connection stays open after the last bytes, so a client that waited for the
            // missing payload byte would find no end of stream to stop it. The log line checked
            // below shows that the size was the reason.
            peer.ClosedWithin(5000);
        });
        CLogWatch log;
        CWebSocket ws;
        ASSERT_TRUE(ws.Connect(UrlOf(server), 5));
        std::string strText;
        EXPECT_EQ(ws.RecvText(strText), c.fMessage);
        EXPECT_EQ(strText.size(), c.fMessage ? WS_MAX_MESSAGE : 0u);
        if (!c.fMessage) {
            EXPECT_NE(log.Text().find("Nostr: message over 4194304 bytes from 127.0.0.1"), std::string::npos);
        }
        ws.Close();
    }
}
