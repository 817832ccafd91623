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

// After the run, prints "ratio strName VALUE target>=dTarget" (or
// "target<=dTarget" with fAtMost) with VALUE the counter strCounter of
// strBenchmark, for ratios a benchmark works out itself.
bool BenchCounterRatio(const std::string& strName, const std::string& strBenchmark, const std::string& strCounter,
                       double dTarget, bool fAtMost = false);

// One verification by libsecp256k1 alone of a fixed valid signature, its
// key and signature parsed beforehand; true when it verifies. The unit that
// other costs are best compared with.
bool SecpVerifyOnce();

// How many such verifications one core does per second, measured when
// called (for about half a second): the denominator of a ratio line a
// benchmark prints itself against this run's machine speed.
double MeasureSecpVerifyRate();
