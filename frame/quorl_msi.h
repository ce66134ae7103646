// Memory-service (MSI) client proxy: the client side of the platform's memory service
// Qzl_msiServer_proc. Runs in the calling process (acp34OlvanProc); the caller owns the proxy
// memory. It initiates the service, checks state and protocol version before each request and
// interprets the initiation answers; the caller waits for the answers itself. The signals below
// are the one definition of the exchange, used by the server stand-in too.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr const char* QUORL_MSI_SERVER_NAME = "Qzl_msiServer_proc";

// --- Proxy memory --------------------------------------------------------------------------
constexpr uint32_t QUORL_MSI_STATE_NOT_INITIATED = 100;
constexpr uint32_t QUORL_MSI_STATE_INITIATING = 200;
constexpr uint32_t QUORL_MSI_STATE_AVAILABLE = 300;

// Taken with alloc (signal number 0) and never freed, so it starts with its signal number.
struct QuorlMsiProxy {
    SIGSELECT sigNo;
    uint32_t state;    // QUORL_MSI_STATE_...
    uint32_t pv;       // protocol version the service selected, 0 until confirmed
    PROCESS serverPid; // where the initiation went
};

// --- Results -------------------------------------------------------------------------------
constexpr uint32_t QUORL_MSI_OK = 2;            // request sent, or answer accepted
constexpr uint32_t QUORL_MSI_NOT_IDLE = 3;      // initiation while not in state 100
constexpr uint32_t QUORL_MSI_NO_SERVER = 4;     // the server process does not exist
constexpr uint32_t QUORL_MSI_NOT_AVAILABLE = 6; // not in state 300; a rejection; not expected
constexpr uint32_t QUORL_MSI_UNSUPPORTED = 7;   // refused by the selected protocol version
constexpr uint32_t QUORL_MSI_TOO_MANY = 0x14;   // memory write with more than 4 values
constexpr uint32_t QUORL_MSI_NO_VALUES = 0x15;  // memory write with no value

// Results in QUORL_MSI_S_MEM_ALLOC_CFM.
constexpr uint32_t QUORL_MSI_MEM_ALLOC = 8;   // a new block
constexpr uint32_t QUORL_MSI_MEM_RECOVER = 9; // the block of that name was kept from before

constexpr uint32_t QUORL_MSI_SIGNAL_REVISION = 200;
constexpr size_t QUORL_MSI_NAME_SIZE = 16; // at most 15 characters and a NUL
constexpr uint32_t QUORL_MSI_WRITE_VALUES = 4;

// --- Signal numbers ------------------------------------------------------------------------
constexpr SIGSELECT QUORL_MSI_INITIATE_SERVICE_REQ = 0x601fb;
constexpr SIGSELECT QUORL_MSI_INITIATE_SERVICE_CFM = 0x601f0;
constexpr SIGSELECT QUORL_MSI_INITIATE_SERVICE_REJ = 0x601f1;
constexpr SIGSELECT QUORL_MSI_S_MEM_ALLOC_CFM = 0x601f2;
constexpr SIGSELECT QUORL_MSI_S_MEM_ALLOC_REJ = 0x601f3;
constexpr SIGSELECT QUORL_MSI_POOL_HEAP_ALLOC_CFM = 0x601f4;
constexpr SIGSELECT QUORL_MSI_POOL_HEAP_ALLOC_REJ = 0x601f5;
constexpr SIGSELECT QUORL_MSI_S_MEM_ALLOC = 0x601f6;
constexpr SIGSELECT QUORL_MSI_POOL_HEAP_ALLOC = 0x601f7;
constexpr SIGSELECT QUORL_MSI_S_MEM_DMA_ALLOC = 0x6029e;
constexpr SIGSELECT QUORL_MSI_S_MEM_SIZE_REQ = 0x603ac;
constexpr SIGSELECT QUORL_MSI2_S_MEM_SIZE_REQ = 0x603ae;
constexpr SIGSELECT QUORL_MSI_S_MEM_RESIDENT_ALLOC = 0x60800;
constexpr SIGSELECT QUORL_MSI_S_MEM_RESIDENT_CALLOC = 0x60801;
constexpr SIGSELECT QUORL_MSI_S_MEM_WRITE = 0x60802;
constexpr SIGSELECT QUORL_MSI_S_MEM_FREE = 0x60803;
constexpr SIGSELECT QUORL_MSI_HEAP_USAGE_REQ = 0x6080d;
constexpr SIGSELECT QUORL_MSI_S_MAS_ALLOC = 0x6080e;
constexpr SIGSELECT QUORL_MSI_S_MAS_CALLOC = 0x6080f;
constexpr SIGSELECT QUORL_MSI_SHARE_REGION_REQ = 0x60db0;

