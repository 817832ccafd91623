// Fixed-width unsigned numbers of 160 and 256 bits: transaction and block
// identifiers, key hashes and proof-of-work targets.
//
// Stored as 32-bit words, least significant first, so the raw bytes are the
// number in little-endian order. Those raw bytes are what hashes produce and
// what is serialized. GetHex() shows the number most significant digit first.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/types.h"

// The arithmetic is unsigned and wraps modulo 2^BITS: a carry or borrow out of the top word is
// dropped without notice. The compound operators change the object in place, while ~ and unary -
// return a base_uint that the derived classes convert back through their constructors. BITS must
// be a multiple of 32 and at least 64, because assigning a uint64 writes two words.
template <unsigned int BITS>
class base_uint
{
protected:
    enum { WIDTH = BITS / 32 };
    uint32_t pn[WIDTH];

public:
    base_uint() { memset(pn, 0, sizeof(pn)); }

    bool operator!() const
    {
        for (int i = 0; i < WIDTH; i++)
            if (pn[i] != 0)
                return false;
        return true;
    }

    const base_uint operator~() const
    {
        base_uint ret;
        for (int i = 0; i < WIDTH; i++)
            ret.pn[i] = ~pn[i];
        return ret;
    }

    // Two's complement: invert, then add one. Minus 1 is all one bits; minus 0 inverts to all ones
    // and wraps back to 0.
    const base_uint operator-() const
    {
        base_uint ret = ~*this;
        ++ret;
        return ret;
    }

    // The value is split over the two lowest words and the rest cleared: 0x100000002 gives pn[0] =
    // 2 and pn[1] = 1.
    base_uint& operator=(uint64 b)
    {
        pn[0] = static_cast<uint32_t>(b);
        pn[1] = static_cast<uint32_t>(b >> 32);
        for (int i = 2; i < WIDTH; i++)
            pn[i] = 0;
        return *this;
    }

    base_uint& operator^=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++)
            pn[i] ^= b.pn[i];
        return *this;
    }

    base_uint& operator&=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++)
            pn[i] &= b.pn[i];
        return *this;
    }

    base_uint& operator|=(const base_uint& b)
    {
        for (int i = 0; i < WIDTH; i++)
            pn[i] |= b.pn[i];
        return *this;
    }

    // Splits the shift into whole words and remaining bits. A shift of 40 gives k = 1 and 8 bits:
    // word 0 moves into word 1 shifted left by 8, and its top 8 bits go to the bottom of word 2. A
    // shift of BITS or more leaves zero.
    base_uint& operator<<=(unsigned int shift)
    {
        // The source is copied because the words are cleared and then built up with |=.
        base_uint a(*this);
        memset(pn, 0, sizeof(pn));
        int k = shift / 32;
        shift = shift % 32;
        for (int i = 0; i < WIDTH; i++) {
            // With shift 0 the right shift would be by 32, which is undefined for a 32-bit word;
            // no bits cross over then anyway.
            if (i + k + 1 < WIDTH && shift != 0)
                pn[i + k + 1] |= (a.pn[i] >> (32 - shift));
            if (i + k < WIDTH)
                pn[i + k] |= (a.pn[i] << shift);
        }
        return *this;
    }

    // The mirror of <<=. A shift of 40 puts word 1 shifted right by 8 into word 0, and the low 8
    // bits of word 2 into the top of word 0.
    base_uint& operator>>=(unsigned int shift)
    {
        base_uint a(*this);
        memset(pn, 0, sizeof(pn));
        // Signed on purpose of the tests below: i - k must be able to go negative, where an
        // unsigned value would wrap and pass.
        int k = shift / 32;
        shift = shift % 32;
        for (int i = 0; i < WIDTH; i++) {
            if (i - k - 1 >= 0 && shift != 0)
                pn[i - k - 1] |= (a.pn[i] << (32 - shift));
            if (i - k >= 0)
                pn[i - k] |= (a.pn[i] >> shift);
        }
        return *this;
    }

    base_uint& operator+=(const base_uint& b)
    {
        uint64 carry = 0;
        for (int i = 0; i < WIDTH; i++) {
            // The sum is at most 2^33 - 1, so it fits in 64 bits and the carry is 0 or 1. For
            // 0xffffffff + 1 the word becomes 0 and 1 is carried.
            uint64 n = carry + pn[i] + b.pn[i];
            pn[i] = static_cast<uint32_t>(n);
            carry = n >> 32;
        }
        return *this;
    }

    // Adds the two's complement, so a result below zero wraps: 3 - 5 gives 2^BITS - 2.
    base_uint& operator-=(const base_uint& b)
    {
        *this += -b;
        return *this;
    }

    base_uint& operator++()
    {
        // Goes on to the next word only when this one wrapped to 0: words ffffffff, 0 become 0, 1.
        for (int i = 0; i < WIDTH && ++pn[i] == 0; i++) {
        }
        return *this;
    }

    base_uint& operator--()
    {
        // Tests the value before the decrement: a word that was 0 becomes ffffffff and borrows
        // from the next, so words 0, 1 become ffffffff, 0.
        for (int i = 0; i < WIDTH && pn[i]-- == 0; i++) {
        }
        return *this;
    }

    // Unsigned comparison, most significant word first: <0, 0 or >0.
    int CompareTo(const base_uint& b) const
    {
        for (int i = WIDTH - 1; i >= 0; i--) {
            if (pn[i] < b.pn[i])
                return -1;
            if (pn[i] > b.pn[i])
                return 1;
        }
        return 0;
    }

    friend bool operator<(const base_uint& a, const base_uint& b) { return a.CompareTo(b) < 0; }
    friend bool operator<=(const base_uint& a, const base_uint& b) { return a.CompareTo(b) <= 0; }
    friend bool operator>(const base_uint& a, const base_uint& b) { return a.CompareTo(b) > 0; }
    friend bool operator>=(const base_uint& a, const base_uint& b) { return a.CompareTo(b) >= 0; }
    // memcmp serves for equality only; the lowest byte comes first in memory, so ordering has to
    // go through CompareTo.
    friend bool operator==(const base_uint& a, const base_uint& b) { return memcmp(a.pn, b.pn, sizeof(a.pn)) == 0; }
    friend bool operator!=(const base_uint& a, const base_uint& b) { return !(a == b); }
    // Widens b to full width first, so a number with any bit set above the low 64 is never equal.
    friend bool operator==(const base_uint& a, uint64 b)
    {
        base_uint bb;
        bb = b;
        return a == bb;
    }
    friend bool operator!=(const base_uint& a, uint64 b) { return !(a == b); }

    // Lower-case hexadecimal, most significant digit first, full width.
    std::string GetHex() const;
    // Clears the number, skips leading blanks and an optional 0x, then reads
    // the longest run of hexadecimal digits, keeping its last BITS/4 digits.
    void SetHex(const char* psz);
    void SetHex(const std::string& str) { SetHex(str.c_str()); }
    std::string ToString() const { return GetHex(); }

    unsigned char* begin() { return reinterpret_cast<unsigned char*>(&pn[0]); }
    unsigned char* end() { return reinterpret_cast<unsigned char*>(&pn[WIDTH]); }
    const unsigned char* begin() const { return reinterpret_cast<const unsigned char*>(&pn[0]); }
    const unsigned char* end() const { return reinterpret_cast<const unsigned char*>(&pn[WIDTH]); }
    // In bytes, not bits: 20 or 32.
    static constexpr unsigned int size() { return sizeof(pn); }

    // Writes the raw words with no length prefix; the type and version arguments have no effect on
    // the format.
    template <typename Stream>
    void Serialize(Stream& s, int, int) const
    {
        s.write(reinterpret_cast<const char*>(pn), sizeof(pn));
    }

    template <typename Stream>
    void Unserialize(Stream& s, int, int)
    {
        s.read(reinterpret_cast<char*>(pn), sizeof(pn));
    }
};

