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
// A hook sees each error report first; returning true means it handled it.
void on_error(std::function<bool(const ErrorRecord&)> hook);
std::vector<std::string> ramlog();

// --- Services ------------------------------------------------------------------------------
using BiosHandler = std::function<OSADDRESS(OSADDRESS function, const OSADDRESS args[6])>;
void bios_register(const char* module, BiosHandler handler);
// Binds the word at addr to pid with the given value (the process-variable server's work).
uint32_t procvar_register(PROCESS pid, OSADDRESS* addr, OSADDRESS value);

struct ShellCommand {
    std::string name;
    std::string usage;
    std::string description;
    OseShellHandler handler;
    PROCESS block; // the block of the process that registered it
};
const ShellCommand* find_command(const std::string& name);
std::vector<ShellCommand> commands();
// Runs a command line in a shell process of its own; its printf output goes to sink.
// Returns the shell process.
PROCESS run_command(const std::string& line, Sink sink);

// Fails the next count heap allocations (NULL).
void heap_fail(unsigned count);
size_t heap_blocks_in_use();
size_t signals_in_use();

// --- Files ---------------------------------------------------------------------------------
void set_fs_root(const std::string& dir);
std::string host_path(const char* path); // where an absolute board path lives on the host
void set_romfs(const OseRomFile* files, size_t count);
// The folders the platform keeps for the load module ("/d/systemfiles/quorl"), made at power-on
// and kept across restarts; false when one cannot be made.
bool fs_power_on();
// A board file's contents; false when it cannot be read.
bool fs_read(const char* path, std::string* contents);
// Removes a board file or an empty folder; false when it cannot.
bool fs_remove(const char* path, std::string* why);
// Makes the next count calls of "fopen" or "mkdir" fail (EIO); false for another call.
bool fs_fail(const char* call, unsigned count);
// While set, time() gives 0 (a clock that was never set).
void set_clock_zero(bool zero);
bool clock_zero();
const OseRomFile* rom_file(const char* name);

// The console that print-process output and stray printf go to (stdout by default).
void set_console(Sink sink);
void console_write(std::string_view text);

} // namespace ose
