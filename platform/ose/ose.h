// Kernel and run-time stand-in: the calls the firmware makes, under the names it uses.
//
// Every process is a host thread. A single run token decides which one runs: the ready process
// with the best priority (lower number first), first come first served among equals. A process
// that is not running waits inside a kernel call, so firmware code never runs concurrently and
// needs no locks. Time is simulated: the clock only moves when the board lets it (see ose_sim.h)
// and then jumps straight to the next timer whenever every process is blocked.
//
// The kernel calls exist in two forms: ose_NAME(..., file, line) and the plain NAME(...), which
// passes its caller's file and line by itself. Firmware files include this header last: for the
// run-time calls whose libc names clash (printf, malloc, free, time, clock, localtime, fopen,
// mkdir, access, rename, remove) it maps the plain name onto the stand-in with a macro. Platform
// code defines OSE_NO_CALL_MACROS to keep libc's own.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using SIGSELECT = uint32_t;
using OSBUFSIZE = uint32_t;
using PROCESS = uint32_t;
using OSPRIORITY = uint8_t;
using OSTIME = uint32_t;
using OSTIMESLICE = uint32_t;
using OSVECTOR = uint16_t;
using OSUSER = uint32_t;
using OSADDRESS = uintptr_t;
using OSBOOLEAN = uint8_t;
using OSERRCODE = uint32_t;
using OSATTREF = uint32_t;
using OSTMOREF = uint32_t;

// Every signal buffer starts with its signal number; each module overlays its own structures.
union SIGNAL {
    SIGSELECT sig_no;
};

enum PROCESS_TYPE : uint32_t {
    OS_PRI_PROC = 0,
    OS_PHANTOM = 0x200,
};

constexpr SIGSELECT OS_ATTACH_SIG = 252;
constexpr PROCESS OSE_NO_PROCESS = 0;
constexpr OSBUFSIZE OSE_MAX_SIGSIZE = 65535;

// A redirection table: entry 0 holds the number of entries (itself included) and the default
// destination; entries 1.. map a signal number onto a process.
struct OS_REDIR_ENTRY {
    SIGSELECT sig;
    PROCESS pid;
};

// Process states as get_pcb reports them.
enum class OsProcState : uint32_t { Ready, Running, Receiving, Delaying, Stopped, Created };

// The copy of a process record that get_pcb hands out (a signal buffer: release with free_buf).
struct OS_PCB {
    SIGSELECT sig_no;
    PROCESS pid;
    PROCESS bid;
    PROCESS_TYPE type;
    OSPRIORITY priority;
    uint8_t stopped;
    uint8_t pad[2];
    OsProcState state;
    char name[64];
};

using OSENTRYPOINT = void (*)();
using OseShellHandler = int (*)(int argc, char** argv);

// --- Signals -------------------------------------------------------------------------------
SIGNAL* ose_alloc(OSBUFSIZE size, SIGSELECT signo, const char* file, int line);
void ose_send(SIGNAL** sig, PROCESS to, const char* file, int line);
void ose_send_w_s(SIGNAL** sig, PROCESS from, PROCESS to, const char* file, int line);
SIGNAL* ose_receive(const SIGSELECT* sel, const char* file, int line);
SIGNAL* ose_receive_w_tmo(OSTIME ms, const SIGSELECT* sel, const char* file, int line);
PROCESS ose_sender(SIGNAL** sig, const char* file, int line);
OSBUFSIZE ose_sigsize(SIGNAL** sig, const char* file, int line);
void ose_free_buf(SIGNAL** sig, const char* file, int line);

// --- Processes -----------------------------------------------------------------------------
PROCESS ose_create_process(PROCESS_TYPE type, const char* name, OSENTRYPOINT entry,
                           OSADDRESS stack_size, OSPRIORITY priority, OSTIME timeslice,
                           PROCESS block, const OS_REDIR_ENTRY* redir, OSVECTOR vector, OSUSER user,
                           const char* file, int line);
