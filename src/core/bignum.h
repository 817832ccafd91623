// Arbitrary-precision signed integers over the crypto library's BIGNUM:
// proof-of-work targets (with the compact nBits form of block headers) and
// the numbers of the script machine (little-endian sign-magnitude bytes).
//
// A failing library call throws bignum_error naming the operation; that is a
// failure of the library, never of the input.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/bn.h>

#include "core/handle.h"

#include "core/types.h"
#include "core/uint256.h"

class bignum_error : public std::runtime_error
{
public:
    explicit bignum_error(const std::string& str) : std::runtime_error(str) {}
};

class CBigNum
{
public:
    CBigNum();
    CBigNum(const CBigNum& b);
    CBigNum& operator=(const CBigNum& b);
    ~CBigNum();

    CBigNum(signed char n) : CBigNum() { setint64(n); }
    CBigNum(short n) : CBigNum() { setint64(n); }
    CBigNum(int n) : CBigNum() { setint64(n); }
    CBigNum(long n) : CBigNum() { setint64(n); }
    CBigNum(long long n) : CBigNum() { setint64(n); }
    CBigNum(unsigned char n) : CBigNum() { setuint64(n); }
    CBigNum(unsigned short n) : CBigNum() { setuint64(n); }
    CBigNum(unsigned int n) : CBigNum() { setuint64(n); }
    CBigNum(unsigned long n) : CBigNum() { setuint64(n); }
    CBigNum(unsigned long long n) : CBigNum() { setuint64(n); }
    explicit CBigNum(const uint256& n) : CBigNum() { setuint256(n); }
    explicit CBigNum(const std::vector<unsigned char>& vch) : CBigNum() { setvch(vch); }

    BIGNUM* get() { return pbn.get(); }
    const BIGNUM* get() const { return pbn.get(); }

    void setint64(int64 n);
    void setuint64(uint64 n);

    // The value clamped to an int (INT_MAX / INT_MIN beyond the range).
    int getint() const;
    // The magnitude's low word, or all ones when the magnitude is wider.
    unsigned long getulong() const;

    void setuint256(const uint256& n);
    // The magnitude's low 256 bits; the sign is dropped.
    uint256 getuint256() const;

    // Little-endian magnitude whose last byte carries the sign in its top
    // bit; zero is the empty vector.
    void setvch(const std::vector<unsigned char>& vch);
    std::vector<unsigned char> getvch() const;

    // The compact form of block headers: the top byte is the length of the
    // big-endian magnitude, the next three bytes its leading bytes, bit 23
    // the sign.
    CBigNum& SetCompact(unsigned int nCompact);
    unsigned int GetCompact() const;

    void SetHex(const std::string& str);
    std::string ToString(int nBase = 10) const;
    std::string GetHex() const { return ToString(16); }

    bool operator!() const { return BN_is_zero(pbn.get()); }

    CBigNum& operator+=(const CBigNum& b);
    CBigNum& operator-=(const CBigNum& b);
    CBigNum& operator*=(const CBigNum& b);
    CBigNum& operator/=(const CBigNum& b);
    CBigNum& operator%=(const CBigNum& b);
    CBigNum& operator<<=(unsigned int shift);
    CBigNum& operator>>=(unsigned int shift);
    CBigNum& operator++();
    CBigNum& operator--();

    friend const CBigNum operator+(const CBigNum& a, const CBigNum& b);
    friend const CBigNum operator-(const CBigNum& a, const CBigNum& b);
    friend const CBigNum operator-(const CBigNum& a);
    friend const CBigNum operator*(const CBigNum& a, const CBigNum& b);
    friend const CBigNum operator/(const CBigNum& a, const CBigNum& b);
    friend const CBigNum operator%(const CBigNum& a, const CBigNum& b);
    friend const CBigNum operator<<(const CBigNum& a, unsigned int shift);
    friend const CBigNum operator>>(const CBigNum& a, unsigned int shift);

    friend bool operator==(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn.get(), b.pbn.get()) == 0; }
    friend bool operator!=(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn.get(), b.pbn.get()) != 0; }
    friend bool operator<=(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn.get(), b.pbn.get()) <= 0; }
    friend bool operator>=(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn.get(), b.pbn.get()) >= 0; }
    friend bool operator<(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn.get(), b.pbn.get()) < 0; }
    friend bool operator>(const CBigNum& a, const CBigNum& b) { return BN_cmp(a.pbn.get(), b.pbn.get()) > 0; }

private:
    // Cleared before it is freed: numbers may be key material.
    std::unique_ptr<BIGNUM, FreeWith<BN_clear_free>> pbn;

    void Allocate();
    // The MPI form: 4-byte big-endian length, then the big-endian magnitude
    // with the sign in the top bit of its first byte.
    void SetMpi(const std::vector<unsigned char>& vchMpi);
    std::vector<unsigned char> GetMpi() const;
};
