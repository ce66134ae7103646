// Test-management (TEMI) client proxy: the state machine of one client per proxy memory and the
// senders of the client's signals to quorl_temi_service_proc. Runs in the caller's process
// (acp34OlvanProc; a fault indication may come from the hardware-supervision process); owns the
// server's hunted pid and the load-module identity text. Server signals are taken only from the
// hunted server, only when long enough for their layout and only in the state that expects them.
#include "frame/quorl_temi_proxy.h"
#include "frame/te_handlers.h"

#include <iterator>
#include <span>

#include "platform/ose/ose.h"

namespace {

// --- Constants and structures --------------------------------------------------------------
constexpr uint32_t TEMI_GROUP_INFO = 9;

// A signal the server sends to the client and the bytes its layout needs.
struct ServerSignalRow {
    // This is the key QuorlTemi_isServerSignal looks up; a number without a row here is never
    // accepted as a server signal.
    SIGSELECT sigNo;
    const char* name;
    // This is a lower bound, not an exact length: a longer signal is accepted, a shorter one is
    // refused before a field is read.
    OSBUFSIZE size;
};

// A signal that QuorlTemi_internal takes in one state.
struct TransitionRow {
    // The state and the signal number together form the key; a row applies only when both match.
    uint32_t state;
    SIGSELECT sigNo;
    uint32_t next;
    bool takesServerPid; // the memory's server becomes the signal's sender
};

// --- Static tables -------------------------------------------------------------------------
constexpr ServerSignalRow serverSignalRows[] = {
    {QUORL_TEMI_INITIATE_SERVICE_CFM, "QUORL_TEMI_INITIATE_SERVICE_CFM",
     sizeof(QuorlTemiInitiateServiceCfm)},
    {QUORL_TEMI_INITIATE_SERVICE_REJ, "QUORL_TEMI_INITIATE_SERVICE_REJ",
     sizeof(QuorlTemiInitiateServiceRej)},
    {QUORL_TEMI_TERMINATE_SERVICE_CFM, "QUORL_TEMI_TERMINATE_SERVICE_CFM",
     sizeof(QuorlTemiTerminateServiceCfm)},
    {QUORL_TEMI_DO_TEST_IND, "QUORL_TEMI_DO_TEST_IND", sizeof(QuorlTemiDoTestInd)},
    {QUORL_TEMI_TEST_RESULT_RSP, "QUORL_TEMI_TEST_RESULT_RSP", sizeof(QuorlTemiTestResultRsp)},
};
// The count is pinned so that a row cannot be added or dropped without a deliberate change here.
static_assert(std::size(serverSignalRows) == 5);

// A pair that is not listed is an illegal action. QUORL_TEMI_DO_TEST_IND and
// QUORL_TEMI_TEST_RESULT_RSP are valid server signals but have no row, so QuorlTemi_internal
// answers 3 for them in every state. Likewise a terminate confirmation in Initiating is refused,
// because only Terminating expects it.
constexpr TransitionRow transitionRows[] = {
    {QUORL_TEMI_INITIATING, QUORL_TEMI_INITIATE_SERVICE_CFM, QUORL_TEMI_AVAILABLE, true},
    {QUORL_TEMI_INITIATING, QUORL_TEMI_INITIATE_SERVICE_REJ, QUORL_TEMI_UNAVAILABLE, false},
    {QUORL_TEMI_TERMINATING, QUORL_TEMI_TERMINATE_SERVICE_CFM, QUORL_TEMI_UNAVAILABLE, false},
};
static_assert(std::size(transitionRows) == 3);

// Indexed directly by the state value, so the order must follow QuorlTemiState; the assertion
// below checks the length (3 + 1 = 4) but not the order.
constexpr const char* stateNames[] = {"Unavailable", "Initiating", "Available", "Terminating"};
static_assert(std::size(stateNames) == QUORL_TEMI_TERMINATING + 1);

// --- Module state --------------------------------------------------------------------------
PROCESS quorlTemiServerPid = 0;
// Shared by all proxy memories and rewritten at each initiation. The extra byte holds the NUL
// after a full 24-character identity.
char quorlTemiLmIdentity[QUORL_TEMI_IDENTITY_MAX + 1];

uint32_t checkMemory(const QuorlTemiMemory* memory, const char* function);
uint32_t checkAvailable(const QuorlTemiMemory* memory, const char* function);
uint32_t sendDoTestRsp(const char* function, QuorlTemiMemory* memory, uint32_t TestNumber,
                       const char* eqResourceName, uint32_t number6, uint32_t clientId,
                       const char* text1, uint32_t number1, const char* text2, uint32_t number2,
                       uint32_t number3, uint32_t number4, const char* text3, uint32_t number5);
uint32_t sendTestResultInd(const char* function, QuorlTemiMemory* memory, uint32_t TestNumber,
                           const char* eqResourceName, uint32_t clientId, uint32_t number7,
                           uint32_t number1, const char* text1, uint32_t number2, const char* text2,
                           uint32_t number3, uint32_t number4, uint32_t number5, const char* text3,
                           uint32_t number6);
void setState(QuorlTemiMemory* memory, uint32_t state);
void readIdentity();
SIGNAL* newSignal(OSBUFSIZE size, SIGSELECT signo);
void sendSignal(SIGNAL* sig, PROCESS to, const char* name);
void copyText(std::span<char> field, const char* text);
void moduleTrace(uint32_t group, int line, const char* text);
uint32_t illegalAction(int line);

} // namespace

