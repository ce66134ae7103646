// IX operator commands (acp34OlvanProc): the "acpix" definitions and their handlers. They print
// through coli_printf, so the text goes back to the shell that called the command. The counters,
// the PM record and the port states are the IXI client's; the commands own nothing.
#include "controlplane/acp34olvan_ix_coli.h"

#include "board/acp34olvan_bh.h"
#include "controlplane/acp34olvan_ix.h"
#include "controlplane/acp34olvan_ix_eeci.h"
#include "controlplane/acp34olvan_ix_ixi.h"
#include "frame/acp34olvan_cmn_conv.h"
#include "frame/acp34olvan_cmn_error.h"
#include "frame/ipi_cmn_coli.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

#include <array>
#include <iterator>

namespace {

// The source file's name in the NPU error reports.
constexpr const char* SOURCE_FILE = "acp34olvan_ix_coli.cpp";
constexpr uint32_t GROUP_COMMAND = 13;
constexpr uint32_t MAC_KEY_BITS = 48;
// The key's bits after the 48 address bits are wildcards, so the pattern covers the address
// whatever follows it.
constexpr uint32_t MAC_WILDCARD_BITS = NCP_PTN_KEY_WIDTH - MAC_KEY_BITS;
constexpr const char* NO_MAC_TEXT = "00:00:00:00:00:00";
static_assert(IX_COLI_PORTS == IXI_PORT_COUNT);
// These two limits belong together: 0xFFFFF7F6 + 0x809 is 0xFFFFFFFF, the largest action that fits
// in 32 bits. One client number more would wrap to 0.
static_assert(IX_COLI_MPCLIENT_MAX == 0xFFFFF7F6 && IX_ACTION_EECI_BASE == 0x809);

// --- Static tables -------------------------------------------------------------------------
constexpr coli_cmd_def ixCommands[] = {
    {0,
     "acpix cnt -all | -port <portId>",
     1,
     printCnt,
     {{"-port", COLI_PARAM_UINT}, {"-all", COLI_PARAM_FLAG}},
     {"acpix", "cnt", nullptr}},
    {0,
     "acpix setmac -mac <macAddr> -port <portId> -mpclient <clientId>",
     1,
     setMac,
     {{"-mac", COLI_PARAM_STRING}, {"-port", COLI_PARAM_UINT}, {"-mpclient", COLI_PARAM_UINT}},
     {"acpix", "setmac", nullptr}},
    {0,
     "acpix delmac -mac <macAddr>",
     1,
     delMac,
     {{"-mac", COLI_PARAM_STRING}},
     {"acpix", "delmac", nullptr}},
    {0,
     "acpix resetcnt -all | -port <portId>",
     1,
     resetCnt,
     {{"-port", COLI_PARAM_UINT}, {"-all", COLI_PARAM_FLAG}},
     {"acpix", "resetcnt", nullptr}},
    {0, "acpix portstatus", 1, printPortStatus, {}, {"acpix", "portstatus", nullptr}},
    {0, "acpix macstatus", 1, printMacStatus, {}, {"acpix", "macstatus", nullptr}},
};
static_assert(std::size(ixCommands) == 6);

// A MAC address as the tree's 48-bit key (the IXI client's pattern: bytes 0 and 1, then 2 to 5).
struct MacKey {
    std::array<uint8_t, ACP34OLVAN_MAC48_SIZE> mac;
    uint32_t words[NCP_PTN_KEY_WORDS];
    // Points at the words of this same object, so a filled MacKey must not be copied or outlived
    // by its key: the copy's key would still refer to the original's words.
    ncp_ptn_key_t key;
};

bool readMac(coli_param* params, MacKey* out, const char* function);
ncp_hdl_t configHandle();
const char* ownerText(uint32_t owner);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void Acp34OlvanIx_registerCommands() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    // The loop variable is a reference on purpose: register_cmd gets the address of the table row
    // itself, which stays valid for the whole run, and not that of a temporary copy.
    for (const coli_cmd_def& def : ixCommands)
        register_cmd(&def);
}

