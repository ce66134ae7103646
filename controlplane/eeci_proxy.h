// EECI client proxy (eeci_proxy): the client side of the EECI interface, a small library that a
// client process uses to find the EECI server, initiate the service and send set and remove
// requests. Runs in the calling process; the record belongs to that process. No process of the
// firmware is a client: the board's test client uses it.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

enum ZorvEeciProxyState : uint32_t {
    ZORV_EECI_AVAILABLE = 1,
    ZORV_EECI_INITIATING = 2,
    ZORV_EECI_UNAVAILABLE = 3,
    ZORV_EECI_SUSPENDED = 4,
};

// Results of the proxy operations.
constexpr uint32_t ZORV_EECI_PROXY_OK = 0;
constexpr uint32_t ZORV_EECI_PROXY_NOT_MINE = 1;        // not a signal of the proxy
constexpr uint32_t ZORV_EECI_PROXY_WRONG_STATE = 2;     // not in the state the operation needs
constexpr uint32_t ZORV_EECI_PROXY_NOT_UNAVAILABLE = 3; // initiation needs state 3

constexpr uint32_t ZORV_EECI_PROXY_SIGNAL_REVISION = 1;

// Taken from the OS as a buffer of signal number 0, owned by the client: the seven words of the
// interface, then the block the phantom was found in.
struct ZorvEeciProxyRecord {
    SIGSELECT sigNo;
    uint32_t availabilityState;
    uint32_t huntPid;   // the process that answered the hunt (the server's phantom), 0 when none
    uint32_t serverPid; // the server, from the sender of the confirmation
    uint32_t pvFirstWanted;
    uint32_t pvSecondWanted;
    uint32_t pvThirdWanted;
    uint32_t huntBid; // the phantom's block: the server answers from a process of it
};
static_assert(offsetof(ZorvEeciProxyRecord, pvThirdWanted) == 24);
static_assert(sizeof(ZorvEeciProxyRecord) == 32);

uint32_t ZorvEeciProxy_initTrace();
ZorvEeciProxyRecord* ZorvEeci_initaliseMemory();
uint32_t ZorvEeciProxy_initiateServiceReq(ZorvEeciProxyRecord* proxy, uint32_t pvFirstWanted,
                                          uint32_t pvSecondWanted, uint32_t pvThirdWanted);
// The hunt signal, the confirmation and the suspension; any other signal gives 1 and stays the
// caller's, as every signal does.
uint32_t ZorvEeci_internal(ZorvEeciProxyRecord* proxy, SIGNAL* sig);
uint32_t ZorvEeciProxy_getAvailState(ZorvEeciProxyRecord* proxy, uint32_t* state);
uint32_t Zorv_EeciSetMacTabEntryReq(ZorvEeciProxyRecord* proxy, uint32_t clientID,
                                    uint32_t dstMacAddrLow, uint32_t dstMacAddrHigh, uint32_t vid,
                                    uint32_t type);
uint32_t Zorv_EeciRemMacTabEntryReq(ZorvEeciProxyRecord* proxy, uint32_t clientID,
                                    uint32_t dstMacAddrLow, uint32_t dstMacAddrHigh, uint32_t vid,
                                    uint32_t type);
// The state's name as the traces print it ("UNKNOWN_STATE" outside 1 to 4).
const char* ZorvEeciProxy_stateStr(uint32_t state);

// The proxy's operations as one table, the library interface a client outside the load module
// is handed (the board's test client finds it by this name in the loaded load module).
struct ZorvEeciProxyOps {
    ZorvEeciProxyRecord* (*initaliseMemory)();
    uint32_t (*initiateServiceReq)(ZorvEeciProxyRecord*, uint32_t, uint32_t, uint32_t);
    uint32_t (*internal)(ZorvEeciProxyRecord*, SIGNAL*);
    uint32_t (*getAvailState)(ZorvEeciProxyRecord*, uint32_t*);
    uint32_t (*setMacTabEntryReq)(ZorvEeciProxyRecord*, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t);
    uint32_t (*remMacTabEntryReq)(ZorvEeciProxyRecord*, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t);
    const char* (*stateStr)(uint32_t);
};
extern "C" const ZorvEeciProxyOps zorvEeciProxyOps;
