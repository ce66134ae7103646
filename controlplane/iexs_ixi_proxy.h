// IEXS IXI client proxy (iexs_ixi_proxy): the client side of the platform's IEXS service over the
// IXI interface. It hunts and supervises Iexs_topology_proc, sets up service sessions with it and
// carries the client's service primitives to it. Runs in acp34OlvanProc, which receives the IEXS
// signals and hands each one to IexsIxi_internal; the state lives in a proxy memory that the IXI
// client owns. The signals below are the one definition of the exchange, used by the server
// stand-in too; their fields are in host order (both ends are processes of one host).
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

constexpr const char* IEXS_IXI_SERVER_NAME = "Iexs_topology_proc";
constexpr const char* IEXS_IXI_TRACE_NAME = "IEXS_IXI_IF";
constexpr uint32_t IEXS_IXI_SIGNAL_REVISION = 1;

// Proxy states.
enum IexsIxiProxyState : uint32_t {
    IEXS_IXI_PROXY_UNAVAILABLE = 0, // no server known
    IEXS_IXI_PROXY_SERVHUNT = 1,    // hunting for the server
    IEXS_IXI_PROXY_SERVSETUP = 2,   // a session setup was sent, answer awaited
    IEXS_IXI_PROXY_AVAILABLE = 3,   // server known and supervised, no request pending
    IEXS_IXI_PROXY_TERMINATING = 4, // a session termination was sent, answer awaited
};

// Results of the proxy's operations.
constexpr uint32_t IEXS_IXI_OK = 0;            // request sent, hunt started or signal handled
constexpr uint32_t IEXS_IXI_NO_SESSION = 1;    // no server session, or no server known
constexpr uint32_t IEXS_IXI_NOT_PROXY_SIG = 2; // not a signal the proxy takes
constexpr uint32_t IEXS_IXI_HUNTING = 3;       // the hunt for the server goes on
constexpr uint32_t IEXS_IXI_SETUP_PENDING = 4; // a session setup awaits its answer
constexpr uint32_t IEXS_IXI_TERM_PENDING = 5;  // a termination awaits its answer
constexpr uint32_t IEXS_IXI_BAD_SIZE = 6;      // a primitive whose sizeStruct does not fit
constexpr uint32_t IEXS_IXI_PROXY_ERROR = 7;   // available without a server pid, unknown state

// The proxy memory: a buffer from alloc (signal number 0), owned by the IXI client.
struct IexsIxiProxy {
    uint32_t state; // IexsIxiProxyState
    uint32_t signalRevision;
    uint32_t pvFirstWanted;
    uint32_t pvSecondWanted;
    uint32_t pvThirdWanted;
    uint32_t service;
    uint32_t clientRef;
    PROCESS serverPid;  // 0 until the server is found
    OSATTREF attachRef; // 0 when not attached
};
static_assert(offsetof(IexsIxiProxy, service) == 20);
static_assert(offsetof(IexsIxiProxy, serverPid) == 28);
static_assert(sizeof(IexsIxiProxy) == 36);

// --- Signals -------------------------------------------------------------------------------
constexpr SIGSELECT IEXS_IXI_INITIATE_SERVICE_REQ = 0x1b0500;
constexpr SIGSELECT IEXS_IXI_INITIATE_SERVICE_CFM = 0x1b0501;
constexpr SIGSELECT IEXS_IXI_INITIATE_SERVICE_REJ = 0x1b0503;
constexpr SIGSELECT IEXS_IXI_SERVER_UP_IND = 0x1b0505;   // the proxy's hunt signal
constexpr SIGSELECT IEXS_IXI_SERVER_DOWN_IND = 0x1b0506; // the proxy's attach signal
constexpr SIGSELECT IEXS_IXI_TERMINATE_SERVICE_REQ = 0x1b0507;
constexpr SIGSELECT IEXS_IXI_TERMINATE_SERVICE_CFM = 0x1b0508;
constexpr SIGSELECT IEXS_IXI_CLIENT_SIG = 0x1b050a; // a service primitive from the server
constexpr SIGSELECT IEXS_IXI_SERVER_SIG = 0x1b050b; // a service primitive to the server

struct IexsIxiInitiateServiceReq {
    SIGSELECT sigNo; // IEXS_IXI_INITIATE_SERVICE_REQ
    uint32_t signalRevision;
    uint32_t pvFirstWanted;
    uint32_t pvSecondWanted;
    uint32_t pvThirdWanted;
    uint32_t service;
    uint32_t clientRef;
};
static_assert(offsetof(IexsIxiInitiateServiceReq, pvFirstWanted) == 8);
static_assert(offsetof(IexsIxiInitiateServiceReq, service) == 20);
static_assert(offsetof(IexsIxiInitiateServiceReq, clientRef) == 24);
static_assert(sizeof(IexsIxiInitiateServiceReq) == 28);

