// EECI client proxy (the calling client process): hunts the published server, initiates the
// service and sends set and remove requests. Its traces go to ZORV_EECI_PROXY_IF (gating rule 3).
// A server answer is taken only in the state that waits for it, only when it is long enough for
// what is read of it, the hunt signal only from the process of the phantom's name, an initiation
// answer only from a process of the block the hunted phantom was in, and, once a server
// confirmed, only from that server; any other is dropped.
#include "controlplane/eeci_proxy.h"

#include "controlplane/eeci_server.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

#include <iterator>

namespace {

// Takes one client record through the handshake with the server: from UNAVAILABLE to INITIATING
// while the server is hunted and asked, then to AVAILABLE or SUSPENDED. The client creates the
// record, starts the initiation and then passes its received signals to ZorvEeci_internal, whose
// handlers move the record on. Set and remove requests are sent only in AVAILABLE, to the process
// that confirmed. The record carries the state between the calls, no call waits for an answer, and
// a received signal stays the caller's to free.
constexpr uint32_t GROUP_PROXY = 7;
constexpr OSBUFSIZE PROXY_RECORD_SIZE = sizeof(ZorvEeciProxyRecord);

// --- Static tables -------------------------------------------------------------------------
// Indexed by state minus 1.
constexpr const char* stateNames[] = {
    "ZORV_EECI_AVAILABLE",
    "ZORV_EECI_INITIATING",
    "ZORV_EECI_UNAVAILABLE",
    "ZORV_EECI_SUSPENDED",
};
// Checks the count only. The order must follow ZorvEeciProxyState, since a swapped pair would
// still compile and print the wrong name.
static_assert(std::size(stateNames) == 4);

void proxyTrace(uint32_t group, const char* file, int line, const char* format, ...)
    __attribute__((format(__printf__, 4, 5)));
#define PROXY_TRACE(group, ...) proxyTrace((group), __FILE__, __LINE__, __VA_ARGS__)
void changeState(ZorvEeciProxyRecord* proxy, uint32_t to);
uint32_t addressOf(const void* p);
uint32_t serverUpInd(ZorvEeciProxyRecord* proxy, SIGNAL* sig);
uint32_t initiateServiceCfm(ZorvEeciProxyRecord* proxy, SIGNAL* sig);
uint32_t initiateServiceSus(ZorvEeciProxyRecord* proxy, SIGNAL* sig);
uint32_t serverAnswer(ZorvEeciProxyRecord* proxy, SIGNAL* sig);
uint32_t sendEntryReq(ZorvEeciProxyRecord* proxy, SIGSELECT signo, uint32_t clientID,
                      uint32_t dstMacAddrLow, uint32_t dstMacAddrHigh, uint32_t vid, uint32_t type);
uint32_t dropped(SIGNAL* sig, const char* why);
void huntPhantom();
bool fromPhantomBlock(ZorvEeciProxyRecord* proxy, SIGNAL* sig);

} // namespace

// --- Functions others call -----------------------------------------------------------------
uint32_t ZorvEeciProxy_initTrace() {
    return Te_registerObject("ZORV_EECI_PROXY_IF", &zorvEeciProxyIf);
}

// Without the lower bound, state 0, which ZorvEeciProxy_getAvailState passes for a null record,
// would index ahead of the table. State 3 reads entry 2, ZORV_EECI_UNAVAILABLE.
const char* ZorvEeciProxy_stateStr(uint32_t state) {
    return state >= 1 && state <= std::size(stateNames) ? stateNames[state - 1] : "UNKNOWN_STATE";
}

ZorvEeciProxyRecord* ZorvEeci_initaliseMemory() {
    TE_PROXY_ENTER(zorvEeciProxyIf);
    PROXY_TRACE(GROUP_PROXY, "ZorvEeci_initaliseMemory");
    auto* proxy = reinterpret_cast<ZorvEeciProxyRecord*>(alloc(PROXY_RECORD_SIZE, 0));
    *proxy = ZorvEeciProxyRecord{};
    // Must follow the clearing of the record: 0 is not a valid state, and initiation starts from
    // UNAVAILABLE only.
    proxy->availabilityState = ZORV_EECI_UNAVAILABLE;
    TE_PROXY_RETURN(zorvEeciProxyIf);
    return proxy;
}