// --- Signal layouts ------------------------------------------------------------------------
struct QuorlMsiInitiateServiceReq {
    SIGSELECT sigNo;         // QUORL_MSI_INITIATE_SERVICE_REQ
    uint32_t signalRevision; // QUORL_MSI_SIGNAL_REVISION
    uint32_t reserved;       // 0
    uint32_t serverPid;
    uint32_t wantedPv[3]; // first, second and third choice; 0: none
};
static_assert(offsetof(QuorlMsiInitiateServiceReq, serverPid) == 12);
static_assert(offsetof(QuorlMsiInitiateServiceReq, wantedPv) == 16);
static_assert(sizeof(QuorlMsiInitiateServiceReq) == 28);

struct QuorlMsiInitiateServiceCfm {
    SIGSELECT sigNo; // QUORL_MSI_INITIATE_SERVICE_CFM
    uint32_t signalRevision;
    uint32_t selectedPv;
};
static_assert(offsetof(QuorlMsiInitiateServiceCfm, selectedPv) == 8);
static_assert(sizeof(QuorlMsiInitiateServiceCfm) == 12);

struct QuorlMsiInitiateServiceRej {
    SIGSELECT sigNo; // QUORL_MSI_INITIATE_SERVICE_REJ
    uint32_t signalRevision;
    uint32_t highestPv;
    uint32_t rejectReason;
};
static_assert(offsetof(QuorlMsiInitiateServiceRej, rejectReason) == 12);
static_assert(sizeof(QuorlMsiInitiateServiceRej) == 16);

struct QuorlMsiSMemAllocCfm {
    SIGSELECT sigNo;     // QUORL_MSI_S_MEM_ALLOC_CFM
    uint32_t memAddress; // 0: none
    uint32_t result;     // QUORL_MSI_MEM_RECOVER or QUORL_MSI_MEM_ALLOC
    uint32_t clientRef;
    char regionName[QUORL_MSI_NAME_SIZE];
};
static_assert(offsetof(QuorlMsiSMemAllocCfm, result) == 8);
static_assert(offsetof(QuorlMsiSMemAllocCfm, regionName) == 16);
static_assert(sizeof(QuorlMsiSMemAllocCfm) == 32);

struct QuorlMsiSMemAllocRej {
    SIGSELECT sigNo; // QUORL_MSI_S_MEM_ALLOC_REJ
    uint32_t rejectReason;
    uint32_t clientRef;
    char regionName[QUORL_MSI_NAME_SIZE];
};
static_assert(offsetof(QuorlMsiSMemAllocRej, regionName) == 12);
static_assert(sizeof(QuorlMsiSMemAllocRej) == 28);

struct QuorlMsiPoolHeapAllocRej {
    SIGSELECT sigNo; // QUORL_MSI_POOL_HEAP_ALLOC_REJ
    uint16_t reserved;
    uint16_t value;
};
static_assert(offsetof(QuorlMsiPoolHeapAllocRej, value) == 6);

// The request layouts, named by their fields; the table in quorl_msi.cpp says which request
// uses which.
struct QuorlMsiOneWordReq { // QUORL_MSI_S_MEM_SIZE_REQ, QUORL_MSI2_S_MEM_SIZE_REQ, heap usage
    SIGSELECT sigNo;
    uint32_t word4;
};
static_assert(sizeof(QuorlMsiOneWordReq) == 8);

struct QuorlMsiThreeWordsReq { // QUORL_MSI_POOL_HEAP_ALLOC
    SIGSELECT sigNo;
    uint32_t word4;
    uint32_t word8;
    uint32_t word12;
};
static_assert(sizeof(QuorlMsiThreeWordsReq) == 16);

struct QuorlMsiOneWordNameReq { // QUORL_MSI_S_MEM_FREE
    SIGSELECT sigNo;
    uint32_t word4;
    char name[QUORL_MSI_NAME_SIZE];
};
static_assert(offsetof(QuorlMsiOneWordNameReq, name) == 8 && sizeof(QuorlMsiOneWordNameReq) == 24);

struct QuorlMsiTwoWordsNameReq { // S_MEM_ALLOC, S_MAS_ALLOC, S_MAS_CALLOC, SHARE_REGION_REQ
    SIGSELECT sigNo;
    uint32_t word4;
    uint32_t word8;
    char name[QUORL_MSI_NAME_SIZE];
};
static_assert(offsetof(QuorlMsiTwoWordsNameReq, name) == 12);
static_assert(sizeof(QuorlMsiTwoWordsNameReq) == 28);

