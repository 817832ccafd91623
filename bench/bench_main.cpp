/*
 * Runs the selected benchmarks, then prints the summary lines asked for. Initialisers in the
 * benchmark sources call the Bench functions before main starts, and these only queue requests.
 * During the run a console reporter stores counters under the benchmark's name, and main then
 * looks the queued requests up in that store. A request naming a benchmark or counter that was not
 * recorded prints nothing.
 */
#include "bench.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <vector>

#include "core/settings.h"

namespace {

struct Figure {
    std::string strName, strBenchmark, strCounter, strUnit;
    double dScale;
};
// With no denominator the counter is the ratio itself.
struct Ratio {
    std::string strName, strNumerator, strDenominator, strCounter;
    double dTarget;
    bool fAtMost;
};

// A function-local static is built on the first call, so a registration from another source file's
// initialiser finds the vector ready, whatever order the files are initialised in.
std::vector<Figure>& Figures()
{
    static std::vector<Figure> v;
    return v;
}
std::vector<Ratio>& Ratios()
{
    static std::vector<Ratio> v;
    return v;
}

// Keeps every run's counters by benchmark name while the console shows the table.
class CSummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& vRuns) override
    {
        for (const Run& run : vRuns) {
            // With repetitions the library also reports aggregates. Of these only the mean is
            // kept; it arrives after the single runs and replaces their values, as it shares their
            // key.
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "mean")
                continue;
            // The key leaves out suffixes the library adds to the printed name: ConnectFullBlock
            // with Arg(0) and Iterations(5) is stored as ConnectFullBlock/0, the form
            // registrations must use.
            std::map<std::string, double>& mapCounters = mapResults[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)];
            for (const auto& item : run.counters)
                mapCounters[item.first] = item.second.value;
        }
        ConsoleReporter::ReportRuns(vRuns);
    }

    bool Lookup(const std::string& strBenchmark, const std::string& strCounter, double& dValue) const
    {
        auto it = mapResults.find(strBenchmark);
        if (it == mapResults.end())
            return false;
        auto itCounter = it->second.find(strCounter);
        if (itCounter == it->second.end())
            return false;
        dValue = itCounter->second;
        return true;
    }

private:
    std::map<std::string, std::map<std::string, double>> mapResults;
};

} // namespace

bool BenchFigure(const std::string& strName, const std::string& strBenchmark, const std::string& strCounter,
                 double dScale, const std::string& strUnit)
{
    Figures().push_back({strName, strBenchmark, strCounter, strUnit, dScale});
    return true;
}

bool BenchRatio(const std::string& strName, const std::string& strNumerator, const std::string& strDenominator,
                const std::string& strCounter, double dTarget)
{
    Ratios().push_back({strName, strNumerator, strDenominator, strCounter, dTarget, false});
    return true;
}

bool BenchCounterRatio(const std::string& strName, const std::string& strBenchmark, const std::string& strCounter,
                       double dTarget, bool fAtMost)
{
    Ratios().push_back({strName, strBenchmark, "", strCounter, dTarget, fAtMost});
    return true;
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const Figure& f : Figures()) {
        double d = 0;
        if (reporter.Lookup(f.strBenchmark, f.strCounter, d))
            printf("figure %s %.6g %s\n", f.strName.c_str(), d * f.dScale, f.strUnit.c_str());
    }
    for (const Ratio& r : Ratios()) {
        double dNum = 0, dDen = 1;
        if (!reporter.Lookup(r.strNumerator, r.strCounter, dNum))
            continue;
        // Without a denominator dDen stays 1, so the counter prints undivided; a zero denominator
        // drops the line. For example, 30000 over 60000 prints 0.5000.
        if (!r.strDenominator.empty() && (!reporter.Lookup(r.strDenominator, r.strCounter, dDen) || dDen == 0))
            continue;
        printf("ratio %s %.4f target%s%g\n", r.strName.c_str(), dNum / dDen, r.fAtMost ? "<=" : ">=", r.dTarget);
    }
    return 0;
}
