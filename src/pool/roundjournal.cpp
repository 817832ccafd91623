/*
 * Keeps a round's credit across restarts by replaying a text log into a CPoolRound. Recover is
 * meant to run first: it feeds each complete line to ApplyLine, then writes the result back in
 * compact form and opens the file for appending. Additions go through AppendLines, replacements
 * through Rewrite. Lines take effect in file order, so a later one can cancel what an earlier one
 * set. The running size in nBytes is what CompactIfLarge goes by.
 */
#include "pool/roundjournal.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "core/log.h"
#include "core/strencodings.h"
#include "core/timedata.h"

namespace {

bool ParseUnsigned(const std::string& str, uint64& n)
{
    // The digit check shuts out the signs and leading spaces strtoull would accept. Twenty digits
    // is the length of the largest uint64, so a number of that length can still overflow and is
    // caught below.
    if (str.empty() || str.size() > 20 || str.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull does not reset errno on success, so a stale ERANGE would reject a good number.
    errno = 0;
    const unsigned long long nParsed = strtoull(str.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    n = nParsed;
    return true;
}

bool ParseHash(const std::string& str, uint256& hash)
{
    if (str.size() != 64 || str.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    hash.SetHex(str);
    return true;
}

bool ParseAddressHex(const std::string& str, std::string& strAddress)
{
    // An empty string passes and gives the empty address. The limit is counted in hex digits, two
    // for each byte.
    if (str.size() % 2 != 0 || str.size() > 2 * ROUND_JOURNAL_MAX_ADDRESS ||
        str.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    const std::vector<unsigned char> vch = ParseHex(str);
    strAddress.assign(vch.begin(), vch.end());
    return true;
}

std::string ShareLine(const std::string& strAddress, uint64 nWeight)
{
    // Hex keeps a space or line feed inside an address from splitting the line. The empty address
    // leaves nothing after the weight, which ApplyLine reads back as an empty second field.
    return "S " + std::to_string(nWeight) + " " +
           HexStr(reinterpret_cast<const unsigned char*>(strAddress.data()),
                  reinterpret_cast<const unsigned char*>(strAddress.data()) + strAddress.size()) +
           "\n";
}

// The round's lines, the empty address last: read back in this order, it
// cannot take the place of an address under the round's cap.
std::string RoundLines(const CPoolRound& round)
{
    // Weights survive this, share counts do not: an address with 40 shares becomes one line and is
    // read back as a single share of the same total weight.
    std::string strContent;
    for (const auto& [strAddress, shares] : round.Shares())
        if (!strAddress.empty())
            strContent += ShareLine(strAddress, shares.nWeight);
    const auto itEmpty = round.Shares().find(std::string());
    if (itEmpty != round.Shares().end())
        strContent += ShareLine(std::string(), itEmpty->second.nWeight);
    return strContent;
}

// One line into recovery; false when it does not read.
bool ApplyLine(const std::string& strLine, CRoundRecovery& recovery)
{
    std::istringstream stream(strLine);
    std::string strKind, strFirst, strSecond, strMore;
    // Fields the line lacks stay empty, and a fourth field makes it invalid.
    stream >> strKind >> strFirst >> strSecond >> strMore;
    if (!strMore.empty())
        return false;
    if (strKind == "S") {
        uint64 nWeight = 0;
        std::string strAddress;
        if (!ParseUnsigned(strFirst, nWeight) || !ParseAddressHex(strSecond, strAddress))
            return false;
        recovery.round.AddShare(strAddress, nWeight);
        return true;
    }
    if (strKind == "C") {
        uint64 nHeight = 0;
        uint256 hashCandidate;
        // The height is bounded here so that the cast to int below cannot change it.
        if (!ParseHash(strFirst, hashCandidate) || !ParseUnsigned(strSecond, nHeight) || nHeight > INT32_MAX)
            return false;
        recovery.hashCandidate = hashCandidate;
        recovery.nCandidateHeight = static_cast<int>(nHeight);
        recovery.fCandidatePending = true;
        return true;
    }
    if (strKind == "E" && strFirst.empty()) {
        // Whatever came before this line, shares and candidate, belongs to the finished round;
        // lines after it start the next.
        recovery.round.Clear();
        recovery.fCandidatePending = false;
        return true;
    }
    uint256 hashRefused;
    if (strKind == "R" && strSecond.empty() && ParseHash(strFirst, hashRefused)) {
        // A refusal of some other block is a valid line but leaves the pending candidate alone.
        // The shares stay in either case.
        if (recovery.fCandidatePending && hashRefused == recovery.hashCandidate)
            recovery.fCandidatePending = false;
        return true;
    }
    return false;
}

} // namespace

CRoundRecovery CRoundJournal::Recover()
{
    CRoundRecovery recovery;
    std::string strText;
    bool fMissing = false;
    if (!ReadFileUpTo(strPath, ROUND_JOURNAL_MAX_BYTES, strText, fMissing) && !fMissing) {
        // The credit in it is not ours to drop: the operator gets it back.
        recovery.fKeptAside = true;
        std::string strAside;
        // Returning on failure skips the Rewrite below, which would replace the journal that could
        // not be read.
        if (!MoveAsideNoReplace(strPath, ".unread-" + std::to_string(GetTime()), strAside)) {
            error("[pool] round journal %s cannot be read or moved aside (%s): shares cannot be journaled",
                  strPath.c_str(), strerror(errno));
            return recovery;
        }
        error("[pool] round journal %s could not be read: kept as %s, the round starts empty", strPath.c_str(),
              strAside.c_str());
        strText.clear();
    }
    size_t nStart = 0;
    while (nStart < strText.size()) {
        const size_t nEnd = strText.find('\n', nStart);
        // A last line without its line feed was cut short by a crash.
        if (nEnd == std::string::npos) {
            recovery.nLinesDropped++;
            break;
        }
        // A damaged line costs only itself: it is counted and the replay goes on with the next.
        if (!ApplyLine(strText.substr(nStart, nEnd - nStart), recovery))
            recovery.nLinesDropped++;
        nStart = nEnd + 1;
    }
    if (recovery.nLinesDropped > 0)
        OutputDebugStringF("[pool] round journal: %d unreadable line(s) dropped\n", recovery.nLinesDropped);
    // Rewritten as read, so a torn line cannot glue itself to the next one.
    std::string strContent = RoundLines(recovery.round);
    // The rewrite replaces the old C line, so without this a second restart would forget the
    // candidate.
    if (recovery.fCandidatePending)
        strContent += "C " + recovery.hashCandidate.GetHex() + " " + std::to_string(recovery.nCandidateHeight) + "\n";
    Rewrite(strContent);
    return recovery;
}

bool CRoundJournal::AppendShares(const std::vector<std::pair<std::string, uint64>>& vShares)
{
    // The whole pass is gathered into one string, so many shares cost a single flush to disk.
    std::string strLines;
    for (const auto& [strAddress, nWeight] : vShares)
        strLines += ShareLine(strAddress, nWeight);
    return AppendLines(strLines);
}

bool CRoundJournal::AppendCandidate(const uint256& hashBlock, int nHeight)
{
    return AppendLines("C " + hashBlock.GetHex() + " " + std::to_string(nHeight) + "\n");
}

bool CRoundJournal::AppendRefused(const uint256& hashBlock)
{
    return AppendLines("R " + hashBlock.GetHex() + "\n");
}

bool CRoundJournal::StartRound()
{
    // Where the old round cannot be replaced by an empty file, a line ends
    // it: its shares and candidate must not come back after a restart.
    return Rewrite("") || AppendLines("E\n");
}

bool CRoundJournal::CompactIfLarge(const CPoolRound& round)
{
    // Twice what the last compaction left, so a round of many addresses is
    // not rewritten after every pass.
    if (nBytes <= ROUND_JOURNAL_COMPACT_BYTES || nBytes <= 2 * nCompactedBytes)
        return true;
    // Only share lines are written back, so round must already hold every share journaled, and a C
    // line does not survive.
    const bool fRewritten = Rewrite(RoundLines(round));
    // After a failed rewrite nBytes still has the old size, so the next attempt waits for the file
    // to double instead of coming with every pass.
    nCompactedBytes = nBytes;
    return fRewritten;
}

bool CRoundJournal::AppendLines(const std::string& strLines)
{
    if (strLines.empty())
        return true;
    // The line feed closes a possibly torn line. If nothing was torn it leaves an empty line,
    // which Recover counts as dropped.
    const std::string strWrite = fMaybeTorn ? "\n" + strLines : strLines;
    if (!file.Write(strWrite.data(), strWrite.size()) || !file.Commit()) {
        fMaybeTorn = true;
        return error("[pool] round journal %s: write failed (%s)", strPath.c_str(), strerror(errno));
    }
    fMaybeTorn = false;
    nBytes += strWrite.size();
    return true;
}

bool CRoundJournal::Rewrite(const std::string& strContent)
{
    // Closed before the replacement, since a handle kept open could go on referring to the old
    // file.
    file.Close();
    fMaybeTorn = false;
    const bool fWritten = WriteFileAtomically(strPath, strContent, true);
    if (!fWritten)
        error("[pool] round journal %s: rewrite failed (%s)", strPath.c_str(), strerror(errno));
    // Reopened even when the write failed, so that appends can continue on the old journal;
    // StartRound needs this for its E line.
    if (!file.OpenForAppend(strPath, true))
        return error("[pool] round journal %s: cannot open (%s)", strPath.c_str(), strerror(errno));
    nBytes = fWritten ? strContent.size() : nBytes;
    return fWritten;
}
