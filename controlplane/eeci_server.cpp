// EECI server (acp34OlvanProc): the availability state of the one EECI service, the published
// phantom process, the protocol-version choice and the set and remove confirmations. Its record
// belongs to the IX module's EECI part; its traces go to ZORV_EECI_SERVER_IF (gating rule 3).
#include "controlplane/eeci_server.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

// Offers one protocol version to one client and answers it with signals. The record starts
// UNAVAILABLE, publishing creates the phantom that clients hunt and makes it PUBLISHED, and a
// matching initiation request makes it AVAILABLE, while a request for other versions leaves it
// PUBLISHED. ZorvEeciServer_internal takes the initiation request alone; the set and remove
// confirmations are sent by direct calls and need AVAILABLE, since only then is clientPid the
// confirmed client. Received signals are read here and not freed.
constexpr uint32_t GROUP_SERVER = 7;
constexpr uint32_t GROUP_PHANTOM = 8;
constexpr OSBUFSIZE SERVER_RECORD_SIZE = sizeof(ZorvEeciServerRecord);

using NameField = std::array<char, ZORV_EECI_NAME_FIELD>;

// Copies at most field.size() - 1 characters, so the zeroed array always ends the text and data()
// works as a C string. A longer name is cut without an error: the longest one below has 45
// characters and needs a field of at least 46.
constexpr NameField nameField(std::string_view name) {
    NameField field{};
    for (size_t i = 0; i < name.size() && i + 1 < field.size(); ++i)
        field[i] = name[i];
    return field;
}

// --- Static tables -------------------------------------------------------------------------
// Indexed by state minus 1.
constexpr NameField stateNames[] = {
    nameField("ZORV_EECI_SERVER_UNAVAILABLE"),
    nameField("ZORV_EECI_SERVER_PUBLISHED"),
    nameField("ZORV_EECI_SERVER_INITIATING"),
    nameField("ZORV_EECI_SERVER_AVAILABLE"),
};
static_assert(std::size(stateNames) == 4);

// Indexed by result.
constexpr NameField resultNames[] = {
    nameField("ZORV_EECI_SERVER_OK"),
    nameField("ZORV_EECI_SERVER_ERROR_UNKNOWN_SIGNAL"),
    nameField("ZORV_EECI_SERVER_ERROR_SERVER_NOT_AVAILABLE"),
    nameField("ZORV_EECI_SERVER_ERROR_SERVER_NOT_UNAVAILABLE"),
};
static_assert(std::size(resultNames) == 4);

void serverTrace(uint32_t group, const char* file, int line, const char* format, ...)
    __attribute__((format(__printf__, 4, 5)));
#define SERVER_TRACE(group, ...) serverTrace((group), __FILE__, __LINE__, __VA_ARGS__)
void changeState(ZorvEeciServerRecord* server, const char* function, uint32_t to);
uint32_t traceResult(uint32_t result);
uint32_t sendConfirmation(ZorvEeciServerRecord* server, SIGSELECT signo);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void ZorvEeciServer_initTrace() {
    Te_registerObject("ZORV_EECI_SERVER_IF", &zorvEeciServerIf);
}

const char* ZorvEeciServer_stateStr(uint32_t state) {
    // The lower bound keeps state 0, used for a null record, from reading ahead of the table.
    return state >= 1 && state <= std::size(stateNames) ? stateNames[state - 1].data()
                                                        : "UNKNOWN_STATE";
}

const char* ZorvEeciServer_resultStr(uint32_t result) {
    // The result is the index itself, without the minus 1 used for states: result 0 gives the
    // first name.
    return result < std::size(resultNames) ? resultNames[result].data() : "UNKNOWN_RESULT";
}

ZorvEeciServerRecord* ZorvEeciServer_initialiseMemory() {
    TE_PROXY_ENTER(zorvEeciServerIf);
    auto* server = reinterpret_cast<ZorvEeciServerRecord*>(alloc(SERVER_RECORD_SIZE, 0));
    // alloc does not clear the buffer, so the fields are set one by one. A field added to the
    // record needs its own line here.
    server->sigNo = 0;
    server->availabilityState = ZORV_EECI_SERVER_UNAVAILABLE;
    server->protocolVersion = ZORV_EECI_SERVER_PV;
    server->clientPid = 0;
    server->phantomPid = 0;
    server->signalRevision = ZORV_EECI_SERVER_SIGNAL_REVISION;
    SERVER_TRACE(GROUP_SERVER, "server_p = 0x%x",
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(server)));
    // Written without changeState, which would read and name an old state that a new buffer does
    // not have.
    SERVER_TRACE(TE_GROUP_STATE_CHANGE,
                 "ZorvEeciServer_initialiseMemory: availabilityState changing from undefined to "
                 "%s (%d)",
                 ZorvEeciServer_stateStr(ZORV_EECI_SERVER_UNAVAILABLE),
                 ZORV_EECI_SERVER_UNAVAILABLE);
    TE_PROXY_RETURN(zorvEeciServerIf);
    return server;
}

