// IXI client of the IX module (acp34olvan_ix_ixi): the client of the platform's IEXS server over
// the IXI interface. Through the IEXS IXI proxy it sets up the port-map, MAC, PM-data and
// port-state sessions one after the other, restarts the chain after a server loss, and serves
// the server's primitives: MAC resources (shared with the EECI side through the MAC list), the
// ports' performance records, their states (with the IDL1 link poll) and the port map. Runs in
// acp34OlvanProc, one signal at a time.
#pragma once

#include "controlplane/iexs_ixi_primitives.h"
#include "controlplane/iexs_ixi_proxy.h"
#include "frame/acp34olvan_cmn_error.h"
#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

#include <array>
#include <cstdint>

struct NcpHandles;

constexpr SIGSELECT ACP34OLVAN_IX_TMO_IND = 0x190b33;

// --- Client state --------------------------------------------------------------------------
enum IxiState : uint32_t {
    IXI_STATE_NO_MEMORY = 0,
    IXI_STATE_UNAVAILABLE = 1,
    IXI_STATE_INITIATING_PORT_MAP = 2,
    IXI_STATE_INITIATING_MAC = 3,
    IXI_STATE_INITIATING_PM_DATA = 4,
    IXI_STATE_INITIATING_PORT_STATE = 5,
    IXI_STATE_AVAILABLE = 6,
};

// The index of a service in servRef and initiated: the order of the chain.
enum IxiServiceIndex : uint32_t {
    IXI_INDEX_PORT_MAP = 0,
    IXI_INDEX_MAC = 1,
    IXI_INDEX_PM_DATA = 2,
    IXI_INDEX_PORT_STATE = 3,
    IXI_SERVICE_COUNT = 4,
};

constexpr uint32_t IXI_CLIENT_REF = 1;
constexpr uint32_t IXI_INITIATE_FAILED = 0x1000;
constexpr OSTIME IXI_PORT_STATE_POLL_MS = 200;
constexpr uint8_t IXI_PORT_UP = 1;
constexpr uint8_t IXI_PORT_DOWN = 0;

// The counter state of a port: a 256-byte search-engine state block, id base plus the port.
constexpr uint32_t IXI_COUNTER_STATE_BASE = 0x3001a0;
constexpr uint32_t IXI_COUNTER_STATE_SIZE = 256;
constexpr uint32_t IXI_COUNTER_OFFSET_MAX = IXI_COUNTER_STATE_SIZE - 4; // 252
constexpr uint32_t IXI_VALID_COUNTERS_NO_MAC = 0x1d7;                   // MP and IP
constexpr uint32_t IXI_VALID_COUNTERS_MAC = 0x33f7;                     // WP, DUXI and IDL1

struct IxiClientState {
    uint32_t state; // IxiState
    IexsIxiProxy* proxy;
    NcpHandles* handles;
    std::array<uint32_t, IXI_SERVICE_COUNT> servRef;
    std::array<uint8_t, IXI_PORT_COUNT> portState;
    std::array<uint32_t, IXI_SERVICE_COUNT> initiated;
    uint32_t idl2Mode;
    uint8_t warm;
    OSTMOREF timerRef; // 0: no poll timer armed
    std::array<uint8_t, IXI_PORT_COUNT> prevPortState;
    IxiPmRecord pmRecord;
};

// --- Module hooks (called by the IX module's hooks) ----------------------------------------
uint32_t IxIxi_init(uint32_t warm);
uint32_t IxIxi_start(NcpHandles* handles);
// Begins the service chain, reads "idl2_boot_support", clears every port's counters, sets every
// port up and, after a cold start (or a warm one without warm-restart support), empties the MAC
// tree. The first request's result ORed with the flush's, cut to 16 bits.
uint32_t IxIxi_activate();

// --- Client operations (its state changes are the file's own: the board handler has a setState)
// The current state's name; "Unknown state" above AVAILABLE.
const char* getIxiStateStr();
// 0 when the proxy took the request, else IXI_INITIATE_FAILED (the state then stays).
uint32_t initiateService(uint32_t service, uint32_t pv);
// Hands a whole message (header and payload) to the proxy; the caller keeps and frees it.
void sendServiceCfmSig(SIGNAL* message);
// Builds, sends and frees IEXS_IXI_SERVICE_REJ for the refused servPrim.
void sendServiceRejSig(uint32_t servPrim, uint32_t reason);

// --- Handlers of the IX dispatcher's IXI and timer rows (they read the signal and leave it) -
void handleInitiateServiceCfm(SIGNAL* sig);
void handleInitiateServiceRej(SIGNAL* sig);
void handleServerUpInd(SIGNAL* sig);
void handleServerDownInd(SIGNAL* sig);
void handleClientSignal(SIGNAL* sig);
void handleTmoInd(SIGNAL* sig);

// --- MAC resources -------------------------------------------------------------------------
void handleSetMACResourceReq(SIGNAL* sig);
void handleDeleteMACResourceReq(SIGNAL* sig);
void handleGetMACResourceReq(SIGNAL* sig);
// The 48-bit key of a MAC address, {macAddr_hi, macAddr_lo}, and the two list words.
void preparePattern(uint32_t key[2], const uint8_t macAddr[IXI_MAC_BYTES], uint32_t* macAddr_hi,
                    uint32_t* macAddr_lo);
// The data record {1, action} of a port; an invalid port gives 0x84c with an error report.
ncp_ptn_data_t getActionByPort(uint16_t portId);

// --- PM data, port state and port map ------------------------------------------------------
void handleGetPMDataResourceReq(SIGNAL* sig);
void handlePortStateResourceReq(SIGNAL* sig);
void handleIxiPortMapReq(SIGNAL* sig);
// Zeroes the port's counter state; for a MAC port also clears its MAC statistics on read.
void clearCounters(uint8_t port);
// One big-endian word of the port's counter state at a byte offset (0 when the read failed).
uint32_t getCounter(uint32_t port, uint32_t offset);
// Fills the PM record (IxIxi_pmRecord) of the port; ACP34DR_RET_NPU_ERR when the MAC statistics
// read failed. A port above 4 is reported and leaves the record as it was (result 0).
Acp34drRet getPMData(uint8_t port);
// Port 4's state from the IDL1 link (down when the read failed).
void readIdl1LinkStatus();
// The five states to the server; each port's previous state becomes its current one.
void sendPortStateResourceInd();
// Arms the 200 ms poll timer; one that is armed already is cancelled first.
void startPortStateTimer();
// Writes one word of the port's counter state; ACP34DR_RET_PARAM_ERR for a port above 4 or an
// offset that is not 0 to 252 in steps of 4, else the NPU error report's result.
Acp34drRet IxIxi_setCounter(uint32_t port, uint32_t offset, uint32_t value);
// Sets a port's state without an indication (the old one becomes its previous state); a port
// above 4 is reported and changes nothing.
void changePortState(uint32_t port, uint8_t state);

// --- For the operator commands and the tests -----------------------------------------------
const IxiClientState& IxIxi_clientState();
// The record getPMData filled last.
const IxiPmRecord& IxIxi_pmRecord();
// A port's state (0 down, 1 up) and the one last indicated; 0 for a port above 4.
uint8_t IxIxi_portState(uint32_t port);
uint8_t IxIxi_prevPortState(uint32_t port);
