// IX module core (acp34OlvanProc): the module's hooks, its signal dispatcher and the MAC list in
// the persistent region "IXI_audit_reg". Owns the list's module state. Without its region, or
// without the processor's handles at activation, the module is out of service: it publishes
// nothing, registers no commands and drops every EECI, IXI and timer signal.
#include "controlplane/acp34olvan_ix.h"

#include "board/acp34olvan_bh.h"
#include "controlplane/acp34olvan_ix_coli.h"
#include "controlplane/acp34olvan_ix_eeci.h"
#include "controlplane/acp34olvan_ix_ixi.h"
#include "controlplane/eeci_server.h"
#include "controlplane/mac_list_keys.h"
#include "frame/acp34olvan_cmn_error.h"
#include "frame/acp34olvan_cmn_msi.h"
#include "frame/byte_order.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

#include <bitset>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

using byte_order::get_be16;
using byte_order::get_be32;
using byte_order::put_be16;
using byte_order::put_be32;

// What the parameter trace of a row prints.
enum class ParamTrace { None, IxiCfm, IxiRej, EeciInitiate, EeciEntry };

// Acp34OlvanIxDispatch works through a row in a fixed order: match signo, write the received
// trace, check minSize, trace the parameters, call the handler. A new signal needs a row in the
// table and a new count in the assertion below it.
struct IxSignalRow {
    SIGSELECT signo;
    const char* name;
    bool recTrace; // the received-signal trace with the name
    ParamTrace params;
    OSBUFSIZE minSize; // bytes the handler and the traces read
    void (*handler)(SIGNAL* sig);
};

constexpr uint32_t GROUP_TMO = 6;
constexpr uint32_t GROUP_DROPPED = 5;
constexpr OSBUFSIZE SIGNO_SIZE = sizeof(SIGSELECT);
constexpr OSBUFSIZE IXI_ANSWER_SIZE = 16; // signal number and three words
constexpr uint32_t MAC_LIST_PORT_MAX = 4;
constexpr uint32_t MAC_LIST_FAULT_SIZE = 96;

// --- Static tables -------------------------------------------------------------------------
constexpr IxSignalRow ixSignals[] = {
    {IEXS_IXI_INITIATE_SERVICE_CFM, "IEXS_IXI_INITIATE_SERVICE_CFM", true, ParamTrace::IxiCfm,
     IXI_ANSWER_SIZE, handleInitiateServiceCfm},
    {IEXS_IXI_INITIATE_SERVICE_REJ, "IEXS_IXI_INITIATE_SERVICE_REJ", true, ParamTrace::IxiRej,
     IXI_ANSWER_SIZE, handleInitiateServiceRej},
    {IEXS_IXI_SERVER_UP_IND, "IEXS_IXI_SERVER_UP_IND", true, ParamTrace::None, SIGNO_SIZE,
     handleServerUpInd},
    {IEXS_IXI_SERVER_DOWN_IND, "IEXS_IXI_SERVER_DOWN_IND", true, ParamTrace::None, SIGNO_SIZE,
     handleServerDownInd},
    {IEXS_IXI_CLIENT_SIG, "IEXS_IXI_CLIENT_SIG", false, ParamTrace::None, SIGNO_SIZE,
     handleClientSignal},
    {ACP34OLVAN_IX_TMO_IND, "ACP34OLVAN_IX_TMO_IND", false, ParamTrace::None, SIGNO_SIZE,
     handleTmoInd},
    {ZORV_EECI_INITIATE_SERVICE_REQ, "ZORV_EECI_INITIATE_SERVICE_REQ", true,
     ParamTrace::EeciInitiate, sizeof(ZorvEeciInitiateServiceReq), handleEeciInitiateServiceReq},
    {ZORV_EECI_SETMACTABENTRY_REQ, "ZORV_EECI_SETMACTABENTRY_REQ", true, ParamTrace::EeciEntry,
     sizeof(ZorvEeciMacTabEntryReq), handleEeciSetMacTableEntryReq},
    {ZORV_EECI_REMMACTABENTRY_REQ, "ZORV_EECI_REMMACTABENTRY_REQ", true, ParamTrace::EeciEntry,
     sizeof(ZorvEeciMacTabEntryReq), handleEeciRemMacTableEntryReq},
};
static_assert(std::size(ixSignals) == 9);

