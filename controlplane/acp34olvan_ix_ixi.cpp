// IXI client of the IX module (acp34OlvanProc). Sets up the four IEXS sessions one after the
// other through the proxy and serves the server's primitives once their session is confirmed.
// A signal the proxy does not take (a foreign sender, a server-up while not hunting) is not
// looked at here either; a service primitive is served only from the supervised server and is
// read within its own size (sigsize), never the peer's sizeStruct. Every answer is built here
// with its whole size in sizeStruct, handed to the proxy and freed. The MAC list changes only
// after its tree call succeeded, and a set that would need a list element when none is free is
// refused before anything is learned.
#include "controlplane/acp34olvan_ix_ixi.h"

#include "board/acp34olvan_bh.h"
#include "controlplane/acp34olvan_ix.h"
#include "controlplane/acp34olvan_ix_eeci.h"
#include "frame/acp34olvan_cmn_error.h"
#include "frame/byte_order.h"
#include "frame/nvpi_proxy.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

#include <cstring>
#include <iterator>
#include <span>

namespace {

// --- Constants and structures --------------------------------------------------------------
// The source file's name in the NPU error reports.
constexpr const char* SOURCE_FILE = "acp34olvan_ix_ixi.cpp";
constexpr uint32_t GROUP_DROPPED = 5;
constexpr uint32_t GROUP_IDL2 = 7;
constexpr uint32_t GROUP_IXI = 13;
constexpr uint32_t KEY_WIDTH = NCP_PTN_KEY_WIDTH;
constexpr uint32_t MAC_KEY_BITS = 48;
constexpr uint32_t MAC_WILDCARD_BITS = KEY_WIDTH - MAC_KEY_BITS; // 28
constexpr uint32_t DATA_COUNT = 1;
constexpr uint32_t BOARD_PARAM_SIZE = 32;
constexpr uint32_t OBJREF_ONE = 1;
constexpr uint32_t OBJREF_TABLE = 5; // the PM confirmation, the indication and the port map
constexpr uint8_t ATTRIBUTE_NONE = 0xff;
constexpr uint32_t MAC_RESOURCE_REQ_SIZE = IEXS_IXI_PAYLOAD_OFFSET + IXI_MAC_RESOURCE_SIZE;
// The numbers of the PM record's counters that come from the counter state (bit n of
// validCounters marks counter n).
constexpr uint32_t COUNTER_RX_TOTAL_BYTES = 0;
constexpr uint32_t COUNTER_RX_TOTAL_FRAMES = 1;
constexpr uint32_t COUNTER_RX_UNKNOWN_DEST = 4;
constexpr uint32_t COUNTER_RX_ERRORS = 6;
constexpr uint32_t COUNTER_TX_TOTAL_BYTES = 7;
constexpr uint32_t COUNTER_TX_TOTAL_FRAMES = 8;

// One service of the chain.
struct ChainRow {
    uint32_t service;
    uint32_t pv; // the wanted protocol version
    // The state while the answer for this service is awaited. A confirmation or rejection is
    // matched to its service through this state alone.
    uint32_t initiatingState;
    uint32_t index; // in servRef and initiated
};

// One service primitive the server may send.
struct ClientPrimitiveRow {
    uint32_t servPrim;
    const char* name;
    bool macPayload; // the parameter dump shows the MAC resource
    // Also the position of the service in chainRows, where handleClientSignal looks up its name.
    uint32_t index;  // the service that must be initiated
    // Called once sender, size, clientRef and service have been checked. The request's payload
    // size is left to the handler.
    void (*handler)(SIGNAL* sig);
};

// The MAC channel of a port with a MAC and the name its read failures show.
struct MacPortRow {
    uint32_t port;
    ncp_macChan_t channel;
    // A format string that takes the file, the line and the status name, in that order, as
    // getPMData passes them.
    const char* statisticsFailure;
};

// --- Static tables -------------------------------------------------------------------------
constexpr const char* stateNames[] = {
    "NO_MEMORY",          "UNAVAILABLE",           "INITIATING_PORT_MAP", "INITIATING_MAC",
    "INITIATING_PM_DATA", "INITIATING_PORT_STATE", "AVAILABLE",
};
// getIxiStateStr indexes the names by state, so a new state needs its name at the same position.
static_assert(std::size(stateNames) == IXI_STATE_AVAILABLE + 1);

// The order of the rows is the order of the session set-up. The position of a row must also equal
// its index, because handleClientSignal reads chainRows by that index.
constexpr ChainRow chainRows[] = {
    {IEXS_IXI_PORT_MAP, 3, IXI_STATE_INITIATING_PORT_MAP, IXI_INDEX_PORT_MAP},
    {IEXS_IXI_MAC, 1, IXI_STATE_INITIATING_MAC, IXI_INDEX_MAC},
    {IEXS_IXI_PM_DATA, 1, IXI_STATE_INITIATING_PM_DATA, IXI_INDEX_PM_DATA},
    {IEXS_IXI_PORT_STATE, 2, IXI_STATE_INITIATING_PORT_STATE, IXI_INDEX_PORT_STATE},
};
static_assert(std::size(chainRows) == IXI_SERVICE_COUNT);

constexpr ClientPrimitiveRow clientPrimitiveRows[] = {
    {IEXS_IXI_SET_MAC_RESOURCE_REQ, "IEXS_IXI_SET_MAC_RESOURCE_REQ", true, IXI_INDEX_MAC,
     handleSetMACResourceReq},
    {IEXS_IXI_DELETE_MAC_RESOURCE_REQ, "IEXS_IXI_DELETE_MAC_RESOURCE_REQ", true, IXI_INDEX_MAC,
     handleDeleteMACResourceReq},
    {IEXS_IXI_GET_MAC_RESOURCE_REQ, "IEXS_IXI_GET_MAC_RESOURCE_REQ", false, IXI_INDEX_MAC,
     handleGetMACResourceReq},
    {IEXS_IXI_GET_PM_DATA_RESOURCE_REQ, "IEXS_IXI_GET_PM_DATA_RESOURCE_REQ", false,
     IXI_INDEX_PM_DATA, handleGetPMDataResourceReq},
    {IEXS_IXI_PORT_STATE_RESOURCE_REQ, "IEXS_IXI_PORT_STATE_RESOURCE_REQ", false,
     IXI_INDEX_PORT_STATE, handlePortStateResourceReq},
    {IEXS_IXI_PORT_MAP_REQ, "IEXS_IXI_PORT_MAP_REQ", false, IXI_INDEX_PORT_MAP,
     handleIxiPortMapReq},
};
static_assert(std::size(clientPrimitiveRows) == 6);

// The actions a set learns with, by port id (MP, WP, IP, DUXI, IDL1).
constexpr uint32_t portActions[] = {0x808, 0x806, 0x807, 0x805, 0x804};
// Must keep the same values as the table in the EECI part, which learns covered IXI entries again
// from its own copy.
static_assert(std::size(portActions) == IXI_PORT_COUNT);

// MP and IP have no row: their counters come from the NPU's counter state alone.
constexpr MacPortRow macPorts[] = {
    {IXI_PORT_WP, NCP_GMAC10,
     "[file %s, line %d]: ncp_eioa_mac_statistics_get() failed with %s for NCP_GMAC10(WP)"},
    {IXI_PORT_DUXI, NCP_GMAC9,
     "[file %s, line %d]: ncp_eioa_mac_statistics_get() failed with %s for NCP_GMAC9(DUXI)"},
    {IXI_PORT_IDL1, NCP_GMAC4,
     "[file %s, line %d]: ncp_eioa_mac_statistics_get() failed with %s for NCP_GMAC4(IDL1)"},
};
static_assert(std::size(macPorts) == 3);

// The port map, fixed: IDL1 before DUXI.
constexpr IxiPortDescriptor portMap[] = {
    {0, IXI_PORT_MP, 0, 0},   {4, IXI_PORT_WP, 0, 1},    {4, IXI_PORT_IP, 0, 2},
    {2, IXI_PORT_IDL1, 2, 4}, {1, IXI_PORT_DUXI, 2, 15},
};
// The map is sent row by row as it stands, so the server sees this order and not that of the port
// ids.
static_assert(std::size(portMap) == IXI_PORT_COUNT);

// --- Module state --------------------------------------------------------------------------
IxiClientState ixi{};
// The poll found no confirmed port-state session and said so (once, until there is one again).
bool portStateSessionMissingTold = false;

// The client's own setState (the board handler's of the same name is another).
namespace client {
void setState(uint32_t state);
}
const ChainRow* chainRowOfState(uint32_t state);
bool takenByProxy(SIGNAL* sig);
SIGNAL* newMessage(uint32_t servPrim, uint32_t size, uint32_t index, uint32_t objRef);
std::span<uint8_t> bytesOf(SIGNAL* sig, uint32_t size);
void sendAndFree(SIGNAL* message);
IexsIxiHeader readHeader(SIGNAL* sig);
void traceClientSignal(const ClientPrimitiveRow& row, SIGNAL* sig, OSBUFSIZE size);
bool macRequestFits(SIGNAL* sig, uint32_t servPrim, const char* function);
IxiMacResource readMacResource(SIGNAL* sig);
ncp_hdl_t ncpHdl();
const MacPortRow* macPortRow(uint32_t port);
uint32_t macLow32(uint64_t counter);
bool readCounter(uint32_t port, uint32_t offset, uint32_t* value);
uint32_t stateCounter(IxiPmRecord* r, uint32_t port, uint32_t offset, uint32_t counter);

} // namespace

