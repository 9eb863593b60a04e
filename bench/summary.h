// The summary printed after the benchmarks: per row the median over the
// repetitions of its time per sample, its floors and its ratio against the
// target, then what a call, an instance and a control update cost.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// Keeps each row's per-lap times, one per repetition; the summary takes their
// median (on a shared machine a repetition can be slowed throughout).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // The median over the repetitions (the mean of the middle two if even);
    // NaN when the row or the counter did not run.
    double Ns(const std::string& name, const std::string& counter) const;

private:
    std::map<std::string, std::map<std::string, std::vector<double>>> m_ns;
};

void PrintSummary(const SummaryReporter& r);

} // namespace bench
