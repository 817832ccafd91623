/*
 * Wraps an OpenSSL BIGNUM as a signed value type with arithmetic, and converts it to and from
 * integers, uint256, byte vectors, a compact 32-bit form and text. The byte and compact forms go
 * through SetMpi and GetMpi, whose format is a 4-byte big-endian length followed by the big-endian
 * magnitude, with the top bit of its first byte as the sign. Failures the library reports in
 * arithmetic, allocation and parsing are thrown as bignum_error.
 */
#include "core/bignum.h"

#include <algorithm>
#include <climits>

#include "core/strencodings.h"

namespace {

// Scratch space OpenSSL uses to multiply and divide. Each operation makes its own, so none is
// shared between threads, and it is freed on a throw as well.
typedef std::unique_ptr<BN_CTX, FreeWith<BN_CTX_free>> BnCtxPtr;

BnCtxPtr NewCtx()
{
    BnCtxPtr pctx(BN_CTX_new());
    if (!pctx)
        throw bignum_error("CAutoBN_CTX : BN_CTX_new() returned NULL");
    return pctx;
}

} // namespace

// BN_new gives a number of value zero, so a default-constructed CBigNum is 0.
void CBigNum::Allocate()
{
    pbn.reset(BN_new());
    if (!pbn)
        throw bignum_error("CBigNum : BN_new failed");
}

CBigNum::CBigNum()
{
    Allocate();
}

CBigNum::CBigNum(const CBigNum& b)
{
    Allocate();
    if (!BN_copy(pbn.get(), b.pbn.get()))
        throw bignum_error("CBigNum::CBigNum(const CBigNum&) : BN_copy failed");
}

// Copies the value into the BIGNUM already owned, so the two objects stay independent.
CBigNum& CBigNum::operator=(const CBigNum& b)
{
    if (!BN_copy(pbn.get(), b.pbn.get()))
        throw bignum_error("CBigNum::operator= : BN_copy failed");
    return *this;
}

CBigNum::~CBigNum() = default;

void CBigNum::setint64(int64 n)
{
    // Negated as unsigned, because the smallest int64, -2^63, has no positive counterpart in
    // int64; its magnitude 2^63 fits uint64.
    uint64 nMagnitude = n < 0 ? uint64(0) - static_cast<uint64>(n) : static_cast<uint64>(n);
    setuint64(nMagnitude);
    // Set after the magnitude, since BN_set_word clears the sign.
    BN_set_negative(pbn.get(), n < 0);
}

void CBigNum::setuint64(uint64 n)
{
    if (!BN_set_word(pbn.get(), n))
        throw bignum_error("CBigNum conversion from unsigned long : BN_set_word failed");
}

// Ignores the sign, so -5 gives 5; a magnitude too large for a word gives all ones.
unsigned long CBigNum::getulong() const
{
    return BN_get_word(pbn.get());
}

int CBigNum::getint() const
{
    // BN_get_word gives all ones when the magnitude does not fit a word.
    unsigned long n = BN_get_word(pbn.get());
    if (!BN_is_negative(pbn.get()))
        return n > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    // Out-of-range values are clamped, not wrapped. INT_MIN itself takes this path too, its
    // magnitude being one above INT_MAX, so the negation cannot overflow.
    return n > static_cast<unsigned long>(INT_MAX) ? INT_MIN : -static_cast<int>(n);
}

// The length in the first four bytes must match the bytes that follow; BN_mpi2bn rejects the input
// otherwise.
void CBigNum::SetMpi(const std::vector<unsigned char>& vchMpi)
{
    if (!BN_mpi2bn(vchMpi.data(), static_cast<int>(vchMpi.size()), pbn.get()))
        throw bignum_error("CBigNum::SetMpi : BN_mpi2bn failed");
}

