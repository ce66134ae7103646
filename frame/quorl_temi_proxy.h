// Test-management (TEMI) client proxy: the client side of quorl_temi_service_proc, a small state
// machine per client kept in a proxy memory that the caller owns, and one sender per client
// signal. Runs in the caller's process (acp34OlvanProc through the board handler; a fault
// indication may come from the hardware-supervision process); owns the server's hunted pid and
// the load-module identity text. The signals below are the one definition of the exchange, used
// by the server stand-in too.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

constexpr const char* QUORL_TEMI_SERVER_NAME = "quorl_temi_service_proc";
constexpr const char* QUORL_TEMI_TRACE_NAME = "QUORL_TEMI_IF";
constexpr const char* QUORL_TEMI_LM_IDENTITY_ENV = "OSE_LM_IDENTITY";

constexpr uint32_t QUORL_TEMI_MAGIC = 0xABCD9123;
constexpr uint32_t QUORL_TEMI_SIGNAL_REVISION = 1;

// Text field sizes; a field holds at most its size less one character and a NUL.
constexpr uint32_t QUORL_TEMI_NAME_SIZE = 16;
constexpr uint32_t QUORL_TEMI_LONG_TEXT_SIZE = 32;
constexpr uint32_t QUORL_TEMI_IDENTITY_SIZE = 28;
constexpr uint32_t QUORL_TEMI_IDENTITY_MAX = 24; // characters of the identity sent

// Proxy states.
enum QuorlTemiState : uint32_t {
    QUORL_TEMI_UNAVAILABLE = 0,
    QUORL_TEMI_INITIATING = 1,
    QUORL_TEMI_AVAILABLE = 2,
    QUORL_TEMI_TERMINATING = 3,
};

// Results of every operation.
constexpr uint32_t QUORL_TEMI_OK = 0;              // sent, released or consumed
constexpr uint32_t QUORL_TEMI_BAD_MEMORY = 1;      // NULL or not a valid proxy memory
constexpr uint32_t QUORL_TEMI_NO_SERVER = 2;       // the server process does not exist
constexpr uint32_t QUORL_TEMI_ILLEGAL_ACTION = 3;  // wrong state, or a signal not taken
constexpr uint32_t QUORL_TEMI_VERSION_TOO_LOW = 5; // the version-3 result needs version > 1

// The proxy memory: 16 bytes from the heap, owned by the caller.
struct QuorlTemiMemory {
    uint32_t magic; // QUORL_TEMI_MAGIC while valid
    uint32_t state; // QuorlTemiState
    PROCESS serverPid;
    uint32_t protocolVersion; // the first wanted version of the last initiation
};
static_assert(sizeof(QuorlTemiMemory) == 16);

// --- Signals -------------------------------------------------------------------------------
constexpr SIGSELECT QUORL_TEMI_INITIATE_SERVICE_REQ = 0x60259;
constexpr SIGSELECT QUORL_TEMI_INITIATE_SERVICE_CFM = 0x60250;
constexpr SIGSELECT QUORL_TEMI_INITIATE_SERVICE_REJ = 0x60252;
constexpr SIGSELECT QUORL_TEMI_TERMINATE_SERVICE_REQ = 0x6025a;
constexpr SIGSELECT QUORL_TEMI_TERMINATE_SERVICE_CFM = 0x60257;
constexpr SIGSELECT QUORL_TEMI_DO_TEST_IND = 0x60255;
constexpr SIGSELECT QUORL_TEMI_DO_TEST_RSP = 0x6025b;
constexpr SIGSELECT QUORL_TEMI_TEST_RESULT_IND = 0x6025c;
constexpr SIGSELECT QUORL_TEMI_TEST_RESULT_RSP = 0x60256;

