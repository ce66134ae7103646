// The run-time library stand-in: heap, formatted output, time, RAM log, shell commands, BIOS
// modules and files. Its records are read by the board between console lines; the locks here
// only guard the containers, since the kernel already lets one process run at a time.
#include "platform/ose/ose.h"
#include "platform/ose/ose_sim.h"
#include "platform/ose/kernel_internal.h"
#include "platform/ose/fixed_heap.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace ose::detail {

namespace {

// Bookkeeping for one live heap block, keyed by its address in Runtime::heap. The size is the one
// asked for, so it can be 0 although a byte was really allocated.
struct HeapInfo {
    size_t size;
    PROCESS owner;
    // Kept as a bare pointer, not a copy of the text: heap_release_from compares this address with
    // a load module's memory range to find the blocks that module allocated.
    const char* file;
    int line;
};

struct Bios {
    std::string name;
    BiosHandler handler;
};

struct Runtime {
    // Not recursive, so no function may call another one that locks it while holding it. Since the
    // kernel calls blockEnded with its own lock held, the order is kernel lock first, then this
    // one; code holding m must not call into the kernel.
    std::mutex m;
    std::vector<ErrorRecord> errors;
    std::vector<std::function<bool(const ErrorRecord&)>> errorHooks;
    std::vector<std::string> ramlog;
    std::unordered_map<void*, HeapInfo> heap;
    unsigned heapFail = 0;
    std::vector<ShellCommand> commands;
    std::map<PROCESS, PROCESS> shellOwners; // shell process -> block that registered its command
    std::vector<Bios> bios;
    std::string fsRoot = "board-state";
    const OseRomFile* rom = nullptr;
    size_t romCount = 0;
    Sink console;
    // Separate from m, so that a console sink may still use the functions that lock m.
    std::mutex consoleM;
};

Runtime& rt() {
    static Runtime* r = new Runtime; // never destroyed: process threads may outlive main
    return *r;
}

// The buffer a printf text is formatted into when it fits (a longer one goes to the heap).
constexpr size_t PRINT_LOCAL_SIZE = 4096;

// The fixed date scripted runs start from: 2026-01-01 00:00:00 UTC.
constexpr time_t SIM_EPOCH = 1767225600;

// A printf text. A format without conversions, and one that is a single string ("%s", "%.*s"),
// give their text as it is; any other is formatted once into local when the text fits, and
// again into *longer when it does not.
template <size_t N>
std::string_view vformatInto(char (&local)[N], std::string* longer, const char* format,
                             va_list args) {
    if (std::strchr(format, '%') == nullptr) return format;
    if (std::strcmp(format, "%s") == 0 || std::strcmp(format, "%.*s") == 0) {
        va_list copy;
        va_copy(copy, args);
        int precision = format[1] == '.' ? va_arg(copy, int) : -1;
        const char* text = va_arg(copy, const char*);
        va_end(copy);
        if (text != nullptr)
            return {text, precision < 0 ? std::strlen(text)
                                        : strnlen(text, static_cast<size_t>(precision))};
    }
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(local, N, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    if (static_cast<size_t>(n) < N) return {local, static_cast<size_t>(n)};
    longer->assign(static_cast<size_t>(n), '\0');
    std::vsnprintf(longer->data(), longer->size() + 1, format, args);
    return *longer;
}

} // namespace

std::vector<ErrorRecord>& errorLog() {
    return rt().errors;
}

// Offers the report to the hooks in the order they were registered and stops at the first that
// returns true. The hooks run on a copy of the list with the lock released, so a hook may itself
// call errors, clear_errors or on_error; one added that way first sees the next report.
void notifyError(const ErrorRecord& record) {
    std::vector<std::function<bool(const ErrorRecord&)>> hooks;
    {
        std::lock_guard g(rt().m);
        hooks = rt().errorHooks;
    }
    for (auto& h : hooks)
        if (h(record)) return;
}

// Drops the commands registered by processes of the ended block, so that run_command cannot start
// a handler whose block is gone.
void blockEnded(PROCESS block) {
    std::lock_guard g(rt().m);
    auto& c = rt().commands;
    c.erase(
        std::remove_if(c.begin(), c.end(), [&](const ShellCommand& s) { return s.block == block; }),
        c.end());
}

} // namespace ose::detail

