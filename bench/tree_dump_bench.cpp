// Cost of a tree dump to the console beside the same dump into a file: "tree ipv4_addr *" (and
// "tree -r ipv4_addr *") over 4,000 planted entries, run in a shell process as the shell runs it.
// The console is the board's: what the shell process prints goes to the run-time's console,
// which escapes it, writes it out and flushes it at once (here to /dev/null), so each console
// write is one write call; the file is the run-time's buffered one. The counter "writes" is the
// console writes of one dump. The run ends with each console dump as a ratio of the same dump
// into a file (wall-clock time, held to 2).
#include "bench/bench_ratios.h"
#include "inspect/acpTree.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ose/ose_sim.h"
#include "sim/console_text.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t IPV4_ADDR = 3149;
constexpr uint32_t ENTRIES = 4000;

class DumpBoard {
  public:
    DumpBoard() {
        dir_ = std::filesystem::temp_directory_path() / ("tree-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_ / "fs");
        ose::set_fs_root(dir_.string());
        ncp_sim::reset();
        for (uint32_t i = 1; i <= ENTRIES; ++i) {
            ncp_sim::PlantEntry e{ncp_sim::PlantSort::Pattern,
                                  0,
                                  {{{0x0A000000 + i}, 32, 0, 0}},
                                  {},
                                  {NCP_TREE_KIND_ACTION, 1, 0}};
            std::string why;
            ncp_sim::plant(IPV4_ADDR, e, &why);
        }
        console_ = std::fopen("/dev/null", "w");
        ose::set_console([this](std::string_view text) {
            ++writes_;
            writeEscaped(console_, text);
        });
    }
    ~DumpBoard() {
        ose::set_console(nullptr);
        ose::shutdown();
        std::fclose(console_);
        std::filesystem::remove_all(dir_);
    }
    // One run of the words in a shell process of its own; the console writes it made.
    size_t run(std::vector<std::string> words) {
        writes_ = 0;
        PROCESS block = ose::create_block("shell");
        ose::set_env(block, "ARGV", "acpapi tree");
        ose::set_block_output(block, [](std::string_view text) { ose::console_write(text); });
        ose::spawn("ose_shell", ose::SHELL_PRIORITY, block, [&words] {
            std::vector<char*> argv;
            for (std::string& w : words)
                argv.push_back(w.data());
            treeCmd(static_cast<int32_t>(argv.size()), argv.data());
        });
        ose::settle();
        return writes_;
    }

  private:
    std::filesystem::path dir_;
    std::FILE* console_ = nullptr;
    size_t writes_ = 0;
};

DumpBoard& board() {
    static DumpBoard b;
    return b;
}

// The words of the dump: raw (argument 0) or readable (-r, argument 1), into a file or not.
std::vector<std::string> dumpWords(int64_t readable, bool toFile) {
    std::vector<std::string> words = {"tree"};
    if (readable != 0) words.emplace_back("-r");
    words.insert(words.end(), {"ipv4_addr", "*"});
    if (toFile) words.emplace_back("/dump.txt");
    return words;
}

void BM_TreeDumpToConsole(benchmark::State& state) {
    size_t writes = 0;
    for (auto _ : state)
        writes = board().run(dumpWords(state.range(0), false));
    state.counters["writes"] = static_cast<double>(writes);
}
BENCHMARK(BM_TreeDumpToConsole)->Arg(0)->Arg(1)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_TreeDumpToFile(benchmark::State& state) {
    size_t writes = 0;
    for (auto _ : state)
        writes = board().run(dumpWords(state.range(0), true));
    state.counters["writes"] = static_cast<double>(writes);
}
BENCHMARK(BM_TreeDumpToFile)->Arg(0)->Arg(1)->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    using bench_ratios::Clock;
    return bench_ratios::run(argc, argv,
                             {{"BM_TreeDumpToConsole/0", "BM_TreeDumpToFile/0", Clock::Real, 2.0},
                              {"BM_TreeDumpToConsole/1", "BM_TreeDumpToFile/1", Clock::Real, 2.0}});
}
