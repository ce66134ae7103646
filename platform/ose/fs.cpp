// The run-time stand-in's file system, the board's side: the folders the platform keeps for the
// load module, a look at and removal of its files, failures of its calls, and a clock that gives
// 0. The firmware's absolute paths live below STATE/fs/ (ose::host_path), so its files outlast
// restarts of the load module and of the board program; they are the firmware's own data and
// are read back as they are. No link below STATE/fs/ is followed (nor STATE/fs itself), and
// nothing that is not a regular file is opened, so a FIFO there cannot block a call. A failure
// armed for "fopen", "mkdir", "rename" or "remove" makes the next calls fail with EIO, so the
// firmware's failure paths can be reached.
#include "platform/ose/kernel_internal.h"
#include "platform/ose/ose_sim.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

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
std::atomic<unsigned> renameFailures{0};
std::atomic<unsigned> removeFailures{0};
std::atomic<bool> clockZero{false};

// --- Static tables -------------------------------------------------------------------------
const FsCall fsCalls[] = {
    {"fopen", &fopenFailures},
    {"mkdir", &mkdirFailures},
    {"rename", &renameFailures},
    {"remove", &removeFailures},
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
        // The folder is the last component: a file name below it makes it too.
        std::string name;
        int dir = detail::openParent((std::string(folder) + "/-").c_str(), &name, true);
        if (dir < 0) return false;
        ::close(dir);
    }
    return true;
}

bool fs_read(const char* path, std::string* contents) {
    if (boardFile(path).empty()) return false;
    int fd = detail::openRegular(path, O_RDONLY, 0);
    if (fd < 0) return false;
    contents->clear();
    char chunk[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) contents->append(chunk, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

bool fs_remove(const char* path, std::string* why) {
    std::string host = boardFile(path);
    std::string name;
    int dir = host.empty() ? -1 : detail::openParent(path, &name);
    if (dir < 0) {
        *why = host.empty() ? "not a file of the board" : "no such file";
        return false;
    }
    struct stat st {};
    bool removed = false;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        *why = "no such file";
    else if (unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        *why = std::strerror(errno);
    else
        removed = true;
    ::close(dir);
    return removed;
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