using namespace ose::detail;

// --- Heap -------------------------------------------------------------------------------------

void* ose_heap_alloc_for_process(PROCESS pid, size_t size, const char* file, int line) {
    std::lock_guard g(rt().m);
    if (rt().heapFail > 0) {
        --rt().heapFail;
        return nullptr;
    }
    void* p = fixed_heap_alloc(size);
    if (p) rt().heap[p] = HeapInfo{size, pid, file, line};
    return p;
}

void* ose_malloc(size_t size, const char* file, int line) {
    return ose_heap_alloc_for_process(selfPid(), size, file, line);
}

void ose_free(void* block, const char* file, int line) {
    if (!block) return;
    {
        std::lock_guard g(rt().m);
        auto it = rt().heap.find(block);
        if (it != rt().heap.end()) {
            rt().heap.erase(it);
            fixed_heap_free(block);
            return;
        }
    }
    kernelError(ose::ERR_FREE_UNKNOWN_HEAP, reinterpret_cast<OSADDRESS>(block), file, line);
}

// --- Output, time and the RAM log ---------------------------------------------------------------

// A shell process's text goes to its block's output (or the console) at once; another process's
// to the print process; text from outside any process to the console.
int ose_vprintf(const char* format, va_list args) {
    char local[PRINT_LOCAL_SIZE];
    std::string longer;
    std::string_view text = vformatInto(local, &longer, format, args);
    if (ose::Sink out; selfShellOutput(&out)) {
        if (out)
            out(text);
        else
            ose::console_write(text);
        return static_cast<int>(text.size());
    }
    PROCESS printer = ose::find_process(ose::PRINT_PROCESS);
    if (printer && selfPid() != 0) {
        auto len = static_cast<OSBUFSIZE>(sizeof(SIGSELECT) + text.size() + 1);
        SIGNAL* sig = ose_alloc(len, ose::OSE_PRINT_TEXT_SIG, __FILE__, __LINE__);
        char* body = reinterpret_cast<char*>(sig) + sizeof(SIGSELECT);
        std::memcpy(body, text.data(), text.size());
        body[text.size()] = '\0';
        ose_send(&sig, printer, __FILE__, __LINE__);
    } else {
        ose::console_write(text);
    }
    return static_cast<int>(text.size());
}

int ose_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = ose_vprintf(format, ap);
    va_end(ap);
    return n;
}

void ramlog_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char local[PRINT_LOCAL_SIZE];
    std::string longer;
    std::string text(vformatInto(local, &longer, format, ap));
    va_end(ap);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::lock_guard g(rt().m);
    rt().ramlog.push_back(std::move(text));
}

clock_t ose_clock() {
    return static_cast<clock_t>(nowUs());
}

// The zero clock wins over both modes. Real-time mode gives the host's time; otherwise whole
// simulated seconds are added to the fixed epoch, so 90,500,000 us after boot gives SIM_EPOCH +
// 90.
time_t ose_time(time_t* out) {
    if (ose::clock_zero()) {
        if (out) *out = 0;
        return 0;
    }
    time_t t =
        ose::realtime() ? std::time(nullptr) : SIM_EPOCH + static_cast<time_t>(nowUs() / 1000000);
    if (out) *out = t;
    return t;
}

// Converts as UTC whatever the host's time zone, which keeps scripted output the same everywhere.
// The result is per thread, hence per process, and the next call on that thread overwrites it.
struct tm* ose_localtime(const time_t* t) {
    static thread_local struct tm result;
    if (!t) return nullptr;
    return gmtime_r(t, &result);
}

// The run-time of a load module needs no set-up of its own here: heap, files and output are
// ready before the load module's main function runs.
void rtl_init() {}

// --- Shell and BIOS -----------------------------------------------------------------------------