// Called once for the size and once for the bytes. The result has at least four bytes, zero being
// just a zero length; getuint256 and GetCompact subtract from the size and rely on that.
std::vector<unsigned char> CBigNum::GetMpi() const
{
    int nSize = BN_bn2mpi(pbn.get(), nullptr);
    std::vector<unsigned char> vch(nSize < 4 ? 4 : nSize);
    if (nSize >= 4)
        BN_bn2mpi(pbn.get(), vch.data());
    return vch;
}

void CBigNum::setuint256(const uint256& n)
{
    // Big-endian magnitude without leading zeros, one zero byte added when
    // the top bit is set so it is not read as a sign.
    std::vector<unsigned char> vchBody;
    bool fLeading = true;
    for (int i = static_cast<int>(n.size()) - 1; i >= 0; i--) {
        unsigned char c = n.begin()[i];
        if (fLeading && c == 0)
            continue;
        // For the value 0x81 the body becomes 00 81; a lone 81 would be read as -1.
        if (fLeading && (c & 0x80))
            vchBody.push_back(0);
        fLeading = false;
        vchBody.push_back(c);
    }
    std::vector<unsigned char> vchMpi(4);
    uint32_t nSize = static_cast<uint32_t>(vchBody.size());
    vchMpi[0] = static_cast<unsigned char>(nSize >> 24);
    vchMpi[1] = static_cast<unsigned char>(nSize >> 16);
    vchMpi[2] = static_cast<unsigned char>(nSize >> 8);
    vchMpi[3] = static_cast<unsigned char>(nSize);
    vchMpi.insert(vchMpi.end(), vchBody.begin(), vchBody.end());
    SetMpi(vchMpi);
}

uint256 CBigNum::getuint256() const
{
    std::vector<unsigned char> vch = GetMpi();
    // Clears the sign bit, so a negative number yields its magnitude.
    if (vch.size() > 4)
        vch[4] &= 0x7f;
    uint256 n;
    // Copies from the least significant byte up and stops before the length header; of a number
    // wider than 256 bits, the low 256 bits remain.
    for (size_t j = 0, i = vch.size() - 1; i >= 4 && j < n.size(); i--, j++)
        n.begin()[j] = vch[i];
    return n;
}

// Takes little-endian bytes with the sign in the top bit of the last one: ff 00 is 255, while ff
// alone is -127. An empty vector gives zero.
void CBigNum::setvch(const std::vector<unsigned char>& vch)
{
    uint32_t nSize = static_cast<uint32_t>(vch.size());
    std::vector<unsigned char> vchMpi(4 + vch.size());
    vchMpi[0] = static_cast<unsigned char>(nSize >> 24);
    vchMpi[1] = static_cast<unsigned char>(nSize >> 16);
    vchMpi[2] = static_cast<unsigned char>(nSize >> 8);
    vchMpi[3] = static_cast<unsigned char>(nSize);
    std::reverse_copy(vch.begin(), vch.end(), vchMpi.begin() + 4);
    SetMpi(vchMpi);
}

std::vector<unsigned char> CBigNum::getvch() const
{
    std::vector<unsigned char> vch = GetMpi();
    if (vch.size() <= 4)
        return {};
    // The reversed range stops short of the four length bytes: 255, in MPI form 00 00 00 02 00 ff,
    // is returned as ff 00.
    return std::vector<unsigned char>(vch.rbegin(), vch.rend() - 4);
}

// The top byte is the length of the number in bytes, and the other three are its leading bytes;
// the rest stay zero. 0x1d00ffff means 29 bytes starting 00 ff ff, which is 0xffff shifted left by
// 208 bits. Bit 0x00800000 lands on the MPI sign.
CBigNum& CBigNum::SetCompact(unsigned int nCompact)
{
    unsigned int nSize = nCompact >> 24;
    std::vector<unsigned char> vch(4 + nSize);
    vch[3] = static_cast<unsigned char>(nSize);
    if (nSize >= 1)
        vch[4] = static_cast<unsigned char>((nCompact >> 16) & 0xff);
    if (nSize >= 2)
        vch[5] = static_cast<unsigned char>((nCompact >> 8) & 0xff);
    if (nSize >= 3)
        vch[6] = static_cast<unsigned char>(nCompact & 0xff);
    SetMpi(vch);
    return *this;
}

