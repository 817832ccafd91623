// Hexadecimal text and character classes used by parsers and debug output.
#pragma once

#include <string>
#include <vector>

// Value of a hexadecimal digit, or -1 for any other character.
int HexDigit(char c);

// The C locale's white space (blank, \t, \n, \v, \f, \r).
bool IsSpace(char c);

// Two lower-case hexadecimal digits per byte, in order.
std::string HexStr(const unsigned char* pbegin, const unsigned char* pend);

template <typename Container>
std::string HexStr(const Container& v)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
    return HexStr(p, p + v.size());
}

// Text from outside as it may be logged: bytes outside 32..126 become '?',
// so it cannot forge log lines.
std::string PrintableText(const std::string& str);

// Parses pairs of hexadecimal digits, skipping blanks between pairs; stops at
// the first character that is neither.
std::vector<unsigned char> ParseHex(const std::string& str);