uint32_t ZorvEeciProxy_initiateServiceReq(ZorvEeciProxyRecord* proxy, uint32_t pvFirstWanted,
                                          uint32_t pvSecondWanted, uint32_t pvThirdWanted) {
    TE_PROXY_ENTER(zorvEeciProxyIf);
    PROXY_TRACE(GROUP_PROXY,
                "ZorvEeciProxy_initiateServiceReq: proxyMemory_p = 0x%x, pvFirstWanted = %d, "
                "pvSecondWanted = %d, pvThirdWanted = %d",
                addressOf(proxy), pvFirstWanted, pvSecondWanted, pvThirdWanted);
    if (proxy == nullptr || proxy->availabilityState != ZORV_EECI_UNAVAILABLE) {
        TE_PROXY_RETURN(zorvEeciProxyIf);
        return ZORV_EECI_PROXY_NOT_UNAVAILABLE;
    }
    proxy->pvFirstWanted = pvFirstWanted;
    proxy->pvSecondWanted = pvSecondWanted;
    proxy->pvThirdWanted = pvThirdWanted;
    proxy->huntPid = 0;
    proxy->huntBid = 0;
    proxy->serverPid = 0;
    changeState(proxy, ZORV_EECI_INITIATING);
    huntPhantom();
    TE_PROXY_RETURN(zorvEeciProxyIf);
    return ZORV_EECI_PROXY_OK;
}

uint32_t ZorvEeci_internal(ZorvEeciProxyRecord* proxy, SIGNAL* sig) {
    TE_PROXY_ENTER(zorvEeciProxyIf);
    PROXY_TRACE(GROUP_PROXY, "ZorvEeci_internal: proxyMemory_p = 0x%x", addressOf(proxy));
    uint32_t result = ZORV_EECI_PROXY_NOT_MINE;
    // A null record or signal ends as NOT_MINE. The handlers below rely on this test and make none
    // of their own.
    if (proxy != nullptr && sig != nullptr) switch (sig->sig_no) {
        case ZORV_EECI_SERVER_UP_IND:
            result = serverUpInd(proxy, sig);
            break;
        case ZORV_EECI_INITIATE_SERVICE_CFM:
            result = initiateServiceCfm(proxy, sig);
            break;
        case ZORV_EECI_INITIATE_SERVICE_SUS:
            result = initiateServiceSus(proxy, sig);
            break;
        case ZORV_EECI_SETMACTABENTRY_CFM:
        case ZORV_EECI_REMMACTABENTRY_CFM:
            // Passes through the proxy only to be checked: an accepted confirmation comes back as
            // NOT_MINE for the client to act on, a dropped one as OK.
            result = serverAnswer(proxy, sig);
            break;
        default:
            break;
        }
    TE_PROXY_RETURN(zorvEeciProxyIf);
    return result;
}

uint32_t ZorvEeciProxy_getAvailState(ZorvEeciProxyRecord* proxy, uint32_t* state) {
    TE_PROXY_ENTER(zorvEeciProxyIf);
    uint32_t value = proxy ? proxy->availabilityState : 0;
    PROXY_TRACE(GROUP_PROXY,
                "ZorvEeciProxy_getAvailState: proxyMemory_p=0x%x, proxyState_p=0x%x, "
                "availabilityState=%s (%u)",
                addressOf(proxy), addressOf(state), ZorvEeciProxy_stateStr(value), value);
    uint32_t result = ZORV_EECI_PROXY_WRONG_STATE;
    // A null record gives value 0, outside 1 to 4, and so ends as WRONG_STATE, as a null state
    // pointer does. The caller's variable is written only together with OK.
    if (value >= ZORV_EECI_AVAILABLE && value <= ZORV_EECI_SUSPENDED && state != nullptr) {
        *state = value;
        result = ZORV_EECI_PROXY_OK;
    }
    TE_PROXY_RETURN(zorvEeciProxyIf);
    return result;
}

uint32_t Zorv_EeciSetMacTabEntryReq(ZorvEeciProxyRecord* proxy, uint32_t clientID,
                                    uint32_t dstMacAddrLow, uint32_t dstMacAddrHigh, uint32_t vid,
                                    uint32_t type) {
    TE_PROXY_ENTER(zorvEeciProxyIf);
    PROXY_TRACE(GROUP_PROXY,
                "Zorv_EeciSetMacTabEntryReq:  proxy_p = 0x%x,  clientID = 0x%x,  dstMacAddrLow = "
                "0x%x,  dstMacAddrHigh = 0x%x,  vid = 0x%x,  type = 0x%x",
                addressOf(proxy), clientID, dstMacAddrLow, dstMacAddrHigh, vid, type);
    uint32_t result = sendEntryReq(proxy, ZORV_EECI_SETMACTABENTRY_REQ, clientID, dstMacAddrLow,
                                   dstMacAddrHigh, vid, type);
    TE_PROXY_RETURN(zorvEeciProxyIf);
    return result;
}