// --- Module hooks --------------------------------------------------------------------------
uint32_t IxIxi_init(uint32_t warm) {
    // Only notes the kind of start; IxIxi_activate acts on it and sets up the rest.
    TE_MODULE_SCOPE(acp34olvanIxObj);
    ixi.warm = static_cast<uint8_t>(warm);
    return 0;
}

uint32_t IxIxi_start(NcpHandles* handles) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    // Borrowed from the caller. While it is null, client signals are dropped and the poll does not
    // go on.
    ixi.handles = handles;
    return 0;
}

uint32_t IxIxi_activate() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    client::setState(IXI_STATE_NO_MEMORY);
    ixi.initiated = {};
    ixi.idl2Mode = 0;
    portStateSessionMissingTold = false;
    ixi.proxy = IexsIxi_initiateMemory();
    client::setState(IXI_STATE_UNAVAILABLE);
    uint32_t r = initiateService(IEXS_IXI_PORT_MAP, 3);
    char value[BOARD_PARAM_SIZE] = {};
    uint32_t nvpi = QuorlNvpi_getBoardParam("idl2_boot_support", value, BOARD_PARAM_SIZE);
    if (nvpi == NVPI_OK) {
        ixi.idl2Mode = 1;
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_IDL2, "Type2 Idl2 mode is enabled.");
    } else if (nvpi == NVPI_ABSENT) {
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_IDL2,
                      "Type2 Idl2 mode disabled, board parameter not found.");
    } else {
        TE_ERROR("NVPI getBoardParam failed with %u", nvpi);
    }
    for (uint8_t port = 0; port < IXI_PORT_COUNT; ++port)
        clearCounters(port);
    ixi.portState.fill(IXI_PORT_UP);
    ixi.prevPortState.fill(IXI_PORT_UP);
    if (ixi.warm == 0 || (ixi.warm == 1 && Acp34OlvanBh_isWarmRestartSupported() == 0)) {
        // No key bit significant: every key of the MAC tree matches, the EECI side's included.
        uint32_t zeros[NCP_PTN_KEY_WORDS] = {};
        const ncp_ptn_key_t key{zeros, 0, KEY_WIDTH};
        const ncp_ptn_data_t data{DATA_COUNT, IX_ACTION_UNLEARN};
        ncp_st_t st = ncp_ptn_unlearn_any(ncpHdl(), IX_MAC_TREE_ID, &key, KEY_WIDTH, &data, 1);
        r |= Acp34OlvanCmnError_npuError(
            st, 0, "[file %s, line %d]: ncp_ptn_unlearn_any() failed with %s for tree id = %u",
            SOURCE_FILE, __LINE__, ncpStatusNameGet(st), IX_MAC_TREE_ID);
    }
    return r & 0xFFFF;
}

// --- Client operations ---------------------------------------------------------------------
const char* getIxiStateStr() {
    return ixi.state < std::size(stateNames) ? stateNames[ixi.state] : "Unknown state";
}

// Asks the proxy for one service and, once it accepts, moves to that service's INITIATING state,
// through which the answer is recognised later. When the proxy refuses, the state stays as it was
// and the caller gets IXI_INITIATE_FAILED.
uint32_t initiateService(uint32_t service, uint32_t pv) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    // The same version is passed for all three version arguments, so no other version is offered.
    uint32_t c = IexsIxi_initiateService(ixi.proxy, pv, pv, pv, service, IXI_CLIENT_REF);
    if (c != IEXS_IXI_OK) {
        TE_ERROR("IexsIxi_initiateService() for service = %u failed with %u", service, c);
        return IXI_INITIATE_FAILED;
    }
    for (const ChainRow& row : chainRows)
        if (row.service == service) {
            client::setState(row.initiatingState);
            return 0;
        }
    TE_ERROR("Unknown service");
    return IXI_INITIATE_FAILED;
}

