/*
 * Converts between base units and decimal text using integer arithmetic throughout, so no rounding
 * error enters. Both directions pass through a count of hundredths, and parsing checks each
 * scaling step for overflow before it writes the result.
 */
#include "core/money.h"

#include "core/format.h"
#include "core/strencodings.h"

namespace {
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

const size_t MAX_WHOLE_DIGITS = 17;
} // namespace

std::string FormatMoney(int64 n, bool fPlus)
{
    // Magnitude as unsigned so that the most negative amount has one too.
    uint64 nAbs = n < 0 ? uint64(0) - static_cast<uint64>(n) : static_cast<uint64>(n);
    uint64 nHundredths = nAbs / COIN_HUNDREDTH;
    std::string str = strprintf("%llu.%02llu", static_cast<unsigned long long>(nHundredths / 100),
                                static_cast<unsigned long long>(nHundredths % 100));

    // Counts from the right end: 6 skips two decimals, the point and three digits; each further
    // step is 4 because a comma was just added. "1234.56" gets its comma before the "2".
    for (size_t i = 6; i < str.size(); i += 4)
        if (IsDigit(str[str.size() - i - 1]))
            str.insert(str.size() - i, 1, ',');

    if (n <= -COIN_HUNDREDTH)
        str.insert(0, 1, '-');
    else if (fPlus && n >= COIN_HUNDREDTH)
        str.insert(0, 1, '+');
    return str;
}

bool ParseMoney(const std::string& str, int64& nRet)
{
    return ParseMoney(str.c_str(), nRet);
}

bool ParseMoney(const char* pszIn, int64& nRet)
{
    std::string strWhole;
    int64 nCents = 0;
    const char* p = pszIn;
    while (IsSpace(*p))
        p++;
    for (; *p; p++) {
        // A comma counts only after a digit and before exactly three digits. The tests run left to
        // right and stop at the terminator, so nothing past it is read.
        if (*p == ',' && p > pszIn && IsDigit(p[-1]) && IsDigit(p[1]) && IsDigit(p[2]) && IsDigit(p[3]) && !IsDigit(p[4]))
            continue;
        if (*p == '.') {
            p++;
            if (!IsDigit(p[0]) || !IsDigit(p[1]))
                return false;
            nCents = (p[0] - '0') * 10 + (p[1] - '0');
            p += 2;
            break;
        }
        if (IsSpace(*p))
            break;
        if (!IsDigit(*p))
            return false;
        strWhole.insert(strWhole.end(), *p);
    }
    for (; *p; p++)
        if (!IsSpace(*p))
            return false;
    if (strWhole.size() > MAX_WHOLE_DIGITS)
        return false;

    int64 nWhole = 0;
    for (char c : strWhole)
        nWhole = nWhole * 10 + (c - '0');
    // At most 17 digits, so nWhole fits; the products below may not.
    int64 nValue = 0;
    int64 nUnits = 0;
    if (__builtin_mul_overflow(nWhole, int64(100), &nValue) || __builtin_add_overflow(nValue, nCents, &nValue))
        return false;
    // "1,234.56" gives 1234, then 123456 hundredths, then 123,456,000,000 units.
    if (__builtin_mul_overflow(nValue, COIN_HUNDREDTH, &nUnits))
        return false;
    nRet = nUnits;
    return true;
}
