// IEXS IXI client proxy: hunts Iexs_topology_proc, attaches to it, sets up and ends service
// sessions, and sends the client's service primitives. Runs in acp34OlvanProc; the state is the
// IXI client's proxy memory. The proxy receives nothing itself: IexsIxi_internal takes the IEXS
// signals the client received, and takes a session answer or a server-down indication only from
// the supervised server, a server-up indication only while hunting and only from the process
// its hunt of the server's name finds (after one refused from a process that has ended, the
// name is hunted again), and only a signal as long as its layout. The length of every message
// is the buffer's own (sigsize), never a peer's word.
#include "controlplane/iexs_ixi_proxy.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

#include <cstdarg>
#include <cstring>
#include <iterator>

namespace {

// --- Constants and structures --------------------------------------------------------------
constexpr uint32_t IEXS_GROUP_REFUSED = 5; // the "INFO:" texts of refused calls and signals
constexpr uint32_t IEXS_GROUP_INFO = 7;
constexpr uint32_t IEXS_GROUP_HEADER = 12; // the header dump of a sent primitive

// How IexsIxi_internal takes one signal.
struct InternalRow {
    // Matched against the number of a received signal; the rows' numbers differ, so a signal finds
    // one row at most.
    SIGSELECT sigNo;
    const char* name;
    // A lower bound, not an exact length: a termination confirmation needs 20 bytes, so 16 are
    // refused while 24 are taken.
    OSBUFSIZE size;  // bytes its layout needs
    bool fromServer; // taken only from the supervised server
    // Runs only after refuse() has passed the signal, so the handlers test neither sender, length
    // nor hunting state again.
    void (*take)(IexsIxiProxy* proxy, SIGNAL* signal);
};

// Declared ahead because the table below stores their addresses.
void takeServerUp(IexsIxiProxy* proxy, SIGNAL* signal);
void takeServerDown(IexsIxiProxy* proxy, SIGNAL* signal);
void takeInitiateCfm(IexsIxiProxy* proxy, SIGNAL* signal);
void takeInitiateRej(IexsIxiProxy* proxy, SIGNAL* signal);
void takeTerminateCfm(IexsIxiProxy* proxy, SIGNAL* signal);

// --- Static tables -------------------------------------------------------------------------
constexpr InternalRow internalRows[] = {
    {IEXS_IXI_SERVER_UP_IND, "IEXS_IXI_SERVER_UP_IND", sizeof(IexsIxiServerInd), false,
     takeServerUp},
    {IEXS_IXI_SERVER_DOWN_IND, "IEXS_IXI_SERVER_DOWN_IND", sizeof(IexsIxiServerInd), true,
     takeServerDown},
    {IEXS_IXI_INITIATE_SERVICE_CFM, "IEXS_IXI_INITIATE_SERVICE_CFM",
     sizeof(IexsIxiInitiateServiceCfm), true, takeInitiateCfm},
    {IEXS_IXI_INITIATE_SERVICE_REJ, "IEXS_IXI_INITIATE_SERVICE_REJ",
     sizeof(IexsIxiInitiateServiceRej), true, takeInitiateRej},
    {IEXS_IXI_TERMINATE_SERVICE_CFM, "IEXS_IXI_TERMINATE_SERVICE_CFM",
     sizeof(IexsIxiTerminateServiceCfm), true, takeTerminateCfm},
};
static_assert(std::size(internalRows) == 5);

// Indexed by the state's value, so the order must follow IexsIxiProxyState. The assertion after it
// catches a missing name (4 + 1 = 5 entries) but not two names swapped.
constexpr const char* stateNames[] = {
    "IEXS_IXI_PROXY_UNAVAILABLE", "IEXS_IXI_PROXY_SERVHUNT",    "IEXS_IXI_PROXY_SERVSETUP",
    "IEXS_IXI_PROXY_AVAILABLE",   "IEXS_IXI_PROXY_TERMINATING",
};
static_assert(std::size(stateNames) == IEXS_IXI_PROXY_TERMINATING + 1);

uint32_t refuse(const char* function, const InternalRow& row, IexsIxiProxy* proxy, SIGNAL* signal);
void huntServer();
void sendInitiateReq(IexsIxiProxy* proxy, uint32_t pvFirstWanted, uint32_t pvSecondWanted,
                     uint32_t pvThirdWanted, uint32_t service, uint32_t clientRef);
void forgetServer(IexsIxiProxy* proxy);
void setState(IexsIxiProxy* proxy, uint32_t state);
void sendSignal(SIGNAL* sig, PROCESS to, const char* name);
// The attribute lets the compiler check the arguments, which start at the fourth parameter,
// against the format in the third.
void proxyTrace(uint32_t group, int line, const char* format, ...)
    __attribute__((format(__printf__, 3, 4)));

} // namespace

