// The ratios a benchmark program states between two of its benchmarks (a cost beside its
// reference), printed at the end of the run from that same run's figures: the median of the
// repetitions when the run has them, else the one run. Each line gives the limit the ratio is
// held to and whether it holds.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench_ratios {

enum class Clock { Real, Cpu };

struct Ratio {
    std::string measured;  // a benchmark's name with its arguments ("BM_SetRequest/8192")
    std::string reference; // the same for its reference
    Clock clock;
    double limit; // the most the ratio may be
};

class Reporter : public benchmark::ConsoleReporter {
  public:
    explicit Reporter(std::vector<Ratio> ratios)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
          ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            record(run);
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Ratio& r : ratios_) {
            auto m = figures_.find(r.measured);
            auto ref = figures_.find(r.reference);
            if (m == figures_.end() || ref == figures_.end()) continue; // filtered out
            double a = r.clock == Clock::Real ? m->second.real : m->second.cpu;
            double b = r.clock == Clock::Real ? ref->second.real : ref->second.cpu;
            if (b <= 0) continue;
            std::printf("ratio %s / %s (%s time, %s): %.2f, at most %.2f: %s\n", r.measured.c_str(),
                        r.reference.c_str(), r.clock == Clock::Real ? "real" : "CPU",
                        m->second.median ? "medians" : "one run each", a / b, r.limit,
                        a / b <= r.limit ? "holds" : "DOES NOT HOLD");
        }
        std::fflush(stdout);
    }

  private:
    struct Figure {
        double real = 0;
        double cpu = 0;
        bool median = false;
    };

    void record(const Run& run) {
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
        Figure& f = figures_[name];
        bool isMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !isMedian) return;
        if (f.median && !isMedian) return;
        f = Figure{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), isMedian};
    }

    std::vector<Ratio> ratios_;
    std::map<std::string, Figure> figures_;
};

// The body of a benchmark program's main: runs what the command line selects and prints the
// ratios.
inline int run(int argc, char** argv, std::vector<Ratio> ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_ratios