void printCnt(uint32_t, coli_param* params) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    // With -all given, any -port value is ignored.
    if (has_param(params, "-all")) {
        for (uint32_t port = 0; port < IX_COLI_PORTS; ++port)
            printPortCounters(params, port);
        return;
    }
    // IX_COLI_ABSENT stands for a missing option, so the range test comes first and the usage text
    // appears only when neither option was given.
    const uint32_t port = get_uint_param(params, "-port", IX_COLI_ABSENT);
    if (port < IX_COLI_PORTS)
        printPortCounters(params, port);
    else if (port == IX_COLI_ABSENT)
        coli_printf(params, "acpix cnt -all | -port <portId>\n");
    else // signed, as the target prints it: -1 for 4294967295
        coli_printf(params, "portId=%d is invalid\n", static_cast<int32_t>(port));
}

// Checks the port itself, although printCnt has already done so, because it can also be called
// directly.
void printPortCounters(coli_param* params, uint32_t port) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (port >= IX_COLI_PORTS) {
        coli_printf(params, "portId=%u is invalid\n", port);
        return;
    }
    // A failed read is reported by the NPU error report; its fields then show 0.
    getPMData(static_cast<uint8_t>(port));
    // The record is a single one owned by the IXI client and filled by the getPMData call just
    // above, so that call has to come first and the values must be printed before the next port is
    // read.
    const IxiPmRecord& r = IxIxi_pmRecord();
    coli_printf(params, " Counters for port = %u\n validCounters     = 0x%x\n",
                static_cast<uint32_t>(r.portId), r.validCounters);
    coli_printf(params,
                " rxTotalBytes                 = %u\n rxTotalFrames                = %u\n "
                "rxDiscardedFramesCRCErr      = %u\n rxDiscardedFramesCongestion  = %u\n "
                "rxDiscardedFramesUnknownDest = %u\n rxPauseCtrlFrames            = %u\n "
                "rxErrors                     = %u\n",
                r.rxTotalBytes, r.rxTotalFrames, r.rxDiscardedFramesCRCErr,
                r.rxDiscardedFramesCongestion, r.rxDiscardedFramesUnknownDest, r.rxPauseCtrlFrames,
                r.rxErrors);
    coli_printf(params,
                " txTotalBytes                 = %u\n txTotalFrames                = %u\n "
                "txDiscardedFramesCRCErr      = %u\n txDiscardedFramesCongestion  = %u\n "
                "txDiscardedFramesUnknownDest = %u\n txPauseCtrlFrames            = %u\n "
                "txErrors                     = %u\n",
                r.txTotalBytes, r.txTotalFrames, r.txDiscardedFramesCRCErr,
                r.txDiscardedFramesCongestion, r.txDiscardedFramesUnknownDest, r.txPauseCtrlFrames,
                r.txErrors);
    coli_printf(params, "===============================\n");
}

void setMac(uint32_t, coli_param* params) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    const uint32_t port = get_uint_param(params, "-port", IX_COLI_ABSENT);
    const uint32_t client = get_uint_param(params, "-mpclient", IX_COLI_ABSENT);
    // A word that holds no number reads as 0, which would learn MP's action or client 0's.
    if (port == IX_COLI_ABSENT || !is_uint_param_number(params, "-port") ||
        !is_uint_param_number(params, "-mpclient")) {
        coli_printf(params, "Invalid parameter\n");
        return;
    }
    if (port >= IX_COLI_PORTS) {
        coli_printf(params, "portId=%u is invalid\n", port);
        return;
    }
    // An action past 32 bits would wrap into another client's (or a port's) action.
    if (client != IX_COLI_ABSENT && client > IX_COLI_MPCLIENT_MAX) {
        coli_printf(params, "Invalid parameter\n");
        return;
    }
    MacKey k{};
    if (!readMac(params, &k, __func__)) return;
    // The broadcast entry is the board's own.
    if (IxEeci_isBroadcastMac(k.words[0], k.words[1])) {
        coli_printf(params, "Invalid parameter\n");
        return;
    }
    const ncp_ptn_data_t data = client != IX_COLI_ABSENT
                                    ? ncp_ptn_data_t{1, IX_ACTION_EECI_BASE + client}
                                    : getActionByPort(static_cast<uint16_t>(port));
    ncp_st_t st = ncp_ptn_learn(configHandle(), IX_MAC_TREE_ID, &k.key, &data);
    Acp34OlvanCmnError_npuError(
        st, 0, "[file %s, line %d]: ncp_ptn_learn() failed with %s for tree id = %u", SOURCE_FILE,
        __LINE__, ncpStatusNameGet(st), IX_MAC_TREE_ID);
    TE_MODULE_MSG(acp34olvanIxObj, GROUP_COMMAND,
                  "Learned MAC=%02x:%02x:%02x:%02x:%02x:%02x on port=%u", k.mac[0], k.mac[1],
                  k.mac[2], k.mac[3], k.mac[4], k.mac[5], port);
}

