// The pool's line protocol, shared by the pool and its participants: one
// compact JSON object per line, members in key order; the texts of job ids,
// nonces, headers and targets; and the line buffer both sides read into.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/socket.h"
#include "core/types.h"
#include "core/uint256.h"

// A line that grows past this many bytes ends the connection.
static const size_t STRATUM_MAX_LINE = 65536;
// Bytes taken from the socket per read.
static const size_t STRATUM_READ_PIECE = 4095;
// Lines nested deeper than this are not parsed.
static const unsigned int STRATUM_MAX_NESTING = 20;
// The extra-nonce size the pool advertises on subscription.
static const int STRATUM_EXTRANONCE_SIZE = 4;

// The job number's four bytes, least significant first, in lower-case hex:
// job 1 is "01000000".
std::string StratumJobId(uint32_t nJob);

// Hex text two characters at a time, letters of either case; any other
// character counts as 0 and a final odd character is ignored.
std::vector<unsigned char> StratumHexBytes(const std::string& str);

// A submitted nonce: at least four bytes of StratumHexBytes, the first four
// read little-endian ("01000000" is 1). False for fewer.
bool ParseStratumNonce(const std::string& str, uint32_t& nNonce);
// The nonce as a participant submits it: 8 lower-case hex characters of its
// four bytes, least significant first.
std::string StratumNonceHex(uint32_t nNonce);

// The session id: the low four bytes of the socket handle, least
// significant first, in lower-case hex.
std::string StratumSessionId(SOCKET hSocket);

// A 256-bit number's 32 bytes, least significant first, in lower-case hex
// (the share target of a notification).
std::string StratumTargetHex(const uint256& n);

// The texts the pool sends, each ending in a line feed.
std::string StratumReplyLine(const nlohmann::json& jId, const nlohmann::json& jError, const nlohmann::json& jResult);
std::string StratumNotifyLine(const std::string& strJobId, const std::array<unsigned char, 80>& vchHeader,
                              const uint256& hashPrevBlock, const uint256& hashShareTarget, bool fClean);
std::string StratumSetDifficultyLine(double dDifficulty);
// A request as a participant sends it.
std::string StratumRequestLine(int64 nId, const std::string& strMethod, const nlohmann::json& jParams);

// Received bytes not yet split into lines. Reading stops once a line is
// complete, so the buffer holds at most one line in the making and one
// read: a line past STRATUM_MAX_LINE bytes without its line feed
// overflows, whatever the sender intends.
class CStratumLineBuffer
{
public:
    // Appends n bytes; false (the buffer emptied) when that makes the text
    // longer than STRATUM_MAX_LINE.
    bool Append(const char* pch, size_t n);
    // Whether a complete line is waiting.
    bool HasLine() const { return strBuffer.find('\n') != std::string::npos; }
    // Takes the next complete line, without its line feed and a carriage
    // return before it; false when there is none.
    bool NextLine(std::string& strLine);

private:
    std::string strBuffer;
};
