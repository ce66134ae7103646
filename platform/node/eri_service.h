// Error-report service stand-in: the node's BIOS module "eriInit" and the part of the OS error
// handler that takes the firmware's error-report records (frame/quorl_eri.h).
//
// The BIOS module answers in the calling process: functions 2 and 4 give the restart type of the
// current boot, which the board sets before every boot; function 10 says short reports are taken
// (0); every other function is not provided (-1). A test can make any function answer a fixed
// value or not be provided. An error hook takes error2 with the codes 0xF0F0F0F3 (restart
// request), 0xF0F0F0F2 (error report) and 0xF0F0F0F4 (short report): it copies what the record
// points at while the caller still runs (time, process, type or kind, text, file, line) and
// keeps it. The first restart request of a boot whose type is not 4 becomes the pending restart,
// which the board takes once the current console line has run to quiescence. Records last for the
// whole run of the board, as the node outlives the firmware.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ose/ose.h"

enum class EriRecordKind {
    RestartRequest,
    ErrorReport,
    ShortReport,
    Refused, // a report whose record could not be read (none, or without the record mark)
};

struct EriRecord {
    EriRecordKind kind;
    uint64_t time_us;
    std::string process; // the reporting process
    uint32_t code;       // the error2 code
    uint32_t type;       // restart type (restart request), kind (error report), a (short report)
    uint32_t b;          // short report
    uint32_t c;          // short report
    std::string text;    // at most ERI_SERVICE_TEXT_MAX characters
    uint32_t dataLength; // bytes of additional data the record named
    std::string file;    // the file (or module) the caller named
    uint32_t line;       // the caller's line
    bool restartPending; // a restart request that became the pending restart
    std::string note;    // why a request did not become the pending restart, why one was refused
};

struct EriBiosCall {
    uint32_t function;
    std::array<OSADDRESS, 6> args;
    OSADDRESS answer;
};

constexpr size_t ERI_SERVICE_TEXT_MAX = 255;

// Registers the BIOS module and, once per run, the error hook. The service's state is kept.
void eri_service_install();
// The restart type of the boot that follows; a pending restart is forgotten (its boot is done).
void eri_service_set_restart_type(uint32_t restartType);
uint32_t eri_service_restart_type();
// The pending restart type, cleared as it is given.
std::optional<uint32_t> eri_service_take_restart();

// Makes a BIOS function answer a fixed value (nullopt: not provided) until unscripted.
void eri_service_script_function(uint32_t function, std::optional<OSADDRESS> answer);
void eri_service_unscript_function(uint32_t function);

std::vector<EriRecord> eri_service_records();
std::vector<EriBiosCall> eri_service_bios_calls();
// One line per record, for `sim eri`, for example
//   [0.532100] restart request type 0 (cold) from acp34OlvanProc at acp34olvan_bh:235 "text"
std::vector<std::string> eri_service_log();
