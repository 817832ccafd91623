/*
 * Converts bytes to and from hexadecimal text and masks unprintable characters. The classification
 * helpers compare character ranges directly, so the process locale has no effect on them.
 */
#include "core/strencodings.h"

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string HexStr(const unsigned char* pbegin, const unsigned char* pend)
{
    static const char hexdigits[] = "0123456789abcdef";
    std::string str;
    str.reserve((pend - pbegin) * 2);
    for (const unsigned char* p = pbegin; p != pend; ++p) {
        str += hexdigits[*p >> 4];
        str += hexdigits[*p & 15];
    }
    return str;
}

std::vector<unsigned char> ParseHex(const std::string& str)
{
    std::vector<unsigned char> vch;
    size_t i = 0;
    while (true) {
        while (i < str.size() && IsSpace(str[i]))
            i++;
        // A pair needs two characters, so a lone last digit is dropped: "abc" gives the single
        // byte 0xab.
        if (i + 1 >= str.size())
            break;
        int hi = HexDigit(str[i]);
        int lo = HexDigit(str[i + 1]);
        // Bytes parsed so far are kept: "12 3g" gives 0x12 alone.
        if (hi < 0 || lo < 0)
            break;
        vch.push_back(static_cast<unsigned char>(hi << 4 | lo));
        i += 2;
    }
    return vch;
}

std::string PrintableText(const std::string& str)
{
    std::string strOut(str);
    // Bytes from 128 up are negative where char is signed and above 126 where it is unsigned, so
    // either way one of the two tests catches them.
    for (char& c : strOut)
        if (c < 32 || c > 126)
            c = '?';
    return strOut;
}