struct QuorlTemiInitiateServiceReq {
    SIGSELECT sigNo; // QUORL_TEMI_INITIATE_SERVICE_REQ
    uint32_t signalRevision;
    uint32_t pvFirstWanted;
    uint32_t pvSecondWanted;
    uint32_t pvThirdWanted;
    char clientName[QUORL_TEMI_NAME_SIZE];
    uint32_t clientParam;
    char lmIdentity[QUORL_TEMI_IDENTITY_SIZE];
};
static_assert(offsetof(QuorlTemiInitiateServiceReq, signalRevision) == 4);
static_assert(offsetof(QuorlTemiInitiateServiceReq, pvFirstWanted) == 8);
static_assert(offsetof(QuorlTemiInitiateServiceReq, pvSecondWanted) == 12);
static_assert(offsetof(QuorlTemiInitiateServiceReq, pvThirdWanted) == 16);
static_assert(offsetof(QuorlTemiInitiateServiceReq, clientName) == 20);
static_assert(offsetof(QuorlTemiInitiateServiceReq, clientParam) == 36);
static_assert(offsetof(QuorlTemiInitiateServiceReq, lmIdentity) == 40);
static_assert(sizeof(QuorlTemiInitiateServiceReq) == 68);

struct QuorlTemiInitiateServiceCfm {
    SIGSELECT sigNo; // QUORL_TEMI_INITIATE_SERVICE_CFM
    uint32_t signalRevision;
    uint32_t selectedPv;
};
static_assert(offsetof(QuorlTemiInitiateServiceCfm, selectedPv) == 8);
static_assert(sizeof(QuorlTemiInitiateServiceCfm) == 12);

struct QuorlTemiInitiateServiceRej {
    SIGSELECT sigNo; // QUORL_TEMI_INITIATE_SERVICE_REJ
    uint32_t signalRevision;
    uint32_t highestPv;
    uint32_t reason;
};
static_assert(offsetof(QuorlTemiInitiateServiceRej, highestPv) == 8);
static_assert(offsetof(QuorlTemiInitiateServiceRej, reason) == 12);
static_assert(sizeof(QuorlTemiInitiateServiceRej) == 16);

struct QuorlTemiTerminateServiceReq {
    SIGSELECT sigNo; // QUORL_TEMI_TERMINATE_SERVICE_REQ
    char clientName[QUORL_TEMI_NAME_SIZE];
    uint32_t clientParam;
};
static_assert(offsetof(QuorlTemiTerminateServiceReq, clientName) == 4);
static_assert(offsetof(QuorlTemiTerminateServiceReq, clientParam) == 20);
static_assert(sizeof(QuorlTemiTerminateServiceReq) == 24);

struct QuorlTemiTerminateServiceCfm {
    SIGSELECT sigNo; // QUORL_TEMI_TERMINATE_SERVICE_CFM
};
static_assert(sizeof(QuorlTemiTerminateServiceCfm) == 4);

struct QuorlTemiDoTestInd {
    SIGSELECT sigNo; // QUORL_TEMI_DO_TEST_IND
    uint32_t restartType;
};
static_assert(offsetof(QuorlTemiDoTestInd, restartType) == 4 && sizeof(QuorlTemiDoTestInd) == 8);