// --- Module state --------------------------------------------------------------------------
uint32_t ixWarm = 0;
uint8_t* macListBase = nullptr; // element 0 of the region; NULL: the list has no storage
bool ixInService = false;
bool ixListUnsound = false;
NcpHandles* ixHandles = nullptr;
char listFault[MAC_LIST_FAULT_SIZE] = "";
MacListKeys listKeys{}; // of the last check of the list's values

std::span<uint8_t, MAC_LIST_RECORD_SIZE> record(uint32_t elem);
uint16_t nextOf(uint32_t elem);
void setNext(uint32_t elem, uint16_t next);
uint16_t usedHead();
uint16_t idleHead();
void setUsedHead(uint16_t head);
void setIdleHead(uint16_t head);
bool keyEquals(uint32_t elem, uint32_t hi, uint32_t lo, uint32_t ethType, uint32_t vlanId);
uint32_t findWithPrev(uint32_t hi, uint32_t lo, uint32_t ethType, uint32_t vlanId, uint32_t* prev);
void clearList();
uint32_t checkValues();
uint32_t fault(uint32_t reason, const char* format, ...) __attribute__((format(__printf__, 2, 3)));
void traceParams(const IxSignalRow& row, SIGNAL* sig);
const char* badListText(uint32_t reason);

} // namespace

// --- The record's codec --------------------------------------------------------------------
void MacListEntry_encode(const MacListEntry& e, std::span<uint8_t, MAC_LIST_RECORD_SIZE> out) {
    // The fields leave gaps at bytes 10 to 11 and 26 to 27. Clearing the whole record first keeps
    // old bytes out of the persistent region.
    std::memset(out.data(), 0, out.size());
    put_be32(out.subspan<MAC_LIST_OFF_HI, 4>(), e.macAddr_hi);
    put_be32(out.subspan<MAC_LIST_OFF_LO, 4>(), e.macAddr_lo);
    put_be16(out.subspan<MAC_LIST_OFF_PORT, 2>(), e.portId);
    put_be32(out.subspan<MAC_LIST_OFF_ETHTYPE, 4>(), e.ethType);
    put_be32(out.subspan<MAC_LIST_OFF_VLAN, 4>(), e.vlanId);
    put_be32(out.subspan<MAC_LIST_OFF_OWNER, 4>(), e.owner);
    put_be16(out.subspan<MAC_LIST_OFF_NEXT, 2>(), e.next);
}

MacListEntry MacListEntry_decode(std::span<const uint8_t, MAC_LIST_RECORD_SIZE> in) {
    // The values are matched to the members of MacListEntry by position, so the order here must
    // follow the order of the struct.
    return {get_be32(in.subspan<MAC_LIST_OFF_HI, 4>()),
            get_be32(in.subspan<MAC_LIST_OFF_LO, 4>()),
            get_be16(in.subspan<MAC_LIST_OFF_PORT, 2>()),
            get_be32(in.subspan<MAC_LIST_OFF_ETHTYPE, 4>()),
            get_be32(in.subspan<MAC_LIST_OFF_VLAN, 4>()),
            get_be32(in.subspan<MAC_LIST_OFF_OWNER, 4>()),
            get_be16(in.subspan<MAC_LIST_OFF_NEXT, 2>())};
}

// --- Hooks ---------------------------------------------------------------------------------
void Acp34OlvanIx_initTrace() {
    Te_registerObject("ACP34OLVAN_IX_OBJ", &acp34olvanIxObj);
}

