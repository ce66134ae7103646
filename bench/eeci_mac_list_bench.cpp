// Cost of the EECI road with a filling MAC list: a set request (with its confirmation) when the
// list holds 16, 1024 and 8192 entries, and a warm restart with a full list up to "All modules
// activated." (its clean-up included) beside a cold boot with an empty list. The board is the
// node stand-ins, the simulated processor (with its state folder) and the real main process.
#include "board/acp34olvan_bh.h"
#include "controlplane/acp34olvan_ix.h"
#include "controlplane/eeci_proxy.h"
#include "controlplane/eeci_server.h"
#include "frame/acp34olvan_cmn.h"
#include "frame/acp34olvan_proc.h"
#include "frame/osemain.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/node/eeci_client.h"
#include "platform/node/elg_server.h"
#include "platform/node/eri_service.h"
#include "platform/node/msi_server.h"
#include "platform/node/pboot_server.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/node/temi_server.h"
#include "platform/ose/ose_sim.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// One board for the whole program: its services and processor live across the benchmarks.
class BenchBoard {
  public:
    BenchBoard() {
        dir_ = std::filesystem::temp_directory_path() / ("eeci-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_ / "fs");
        ose::set_fs_root(dir_.string());
        ncp_sim::set_state_dir((dir_ / "npu").string());
        te_service_install();
        procvar_server_install();
        eri_service_install();
        pboot_server_install({{"WarmRestartSupported", "1"}});
        elg_server_install();
        temi_server_install();
        msi_server_install((dir_ / "msi").string());
        ose::settle();
    }
    ~BenchBoard() {
        ose::shutdown();
        std::filesystem::remove_all(dir_);
    }
    void boot(uint32_t restartType) {
        if (block_ != 0 && ose::block_alive(block_)) {
            ose_kill_proc(block_, __FILE__, __LINE__);
            ose::settle();
        }
        eri_service_set_restart_type(restartType);
        msi_server_boot(restartType);
        te_service_restart();
        te_service_clear_log();
        block_ = ose::create_block("acp34olvan");
        ose::set_env(block_, "OSE_LM_IDENTITY", "acp34olvan");
        ose::spawn("acp34OlvanProc", 18, block_, [] {
            Acp34OlvanBh_initTrace();
            Acp34OlvanCmn_initTrace();
            Acp34OlvanIx_initTrace();
            ZorvEeciProxy_initTrace();
            ZorvEeciServer_initTrace();
            Te_init();
            acp34OlvanProc();
        });
        acp34OlvanProc_pid = ose::find_process("acp34OlvanProc");
        ose::run(ose::now_us() + 600'000'000, [] {
            PROCESS main = ose::find_process("acp34OlvanProc");
            return main != 0 && !ose::is_idle_in_receive(main);
        });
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
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_WarmRestartEmptyList(benchmark::State& state) {
    board().boot(0);
    for (auto _ : state)
        board().boot(2);
}
BENCHMARK(BM_WarmRestartEmptyList)
    ->Iterations(20)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_ColdBootEmptyList(benchmark::State& state) {
    for (auto _ : state)
        board().boot(0);
}
BENCHMARK(BM_ColdBootEmptyList)
    ->Iterations(20)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
