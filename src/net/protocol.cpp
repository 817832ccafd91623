/*
 * Builds and checks the header in front of each network message, and names the kinds of inventory
 * items. The name table serves both IsKnownType and GetCommand, so a type's number is its position
 * there.
 */
#include "net/protocol.h"

#include <cstring>
#include <stdexcept>

#include "chain/chainparams.h"
#include "core/format.h"
#include "core/log.h"

namespace {

// Inserting or reordering entries would change what existing type numbers mean. Type 0, "ERROR",
// counts as known.
const char* const ppszTypeName[] = {"ERROR", "tx", "block", "review", "product", "table"};
const int INV_TYPE_COUNT = sizeof(ppszTypeName) / sizeof(ppszTypeName[0]);
const size_t HASH_TEXT_CHARS = 14;

} // namespace

CMessageHeader::CMessageHeader()
{
    memcpy(pchStart, pchMessageStart, sizeof(pchStart));
}

CMessageHeader::CMessageHeader(const char* pszCommand, unsigned int nMessageSizeIn) : CMessageHeader()
{
    // Zero-filled by the member initialiser; a 12-character name keeps no
    // terminator.
    memcpy(pchCommand, pszCommand, strnlen(pszCommand, COMMAND_SIZE));
    nMessageSize = nMessageSizeIn;
}

std::string CMessageHeader::GetCommand() const
{
    // A name that fills the whole field has no zero byte, so the length falls back to
    // COMMAND_SIZE.
    const void* pEnd = memchr(pchCommand, 0, COMMAND_SIZE);
    size_t nLength = pEnd ? static_cast<const char*>(pEnd) - pchCommand : COMMAND_SIZE;
    return std::string(pchCommand, nLength);
}

bool CMessageHeader::IsValid() const
{
    if (memcmp(pchStart, pchMessageStart, sizeof(pchStart)) != 0)
        return false;
    // After the first zero only zeros may follow: "tx" padded with zeros passes, "tx", a zero and
    // then "a" does not.
    bool fPadding = false;
    for (char ch : pchCommand) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0)
            fPadding = true;
        else if (fPadding || c < 32 || c > 126)
            return false;
    }
    if (nMessageSize > MAX_MESSAGE_PAYLOAD) {
        LogPrintCategory("net", "CMessageHeader::IsValid() : nMessageSize too large %u\n", nMessageSize);
        return false;
    }
    return true;
}

bool CInv::IsKnownType() const
{
    return type >= 0 && type < INV_TYPE_COUNT;
}

const char* CInv::GetCommand() const
{
    if (!IsKnownType())
        throw std::out_of_range(strprintf("CInv::GetCommand() : type=%d unknown type", type));
    return ppszTypeName[type];
}

std::string CInv::ToString() const
{
    const std::string strHash = hash.ToString().substr(0, HASH_TEXT_CHARS);
    // Tested first because GetCommand throws on an unknown type, and this text must work for any.
    if (IsKnownType())
        return strprintf("%s %s", GetCommand(), strHash.c_str());
    return strprintf("type=%d %s", type, strHash.c_str());
}