// --- Functions others call -----------------------------------------------------------------
void IexsIxi_initTrace() {
    Te_registerObject(IEXS_IXI_TRACE_NAME, &iexsIxiIf);
}

// The memory is a signal buffer, and state, its first field, lies over the buffer's signal number.
// That number therefore changes with the state and does not identify the buffer.
IexsIxiProxy* IexsIxi_initiateMemory() {
    TE_PROXY_ENTER(iexsIxiIf);
    auto* proxy = reinterpret_cast<IexsIxiProxy*>(alloc(sizeof(IexsIxiProxy), 0));
    if (proxy != nullptr) {
        *proxy =
            IexsIxiProxy{IEXS_IXI_PROXY_UNAVAILABLE, IEXS_IXI_SIGNAL_REVISION, 0, 0, 0, 0, 0, 0, 0};
        // The state already has this value; the call is there for its trace.
        setState(proxy, IEXS_IXI_PROXY_UNAVAILABLE);
    }
    TE_PROXY_RETURN(iexsIxiIf);
    return proxy;
}

// The state picks the action, and one request at most is outstanding. A call refused with HUNTING,
// SETUP_PENDING or TERM_PENDING leaves nothing behind: its arguments are not queued, so the client
// must call again after the awaited signal.
uint32_t IexsIxi_initiateService(IexsIxiProxy* proxy, uint32_t pvFirstWanted,
                                 uint32_t pvSecondWanted, uint32_t pvThirdWanted, uint32_t service,
                                 uint32_t clientRef) {
    TE_PROXY_ENTER(iexsIxiIf);
    uint32_t result = IEXS_IXI_OK;
    if (proxy == nullptr) {
        TE_ERROR("IXI proxy error, no proxy memory!");
        result = IEXS_IXI_PROXY_ERROR;
    } else if (proxy->state == IEXS_IXI_PROXY_UNAVAILABLE) {
        // Kept because no server is known to send them to yet; takeServerUp() reads them back when
        // the hunt is answered.
        proxy->pvFirstWanted = pvFirstWanted;
        proxy->pvSecondWanted = pvSecondWanted;
        proxy->pvThirdWanted = pvThirdWanted;
        proxy->service = service;
        proxy->clientRef = clientRef;
        // The answer comes as a signal that this process must first receive, even when the server
        // already runs. It therefore cannot reach IexsIxi_internal before the state below says
        // SERVHUNT, which refuse() requires.
        huntServer();
        setState(proxy, IEXS_IXI_PROXY_SERVHUNT);
        // While this is 0, refuse() turns away every signal that must come from the server, and
        // IexsIxi_ixiService sends nothing.
        proxy->serverPid = 0;
        proxy->attachRef = 0;
        proxyTrace(IEXS_GROUP_INFO, __LINE__,
                   "Hunting for the IXI server, waiting on IEXS_IXI_SERVER_UP_IND.");
    } else if (proxy->state == IEXS_IXI_PROXY_SERVHUNT) {
        proxyTrace(IEXS_GROUP_REFUSED, __LINE__,
                   "INFO: Hunting IXI server ongoing, must wait on IEXS_IXI_SERVER_UP_IND.");
        result = IEXS_IXI_HUNTING;
    } else if (proxy->state == IEXS_IXI_PROXY_SERVSETUP) {
        proxyTrace(IEXS_GROUP_REFUSED, __LINE__,
                   "INFO: A IXI server session setup is ongoing, must wait on "
                   "IEXS_IXI_INITIATE_SERVICE_CFM/REJ.");
        result = IEXS_IXI_SETUP_PENDING;
    } else if (proxy->state == IEXS_IXI_PROXY_AVAILABLE && proxy->serverPid != 0) {
        // The server is known, so no hunt is needed and the arguments go straight out. They are
        // not stored: the proxy's saved copies serve only the request that follows a hunt.
        sendInitiateReq(proxy, pvFirstWanted, pvSecondWanted, pvThirdWanted, service, clientRef);
        setState(proxy, IEXS_IXI_PROXY_SERVSETUP);
        proxyTrace(IEXS_GROUP_INFO, __LINE__, "A IXI server session setup is send.");
    } else if (proxy->state == IEXS_IXI_PROXY_AVAILABLE) {
        // A guard only: each handler that sets AVAILABLE runs after refuse() has found a nonzero
        // serverPid, and the places that clear the pid also set UNAVAILABLE.
        TE_ERROR("IXI proxy error, no server pid!");
        result = IEXS_IXI_PROXY_ERROR;
    } else if (proxy->state == IEXS_IXI_PROXY_TERMINATING) {
        proxyTrace(IEXS_GROUP_REFUSED, __LINE__,
                   "INFO: Terminating IXI server ongoing, must wait on "
                   "IEXS_IXI_TERMINATE_SERVICE_CFM.");
        result = IEXS_IXI_TERM_PENDING;
    } else {
        TE_ERROR("IXI Server/Proxy error! Unknown proxy state %d.", static_cast<int>(proxy->state));
        result = IEXS_IXI_PROXY_ERROR;
    }
    TE_PROXY_RETURN(iexsIxiIf);
    return result;
}

