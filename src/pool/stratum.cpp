/*
 * Turns job ids, nonces, targets and messages into the protocol's text, and received bytes back
 * into lines and numbers. Job ids, nonces and session ids share one little-endian hex helper, and
 * each message is built as a JSON object that Line dumps and ends. On the receiving side Append
 * gathers bytes and NextLine hands out one line per call. Only the line buffer keeps state between
 * calls.
 */
#include "pool/stratum.h"

#include <algorithm>

#include "core/strencodings.h"

namespace {

// A hex digit's value; anything else counts as 0 on this wire.
int HexDigitValue(char c)
{
    return std::max(HexDigit(c), 0);
}

std::string LittleEndianHex(uint32_t n)
{
    // Shifting instead of copying memory fixes the byte order whatever the host's: 0x01020304
    // becomes "04030201".
    const unsigned char vch[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                  static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    return HexStr(vch, vch + 4);
}

std::string Line(const nlohmann::json& j)
{
    // Text from outside (a request's id) may hold bytes that are not
    // UTF-8; they are replaced rather than thrown over.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace

std::string StratumJobId(uint32_t nJob)
{
    return LittleEndianHex(nJob);
}

std::vector<unsigned char> StratumHexBytes(const std::string& str)
{
    std::vector<unsigned char> vch;
    vch.reserve(str.size() / 2);
    // Testing i + 1 rather than size() - 1 keeps the unsigned arithmetic from wrapping on empty
    // text.
    for (size_t i = 0; i + 1 < str.size(); i += 2)
        vch.push_back(static_cast<unsigned char>(HexDigitValue(str[i]) << 4 | HexDigitValue(str[i + 1])));
    return vch;
}

bool ParseStratumNonce(const std::string& str, uint32_t& nNonce)
{
    // Eight characters guarantee the four bytes indexed below. On false nNonce is left untouched;
    // characters after the eighth are ignored.
    if (str.size() < 8)
        return false;
    const std::vector<unsigned char> vch = StratumHexBytes(str.substr(0, 8));
    // Each byte is widened first, since a byte of 0x80 or more shifted by 24 as a signed int would
    // overflow.
    nNonce = static_cast<uint32_t>(vch[0]) | static_cast<uint32_t>(vch[1]) << 8 | static_cast<uint32_t>(vch[2]) << 16 |
             static_cast<uint32_t>(vch[3]) << 24;
    return true;
}

std::string StratumNonceHex(uint32_t nNonce)
{
    return LittleEndianHex(nNonce);
}

std::string StratumSessionId(SOCKET hSocket)
{
    return LittleEndianHex(static_cast<uint32_t>(hSocket));
}

std::string StratumTargetHex(const uint256& n)
{
    return HexStr(n.begin(), n.begin() + uint256::size());
}

std::string StratumReplyLine(const nlohmann::json& jId, const nlohmann::json& jError, const nlohmann::json& jResult)
{
    return Line({{"error", jError}, {"id", jId}, {"result", jResult}});
}

std::string StratumNotifyLine(const std::string& strJobId, const std::array<unsigned char, 80>& vchHeader,
                              const uint256& hashPrevBlock, const uint256& hashShareTarget, bool fClean)
{
    // The parameters are positional, so their order is part of the protocol. The inner braces
    // become a JSON array because its elements are not all name-value pairs.
    return Line({{"id", nullptr},
                 {"method", "mining.notify"},
                 {"params",
                  {strJobId, HexStr(vchHeader.data(), vchHeader.data() + vchHeader.size()), hashPrevBlock.GetHex(),
                   StratumTargetHex(hashShareTarget), fClean}}});
}

std::string StratumSetDifficultyLine(double dDifficulty)
{
    // The braces around dDifficulty make a one-element array: difficulty 1 is sent as
    // "params":[1.0].
    return Line({{"id", nullptr}, {"method", "mining.set_difficulty"}, {"params", {dDifficulty}}});
}

std::string StratumRequestLine(int64 nId, const std::string& strMethod, const nlohmann::json& jParams)
{
    return Line({{"id", nId}, {"method", strMethod}, {"params", jParams}});
}

bool CStratumLineBuffer::Append(const char* pch, size_t n)
{
    strBuffer.append(pch, n);
    // The limit covers everything buffered, complete lines included, so callers take lines out
    // between reads.
    if (strBuffer.size() <= STRATUM_MAX_LINE)
        return true;
    strBuffer.clear();
    strBuffer.shrink_to_fit();
    return false;
}

bool CStratumLineBuffer::NextLine(std::string& strLine)
{
    const size_t nEnd = strBuffer.find('\n');
    if (nEnd == std::string::npos)
        return false;
    strLine.assign(strBuffer, 0, nEnd);
    // Bytes after the line feed stay for the next call: "ab\r\ncd" yields "ab" and keeps "cd". An
    // empty line still returns true.
    strBuffer.erase(0, nEnd + 1);
    if (!strLine.empty() && strLine.back() == '\r')
        strLine.pop_back();
    return true;
}