// Does not free the message: the caller still owns it and must call free_buf, or use sendAndFree.
void sendServiceCfmSig(SIGNAL* message) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    uint32_t result = IexsIxi_ixiService(ixi.proxy, message);
    if (result != IEXS_IXI_OK) TE_ERROR("IexsIxi_ixiService failed with %u", result);
}

// Builds, sends and frees its own message, so the caller has nothing to release but a confirmation
// it had prepared. servPrim names the request that is refused.
void sendServiceRejSig(uint32_t servPrim, uint32_t reason) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    SIGNAL* rej = newMessage(IEXS_IXI_SERVICE_REJ, IEXS_IXI_SERVICE_REJ_SIZE, IXI_INDEX_MAC, 0);
    // The two fields are copied in at their offsets behind the header that newMessage wrote.
    auto bytes = bytesOf(rej, IEXS_IXI_SERVICE_REJ_SIZE);
    std::memcpy(bytes.data() + offsetof(IexsIxiServiceRej, reason), &reason, sizeof reason);
    std::memcpy(bytes.data() + offsetof(IexsIxiServiceRej, servPrim), &servPrim, sizeof servPrim);
    uint32_t result = IexsIxi_ixiService(ixi.proxy, rej);
    if (result != IEXS_IXI_OK) TE_ERROR("IexsIxi_ixiService failed with %u", result);
    free_buf(&rej);
}

// --- Handlers of the chain -----------------------------------------------------------------
void handleInitiateServiceCfm(SIGNAL* sig) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (!takenByProxy(sig)) return;
    // The state tells which service this answers. In any other state nothing is awaited and the
    // signal changes nothing.
    const ChainRow* row = chainRowOfState(ixi.state);
    if (row == nullptr) {
        TE_ERROR("Current state = %s. Expected: INITIATING.", getIxiStateStr());
        return;
    }
    IexsIxiInitiateServiceCfm cfm{};
    std::memcpy(&cfm, sig, sizeof cfm); // the proxy took it only at its full size
    // Goes into the header of later messages of this service, so it must be stored before the
    // service counts as initiated.
    ixi.servRef[row->index] = cfm.servRef;
    ixi.initiated[row->index] = 1;
    // The row points into chainRows, so the next element is the next service. After the last one
    // the client is AVAILABLE.
    if (row + 1 < std::end(chainRows))
        initiateService(row[1].service, row[1].pv);
    else
        client::setState(IXI_STATE_AVAILABLE);
}

// A rejected service does not stop the chain: the next one is requested and only the primitives of
// the rejected one are refused. AVAILABLE therefore says that the last service was confirmed, not
// that each of them was; the initiated flags tell that.
void handleInitiateServiceRej(SIGNAL* sig) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (!takenByProxy(sig)) return;
    IexsIxiInitiateServiceRej rej{};
    std::memcpy(&rej, sig, sizeof rej);
    const ChainRow* row = chainRowOfState(ixi.state);
    if (row == nullptr) {
        TE_ERROR("Current state = %s. Expected: INITIATING_", getIxiStateStr());
        return;
    }
    ixi.initiated[row->index] = 0;
    if (row + 1 < std::end(chainRows))
        initiateService(row[1].service, row[1].pv);
    else
        client::setState(IXI_STATE_UNAVAILABLE);
    // The row still names the rejected service, although the state has moved on by now.
    TE_ERROR("IEXS_IXI_INITIATE_SERVICE_REJ received for service = %u, with reason = %u",
             row->service, rej.rejectReason);
}

// The proxy does the whole work here, so its answer is not needed.
void handleServerUpInd(SIGNAL* sig) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    takenByProxy(sig);
}

// A lost server ends all four sessions, so the flags are cleared and the chain starts again at the
// port map.
void handleServerDownInd(SIGNAL* sig) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (!takenByProxy(sig)) return;
    // Set before the new request: if that succeeds the state moves on to INITIATING_PORT_MAP, and
    // if it fails it stays UNAVAILABLE.
    client::setState(IXI_STATE_UNAVAILABLE);
    ixi.initiated = {};
    if (initiateService(IEXS_IXI_PORT_MAP, 3) != 0)
        Te_errorReport(__FILE__, __LINE__, "", "Could not initiate IEXS_IXI_PORT_MAP service.");
}

// Passes a service primitive to its handler once each check has held: client activated, sender is
// the supervised server, header complete, clientRef ours, primitive known, service initiated. The
// checks build on one another, so their order matters. A signal that fails one of them is reported
// and gets no answer.
void handleClientSignal(SIGNAL* sig) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    PROCESS from = sender(&sig);
    // The lines below read through the proxy pointer, and the handlers need the NPU handle.
    if (ixi.proxy == nullptr || ixi.handles == nullptr) {
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_DROPPED,
                      "IEXS_IXI_CLIENT_SIG from 0x%x dropped: the IXI client is not activated",
                      from);
        return;
    }
    // A serverPid of 0 means that no server is supervised at the moment.
    if (ixi.proxy->serverPid == 0 || from != ixi.proxy->serverPid) {
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_DROPPED,
                      "IEXS_IXI_CLIENT_SIG from 0x%x dropped: not the IXI server 0x%x", from,
                      ixi.proxy->serverPid);
        return;
    }
    // The length of the buffer as the system knows it. It is tested before readHeader copies the
    // header, which would otherwise read past a short signal.
    OSBUFSIZE size = sigsize(&sig);
    if (size < IEXS_IXI_HEADER_SIZE) {
        TE_ERROR("IEXS_IXI_CLIENT_SIG of %u bytes is shorter than its header of %u, dropped", size,
                 IEXS_IXI_HEADER_SIZE);
        return;
    }
    IexsIxiHeader header = readHeader(sig);
    if (header.clientRef != IXI_CLIENT_REF) {
        TE_ERROR("Invalid clientRef");
        return;
    }
    const ClientPrimitiveRow* row = nullptr;
    for (const ClientPrimitiveRow& r : clientPrimitiveRows)
        if (r.servPrim == header.servPrim) row = &r;
    if (row == nullptr) {
        TE_ERROR("Unknown service primitive type for IEXS_IXI_CLIENT_SIG");
        return;
    }
    // Traced before the service check, so a refused request shows up in the trace too.
    traceClientSignal(*row, sig, size);
    // Looks at the single service and not at the client's state, so a confirmed service is served
    // while later ones are still being set up.
    if (ixi.initiated[row->index] == 0) {
        TE_ERROR("%s service is not initiated", IexsIxi_serviceName(chainRows[row->index].service));
        return;
    }
    row->handler(sig);
}