int ose_shell_add_cmd(const char* name, const char* usage, const char* description,
                      OseShellHandler handler) {
    if (!name || !handler) return -1;
    // Asked before taking the lock, since this is a kernel call.
    PROCESS block = ose_get_bid(selfPid(), __FILE__, __LINE__);
    std::lock_guard g(rt().m);
    auto& c = rt().commands;
    // A name is registered at most once: a new registration replaces the old one, even one made by
    // another block, and the command then ends with the new block.
    c.erase(std::remove_if(c.begin(), c.end(),
                           [&](const ose::ShellCommand& s) { return s.name == name; }),
            c.end());
    c.push_back(ose::ShellCommand{name, usage ? usage : "", description ? description : "", handler,
                                  block});
    return 0;
}

OSADDRESS biosOpen(const char* module) {
    if (!module) return 0;
    std::lock_guard g(rt().m);
    // A handle is the index plus one, which leaves 0 to mean "no such module". The first module
    // registered has handle 1, and biosCall looks it up at index 0.
    for (size_t i = 0; i < rt().bios.size(); ++i)
        if (rt().bios[i].name == module) return i + 1;
    return 0;
}

OSADDRESS biosCall(OSADDRESS handle, OSADDRESS function, OSADDRESS a1, OSADDRESS a2, OSADDRESS a3,
                   OSADDRESS a4, OSADDRESS a5, OSADDRESS a6) {
    ose::BiosHandler h;
    {
        std::lock_guard g(rt().m);
        if (handle == 0 || handle > rt().bios.size()) return static_cast<OSADDRESS>(-1);
        // The handler is copied and runs without the lock, so it may print, open modules or
        // register others.
        h = rt().bios[handle - 1].handler;
    }
    const OSADDRESS args[6] = {a1, a2, a3, a4, a5, a6};
    return h(function, args);
}

// --- Files --------------------------------------------------------------------------------------

namespace {

// Closes `fd` and leaves errno as the call before it set it.
void closeKeepingErrno(int fd) {
    int error = errno;
    ::close(fd);
    errno = error;
}

// A change of the board's files that is refused before it is tried: a missing path, an armed
// failure of `call`, or a path in the read-only /romfs. errno says which.
bool changeRefused(const char* call, const char* path, const char* other = "") {
    if (!path || !other) {
        errno = EINVAL;
        return true;
    }
    if (fsFailure(call)) {
        errno = EIO;
        return true;
    }
    if (std::string_view(path).starts_with("/romfs") ||
        std::string_view(other).starts_with("/romfs")) {
        errno = EROFS;
        return true;
    }
    return false;
}

} // namespace

FILE* ose_fopen(const char* path, const char* mode) {
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    if (fsFailure("fopen")) {
        errno = EIO;
        return nullptr;
    }
    std::string_view p(path);
    if (p.starts_with("/romfs/")) {
        if (std::strpbrk(mode, "wa+")) {
            errno = EROFS;
            return nullptr;
        }
        const OseRomFile* f = ose::rom_file(path + 7);
        if (!f) {
            errno = ENOENT;
            return nullptr;
        }
        return fmemopen(const_cast<uint8_t*>(f->data), f->size, "rb");
    }
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = 0;
        break;
    case 'w':
        flags = O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_CREAT | O_APPEND;
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    const bool both = std::strchr(mode, '+') != nullptr;
    flags |= both ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
    if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
    int fd = ose::detail::openRegular(path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode);
    if (!f) closeKeepingErrno(fd);
    return f;
}

int ose_mkdir(const char* path, mode_t mode) {
    if (changeRefused("mkdir", path)) return -1;
    std::string name;
    int dir = ose::detail::openParent(path, &name);
    if (dir < 0) return -1;
    int made = mkdirat(dir, name.c_str(), mode);
    closeKeepingErrno(dir);
    return made;
}

int ose_access(const char* path, int mode) {
    if (!path) return -1;
    std::string_view p(path);
    if (p.starts_with("/romfs/")) return ose::rom_file(path + 7) ? 0 : -1;
    std::string name;
    int dir = ose::detail::openParent(path, &name);
    if (dir < 0) return -1;
    struct stat st {};
    int result = -1;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        result = -1;
    else if (S_ISLNK(st.st_mode))
        errno = ENOENT;
    else
        result = faccessat(dir, name.c_str(), mode, 0);
    closeKeepingErrno(dir);
    return result;
}

