// The `board` program: boots a simulated board and runs its operator console on standard input.
//
// The load module is the firmware built as a shared object. Every boot loads a fresh copy of it,
// so the firmware's statics start as after a real reload, while the node stand-ins, the
// simulated processor and everything `sim` verbs set live on for the whole run.
#include "sim/board.h"
#include "sim/console_line.h"
#include "sim/console_text.h"
#include "sim/state_lock.h"

#include "frame/nvpi_proxy.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/node/elg_server.h"
#include "platform/node/eri_service.h"
#include "platform/node/iexs_server.h"
#include "platform/node/msi_server.h"
#include "platform/node/pboot_server.h"
#include "platform/node/print_server.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/node/temi_server.h"
#include "platform/ose/ose_sim.h"
#include "platform/ose/state_file.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <link.h>
#include <sys/personality.h>
#include <malloc.h>
#include <iostream>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* FIRMWARE_FILE = "libacp34olvan.so";
constexpr const char* LM_BLOCK_NAME = "acp34olvan";
constexpr const char* LM_MAIN_PROCESS = "acp34olvan_main";
// The load module's identity in its environment, which test management is told.
constexpr const char* LM_IDENTITY = "acp34olvan";
constexpr const char* MAIN_PROCESS = "acp34OlvanProc";
// Better than every static process of the load module, so it creates and starts them all first.
constexpr OSPRIORITY LM_MAIN_PRIORITY = 5;
constexpr uint64_t BOOT_LIMIT_US = 600ull * 1000 * 1000;
// The name of `--trace all=MASK`: every trace object and process.
constexpr const char* TRACE_ALL_NAME = "all";

using LmMain = void (*)();
constexpr const char* SELF_EXE = "/proc/self/exe";
constexpr unsigned long PERSONALITY_QUERY = 0xFFFFFFFF;

static_assert(QUORL_NVPI_NAME_MAX == 31 && PBOOT_VALUE_MAX == 1024,
              "the --param refusal names them");

struct RestartName {
    const char* name;
    uint32_t type;
};
constexpr RestartName restartNames[] = {
    {"cold", RESTART_COLD},
    {"warm", RESTART_WARM},
    {"hwtest", RESTART_HWTEST},
};

std::string selfDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink(SELF_EXE, ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

struct AddressRange {
    OSADDRESS begin = 0;
    OSADDRESS end = 0;
};

// Where a loaded object's segments lie in memory.
AddressRange mappedRange(void* handle) {
    struct Search {
        link_map* map;
        AddressRange range;
    } search{nullptr, {}};
    if (dlinfo(handle, RTLD_DI_LINKMAP, &search.map) != 0 || !search.map) return {};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_addr != s->map->l_addr || !info->dlpi_name ||
                std::strcmp(info->dlpi_name, s->map->l_name) != 0)
                return 0;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                OSADDRESS from = info->dlpi_addr + ph.p_vaddr;
                OSADDRESS to = from + ph.p_memsz;
                if (s->range.end == 0 || from < s->range.begin) s->range.begin = from;
                if (to > s->range.end) s->range.end = to;
            }
            return 1;
        },
        &search);
    return search.range;
}

bool splitAssignment(const std::string& text, std::string* name, std::string* value) {
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *name = text.substr(0, eq);
    *value = text.substr(eq + 1);
    return true;
}

// A command-line option: its name, the word for its value in the help (nullptr: it takes no
// value), what the value must be (for the refusal), its meaning and what it sets; apply returns
// false when the value is refused.
struct Option {
    const char* name;
    const char* valueWord;
    const char* expected;
    const char* meaning;
    bool (*apply)(const std::string& value, BoardOptions* options);
};

bool optState(const std::string& value, BoardOptions* o) {
    o->stateDir = value;
    return !value.empty();
}

bool optRestart(const std::string& value, BoardOptions* o) {
    return parseRestartType(value, &o->restartType);
}

bool optParam(const std::string& value, BoardOptions* o) {
    std::string name, text;
    if (!splitAssignment(value, &name, &text)) return false;
    // Refused here, as the server would refuse it, so that a bad option stops board before it
    // boots.
    if (!pboot_server_name_ok(name) || text.size() > PBOOT_VALUE_MAX) return false;
    o->params.emplace_back(name, text);
    return true;
}