// --- MAC resources -------------------------------------------------------------------------
void handleSetMACResourceReq(SIGNAL* sig) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (!macRequestFits(sig, IEXS_IXI_SET_MAC_RESOURCE_REQ, __func__)) return;
    SIGNAL* cfm = newMessage(IEXS_IXI_SET_MAC_RESOURCE_CFM, IEXS_IXI_MAC_RESOURCE_MSG_SIZE,
                             IXI_INDEX_MAC, OBJREF_ONE);
    std::memcpy(bytesOf(cfm, IEXS_IXI_MAC_RESOURCE_MSG_SIZE).data() + IEXS_IXI_PAYLOAD_OFFSET,
                bytesOf(sig, MAC_RESOURCE_REQ_SIZE).data() + IEXS_IXI_PAYLOAD_OFFSET,
                IXI_MAC_RESOURCE_SIZE);
    const IxiMacResource res = readMacResource(sig);
    const auto& m = res.macAddr;
    uint32_t key[2] = {};
    uint32_t hi = 0, lo = 0;
    preparePattern(key, m.data(), &hi, &lo);
    if (IxEeci_isBroadcastMac(hi, lo)) {
        // The broadcast entry is the board's own: it stays with its action.
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_IXI,
                      "MAC=%02x:%02x:%02x:%02x:%02x:%02x is the broadcast entry, not set", m[0],
                      m[1], m[2], m[3], m[4], m[5]);
        sendServiceRejSig(IEXS_IXI_SET_MAC_RESOURCE_REQ, IEXS_IXI_REJ_RESOURCE_EXISTS);
        free_buf(&cfm);
        return;
    }
    uint32_t owner = MAC_OWNER_FREE;
    if (searchList(hi, lo, 0, 0, &owner) != 0) {
        if (owner == MAC_OWNER_EECI) {
            changeList(hi, lo, 0, 0, MAC_OWNER_BOTH);
            TE_MODULE_MSG(acp34olvanIxObj, GROUP_IXI,
                          "Tree already learned by EECI, do not learn the tree.  "
                          "MAC=%02x:%02x:%02x:%02x:%02x:%02x on port=%u, action 0x%x",
                          m[0], m[1], m[2], m[3], m[4], m[5], res.portId, 0u);
            sendServiceCfmSig(cfm);
        } else {
            sendServiceRejSig(IEXS_IXI_SET_MAC_RESOURCE_REQ, IEXS_IXI_REJ_RESOURCE_EXISTS);
        }
        free_buf(&cfm);
        return;
    }
    const ncp_ptn_data_t data = getActionByPort(res.portId);
    if (data.value == IX_ACTION_UNLEARN) {
        sendServiceRejSig(IEXS_IXI_SET_MAC_RESOURCE_REQ, IEXS_IXI_REJ_INVALID_PARAMETER);
    } else if (!listHasRoom()) {
        // Learned without a list entry, the address could neither be listed nor deleted.
        TE_ERROR("No more free elements in idle list");
        sendServiceRejSig(IEXS_IXI_SET_MAC_RESOURCE_REQ, IEXS_IXI_REJ_NPU_ERROR);
    } else {
        const ncp_ptn_key_t pattern{key, MAC_KEY_BITS, MAC_WILDCARD_BITS};
        ncp_st_t st = ncp_ptn_learn(ncpHdl(), IX_MAC_TREE_ID, &pattern, &data);
        if (st != 0) {
            TE_ERROR("ncp_ptn_learn() failed with %s for tree id = %d", ncpStatusNameGet(st),
                     static_cast<int>(IX_MAC_TREE_ID));
            sendServiceRejSig(IEXS_IXI_SET_MAC_RESOURCE_REQ, IEXS_IXI_REJ_NPU_ERROR);
            Acp34OlvanBh_sendSwfault(0, "ACP3421 NPU/API Error");
        } else {
            TE_MODULE_MSG(acp34olvanIxObj, GROUP_IXI,
                          "Learned MAC=%02x:%02x:%02x:%02x:%02x:%02x on port=%u, action 0x%x", m[0],
                          m[1], m[2], m[3], m[4], m[5], res.portId, data.value);
            addToList(hi, lo, res.portId, 0, 0, MAC_OWNER_IXI);
            sendServiceCfmSig(cfm);
        }
    }
    free_buf(&cfm);
}

// Removes an address for IXI. Unknown addresses and those of EECI alone are rejected as not owned,
// a shared one only changes its owner, and one of IXI alone is unlearned and then taken off the
// list.
void handleDeleteMACResourceReq(SIGNAL* sig) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (!macRequestFits(sig, IEXS_IXI_DELETE_MAC_RESOURCE_REQ, __func__)) return;
    SIGNAL* cfm = newMessage(IEXS_IXI_DELETE_MAC_RESOURCE_CFM, IEXS_IXI_MAC_RESOURCE_MSG_SIZE,
                             IXI_INDEX_MAC, OBJREF_ONE);
    std::memcpy(bytesOf(cfm, IEXS_IXI_MAC_RESOURCE_MSG_SIZE).data() + IEXS_IXI_PAYLOAD_OFFSET,
                bytesOf(sig, MAC_RESOURCE_REQ_SIZE).data() + IEXS_IXI_PAYLOAD_OFFSET,
                IXI_MAC_RESOURCE_SIZE);
    const IxiMacResource res = readMacResource(sig);
    uint32_t key[2] = {};
    uint32_t hi = 0, lo = 0;
    preparePattern(key, res.macAddr.data(), &hi, &lo);
    uint32_t owner = MAC_OWNER_FREE;
    if (searchList(hi, lo, 0, 0, &owner) == 0) {
        sendServiceRejSig(IEXS_IXI_DELETE_MAC_RESOURCE_REQ, IEXS_IXI_REJ_RESOURCE_NOT_OWNED);
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_IXI,
                      "MAC pattern is not in list macAddr_hi=0x%x macAddr_lo=0x%x", hi, lo);
    } else if (owner == MAC_OWNER_EECI) {
        sendServiceRejSig(IEXS_IXI_DELETE_MAC_RESOURCE_REQ, IEXS_IXI_REJ_RESOURCE_NOT_OWNED);
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_IXI,
                      "MAC pattern learned only by EECI, can't be deleted by IXI, "
                      "macAddr_hi=0x%x macAddr_lo=0x%x",
                      hi, lo);
    } else if (owner == MAC_OWNER_BOTH) {
        // The tree already carries the EECI action, so the entry goes on working for EECI without
        // a tree call.
        changeList(hi, lo, 0, 0, MAC_OWNER_EECI);
        sendServiceCfmSig(cfm);
    } else {
        const ncp_ptn_key_t pattern{key, MAC_KEY_BITS, MAC_WILDCARD_BITS};
        const ncp_ptn_data_t data{DATA_COUNT, IX_ACTION_UNLEARN};
        ncp_st_t st = ncp_ptn_unlearn_any(ncpHdl(), IX_MAC_TREE_ID, &pattern, KEY_WIDTH, &data, 1);
        if (st != 0) {
            TE_ERROR("ncp_ptn_unlearn_any() failed with %s for tree id = %d", ncpStatusNameGet(st),
                     static_cast<int>(IX_MAC_TREE_ID));
            sendServiceRejSig(IEXS_IXI_DELETE_MAC_RESOURCE_REQ, IEXS_IXI_REJ_NPU_ERROR);
            Acp34OlvanBh_sendSwfault(0, "ACP3421 NPU/API Error");
        } else {
            TE_MODULE_MSG(acp34olvanIxObj, GROUP_IXI, "Unlearned macAddr_hi=0x%x macAddr_lo=0x%x",
                          hi, lo);
            // Only after the unlearn succeeded; on failure the entry stays listed and the server
            // can ask again.
            deleteFromList(hi, lo, 0, 0);
            // The 48-bit unlearn took the EECI side's longer keys of the address with it.
            IxEeci_relearnLonger(hi, lo);
            sendServiceCfmSig(cfm);
        }
    }
    free_buf(&cfm);
}

