// The `board` program: boots a simulated board and runs its operator console on standard input.
//
// The load module is the firmware built as a shared object. Every boot loads a fresh copy of it,
// so the firmware's statics start as after a real reload, while the node stand-ins, the
// simulated processor and everything `sim` verbs set live on for the whole run.
#include "sim/board.h"

#include "platform/ncp/ncp_sim.h"
#include "platform/node/elg_server.h"
#include "platform/node/eri_service.h"
#include "platform/node/msi_server.h"
#include "platform/node/pboot_server.h"
#include "platform/node/print_server.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/node/temi_server.h"
#include "platform/ose/ose_sim.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>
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

using LmMain = void (*)();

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
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

void usage() {
    std::fprintf(stderr, "usage: board [--state DIR] [--restart cold|warm|hwtest|N] "
                         "[--param NAME=VALUE]... [--trace NAME=MASK]... [--realtime]\n");
}

bool splitAssignment(const std::string& text, std::string* name, std::string* value) {
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *name = text.substr(0, eq);
    *value = text.substr(eq + 1);
    return true;
}

} // namespace

bool parseU32(const std::string& text, uint32_t* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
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
    fs::create_directories(fs::path(options_.stateDir) / "fs", ec);
    if (ec) {
        std::fprintf(stderr, "board: cannot make the state folder %s: %s\n",
                     options_.stateDir.c_str(), ec.message().c_str());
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
    for (auto& [name, mask] : options_.traces)
        te_service_set_mask(name, mask);
    procvar_server_install();
    print_server_install();
    eri_service_install();
    // Once per run: later `sim param` changes outlive the restarts of the load module.
    if (!pboot_server_install(options_.params)) return false;
    elg_server_install();
    temi_server_install();
    if (!msi_server_install(options_.stateDir + "/msi")) return false;
    ose::settle();
    return bootLoadModule();
}

bool Board::bootLoadModule() {
    // A fresh copy of the firmware for every boot; the copy goes once it is mapped.
    char tmpl[] = "/tmp/board-lm-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("board: mkdtemp");
        return false;
    }
    std::string copyDir = tmpl;
    std::string copy = copyDir + "/lm" + std::to_string(++boots_) + ".so";
    std::error_code ec;
    fs::copy_file(firmwarePath_, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "board: cannot copy the load module %s: %s\n", firmwarePath_.c_str(),
                     ec.message().c_str());
        fs::remove_all(copyDir, ec);
        return false;
    }
    void* lm = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    fs::remove_all(copyDir, ec);
    if (!lm) {
        std::fprintf(stderr, "board: cannot load %s: %s\n", firmwarePath_.c_str(), dlerror());
        return false;
    }
    auto lmMain = reinterpret_cast<LmMain>(dlsym(lm, "osemain"));
    auto romFiles = static_cast<const OseRomFile*>(dlsym(lm, "lmRomFiles"));
    auto romCount = static_cast<const size_t*>(dlsym(lm, "lmRomFileCount"));
    if (!lmMain || !romFiles || !romCount) {
        std::fprintf(stderr, "board: the load module lacks its main function or ROM files\n");
        return false;
    }
    // The run-time serves the load module's own files under "/romfs".
    ose::set_romfs(romFiles, *romCount);
    eri_service_set_restart_type(options_.restartType);
    msi_server_boot(options_.restartType); // a cold start zeroes the resident blocks
    te_service_restart();
    te_service_clear_log(); // the trace log tells what happened since this boot
    lmBlock_ = ose::create_block(LM_BLOCK_NAME);
    ose::set_env(lmBlock_, "OSE_LM_IDENTITY", LM_IDENTITY);
    ose::spawn(LM_MAIN_PROCESS, LM_MAIN_PRIORITY, lmBlock_, [lmMain] { lmMain(); });
    // The boot lasts until the main process waits in its receive loop, or the boot failed.
    PROCESS block = lmBlock_;
    settleLine(
        [block] {
            if (!ose::block_alive(block)) return false;
            PROCESS main = ose::find_process(MAIN_PROCESS);
            return main == 0 || !ose::is_idle_in_receive(main);
        },
        ose::now_us() + BOOT_LIMIT_US);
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

void Board::restartIfAsked() {
    if (holdRestarts_) return;
    if (auto type = eri_service_take_restart()) restart(*type);
}

bool Board::loadModuleAlive() const {
    return ose::block_alive(lmBlock_);
}

void Board::settleLine(const std::function<bool()>& stillBusy, uint64_t limitUs) {
    ose::run(limitUs, stillBusy);
}

int main(int argc, char** argv) {
    BoardOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string value, name, text;
        if (arg == "--state" && next(&value)) {
            options.stateDir = value;
        } else if (arg == "--restart" && next(&value) &&
                   parseRestartType(value, &options.restartType)) {
        } else if (arg == "--param" && next(&value) && splitAssignment(value, &name, &text)) {
            options.params.emplace_back(name, text);
        } else if (arg == "--trace" && next(&value) && splitAssignment(value, &name, &text)) {
            uint32_t mask = 0;
            if (!parseTraceMask(text, &mask)) {
                std::fprintf(stderr, "board: bad trace mask in %s\n", value.c_str());
                return 2;
            }
            options.traces.emplace_back(name, mask);
        } else if (arg == "--realtime") {
            options.realtime = true;
        } else {
            std::fprintf(stderr, "board: bad option %s\n", arg.c_str());
            usage();
            return 2;
        }
    }
    if (isatty(STDIN_FILENO)) options.realtime = true;
    Board board(options);
    if (!board.powerOn()) return 1;
    int status = runConsole(board);
    std::fflush(stdout);
    std::fflush(stderr);
    // Processes still wait inside the kernel; leave without running static destructors.
    _exit(status);
}