uint32_t Acp34olvanixinit(uint32_t warm) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    ixWarm = warm;
    ixInService = false;
    ixListUnsound = false;
    ixHandles = nullptr; // lent again by this start's hook, if it runs
    // The IXI side first, then the EECI side: the traces show them in this order.
    uint32_t result = IxIxi_init(warm);
    result = (result | IxEeci_init(warm)) & 0xFFFF;
    macListBase = Acp34olvanCmnMsi_alloc(MAC_LIST_REGION_NAME, MAC_LIST_REGION_SIZE);
    if (macListBase == nullptr) {
        TE_ERROR("Failed to initialize/restore MSI");
        return ACP34DR_RET_QUORL_ERR;
    }
    ixInService = true;
    if (warm == 0 || (warm == 1 && Acp34OlvanBh_isWarmRestartSupported() == 0)) {
        clearList();
    } else if (uint32_t bad = Acp34OlvanIx_checkList()) {
        // A kept list that is not sound cannot be trusted: start as after a cold start.
        TE_ERROR("The kept MAC list is not sound (%s); it is cleared and the MAC tree flushed",
                 listFault[0] != 0 ? listFault : badListText(bad));
        clearList();
        ixListUnsound = true;
    }
    return result;
}

uint32_t Acp34OlvanIxStart(NcpHandles* handles) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    ixHandles = handles;
    uint32_t result = IxIxi_start(handles);
    return (result | IxEeci_start(handles)) & 0xFFFF;
}

// Runs after init and start. It returns 0 on the failure paths too, so the caller learns of a
// failure only from the trace and from Acp34OlvanIx_inService.
uint32_t Acp34OlvanIxActivate() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (ixHandles == nullptr || ixHandles->ncpHdl == nullptr) {
        ixInService = false;
        TE_ERROR("no NCP handles, the IX module is not activated");
        return 0;
    }
    if (!ixInService) {
        TE_ERROR("IX module is out of service (no MAC list region): no EECI server, IXI service "
                 "or commands");
        return 0;
    }
    IxIxi_activate();
    // The IXI side flushes by the restart type; a list found unsound is flushed here.
    if (ixListUnsound) IxEeci_flushMacTree();
    // The EECI side comes up after both possible flushes, so no flush made here can remove an
    // entry that an EECI client sets once the service is active.
    IxEeci_activate();
    Acp34OlvanIx_registerCommands();
    register_group("acpix", "", "ACP34OLVAN IX");
    return 0;
}

// Returns 1 when the signal belongs to this module, even if it was dropped, and 0 when no row
// matches, so that the caller can offer it elsewhere.
uint32_t Acp34OlvanIxDispatch(SIGNAL** sig) {
    if (sig == nullptr || *sig == nullptr) return 0;
    const IxSignalRow* row = nullptr;
    for (const IxSignalRow& r : ixSignals)
        if (r.signo == (*sig)->sig_no) row = &r;
    if (row == nullptr) return 0;
    if (row->recTrace && Te_moduleOn(acp34olvanIxObj, TE_GROUP_REC_SIG))
        Te_traceRecSig(__FILE__, __LINE__, *sig, row->name, teProcObject, acp34olvanIxObj);
    if (row->signo == ACP34OLVAN_IX_TMO_IND)
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_TMO, "ACP34OLVAN_IX_TMO_IND signal received");
    OSBUFSIZE size = sigsize(sig);
    // This must come before traceParams and the handler, which read the signal's words without
    // checking its length. An IXI answer of 12 bytes, for example, is dropped here because its row
    // asks for 16.
    if (size < row->minSize) {
        TE_ERROR("%s of %u bytes is too short, dropped", row->name, static_cast<uint32_t>(size));
        return 1;
    }
    traceParams(*row, *sig);
    if (!ixInService) {
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_DROPPED, "%s dropped: the IX module is out of service",
                      row->name);
        return 1;
    }
    row->handler(*sig);
    return 1;
}