void ose_start(PROCESS pid, const char* file, int line);
void ose_stop(PROCESS pid, const char* file, int line);
void ose_kill_proc(PROCESS pid, const char* file, int line);
PROCESS ose_current_process(const char* file, int line);
PROCESS ose_get_bid(PROCESS pid, const char* file, int line);
OS_PCB* ose_get_pcb(PROCESS pid, const char* file, int line);
char* ose_get_env(PROCESS block_or_pid, const char* name, const char* file, int line);
OSPRIORITY ose_set_pri(OSPRIORITY priority, const char* file, int line);
void ose_delay(OSTIME ms, const char* file, int line);

// --- Supervision ---------------------------------------------------------------------------
OSBOOLEAN ose_hunt(const char* name, OSUSER user, PROCESS* pid, SIGNAL** hunt_sig, const char* file,
                   int line);
OSATTREF ose_attach(SIGNAL** sig, PROCESS pid, const char* file, int line);
void ose_detach(OSATTREF* ref, const char* file, int line);
// Sends signo (a 4-byte signal) to pid after ms; the asking process is its sender.
void ose_timeout_request(OSTMOREF* ref, OSTIME ms, PROCESS pid, SIGSELECT signo, const char* file,
                         int line);
void ose_cancel_timeout(OSTMOREF* ref, const char* file, int line);

// --- Fatal reports -------------------------------------------------------------------------
void ose_error(OSERRCODE code, const char* file, int line);
void ose_error2(OSERRCODE code, OSADDRESS extra, const char* file, int line);

// --- Heap ----------------------------------------------------------------------------------
void* ose_malloc(size_t size, const char* file, int line);
void* ose_heap_alloc_for_process(PROCESS pid, size_t size, const char* file, int line);
void ose_free(void* block, const char* file, int line);

// --- Run-time services ---------------------------------------------------------------------
// The run-time library's start-up initialisation of the load module.
void rtl_init();
int ose_shell_add_cmd(const char* name, const char* usage, const char* description,
                      OseShellHandler handler);
OSADDRESS biosOpen(const char* module);
OSADDRESS biosCall(OSADDRESS handle, OSADDRESS function, OSADDRESS a1 = 0, OSADDRESS a2 = 0,
                   OSADDRESS a3 = 0, OSADDRESS a4 = 0, OSADDRESS a5 = 0, OSADDRESS a6 = 0);
void ramlog_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ose_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ose_vprintf(const char* format, va_list args);
// Simulated microseconds since boot (CLOCKS_PER_SEC is 1000000).
clock_t ose_clock();
time_t ose_time(time_t* out);
struct tm* ose_localtime(const time_t* t);

// --- Files ---------------------------------------------------------------------------------
// Absolute paths live below the board's state folder; "/romfs/..." are the load module's
// read-only files.
FILE* ose_fopen(const char* path, const char* mode);
int ose_mkdir(const char* path, mode_t mode);
int ose_access(const char* path, int mode);
int ose_rename(const char* from, const char* to);
int ose_remove(const char* path);

// The load module's embedded read-only files.
struct OseRomFile {
    const char* name;
    const uint8_t* data;
    uint32_t size;
};