// Sends the IXI view of the list, with shared entries included and those of EECI alone left out,
// in the order of the used list.
void handleGetMACResourceReq(SIGNAL*) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    // Fixes the size of the message and its objRef before the walk.
    const uint32_t n = listCount();
    const uint32_t size = IexsIxi_getMacCfmSize(n);
    // The message is zeroed, so records the walk does not fill stay zero.
    SIGNAL* cfm = newMessage(IEXS_IXI_GET_MAC_RESOURCE_CFM, size, IXI_INDEX_MAC, n);
    auto bytes = bytesOf(cfm, size);
    uint32_t k = 0;
    uint32_t steps = 0;
    // Besides the guards against damaged links, k < n keeps the walk from writing more records
    // than the message has room for.
    for (uint32_t elem = listUsedHead();
         elem != 0 && elem <= MAC_LIST_CAPACITY && steps < MAC_LIST_CAPACITY && k < n; ++steps) {
        MacListEntry e = listElem(elem);
        if (e.owner == MAC_OWNER_IXI || e.owner == MAC_OWNER_BOTH) {
            // Splits the two words back into six bytes, the reverse of preparePattern: 0x0011 and
            // 0x22334455 become 00:11:22:33:44:55.
            IxiMacResource res{
                e.portId,
                {static_cast<uint8_t>(e.macAddr_hi >> 8), static_cast<uint8_t>(e.macAddr_hi),
                 static_cast<uint8_t>(e.macAddr_lo >> 24), static_cast<uint8_t>(e.macAddr_lo >> 16),
                 static_cast<uint8_t>(e.macAddr_lo >> 8), static_cast<uint8_t>(e.macAddr_lo)}};
            // Record k starts k record sizes behind the header; k counts the entries written, not
            // the elements visited.
            IxiMacResource_encode(res,
                                  bytes.subspan(IEXS_IXI_PAYLOAD_OFFSET + IXI_MAC_RESOURCE_SIZE * k)
                                      .first<IXI_MAC_RESOURCE_SIZE>());
            const auto& m = res.macAddr;
            TE_MODULE_MSG(acp34olvanIxObj, GROUP_IXI,
                          "count %u: macAddr=%02x:%02x:%02x:%02x:%02x:%02x, port=%u", k, m[0], m[1],
                          m[2], m[3], m[4], m[5], static_cast<uint32_t>(e.portId));
            ++k;
        }
        elem = e.next;
    }
    sendServiceCfmSig(cfm);
    free_buf(&cfm);
}

// 00:11:22:33:44:55 becomes high word 0x0011 and low word 0x22334455. This is the layout of the
// EECI part's MAC-only key, so both parts find the same list and tree entries. The casts come
// before the shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
void preparePattern(uint32_t key[2], const uint8_t macAddr[IXI_MAC_BYTES], uint32_t* macAddr_hi,
                    uint32_t* macAddr_lo) {
    *macAddr_hi = static_cast<uint32_t>(macAddr[0]) << 8 | macAddr[1];
    *macAddr_lo = static_cast<uint32_t>(macAddr[2]) << 24 |
                  static_cast<uint32_t>(macAddr[3]) << 16 | static_cast<uint32_t>(macAddr[4]) << 8 |
                  macAddr[5];
    key[0] = *macAddr_hi;
    key[1] = *macAddr_lo;
}

// A port outside the table yields the unlearn action instead of an error code, so a caller must
// test for it before it learns.
ncp_ptn_data_t getActionByPort(uint16_t portId) {
    if (portId < std::size(portActions)) return ncp_ptn_data_t{DATA_COUNT, portActions[portId]};
    TE_ERROR("portId = %u is not valid", static_cast<uint32_t>(portId));
    return ncp_ptn_data_t{DATA_COUNT, IX_ACTION_UNLEARN};
}

// --- PM data, port state and port map ------------------------------------------------------
void handleGetPMDataResourceReq(SIGNAL*) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    SIGNAL* cfm = newMessage(IEXS_IXI_GET_PM_DATA_RESOURCE_CFM, IEXS_IXI_PM_DATA_CFM_SIZE,
                             IXI_INDEX_PM_DATA, OBJREF_TABLE);
    auto bytes = bytesOf(cfm, IEXS_IXI_PM_DATA_CFM_SIZE);
    for (uint8_t port = 0; port < IXI_PORT_COUNT; ++port) {
        // Fills the one shared record in ixi, which must be encoded before the next port
        // overwrites it.
        Acp34drRet rc = getPMData(port);
        if (rc != ACP34DR_RET_OK) {
            TE_ERROR("Reading of counters failed with %s", Acp34OlvanCmnError_retCode2Str(rc));
            // Freed here because this path returns early; the rejection is a message of its own.
            free_buf(&cfm);
            if (rc == ACP34DR_RET_NPU_ERR)
                sendServiceRejSig(IEXS_IXI_GET_PM_DATA_RESOURCE_REQ, IEXS_IXI_REJ_NPU_ERROR);
            else if (rc == ACP34DR_RET_PARAM_ERR)
                sendServiceRejSig(IEXS_IXI_GET_PM_DATA_RESOURCE_REQ,
                                  IEXS_IXI_REJ_INVALID_PARAMETER);
            return;
        }
        IxiPmRecord_encode(ixi.pmRecord,
                           bytes.subspan(IEXS_IXI_PAYLOAD_OFFSET + IXI_PM_RECORD_SIZE * port)
                               .first<IXI_PM_RECORD_SIZE>());
    }
    sendServiceCfmSig(cfm);
    free_buf(&cfm);
}