// --- List operations -----------------------------------------------------------------------
void addToList(uint32_t macAddr_hi, uint32_t macAddr_lo, uint16_t portId, uint32_t ethType,
               uint32_t vlanId, uint32_t owner) {
    if (macListBase == nullptr) return;
    // The key is already listed: port and owner are overwritten in place and no idle element is
    // used. The owner is replaced, not merged, so a caller that wants MAC_OWNER_BOTH must pass it.
    if (uint32_t elem = findListElem(macAddr_hi, macAddr_lo, ethType, vlanId)) {
        put_be16(record(elem).subspan<MAC_LIST_OFF_PORT, 2>(), portId);
        put_be32(record(elem).subspan<MAC_LIST_OFF_OWNER, 4>(), owner);
        return;
    }
    uint16_t elem = idleHead();
    if (elem == 0 || elem > MAC_LIST_CAPACITY) {
        TE_ERROR("No more free elements in idle list");
        return;
    }
    // The idle head has to move on before the record is encoded, since encoding sets next to 0 and
    // would lose the rest of the idle list. On a fresh list the first add takes element 1 and
    // leaves idle head 2; the second takes element 2, whose next becomes 1.
    setIdleHead(nextOf(elem));
    MacListEntry e{macAddr_hi, macAddr_lo, portId, ethType, vlanId, owner, 0};
    MacListEntry_encode(e, record(elem));
    addListElem(elem);
}

// Clears the record and moves it to the idle list. An unknown key is silently ignored.
void deleteFromList(uint32_t macAddr_hi, uint32_t macAddr_lo, uint32_t ethType, uint32_t vlanId) {
    if (macListBase == nullptr) return;
    uint32_t prev = 0;
    uint32_t elem = findWithPrev(macAddr_hi, macAddr_lo, ethType, vlanId, &prev);
    if (elem == 0) return;
    uint16_t next = nextOf(elem);
    // The contents are wiped but next is kept, because deleteListElem still reads it to close the
    // gap in the used list.
    MacListEntry_encode(MacListEntry{0, 0, 0, 0, 0, 0, next}, record(elem));
    deleteListElem(elem, prev);
}

// Returns 1 or 0 for found or not found. The owner pointer may be null; otherwise it receives the
// stored owner, or 0 when the key is not listed.
uint32_t searchList(uint32_t macAddr_hi, uint32_t macAddr_lo, uint32_t ethType, uint32_t vlanId,
                    uint32_t* owner) {
    uint32_t elem = findListElem(macAddr_hi, macAddr_lo, ethType, vlanId);
    uint32_t found = elem != 0 ? get_be32(record(elem).subspan<MAC_LIST_OFF_OWNER, 4>()) : 0;
    if (owner != nullptr) *owner = found;
    return elem != 0;
}

// Changes the owner of a listed key only; a missing key is not added. Without storage findListElem
// returns 0, so no separate check is needed.
void changeList(uint32_t macAddr_hi, uint32_t macAddr_lo, uint32_t ethType, uint32_t vlanId,
                uint32_t owner) {
    if (uint32_t elem = findListElem(macAddr_hi, macAddr_lo, ethType, vlanId))
        put_be32(record(elem).subspan<MAC_LIST_OFF_OWNER, 4>(), owner);
}

// Counts the entries that the IXI party holds, alone or shared. Entries owned by EECI alone are
// left out, so this is not the length of the used list.
uint32_t listCount() {
    if (macListBase == nullptr) return 0;
    uint32_t count = 0;
    uint32_t steps = 0;
    for (uint32_t elem = usedHead();
         elem != 0 && elem <= MAC_LIST_CAPACITY && steps < MAC_LIST_CAPACITY;
         elem = nextOf(elem), ++steps) {
        uint32_t owner = get_be32(record(elem).subspan<MAC_LIST_OFF_OWNER, 4>());
        if (owner == MAC_OWNER_IXI || owner == MAC_OWNER_BOTH) ++count;
    }
    return count;
}

// Links the element in at the front of the used list, so the newest entry is met first. The
// element must already be off the idle list, or it would be on both.
void addListElem(uint32_t elem) {
    if (macListBase == nullptr || elem == 0 || elem > MAC_LIST_CAPACITY) return;
    setNext(elem, usedHead());
    setUsedHead(static_cast<uint16_t>(elem));
}