// The fields after clientId are named by position; their meaning is test management's.
struct QuorlTemiDoTestRsp {
    SIGSELECT sigNo; // QUORL_TEMI_DO_TEST_RSP
    uint32_t TestNumber;
    char eqResourceName[QUORL_TEMI_NAME_SIZE];
    uint32_t clientId;
    char text1[QUORL_TEMI_NAME_SIZE];
    uint32_t number1;
    char text2[QUORL_TEMI_LONG_TEXT_SIZE];
    uint32_t number2;
    uint32_t number3;
    uint32_t number4;
    char text3[QUORL_TEMI_NAME_SIZE];
    uint32_t number5;
    uint32_t number6; // 0 in the version-1 form
};
static_assert(offsetof(QuorlTemiDoTestRsp, TestNumber) == 4);
static_assert(offsetof(QuorlTemiDoTestRsp, eqResourceName) == 8);
static_assert(offsetof(QuorlTemiDoTestRsp, clientId) == 24);
static_assert(offsetof(QuorlTemiDoTestRsp, text1) == 28);
static_assert(offsetof(QuorlTemiDoTestRsp, number1) == 44);
static_assert(offsetof(QuorlTemiDoTestRsp, text2) == 48);
static_assert(offsetof(QuorlTemiDoTestRsp, number2) == 80);
static_assert(offsetof(QuorlTemiDoTestRsp, number3) == 84);
static_assert(offsetof(QuorlTemiDoTestRsp, number4) == 88);
static_assert(offsetof(QuorlTemiDoTestRsp, text3) == 92);
static_assert(offsetof(QuorlTemiDoTestRsp, number5) == 108);
static_assert(offsetof(QuorlTemiDoTestRsp, number6) == 112);
static_assert(sizeof(QuorlTemiDoTestRsp) == 116);

struct QuorlTemiTestResultInd {
    SIGSELECT sigNo; // QUORL_TEMI_TEST_RESULT_IND
    uint32_t TestNumber;
    char eqResourceName[QUORL_TEMI_NAME_SIZE];
    uint32_t clientId;
    uint32_t number1;
    char text1[QUORL_TEMI_NAME_SIZE];
    uint32_t number2;
    char text2[QUORL_TEMI_LONG_TEXT_SIZE];
    uint32_t number3;
    uint32_t number4;
    uint32_t number5;
    char text3[QUORL_TEMI_NAME_SIZE];
    uint32_t number6;
    uint32_t number7; // 0 in the version-2 form
};
static_assert(offsetof(QuorlTemiTestResultInd, TestNumber) == 4);
static_assert(offsetof(QuorlTemiTestResultInd, eqResourceName) == 8);
static_assert(offsetof(QuorlTemiTestResultInd, clientId) == 24);
static_assert(offsetof(QuorlTemiTestResultInd, number1) == 28);
static_assert(offsetof(QuorlTemiTestResultInd, text1) == 32);
static_assert(offsetof(QuorlTemiTestResultInd, number2) == 48);
static_assert(offsetof(QuorlTemiTestResultInd, text2) == 52);
static_assert(offsetof(QuorlTemiTestResultInd, number3) == 84);
static_assert(offsetof(QuorlTemiTestResultInd, number4) == 88);
static_assert(offsetof(QuorlTemiTestResultInd, number5) == 92);
static_assert(offsetof(QuorlTemiTestResultInd, text3) == 96);
static_assert(offsetof(QuorlTemiTestResultInd, number6) == 112);
static_assert(offsetof(QuorlTemiTestResultInd, number7) == 116);
static_assert(sizeof(QuorlTemiTestResultInd) == 120);

struct QuorlTemiTestResultRsp {
    SIGSELECT sigNo; // QUORL_TEMI_TEST_RESULT_RSP
    uint32_t TestNumber;
    char eqResourceName[QUORL_TEMI_NAME_SIZE]; // not NUL-terminated when all 16 bytes are used
    uint32_t clientId;
};
static_assert(offsetof(QuorlTemiTestResultRsp, TestNumber) == 4);
static_assert(offsetof(QuorlTemiTestResultRsp, eqResourceName) == 8);
static_assert(offsetof(QuorlTemiTestResultRsp, clientId) == 24);
static_assert(sizeof(QuorlTemiTestResultRsp) == 28);