// Keeps only the three leading bytes, so larger numbers lose precision: 0x12345678 becomes
// 0x04123456, which SetCompact turns back into 0x12345600. A value of 0x80 carries its extra zero
// byte along and gives 0x02008000.
unsigned int CBigNum::GetCompact() const
{
    std::vector<unsigned char> vch = GetMpi();
    unsigned int nSize = static_cast<unsigned int>(vch.size() - 4);
    unsigned int nCompact = nSize << 24;
    if (nSize >= 1)
        nCompact |= (vch[4] << 16);
    if (nSize >= 2)
        nCompact |= (vch[5] << 8);
    if (nSize >= 3)
        nCompact |= (vch[6] << 0);
    return nCompact;
}

// Reads an optional minus, then an optional 0x, then digits up to the first character that is not
// one: "-0x10" gives -16 and "12xy" gives 0x12. Text without digits gives zero, not an error.
void CBigNum::SetHex(const std::string& str)
{
    const char* psz = str.c_str();
    while (IsSpace(*psz))
        psz++;
    bool fNegative = false;
    if (*psz == '-') {
        fNegative = true;
        psz++;
    }
    if (psz[0] == '0' && (psz[1] == 'x' || psz[1] == 'X'))
        psz += 2;
    while (IsSpace(*psz))
        psz++;

    setuint64(0);
    while (HexDigit(*psz) != -1) {
        *this <<= 4;
        *this += CBigNum(HexDigit(*psz++));
    }
    BN_set_negative(pbn.get(), fNegative && !BN_is_zero(pbn.get()));
}

// Collects remainders, lowest digit first, appends the sign and reverses the whole: -255 in base
// 16 builds "ff-" and returns "-ff". nBase must be 2 to 16, as the digit table has sixteen entries
// and dividing by 1 would never reach zero.
std::string CBigNum::ToString(int nBase) const
{
    CBigNum bnBase(nBase);
    CBigNum bn0(0);
    std::string str;
    CBigNum bn = *this;
    // The loop runs only while bn is above zero, so it has to work on the magnitude.
    BN_set_negative(bn.pbn.get(), 0);
    while (BN_cmp(bn.pbn.get(), bn0.pbn.get()) > 0) {
        CBigNum dv, rem;
        BnCtxPtr pctx = NewCtx();
        if (!BN_div(dv.pbn.get(), rem.pbn.get(), bn.pbn.get(), bnBase.pbn.get(), pctx.get()))
            throw bignum_error("CBigNum::ToString() : BN_div failed");
        bn = dv;
        str += "0123456789abcdef"[rem.getulong()];
    }
    if (BN_is_negative(pbn.get()))
        str += "-";
    std::reverse(str.begin(), str.end());
    return str.empty() ? "0" : str;
}

CBigNum& CBigNum::operator+=(const CBigNum& b)
{
    if (!BN_add(pbn.get(), pbn.get(), b.pbn.get()))
        throw bignum_error("CBigNum::operator+= : BN_add failed");
    return *this;
}

CBigNum& CBigNum::operator-=(const CBigNum& b)
{
    if (!BN_sub(pbn.get(), pbn.get(), b.pbn.get()))
        throw bignum_error("CBigNum::operator-= : BN_sub failed");
    return *this;
}

CBigNum& CBigNum::operator*=(const CBigNum& b)
{
    BnCtxPtr pctx = NewCtx();
    if (!BN_mul(pbn.get(), pbn.get(), b.pbn.get(), pctx.get()))
        throw bignum_error("CBigNum::operator*= : BN_mul failed");
    return *this;
}

// The quotient is built in a new number first, so a failed division leaves this one unchanged.
CBigNum& CBigNum::operator/=(const CBigNum& b)
{
    *this = *this / b;
    return *this;
}