bool optTrace(const std::string& value, BoardOptions* o) {
    std::string name, text;
    uint32_t mask = 0;
    if (!splitAssignment(value, &name, &text) || !parseTraceMask(text, &mask)) return false;
    o->traces.emplace_back(name, mask);
    return true;
}

bool optRealtime(const std::string&, BoardOptions* o) {
    o->realtime = true;
    return true;
}

bool optEcho(const std::string&, BoardOptions* o) {
    o->echo = true;
    return true;
}

bool optHelp(const std::string&, BoardOptions*);

constexpr Option optionTable[] = {
    {"--state", "DIR", "a folder",
     "the state folder, kept between runs (default: board-state here)", optState},
    {"--restart", "TYPE", RESTART_TYPES_TEXT,
     "the restart type of the first boot: cold (the default), warm, hwtest or a number",
     optRestart},
    {"--param", "NAME=VALUE", "NAME=VALUE, NAME of 1 to 31 characters and VALUE of at most 1024",
     "a board parameter the node answers with; may be given again", optParam},
    {"--trace", "NAME=MASK",
     "NAME=MASK, NAME a trace object, a process or all, MASK all or a number",
     "the trace mask of a trace object, a process or all of them; may be given again", optTrace},
    {"--echo", nullptr, nullptr, "writes each input line, prefixed \"> \", before its output",
     optEcho},
    {"--realtime", nullptr, nullptr,
     "follows the wall clock (as a terminal on standard input does), not simulated time",
     optRealtime},
    {"--help", nullptr, nullptr, "gives this text (also -h)", optHelp},
};

// Where the options' meanings start in the help.
constexpr size_t USAGE_COLUMN = 20;
constexpr const char* USAGE_TAIL =
    "An option's value follows it as the next word or after \"=\" (--state=DIR).\n"
    "Exit status: 0 the load module is alive at the end of input, 3 it has ended,\n"
    "  4 its start-up stalled, 1 the board could not boot, 2 a bad option,\n"
    "  128 + N signal N (SIGINT, SIGHUP, SIGTERM) ended it.\n"
    "At the console, sim help lists the simulator's verbs and the firmware's shell commands;\n"
    "exit, quit or the end of input ends the board.\n";

std::string usage() {
    std::string text = "usage: board [OPTION]...\n"
                       "Boots a simulated board and runs its operator console on standard input.\n";
    for (const Option& o : optionTable) {
        std::string left =
            std::string(o.name) + (o.valueWord ? std::string(" ") + o.valueWord : "");
        text += "  " + left +
                std::string(left.size() < USAGE_COLUMN ? USAGE_COLUMN - left.size() : 1, ' ') +
                o.meaning + "\n";
    }
    return text + USAGE_TAIL;
}

bool optHelp(const std::string&, BoardOptions*) {
    std::fputs(usage().c_str(), stdout);
    std::exit(EXIT_OK);
}

// Reads the command line into options; prints the refusal and returns false on a bad option.
// "--name=value" is read as "--name value".
bool parseOptions(int argc, char** argv, BoardOptions* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h") arg = "--help";
        std::string value;
        bool inline_ = false;
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inline_ = true;
        }
        const Option* option = nullptr;
        for (const Option& o : optionTable)
            if (arg == o.name) option = &o;
        if (!option) {
            writeError("board: unknown option " + arg + " (board --help lists the options)\n");
            return false;
        }
        if (!option->expected && inline_) {
            writeError("board: " + arg + " takes no value\n");
            return false;
        }
        if (option->expected && !inline_) {
            if (i + 1 >= argc) {
                writeError("board: " + arg + " needs " + option->expected + "\n");
                return false;
            }
            value = argv[++i];
        }
        if (!option->apply(value, options)) {
            writeError("board: bad value " + value + " of " + arg + ": give " + option->expected +
                       "\n");
            return false;
        }
    }
    return true;
}

} // namespace