struct QuorlMsiFourWordsNameReq { // QUORL_MSI_S_MEM_DMA_ALLOC
    SIGSELECT sigNo;
    uint32_t word4;
    uint32_t word8;
    uint32_t word12;
    uint32_t word16;
    char name[QUORL_MSI_NAME_SIZE];
};
static_assert(offsetof(QuorlMsiFourWordsNameReq, name) == 20);
static_assert(sizeof(QuorlMsiFourWordsNameReq) == 36);

struct QuorlMsiSMemResidentAlloc { // QUORL_MSI_S_MEM_RESIDENT_ALLOC and _CALLOC
    SIGSELECT sigNo;
    uint32_t size; // bytes
    uint32_t word8;
    uint32_t word12;
    uint32_t word16;
    uint32_t word20;
    char regionName[QUORL_MSI_NAME_SIZE];
};
static_assert(offsetof(QuorlMsiSMemResidentAlloc, word20) == 20);
static_assert(offsetof(QuorlMsiSMemResidentAlloc, regionName) == 24);
static_assert(sizeof(QuorlMsiSMemResidentAlloc) == 40);

struct QuorlMsiSMemWrite { // QUORL_MSI_S_MEM_WRITE
    SIGSELECT sigNo;
    uint32_t count;
    uint32_t word8;  // the caller's a4
    uint32_t word12; // the caller's a2
    uint32_t values[QUORL_MSI_WRITE_VALUES];
    char name[QUORL_MSI_NAME_SIZE];
};
static_assert(offsetof(QuorlMsiSMemWrite, values) == 16);
static_assert(offsetof(QuorlMsiSMemWrite, name) == 32 && sizeof(QuorlMsiSMemWrite) == 48);

// --- Client operations ---------------------------------------------------------------------
// Registers the trace object "QUORL_MSI_IF"; without it the proxy traces through the default
// object.
void QuorlMsi_initTrace();
// A new proxy memory in state 100; NULL when no buffer could be had.
QuorlMsiProxy* Quorl_Msi_initiateMemory();
// Hunts the server and sends the initiation with the wanted protocol versions.
uint32_t Quorl_Msi_initiateService(QuorlMsiProxy* proxy, uint32_t pv1, uint32_t pv2, uint32_t pv3);
// Interprets an answer the caller received (the caller frees it). Initiation answers are taken
// only from the server the initiation went to and only while the proxy waits for one (state
// 200); anything else gives QUORL_MSI_NOT_AVAILABLE and changes nothing.
uint32_t Quorl_Msi_internal(QuorlMsiProxy* proxy, SIGNAL* signal);

// Request senders: QUORL_MSI_NOT_AVAILABLE unless in state 300, QUORL_MSI_UNSUPPORTED when the
// selected version refuses the request, else the request goes to the server and QUORL_MSI_OK.
// Names travel as at most 15 characters; a NULL name travels empty.
uint32_t QuorlMsi_sMemAlloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, const char* name);
uint32_t QuorlMsi_PoolHeapAlloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, uint32_t a3);
uint32_t QuorlMsi2_sMemAlloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, uint32_t a3,
                             uint32_t a4, const char* name);
uint32_t QuorlMsi_getMemSize(QuorlMsiProxy* proxy, uint32_t a1);
uint32_t QuorlMsi2_getMemSize(QuorlMsiProxy* proxy, uint32_t a1);
uint32_t QuorlMsi3_sMemAlloc(QuorlMsiProxy* proxy, uint32_t size, uint32_t a2, uint32_t a3,
                             uint32_t a4, uint32_t a5, const char* name);
uint32_t QuorlMsi_sMemCalloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, uint32_t a3,
                             uint32_t a4, uint32_t a5, const char* name);
// Also QUORL_MSI_TOO_MANY above 4 values and QUORL_MSI_NO_VALUES for none (after the version
// test); values holds count words.
uint32_t QuorlMsi_sMemWrite(QuorlMsiProxy* proxy, uint32_t count, uint32_t a2,
                            const uint32_t* values, uint32_t a4, const char* name);
uint32_t QuorlMsi_sMemFree(QuorlMsiProxy* proxy, uint32_t a1, const char* name);
uint32_t QuorlMsi_heapUsage(QuorlMsiProxy* proxy);
uint32_t QuorlMsi_sMasAlloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, const char* name);
uint32_t QuorlMsi_sMasCalloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, const char* name);
uint32_t QuorlMsi_shareRegion(QuorlMsiProxy* proxy, const char* name, uint32_t a2, uint32_t a3);

// Copies name into a 16-byte signal field: at most 15 characters, NUL-padded (NULL: empty). Both
// ends of the exchange use it.
inline void QuorlMsi_copyName(char (&field)[QUORL_MSI_NAME_SIZE], const char* name) {
    std::memset(field, 0, sizeof field);
    if (name != nullptr) std::memcpy(field, name, strnlen(name, QUORL_MSI_NAME_SIZE - 1));
}
