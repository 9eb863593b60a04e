#include "summary.h"

#include "cases.h"
#include "controls.h"
#include "rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace bench {

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.error_occurred || run.run_type == Run::RT_Aggregate)
            continue;
        std::map<std::string, std::vector<double>>& kept = m_ns[run.run_name.function_name];
        for (const auto& counter : run.counters)
            kept[counter.first].push_back(counter.second.value);
    }
    ConsoleReporter::ReportRuns(runs);
}

double SummaryReporter::Ns(const std::string& name, const std::string& counter) const {
    auto it = m_ns.find(name);
    if (it == m_ns.end())
        return NAN;
    auto c = it->second.find(counter);
    if (c == it->second.end() || c->second.empty())
        return NAN;
    std::vector<double> v = c->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

namespace {

std::string Lap(size_t i) {
    return "lap" + std::to_string(i) + "_ns";
}

// Real-time instances per core at 44.1 kHz for a time per sample.
double Instances(double ns) {
    return 1e9 / (ns * 44100.0);
}

// One line per row: its time, both floors, the target's base and the ratio.
void PrintRowTable(const SummaryReporter& r) {
    // floor: the shortest chain with the module's bits; wide: the same
    // recurrence with the damping product widened (floor.h's RunWidened).
    std::printf("\nmedians over the repetitions, ns per sample; x floor, x wide: ns over each "
                "floor;\nratio: ns over the target's base\n");
    std::printf("%-16s %8s %8s %7s %8s %7s %8s %7s %6s  %-15s %-4s", "case/block", "ns", "floor",
                "x floor", "wide", "x wide", "base", "ratio", "target", "against", "");
    if (g_before != nullptr)
        std::printf(" | %9s %7s %7s %7s", "before ns", "x floor", "x wide", "ratio");
    std::printf("\n");
    for (const Row& row : Rows()) {
        const double ns = r.Ns(row.name, "lap0_ns");
        if (std::isnan(ns))
            continue;
        const double floor_ns = r.Ns(row.name, "lap1_ns");
        const double wide_ns = row.widened != 0 ? r.Ns(row.name, Lap(row.widened)) : NAN;
        const double base = r.Ns(row.name, Lap(row.base));
        const double ratio = ns / base;
        char target[16] = "";
        if (row.target > 0.0)
            std::snprintf(target, sizeof target, "%.2f", row.target);
        std::printf("%-16s %8.2f %8.2f %7.3f %8.2f %7.3f %8.2f %7.3f %6s  %-15s %-4s",
                    row.name.c_str(), ns, floor_ns, ns / floor_ns, wide_ns, ns / wide_ns, base,
                    ratio, target, row.against.c_str(),
                    row.target <= 0.0 ? "" : (ratio <= row.target ? "ok" : "OVER"));
        if (g_before != nullptr) {
            const double before = r.Ns(row.name, Lap(row.before));
            std::printf(" | %9.2f %7.3f %7.3f %7.3f", before, before / floor_ns, before / wide_ns,
                        before / r.Ns(row.name, Lap(row.before_base)));
        }
        std::printf("\n");
    }

    std::printf("\n");
    for (const Case& c : kCases)
        std::printf("%-12s %s\n", c.name, c.about);
}

// Where one sample per call spends its time beyond block 64.
void PrintCallCosts(const SummaryReporter& r) {
    for (const Row& row : Rows()) {
        if (row.calls == 0 || std::isnan(r.Ns(row.name, "lap0_ns")))
            continue;
        const double one = r.Ns(row.name, "lap0_ns"), at64 = r.Ns(row.name, Lap(row.base));
        const double floor_ns = r.Ns(row.name, "lap1_ns");
        const double calls = r.Ns(row.name, Lap(row.calls));
        std::printf("\n%s, per call beyond block 64: %.2f ns\n"
                    "  the floor as a routine called once per sample (call, state through "
                    "memory): %.2f ns (%.2f over the floor)\n"
                    "  the module's own per-call work beyond that: %.2f ns\n",
                    row.name.c_str(), one - at64, calls, calls - floor_ns,
                    (one - at64) - (calls - floor_ns));
        if (g_before != nullptr) {
            const double before = r.Ns(row.name, Lap(row.before));
            const double before64 = r.Ns(row.name, Lap(row.before_base));
            std::printf("  before: %.2f ns per call beyond its block 64, %.2f beyond the call "
                        "floor's\n",
                        before - before64, (before - before64) - (calls - floor_ns));
        }
    }
}

void PrintInstances(const SummaryReporter& r) {
    std::printf(
        "\ninstances in real time at 44.1 kHz on one core, block 64 (1 s / (ns x 44100)):\n");
    for (const char* row : {"ringing/64", "k-moving/64"}) {
        const double ns = r.Ns(row, "lap0_ns");
        if (std::isnan(ns))
            continue;
        std::printf("  %-12s %6.0f (%.2f ns)", row, Instances(ns), ns);
        if (g_before != nullptr) {
            double before = NAN;
            for (const Row& x : Rows())
                if (x.name == row)
                    before = r.Ns(row, Lap(x.before));
            std::printf("   before: %6.0f (%.2f ns)", Instances(before), before);
        }
        std::printf("%s\n", std::strcmp(row, "k-moving/64") == 0
                                ? "   \"k\" moving at every check sample"
                                : "   steady");
    }
}

void PrintControlCosts(const SummaryReporter& r) {
    const double stiffness = r.Ns("control/stiffness-update", "ns/sample");
    const double stiffness_pow = r.Ns("control/stiffness-update-pow", "ns/sample");
    const double pow_alone = r.Ns("control/pow-alone", "ns/sample");
    const double exp2_alone = r.Ns("control/exp2-alone", "ns/sample");
    const double damping = r.Ns("control/damping-update", "ns/sample");
    const double k_moving = r.Ns("k-moving/64", "lap0_ns");
    const double k_floor = r.Ns("k-moving/64", "lap1_ns");
    const double disp_moving = r.Ns("disp-moving/64", "lap0_ns");
    const double disp_floor = r.Ns("disp-moving/64", "lap1_ns");
    std::printf("\ncontrol recomputation, isolated and back to back:\n"
                "  stiffness update %.2f ns (target %.0f: %s); with the math library's pow "
                "instead: %.2f ns\n"
                "  power of two alone: own %.2f ns, pow %.2f ns; damping update %.2f ns\n",
                stiffness, kStiffnessTarget, stiffness <= kStiffnessTarget ? "ok" : "OVER",
                stiffness_pow, exp2_alone, pow_alone, damping);
    std::printf("  as it costs in the signal routine (13 x the excess per sample over the "
                "ringing floor, overheads included):\n  k %.2f ns, disp %.2f ns per "
                "recomputation\n",
                13.0 * (k_moving - k_floor), 13.0 * (disp_moving - disp_floor));
}

} // namespace

void PrintSummary(const SummaryReporter& r) {
    PrintRowTable(r);
    PrintCallCosts(r);
    PrintInstances(r);
    PrintControlCosts(r);
    PrintBuildFacts();
}

} // namespace bench