bool parseU32(const std::string& text, uint32_t* value) {
    uint64_t v = 0;
    if (!parseU64(text, &v) || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool parseU64(const std::string& text, uint64_t* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

bool parseRestartType(const std::string& text, uint32_t* type) {
    for (const RestartName& r : restartNames)
        if (text == r.name) {
            *type = r.type;
            return true;
        }
    return parseU32(text, type);
}

std::string describeRestartType(uint32_t type) {
    for (const RestartName& r : restartNames)
        if (type == r.type) return std::to_string(type) + " (" + r.name + ")";
    return std::to_string(type);
}

bool parseTraceMask(const std::string& text, uint32_t* mask) {
    if (text == "all") {
        *mask = TE_SERVICE_ALL_GROUPS;
        return true;
    }
    return parseU32(text, mask);
}

Board::Board(BoardOptions options) : options_(std::move(options)) {
    firmwarePath_ = selfDir() + "/" + FIRMWARE_FILE;
}

bool Board::powerOn() {
    std::error_code ec;
    fs::create_directories(options_.stateDir, ec);
    // No link below the state folder is followed: one where fs/ belongs gives way to a folder.
    std::string error = ec.message();
    if (ec || !state_file::make_folder(options_.stateDir + "/fs", "the firmware's files", &error)) {
        writeError("board: cannot make the state folder " + options_.stateDir + ": " + error +
                   "\n");
        return false;
    }
    ose::set_fs_root(options_.stateDir);
    if (!ose::fs_power_on()) {
        std::fprintf(stderr, "board: cannot make the platform's folders in %s/fs\n",
                     options_.stateDir.c_str());
        return false;
    }
    ncp_sim::set_state_dir(options_.stateDir + "/npu");
    ose::set_realtime(options_.realtime);
    te_service_install();
    for (auto& [name, mask] : options_.traces) {
        if (name == TRACE_ALL_NAME)
            te_service_set_every_mask(mask);
        else
            te_service_set_mask(name, mask);
    }
    procvar_server_install();
    print_server_install();
    eri_service_install();
    // Once per run: later `sim param` changes outlive the restarts of the load module.
    if (!pboot_server_install(options_.params)) return false;
    elg_server_install();
    temi_server_install();
    if (!msi_server_install(options_.stateDir + "/msi")) return false;
    iexs_server_install();
    ose::settle();
    if (!bootLoadModule()) return false;
    reportUnknownTraceNames();
    return true;
}

// Once, after the first boot: a --trace name that no object or process registered under.
void Board::reportUnknownTraceNames() const {
    for (auto& [name, mask] : options_.traces)
        if (name != TRACE_ALL_NAME && !te_service_mask(name))
            ose::console_write("board: --trace " + name +
                               ": no trace object or process of that name registered during "
                               "the boot\n");
}

// The boot bound passed and the main process is not in its receive loop: say where it waits.
bool Board::startingUp() const {
    if (!ose::block_alive(lmBlock_)) return false;
    PROCESS main = ose::find_process(MAIN_PROCESS);
    return main == 0 || !ose::is_idle_in_receive(main);
}

void Board::reportStall(bool boundPassed) {
    stalled_ = true;
    PROCESS main = ose::find_process(MAIN_PROCESS);
    std::string where;
    if (main != 0) {
        std::string call = ose::waiting_call(main);
        where =
            std::string(MAIN_PROCESS) + (call.empty() ? " is still running" : " waits in " + call);
    } else if (PROCESS lmMain = ose::find_process(LM_MAIN_PROCESS)) {
        std::string call = ose::waiting_call(lmMain);
        where = std::string(LM_MAIN_PROCESS) +
                (call.empty() ? " is still running" : " waits in " + call) + ", " + MAIN_PROCESS +
                " was never created";
    } else {
        where = std::string(MAIN_PROCESS) + " was never created";
    }
    ose::console_write("board: the start-up stalled: " + where +
                       (boundPassed ? " after " + std::to_string(BOOT_LIMIT_US / 1000000) + " s"
                                    : ", and no timer is left to wake it") +
                       "\n");
}

void Board::noteStartUpGoneOn() {
    if (!stalled_ || startingUp()) return;
    stalled_ = false;
    if (ose::block_alive(lmBlock_))
        ose::console_write(std::string("board: the start-up went on: ") + MAIN_PROCESS +
                           " waits in its receive loop\n");
}

bool Board::bootLoadModule() {
    unloadIfEnded();
    std::string copy = firmwareCopy();
    if (copy.empty()) return false;
    void* lm = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lm) {
        std::fprintf(stderr, "board: cannot load %s: %s\n", firmwarePath_.c_str(), dlerror());
        return false;
    }
    lm_ = lm;
    auto lmMain = reinterpret_cast<LmMain>(dlsym(lm, "osemain"));
    auto romFiles = static_cast<const OseRomFile*>(dlsym(lm, "lmRomFiles"));
    auto romCount = static_cast<const size_t*>(dlsym(lm, "lmRomFileCount"));
    if (!lmMain || !romFiles || !romCount) {
        std::fprintf(stderr, "board: the load module lacks its main function or ROM files\n");
        dlclose(lm);
        lm_ = nullptr;
        return false;
    }
    // The run-time serves the load module's own files under "/romfs".
    ose::set_romfs(romFiles, *romCount);
    // Process variables live in this copy's writable data.
    procvar_server_allow_module(reinterpret_cast<const void*>(lmMain));
    eri_service_set_restart_type(options_.restartType);
    msi_server_boot(options_.restartType); // a cold start zeroes the resident blocks
    te_service_restart();
    te_service_clear_log(); // the trace log tells what happened since this boot
    lmBlock_ = ose::create_block(LM_BLOCK_NAME);
    ose::set_env(lmBlock_, "OSE_LM_IDENTITY", LM_IDENTITY);
    // The processor's writes of the boot (a warm clean-up's many unlearns, registers written
    // again and again) go out once it is over, before the memory blocks' checks are next synced.
    ncp_sim::hold_writes();
    ose::spawn(LM_MAIN_PROCESS, LM_MAIN_PRIORITY, lmBlock_, [lmMain] { lmMain(); });
    // The boot lasts until the main process waits in its receive loop, or the boot failed.
    stalled_ = false;
    uint64_t limit = ose::now_us() + BOOT_LIMIT_US;
    settleLine([this] { return startingUp(); }, limit);
    ncp_sim::write_held();
    if (startingUp()) reportStall(ose::now_us() >= limit);
    return true;
}

void Board::restart(uint32_t restartType) {
    options_.restartType = restartType;
    if (ose::block_alive(lmBlock_)) {
        ose_kill_proc(lmBlock_, __FILE__, __LINE__);
        ose::settle();
    }
    bootLoadModule();
}

// Nothing that the kernel, the run-time or the node keeps may point into the copy once it is
// gone: its shell commands still running end, its ROM files, trace objects and process
// variables are forgotten, the heap blocks its code allocated are freed. Its own processes
// have all ended, so none of its code runs.
void Board::unloadIfEnded() {
    if (!lm_ || ose::block_alive(lmBlock_)) return;
    std::vector<PROCESS> shells = ose::shells_of(lmBlock_);
    for (PROCESS shell : shells)
        ose_kill_proc(shell, __FILE__, __LINE__);
    if (!shells.empty()) ose::settle();
    ose::set_romfs(nullptr, 0);
    procvar_server_forget_module();
    te_service_unload();
    AddressRange range = mappedRange(lm_);
    ose::procvar_forget(range.begin, range.end);
    ose::heap_release_from(range.begin, range.end);
    dlclose(lm_);
    lm_ = nullptr;
    malloc_trim(0); // what the boot used and freed goes back to the system
}

// One copy of the firmware in memory (a file nothing else can change, and nothing is left behind
// when the board ends), loaded afresh at every boot: the previous boot's copy has been unloaded
// by then, so the new one's statics start fresh. Should that copy still be loaded, a new one is
// made, so no boot ever finds an earlier boot's statics.
std::string Board::firmwareCopy() {
    if (copyFd_ >= 0) {
        std::string path = "/proc/self/fd/" + std::to_string(copyFd_);
        void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (still == nullptr) return path;
        dlclose(still);
        ::close(copyFd_); // the loaded one keeps its mapping
        copyFd_ = -1;
    }
    int from = ::open(firmwarePath_.c_str(), O_RDONLY | O_CLOEXEC);
    int to = memfd_create("acp34olvan-lm", MFD_CLOEXEC);
    struct stat st {};
    bool copied = from >= 0 && to >= 0 && fstat(from, &st) == 0;
    for (off_t done = 0; copied && done < st.st_size;) {
        ssize_t n = sendfile(to, from, &done, static_cast<size_t>(st.st_size - done));
        copied = n > 0;
    }
    if (!copied)
        std::fprintf(stderr, "board: cannot copy the load module %s: %s\n", firmwarePath_.c_str(),
                     std::strerror(errno));
    if (from >= 0) ::close(from);
    if (!copied) {
        if (to >= 0) ::close(to);
        return "";
    }
    copyFd_ = to;
    return "/proc/self/fd/" + std::to_string(copyFd_);
}

void Board::restartIfAsked() {
    noteStartUpGoneOn(); // called after every console line
    unloadIfEnded();     // a load module that ended goes at once
    if (holdRestarts_) return;
    if (auto type = eri_service_take_restart()) restart(*type);
}

void* Board::loadModuleSymbol(const char* name) const {
    return lm_ != nullptr ? dlsym(lm_, name) : nullptr;
}

bool Board::loadModuleAlive() const {
    return ose::block_alive(lmBlock_);
}

// Waiting is worth it only while a timer is due before the limit: once every process is
// blocked and none is, only the console can wake the board, so in real time too the line ends
// at once instead of at its limit.
void Board::settleLine(const std::function<bool()>& stillBusy, uint64_t limitUs) {
    ose::run(limitUs, [&] { return stillBusy() && ose::timer_due_by(limitUs); });
}

// An interrupt, a hang-up or a termination ends the board as the end of input does, with the
// memory blocks' checks noted first, so a later run takes the blocks up again; the exit status
// is 128 and the signal's number, as a shell shows it. Every thread but this one keeps the
// signals blocked, so it is called before the first other thread starts.
namespace {
void endOnSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signo : {SIGINT, SIGHUP, SIGTERM})
        sigaddset(&ending, signo);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread([ending] {
        pthread_setname_np(pthread_self(), "board signals");
        int signo = 0;
        if (sigwait(&ending, &signo) != 0) return;
        consoleLineEnd();      // the terminal as it was, the typed line left behind
        ose::hold_world();     // no process writes a block meanwhile
        ncp_sim::write_held(); // the trees in step with the blocks about to be noted
        msi_server_sync();
        ncp_sim::end_run();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(128 + signo);
    }).detach();
    // A reader that went away (`board | head`) leaves the output unwritten, nothing else: the
    // board goes on to the end of its input.
    std::signal(SIGPIPE, SIG_IGN);
}
} // namespace