// --- Functions others call -----------------------------------------------------------------
QuorlTemiMemory* QuorlTemi_initiateMemory() {
    // Each TE_PROXY_ENTER is paired with one TE_PROXY_RETURN, which is why the functions using
    // them carry a result variable to a single exit instead of returning early.
    TE_PROXY_ENTER(quorlTemiIf);
    // The block comes from malloc and must go back through QuorlTemi_freeMemory, which uses free.
    // When the heap is exhausted the caller gets NULL without a trace or an error report.
    auto* memory = static_cast<QuorlTemiMemory*>(malloc(sizeof(QuorlTemiMemory)));
    if (memory != nullptr) {
        moduleTrace(TEMI_GROUP_INFO, __LINE__, "New element created");
        *memory = QuorlTemiMemory{QUORL_TEMI_MAGIC, QUORL_TEMI_UNAVAILABLE, 0, 0};
        moduleTrace(TEMI_GROUP_INFO, __LINE__, "Internal memory initiated");
    }
    TE_PROXY_RETURN(quorlTemiIf);
    return memory;
}

uint32_t QuorlTemi_isValidMemory(const QuorlTemiMemory* memory) {
    // The NULL test must come first, since the magic is read through the pointer. A pointer that
    // is not NULL must therefore refer to readable memory.
    return memory != nullptr && memory->magic == QUORL_TEMI_MAGIC ? 1 : 0;
}

uint32_t QuorlTemi_freeMemory(QuorlTemiMemory** memory) {
    TE_PROXY_ENTER(quorlTemiIf);
    // A NULL argument is folded into the NULL memory case, so both end in the same error report
    // and QUORL_TEMI_BAD_MEMORY.
    uint32_t result = checkMemory(memory != nullptr ? *memory : nullptr, __func__);
    // The state is read only after the memory passed its check. A client in Available has to call
    // QuorlTemi_terminateService and feed the confirmation to QuorlTemi_internal before it can
    // release its memory.
    if (result == QUORL_TEMI_OK && (*memory)->state != QUORL_TEMI_UNAVAILABLE)
        result = illegalAction(__LINE__);
    // The magic has to be cleared while the block is still owned. Setting the caller's pointer to
    // NULL makes a second call with the same variable return QUORL_TEMI_BAD_MEMORY instead of
    // freeing twice.
    if (result == QUORL_TEMI_OK) {
        (*memory)->magic = 0;
        free(*memory);
        *memory = nullptr;
        moduleTrace(TE_GROUP_STATE_CHANGE, __LINE__, "Interface terminated");
    }
    TE_PROXY_RETURN(quorlTemiIf);
    return result;
}

