// Cost of the EECI road with a filling MAC list: a set request (with its confirmation) when the
// list holds 16, 1024 and 8192 entries, and a warm restart with a full list up to "All modules
// activated." (its clean-up included) beside a cold boot with an empty list. The board is the
// node stand-ins, the simulated processor (with its state folder) and the real main process.
// The run ends with the warm restart with a full list as a ratio of the cold boot (process CPU
// time, held to 1.5): the boots are measured in 5 repetitions each and compared by their medians.
// Each warm restart with a full list needs the list filled again first (8192 set requests, not
// timed, most of the run's time), so it runs 10 times per repetition.
#include "bench/bench_ratios.h"
#include "controlplane/acp34olvan_ix.h"
#include "controlplane/eeci_proxy.h"
#include "platform/node/eeci_client.h"
#include "platform/ose/ose_sim.h"
#include "tests/controlplane/ix_board.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Repetitions of each boot benchmark, whose medians the ratio compares.
constexpr int BOOT_REPETITIONS = 5;

// One board for the whole program: its services and processor live across the benchmarks.
class BenchBoard {
  public:
    BenchBoard() {
        dir_ = std::filesystem::temp_directory_path() / ("eeci-bench-" + std::to_string(getpid()));
        ix_board::install(dir_);
    }
    ~BenchBoard() {
        ose::shutdown();
        std::filesystem::remove_all(dir_);
    }
    void boot(uint32_t restartType) {
        block_ = ix_board::boot(block_, restartType);
        client_ = eeci_client_connect(&zorvEeciProxyOps, block_, 1, 0, 0);
    }
    void set(uint32_t lo, uint32_t clientId) {
        std::string why;
        eeci_client_set(client_, clientId, lo, 0x0011, 0, 0, &why);
    }
    // Fills the list with entries 0 .. count-1 through set requests.
    void fill(uint32_t count) {
        for (uint32_t lo = 0; lo < count; ++lo)
            set(lo, 0);
    }

  private:
    std::filesystem::path dir_;
    PROCESS block_ = 0;
    unsigned client_ = 0;
};

BenchBoard& board() {
    static BenchBoard b;
    return b;
}

// A set request of the oldest entry (a walk of the whole list, a learn, a confirmation) with
// the list holding state.range(0) entries.
void BM_SetRequest(benchmark::State& state) {
    auto entries = static_cast<uint32_t>(state.range(0));
    board().boot(0);
    board().fill(entries);
    uint32_t id = 0;
    for (auto _ : state)
        board().set(0, ++id % 4);
    state.counters["entries"] = entries;
}
BENCHMARK(BM_SetRequest)
    ->Arg(16)
    ->Arg(1024)
    ->Arg(8192)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// A boot up to the main process's receive loop (so "All modules activated." included).
void BM_WarmRestartFullList(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        board().boot(0);
        board().fill(MAC_LIST_CAPACITY);
        state.ResumeTiming();
        board().boot(2); // the clean-up unlearns all 8192 entries
    }
}
BENCHMARK(BM_WarmRestartFullList)
    ->Iterations(10)
    ->Repetitions(BOOT_REPETITIONS)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_WarmRestartEmptyList(benchmark::State& state) {
    board().boot(0);
    for (auto _ : state)
        board().boot(2);
}
BENCHMARK(BM_WarmRestartEmptyList)
    ->Iterations(20)
    ->Repetitions(BOOT_REPETITIONS)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_ColdBootEmptyList(benchmark::State& state) {
    for (auto _ : state)
        board().boot(0);
}
BENCHMARK(BM_ColdBootEmptyList)
    ->Iterations(20)
    ->Repetitions(BOOT_REPETITIONS)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_ratios::run(
        argc, argv,
        {{"BM_WarmRestartFullList", "BM_ColdBootEmptyList", bench_ratios::Clock::Cpu, 1.5}});
}