// Confirms first, then sends the current states as an indication and starts the poll, so the
// server has the answer to its request before the first indication.
void handlePortStateResourceReq(SIGNAL*) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    SIGNAL* cfm = newMessage(IEXS_IXI_PORT_STATE_RESOURCE_CFM, IEXS_IXI_PORT_STATE_CFM_SIZE,
                             IXI_INDEX_PORT_STATE, 0);
    sendAndFree(cfm);
    // The link is read just before, so the first indication does not carry an old state.
    readIdl1LinkStatus();
    sendPortStateResourceInd();
    startPortStateTimer();
}

// The answer is built from the constant table alone and needs neither the NPU nor the port states.
void handleIxiPortMapReq(SIGNAL*) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    SIGNAL* cfm = newMessage(IEXS_IXI_PORT_MAP_CFM, IEXS_IXI_PORT_TABLE_SIZE, IXI_INDEX_PORT_MAP,
                             OBJREF_TABLE);
    auto bytes = bytesOf(cfm, IEXS_IXI_PORT_TABLE_SIZE);
    for (uint32_t k = 0; k < IXI_PORT_COUNT; ++k)
        IxiPortDescriptor_encode(
            portMap[k], bytes.subspan(IEXS_IXI_PAYLOAD_OFFSET + IXI_PORT_DESCRIPTOR_SIZE * k)
                            .first<IXI_PORT_DESCRIPTOR_SIZE>());
    sendAndFree(cfm);
}

// One round of the poll: reads the IDL1 link, indicates the states only if that link changed since
// the last indication, and arms the next round.
void handleTmoInd(SIGNAL* sig) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    PROCESS from = sender(&sig);
    // The poll timer is requested by this process for itself, so its signal has this process as
    // sender.
    if (from != current_process()) {
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_DROPPED,
                      "ACP34OLVAN_IX_TMO_IND from 0x%x ignored: not the poll timer's", from);
        return;
    }
    // Returns without arming the timer again, which ends the poll.
    if (ixi.handles == nullptr) return;
    readIdl1LinkStatus();
    // Only IDL1 is compared, as it is the only port whose state is read from the hardware.
    if (ixi.portState[IXI_PORT_IDL1] != ixi.prevPortState[IXI_PORT_IDL1])
        sendPortStateResourceInd();
    // A timeout fires once, so each round has to request the next.
    startPortStateTimer();
}

// Clears the NPU's counter state of the port and, for a port with a MAC, the MAC statistics too.
// Both are needed, since getPMData combines the two sources for such a port. A failure is reported
// and the rest is still carried out.
void clearCounters(uint8_t port) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (port >= IXI_PORT_COUNT) {
        TE_ERROR("Invalid portId = %u", static_cast<uint32_t>(port));
        return;
    }
    // Covers the whole state record, written from offset 0, so all of the port's counters are
    // cleared in one call.
    uint8_t zeros[IXI_COUNTER_STATE_SIZE] = {};
    const ncp_se_buffer_t buffer{zeros, IXI_COUNTER_STATE_SIZE};
    ncp_st_t st = ncp_se_state_set(ncpHdl(), IXI_COUNTER_STATE_BASE + port, 0, &buffer);
    Acp34OlvanCmnError_npuError(
        st, 0, "[file %s, line %d]: ncp_se_state_set() failed with %s for port=%u", SOURCE_FILE,
        __LINE__, ncpStatusNameGet(st), static_cast<uint32_t>(port));
    if (const MacPortRow* mac = macPortRow(port)) {
        static ncp_eioa_mac_tx_stats_t tx;
        static ncp_eioa_mac_rx_stats_t rx;
        // The last argument 1 clears the statistics as they are read, where getPMData passes 0.
        // The values themselves are not used.
        st = ncp_eioa_mac_statistics_get(ncpHdl(), mac->channel, &tx, &rx, 1);
        Acp34OlvanCmnError_npuError(
            st, 0, "[file %s, line %d]: ncp_eioa_mac_statistics_get() failed with %s ", SOURCE_FILE,
            __LINE__, ncpStatusNameGet(st));
    }
}

uint32_t getCounter(uint32_t port, uint32_t offset) {
    uint32_t value = 0;
    readCounter(port, offset, &value);
    return value;
}

Acp34drRet getPMData(uint8_t port) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (port >= IXI_PORT_COUNT) {
        TE_ERROR("Invalid portId = %u", static_cast<uint32_t>(port));
        return ACP34DR_RET_OK;
    }
    IxiPmRecord& r = ixi.pmRecord;
    r = IxiPmRecord{};
    r.portId = port;
    const MacPortRow* mac = macPortRow(port);
    if (mac == nullptr) {
        r.validCounters = IXI_VALID_COUNTERS_NO_MAC;
        r.rxTotalBytes = stateCounter(&r, port, 0, COUNTER_RX_TOTAL_BYTES);
        r.rxTotalFrames = stateCounter(&r, port, 4, COUNTER_RX_TOTAL_FRAMES);
        r.rxDiscardedFramesUnknownDest = stateCounter(&r, port, 8, COUNTER_RX_UNKNOWN_DEST);
        r.rxErrors = stateCounter(&r, port, 12, COUNTER_RX_ERRORS);
        r.txTotalBytes = stateCounter(&r, port, 16, COUNTER_TX_TOTAL_BYTES);
        r.txTotalFrames = stateCounter(&r, port, 20, COUNTER_TX_TOTAL_FRAMES);
        return ACP34DR_RET_OK;
    }
    ncp_eioa_mac_tx_stats_t tx{};
    ncp_eioa_mac_rx_stats_t rx{};
    ncp_st_t st = ncp_eioa_mac_statistics_get(ncpHdl(), mac->channel, &tx, &rx, 0);
    Acp34drRet rc = Acp34OlvanCmnError_npuError(st, 0, mac->statisticsFailure, SOURCE_FILE,
                                                __LINE__, ncpStatusNameGet(st));
    if (st != 0) {
        tx = {};
        rx = {};
    }
    r.validCounters = IXI_VALID_COUNTERS_MAC;
    r.rxDiscardedFramesUnknownDest = stateCounter(&r, port, 8, COUNTER_RX_UNKNOWN_DEST);
    r.rxErrors = stateCounter(&r, port, 12, COUNTER_RX_ERRORS) + macLow32(rx.counter[RX_BAD_FRM]);
    r.rxTotalBytes = macLow32(rx.counter[RX_OCTETS]);
    r.rxTotalFrames = macLow32(rx.counter[RX_FRM]);
    r.rxDiscardedFramesCRCErr = macLow32(rx.counter[RX_FCS]);
    r.rxPauseCtrlFrames = macLow32(rx.counter[RX_PAUSE]);
    r.txTotalBytes = macLow32(tx.counter[TX_OCTETS]);
    r.txTotalFrames = macLow32(tx.counter[TX_FRM]);
    r.txDiscardedFramesCRCErr = macLow32(tx.counter[TX_FCS]);
    r.txPauseCtrlFrames = macLow32(tx.counter[TX_PAUSE]);
    r.txErrors = macLow32(tx.counter[TX_BAD_FRM]);
    return rc;
}