uint32_t QuorlTemi_initiateService(QuorlTemiMemory* memory, uint32_t pvFirstWanted,
                                   uint32_t pvSecondWanted, uint32_t pvThirdWanted,
                                   const char* clientName, uint32_t clientParam) {
    TE_PROXY_ENTER(quorlTemiIf);
    uint32_t result = checkMemory(memory, __func__);
    // The hunt runs only while no pid is known; once it succeeds, later initiations from any
    // memory reuse the pid. The hunt comes before the state check, so it can store the pid even if
    // the action is then refused.
    if (result == QUORL_TEMI_OK && quorlTemiServerPid == 0 &&
        hunt(QUORL_TEMI_SERVER_NAME, 0, &quorlTemiServerPid, nullptr) == 0) {
        // Whatever hunt left in the variable is discarded, because 0 is what makes the next
        // initiation hunt again and what makes QuorlTemi_isServerSignal refuse signals.
        quorlTemiServerPid = 0;
        TE_ERROR("Server not found");
        result = QUORL_TEMI_NO_SERVER;
    }
    if (result == QUORL_TEMI_OK && memory->state != QUORL_TEMI_UNAVAILABLE)
        result = illegalAction(__LINE__);
    if (result == QUORL_TEMI_OK) {
        // The state changes before the request leaves, so the answer finds the memory in
        // Initiating, the only state with rows for the confirmation and the rejection.
        setState(memory, QUORL_TEMI_INITIATING);
        // QuorlTemi_testResultInd later compares this value with 1 to decide whether a result may
        // be sent.
        memory->protocolVersion = pvFirstWanted;
        // Must run before the identity is copied into the request below, as it refreshes the
        // shared text that copyText reads.
        readIdentity();
        SIGNAL* sig =
            newSignal(sizeof(QuorlTemiInitiateServiceReq), QUORL_TEMI_INITIATE_SERVICE_REQ);
        // The signal buffer is viewed through its layout struct; the offset and size assertions in
        // the header keep that layout fixed for both ends.
        auto* req = reinterpret_cast<QuorlTemiInitiateServiceReq*>(sig);
        req->signalRevision = QUORL_TEMI_SIGNAL_REVISION;
        req->pvFirstWanted = pvFirstWanted;
        req->pvSecondWanted = pvSecondWanted;
        req->pvThirdWanted = pvThirdWanted;
        copyText(req->clientName, clientName);
        req->clientParam = clientParam;
        copyText(req->lmIdentity, quorlTemiLmIdentity);
        // The hunted pid is used here because memory->serverPid is not filled in until the
        // confirmation arrives.
        sendSignal(sig, quorlTemiServerPid, "QUORL_TEMI_INITIATE_SERVICE_REQ");
        moduleTrace(TEMI_GROUP_INFO, __LINE__, "Interface created");
    }
    TE_PROXY_RETURN(quorlTemiIf);
    return result;
}

uint32_t QuorlTemi_internal(QuorlTemiMemory* memory, SIGNAL* signal) {
    TE_PROXY_ENTER(quorlTemiIf);
    uint32_t result = checkMemory(memory, __func__);
    // The sender and length checks come before the table search, so a refused signal can neither
    // move the state nor replace the server pid.
    if (result == QUORL_TEMI_OK && (signal == nullptr || QuorlTemi_isServerSignal(signal) == 0))
        result = illegalAction(__LINE__);
    const TransitionRow* taken = nullptr;
    if (result == QUORL_TEMI_OK) {
        // The loop needs no break, since each pair of state and signal number occurs in one row at
        // most. For example, Initiating with QUORL_TEMI_INITIATE_SERVICE_CFM selects the first row
        // and leads to Available.
        for (const TransitionRow& row : transitionRows)
            if (row.state == memory->state && row.sigNo == signal->sig_no) taken = &row;
        if (taken == nullptr) result = illegalAction(__LINE__);
    }
    // A row is found only when all earlier checks passed, so this test alone guards the change of
    // the memory.
    if (taken != nullptr) {
        // The sender has already been matched with the hunted server, so this stores that same
        // pid. The senders and the terminate request address it from now on.
        if (taken->takesServerPid) memory->serverPid = sender(&signal);
        setState(memory, taken->next);
    }
    TE_PROXY_RETURN(quorlTemiIf);
    return result;
}

uint32_t QuorlTemi_terminateService(QuorlTemiMemory* memory, const char* clientName,
                                    uint32_t clientParam) {
    TE_PROXY_ENTER(quorlTemiIf);
    uint32_t result = checkAvailable(memory, __func__);
    if (result == QUORL_TEMI_OK) {
        // Leaving Available first closes the memory to the senders, which then return 3. Only the
        // server's terminate confirmation leads on from Terminating, back to Unavailable.
        setState(memory, QUORL_TEMI_TERMINATING);
        SIGNAL* sig =
            newSignal(sizeof(QuorlTemiTerminateServiceReq), QUORL_TEMI_TERMINATE_SERVICE_REQ);
        auto* req = reinterpret_cast<QuorlTemiTerminateServiceReq*>(sig);
        copyText(req->clientName, clientName);
        req->clientParam = clientParam;
        sendSignal(sig, memory->serverPid, "QUORL_TEMI_TERMINATE_SERVICE_REQ");
    }
    TE_PROXY_RETURN(quorlTemiIf);
    return result;
}