// Removes the address from the processor's tree only. The MAC list is not changed, which is why it
// can serve as the source for putting longer keys back at the end.
void delMac(uint32_t, coli_param* params) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    MacKey k{};
    if (!readMac(params, &k, __func__)) return;
    const ncp_ptn_data_t data{1, IX_ACTION_UNLEARN};
    ncp_st_t st =
        ncp_ptn_unlearn_any(configHandle(), IX_MAC_TREE_ID, &k.key, NCP_PTN_KEY_WIDTH, &data, 1);
    Acp34OlvanCmnError_npuError(
        st, 0, "[file %s, line %d]: ncp_ptn_unlearn_any() failed with %s for tree id = %u",
        SOURCE_FILE, __LINE__, ncpStatusNameGet(st), IX_MAC_TREE_ID);
    TE_MODULE_MSG(acp34olvanIxObj, GROUP_COMMAND, "Unlearned MAC=%02x:%02x:%02x:%02x:%02x:%02x",
                  k.mac[0], k.mac[1], k.mac[2], k.mac[3], k.mac[4], k.mac[5]);
    // The unlearn took the address's longer keys too: those the list holds go back in.
    if (st == NCP_ST_SUCCESS) IxEeci_relearnLonger(k.words[0], k.words[1]);
}

void resetCnt(uint32_t, coli_param* params) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    uint32_t first = 0, end = IX_COLI_PORTS;
    if (!has_param(params, "-all")) {
        const uint32_t port = get_uint_param(params, "-port", IX_COLI_ABSENT);
        if (port == IX_COLI_ABSENT) {
            coli_printf(params, "acpix resetcnt -all | -port <portId>\n");
            return;
        }
        // A word that holds no number reads as 0 and would clear port 0's counters.
        if (port >= IX_COLI_PORTS || !is_uint_param_number(params, "-port")) {
            coli_printf(params, "Invalid portId\n");
            return;
        }
        first = port;
        end = port + 1;
    }
    for (uint32_t port = first; port < end; ++port) {
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_COMMAND, "Resetting counters for port=%u\n", port);
        clearCounters(static_cast<uint8_t>(port));
    }
}

void printPortStatus(uint32_t, coli_param* params) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    // Starts at 0 so that the port shows as down if the read fails without writing a value.
    uint32_t link = 0;
    ncp_eioa_mac_link_status_t status{};
    // Only port 4 is read from the hardware; the status structure is required by the call but not
    // printed. The other four ports are reported as a constant 1.
    ncp_st_t st = ncp_eioa_mac_link_status_get(configHandle(), NCP_GMAC4, &status, &link);
    Acp34OlvanCmnError_npuError(
        st, 0,
        "[file %s, line %d]: ncp_eioa_mac_link_status_get() failed with %s for IDL1(NCP_GMAC4)",
        SOURCE_FILE, __LINE__, ncpStatusNameGet(st));
    // Only the lowest bit of the link word counts: 3 prints as 1, and 2 prints as 0.
    coli_printf(params,
                "Status for port 0(MP)   = %u\nStatus for port 1(WP)   = %u\nStatus for port "
                "2(IP)   = %u\nStatus for port 3(DUXI) = %u\nStatus for port 4(IDL1) = %u\n",
                1u, 1u, 1u, 1u, link & 1u);
}