// Updates only the current state. The previous one is left for handleTmoInd to compare with and is
// brought up to date when an indication is sent.
void readIdl1LinkStatus() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    uint32_t link = 0;
    ncp_eioa_mac_link_status_t status{};
    ncp_st_t st = ncp_eioa_mac_link_status_get(ncpHdl(), NCP_GMAC4, &status, &link);
    Acp34OlvanCmnError_npuError(
        st, 0,
        "[file %s, line %d]: ncp_eioa_mac_link_status_get() failed with %s for IDL1(NCP_GMAC4)",
        SOURCE_FILE, __LINE__, ncpStatusNameGet(st));
    // A link that cannot be read counts as down.
    if (st != 0) link = 0;
    // Only bit 0 is the port's state; the other bits are masked off.
    ixi.portState[IXI_PORT_IDL1] = static_cast<uint8_t>(link & 1);
}

void sendPortStateResourceInd() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    // Only a session the current server confirmed takes indications (its servRef is that
    // server's); without one the states are still brought up to date.
    if (ixi.initiated[IXI_INDEX_PORT_STATE] == 0) {
        ixi.prevPortState = ixi.portState;
        if (!portStateSessionMissingTold)
            TE_INFO("No IEXS_IXI_PORT_STATE session is confirmed by the IXI server: port states "
                    "are not indicated until there is one");
        portStateSessionMissingTold = true;
        return;
    }
    portStateSessionMissingTold = false;
    TE_MODULE_MSG(acp34olvanIxObj, GROUP_IXI,
                  "Port status change detected for IDL1 link. previousState = %u, currentState = "
                  "%u",
                  static_cast<uint32_t>(ixi.prevPortState[IXI_PORT_IDL1]),
                  static_cast<uint32_t>(ixi.portState[IXI_PORT_IDL1]));
    SIGNAL* ind = newMessage(IEXS_IXI_PORT_STATE_RESOURCE_IND, IEXS_IXI_PORT_TABLE_SIZE,
                             IXI_INDEX_PORT_STATE, OBJREF_TABLE);
    auto bytes = bytesOf(ind, IEXS_IXI_PORT_TABLE_SIZE);
    for (uint32_t p = 0; p < IXI_PORT_COUNT; ++p) {
        IxiPortDescriptor_encode(
            IxiPortDescriptor{ixi.portState[p], static_cast<uint16_t>(p), ATTRIBUTE_NONE,
                              ATTRIBUTE_NONE},
            bytes.subspan(IEXS_IXI_PAYLOAD_OFFSET + IXI_PORT_DESCRIPTOR_SIZE * p)
                .first<IXI_PORT_DESCRIPTOR_SIZE>());
        ixi.prevPortState[p] = ixi.portState[p];
    }
    uint32_t result = IexsIxi_ixiService(ixi.proxy, ind);
    if (result != IEXS_IXI_OK) TE_ERROR("IexsIxi_ixiService failed with %u", result);
    free_buf(&ind);
}

void startPortStateTimer() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    // One poll at most: a timer still armed (a further request) is replaced, so a link change
    // is indicated once and the poll keeps its 200 ms.
    if (ixi.timerRef != 0) cancel_timeout(&ixi.timerRef);
    // The signal comes back to this process as ACP34OLVAN_IX_TMO_IND and is handled by
    // handleTmoInd.
    timeout_request(&ixi.timerRef, IXI_PORT_STATE_POLL_MS, current_process(),
                    ACP34OLVAN_IX_TMO_IND);
}

// Writes one counter of the NPU's counter state. For a port with a MAC, only offsets 8 and 12 show
// up in the PM record, since its other values come from the MAC.
Acp34drRet IxIxi_setCounter(uint32_t port, uint32_t offset, uint32_t value) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    // Offsets must fall on a counter: 8 is accepted, while 10 would overwrite parts of two
    // counters.
    if (port >= IXI_PORT_COUNT || offset > IXI_COUNTER_OFFSET_MAX || offset % 4 != 0) {
        TE_ERROR("port=%u offset=%u refused: the port is 0 to 4, the offset 0 to %u in steps of 4",
                 port, offset, IXI_COUNTER_OFFSET_MAX);
        return ACP34DR_RET_PARAM_ERR;
    }
    uint8_t word[4] = {};
    // Big-endian, as getCounter reads it, so 258 is stored as 00 00 01 02 and read back as 258.
    byte_order::put_be32(std::span<uint8_t, 4>(word), value);
    const ncp_se_buffer_t buffer{word, sizeof word};
    ncp_st_t st = ncp_se_state_set(ncpHdl(), IXI_COUNTER_STATE_BASE + port, offset, &buffer);
    return Acp34OlvanCmnError_npuError(
        st, 0, "[file %s, line %d]: ncp_se_state_set() failed with %s for port=%u", SOURCE_FILE,
        __LINE__, ncpStatusNameGet(st), port);
}

// Sets a port's state by hand; nothing is sent, and the value reaches the server with the next
// indication. For IDL1 the next poll reads the link again and overwrites the value: if 1 was set
// to 0 and the link reads 1, current and previous states are equal again and no indication
// follows.
void changePortState(uint32_t port, uint8_t state) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (port >= IXI_PORT_COUNT) {
        TE_ERROR("portId = %u is not valid, no port state changed", port);
        return;
    }
    ixi.prevPortState[port] = ixi.portState[port];
    ixi.portState[port] = state;
}

// --- For the operator commands and the tests -----------------------------------------------
const IxiClientState& IxIxi_clientState() {
    return ixi;
}

// Holds the port that getPMData read last; a caller must call getPMData for its port first.
const IxiPmRecord& IxIxi_pmRecord() {
    return ixi.pmRecord;
}

// A port outside 0 to 4 reads as 0 instead of reaching past the array.
uint8_t IxIxi_portState(uint32_t port) {
    return port < IXI_PORT_COUNT ? ixi.portState[port] : 0;
}

uint8_t IxIxi_prevPortState(uint32_t port) {
    return port < IXI_PORT_COUNT ? ixi.prevPortState[port] : 0;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

namespace client {
void setState(uint32_t state) {
    // Stored before the trace, because getIxiStateStr takes the name from this field.
    ixi.state = state;
    if (Te_moduleOn(acp34olvanIxObj, TE_GROUP_STATE_CHANGE))
        Te_trace(TE_GROUP_STATE_CHANGE, __FILE__, __LINE__,
                 Te_format("Changed state to %s", getIxiStateStr()), teProcObject, acp34olvanIxObj);
}
} // namespace client

// The chain's row of an INITIATING state; NULL in any other state.
const ChainRow* chainRowOfState(uint32_t state) {
    for (const ChainRow& row : chainRows)
        if (row.initiatingState == state) return &row;
    return nullptr;
}

// The proxy takes the signal first; one it refuses is not looked at further.
bool takenByProxy(SIGNAL* sig) {
    // Signals can arrive before IxIxi_activate has created the proxy.
    if (ixi.proxy == nullptr) {
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_DROPPED,
                      "signal 0x%x dropped: the IXI client is not activated", sig->sig_no);
        return false;
    }
    return IexsIxi_internal(ixi.proxy, sig) == IEXS_IXI_OK;
}

