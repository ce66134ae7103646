// EECI server (eeci_server): serves the one EECI client of the board. Keeps the server's
// availability state, publishes the server under the phantom process "Zorv_eeci_phantom_proc",
// answers the initiate-service request with a protocol-version choice and sends the set and
// remove confirmations. Runs in acp34OlvanProc; the IX module's EECI part owns the record.
// This header also fixes the layout of every EECI signal, the client side's too.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

// --- EECI signals --------------------------------------------------------------------------
constexpr SIGSELECT ZORV_EECI_INITIATE_SERVICE_REQ = 0x190a70;
constexpr SIGSELECT ZORV_EECI_SETMACTABENTRY_REQ = 0x190a73;
constexpr SIGSELECT ZORV_EECI_REMMACTABENTRY_REQ = 0x190a74;
constexpr SIGSELECT ZORV_EECI_INITIATE_SERVICE_CFM = 0x190a80;
constexpr SIGSELECT ZORV_EECI_INITIATE_SERVICE_SUS = 0x190a81;
constexpr SIGSELECT ZORV_EECI_SERVER_UP_IND = 0x190a82;
constexpr SIGSELECT ZORV_EECI_SETMACTABENTRY_CFM = 0x190a84;
constexpr SIGSELECT ZORV_EECI_REMMACTABENTRY_CFM = 0x190a85;

inline constexpr const char* ZORV_EECI_PHANTOM_NAME = "Zorv_eeci_phantom_proc";

struct ZorvEeciInitiateServiceReq {
    SIGSELECT sigNo;
    uint32_t signalRevision;
    uint32_t pvFirstWanted;
    uint32_t pvSecondWanted;
    uint32_t pvThirdWanted;
};
static_assert(offsetof(ZorvEeciInitiateServiceReq, pvThirdWanted) == 16);
static_assert(sizeof(ZorvEeciInitiateServiceReq) == 20);

// The set and the remove request share one layout.
struct ZorvEeciMacTabEntryReq {
    SIGSELECT sigNo;
    uint32_t clientID;
    uint32_t dstMacAddrLow;  // MAC bytes 2 to 5, byte 2 in bits 31..24
    uint32_t dstMacAddrHigh; // MAC bytes 0 and 1 in the low 16 bits
    uint32_t vid;            // VLAN id, 0 for none
    uint32_t type;           // Ethernet type, 0 for none
};
static_assert(offsetof(ZorvEeciMacTabEntryReq, dstMacAddrLow) == 8);
static_assert(offsetof(ZorvEeciMacTabEntryReq, dstMacAddrHigh) == 12);
static_assert(offsetof(ZorvEeciMacTabEntryReq, vid) == 16);
static_assert(offsetof(ZorvEeciMacTabEntryReq, type) == 20);
static_assert(sizeof(ZorvEeciMacTabEntryReq) == 24);

struct ZorvEeciInitiateServiceCfm {
    SIGSELECT sigNo;
    uint32_t signalRevision;
    uint32_t selectedPV;
};
static_assert(sizeof(ZorvEeciInitiateServiceCfm) == 12);

struct ZorvEeciInitiateServiceSus {
    SIGSELECT sigNo;
    uint32_t signalRevision;
    uint32_t highestAvailablePV;
};
static_assert(sizeof(ZorvEeciInitiateServiceSus) == 12);

struct ZorvEeciServerUpInd {
    SIGSELECT sigNo;
    uint32_t unused;
};
static_assert(sizeof(ZorvEeciServerUpInd) == 8);

// The set and remove confirmations are the signal number alone.
constexpr OSBUFSIZE ZORV_EECI_MACTABENTRY_CFM_SIZE = 4;

// --- Server record -------------------------------------------------------------------------
enum ZorvEeciServerState : uint32_t {
    ZORV_EECI_SERVER_UNAVAILABLE = 1,
    ZORV_EECI_SERVER_PUBLISHED = 2,
    ZORV_EECI_SERVER_INITIATING = 3,
    ZORV_EECI_SERVER_AVAILABLE = 4,
};

enum ZorvEeciServerResult : uint32_t {
    ZORV_EECI_SERVER_OK = 0,
    ZORV_EECI_SERVER_ERROR_UNKNOWN_SIGNAL = 1,
    ZORV_EECI_SERVER_ERROR_SERVER_NOT_AVAILABLE = 2,
    ZORV_EECI_SERVER_ERROR_SERVER_NOT_UNAVAILABLE = 3, // named, returned by no operation
};

constexpr uint32_t ZORV_EECI_SERVER_PV = 1;
constexpr uint32_t ZORV_EECI_SERVER_SIGNAL_REVISION = 1;
constexpr size_t ZORV_EECI_NAME_FIELD = 60;

// Taken from the OS as a 24-byte buffer of signal number 0, owned by its creator.
struct ZorvEeciServerRecord {
    SIGSELECT sigNo;
    uint32_t availabilityState;
    uint32_t protocolVersion;
    uint32_t clientPid; // the client being served while the state is AVAILABLE
    uint32_t phantomPid;
    uint32_t signalRevision;
};
static_assert(sizeof(ZorvEeciServerRecord) == 24);

void ZorvEeciServer_initTrace();
ZorvEeciServerRecord* ZorvEeciServer_initialiseMemory();
uint32_t ZorvEeciServer_publish(ZorvEeciServerRecord* server);
// Every EECI signal the server handles itself (only the initiate-service request); the signal
// stays the caller's. The caller has checked that the signal is long enough for its layout.
uint32_t ZorvEeciServer_internal(ZorvEeciServerRecord* server, SIGNAL* sig);
uint32_t ZorvEeciServer_initiateServiceReq(ZorvEeciServerRecord* server, SIGNAL* sig);
uint32_t Zorv_EeciSetMacTabEntryCfm(ZorvEeciServerRecord* server);
uint32_t Zorv_EeciRemMacTabEntryCfm(ZorvEeciServerRecord* server);
uint32_t ZorvEeciServer_getAvailState(ZorvEeciServerRecord* server, uint32_t* state);

// The names the traces print.
const char* ZorvEeciServer_stateStr(uint32_t state);
const char* ZorvEeciServer_resultStr(uint32_t result);
