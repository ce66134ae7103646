// Error-report (ERI) client: the restart type of this start and the restart requests and error
// reports the firmware hands to the platform, through the BIOS module "eriInit" and through
// error2 with the codes below. Runs in the calling process; owns the BIOS handle and the pid of
// the shutdown process. The report records below are the one definition of what error2 carries.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

// --- Restart types -------------------------------------------------------------------------
// 0 cold, 5 cold with hardware tests, 4 (in a request) no restart wanted, any other value warm.
using EriRestartType = uint32_t;
constexpr EriRestartType ERI_RESTART_COLD = 0;
constexpr EriRestartType ERI_RESTART_WARM = 2;
constexpr EriRestartType ERI_RESTART_NONE = 4;
constexpr EriRestartType ERI_RESTART_COLD_HWTEST = 5;

// --- BIOS module -------------------------------------------------------------------------------
constexpr const char* QUORL_ERI_MODULE = "eriInit";
// What biosCall answers for a function the module does not provide.
constexpr OSADDRESS QUORL_ERI_NOT_PROVIDED = static_cast<OSADDRESS>(-1);

enum QuorlEriFunction : uint32_t {
    QUORL_ERI_FN_CALL1 = 1,
    QUORL_ERI_FN_RESTART_TYPE_V1 = 2,
    QUORL_ERI_FN_CALL3 = 3,
    QUORL_ERI_FN_RESTART_TYPE = 4,
    QUORL_ERI_FN_INFO5 = 5,
    QUORL_ERI_FN_CALL7 = 7,
    QUORL_ERI_FN_CALL8 = 8,
    QUORL_ERI_FN_CALL9 = 9,
    QUORL_ERI_FN_SHORT_REPORT = 10, // asked before a short report: -1 means none is taken
};
// getInfo5's answer when function 5 is not provided.
constexpr uint32_t QUORL_ERI_INFO5_DEFAULT = 6;

// --- Reports through error2 ------------------------------------------------------------------
constexpr OSERRCODE QUORL_ERI_CODE_ERROR_REPORT = 0xF0F0F0F2;
constexpr OSERRCODE QUORL_ERI_CODE_RESTART_REQUEST = 0xF0F0F0F3;
constexpr OSERRCODE QUORL_ERI_CODE_SHORT_REPORT = 0xF0F0F0F4;
// The constant word every record carries before the caller's line.
constexpr uint32_t QUORL_ERI_RECORD_MARK = 0x80010109;

// The record of a restart request or an error report (error2's extra word is its address). It
// holds addresses, so it is laid out natively with pointer-sized address fields in the defined
// field order; on a 32-bit target the offsets are 0, 4, 8, ... 28 and the size 32.
struct EriReportRecord {
    uint32_t kind; // restart type (restart request) or report kind (error report)
    const void* data;
    uint32_t dataLength;
    const char* text;
    uint32_t textLength;
    uint32_t mark; // QUORL_ERI_RECORD_MARK
    uint32_t line;
    const char* file;
};
static_assert(offsetof(EriReportRecord, kind) == 0);
static_assert(offsetof(EriReportRecord, data) == sizeof(void*));
static_assert(offsetof(EriReportRecord, dataLength) == 2 * sizeof(void*));
static_assert(offsetof(EriReportRecord, text) == 3 * sizeof(void*));
static_assert(offsetof(EriReportRecord, textLength) == 4 * sizeof(void*));
static_assert(offsetof(EriReportRecord, mark) == 4 * sizeof(void*) + 4);
static_assert(offsetof(EriReportRecord, line) == 4 * sizeof(void*) + 8);
static_assert(offsetof(EriReportRecord, file) == (sizeof(void*) == 4 ? 28 : 48));
static_assert(sizeof(EriReportRecord) == offsetof(EriReportRecord, file) + sizeof(void*));

// The six-word record of a short report: {a, b, c, mark, line, file}.
struct EriShortRecord {
    uint32_t a;
    uint32_t b;
    uint32_t c;
    uint32_t mark; // QUORL_ERI_RECORD_MARK
    uint32_t line;
    const char* file;
};
static_assert(offsetof(EriShortRecord, mark) == 12);
static_assert(offsetof(EriShortRecord, line) == 16);
static_assert(offsetof(EriShortRecord, file) == (sizeof(void*) == 4 ? 20 : 24));

// --- Shutdown request --------------------------------------------------------------------------
constexpr const char* QUORL_ERI_SHUTDOWN_PROC = "Qz_shutdown_proc";
constexpr SIGSELECT QUORL_ERI_SHUTDOWN_HUNT_SIG = 0x1002C;
constexpr SIGSELECT QUORL_ERI_SHUTDOWN_REQ = 0x104F4;
// The answer the request waits for (our own number: the request's plus one).
constexpr SIGSELECT QUORL_ERI_SHUTDOWN_REPLY = 0x104F5;

struct QuorlEriShutdownReq {
    SIGSELECT sigNo; // QUORL_ERI_SHUTDOWN_REQ
    uint32_t word;
};
static_assert(offsetof(QuorlEriShutdownReq, word) == 4 && sizeof(QuorlEriShutdownReq) == 8);

// --- Client operations ---------------------------------------------------------------------
// The restart type of this start: function 4, or function 2 when 4 is not provided.
EriRestartType QuorlEri_getRestartType();
// Asks the platform for a restart of the given type (type 4: nothing happens). Returns at once;
// the restart itself is the platform's.
void QuorlEri_requestRestart(uint32_t line, const char* file, EriRestartType restartType,
                             const char* text, uint32_t textLength, const void* data,
                             uint32_t dataLength);

// Further operations without a caller in this firmware.
void QuorlEri_errorReport(uint32_t line, const char* file, uint32_t kind, const char* text,
                          uint32_t textLength, const void* data, uint32_t dataLength);
// 1 when the module takes no short reports (function 10 not provided), else 0 after the report.
uint32_t QuorlEri_shortReport(uint32_t line, const char* file, uint32_t a, uint32_t b, uint32_t c);
EriRestartType QuorlEri_getRestartTypeV1();
uint32_t QuorlEri_getInfo5();
OSADDRESS QuorlEri_call1(OSADDRESS a1, OSADDRESS a2, OSADDRESS a3, OSADDRESS a4, OSADDRESS a5,
                         OSADDRESS a6);
OSADDRESS QuorlEri_call3(OSADDRESS a1, OSADDRESS a2);
OSADDRESS QuorlEri_call7(OSADDRESS a1, OSADDRESS a2, OSADDRESS a3);
OSADDRESS QuorlEri_call8(OSADDRESS a1, OSADDRESS a2, OSADDRESS a3);
OSADDRESS QuorlEri_call9(OSADDRESS a1, OSADDRESS a2, OSADDRESS a3);
// Sends {QUORL_ERI_SHUTDOWN_REQ, word} to Qz_shutdown_proc (hunted once, waiting until it
// exists) and waits for its answer without a time limit.
void QuorlEri_requestShutdown(uint32_t word);