// Prints the states that the IXI client has stored, not the hardware link that portstatus reads.
// It has no command parameters to answer to, so it uses plain printf.
void IxIxi_printPortInfo() {
    printf("Current IXI client state is: %s\nState for port 0(MP)   = %u\nState for port 1(WP)   = "
           "%u\nState for port 2(IP)   = %u\nState for port 3(DUXI) = %u\nState for port 4(IDL1) = "
           "%u\n",
           getIxiStateStr(), static_cast<uint32_t>(IxIxi_portState(0)),
           static_cast<uint32_t>(IxIxi_portState(1)), static_cast<uint32_t>(IxIxi_portState(2)),
           static_cast<uint32_t>(IxIxi_portState(3)), static_cast<uint32_t>(IxIxi_portState(4)));
}

// Lists the used elements, newest first, since additions go to the front. Without a list the head
// is 0 and only the two heading lines appear.
void printMacStatus(uint32_t, coli_param* params) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    coli_printf(params, "   MAC address       portId   ethType   vlanId   MACinterface\n");
    coli_printf(params, "-------------------------------------------------------------\n");
    uint32_t steps = 0;
    // The step limit ends the output even if the links form a loop, as in the list's own walks.
    for (uint32_t elem = listUsedHead();
         elem != 0 && elem <= MAC_LIST_CAPACITY && steps < MAC_LIST_CAPACITY; ++steps) {
        // A decoded copy is enough for both the line and the step to the next element. An address
        // with macAddr_hi 0x0012 and macAddr_lo 0x3456789a prints as 00:12:34:56:78:9a, while
        // ethType is shown in decimal, so 0x0800 appears as 2048.
        MacListEntry e = listElem(elem);
        coli_printf(params,
                    "%02x:%02x:%02x:%02x:%02x:%02x      %02u       %02u        %02u         %s\n",
                    (e.macAddr_hi >> 8) & 0xFF, e.macAddr_hi & 0xFF, e.macAddr_lo >> 24,
                    (e.macAddr_lo >> 16) & 0xFF, (e.macAddr_lo >> 8) & 0xFF, e.macAddr_lo & 0xFF,
                    static_cast<uint32_t>(e.portId), e.ethType, e.vlanId, ownerText(e.owner));
        elem = e.next;
    }
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// The "-mac" text (all zeros when not given) as the key; false after the conversion's error,
// which is reported under the command's name.
bool readMac(coli_param* params, MacKey* out, const char* function) {
    const char* text = get_string_param(params, "-mac", NO_MAC_TEXT);
    Acp34drRet rc = Acp34OlvanCmnConv_mac48Str2Bin(text, out->mac);
    if (rc != ACP34DR_RET_OK) {
        Te_errorReport(__FILE__, __LINE__, function, "Convertion of MAC address failed with %s",
                       Acp34OlvanCmnError_retCode2Str(rc));
        return false;
    }
    // preparePattern also returns the address as two numbers; they are not needed here, only the
    // packed words are.
    uint32_t hi = 0, lo = 0;
    preparePattern(out->words, out->mac.data(), &hi, &lo);
    // The 48 address bits fit into the first two 32-bit words, so this word carries none of them
    // and is set to a fixed value.
    out->words[2] = 0;
    out->key = {out->words, MAC_KEY_BITS, MAC_WILDCARD_BITS};
    return true;
}

// The configuration handle the IXI client was lent at start (NULL before).
ncp_hdl_t configHandle() {
    // Looked up for each command instead of being stored, so the commands follow whatever the
    // client's state holds at that moment.
    const NcpHandles* handles = IxIxi_clientState().handles;
    return handles != nullptr ? handles->ncpHdl : nullptr;
}

// The default covers MAC_OWNER_FREE as well as any value outside the enumeration, so a damaged
// record still prints a full line.
const char* ownerText(uint32_t owner) {
    switch (owner) {
    case MAC_OWNER_IXI:
        return "IXI";
    case MAC_OWNER_EECI:
        return "EECI";
    case MAC_OWNER_BOTH:
        return "BOTH";
    default:
        return "----";
    }
}

} // namespace