uint32_t Zorv_EeciRemMacTabEntryReq(ZorvEeciProxyRecord* proxy, uint32_t clientID,
                                    uint32_t dstMacAddrLow, uint32_t dstMacAddrHigh, uint32_t vid,
                                    uint32_t type) {
    TE_PROXY_ENTER(zorvEeciProxyIf);
    PROXY_TRACE(GROUP_PROXY,
                "Zorv_EeciRemMacTabEntryReq:  proxy_p = 0x%x,  clientID = 0x%x,  dstMacAddrLow = "
                "0x%x,  dstMacAddrHigh = 0x%x,  vid = 0x%x,  type = 0x%x",
                addressOf(proxy), clientID, dstMacAddrLow, dstMacAddrHigh, vid, type);
    uint32_t result = sendEntryReq(proxy, ZORV_EECI_REMMACTABENTRY_REQ, clientID, dstMacAddrLow,
                                   dstMacAddrHigh, vid, type);
    TE_PROXY_RETURN(zorvEeciProxyIf);
    return result;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void proxyTrace(uint32_t group, const char* file, int line, const char* format, ...) {
    if (!Te_proxyOn(zorvEeciProxyIf, group)) return;
    va_list args;
    va_start(args, format);
    const char* text = Te_vformat(format, args);
    va_end(args);
    Te_trace(group, file, line, text, teProcObject, zorvEeciProxyIf);
}

void changeState(ZorvEeciProxyRecord* proxy, uint32_t to) {
    uint32_t from = proxy->availabilityState;
    proxy->availabilityState = to;
    PROXY_TRACE(TE_GROUP_STATE_CHANGE, "availabilityState changing from %s to %s ",
                ZorvEeciProxy_stateStr(from), ZorvEeciProxy_stateStr(to));
}

// For traces only: the 0x%x formats take 32 bits, so a wider pointer loses its upper part.
uint32_t addressOf(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The phantom exists: the request goes to it, and so to the process that published it.
uint32_t serverUpInd(ZorvEeciProxyRecord* proxy, SIGNAL* sig) {
    PROXY_TRACE(GROUP_PROXY, "ZorvEeci_serverUpInd: proxyMemory_p = 0x%x", addressOf(proxy));
    if (proxy->availabilityState != ZORV_EECI_INITIATING || proxy->huntPid != 0)
        return dropped(sig, "no hunt is pending");
    // The hunt is answered by the process of the phantom's name: a hunt signal from any other
    // process is no answer, or its sender would be taken for the server.
    PROCESS from = sender(&sig);
    PROCESS named = 0;
    if (hunt(ZORV_EECI_PHANTOM_NAME, 0, &named, nullptr) == 0 || from != named) {
        PROXY_TRACE(TE_GROUP_ERROR,
                    "signal 0x%x from 0x%x dropped: not from the process named %s (0x%x)",
                    sig->sig_no, from, ZORV_EECI_PHANTOM_NAME, named);
        // A sender that has ended may have been the phantom answering the hunt, which is then
        // used up: the name is hunted again, so a phantom published now or later is found.
        if (get_bid(from) == 0) {
            PROXY_TRACE(GROUP_PROXY, "The sender has ended: hunting for %s again.",
                        ZORV_EECI_PHANTOM_NAME);
            huntPhantom();
        }
        return ZORV_EECI_PROXY_OK;
    }
    proxy->huntPid = from;
    // The phantom goes once the server confirms: its block is taken now.
    proxy->huntBid = get_bid(proxy->huntPid);
    SIGNAL* req = alloc(sizeof(ZorvEeciInitiateServiceReq), ZORV_EECI_INITIATE_SERVICE_REQ);
    auto* body = reinterpret_cast<ZorvEeciInitiateServiceReq*>(req);
    body->signalRevision = ZORV_EECI_PROXY_SIGNAL_REVISION;
    body->pvFirstWanted = proxy->pvFirstWanted;
    body->pvSecondWanted = proxy->pvSecondWanted;
    body->pvThirdWanted = proxy->pvThirdWanted;
    if (Te_proxyOn(zorvEeciProxyIf, TE_GROUP_SEND_SIG))
        Te_traceSendSig(__FILE__, __LINE__, ZORV_EECI_INITIATE_SERVICE_REQ, proxy->huntPid,
                        "ZORV_EECI_INITIATE_SERVICE_REQ", teProcObject, zorvEeciProxyIf);
    send(&req, proxy->huntPid);
    return ZORV_EECI_PROXY_OK;
}

uint32_t initiateServiceCfm(ZorvEeciProxyRecord* proxy, SIGNAL* sig) {
    PROXY_TRACE(GROUP_PROXY, "ZorvEeci_initiateServiceCfm: proxyMemory_p = 0x%x", addressOf(proxy));
    if (proxy->availabilityState != ZORV_EECI_INITIATING || proxy->huntPid == 0)
        return dropped(sig, "no initiation is pending");
    if (sigsize(&sig) < sizeof(ZorvEeciInitiateServiceCfm)) return dropped(sig, "too short");
    if (!fromPhantomBlock(proxy, sig)) return dropped(sig, "not from the server's block");
    proxy->huntPid = 0;
    proxy->serverPid = sender(&sig);
    changeState(proxy, ZORV_EECI_AVAILABLE);
    return ZORV_EECI_PROXY_OK;
}

uint32_t initiateServiceSus(ZorvEeciProxyRecord* proxy, SIGNAL* sig) {
    PROXY_TRACE(GROUP_PROXY, "ZorvEeci_initiateServiceSus: proxyMemory_p = 0x%x", addressOf(proxy));
    if (proxy->availabilityState != ZORV_EECI_INITIATING || proxy->huntPid == 0)
        return dropped(sig, "no initiation is pending");
    if (sigsize(&sig) < sizeof(ZorvEeciInitiateServiceSus)) return dropped(sig, "too short");
    if (!fromPhantomBlock(proxy, sig)) return dropped(sig, "not from the server's block");
    proxy->serverPid = 0;
    changeState(proxy, ZORV_EECI_SUSPENDED);
    return ZORV_EECI_PROXY_OK;
}

// A set or remove confirmation is the client's, when it comes from the confirmed server.
uint32_t serverAnswer(ZorvEeciProxyRecord* proxy, SIGNAL* sig) {
    if (proxy->availabilityState != ZORV_EECI_AVAILABLE || sender(&sig) != proxy->serverPid)
        return dropped(sig, "not from the confirmed server");
    return ZORV_EECI_PROXY_NOT_MINE;
}

uint32_t sendEntryReq(ZorvEeciProxyRecord* proxy, SIGSELECT signo, uint32_t clientID,
                      uint32_t dstMacAddrLow, uint32_t dstMacAddrHigh, uint32_t vid,
                      uint32_t type) {
    // serverPid names a confirmed server only in AVAILABLE, so this test also guards the
    // destination of the send.
    if (proxy == nullptr || proxy->availabilityState != ZORV_EECI_AVAILABLE)
        return ZORV_EECI_PROXY_WRONG_STATE;
    SIGNAL* req = alloc(sizeof(ZorvEeciMacTabEntryReq), signo);
    auto* body = reinterpret_cast<ZorvEeciMacTabEntryReq*>(req);
    body->clientID = clientID;
    body->dstMacAddrLow = dstMacAddrLow;
    body->dstMacAddrHigh = dstMacAddrHigh;
    body->vid = vid;
    body->type = type;
    // The state stays AVAILABLE and nothing is counted, so a client can send further requests
    // before the first is confirmed and has to match the answers itself.
    send(&req, proxy->serverPid);
    return ZORV_EECI_PROXY_OK;
}

// The hunt signal comes from the phantom, at once when it exists, else once it is published.
void huntPhantom() {
    SIGNAL* huntSig = alloc(sizeof(ZorvEeciServerUpInd), ZORV_EECI_SERVER_UP_IND);
    reinterpret_cast<ZorvEeciServerUpInd*>(huntSig)->unused = 0;
    PROCESS found = 0;
    hunt(ZORV_EECI_PHANTOM_NAME, 0, &found, &huntSig);
}

// The server publishes its phantom in its own block and answers from there.
bool fromPhantomBlock(ZorvEeciProxyRecord* proxy, SIGNAL* sig) {
    return proxy->huntBid != 0 && get_bid(sender(&sig)) == proxy->huntBid;
}

// Taken and not acted on: the caller frees it as every signal.
uint32_t dropped(SIGNAL* sig, const char* why) {
    PROXY_TRACE(TE_GROUP_ERROR, "signal 0x%x from 0x%x dropped: %s", sig->sig_no, sender(&sig),
                why);
    // OK and not NOT_MINE, so that the client does not take the dropped signal for an answer to
    // its own request.
    return ZORV_EECI_PROXY_OK;
}

} // namespace

// The order must match the members of ZorvEeciProxyOps. The set and remove functions have the same
// type, so swapping them would still compile and make a client remove the entries it means to set.
// The C linkage keeps the name unmangled for a lookup by name.
extern "C" const ZorvEeciProxyOps zorvEeciProxyOps = {
    ZorvEeci_initaliseMemory,    ZorvEeciProxy_initiateServiceReq, ZorvEeci_internal,
    ZorvEeciProxy_getAvailState, Zorv_EeciSetMacTabEntryReq,       Zorv_EeciRemMacTabEntryReq,
    ZorvEeciProxy_stateStr,
};