CBigNum& CBigNum::operator%=(const CBigNum& b)
{
    *this = *this % b;
    return *this;
}

CBigNum& CBigNum::operator<<=(unsigned int shift)
{
    if (!BN_lshift(pbn.get(), pbn.get(), static_cast<int>(shift)))
        throw bignum_error("CBigNum::operator<<= : BN_lshift failed");
    return *this;
}

CBigNum& CBigNum::operator>>=(unsigned int shift)
{
    if (!BN_rshift(pbn.get(), pbn.get(), static_cast<int>(shift)))
        throw bignum_error("CBigNum::operator>>= : BN_rshift failed");
    return *this;
}

CBigNum& CBigNum::operator++()
{
    if (!BN_add(pbn.get(), pbn.get(), BN_value_one()))
        throw bignum_error("CBigNum::operator++ : BN_add failed");
    return *this;
}

CBigNum& CBigNum::operator--()
{
    if (!BN_sub(pbn.get(), pbn.get(), BN_value_one()))
        throw bignum_error("CBigNum::operator-- : BN_sub failed");
    return *this;
}

const CBigNum operator+(const CBigNum& a, const CBigNum& b)
{
    CBigNum r;
    if (!BN_add(r.pbn.get(), a.pbn.get(), b.pbn.get()))
        throw bignum_error("CBigNum::operator+ : BN_add failed");
    return r;
}

const CBigNum operator-(const CBigNum& a, const CBigNum& b)
{
    CBigNum r;
    if (!BN_sub(r.pbn.get(), a.pbn.get(), b.pbn.get()))
        throw bignum_error("CBigNum::operator- : BN_sub failed");
    return r;
}

// BN_set_negative does not mark zero as negative, so negating zero gives plain zero.
const CBigNum operator-(const CBigNum& a)
{
    CBigNum r(a);
    BN_set_negative(r.pbn.get(), !BN_is_negative(r.pbn.get()));
    return r;
}

const CBigNum operator*(const CBigNum& a, const CBigNum& b)
{
    BnCtxPtr pctx = NewCtx();
    CBigNum r;
    if (!BN_mul(r.pbn.get(), a.pbn.get(), b.pbn.get(), pctx.get()))
        throw bignum_error("CBigNum::operator* : BN_mul failed");
    return r;
}

// Rounds toward zero, so -7 / 2 is -3. A zero divisor makes BN_div fail and throws.
const CBigNum operator/(const CBigNum& a, const CBigNum& b)
{
    BnCtxPtr pctx = NewCtx();
    CBigNum r;
    if (!BN_div(r.pbn.get(), nullptr, a.pbn.get(), b.pbn.get(), pctx.get()))
        throw bignum_error("CBigNum::operator/ : BN_div failed");
    return r;
}

// The remainder takes the sign of a, so -7 % 2 is -1; a zero b throws.
const CBigNum operator%(const CBigNum& a, const CBigNum& b)
{
    BnCtxPtr pctx = NewCtx();
    CBigNum r;
    if (!BN_mod(r.pbn.get(), a.pbn.get(), b.pbn.get(), pctx.get()))
        throw bignum_error("CBigNum::operator% : BN_div failed");
    return r;
}

const CBigNum operator<<(const CBigNum& a, unsigned int shift)
{
    CBigNum r;
    if (!BN_lshift(r.pbn.get(), a.pbn.get(), static_cast<int>(shift)))
        throw bignum_error("CBigNum:operator<< : BN_lshift failed");
    return r;
}

// Shifts the magnitude and keeps the sign, so -5 >> 1 is -2, where an arithmetic shift of a
// machine integer would give -3.
const CBigNum operator>>(const CBigNum& a, unsigned int shift)
{
    CBigNum r;
    if (!BN_rshift(r.pbn.get(), a.pbn.get(), static_cast<int>(shift)))
        throw bignum_error("CBigNum:operator>> : BN_rshift failed");
    return r;
}
