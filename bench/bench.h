// Summary lines printed after the Google Benchmark table, so results can be
// read and compared without parsing it:
//     figure NAME VALUE UNIT
//     ratio NAME VALUE target>=X
#pragma once

#include <string>

// After the run, prints "figure strName VALUE pszUnit", VALUE being the
// counter pszCounter ("items_per_second", "bytes_per_second" or a user
// counter) of benchmark strBenchmark multiplied by dScale. Registered at
// static initialisation; returns true so it can initialise a global.
bool BenchFigure(const std::string& strName, const std::string& strBenchmark, const std::string& strCounter,
                 double dScale, const std::string& strUnit);

// After the run, prints "ratio strName VALUE target>=dTarget" with VALUE the
// counter of strNumerator divided by that of strDenominator.
bool BenchRatio(const std::string& strName, const std::string& strNumerator, const std::string& strDenominator,
                const std::string& strCounter, double dTarget);