// Only inspects the signal: the buffer is neither freed nor kept, so it stays with the caller
// whatever the result.
uint32_t QuorlTemi_isServerSignal(SIGNAL* signal) {
    if (signal == nullptr) return 0;
    const ServerSignalRow* row = nullptr;
    for (const ServerSignalRow& r : serverSignalRows)
        if (r.sigNo == signal->sig_no) row = &r;
    // A number outside the table is no error, only not one of ours, so it is turned down without a
    // report. The two refusals below do report.
    if (row == nullptr) return 0;
    PROCESS from = sender(&signal);
    OSBUFSIZE size = sigsize(&signal);
    // While no server has been hunted the pid is 0 and every signal is refused, whoever sent it.
    if (quorlTemiServerPid == 0 || from != quorlTemiServerPid) {
        TE_ERROR("%s from 0x%x, not from the test-management server 0x%x, ignored", row->name, from,
                 quorlTemiServerPid);
        return 0;
    }
    // For example, QUORL_TEMI_DO_TEST_IND needs 8 bytes: one of 4 bytes, holding just the number,
    // is refused, while one of 12 bytes passes.
    if (size < row->size) {
        TE_ERROR("%s of %u bytes, shorter than its %u, ignored", row->name, size, row->size);
        return 0;
    }
    return 1;
}

uint32_t QuorlTemi_doTestRsp(QuorlTemiMemory* memory, uint32_t TestNumber,
                             const char* eqResourceName, uint32_t clientId, const char* text1,
                             uint32_t number1, const char* text2, uint32_t number2,
                             uint32_t number3, uint32_t number4, const char* text3,
                             uint32_t number5) {
    TE_PROXY_ENTER(quorlTemiIf);
    // The literal 0 stands in the place of number6, before clientId. Both are uint32_t, so the
    // compiler would not notice if they were swapped.
    uint32_t result =
        sendDoTestRsp(__func__, memory, TestNumber, eqResourceName, 0, clientId, text1, number1,
                      text2, number2, number3, number4, text3, number5);
    TE_PROXY_RETURN(quorlTemiIf);
    return result;
}

uint32_t QuorlTemi3_doTestRsp(QuorlTemiMemory* memory, uint32_t TestNumber,
                              const char* eqResourceName, uint32_t number6, uint32_t clientId,
                              const char* text1, uint32_t number1, const char* text2,
                              uint32_t number2, uint32_t number3, uint32_t number4,
                              const char* text3, uint32_t number5) {
    TE_PROXY_ENTER(quorlTemiIf);
    // Passing __func__ makes an error report name this entry point rather than the shared sender.
    uint32_t result =
        sendDoTestRsp(__func__, memory, TestNumber, eqResourceName, number6, clientId, text1,
                      number1, text2, number2, number3, number4, text3, number5);
    TE_PROXY_RETURN(quorlTemiIf);
    return result;
}

uint32_t QuorlTemi_testResultInd(QuorlTemiMemory* memory, uint32_t TestNumber,
                                 const char* eqResourceName, uint32_t clientId, uint32_t number1,
                                 const char* text1, uint32_t number2, const char* text2,
                                 uint32_t number3, uint32_t number4, uint32_t number5,
                                 const char* text3, uint32_t number6) {
    TE_PROXY_ENTER(quorlTemiIf);
    uint32_t result = checkMemory(memory, __func__);
    // This check precedes the one for Available, so a fresh memory (version 0, Unavailable) with
    // number2 and number6 both 3 gives 5, not 3. With number2 = 3 and number6 = 2 the version does
    // not matter and the call goes on.
    if (result == QUORL_TEMI_OK && number2 == 3 && number6 == 3 && memory->protocolVersion <= 1)
        result = QUORL_TEMI_VERSION_TOO_LOW;
    if (result == QUORL_TEMI_OK)
        result =
            QuorlTemi2_testResultInd(memory, TestNumber, eqResourceName, clientId, number1, text1,
                                     number2, text2, number3, number4, number5, text3, number6);
    TE_PROXY_RETURN(quorlTemiIf);
    return result;
}

