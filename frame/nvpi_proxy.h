// Board-parameter (NVPI) client: reads one named board parameter from the platform's server
// Qz_pbootServer_proc with one request signal and a bounded wait for its reply. Runs in the
// calling process (acp34OlvanProc at start-up); owns the server's pid. The signals below are the
// one definition of the exchange, used by the server stand-in too.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

constexpr const char* QUORL_NVPI_SERVER_NAME = "Qz_pbootServer_proc";

constexpr SIGSELECT QUORL_NVPI_GET_REQ = 0x61110;
constexpr SIGSELECT QUORL_NVPI_GET_REPLY = 0x61111;
constexpr SIGSELECT QUORL_NVPI_REQUEST_REQ = 0x6111A;

// A parameter name: at most 31 characters and a NUL.
constexpr uint32_t QUORL_NVPI_NAME_SIZE = 32;
constexpr uint32_t QUORL_NVPI_NAME_MAX = QUORL_NVPI_NAME_SIZE - 1;
constexpr OSTIME QUORL_NVPI_REPLY_TMO_MS = 500;
// The largest size QuorlNvpi_requestBoardParam asks for.
constexpr uint32_t QUORL_NVPI_REQUEST_SIZE_MAX = 65516;

// Results of QuorlNvpi_getBoardParam (and QuorlNvpi_requestBoardParam).
constexpr uint32_t NVPI_OK = 0;        // the value was copied into the buffer
constexpr uint32_t NVPI_NO_SERVER = 1; // no server, or no usable reply within 500 ms
constexpr uint32_t NVPI_ABSENT = 2;    // the server answered another result: not there
constexpr uint32_t NVPI_REFUSED = 3;   // a bad name or buffer, or the server did not accept it

// Results in the server's reply.
constexpr uint32_t QUORL_NVPI_SERVER_FOUND = 0;
constexpr uint32_t QUORL_NVPI_SERVER_NOT_ACCEPTED = 0x01000013;

struct QuorlNvpiGetReq {
    SIGSELECT sigNo;                 // QUORL_NVPI_GET_REQ
    char name[QUORL_NVPI_NAME_SIZE]; // NUL-terminated
    uint32_t size;                   // bytes of the caller's buffer
};
static_assert(offsetof(QuorlNvpiGetReq, name) == 4);
static_assert(offsetof(QuorlNvpiGetReq, size) == 36 && sizeof(QuorlNvpiGetReq) == 40);

// The reply's fixed part; the value (as many bytes as the request asked for) follows it.
struct QuorlNvpiGetReply {
    SIGSELECT sigNo; // QUORL_NVPI_GET_REPLY
    // Bytes 4 to 35 are the server's to fill; ours echoes the name asked for. The client drops
    // a reply whose name is set and is not the one it asked for.
    char name[QUORL_NVPI_NAME_SIZE];
    uint8_t reserved[4]; // not read by the client
    uint32_t result;
};
static_assert(offsetof(QuorlNvpiGetReply, name) == 4);
static_assert(offsetof(QuorlNvpiGetReply, result) == 40 && sizeof(QuorlNvpiGetReply) == 44);
constexpr OSBUFSIZE QUORL_NVPI_REPLY_VALUE_OFFSET = sizeof(QuorlNvpiGetReply);

struct QuorlNvpiRequestReq {
    SIGSELECT sigNo;                 // QUORL_NVPI_REQUEST_REQ
    char name[QUORL_NVPI_NAME_SIZE]; // NUL-terminated
    uint32_t word;
    uint32_t size;
};
static_assert(offsetof(QuorlNvpiRequestReq, name) == 4);
static_assert(offsetof(QuorlNvpiRequestReq, word) == 36);
static_assert(offsetof(QuorlNvpiRequestReq, size) == 40 && sizeof(QuorlNvpiRequestReq) == 44);

// --- Client operations ---------------------------------------------------------------------
// Reads the parameter name into buffer (size bytes). On NVPI_OK the buffer holds the value,
// NUL-terminated within size; on any other result it is left untouched.
uint32_t QuorlNvpi_getBoardParam(const char* name, char* buffer, uint32_t size);
// Non-zero when the server exists now (its pid is kept); does not wait for it.
uint32_t QuorlNvpi_huntServer();

// Further operation without a caller in this firmware: sends the request signal of 44 bytes
// and does not wait. 1 without a server, 3 for a bad name or a size above 65516, else 0.
uint32_t QuorlNvpi_requestBoardParam(const char* name, uint32_t word, uint32_t size);
