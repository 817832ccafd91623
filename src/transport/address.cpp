/*
 * Converts between 32-byte keys and checksummed .mrw names, and supplies the Base32 and
 * hexadecimal codecs. Encoding puts the checksum after the key and writes both in Base32; parsing
 * normalises the text, cuts the suffix, decodes the body and recomputes the checksum from the
 * decoded key. The parsing and decoding functions write to the caller's output only after their
 * checks have passed.
 */
#include "transport/address.h"

#include <cstring>

#include <openssl/sha.h>

#include "core/strencodings.h"

const char* const TLD = ".mrw";

namespace {

const char* const pszBase32 = "abcdefghijklmnopqrstuvwxyz234567";
const char* const pszChecksumTag = ".mrw-checksum-v1";
const size_t TLD_CHARS = 4;

// Value of a Base32 character in either case, or -1.
int Base32Value(char c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    // The digits follow the 26 letters, so '2' is 26 and '7' is 31.
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsWithTld(const std::string& str)
{
    // The size test must come first: for a shorter string the unsigned subtraction would wrap
    // around and compare would throw.
    return str.size() >= TLD_CHARS && str.compare(str.size() - TLD_CHARS, TLD_CHARS, TLD) == 0;
}

} // namespace

void Checksum(const unsigned char* pchKey, unsigned char* pchOut)
{
    unsigned char vchData[16 + MRW_KEY_SIZE];
    // The tag is exactly 16 characters and is copied without its terminating zero, so 48 bytes are
    // hashed. Changing its length means changing the three 16s here as well.
    memcpy(vchData, pszChecksumTag, 16);
    memcpy(vchData + 16, pchKey, MRW_KEY_SIZE);
    unsigned char vchDigest[SHA256_DIGEST_LENGTH];
    SHA256(vchData, sizeof(vchData), vchDigest);
    pchOut[0] = vchDigest[0];
    pchOut[1] = vchDigest[1];
}

std::string Address(const unsigned char* pchKey)
{
    unsigned char vchAddress[MRW_ADDRESS_BYTES];
    memcpy(vchAddress, pchKey, MRW_KEY_SIZE);
    Checksum(pchKey, vchAddress + MRW_KEY_SIZE);
    return Base32Encode(vchAddress, sizeof(vchAddress)) + TLD;
}

bool ParseAddress(const std::string& str, unsigned char* pchKeyOut)
{
    const std::string strName = ToLowerTrim(str);
    if (!EndsWithTld(strName))
        return false;
    const std::string strBody = strName.substr(0, strName.size() - TLD_CHARS);
    if (strBody.size() < MRW_ADDRESS_BODY_CHARS)
        return false;
    // Bytes past the 34th are ignored, but a bad character anywhere in the
    // body still fails the name; only the first 55 characters are decoded,
    // so a long body costs no allocation.
    for (char c : strBody)
        if (Base32Value(c) < 0)
            return false;
    std::vector<unsigned char> vchAddress;
    // 55 characters carry 275 bits, which is 34 bytes (272 bits) and 3 bits over. The decoder
    // drops those 3, so last characters that differ only there give the same key.
    if (!Base32Decode(strBody.substr(0, MRW_ADDRESS_BODY_CHARS), vchAddress) || vchAddress.size() < MRW_ADDRESS_BYTES)
        return false;
    unsigned char vchChecksum[MRW_CHECKSUM_SIZE];
    Checksum(vchAddress.data(), vchChecksum);
    if (memcmp(vchChecksum, vchAddress.data() + MRW_KEY_SIZE, MRW_CHECKSUM_SIZE) != 0)
        return false;
    memcpy(pchKeyOut, vchAddress.data(), MRW_KEY_SIZE);
    return true;
}

bool IsMrw(const std::string& str)
{
    return EndsWithTld(ToLowerTrim(str));
}

std::string ToLowerTrim(const std::string& str)
{
    size_t nBegin = 0;
    size_t nEnd = str.size();
    while (nBegin < nEnd && IsBlank(str[nBegin]))
        nBegin++;
    // Blanks go before dots, and only once: "a.mrw. " becomes "a.mrw", but "a.mrw ." keeps its
    // inner blank and then fails the suffix test.
    while (nEnd > nBegin && IsBlank(str[nEnd - 1]))
        nEnd--;
    // "name.mrw." is how a fully qualified name is sometimes written.
    while (nEnd > nBegin && str[nEnd - 1] == '.')
        nEnd--;
    std::string strOut = str.substr(nBegin, nEnd - nBegin);
    for (char& c : strOut)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return strOut;
}

std::string Base32Encode(const unsigned char* pch, size_t n)
{
    std::string str;
    str.reserve((n * 8 + 4) / 5);
    unsigned int nBuffer = 0;
    int nBits = 0;
    for (size_t i = 0; i < n; i++) {
        nBuffer = (nBuffer << 8) | pch[i];
        nBits += 8;
        while (nBits >= 5) {
            nBits -= 5;
            // Bits already written stay in nBuffer above the lowest nBits; the mask hides them,
            // and later shifts push them off the top of the unsigned value.
            str += pszBase32[(nBuffer >> nBits) & 31];
        }
    }
    // Pads the last group with zero bits on the right. The single byte 0xFF gives 31 ('7') and
    // leaves 3 bits, which become 11100, or 28 ('4'), so the result is "74".
    if (nBits > 0)
        str += pszBase32[(nBuffer << (5 - nBits)) & 31];
    return str;
}

bool Base32Decode(const std::string& str, std::vector<unsigned char>& vchOut)
{
    for (char c : str)
        if (Base32Value(c) < 0)
            return false;
    std::vector<unsigned char> vch;
    vch.reserve(str.size() * 5 / 8);
    unsigned int nBuffer = 0;
    int nBits = 0;
    for (char c : str) {
        nBuffer = (nBuffer << 5) | static_cast<unsigned int>(Base32Value(c));
        nBits += 5;
        // One test is enough, since at most 7 bits are left over and adding 5 can complete only
        // one byte.
        if (nBits >= 8) {
            nBits -= 8;
            vch.push_back(static_cast<unsigned char>(nBuffer >> nBits));
        }
        // Keeps just the leftover bits, so the buffer stays within 12 bits however long the text
        // is.
        nBuffer &= (1u << nBits) - 1;
    }
    vchOut.swap(vch);
    return true;
}

std::string HexEncode(const unsigned char* pch, size_t n)
{
    static const char* const pszHex = "0123456789abcdef";
    std::string str(2 * n, '0');
    for (size_t i = 0; i < n; i++) {
        str[2 * i] = pszHex[pch[i] >> 4];
        str[2 * i + 1] = pszHex[pch[i] & 15];
    }
    return str;
}

bool HexDecode(const std::string& str, unsigned char* pchOut, size_t n)
{
    // Halving the length avoids the overflow that 2 * n could have for a huge n. An odd last
    // character is rounded away: 5 characters are enough for n = 2, but not for 3.
    if (str.size() / 2 < n)
        return false;
    for (size_t i = 0; i < 2 * n; i++)
        if (HexDigit(str[i]) < 0)
            return false;
    for (size_t i = 0; i < n; i++)
        pchOut[i] = static_cast<unsigned char>(HexDigit(str[2 * i]) << 4 | HexDigit(str[2 * i + 1]));
    return true;
}
