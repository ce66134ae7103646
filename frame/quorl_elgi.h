// Event-log (ELGI) client: sends record signals to the platform's event log Qz_elgServer_proc
// and expects no answer. Runs in the calling process (the hardware-supervision process for the
// board handler's hardware-fault record); owns the server's pid and the time-stamp buffer. The
// record signals below are the one definition of what the event log receives.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

constexpr const char* QUORL_ELGI_SERVER_NAME = "Qz_elgServer_proc";
// The hunt signal of the server's look-up (4 bytes).
constexpr SIGSELECT QUORL_ELGI_HUNT_SIG = 0x1002C;
// How long one look-up waits for the server to appear, in simulated milliseconds.
constexpr OSTIME QUORL_ELGI_HUNT_TMO_MS = 500;

// Results of the senders.
constexpr int32_t QUORL_ELGI_OK = 0;
constexpr int32_t QUORL_ELGI_NULL_ARGUMENT = -1; // a code or text is NULL
constexpr int32_t QUORL_ELGI_NO_SERVER = -6;     // the server was not found in time

// Field sizes; a text field holds at most its size less one character and a NUL.
constexpr uint32_t QUORL_ELGI_CODE_SIZE = 4;
constexpr uint32_t QUORL_ELGI_TEXT_SIZE = 110;
constexpr uint32_t QUORL_ELGI_LONG_TEXT_SIZE = 256;
constexpr uint32_t QUORL_ELGI_TIME_STAMP_SIZE = 14;
// The time stamp of a record when none can be made.
constexpr const char* QUORL_ELGI_NO_TIME_STAMP = "000000 000000";
// The code of the records that carry a fixed one.
constexpr const char* QUORL_ELGI_FIXED_CODE = "001";

// --- Record signals ------------------------------------------------------------------------
constexpr SIGSELECT QUORL_ELGI_EVENT_REC = 0x6011E;
constexpr SIGSELECT QUORL_ELGI_REC_6011A = 0x6011A;
constexpr SIGSELECT QUORL_ELGI_REC_60118 = 0x60118;
constexpr SIGSELECT QUORL_ELGI_REC_60287 = 0x60287;
constexpr SIGSELECT QUORL_ELGI_REC_60990 = 0x60990;
constexpr SIGSELECT QUORL_ELGI_REC_60991 = 0x60991;
constexpr SIGSELECT QUORL_ELGI_REC_60992 = 0x60992;
constexpr SIGSELECT QUORL_ELGI_REC_60994 = 0x60994;

// The record Quorl_elgiWrite sends.
struct QuorlElgiEventRec {
    SIGSELECT sigNo; // QUORL_ELGI_EVENT_REC
    char code[QUORL_ELGI_CODE_SIZE];
    uint16_t firstNumber;
    uint16_t secondNumber;
    char text[QUORL_ELGI_TEXT_SIZE];
    char timeStamp[QUORL_ELGI_TIME_STAMP_SIZE];
};
static_assert(offsetof(QuorlElgiEventRec, code) == 4);
static_assert(offsetof(QuorlElgiEventRec, firstNumber) == 8);
static_assert(offsetof(QuorlElgiEventRec, secondNumber) == 10);
static_assert(offsetof(QuorlElgiEventRec, text) == 12);
static_assert(offsetof(QuorlElgiEventRec, timeStamp) == 122 && sizeof(QuorlElgiEventRec) == 136);

struct QuorlElgiRec6011a {
    SIGSELECT sigNo; // QUORL_ELGI_REC_6011A
    uint8_t value;
    char timeStamp[QUORL_ELGI_TIME_STAMP_SIZE];
    char text[QUORL_ELGI_TEXT_SIZE];
    uint8_t pad[3];
};
static_assert(offsetof(QuorlElgiRec6011a, value) == 4);
static_assert(offsetof(QuorlElgiRec6011a, timeStamp) == 5);
static_assert(offsetof(QuorlElgiRec6011a, text) == 19 && sizeof(QuorlElgiRec6011a) == 132);