uint32_t QuorlTemi2_testResultInd(QuorlTemiMemory* memory, uint32_t TestNumber,
                                  const char* eqResourceName, uint32_t clientId, uint32_t number1,
                                  const char* text1, uint32_t number2, const char* text2,
                                  uint32_t number3, uint32_t number4, uint32_t number5,
                                  const char* text3, uint32_t number6) {
    TE_PROXY_ENTER(quorlTemiIf);
    // Here the literal 0 fills number7, which follows clientId in this sender, whereas
    // sendDoTestRsp takes its extra number before clientId.
    uint32_t result =
        sendTestResultInd(__func__, memory, TestNumber, eqResourceName, clientId, 0, number1, text1,
                          number2, text2, number3, number4, number5, text3, number6);
    TE_PROXY_RETURN(quorlTemiIf);
    return result;
}

uint32_t QuorlTemi3_testResultInd(QuorlTemiMemory* memory, uint32_t TestNumber,
                                  const char* eqResourceName, uint32_t clientId, uint32_t number7,
                                  uint32_t number1, const char* text1, uint32_t number2,
                                  const char* text2, uint32_t number3, uint32_t number4,
                                  uint32_t number5, const char* text3, uint32_t number6) {
    TE_PROXY_ENTER(quorlTemiIf);
    uint32_t result =
        sendTestResultInd(__func__, memory, TestNumber, eqResourceName, clientId, number7, number1,
                          text1, number2, text2, number3, number4, number5, text3, number6);
    TE_PROXY_RETURN(quorlTemiIf);
    return result;
}

