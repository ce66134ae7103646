// Process-variable client: registers words as process variables with the platform's server
// Qz_procVar_proc, one request signal and one blocking wait for its reply per operation. Runs
// in the calling process; owns the server's pid. The signals below are the one definition of
// the exchange, used by the server stand-in too.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

constexpr const char* QZ_PROCVAR_SERVER_NAME = "Qz_procVar_proc";

constexpr SIGSELECT QZ_PROCVAR_HUNT_SIG = 0x1002C;
constexpr SIGSELECT QZ_PROCVAR_SET_REQ = 0x10061;
constexpr SIGSELECT QZ_PROCVAR_SET_REPLY = 0x10062;
constexpr SIGSELECT QZ_PROCVAR_GET_REQ = 0x10063;
constexpr SIGSELECT QZ_PROCVAR_GET_REPLY = 0x10064;
constexpr SIGSELECT QZ_PROCVAR_OP3_REQ = 0x10065;
constexpr SIGSELECT QZ_PROCVAR_OP3_REPLY = 0x10066;
constexpr SIGSELECT QZ_PROCVAR_SET_CPU_REQ = 0x10067;

// Results: 0 is done; the server's other results are passed back unchanged.
constexpr uint32_t QZ_PROCVAR_OK = 0;
constexpr uint32_t QZ_PROCVAR_BAD_ARGUMENT = 0x100; // refused by the client, nothing sent
constexpr uint32_t QZ_PROCVAR_BAD_REQUEST = 0x101;  // the server got a request too short
constexpr uint32_t QZ_PROCVAR_BAD_REPLY = 0x102;    // the client got a reply too short
constexpr uint32_t QZ_PROCVAR_BAD_ADDRESS = 0x103;  // the server refused the variable's address

// The flag of Qz_procVar_set that asks for the per-CPU request.
constexpr uint32_t QZ_PROCVAR_FLAG_CPU = 1;

struct QzProcVarHuntSig {
    SIGSELECT sigNo;
};
static_assert(sizeof(QzProcVarHuntSig) == 4);

// The requests hold addresses: they are laid out natively, with pointer-sized fields in the
// defined order; on a 32-bit target the offsets below are the defined ones (SET 4/8/12, size 16;
// SET_CPU 4/8/12/16/20, size 24).
struct QzProcVarSetReq {
    SIGSELECT sigNo;
    PROCESS pid;
    OSADDRESS* variable;
    OSADDRESS value; // the variable's current value
};
static_assert(offsetof(QzProcVarSetReq, pid) == 4);
static_assert(offsetof(QzProcVarSetReq, variable) == 8);
static_assert(offsetof(QzProcVarSetReq, value) == 8 + sizeof(OSADDRESS*));
static_assert(sizeof(QzProcVarSetReq) == 8 + sizeof(OSADDRESS*) + sizeof(OSADDRESS));

struct QzProcVarSetCpuReq {
    SIGSELECT sigNo;
    uint32_t flag; // 1
    PROCESS pid;
    OSADDRESS* variable;
    OSADDRESS value;    // the variable's current value
    uint32_t flagAgain; // 1
};
static_assert(offsetof(QzProcVarSetCpuReq, flag) == 4);
static_assert(offsetof(QzProcVarSetCpuReq, pid) == 8);
static_assert(offsetof(QzProcVarSetCpuReq, variable) == 8 + sizeof(OSADDRESS*));
static_assert(offsetof(QzProcVarSetCpuReq, value) == 8 + 2 * sizeof(OSADDRESS*));
static_assert(offsetof(QzProcVarSetCpuReq, flagAgain) == 8 + 3 * sizeof(OSADDRESS*));
static_assert(sizeof(QzProcVarSetCpuReq) == 8 + 4 * sizeof(OSADDRESS*));

struct QzProcVarSetReply {
    SIGSELECT sigNo;
    uint32_t result;
};
static_assert(offsetof(QzProcVarSetReply, result) == 4 && sizeof(QzProcVarSetReply) == 8);

struct QzProcVarGetReq {
    SIGSELECT sigNo;
    uint32_t key;
};
static_assert(offsetof(QzProcVarGetReq, key) == 4 && sizeof(QzProcVarGetReq) == 8);

struct QzProcVarGetReply {
    SIGSELECT sigNo;
    uint32_t result;
    uint32_t value;
};
static_assert(offsetof(QzProcVarGetReply, result) == 4);
static_assert(offsetof(QzProcVarGetReply, value) == 8 && sizeof(QzProcVarGetReply) == 12);

struct QzProcVarOp3Req {
    SIGSELECT sigNo;
    uint32_t first;
    uint32_t second;
};
static_assert(offsetof(QzProcVarOp3Req, first) == 4);
static_assert(offsetof(QzProcVarOp3Req, second) == 8 && sizeof(QzProcVarOp3Req) == 12);

struct QzProcVarOp3Reply {
    SIGSELECT sigNo;
    uint32_t result;
};
static_assert(offsetof(QzProcVarOp3Reply, result) == 4 && sizeof(QzProcVarOp3Reply) == 8);

// --- Client operations ---------------------------------------------------------------------
// Binds *variable to pid with its current value; flag 1 sends the per-CPU request. Returns the
// server's result.
uint32_t Qz_procVar_set(PROCESS pid, OSADDRESS* variable, uint32_t flag);
// Waits until the server exists and returns its pid.
PROCESS Qz_procVar_huntServer();
uint32_t Qz_procVar_get(uint32_t key, uint32_t* value);
uint32_t Qz_procVar_op3(uint32_t first, uint32_t second);