// Both arguments are passed on to the server unread. The outcome comes later, in the confirmation
// that takeTerminateCfm() handles.
uint32_t IexsIxi_terminateService(IexsIxiProxy* proxy, uint32_t first, uint32_t second) {
    TE_PROXY_ENTER(iexsIxiIf);
    uint32_t result = IEXS_IXI_OK;
    if (proxy == nullptr) {
        TE_ERROR("IXI proxy error, no proxy memory!");
        result = IEXS_IXI_PROXY_ERROR;
    } else if (proxy->state == IEXS_IXI_PROXY_UNAVAILABLE ||
               proxy->state == IEXS_IXI_PROXY_SERVHUNT ||
               proxy->state == IEXS_IXI_PROXY_SERVSETUP) {
        // A hunt or setup under way is not cancelled by this call; it runs on, and its request or
        // answer still follows.
        proxyTrace(IEXS_GROUP_REFUSED, __LINE__, "INFO: No server session is initiated/available.");
        // AVAILABLE is not in this group, and it is also the state after a rejected setup, so a
        // termination request can go out then too.
        result = IEXS_IXI_NO_SESSION;
    } else if (proxy->state == IEXS_IXI_PROXY_AVAILABLE && proxy->serverPid != 0) {
        SIGNAL* sig = alloc(sizeof(IexsIxiTerminateServiceReq), IEXS_IXI_TERMINATE_SERVICE_REQ);
        // Assigning the whole structure also zeroes the unused words, so no old buffer contents
        // reach the server.
        auto* req = reinterpret_cast<IexsIxiTerminateServiceReq*>(sig);
        *req = IexsIxiTerminateServiceReq{
            IEXS_IXI_TERMINATE_SERVICE_REQ, proxy->signalRevision, first, second, {0, 0, 0}};
        sendSignal(sig, proxy->serverPid, "IEXS_IXI_TERMINATE_SERVICE_REQ");
        setState(proxy, IEXS_IXI_PROXY_TERMINATING);
        proxyTrace(IEXS_GROUP_INFO, __LINE__, "IXI server session termination is send.");
    } else if (proxy->state == IEXS_IXI_PROXY_AVAILABLE) {
        TE_ERROR("IXI proxy error, no server pid!");
        result = IEXS_IXI_PROXY_ERROR;
    } else if (proxy->state == IEXS_IXI_PROXY_TERMINATING) {
        proxyTrace(IEXS_GROUP_REFUSED, __LINE__,
                   "INFO: Terminating IXI server ongoing, must wait on "
                   "IEXS_IXI_TERMINATE_SERVICE_CFM.");
        result = IEXS_IXI_TERM_PENDING;
    } else {
        TE_ERROR("IXI Server/Proxy error! Unknown proxy state %d.", static_cast<int>(proxy->state));
        result = IEXS_IXI_PROXY_ERROR;
    }
    TE_PROXY_RETURN(iexsIxiIf);
    return result;
}