struct IexsIxiInitiateServiceCfm {
    SIGSELECT sigNo; // IEXS_IXI_INITIATE_SERVICE_CFM
    uint32_t signalRevision;
    uint32_t selectedPV;
    uint32_t servRef;
};
static_assert(offsetof(IexsIxiInitiateServiceCfm, servRef) == 12);
static_assert(sizeof(IexsIxiInitiateServiceCfm) == 16);

struct IexsIxiInitiateServiceRej {
    SIGSELECT sigNo; // IEXS_IXI_INITIATE_SERVICE_REJ
    uint32_t signalRevision;
    uint32_t highestAvailablePV;
    uint32_t rejectReason;
};
static_assert(offsetof(IexsIxiInitiateServiceRej, rejectReason) == 12);
static_assert(sizeof(IexsIxiInitiateServiceRej) == 16);

// The server-up and server-down indications carry only their number.
struct IexsIxiServerInd {
    SIGSELECT sigNo; // IEXS_IXI_SERVER_UP_IND or IEXS_IXI_SERVER_DOWN_IND
};
static_assert(sizeof(IexsIxiServerInd) == 4);

struct IexsIxiTerminateServiceReq {
    SIGSELECT sigNo; // IEXS_IXI_TERMINATE_SERVICE_REQ
    uint32_t signalRevision;
    uint32_t first;  // the service to end (0: every session of the client)
    uint32_t second; // the client reference
    uint32_t unused[3];
};
static_assert(offsetof(IexsIxiTerminateServiceReq, first) == 8);
static_assert(offsetof(IexsIxiTerminateServiceReq, second) == 12);
static_assert(sizeof(IexsIxiTerminateServiceReq) == 28);

struct IexsIxiTerminateServiceCfm {
    SIGSELECT sigNo; // IEXS_IXI_TERMINATE_SERVICE_CFM
    uint32_t signalRevision;
    uint32_t first;         // the request's first argument
    uint32_t second;        // the request's second argument
    uint32_t allTerminated; // 1 when every session of the client is ended
};
static_assert(offsetof(IexsIxiTerminateServiceCfm, allTerminated) == 16);
static_assert(sizeof(IexsIxiTerminateServiceCfm) == 20);

// The header of every service primitive, both ways; the payload follows from byte 28.
struct IexsIxiHeader {
    SIGSELECT sigNo;     // IEXS_IXI_SERVER_SIG or IEXS_IXI_CLIENT_SIG
    uint32_t servPrim;   // the service primitive
    uint32_t sizeStruct; // bytes of the whole message, header included; more than 27
    uint32_t servRef;    // the service's reference from its session confirmation
    uint32_t objRef;
    uint32_t callRef;
    uint32_t clientRef;
};
static_assert(offsetof(IexsIxiHeader, servPrim) == 4);
static_assert(offsetof(IexsIxiHeader, sizeStruct) == 8);
static_assert(offsetof(IexsIxiHeader, servRef) == 12);
static_assert(offsetof(IexsIxiHeader, objRef) == 16);
static_assert(offsetof(IexsIxiHeader, callRef) == 20);
static_assert(offsetof(IexsIxiHeader, clientRef) == 24);
static_assert(sizeof(IexsIxiHeader) == 28);
constexpr uint32_t IEXS_IXI_HEADER_SIZE = sizeof(IexsIxiHeader);

// --- Operations ----------------------------------------------------------------------------
// Registers the trace object IEXS_IXI_IF; nothing calls it, so the proxy traces through the
// default object.
void IexsIxi_initTrace();
// A new proxy memory, unavailable; NULL when no buffer can be had.
IexsIxiProxy* IexsIxi_initiateMemory();
// Asks for a session of service: starts the hunt for the server when none is known (the request
// goes out when the server is found), sends it when the server is available.
uint32_t IexsIxi_initiateService(IexsIxiProxy* proxy, uint32_t pvFirstWanted,
                                 uint32_t pvSecondWanted, uint32_t pvThirdWanted, uint32_t service,
                                 uint32_t clientRef);
uint32_t IexsIxi_terminateService(IexsIxiProxy* proxy, uint32_t first, uint32_t second);
// Takes one of the proxy's signals (0) or refuses it (IEXS_IXI_NOT_PROXY_SIG): a signal of
// another number, a server signal from any process but the supervised server, a server-up
// indication while the proxy is not hunting, or a signal too short for its layout. A refused
// signal changes nothing and must not be looked at by the caller either. The caller keeps and
// frees the signal.
uint32_t IexsIxi_internal(IexsIxiProxy* proxy, SIGNAL* signal);
// Sends a copy of the first sizeStruct bytes of message (a buffer holding a whole primitive,
// header included) to the server in IEXS_IXI_SERVER_SIG. The caller keeps and frees message.
uint32_t IexsIxi_ixiService(IexsIxiProxy* proxy, SIGNAL* message);
