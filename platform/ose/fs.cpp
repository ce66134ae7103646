// The run-time stand-in's file system, the board's side: the folders the platform keeps for the
// load module, a look at and removal of its files, failures of its calls, and a clock that gives
// 0. The firmware's absolute paths live below STATE/fs/ (ose::host_path), so its files outlast
// restarts of the load module and of the board program; they are the firmware's own data and
// are read back as they are. A failure armed for "fopen" or "mkdir" makes the next calls fail
// with EIO, so the firmware's failure paths can be reached.
#include "platform/ose/kernel_internal.h"
#include "platform/ose/ose_sim.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace {

struct FsCall {
    const char* name;
    std::atomic<unsigned>* remaining;
};

// The folders that exist on every board, made at power-on.
constexpr const char* platformFolders[] = {
    "/d/systemfiles/quorl",
};

// --- Module state --------------------------------------------------------------------------
std::atomic<unsigned> fopenFailures{0};
std::atomic<unsigned> mkdirFailures{0};
std::atomic<bool> clockZero{false};

// --- Static tables -------------------------------------------------------------------------
const FsCall fsCalls[] = {
    {"fopen", &fopenFailures},
    {"mkdir", &mkdirFailures},
};

std::atomic<unsigned>* failuresOf(std::string_view call) {
    for (const FsCall& c : fsCalls)
        if (call == c.name) return c.remaining;
    return nullptr;
}

// The host path of an absolute board path outside the read-only "/romfs"; empty otherwise.
std::string boardFile(const char* path) {
    if (path == nullptr || path[0] != '/') return {};
    std::string_view p(path);
    if (p == "/romfs" || p.starts_with("/romfs/")) return {};
    std::string host = ose::host_path(path);
    // The folder of the board's files itself is not one of them.
    if (host == ose::host_path("/")) return {};
    return host;
}

} // namespace

namespace ose::detail {

bool fsFailure(const char* call) {
    std::atomic<unsigned>* remaining = failuresOf(call);
    if (remaining == nullptr) return false;
    unsigned n = remaining->load();
    while (n > 0 && !remaining->compare_exchange_weak(n, n - 1)) {}
    return n > 0;
}

} // namespace ose::detail

namespace ose {

bool fs_power_on() {
    for (const char* folder : platformFolders) {
        std::error_code ec;
        std::string host = boardFile(folder);
        if (host.empty()) return false;
        std::filesystem::create_directories(host, ec);
        if (ec) return false;
    }
    return true;
}

bool fs_read(const char* path, std::string* contents) {
    std::string host = boardFile(path);
    std::error_code ec;
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return false;
    std::ifstream in(host, std::ios::binary);
    if (!in) return false;
    contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool fs_remove(const char* path, std::string* why) {
    std::string host = boardFile(path);
    if (host.empty()) {
        *why = "not a file of the board";
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::exists(host, ec)) {
        *why = "no such file";
        return false;
    }
    if (!std::filesystem::remove(host, ec)) {
        *why = ec ? ec.message() : "cannot be removed";
        return false;
    }
    return true;
}

bool fs_fail(const char* call, unsigned count) {
    std::atomic<unsigned>* remaining = failuresOf(call ? call : "");
    if (remaining == nullptr) return false;
    remaining->store(count);
    return true;
}

void set_clock_zero(bool zero) {
    clockZero.store(zero);
}

bool clock_zero() {
    return clockZero.load();
}

} // namespace ose