// Looks the signal up by number, lets refuse() judge it, then runs the row's handler. The signal
// is only read here and never freed.
uint32_t IexsIxi_internal(IexsIxiProxy* proxy, SIGNAL* signal) {
    TE_PROXY_ENTER(iexsIxiIf);
    // This stays the answer for a null signal, for a number not in the table, and for a proxy
    // signal that arrives when there is no proxy memory.
    uint32_t result = IEXS_IXI_NOT_PROXY_SIG;
    const InternalRow* row = nullptr;
    // Tested before the loop because the comparison reads the signal's number.
    if (signal != nullptr)
        for (const InternalRow& r : internalRows)
            if (r.sigNo == signal->sig_no) row = &r;
    if (row == nullptr) {
        proxyTrace(IEXS_GROUP_REFUSED, __LINE__,
                   "INFO: Unknown signal in IellIxi_internal(sigNo: 0x%x).",
                   signal != nullptr ? signal->sig_no : 0);
    } else if (proxy == nullptr) {
        TE_ERROR("IXI proxy error, no proxy memory for %s!", row->name);
    } else {
        // Traced before it is judged, so a signal that refuse() then turns away still shows up as
        // received.
        if (Te_proxyOn(iexsIxiIf, TE_GROUP_REC_SIG))
            Te_traceRecSig(__FILE__, __LINE__, signal, row->name, teProcObject, iexsIxiIf);
        result = refuse(__func__, *row, proxy, signal);
        if (result == IEXS_IXI_OK) row->take(proxy, signal);
    }
    TE_PROXY_RETURN(iexsIxiIf);
    return result;
}