uint32_t ZorvEeciServer_publish(ZorvEeciServerRecord* server) {
    TE_PROXY_ENTER(zorvEeciServerIf);
    SERVER_TRACE(GROUP_SERVER, "ZorvEeciServer_publish server_p = 0x%x",
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(server)));
    uint32_t result = ZORV_EECI_SERVER_ERROR_SERVER_NOT_AVAILABLE;
    // A second publish is refused here, before it could create another phantom of the same name
    // and overwrite phantomPid, which is needed later to kill the first.
    if (server != nullptr && server->availabilityState == ZORV_EECI_SERVER_UNAVAILABLE) {
        // Every signal addressed to the phantom goes to the publishing process.
        const OS_REDIR_ENTRY redir[] = {{1, current_process()}};
        // The redirection leads to the calling process, so publish must run in the process that is
        // to handle the requests.
        server->phantomPid =
            create_process(OS_PHANTOM, ZORV_EECI_PHANTOM_NAME, nullptr, 0, 0, 0, 0, redir, 0, 0);
        uint32_t old = server->availabilityState;
        server->availabilityState = ZORV_EECI_SERVER_PUBLISHED;
        SERVER_TRACE(GROUP_SERVER, "ZorvEeciServer_Publish: Phantom process started, PID = 0x%x",
                     server->phantomPid);
        SERVER_TRACE(TE_GROUP_STATE_CHANGE,
                     "ZorvEeciServer_publish: availabilityState changing from %s to %s (%d)",
                     ZorvEeciServer_stateStr(old),
                     ZorvEeciServer_stateStr(ZORV_EECI_SERVER_PUBLISHED),
                     ZORV_EECI_SERVER_PUBLISHED);
        result = ZORV_EECI_SERVER_OK;
    }
    traceResult(result);
    TE_PROXY_RETURN(zorvEeciServerIf);
    return result;
}

uint32_t ZorvEeciServer_internal(ZorvEeciServerRecord* server, SIGNAL* sig) {
    TE_PROXY_ENTER(zorvEeciServerIf);
    SERVER_TRACE(GROUP_SERVER, "ZorvEeciServer_internal server_p = 0x%x",
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(server)));
    uint32_t result = ZORV_EECI_SERVER_ERROR_UNKNOWN_SIGNAL;
    // A null signal or one of another number, a set or remove request included, leaves the
    // unknown-signal result. A null server is passed on and refused in
    // ZorvEeciServer_initiateServiceReq.
    if (sig != nullptr && sig->sig_no == ZORV_EECI_INITIATE_SERVICE_REQ) {
        if (Te_proxyOn(zorvEeciServerIf, TE_GROUP_REC_SIG)) {
            const auto* req = reinterpret_cast<const ZorvEeciInitiateServiceReq*>(sig);
            Te_traceRecSig(__FILE__, __LINE__, sig,
                           Te_format("Signal ZORV_EECI_INITIATE_SERVICE_REQ received with data: "
                                     "signalRevision = %d, pvFirstWanted = %d, pvSecondWanted = "
                                     "%d, pvThirdWanted = %d",
                                     req->signalRevision, req->pvFirstWanted, req->pvSecondWanted,
                                     req->pvThirdWanted),
                           teProcObject, zorvEeciServerIf);
        }
        result = ZorvEeciServer_initiateServiceReq(server, sig);
    }
    traceResult(result);
    TE_PROXY_RETURN(zorvEeciServerIf);
    return result;
}