// The kernel calls under their plain names, each passing its caller's file and line.
using OseLoc = std::source_location;
#define OSE_HERE OseLoc loc = OseLoc::current()
#define OSE_FL loc.file_name(), static_cast<int>(loc.line())
inline SIGNAL* alloc(OSBUFSIZE size, SIGSELECT signo, OSE_HERE) {
    return ose_alloc(size, signo, OSE_FL);
}
inline void send(SIGNAL** sig, PROCESS to, OSE_HERE) {
    ose_send(sig, to, OSE_FL);
}
inline void send_w_s(SIGNAL** sig, PROCESS from, PROCESS to, OSE_HERE) {
    ose_send_w_s(sig, from, to, OSE_FL);
}
inline SIGNAL* receive(const SIGSELECT* sel, OSE_HERE) {
    return ose_receive(sel, OSE_FL);
}
inline SIGNAL* receive_w_tmo(OSTIME ms, const SIGSELECT* sel, OSE_HERE) {
    return ose_receive_w_tmo(ms, sel, OSE_FL);
}
inline PROCESS sender(SIGNAL** sig, OSE_HERE) {
    return ose_sender(sig, OSE_FL);
}
inline OSBUFSIZE sigsize(SIGNAL** sig, OSE_HERE) {
    return ose_sigsize(sig, OSE_FL);
}
inline void free_buf(SIGNAL** sig, OSE_HERE) {
    ose_free_buf(sig, OSE_FL);
}
inline PROCESS create_process(PROCESS_TYPE type, const char* name, OSENTRYPOINT entry,
                              OSADDRESS stack, OSPRIORITY pri, OSTIME slice, PROCESS block,
                              const OS_REDIR_ENTRY* redir, OSVECTOR vector, OSUSER user, OSE_HERE) {
    return ose_create_process(type, name, entry, stack, pri, slice, block, redir, vector, user,
                              OSE_FL);
}
inline void start(PROCESS pid, OSE_HERE) {
    ose_start(pid, OSE_FL);
}
inline void stop(PROCESS pid, OSE_HERE) {
    ose_stop(pid, OSE_FL);
}
inline void kill_proc(PROCESS pid, OSE_HERE) {
    ose_kill_proc(pid, OSE_FL);
}
inline PROCESS current_process(OSE_HERE) {
    return ose_current_process(OSE_FL);
}
inline PROCESS get_bid(PROCESS pid, OSE_HERE) {
    return ose_get_bid(pid, OSE_FL);
}
inline OS_PCB* get_pcb(PROCESS pid, OSE_HERE) {
    return ose_get_pcb(pid, OSE_FL);
}
inline char* get_env(PROCESS pid, const char* name, OSE_HERE) {
    return ose_get_env(pid, name, OSE_FL);
}
inline OSPRIORITY set_pri(OSPRIORITY pri, OSE_HERE) {
    return ose_set_pri(pri, OSE_FL);
}
inline void delay(OSTIME ms, OSE_HERE) {
    ose_delay(ms, OSE_FL);
}
inline OSBOOLEAN hunt(const char* name, OSUSER user, PROCESS* pid, SIGNAL** sig, OSE_HERE) {
    return ose_hunt(name, user, pid, sig, OSE_FL);
}
inline OSATTREF attach(SIGNAL** sig, PROCESS pid, OSE_HERE) {
    return ose_attach(sig, pid, OSE_FL);
}
inline void detach(OSATTREF* ref, OSE_HERE) {
    ose_detach(ref, OSE_FL);
}
inline void timeout_request(OSTMOREF* ref, OSTIME ms, PROCESS pid, SIGSELECT signo, OSE_HERE) {
    ose_timeout_request(ref, ms, pid, signo, OSE_FL);
}
inline void cancel_timeout(OSTMOREF* ref, OSE_HERE) {
    ose_cancel_timeout(ref, OSE_FL);
}
inline void error(OSERRCODE code, OSE_HERE) {
    ose_error(code, OSE_FL);
}
inline void error2(OSERRCODE code, OSADDRESS extra, OSE_HERE) {
    ose_error2(code, extra, OSE_FL);
}
inline void* heap_alloc_for_process(PROCESS pid, size_t size, OSE_HERE) {
    return ose_heap_alloc_for_process(pid, size, OSE_FL);
}
inline int shell_add_cmd(const char* name, const char* usage, const char* description,
                         OseShellHandler handler) {
    return ose_shell_add_cmd(name, usage, description, handler);
}
#undef OSE_HERE
#undef OSE_FL

#ifndef OSE_NO_CALL_MACROS
// The run-time calls whose names libc uses as well stay macros, so the firmware's plain calls
// reach the stand-in (ose.h is the firmware's last include for this reason).
#define malloc(size) ose_malloc((size), __FILE__, __LINE__)
#define free(block) ose_free((block), __FILE__, __LINE__)
#define printf ose_printf
#define vprintf ose_vprintf
#define clock() ose_clock()
#define time(out) ose_time(out)
#define localtime(t) ose_localtime(t)
#define fopen(path, mode) ose_fopen((path), (mode))
#define mkdir(path, mode) ose_mkdir((path), (mode))
#define access(path, mode) ose_access((path), (mode))
#define rename(from, to) ose_rename((from), (to))
#define remove(path) ose_remove(path)
#endif
