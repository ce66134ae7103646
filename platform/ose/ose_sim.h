// The board's side of the kernel stand-in: what the `board` program, the node stand-ins and the
// tests use to build a board, let time run and look inside. The firmware never includes it.
#pragma once

#include "ose.h"

#include <functional>
#include <string>
#include <vector>

namespace ose {

// A host function run as a process (node servers, shell commands, test bodies).
using Body = std::function<void()>;
// Where a shell process's printf output goes.
using Sink = std::function<void(std::string_view)>;

// --- Blocks and processes ------------------------------------------------------------------
PROCESS create_block(const char* name);
void set_env(PROCESS block, const char* name, const char* value);
// Creates and starts a process running body in block (0: a new block of its own).
PROCESS spawn(const char* name, OSPRIORITY priority, PROCESS block, Body body);
PROCESS find_process(const char* name); // 0 when there is none
bool is_alive(PROCESS pid);
bool block_alive(PROCESS block);
// A process that waits in receive for any signal, without a time limit (or is stopped).
bool is_idle_in_receive(PROCESS pid);
bool is_stopped(PROCESS pid);
// The kernel call a blocked process waits in, with the signals it waits for and the caller's
// file (its name only) and line: "receive of signal 0x10 at qz_procvar.cpp:57". "" when the
// process is not blocked in receive or delay.
std::string waiting_call(PROCESS pid);
void set_output(PROCESS pid, Sink sink);
// The sink of every process created in block from now on.
void set_block_output(PROCESS block, Sink sink);
// Shell command processes run at this priority, behind the firmware's own processes.
constexpr OSPRIORITY SHELL_PRIORITY = 20;

struct ProcessInfo {
    PROCESS pid;
    PROCESS bid;
    std::string name;
    std::string block;
    PROCESS_TYPE type;
    int priority;
    std::string state; // "ready", "running", "receive", "delay", "stopped", "created"
};
std::vector<ProcessInfo> processes();

// Makes create_process of this name give 0 (a process that cannot be created).
void fail_create_process(const char* name);

// The signal the kernel sends to the print process: {sig_no, NUL-terminated text}.
constexpr SIGSELECT OSE_PRINT_TEXT_SIG = 0x7F00;
constexpr const char* PRINT_PROCESS = "Qz_printf_proc";

// Error codes of the kernel's own reports.
constexpr OSERRCODE ERR_FREE_DEAD_BUFFER = 0x80000101;  // free of a buffer that is not live
constexpr OSERRCODE ERR_FREE_NOT_OWNER = 0x80000102;    // free by a process that does not own it
constexpr OSERRCODE ERR_SEND_DEAD_BUFFER = 0x80000103;  // send of a buffer that is not live
constexpr OSERRCODE ERR_FREE_UNKNOWN_HEAP = 0x80000104; // free of a heap block never allocated
constexpr OSERRCODE ERR_NOT_A_PROCESS = 0x80000105;     // a blocking call outside any process
// A buffer the caller does not hold in hand (another process's, one already sent and queued, or
// one the kernel keeps for a hunt or an attach) cannot be sent, attached or given to hunt.
constexpr OSERRCODE ERR_SEND_NOT_OWNER = 0x80000106;
constexpr OSERRCODE ERR_ATTACH_DEAD_BUFFER = 0x80000107; // attach with a buffer that is not live
constexpr OSERRCODE ERR_ATTACH_NOT_OWNER = 0x80000108;
constexpr OSERRCODE ERR_HUNT_DEAD_BUFFER = 0x80000109; // hunt with a buffer that is not live
constexpr OSERRCODE ERR_HUNT_NOT_OWNER = 0x8000010A;
// How many freed buffers are kept before their memory is reused: a second free (or a send) of a
// buffer is caught for certain only while it is among the last this many freed.
constexpr size_t BUFFER_QUARANTINE = 4096;

// --- Time ----------------------------------------------------------------------------------
uint64_t now_us();
void set_realtime(bool realtime);
bool realtime();
// Lets the board run until no process is ready. While keep_moving() says so, the clock may
// jump to timers up to limit_us. Returns when quiescent.
void run(uint64_t limit_us, const std::function<bool()>& keep_moving);
// Runs until quiescent with the clock standing still.
inline void settle() {
    run(now_us(), [] { return false; });
}
// Advances the clock by ms, firing every timer due on the way.
void advance(uint64_t ms);
// A timer of the kernel (a delay, a receive's time limit, a timeout request) is due at or
// before limit_us: without one, a board on which every process is blocked stays so until a
// host thread sends or starts something.
bool timer_due_by(uint64_t limit_us);

// The console's hold of the run token. While a host thread holds it no process runs and no timer
// fires, in scripted and in real-time mode alike, so the thread may do anything to the kernel,
// the processor and the node. Taking it waits until the running process (if any) has blocked.
// run, settle and advance give it up while they let the board run and take it back before they
// return. Holds of one thread nest; a process holds the token anyway, so there they do nothing.
// kill_proc outside any process takes it by itself.
void hold_world();
void release_world();
class WorldHold {
  public:
    WorldHold() { hold_world(); }
    ~WorldHold() { release_world(); }
    WorldHold(const WorldHold&) = delete;
    WorldHold& operator=(const WorldHold&) = delete;
};
// Ends every process (tests call this at the end so no thread is left behind).
void shutdown();

// --- Records -------------------------------------------------------------------------------
struct ErrorRecord {
    OSERRCODE code;
    OSADDRESS extra;
    bool has_extra;
    PROCESS pid;
    std::string process;
    std::string file;
    int line;
    uint64_t time_us;
};
std::vector<ErrorRecord> errors();
// Forgets the error reports listed so far (a test starts each case from none).
void clear_errors();
// A hook sees each error report first; returning true means it handled it.
void on_error(std::function<bool(const ErrorRecord&)> hook);
std::vector<std::string> ramlog();

// --- Services ------------------------------------------------------------------------------
using BiosHandler = std::function<OSADDRESS(OSADDRESS function, const OSADDRESS args[6])>;
void bios_register(const char* module, BiosHandler handler);
// Binds the word at addr to pid with the given value (the process-variable server's work).
uint32_t procvar_register(PROCESS pid, OSADDRESS* addr, OSADDRESS value);
// Forgets every process variable whose word lies in [begin, end): memory about to be unmapped.
void procvar_forget(OSADDRESS begin, OSADDRESS end);

struct ShellCommand {
    std::string name;
    std::string usage;
    std::string description;
    OseShellHandler handler;
    PROCESS block; // the block of the process that registered it
};
const ShellCommand* find_command(const std::string& name);
std::vector<ShellCommand> commands();
// Runs a command line in a shell process of its own; its printf output goes to sink, and done
// (when given) is called in the shell process with the handler's return value once it returns.
// Returns the shell process, 0 when no command of that name is registered.
PROCESS run_command(const std::string& line, Sink sink, std::function<void(int)> done = {});
// The shell processes still running a command that processes of block registered.
std::vector<PROCESS> shells_of(PROCESS block);

// Frees the heap blocks that code of a load module about to be unloaded allocated: those whose
// allocating file name lies in its memory, [begin, end).
void heap_release_from(OSADDRESS begin, OSADDRESS end);
// Fails the next count heap allocations (NULL).
void heap_fail(unsigned count);
size_t heap_blocks_in_use();
size_t signals_in_use();

// --- Files ---------------------------------------------------------------------------------
void set_fs_root(const std::string& dir);
// Where a board path lives on the host, below STATE/fs/; empty for a path with a ".." component
// or one that a link there would lead outside (the file calls then say "not found").
std::string host_path(const char* path);
void set_romfs(const OseRomFile* files, size_t count);
// The folders the platform keeps for the load module ("/d/systemfiles/quorl"), made at power-on
// and kept across restarts; false when one cannot be made.
bool fs_power_on();
// A board file's contents; false when it cannot be read.
bool fs_read(const char* path, std::string* contents);
// Removes a board file or an empty folder; false when it cannot.
bool fs_remove(const char* path, std::string* why);
// Makes the next count calls of "fopen", "mkdir", "rename" or "remove" fail (EIO); false for
// another call.
bool fs_fail(const char* call, unsigned count);
// While set, time() gives 0 (a clock that was never set).
void set_clock_zero(bool zero);
bool clock_zero();
const OseRomFile* rom_file(const char* name);

// The console that print-process output and stray printf go to (stdout by default).
void set_console(Sink sink);
void console_write(std::string_view text);

} // namespace ose