uint32_t ZorvEeciServer_initiateServiceReq(ZorvEeciServerRecord* server, SIGNAL* sig) {
    TE_PROXY_ENTER(zorvEeciServerIf);
    // sig must be a non-null initiation request, because its fields are read for the trace before
    // the state is tested. ZorvEeciServer_internal checks the pointer and the signal number before
    // it calls.
    const auto* req = reinterpret_cast<const ZorvEeciInitiateServiceReq*>(sig);
    SERVER_TRACE(GROUP_SERVER,
                 "ZorvEeciServer_initiateServiceReq: server_p = 0x%x, signalRevision = %d, "
                 "pvFirstWanted = %d, pvSecondWanted = %d, pvThirdWanted = %d",
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(server)), req->signalRevision,
                 req->pvFirstWanted, req->pvSecondWanted, req->pvThirdWanted);
    // Only PUBLISHED takes a request. One that arrives after a client was confirmed, for example
    // from a client that found the phantom just before it was killed, gets this result and no
    // answering signal.
    if (server == nullptr || server->availabilityState != ZORV_EECI_SERVER_PUBLISHED) {
        uint32_t state = server ? server->availabilityState : 0;
        SERVER_TRACE(GROUP_SERVER,
                     "ZorvEeciServer_initiateServiceReq: Illegal request, state = %s (%d)",
                     ZorvEeciServer_stateStr(state), state);
        TE_PROXY_RETURN(zorvEeciServerIf);
        return ZORV_EECI_SERVER_ERROR_SERVER_NOT_AVAILABLE;
    }
    // INITIATING lasts only within this call: both branches below leave it before the return.
    changeState(server, "ZorvEeciServer_initiateServiceReq", ZORV_EECI_SERVER_INITIATING);
    // Redirection through the phantom keeps the original sender, so this is the client itself. The
    // answer below and the later confirmations go to it.
    server->clientPid = sender(&sig);
    const uint32_t pv = server->protocolVersion;
    // One match is enough and the order of the wishes plays no part, as there is one version to
    // offer. If pv were 1, wishes of 3, 2 and 1 would match on the third, and selectedPV would be
    // 1.
    if (req->pvFirstWanted == pv || req->pvSecondWanted == pv || req->pvThirdWanted == pv) {
        SIGNAL* cfm = alloc(sizeof(ZorvEeciInitiateServiceCfm), ZORV_EECI_INITIATE_SERVICE_CFM);
        auto* body = reinterpret_cast<ZorvEeciInitiateServiceCfm*>(cfm);
        body->signalRevision = server->signalRevision;
        body->selectedPV = pv;
        if (Te_proxyOn(zorvEeciServerIf, TE_GROUP_SEND_SIG))
            Te_traceSendSig(__FILE__, __LINE__, ZORV_EECI_INITIATE_SERVICE_CFM, server->clientPid,
                            Te_format("Signal ZORV_EECI_INITIATE_SERVICE_CFM selectedPV = %d", pv),
                            teProcObject, zorvEeciServerIf);
        // Changed before the send, because a client of higher priority can run as soon as the
        // signal is out.
        changeState(server, "ZorvEeciServer_initiateServiceReq", ZORV_EECI_SERVER_AVAILABLE);
        send(&cfm, server->clientPid);
        // The published name goes: a further client's hunt stays pending.
        SERVER_TRACE(GROUP_PHANTOM, "Killing the phantom process, PID = 0x%x", server->phantomPid);
        // Comes after the confirmation, whose sender gives the client the server's own PID, so the
        // phantom is no longer needed. Clearing phantomPid keeps the PID of a dead process out of
        // the record.
        kill_proc(server->phantomPid);
        server->phantomPid = 0;
    } else {
        SIGNAL* sus = alloc(sizeof(ZorvEeciInitiateServiceSus), ZORV_EECI_INITIATE_SERVICE_SUS);
        auto* body = reinterpret_cast<ZorvEeciInitiateServiceSus*>(sus);
        body->signalRevision = server->signalRevision;
        body->highestAvailablePV = pv;
        SERVER_TRACE(GROUP_SERVER,
                     "ZorvEeciServer_initiateServiceReq: Protocol version not available. Highest "
                     "Protocol Version = %d",
                     pv);
        if (Te_proxyOn(zorvEeciServerIf, TE_GROUP_SEND_SIG))
            Te_traceSendSig(
                __FILE__, __LINE__, ZORV_EECI_INITIATE_SERVICE_SUS, server->clientPid,
                Te_format("Signal ZORV_EECI_INITIATE_SERVICE_SUS highestAvailablePV = %d", pv),
                teProcObject, zorvEeciServerIf);
        // Back to PUBLISHED with the phantom kept, so this or another client can ask again with
        // other versions. clientPid names the refused client until the next accepted request
        // overwrites it.
        changeState(server, "ZorvEeciServer_initiateServiceReq", ZORV_EECI_SERVER_PUBLISHED);
        send(&sus, server->clientPid);
    }
    TE_PROXY_RETURN(zorvEeciServerIf);
    // Also the result after a suspension: it says that the request was answered, not that the
    // service is up.
    return ZORV_EECI_SERVER_OK;
}