// Depends on serverPid and not on the state, so primitives also go out while a setup or a
// termination awaits its answer.
uint32_t IexsIxi_ixiService(IexsIxiProxy* proxy, SIGNAL* message) {
    TE_PROXY_ENTER(iexsIxiIf);
    uint32_t result = IEXS_IXI_OK;
    if (proxy == nullptr) {
        TE_ERROR("IXI proxy error, no proxy memory!");
        result = IEXS_IXI_PROXY_ERROR;
    } else if (proxy->serverPid == 0) {
        proxyTrace(IEXS_GROUP_REFUSED, __LINE__,
                   "INFO: The IXI server is not initiated/available.");
        result = IEXS_IXI_NO_SESSION;
    } else if (message == nullptr) {
        TE_ERROR("IXI proxy input error, no message in IexsIxi_ixiService()!");
        result = IEXS_IXI_BAD_SIZE;
    } else {
        // Two lengths are compared: the buffer's real one and the sizeStruct that the client wrote
        // into the header.
        OSBUFSIZE size = sigsize(&message);
        // Stays 0 when the buffer cannot hold a 28-byte header, since the field is then not read;
        // the error below prints that 0.
        uint32_t sizeStruct = 0;
        if (size >= IEXS_IXI_HEADER_SIZE)
            sizeStruct = reinterpret_cast<const IexsIxiHeader*>(message)->sizeStruct;
        // With a 40-byte buffer, sizeStruct 20 ends here because it is below 28, 48 goes to the
        // error branch because it exceeds the buffer, and 32 is sent, leaving the last 8 bytes
        // behind. An 8-byte buffer also goes to the error branch.
        if (size >= IEXS_IXI_HEADER_SIZE && sizeStruct < IEXS_IXI_HEADER_SIZE) {
            proxyTrace(IEXS_GROUP_REFUSED, __LINE__,
                       "INFO: IXI proxy input error, invalid data size %d in IexsIxi_ixiService()!",
                       static_cast<int>(sizeStruct));
            result = IEXS_IXI_BAD_SIZE;
        } else if (size < IEXS_IXI_HEADER_SIZE || sizeStruct > size) {
            TE_ERROR("IXI proxy input error, sizeStruct %u does not fit the message of %u bytes "
                     "in IexsIxi_ixiService()!",
                     sizeStruct, size);
            result = IEXS_IXI_BAD_SIZE;
        } else {
            // Changes the caller's buffer, and must come before the copy: memcpy overwrites the
            // number given to alloc, so the copy would otherwise carry the client's number.
            message->sig_no = IEXS_IXI_SERVER_SIG;
            // Allocated at exactly sizeStruct bytes, so the length the server gets from the buffer
            // agrees with the header.
            SIGNAL* sig = alloc(sizeStruct, IEXS_IXI_SERVER_SIG);
            std::memcpy(sig, message, sizeStruct);
            const auto* header = reinterpret_cast<const IexsIxiHeader*>(sig);
            // Both traces read the header inside sig, so they must come before sendSignal(), which
            // gives the buffer away.
            proxyTrace(IEXS_GROUP_INFO, __LINE__, "Sending IXI service primitive %d to server.",
                       static_cast<int>(header->servPrim));
            proxyTrace(IEXS_GROUP_HEADER, __LINE__,
                       "Send IexsIxiServerSig header:\nsigNo=0x%x, servPrim=%d, sizeStruct=%d, "
                       "servRef=%d, objRef=%d, callRef=%d, clientRef=%d.",
                       header->sigNo, static_cast<int>(header->servPrim),
                       static_cast<int>(header->sizeStruct), static_cast<int>(header->servRef),
                       static_cast<int>(header->objRef), static_cast<int>(header->callRef),
                       static_cast<int>(header->clientRef));
            sendSignal(sig, proxy->serverPid, "IEXS_IXI_SERVER_SIG");
        }
    }
    TE_PROXY_RETURN(iexsIxiIf);
    return result;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// IEXS_IXI_OK when the proxy takes the signal, else IEXS_IXI_NOT_PROXY_SIG with an error trace.
uint32_t refuse(const char* function, const InternalRow& row, IexsIxiProxy* proxy, SIGNAL* signal) {
    PROCESS from = sender(&signal);
    OSBUFSIZE size = sigsize(&signal);
    // The test for 0 stands apart from the comparison, so with no server known nothing passes,
    // whatever pid the sender has. An answer from a server already forgotten is dropped this way.
    if (row.fromServer && (proxy->serverPid == 0 || from != proxy->serverPid)) {
        Te_errorReport(__FILE__, __LINE__, function,
                       "%s from 0x%x, not from the IXI server 0x%x, ignored", row.name, from,
                       proxy->serverPid);
        return IEXS_IXI_NOT_PROXY_SIG;
    }
    // Without this, a second server-up would attach again and send another setup request during a
    // running session.
    if (row.sigNo == IEXS_IXI_SERVER_UP_IND && proxy->state != IEXS_IXI_PROXY_SERVHUNT) {
        Te_errorReport(__FILE__, __LINE__, function,
                       "%s from 0x%x while not hunting for the IXI server, ignored", row.name,
                       from);
        return IEXS_IXI_NOT_PROXY_SIG;
    }
    // A server-up is the answer to the hunt of the server's name: only the process of that
    // name sends it.
    PROCESS named = 0;
    // With no signal to send back, this hunt is a plain lookup that returns 0 and leaves named at
    // 0 when no such process exists. It runs for server-up signals only, as the number is tested
    // first.
    if (row.sigNo == IEXS_IXI_SERVER_UP_IND &&
        (hunt(IEXS_IXI_SERVER_NAME, 0, &named, nullptr) == 0 || from != named)) {
        Te_errorReport(__FILE__, __LINE__, function,
                       "%s from 0x%x, not from the process named %s (0x%x), ignored", row.name,
                       from, IEXS_IXI_SERVER_NAME, named);
        // A sender that has ended may have been the server answering the hunt, which is then
        // used up: the name is hunted again, so the server that runs now or next is found.
        if (get_bid(from) == 0) {
            proxyTrace(IEXS_GROUP_INFO, __LINE__,
                       "The sender has ended: hunting for the IXI server again.");
            // The state stays SERVHUNT and the saved arguments are untouched, so the client's
            // request still goes out once a later server-up is accepted.
            huntServer();
        }
        return IEXS_IXI_NOT_PROXY_SIG;
    }
    // Checked last, so a short signal from the wrong process is reported for its sender.
    // takeTerminateCfm() relies on it to read the word at byte 16.
    if (size < row.size) {
        Te_errorReport(__FILE__, __LINE__, function, "%s of %u bytes, shorter than its %u, ignored",
                       row.name, size, row.size);
        return IEXS_IXI_NOT_PROXY_SIG;
    }
    return IEXS_IXI_OK;
}

// Its server-up comes from the process of the server's name, at once when one runs.
void huntServer() {
    // This buffer is itself the message that comes back when the name is found, which is why it
    // carries the server-up number.
    SIGNAL* up = alloc(sizeof(IexsIxiServerInd), IEXS_IXI_SERVER_UP_IND);
    // A hunt that keeps the buffer sets up to null, so the free below does not touch a signal
    // still in use.
    hunt(IEXS_IXI_SERVER_NAME, 0, nullptr, &up);
    if (up != nullptr) free_buf(&up); // not kept: hunting outside a process
}

void takeServerUp(IexsIxiProxy* proxy, SIGNAL* signal) {
    // The indication carries only its number, so the server's pid is taken from the signal's
    // sender.
    proxy->serverPid = sender(&signal);
    SIGNAL* down = alloc(sizeof(IexsIxiServerInd), IEXS_IXI_SERVER_DOWN_IND);
    // Attached before the request is sent: if the server ends before it answers, the down
    // indication still arrives and takes the proxy out of SERVSETUP.
    proxy->attachRef = attach(&down, proxy->serverPid);
    proxyTrace(IEXS_GROUP_INFO, __LINE__, "Server pid is recived and an attach() is done.");
    sendInitiateReq(proxy, proxy->pvFirstWanted, proxy->pvSecondWanted, proxy->pvThirdWanted,
                    proxy->service, proxy->clientRef);
    setState(proxy, IEXS_IXI_PROXY_SERVSETUP);
    proxyTrace(IEXS_GROUP_INFO, __LINE__, "A IXI server session setup is send.");
}

// Can arrive in any state with a known server, and drops whatever request was pending. No new hunt
// starts; the client has to call IexsIxi_initiateService again.
void takeServerDown(IexsIxiProxy* proxy, SIGNAL*) {
    proxyTrace(IEXS_GROUP_INFO, __LINE__, "The contact to the IXI server is lost.");
    setState(proxy, IEXS_IXI_PROXY_UNAVAILABLE);
    proxy->serverPid = 0;
    // Cleared without a detach, because the attachment is used up once its signal has been
    // delivered.
    proxy->attachRef = 0;
}

// Only the state changes. The selected version and the servRef in the signal are not stored, so
// the client must read them from the signal it still holds.
void takeInitiateCfm(IexsIxiProxy* proxy, SIGNAL*) {
    proxyTrace(IEXS_GROUP_INFO, __LINE__, "A IXI server session setup is confirmed.");
    setState(proxy, IEXS_IXI_PROXY_AVAILABLE);
}

// The server stays known and supervised; only that session was refused.
void takeInitiateRej(IexsIxiProxy* proxy, SIGNAL*) {
    proxyTrace(IEXS_GROUP_INFO, __LINE__, "A IXI server session setup is rejected.");
    setState(proxy, IEXS_IXI_PROXY_AVAILABLE);
}

void takeTerminateCfm(IexsIxiProxy* proxy, SIGNAL* signal) {
    // On 1 the server is forgotten and the next request starts with a hunt. On any other value the
    // server stays attached, and the next request goes to it directly.
    if (reinterpret_cast<const IexsIxiTerminateServiceCfm*>(signal)->allTerminated == 1) {
        forgetServer(proxy);
        proxyTrace(IEXS_GROUP_INFO, __LINE__, "All IXI server sessions are terminated.");
        return;
    }
    setState(proxy, IEXS_IXI_PROXY_AVAILABLE);
    proxyTrace(IEXS_GROUP_INFO, __LINE__, "A IXI server session is terminated.");
}

// Takes the values as arguments because its callers differ: takeServerUp() passes the saved ones,
// IexsIxi_initiateService those of the current call. serverPid must be set before.
void sendInitiateReq(IexsIxiProxy* proxy, uint32_t pvFirstWanted, uint32_t pvSecondWanted,
                     uint32_t pvThirdWanted, uint32_t service, uint32_t clientRef) {
    SIGNAL* sig = alloc(sizeof(IexsIxiInitiateServiceReq), IEXS_IXI_INITIATE_SERVICE_REQ);
    *reinterpret_cast<IexsIxiInitiateServiceReq*>(sig) =
        IexsIxiInitiateServiceReq{IEXS_IXI_INITIATE_SERVICE_REQ,
                                  proxy->signalRevision,
                                  pvFirstWanted,
                                  pvSecondWanted,
                                  pvThirdWanted,
                                  service,
                                  clientRef};
    sendSignal(sig, proxy->serverPid, "IEXS_IXI_INITIATE_SERVICE_REQ");
}

// Detached from the server, which is forgotten.
void forgetServer(IexsIxiProxy* proxy) {
    // Reference 0 means not attached, so there is nothing to undo. After the detach, a server that
    // ends no longer sends this proxy a down indication.
    if (proxy->attachRef != 0) detach(&proxy->attachRef);
    setState(proxy, IEXS_IXI_PROXY_UNAVAILABLE);
    proxy->serverPid = 0;
    proxy->attachRef = 0;
}

void setState(IexsIxiProxy* proxy, uint32_t state) {
    proxy->state = state;
    // The bound keeps a state outside the enum from reading past the table: 4 gives TERMINATING, 5
    // gives "unknown".
    proxyTrace(TE_GROUP_STATE_CHANGE, __LINE__, "IXI proxy state: (%s)",
               state < std::size(stateNames) ? stateNames[state] : "unknown");
}

void sendSignal(SIGNAL* sig, PROCESS to, const char* name) {
    // Read first, because send() hands the buffer to the receiver and clears sig, while the trace
    // after it still needs the number.
    SIGSELECT signo = sig->sig_no;
    send(&sig, to);
    if (Te_proxyOn(iexsIxiIf, TE_GROUP_SEND_SIG))
        Te_traceSendSig(__FILE__, __LINE__, signo, to, name, teProcObject, iexsIxiIf);
}

// The proxy's own traces go to its trace object (gating rule 3).
void proxyTrace(uint32_t group, int line, const char* format, ...) {
    // Leaves before any formatting, so a group that is switched off costs only this test. The line
    // comes from the caller, so the trace points at the event and not at this helper.
    if (!Te_proxyOn(iexsIxiIf, group)) return;
    va_list args;
    va_start(args, format);
    const char* text = Te_vformat(format, args);
    va_end(args);
    Te_trace(group, __FILE__, line, text, teProcObject, iexsIxiIf);
}

} // namespace