class uint160 : public base_uint<160>
{
public:
    uint160() = default;
    uint160(const base_uint<160>& b) : base_uint<160>(b) {}
    uint160(uint64 b) { *this = b; }
    // The uint64 constructor depends on this overload: without it, *this = b would convert b
    // through that same constructor and recurse without end.
    uint160& operator=(uint64 b)
    {
        base_uint<160>::operator=(b);
        return *this;
    }
    explicit uint160(const std::string& str) { SetHex(str); }
    // Takes the raw bytes; a vector of any other length gives zero.
    explicit uint160(const std::vector<unsigned char>& vch)
    {
        // The base constructor has already zeroed pn, so skipping the copy is what leaves zero.
        if (vch.size() == sizeof(pn))
            memcpy(pn, vch.data(), sizeof(pn));
    }
};

// Built like uint160 but eight words wide; the free binary operators below exist for this width
// only.
class uint256 : public base_uint<256>
{
public:
    uint256() = default;
    uint256(const base_uint<256>& b) : base_uint<256>(b) {}
    uint256(uint64 b) { *this = b; }
    uint256& operator=(uint64 b)
    {
        base_uint<256>::operator=(b);
        return *this;
    }
    explicit uint256(const std::string& str) { SetHex(str); }
    // Takes the raw bytes; a vector of any other length gives zero.
    explicit uint256(const std::vector<unsigned char>& vch)
    {
        if (vch.size() == sizeof(pn))
            memcpy(pn, vch.data(), sizeof(pn));
    }
};

// Here and in the operators below, uint256(a) is a temporary copy that the compound operator
// changes, so neither operand is modified.
inline const uint256 operator^(const uint256& a, const uint256& b) { return uint256(a) ^= b; }
inline const uint256 operator&(const uint256& a, const uint256& b) { return uint256(a) &= b; }
inline const uint256 operator|(const uint256& a, const uint256& b) { return uint256(a) |= b; }
inline const uint256 operator+(const uint256& a, const uint256& b) { return uint256(a) += b; }
inline const uint256 operator-(const uint256& a, const uint256& b) { return uint256(a) -= b; }
inline const uint256 operator<<(const uint256& a, unsigned int shift) { return uint256(a) <<= shift; }
inline const uint256 operator>>(const uint256& a, unsigned int shift) { return uint256(a) >>= shift; }

// GetHex and SetHex have their bodies in uint256.cpp; these lines tell other sources to link to
// the instantiations there.
extern template class base_uint<160>;
extern template class base_uint<256>;

// The first nDigits hex digits of a hash as it prints, for log lines.
inline std::string HashPrefix(const uint256& hash, size_t nDigits)
{
    // substr clamps the length, so asking for more than 64 digits gives all 64.
    return hash.ToString().substr(0, nDigits);
}