// Unlinks the element and puts it at the front of the idle list, so it is the next one reused.
// With 3, 2, 1 in use, removing 2 with predecessor 3 leaves 3, 1 and makes 2 the idle head. The
// caller must pass the true predecessor, as findWithPrev delivers it; it is not used when the
// element is the head.
void deleteListElem(uint32_t elem, uint32_t prevElem) {
    if (macListBase == nullptr || elem == 0 || elem > MAC_LIST_CAPACITY ||
        prevElem > MAC_LIST_CAPACITY)
        return;
    if (usedHead() == elem)
        setUsedHead(nextOf(elem));
    else
        setNext(prevElem, nextOf(elem));
    // Only now may next be overwritten: the unlinking above has just read it.
    setNext(elem, idleHead());
    setIdleHead(static_cast<uint16_t>(elem));
}

uint32_t findListElem(uint32_t macAddr_hi, uint32_t macAddr_lo, uint32_t ethType, uint32_t vlanId) {
    uint32_t prev = 0;
    return findWithPrev(macAddr_hi, macAddr_lo, ethType, vlanId, &prev);
}

// Makes the same test of the idle head as addToList does for a new key. A key already listed can
// be updated even when this is false.
bool listHasRoom() {
    return macListBase != nullptr && idleHead() != 0 && idleHead() <= MAC_LIST_CAPACITY;
}

uint32_t listUsedHead() {
    return macListBase != nullptr ? usedHead() : 0;
}

MacListEntry listElem(uint32_t elem) {
    if (macListBase == nullptr || elem > MAC_LIST_CAPACITY) return MacListEntry{};
    return MacListEntry_decode(record(elem));
}

// Element 0 is refused because its portId and next hold the two list heads.
void setListElem(uint32_t elem, const MacListEntry& entry) {
    if (macListBase == nullptr || elem == 0 || elem > MAC_LIST_CAPACITY) return;
    MacListEntry e = entry;
    // The link comes from the stored record and not from the caller's copy, so a rewrite cannot
    // break the chain.
    e.next = nextOf(elem);
    MacListEntry_encode(e, record(elem));
}

bool Acp34OlvanIx_inService() {
    return ixInService;
}

bool Acp34OlvanIx_listWasUnsound() {
    return ixListUnsound;
}

uint32_t Acp34OlvanIx_warm() {
    return ixWarm;
}

std::span<uint8_t> Acp34OlvanIx_listRegion() {
    if (macListBase == nullptr) return {};
    return std::span<uint8_t>(macListBase, MAC_LIST_REGION_SIZE);
}

uint32_t Acp34OlvanIx_checkList() {
    uint32_t bad = Acp34OlvanIx_checkLinks();
    return bad != 0 ? bad : checkValues();
}

uint32_t Acp34OlvanIx_checkLinks() {
    listFault[0] = 0;
    if (macListBase == nullptr) return 0;
    static std::bitset<MAC_LIST_ELEMENTS> seen;
    seen.reset();
    if (usedHead() > MAC_LIST_CAPACITY || idleHead() > MAC_LIST_CAPACITY) return MAC_LIST_BAD_HEAD;
    for (uint16_t head : {usedHead(), idleHead()})
        for (uint32_t elem = head; elem != 0; elem = nextOf(elem)) {
            if (elem > MAC_LIST_CAPACITY) return MAC_LIST_BAD_INDEX;
            if (seen.test(elem)) return MAC_LIST_BAD_CYCLE;
            seen.set(elem);
        }
    // Each element was met at most once, so both walks together took at most the capacity.
    if (seen.count() != MAC_LIST_CAPACITY) return MAC_LIST_BAD_MISSING;
    return 0;
}