// A zeroed message with its header: the service's servRef, callRef 0, clientRef 1.
SIGNAL* newMessage(uint32_t servPrim, uint32_t size, uint32_t index, uint32_t objRef) {
    SIGNAL* sig = alloc(size, IEXS_IXI_SERVER_SIG);
    std::memset(sig, 0, size);
    const IexsIxiHeader header{IEXS_IXI_SERVER_SIG, servPrim, size, ixi.servRef[index], objRef, 0,
                               IXI_CLIENT_REF};
    std::memcpy(sig, &header, sizeof header);
    return sig;
}

// Does not check the length: the caller must know that the signal has that many bytes, from its
// own alloc or from a test of sigsize.
std::span<uint8_t> bytesOf(SIGNAL* sig, uint32_t size) {
    return std::span<uint8_t>(reinterpret_cast<uint8_t*>(sig), size);
}

// For messages sent on a single path. The caller's own pointer is not changed and must not be used
// afterwards.
void sendAndFree(SIGNAL* message) {
    sendServiceCfmSig(message);
    free_buf(&message);
}

// The header of a signal of at least IEXS_IXI_HEADER_SIZE bytes.
IexsIxiHeader readHeader(SIGNAL* sig) {
    IexsIxiHeader header{};
    std::memcpy(&header, sig, sizeof header);
    return header;
}

void traceClientSignal(const ClientPrimitiveRow& row, SIGNAL* sig, OSBUFSIZE size) {
    if (Te_moduleOn(acp34olvanIxObj, TE_GROUP_REC_SIG))
        Te_traceRecSig(__FILE__, __LINE__, sig, Te_format("IEXS_IXI_CLIENT_SIG:%s", row.name),
                       teProcObject, acp34olvanIxObj);
    // Parameters and raw signals are traced under separate groups, so either can be on without the
    // other.
    if (!Te_moduleOn(acp34olvanIxObj, TE_GROUP_PARAM)) return;
    const IexsIxiHeader h = readHeader(sig);
    const char* text = nullptr;
    // The trace runs before the handler has checked the length, so a short request is traced
    // without its MAC resource and is not read past its end.
    if (row.macPayload && size >= MAC_RESOURCE_REQ_SIZE) {
        const IxiMacResource res = readMacResource(sig);
        const auto& m = res.macAddr;
        text = Te_format("%s service primitive received.\n servPrim:%u, servRef:%u, objRef:%u, "
                         "callRef:%u, clientRef:%u, portId:%u, "
                         "macAddr:%02x:%02x:%02x:%02x:%02x:%02x",
                         row.name, h.servPrim, h.servRef, h.objRef, h.callRef, h.clientRef,
                         static_cast<uint32_t>(res.portId), m[0], m[1], m[2], m[3], m[4], m[5]);
    } else {
        text = Te_format("%s service primitive received.\n servPrim:%u, servRef:%u, objRef:%u, "
                         "callRef:%u, clientRef:%u",
                         row.name, h.servPrim, h.servRef, h.objRef, h.callRef, h.clientRef);
    }
    Te_trace(TE_GROUP_PARAM, __FILE__, __LINE__, text, teProcObject, acp34olvanIxObj);
}

// A set or delete request must hold its MAC resource; a shorter one is refused.
bool macRequestFits(SIGNAL* sig, uint32_t servPrim, const char* function) {
    OSBUFSIZE size = sigsize(&sig);
    if (size >= MAC_RESOURCE_REQ_SIZE) return true;
    Te_errorReport(__FILE__, __LINE__, function,
                   "service primitive %u of %u bytes holds no MAC resource (%u bytes needed), "
                   "refused",
                   servPrim, size, MAC_RESOURCE_REQ_SIZE);
    sendServiceRejSig(servPrim, IEXS_IXI_REJ_INVALID_PARAMETER);
    return false;
}

// The MAC resource of a request of at least MAC_RESOURCE_REQ_SIZE bytes.
IxiMacResource readMacResource(SIGNAL* sig) {
    return IxiMacResource_decode(bytesOf(sig, MAC_RESOURCE_REQ_SIZE)
                                     .subspan(IEXS_IXI_PAYLOAD_OFFSET)
                                     .first<IXI_MAC_RESOURCE_SIZE>());
}

ncp_hdl_t ncpHdl() {
    return ixi.handles != nullptr ? ixi.handles->ncpHdl : nullptr;
}

// A null result means that the port has no MAC, which is the case for MP and IP, and callers use
// it to choose the source of the counters.
const MacPortRow* macPortRow(uint32_t port) {
    for (const MacPortRow& row : macPorts)
        if (row.port == port) return &row;
    return nullptr;
}

// The PM record holds 32-bit counters, so a MAC counter is reported modulo 2^32: 0x100000005
// becomes 5.
uint32_t macLow32(uint64_t counter) {
    return static_cast<uint32_t>(counter);
}

// One big-endian word of the port's counter state; false (the value 0) when the read failed.
bool readCounter(uint32_t port, uint32_t offset, uint32_t* value) {
    uint8_t word[4] = {};
    ncp_se_buffer_t buffer{word, sizeof word};
    ncp_st_t st = ncp_se_state_get(ncpHdl(), IXI_COUNTER_STATE_BASE + port, offset, &buffer);
    *value = 0;
    if (Acp34OlvanCmnError_npuError(
            st, 0, "[file %s, line %d]: ncp_se_state_get() failed with %s for port=%u", SOURCE_FILE,
            __LINE__, ncpStatusNameGet(st), port) != ACP34DR_RET_OK)
        return false;
    *value = byte_order::get_be32(std::span<const uint8_t, 4>(word));
    return true;
}

// A counter of the PM record from a counter-state word. A failed read is not a valid 0: the
// counter's valid bit is cleared.
uint32_t stateCounter(IxiPmRecord* r, uint32_t port, uint32_t offset, uint32_t counter) {
    uint32_t value = 0;
    if (readCounter(port, offset, &value)) return value;
    r->validCounters &= ~(1u << counter);
    TE_ERROR("the word at %u of counter state id 0x%x could not be read; counter %u of port %u "
             "is not valid",
             offset, IXI_COUNTER_STATE_BASE + port, counter, port);
    return 0;
}

} // namespace