struct QuorlElgiRec60118 {
    SIGSELECT sigNo; // QUORL_ELGI_REC_60118
    uint8_t a;
    uint8_t pad1[3];
    uint32_t c;
    uint8_t b;
    uint8_t pad2[3];
};
static_assert(offsetof(QuorlElgiRec60118, a) == 4 && offsetof(QuorlElgiRec60118, c) == 8);
static_assert(offsetof(QuorlElgiRec60118, b) == 12 && sizeof(QuorlElgiRec60118) == 16);

struct QuorlElgiRec60287 {
    SIGSELECT sigNo; // QUORL_ELGI_REC_60287
    uint8_t a;
    uint8_t pad[3];
};
static_assert(offsetof(QuorlElgiRec60287, a) == 4 && sizeof(QuorlElgiRec60287) == 8);

struct QuorlElgiRec60990 {
    SIGSELECT sigNo; // QUORL_ELGI_REC_60990
    char code[QUORL_ELGI_CODE_SIZE];
    char text[QUORL_ELGI_LONG_TEXT_SIZE];
    uint16_t a;
    uint16_t b;
    char timeStamp[QUORL_ELGI_TIME_STAMP_SIZE];
    uint8_t pad[2];
};
static_assert(offsetof(QuorlElgiRec60990, code) == 4 && offsetof(QuorlElgiRec60990, text) == 8);
static_assert(offsetof(QuorlElgiRec60990, a) == 264 && offsetof(QuorlElgiRec60990, b) == 266);
static_assert(offsetof(QuorlElgiRec60990, timeStamp) == 268 && sizeof(QuorlElgiRec60990) == 284);

// The layout of 0x60991 and 0x60992.
struct QuorlElgiRec60991 {
    SIGSELECT sigNo; // QUORL_ELGI_REC_60991 or QUORL_ELGI_REC_60992
    char code[QUORL_ELGI_CODE_SIZE];
    char text[QUORL_ELGI_TEXT_SIZE];
    char timeStamp[QUORL_ELGI_TIME_STAMP_SIZE];
};
static_assert(offsetof(QuorlElgiRec60991, code) == 4 && offsetof(QuorlElgiRec60991, text) == 8);
static_assert(offsetof(QuorlElgiRec60991, timeStamp) == 118 && sizeof(QuorlElgiRec60991) == 132);

struct QuorlElgiRec60994 {
    SIGSELECT sigNo; // QUORL_ELGI_REC_60994
    char code[QUORL_ELGI_CODE_SIZE];
};
static_assert(offsetof(QuorlElgiRec60994, code) == 4 && sizeof(QuorlElgiRec60994) == 8);

// --- Client operations ---------------------------------------------------------------------
// Writes one event record: code (at most 3 characters), the two numbers, text (at most 109
// characters) and the time stamp (at most 13; NULL: the current local time). 0 sent, -1 a NULL
// code or text (nothing looked up), -6 the server did not appear within 500 ms.
int32_t Quorl_elgiWrite(const char* code, uint16_t firstNumber, uint16_t secondNumber,
                        const char* text, const char* timeStamp);
// Looks the server up, waiting at most 500 ms for it to appear; 1 found (its pid kept), 0 not.
// A hunt signal that comes after the wait gave up is dropped by the next look-up.
uint32_t QuorlElgi_huntServer();
// The current local time as "%y%m%d %H%M%S" in the client's 14-byte buffer (rewritten by the
// next call); NULL when it cannot be made.
const char* QuorlElgi_timeStamp();

// Further senders without a caller in this firmware; results as Quorl_elgiWrite's.
int32_t QuorlElgi_log6011a(uint8_t value, const char* text, const char* timeStamp);
// sender != 0: the record goes out with that pid as its sender.
int32_t QuorlElgi_send60118(PROCESS sender, uint8_t a, uint8_t b, uint32_t c);
int32_t QuorlElgi_send60287(PROCESS sender, uint8_t a);
int32_t QuorlElgi_log60990(const char* code, const char* text, uint16_t a, uint16_t b);
int32_t QuorlElgi_log60991(const char* code, const char* text);
int32_t QuorlElgi_log60992(const char* text);
int32_t QuorlElgi_send60994();
