// Amounts of money: signed 64-bit counts of base units, shown as whole coins
// with exactly two decimals.
#pragma once

#include <string>

#include "core/types.h"

static const int64 UNITS_PER_COIN = 100000000;
static const int64 COIN_HUNDREDTH = 1000000;

// Whole coins and two decimals (truncated), with thousands separators: -5
// base units show as "0.00", 123,456,789,012 as "1,234.56". A "-" is shown
// only when the shown value is not zero; fPlus adds "+" to positive amounts
// of at least one hundredth.
std::string FormatMoney(int64 n, bool fPlus = false);

// Parses the text FormatMoney writes: digits with optional thousands
// separators, optionally "." and exactly two decimals, surrounded by blanks.
// Blank text is 0. False (nRet untouched) for anything else, for more than 17
// whole digits, and for amounts that do not fit.
bool ParseMoney(const std::string& str, int64& nRet);
bool ParseMoney(const char* pszIn, int64& nRet);