const char* Acp34OlvanIx_listFault() {
    return listFault;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// Does no checking: the caller guarantees that storage exists and that elem is at most 8192.
// Element 1 starts at byte 28, and element 8192 at byte 229376, ending exactly at the region's
// 229404.
std::span<uint8_t, MAC_LIST_RECORD_SIZE> record(uint32_t elem) {
    return std::span<uint8_t, MAC_LIST_RECORD_SIZE>(macListBase + elem * MAC_LIST_RECORD_SIZE,
                                                    MAC_LIST_RECORD_SIZE);
}

uint16_t nextOf(uint32_t elem) {
    return get_be16(record(elem).subspan<MAC_LIST_OFF_NEXT, 2>());
}

void setNext(uint32_t elem, uint16_t next) {
    put_be16(record(elem).subspan<MAC_LIST_OFF_NEXT, 2>(), next);
}

// The header's two heads: the used head in element 0's next, the idle head in its portId.
uint16_t usedHead() {
    return nextOf(0);
}

uint16_t idleHead() {
    return get_be16(record(0).subspan<MAC_LIST_OFF_PORT, 2>());
}

void setUsedHead(uint16_t head) {
    setNext(0, head);
}

void setIdleHead(uint16_t head) {
    put_be16(record(0).subspan<MAC_LIST_OFF_PORT, 2>(), head);
}

// The key is the address with ethType and vlanId, so one MAC may have several entries. Port and
// owner are not part of it.
bool keyEquals(uint32_t elem, uint32_t hi, uint32_t lo, uint32_t ethType, uint32_t vlanId) {
    auto r = record(elem);
    return get_be32(r.subspan<MAC_LIST_OFF_LO, 4>()) == lo &&
           get_be32(r.subspan<MAC_LIST_OFF_HI, 4>()) == hi &&
           get_be32(r.subspan<MAC_LIST_OFF_VLAN, 4>()) == vlanId &&
           get_be32(r.subspan<MAC_LIST_OFF_ETHTYPE, 4>()) == ethType;
}

// The walk of the used list, bounded by the capacity, keeping each element's predecessor.
uint32_t findWithPrev(uint32_t hi, uint32_t lo, uint32_t ethType, uint32_t vlanId, uint32_t* prev) {
    *prev = 0;
    if (macListBase == nullptr) return 0;
    uint32_t steps = 0;
    // An index out of range ends the walk, and the step limit ends it if the links form a loop.
    // With 5, 3, 7 in use, finding 7 gives predecessor 3 and finding 5 gives 0. When nothing
    // matches, the predecessor has no meaning.
    for (uint32_t elem = usedHead();
         elem != 0 && elem <= MAC_LIST_CAPACITY && steps < MAC_LIST_CAPACITY;
         elem = nextOf(elem), ++steps) {
        if (keyEquals(elem, hi, lo, ethType, vlanId)) return elem;
        *prev = elem;
    }
    return 0;
}

// Empty: every element idle, in order 1, 2, ..., 8192.
void clearList() {
    // The caller must have checked that the region exists. The zeros also serve as the end mark of
    // the idle list: the loop below links up to 8191 and leaves the next of 8192 at 0.
    std::memset(macListBase, 0, MAC_LIST_REGION_SIZE);
    setUsedHead(0);
    setIdleHead(1);
    for (uint32_t k = 1; k < MAC_LIST_CAPACITY; ++k)
        setNext(k, static_cast<uint16_t>(k + 1));
}

// The values of every used element of a list whose links are sound: each field within what a
// request can set, and no key twice (the tree holds one entry per key).
uint32_t checkValues() {
    if (macListBase == nullptr) return 0;
    static_assert(MAC_LIST_KEY_SLOTS >= 2 * MAC_LIST_CAPACITY);
    static_assert(IX_ETHTYPE_MAX <= 0xFFFF && IX_VLAN_MAX <= 0xFFF); // the packing below
    // The keys met so far go into a table of static storage (mac_list_keys.h) that a new check
    // empties in one step, so a check of a full list makes no allocation per key. A key is
    // packed only once its fields are known to be within their ranges, so two list keys never
    // pack alike.
    MacListKeys_start(&listKeys);
    for (uint32_t elem = usedHead(); elem != 0; elem = nextOf(elem)) {
        const MacListEntry e = MacListEntry_decode(record(elem));
        if (e.portId > MAC_LIST_PORT_MAX)
            return fault(MAC_LIST_BAD_VALUE, "element %u: portId %u", elem, unsigned{e.portId});
        if (e.owner < MAC_OWNER_IXI || e.owner > MAC_OWNER_BOTH)
            return fault(MAC_LIST_BAD_VALUE, "element %u: owner %u", elem, e.owner);
        if (e.macAddr_hi > IX_MAC_HI_MAX)
            return fault(MAC_LIST_BAD_VALUE, "element %u: macAddr_hi 0x%x", elem, e.macAddr_hi);
        if (e.ethType > IX_ETHTYPE_MAX ||
            (e.ethType != 0 && (e.owner == MAC_OWNER_IXI || e.owner == MAC_OWNER_BOTH)))
            return fault(MAC_LIST_BAD_VALUE, "element %u: ethType 0x%x", elem, e.ethType);
        if (e.vlanId > IX_VLAN_MAX ||
            (e.vlanId != 0 && (e.owner == MAC_OWNER_IXI || e.owner == MAC_OWNER_BOTH)))
            return fault(MAC_LIST_BAD_VALUE, "element %u: vlanId %u", elem, e.vlanId);
        const uint64_t mac = static_cast<uint64_t>(e.macAddr_hi) << 32 | e.macAddr_lo;
        if (!MacListKeys_add(&listKeys, mac, e.ethType << 12 | e.vlanId))
            return fault(MAC_LIST_BAD_TWICE, "element %u: its key twice", elem);
    }
    return 0;
}

// Keeps the fault's text for the report; the reason.
uint32_t fault(uint32_t reason, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(listFault, sizeof listFault, format, args);
    va_end(args);
    return reason;
}

void traceParams(const IxSignalRow& row, SIGNAL* sig) {
    if (row.params == ParamTrace::None || !Te_moduleOn(acp34olvanIxObj, TE_GROUP_PARAM)) return;
    // Word 0 is the signal number, so the parameters start at word 1. They are read in the
    // processor's own byte order, unlike the big-endian list records.
    const auto* w = reinterpret_cast<const uint32_t*>(sig);
    PROCESS from = sender(&sig);
    const char* text = nullptr;
    switch (row.params) {
    case ParamTrace::IxiCfm:
        text = Te_format("pid=0x%x, signalRevision=%u, selectedPV=%u, servRef=%u", from, w[1], w[2],
                         w[3]);
        break;
    case ParamTrace::IxiRej:
        text = Te_format("pid=0x%x, signalRevision=%u, highestAvailablePV=%u, rejectReason=%u",
                         from, w[1], w[2], w[3]);
        break;
    case ParamTrace::EeciInitiate:
        text = Te_format("pid=0x%x, signalRevision=%u, pvFirstWanted=%u, pvSecondWanted=%u, "
                         "pvThirdWanted=%u",
                         from, w[1], w[2], w[3], w[4]);
        break;
    case ParamTrace::EeciEntry:
        text = Te_format("pid=0x%x, clientID=%u, dstMacAddrHigh=0x%04x, dstMacAddrLow=0x%04x, "
                         "vid=0x%x, type=0x%x",
                         from, w[1], w[3], w[2], w[4], w[5]);
        break;
    case ParamTrace::None:
        return;
    }
    Te_trace(TE_GROUP_PARAM, __FILE__, __LINE__, text, teProcObject, acp34olvanIxObj);
}

const char* badListText(uint32_t reason) {
    switch (reason) {
    case MAC_LIST_BAD_HEAD:
        return "a list head out of range";
    case MAC_LIST_BAD_INDEX:
        return "an index out of range";
    case MAC_LIST_BAD_CYCLE:
        return "an element met twice";
    case MAC_LIST_BAD_MISSING:
        return "an element on neither list";
    case MAC_LIST_BAD_VALUE:
        return "a field out of its range";
    case MAC_LIST_BAD_TWICE:
        return "a key twice";
    default:
        return "unknown";
    }
}

} // namespace