// --- Proxy operations ----------------------------------------------------------------------
// A new memory (state Unavailable, no server, version 0); NULL when the heap has no 16 bytes.
QuorlTemiMemory* QuorlTemi_initiateMemory();
// 1 when memory is not NULL and carries the magic.
uint32_t QuorlTemi_isValidMemory(const QuorlTemiMemory* memory);
// Only in Unavailable: releases *memory and sets it to NULL. 1 not valid, 3 another state.
uint32_t QuorlTemi_freeMemory(QuorlTemiMemory** memory);
// Hunts the server once (2 when it does not exist), then only in Unavailable (else 3) sends the
// initiate request with the load module's identity and goes to Initiating.
uint32_t QuorlTemi_initiateService(QuorlTemiMemory* memory, uint32_t pvFirstWanted,
                                   uint32_t pvSecondWanted, uint32_t pvThirdWanted,
                                   const char* clientName, uint32_t clientParam);
// Feeds a received initiate confirmation or rejection or a terminate confirmation to the state
// machine. Taken (0) only from the hunted server, when the signal is long enough and the state
// expects it; anything else gives 3 and changes nothing. The caller frees the signal.
uint32_t QuorlTemi_internal(QuorlTemiMemory* memory, SIGNAL* signal);
// Only in Available (else 3): goes to Terminating and sends the terminate request.
uint32_t QuorlTemi_terminateService(QuorlTemiMemory* memory, const char* clientName,
                                    uint32_t clientParam);

// 1 when signal is one of the server's signals of the exchange (initiate confirmation or
// rejection, terminate confirmation, do-test indication, test-result response), sent by the
// hunted server and at least as long as its layout above. 0 otherwise: for one of those five
// numbers an error report says why (another sender, too short). The board handler asks this
// before it reads a field of such a signal.
uint32_t QuorlTemi_isServerSignal(SIGNAL* signal);

// The senders: only in Available (else 3); the state does not change. Arguments in the order of
// the signal tables, texts copied with their field size as the limit (NULL: empty).
uint32_t QuorlTemi_doTestRsp(QuorlTemiMemory* memory, uint32_t TestNumber,
                             const char* eqResourceName, uint32_t clientId, const char* text1,
                             uint32_t number1, const char* text2, uint32_t number2,
                             uint32_t number3, uint32_t number4, const char* text3,
                             uint32_t number5);
// Version 3: argument 3 goes to the last word (number6), clientId is argument 4.
uint32_t QuorlTemi3_doTestRsp(QuorlTemiMemory* memory, uint32_t TestNumber,
                              const char* eqResourceName, uint32_t number6, uint32_t clientId,
                              const char* text1, uint32_t number1, const char* text2,
                              uint32_t number2, uint32_t number3, uint32_t number4,
                              const char* text3, uint32_t number5);
// 5 without sending when number2 (argument 6) and number6 (argument 12) are both 3 and the
// memory's protocol version is 1 or less; otherwise QuorlTemi2_testResultInd.
uint32_t QuorlTemi_testResultInd(QuorlTemiMemory* memory, uint32_t TestNumber,
                                 const char* eqResourceName, uint32_t clientId, uint32_t number1,
                                 const char* text1, uint32_t number2, const char* text2,
                                 uint32_t number3, uint32_t number4, uint32_t number5,
                                 const char* text3, uint32_t number6);
uint32_t QuorlTemi2_testResultInd(QuorlTemiMemory* memory, uint32_t TestNumber,
                                  const char* eqResourceName, uint32_t clientId, uint32_t number1,
                                  const char* text1, uint32_t number2, const char* text2,
                                  uint32_t number3, uint32_t number4, uint32_t number5,
                                  const char* text3, uint32_t number6);
// Version 3: argument 4 goes to the last word (number7), the rest follow it in order.
uint32_t QuorlTemi3_testResultInd(QuorlTemiMemory* memory, uint32_t TestNumber,
                                  const char* eqResourceName, uint32_t clientId, uint32_t number7,
                                  uint32_t number1, const char* text1, uint32_t number2,
                                  const char* text2, uint32_t number3, uint32_t number4,
                                  uint32_t number5, const char* text3, uint32_t number6);

// Registers the proxy's trace object "QUORL_TEMI_IF" (not called by this firmware's start-up).
void QuorlTemi_initTrace();
