/*
 * Converts the fixed-width numbers to and from hexadecimal by walking their raw bytes, and
 * instantiates the class template for its two widths.
 */
#include "core/uint256.h"

#include "core/strencodings.h"

// The raw byte order of the words is the serialized order only on a
// little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "uint256 assumes a little-endian host");

template <unsigned int BITS>
std::string base_uint<BITS>::GetHex() const
{
    std::string str;
    str.reserve(sizeof(pn) * 2);
    static const char hexdigits[] = "0123456789abcdef";
    // The highest byte is stored last, so walking down prints the most significant digits first.
    // The index is signed so that the loop can end at -1.
    for (int i = sizeof(pn) - 1; i >= 0; i--) {
        unsigned char c = begin()[i];
        str += hexdigits[c >> 4];
        str += hexdigits[c & 15];
    }
    return str;
}

template <unsigned int BITS>
void base_uint<BITS>::SetHex(const char* psz)
{
    memset(pn, 0, sizeof(pn));

    while (IsSpace(*psz))
        psz++;
    if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X'))
        psz += 2;
    while (IsSpace(*psz))
        psz++;

    const char* pbegin = psz;
    while (HexDigit(*psz) != -1)
        psz++;
    // Back to the last digit, since filling starts at the lowest byte: "abc" gives bytes 0xbc,
    // 0x0a. Without digits psz falls before pbegin and the number stays zero.
    psz--;
    unsigned char* p1 = begin();
    unsigned char* pend = p1 + sizeof(pn);
    while (psz >= pbegin && p1 < pend) {
        *p1 = static_cast<unsigned char>(HexDigit(*psz--));
        if (psz >= pbegin) {
            *p1 |= static_cast<unsigned char>(HexDigit(*psz--) << 4);
            p1++;
        } else {
            break;
        }
    }
}

template class base_uint<160>;
template class base_uint<256>;
