/*
 * Converts between bytes and base-58 text and builds addresses on top. Outward, a key is hashed,
 * prefixed with the version, given a checksum and encoded; inward, the text is decoded and its
 * checksum, length and version are checked in that order. Leading zeros do not change a number's
 * value, so both directions count them separately.
 */
#include "core/base58.h"

#include <algorithm>
#include <cstring>

#include "core/hash.h"
#include "core/strencodings.h"

namespace {
const char* const pszBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
}

std::string EncodeBase58(const unsigned char* pbegin, const unsigned char* pend)
{
    size_t nZeros = 0;
    while (pbegin + nZeros != pend && pbegin[nZeros] == 0)
        nZeros++;

    // Repeated division of the big-endian number by 58, on a little-endian
    // array of base-58 digits.
    std::vector<unsigned char> vDigits;
    for (const unsigned char* p = pbegin + nZeros; p != pend; ++p) {
        int nCarry = *p;
        // Multiplies the digits so far by 256 and adds the new byte. For the bytes 01 00, the
        // first gives digit 1; the second gives 256, so 24 stays and 4 is carried into a new
        // digit. Read from the top, 4 and 24 are "5R".
        for (unsigned char& d : vDigits) {
            nCarry += 256 * d;
            d = static_cast<unsigned char>(nCarry % 58);
            nCarry /= 58;
        }
        while (nCarry > 0) {
            vDigits.push_back(static_cast<unsigned char>(nCarry % 58));
            nCarry /= 58;
        }
    }

    std::string str(nZeros, '1');
    for (auto it = vDigits.rbegin(); it != vDigits.rend(); ++it)
        str += pszBase58[*it];
    return str;
}

std::string EncodeBase58(const std::vector<unsigned char>& vch)
{
    return EncodeBase58(vch.data(), vch.data() + vch.size());
}

bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet)
{
    vchRet.clear();
    size_t i = 0;
    while (i < str.size() && IsSpace(str[i]))
        i++;

    size_t nOnes = 0;
    while (i + nOnes < str.size() && str[i + nOnes] == '1')
        nOnes++;
    i += nOnes;

    // Big-endian bytes of the number, kept little-endian while multiplying.
    std::vector<unsigned char> vBytes;
    for (; i < str.size(); i++) {
        const char* p = strchr(pszBase58, str[i]);
        // strchr also finds the terminating null, so a null inside the text needs its own test.
        // From the first character outside the alphabet on, only white space may follow: "5R "
        // decodes, "5 R" fails.
        if (str[i] == '\0' || p == nullptr) {
            while (i < str.size() && IsSpace(str[i]))
                i++;
            if (i != str.size())
                return false;
            break;
        }
        int nCarry = static_cast<int>(p - pszBase58);
        for (unsigned char& b : vBytes) {
            nCarry += 58 * b;
            b = static_cast<unsigned char>(nCarry & 0xff);
            nCarry >>= 8;
        }
        while (nCarry > 0) {
            vBytes.push_back(static_cast<unsigned char>(nCarry & 0xff));
            nCarry >>= 8;
        }
    }

    // Filled only on success, so a failed decode leaves it empty. For "5R", vBytes holds 00 01 and
    // is appended reversed, as 01 00.
    vchRet.assign(nOnes, 0);
    vchRet.insert(vchRet.end(), vBytes.rbegin(), vBytes.rend());
    return true;
}

std::string EncodeBase58Check(const std::vector<unsigned char>& vchIn)
{
    std::vector<unsigned char> vch(vchIn);
    uint256 hash = Hash(vch);
    vch.insert(vch.end(), hash.begin(), hash.begin() + 4);
    return EncodeBase58(vch);
}

std::string Hash160ToAddress(const uint160& hash160)
{
    std::vector<unsigned char> vch(1 + hash160.size());
    vch[0] = ADDRESS_VERSION;
    std::copy(hash160.begin(), hash160.end(), vch.begin() + 1);
    return EncodeBase58Check(vch);
}

std::string PubKeyToAddress(const std::vector<unsigned char>& vchPubKey)
{
    return Hash160ToAddress(Hash160(vchPubKey));
}

bool AddressToHash160(const std::string& str, uint160& hash160Ret)
{
    std::vector<unsigned char> vch;
    // The length test also keeps the subtraction of 4 below from wrapping around.
    if (!DecodeBase58(str, vch) || vch.size() < 4)
        return false;
    uint256 hash = Hash(vch.data(), vch.data() + vch.size() - 4);
    if (memcmp(hash.begin(), vch.data() + vch.size() - 4, 4) != 0)
        return false;
    if (vch.size() != 1 + hash160Ret.size() + 4)
        return false;
    memcpy(hash160Ret.begin(), vch.data() + 1, hash160Ret.size());
    return vch[0] == ADDRESS_VERSION;
}

bool IsValidAddress(const std::string& str)
{
    uint160 hash160;
    return AddressToHash160(str, hash160);
}