void QuorlTemi_initTrace() {
    Te_registerObject(QUORL_TEMI_TRACE_NAME, &quorlTemiIf);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

uint32_t checkMemory(const QuorlTemiMemory* memory, const char* function) {
    if (QuorlTemi_isValidMemory(memory) != 0) return QUORL_TEMI_OK;
    // The file and line are always those of this helper; the function name is what tells which
    // operation was called with the bad memory.
    Te_errorReport(__FILE__, __LINE__, function, "Incorrect internal memory");
    return QUORL_TEMI_BAD_MEMORY;
}

uint32_t checkAvailable(const QuorlTemiMemory* memory, const char* function) {
    uint32_t result = checkMemory(memory, function);
    // The state is read only once the memory is known to be valid, so a bad memory gives 1 and
    // never 3. The traced line is the one in this helper, not the caller's.
    if (result == QUORL_TEMI_OK && memory->state != QUORL_TEMI_AVAILABLE)
        result = illegalAction(__LINE__);
    return result;
}

uint32_t sendDoTestRsp(const char* function, QuorlTemiMemory* memory, uint32_t TestNumber,
                       const char* eqResourceName, uint32_t number6, uint32_t clientId,
                       const char* text1, uint32_t number1, const char* text2, uint32_t number2,
                       uint32_t number3, uint32_t number4, const char* text3, uint32_t number5) {
    // Nothing is allocated until this check passes, so a refused call has no signal buffer to
    // release.
    uint32_t result = checkAvailable(memory, function);
    if (result == QUORL_TEMI_OK) {
        SIGNAL* sig = newSignal(sizeof(QuorlTemiDoTestRsp), QUORL_TEMI_DO_TEST_RSP);
        auto* rsp = reinterpret_cast<QuorlTemiDoTestRsp*>(sig);
        rsp->TestNumber = TestNumber;
        copyText(rsp->eqResourceName, eqResourceName);
        rsp->clientId = clientId;
        copyText(rsp->text1, text1);
        rsp->number1 = number1;
        copyText(rsp->text2, text2);
        rsp->number2 = number2;
        rsp->number3 = number3;
        rsp->number4 = number4;
        copyText(rsp->text3, text3);
        rsp->number5 = number5;
        // number6 comes before clientId in the arguments but is the last word of the signal.
        rsp->number6 = number6;
        sendSignal(sig, memory->serverPid, "QUORL_TEMI_DO_TEST_RSP");
    }
    return result;
}

uint32_t sendTestResultInd(const char* function, QuorlTemiMemory* memory, uint32_t TestNumber,
                           const char* eqResourceName, uint32_t clientId, uint32_t number7,
                           uint32_t number1, const char* text1, uint32_t number2, const char* text2,
                           uint32_t number3, uint32_t number4, uint32_t number5, const char* text3,
                           uint32_t number6) {
    // As in sendDoTestRsp, the check comes before the allocation; the caller's function name is
    // passed on for the error report.
    uint32_t result = checkAvailable(memory, function);
    if (result == QUORL_TEMI_OK) {
        SIGNAL* sig = newSignal(sizeof(QuorlTemiTestResultInd), QUORL_TEMI_TEST_RESULT_IND);
        auto* ind = reinterpret_cast<QuorlTemiTestResultInd*>(sig);
        ind->TestNumber = TestNumber;
        copyText(ind->eqResourceName, eqResourceName);
        ind->clientId = clientId;
        ind->number1 = number1;
        copyText(ind->text1, text1);
        ind->number2 = number2;
        copyText(ind->text2, text2);
        ind->number3 = number3;
        ind->number4 = number4;
        ind->number5 = number5;
        copyText(ind->text3, text3);
        ind->number6 = number6;
        // number7 follows clientId in the arguments but is the last word of the signal, after
        // number6.
        ind->number7 = number7;
        sendSignal(sig, memory->serverPid, "QUORL_TEMI_TEST_RESULT_IND");
    }
    return result;
}

void setState(QuorlTemiMemory* memory, uint32_t state) {
    memory->state = state;
    // The state is used as an index without a check, so callers must pass a QuorlTemiState value,
    // 0 to 3.
    moduleTrace(TE_GROUP_STATE_CHANGE, __LINE__, stateNames[state]);
}

// The identity from the caller's block, at most QUORL_TEMI_IDENTITY_MAX characters; empty
// without the variable.
void readIdentity() {
    // Clearing all 25 bytes first keeps the tail of a longer earlier identity from surviving
    // behind a shorter one, and provides the NUL.
    std::memset(quorlTemiLmIdentity, 0, sizeof quorlTemiLmIdentity);
    char* value = get_env(get_bid(current_process()), QUORL_TEMI_LM_IDENTITY_ENV);
    if (value == nullptr) return;
    // A value of 30 characters is cut to its first 24; the 25th byte keeps the 0 from the memset.
    std::memcpy(quorlTemiLmIdentity, value, strnlen(value, QUORL_TEMI_IDENTITY_MAX));
    // get_env hands over an OSE buffer that the caller must return with free_buf, which takes the
    // address of a SIGNAL pointer, hence the cast and the local variable.
    SIGNAL* buffer = reinterpret_cast<SIGNAL*>(value);
    free_buf(&buffer);
}

// A signal with every byte after its number cleared, so text fields are NUL-padded.
SIGNAL* newSignal(OSBUFSIZE size, SIGSELECT signo) {
    SIGNAL* sig = alloc(size, signo);
    // The clearing starts behind the signal number that alloc has just stored. The size must be at
    // least that of SIGSELECT, or the unsigned subtraction would wrap; for the 68-byte initiate
    // request 64 bytes are cleared.
    std::memset(reinterpret_cast<char*>(sig) + sizeof(SIGSELECT), 0, size - sizeof(SIGSELECT));
    return sig;
}

void sendSignal(SIGNAL* sig, PROCESS to, const char* name) {
    // The number is saved first because send takes over the buffer and clears the pointer, so the
    // trace below can no longer read it from the signal.
    SIGSELECT signo = sig->sig_no;
    send(&sig, to);
    if (Te_proxyOn(quorlTemiIf, TE_GROUP_SEND_SIG))
        Te_traceSendSig(__FILE__, __LINE__, signo, to, name, teProcObject, quorlTemiIf);
}

// The field takes at most its size less one character of text and a NUL; NULL leaves it empty.
void copyText(std::span<char> field, const char* text) {
    std::fill(field.begin(), field.end(), '\0');
    // For a 16-byte field at most 15 characters are copied, and the fill above leaves the last
    // byte as NUL. The field must not be empty, since size() - 1 would wrap.
    if (text != nullptr) std::memcpy(field.data(), text, strnlen(text, field.size() - 1));
}

// The proxy's module traces go to its own trace object.
void moduleTrace(uint32_t group, int line, const char* text) {
    // The group is tested first so that Te_trace is called only when that group is switched on for
    // the proxy.
    if (Te_proxyOn(quorlTemiIf, group))
        Te_trace(group, __FILE__, line, text, teProcObject, quorlTemiIf);
}

// The caller passes its own __LINE__, so the trace points to the check that refused the action.
// The function only traces and returns the code; it changes no state.
uint32_t illegalAction(int line) {
    moduleTrace(TEMI_GROUP_INFO, line, "Illegal action");
    return QUORL_TEMI_ILLEGAL_ACTION;
}

} // namespace