uint32_t Zorv_EeciSetMacTabEntryCfm(ZorvEeciServerRecord* server) {
    TE_PROXY_ENTER(zorvEeciServerIf);
    SERVER_TRACE(GROUP_SERVER, "Zorv_EeciSetMacTabEntryCfm");
    uint32_t result = sendConfirmation(server, ZORV_EECI_SETMACTABENTRY_CFM);
    TE_PROXY_RETURN(zorvEeciServerIf);
    return result;
}

uint32_t Zorv_EeciRemMacTabEntryCfm(ZorvEeciServerRecord* server) {
    TE_PROXY_ENTER(zorvEeciServerIf);
    SERVER_TRACE(GROUP_SERVER, "Zorv_EeciRemMacTabEntryCfm");
    uint32_t result = sendConfirmation(server, ZORV_EECI_REMMACTABENTRY_CFM);
    TE_PROXY_RETURN(zorvEeciServerIf);
    return result;
}

uint32_t ZorvEeciServer_getAvailState(ZorvEeciServerRecord* server, uint32_t* state) {
    SERVER_TRACE(GROUP_SERVER, "ENTER: ZorvEeciServer_getAvailState server_p = 0x%x",
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(server)));
    uint32_t result = ZORV_EECI_SERVER_ERROR_SERVER_NOT_AVAILABLE;
    uint32_t value = server ? server->availabilityState : 0;
    // A null server gives 0 and fails the range test. The caller's variable is written only
    // together with OK, so the result must be tested before the state is used.
    if (value >= ZORV_EECI_SERVER_UNAVAILABLE && value <= ZORV_EECI_SERVER_AVAILABLE &&
        state != nullptr) {
        *state = value;
        SERVER_TRACE(GROUP_SERVER, "ZORV EECI Server Availability State = %s (%d)",
                     ZorvEeciServer_stateStr(value), value);
        result = ZORV_EECI_SERVER_OK;
    }
    SERVER_TRACE(GROUP_SERVER, "RETURN: ZorvEeciServer_getAvailState, result = %s (%d)",
                 ZorvEeciServer_resultStr(result), result);
    return result;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void serverTrace(uint32_t group, const char* file, int line, const char* format, ...) {
    // Tested first, so that a group that is off costs no formatting.
    if (!Te_proxyOn(zorvEeciServerIf, group)) return;
    va_list args;
    va_start(args, format);
    const char* text = Te_vformat(format, args);
    va_end(args);
    Te_trace(group, file, line, text, teProcObject, zorvEeciServerIf);
}

// The caller's name is passed in because the file and line of this trace are those of the helper.
// The old state is read before the store, as the trace names both.
void changeState(ZorvEeciServerRecord* server, const char* function, uint32_t to) {
    uint32_t from = server->availabilityState;
    server->availabilityState = to;
    SERVER_TRACE(TE_GROUP_STATE_CHANGE, "%s: availabilityState changing from %s to %s (%d)",
                 function, ZorvEeciServer_stateStr(from), ZorvEeciServer_stateStr(to), to);
}

uint32_t traceResult(uint32_t result) {
    SERVER_TRACE(GROUP_SERVER, "ZORV EECI Server result = %s (%d)",
                 ZorvEeciServer_resultStr(result), result);
    return result;
}

uint32_t sendConfirmation(ZorvEeciServerRecord* server, SIGSELECT signo) {
    // The state test guards the destination: clientPid is 0 before the first request and can name
    // a refused client after a suspension.
    if (server == nullptr || server->availabilityState != ZORV_EECI_SERVER_AVAILABLE)
        return ZORV_EECI_SERVER_ERROR_SERVER_NOT_AVAILABLE;
    // Only the signal number is set here. It tells a set from a remove, and nothing written here
    // names the entry that is confirmed.
    SIGNAL* cfm = alloc(ZORV_EECI_MACTABENTRY_CFM_SIZE, signo);
    send(&cfm, server->clientPid);
    return ZORV_EECI_SERVER_OK;
}

} // namespace