int ose_rename(const char* from, const char* to) {
    if (changeRefused("rename", from, to)) return -1;
    // Both folders are reached as every file call reaches them: no link on the way is followed.
    std::string fromName, toName;
    int fromDir = ose::detail::openParent(from, &fromName);
    if (fromDir < 0) return -1;
    int toDir = ose::detail::openParent(to, &toName);
    if (toDir < 0) {
        closeKeepingErrno(fromDir);
        return -1;
    }
    int renamed = renameat(fromDir, fromName.c_str(), toDir, toName.c_str());
    closeKeepingErrno(fromDir);
    closeKeepingErrno(toDir);
    return renamed;
}

int ose_remove(const char* path) {
    if (changeRefused("remove", path)) return -1;
    std::string name;
    int dir = ose::detail::openParent(path, &name);
    if (dir < 0) return -1;
    // As remove: a file, or an empty folder; a link is removed itself, not what it names.
    struct stat st {};
    int removed = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    if (removed == 0) removed = unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    closeKeepingErrno(dir);
    return removed;
}

// --- The board's side ---------------------------------------------------------------------------

namespace ose {

std::vector<ErrorRecord> errors() {
    std::lock_guard g(rt().m);
    return rt().errors;
}

void clear_errors() {
    std::lock_guard g(rt().m);
    rt().errors.clear();
}

void on_error(std::function<bool(const ErrorRecord&)> hook) {
    std::lock_guard g(rt().m);
    rt().errorHooks.push_back(std::move(hook));
}

std::vector<std::string> ramlog() {
    std::lock_guard g(rt().m);
    return rt().ramlog;
}

// Registering a known module swaps its handler in place. Its index stays the same, so handles
// already given out by biosOpen remain valid and reach the new handler.
void bios_register(const char* module, BiosHandler handler) {
    std::lock_guard g(rt().m);
    for (auto& b : rt().bios)
        if (b.name == module) {
            b.handler = std::move(handler);
            return;
        }
    rt().bios.push_back(Bios{module, std::move(handler)});
}

const ShellCommand* find_command(const std::string& name) {
    std::lock_guard g(rt().m);
    for (auto& c : rt().commands)
        if (c.name == name) return &c;
    return nullptr;
}

std::vector<ShellCommand> commands() {
    std::lock_guard g(rt().m);
    return rt().commands;
}

// Splits the line at white space, without any quoting: "led on 2" gives argc 3 with argv[0] "led".
// An empty line or an unknown command returns 0 before any block is created.
PROCESS run_command(const std::string& line, Sink sink, std::function<void(int)> done) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty()) return 0;
    OseShellHandler handler = nullptr;
    PROCESS owner = 0;
    {
        std::lock_guard g(rt().m);
        for (auto& c : rt().commands)
            if (c.name == words[0]) {
                handler = c.handler;
                owner = c.block;
            }
    }
    if (!handler) return 0;
    PROCESS block = create_block("shell");
    set_env(block, "ARGV", line.c_str());
    // Must come before spawn, because a block's sink applies only to processes created afterwards.
    set_block_output(block, std::move(sink));
    // The closure owns its copy of the words, so the argv pointers stay valid for as long as the
    // handler runs. It is mutable because handlers take non-const char pointers.
    PROCESS shell = spawn("ose_shell", SHELL_PRIORITY, block, [words, handler, done]() mutable {
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        int result = handler(static_cast<int>(words.size()), argv.data());
        if (done) done(result);
    });
    std::lock_guard g(rt().m);
    rt().shellOwners[shell] = owner;
    return shell;
}

// Also clears out the records of shells that have ended. It walks a copy of the map, so is_alive
// is asked without the lock and erasing from the real map does not disturb the loop.
std::vector<PROCESS> shells_of(PROCESS block) {
    std::map<PROCESS, PROCESS> owners;
    {
        std::lock_guard g(rt().m);
        owners = rt().shellOwners;
    }
    std::vector<PROCESS> out;
    for (auto& [shell, owner] : owners) {
        bool alive = is_alive(shell);
        if (alive && owner == block) out.push_back(shell);
        if (!alive) {
            std::lock_guard g(rt().m);
            rt().shellOwners.erase(shell);
        }
    }
    return out;
}