// Trace records print host addresses of the firmware's heap, stacks and data; they are the same
// on every run only when the address-space layout is. So the program runs itself once more with
// the layout's randomisation off (when the host refuses, it goes on as it is).
namespace {
void fixAddressLayout(char** argv) {
    int persona = personality(PERSONALITY_QUERY);
    if (persona == -1 || (persona & ADDR_NO_RANDOMIZE) != 0) return;
    if (personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE) == -1) return;
    execv(SELF_EXE, argv);
    personality(static_cast<unsigned long>(persona)); // not run again: as it was
}
} // namespace

int main(int argc, char** argv) {
    fixAddressLayout(argv);
    BoardOptions options;
    if (!parseOptions(argc, argv, &options)) return EXIT_BAD_OPTION;
    // One board per state folder, held before any of its files is read or changed.
    if (std::string refusal; !state_lock::hold(options.stateDir, &refusal)) {
        writeError(refusal + "\n");
        return EXIT_NO_BOARD;
    }
    endOnSignals();
    if (isatty(STDIN_FILENO)) options.realtime = true;
    // Large buffers (the configuration image and its map, read at every boot) are mapped and
    // unmapped on their own rather than left to fragment the heap across restarts.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Everything bound for the operator's terminal is escaped on its way.
    ose::set_console(writeConsole);
    // The console holds the run token for everything it does to the kernel, the processor and
    // the node; it gives it up only while it lets the board run and while it waits for input.
    ose::hold_world();
    Board board(options);
    if (!board.powerOn()) return EXIT_NO_BOARD;
    int status = runConsole(board);
    msi_server_sync(); // the memory blocks' checks, so a later run takes them up again
    ncp_sim::end_run();
    std::fflush(stdout);
    std::fflush(stderr);
    // Processes still wait inside the kernel; leave without running static destructors.
    _exit(status);
}