void heap_release_from(OSADDRESS begin, OSADDRESS end) {
    std::lock_guard g(rt().m);
    std::erase_if(rt().heap, [&](const auto& entry) {
        auto site = reinterpret_cast<OSADDRESS>(entry.second.file);
        bool theirs = site >= begin && site < end;
        if (theirs) fixed_heap_free(entry.first);
        return theirs;
    });
}

// Sets the count rather than adding to it, so 0 cancels failures still armed.
void heap_fail(unsigned count) {
    std::lock_guard g(rt().m);
    rt().heapFail = count;
}

size_t heap_blocks_in_use() {
    std::lock_guard g(rt().m);
    return rt().heap.size();
}

void set_fs_root(const std::string& dir) {
    std::lock_guard g(rt().m);
    rt().fsRoot = dir;
}

namespace {

// The host folder that the board's paths lie below.
std::string fsFolder() {
    std::lock_guard g(rt().m);
    return rt().fsRoot + "/fs";
}

// The components of a board path, empty and "." ones dropped; false when one is "..".
bool boardPathParts(const char* path, std::vector<std::string>* parts) {
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        parts->emplace_back(part);
    }
    return true;
}

} // namespace

// A board path names a place below STATE/fs/: empty and "." components are dropped, a ".."
// component refuses the path, and so does one that leads outside through a link already there.
std::string host_path(const char* path) {
    std::string root = fsFolder();
    std::vector<std::string> parts;
    if (!boardPathParts(path, &parts)) return {};
    std::string inside;
    for (const std::string& part : parts)
        inside += "/" + part;
    std::string host = root + (inside.empty() ? "/" : inside);
    std::error_code ec;
    std::filesystem::path base = std::filesystem::weakly_canonical(root, ec);
    if (ec) return host; // no state folder yet: nothing there can lead outside
    std::filesystem::path resolved = std::filesystem::weakly_canonical(host, ec);
    if (ec) return {};
    auto [baseEnd, at] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    if (baseEnd != base.end()) return {};
    return host;
}

} // namespace ose

namespace ose::detail {

int openParent(const char* path, std::string* name, bool make) {
    std::string root = fsFolder();
    std::vector<std::string> parts;
    if (!boardPathParts(path, &parts) || parts.empty()) {
        errno = ENOENT;
        return -1;
    }
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string at = root;
    for (size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        const char* part = parts[i].c_str();
        at += "/" + parts[i];
        struct stat st {};
        if (make && fstatat(dir, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            ose::console_write("fs: " + at +
                               " is a link, not followed; a folder of the board's own takes its "
                               "place\n");
            unlinkat(dir, part, 0);
        }
        if (make) mkdirat(dir, part, 0755);
        int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0) {
        errno = ENOENT;
        return -1;
    }
    *name = parts.back();
    return dir;
}

int openRegular(const char* path, int flags, mode_t mode) {
    std::string name;
    int dir = openParent(path, &name);
    if (dir < 0) return -1;
    struct stat st {};
    int fd = -1;
    int error = 0;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        error = S_ISLNK(st.st_mode) ? ENOENT : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    } else {
        fd = openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        error = fd < 0 && errno == ELOOP ? ENOENT : errno;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
            error = ENXIO;
        }
        if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    ::close(dir);
    errno = error;
    return fd;
}

} // namespace ose::detail

namespace ose {

// Keeps the pointer only; the table must stay in memory until another one is set, and rom_file
// returns pointers into it.
void set_romfs(const OseRomFile* files, size_t count) {
    std::lock_guard g(rt().m);
    rt().rom = files;
    rt().romCount = count;
}

const OseRomFile* rom_file(const char* name) {
    std::lock_guard g(rt().m);
    if (!name) return nullptr;
    for (size_t i = 0; i < rt().romCount; ++i)
        if (std::strcmp(rt().rom[i].name, name) == 0) return &rt().rom[i];
    return nullptr;
}

// An empty sink sends the output back to stdout.
void set_console(Sink sink) {
    std::lock_guard g(rt().consoleM);
    rt().console = std::move(sink);
}

void console_write(std::string_view text) {
    if (text.empty()) return;
    // Held while the sink runs, so texts from different threads do not mix. A sink must therefore
    // not call console_write or set_console itself.
    std::lock_guard g(rt().consoleM);
    if (rt().console) {
        rt().console(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace ose
