// Memory-service (MSI) client proxy: initiation, the thirteen request senders with their state
// and protocol-version gates, and the interpretation of the initiation answers. Runs in the
// calling process (acp34OlvanProc); keeps no state of its own beyond the caller's proxy memory.
// An answer is taken only from the server the initiation went to, only when it is long enough
// for what is read of it, and only in the state that waits for it.
#include "frame/quorl_msi.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

#include <iterator>

// --- Constants and structures --------------------------------------------------------------

enum class MsiRequest : size_t {
    // The enumerators count up from 0 and index requestRows directly. A new request needs its
    // enumerator and its row at the same position.
    SMemAlloc,
    PoolHeapAlloc,
    SMemDmaAlloc,
    GetMemSize,
    GetMemSize2,
    SMemResidentAlloc,
    SMemResidentCalloc,
    SMemWrite,
    SMemFree,
    HeapUsage,
    SMasAlloc,
    SMasCalloc,
    ShareRegion,
};

// One request: its signal and the protocol versions that refuse it (refusedLow to refusedHigh;
// an empty range when low is above high).
struct MsiRequestRow {
    // Read only by the compile-time check below the table, which compares it with the position of
    // the row.
    MsiRequest request;
    SIGSELECT sigNo;
    const char* name;
    // Size of the whole signal including its number. It is what alloc is given, and the request
    // template checks it against the layout type.
    OSBUFSIZE size;
    // Both bounds are inclusive. With 1 and 4, versions 1 to 4 are refused while 0 and 5 upwards
    // pass; with 1 and 0 no version can match, so none is refused.
    uint32_t refusedLow;
    uint32_t refusedHigh;
};

// One answer that Quorl_Msi_internal interprets.
struct MsiAnswerRow {
    SIGSELECT sigNo;
    const char* name;
    OSBUFSIZE minSize;    // shorter answers are not read
    uint32_t waitedState; // the state in which the answer is expected
    // Called from Quorl_Msi_internal after the sender, size and state tests, so a handler may cast
    // the signal to its layout without checking again.
    uint32_t (*take)(QuorlMsiProxy* proxy, const SIGNAL* signal);
};

// Declared ahead because answerRows stores the addresses of these handlers.
static uint32_t takeInitiateCfm(QuorlMsiProxy* proxy, const SIGNAL* signal);
static uint32_t takeInitiateRej(QuorlMsiProxy* proxy, const SIGNAL* signal);
static uint32_t takePoolHeapCfm(QuorlMsiProxy* proxy, const SIGNAL* signal);
static uint32_t takePoolHeapRej(QuorlMsiProxy* proxy, const SIGNAL* signal);

// --- Static tables -------------------------------------------------------------------------

static constexpr MsiRequestRow requestRows[] = {
    {MsiRequest::SMemAlloc, QUORL_MSI_S_MEM_ALLOC, "QUORL_MSI_S_MEM_ALLOC", 28, 1, 0},
    {MsiRequest::PoolHeapAlloc, QUORL_MSI_POOL_HEAP_ALLOC, "QUORL_MSI_POOL_HEAP_ALLOC", 16, 1, 0},
    {MsiRequest::SMemDmaAlloc, QUORL_MSI_S_MEM_DMA_ALLOC, "QUORL_MSI_S_MEM_DMA_ALLOC", 36, 1, 1},
    {MsiRequest::GetMemSize, QUORL_MSI_S_MEM_SIZE_REQ, "QUORL_MSI_S_MEM_SIZE_REQ", 8, 1, 1},
    {MsiRequest::GetMemSize2, QUORL_MSI2_S_MEM_SIZE_REQ, "QUORL_MSI2_S_MEM_SIZE_REQ", 8, 1, 4},
    {MsiRequest::SMemResidentAlloc, QUORL_MSI_S_MEM_RESIDENT_ALLOC,
     "QUORL_MSI_S_MEM_RESIDENT_ALLOC", 40, 1, 2},
    {MsiRequest::SMemResidentCalloc, QUORL_MSI_S_MEM_RESIDENT_CALLOC,
     "QUORL_MSI_S_MEM_RESIDENT_CALLOC", 40, 1, 2},
    {MsiRequest::SMemWrite, QUORL_MSI_S_MEM_WRITE, "QUORL_MSI_S_MEM_WRITE", 48, 1, 2},
    {MsiRequest::SMemFree, QUORL_MSI_S_MEM_FREE, "QUORL_MSI_S_MEM_FREE", 24, 1, 2},
    {MsiRequest::HeapUsage, QUORL_MSI_HEAP_USAGE_REQ, "QUORL_MSI_HEAP_USAGE_REQ", 8, 0, 3},
    {MsiRequest::SMasAlloc, QUORL_MSI_S_MAS_ALLOC, "QUORL_MSI_S_MAS_ALLOC", 28, 1, 4},
    {MsiRequest::SMasCalloc, QUORL_MSI_S_MAS_CALLOC, "QUORL_MSI_S_MAS_CALLOC", 28, 1, 4},
    {MsiRequest::ShareRegion, QUORL_MSI_SHARE_REGION_REQ, "QUORL_MSI_SHARE_REGION_REQ", 28, 1, 5},
};
static_assert(std::size(requestRows) == 13);
// Evaluated by the compiler: a row out of enumerator order stops the build, where otherwise rowOf
// would return another request's signal number, size and version range.
static_assert([] {
    for (size_t i = 0; i < std::size(requestRows); ++i)
        if (static_cast<size_t>(requestRows[i].request) != i) return false;
    return true;
}());

// The minimum size covers just what the handler reads. Two rows need only the signal number,
// because their handlers look at nothing behind it.
static constexpr MsiAnswerRow answerRows[] = {
    {QUORL_MSI_INITIATE_SERVICE_CFM, "QUORL_MSI_INITIATE_SERVICE_CFM",
     sizeof(QuorlMsiInitiateServiceCfm), QUORL_MSI_STATE_INITIATING, takeInitiateCfm},
    {QUORL_MSI_INITIATE_SERVICE_REJ, "QUORL_MSI_INITIATE_SERVICE_REJ", sizeof(SIGSELECT),
     QUORL_MSI_STATE_INITIATING, takeInitiateRej},
    {QUORL_MSI_POOL_HEAP_ALLOC_CFM, "QUORL_MSI_POOL_HEAP_ALLOC_CFM", sizeof(SIGSELECT),
     QUORL_MSI_STATE_AVAILABLE, takePoolHeapCfm},
    {QUORL_MSI_POOL_HEAP_ALLOC_REJ, "QUORL_MSI_POOL_HEAP_ALLOC_REJ",
     sizeof(QuorlMsiPoolHeapAllocRej), QUORL_MSI_STATE_AVAILABLE, takePoolHeapRej},
};
static_assert(std::size(answerRows) == 4);

// The five words of a resident allocation after its signal number: size, then words 8 to 20.
struct ResidentWords {
    uint32_t size;
    uint32_t word8;
    uint32_t word12;
    uint32_t word16;
    uint32_t word20;
};

static uint32_t admit(const QuorlMsiProxy* proxy, MsiRequest request);
template <MsiRequest R, typename T, typename Fill>
static uint32_t request(const QuorlMsiProxy* proxy, uint32_t refused, Fill fill);
template <MsiRequest R, typename Word>
static uint32_t sendOneWord(const QuorlMsiProxy* proxy, Word word4);
template <MsiRequest R>
static uint32_t sendTwoWordsName(const QuorlMsiProxy* proxy, uint32_t word4, uint32_t word8,
                                 const char* name);
template <MsiRequest R>
static uint32_t sendResident(const QuorlMsiProxy* proxy, ResidentWords words, const char* name);
static void sendTraced(PROCESS server, SIGSELECT sigNo, const char* name, void* req);
static const MsiRequestRow& rowOf(MsiRequest request);

// --- Functions others call -----------------------------------------------------------------

void QuorlMsi_initTrace() {
    Te_registerObject("QUORL_MSI_IF", &quorlMsiIf);
}

QuorlMsiProxy* Quorl_Msi_initiateMemory() {
    // This trace entry is paired with TE_PROXY_RETURN before the single return. The operations
    // below keep the same shape, so an early return between the two would leave the pair open.
    TE_PROXY_ENTER(quorlMsiIf);
    auto* proxy = reinterpret_cast<QuorlMsiProxy*>(alloc(sizeof(QuorlMsiProxy), 0));
    if (proxy != nullptr) {
        // alloc is given only the size and the signal number, so the remaining fields are set
        // here. State 100 is what lets Quorl_Msi_initiateService go ahead.
        proxy->state = QUORL_MSI_STATE_NOT_INITIATED;
        proxy->pv = 0;
        proxy->serverPid = 0;
    }
    TE_PROXY_RETURN(quorlMsiIf);
    return proxy;
}

uint32_t Quorl_Msi_initiateService(QuorlMsiProxy* proxy, uint32_t pv1, uint32_t pv2, uint32_t pv3) {
    TE_PROXY_ENTER(quorlMsiIf);
    uint32_t result = QUORL_MSI_NOT_AVAILABLE;
    PROCESS server = 0;
    // The null test comes first because a later branch reads the state. The hunt comes before that
    // state test, so a proxy already in use gets QUORL_MSI_NO_SERVER, not QUORL_MSI_NOT_IDLE, when
    // the server does not exist.
    if (proxy == nullptr) {
        result = QUORL_MSI_NOT_AVAILABLE;
    } else if (hunt(QUORL_MSI_SERVER_NAME, 0, &server, nullptr) == 0) {
        result = QUORL_MSI_NO_SERVER;
    } else if (proxy->state != QUORL_MSI_STATE_NOT_INITIATED) {
        result = QUORL_MSI_NOT_IDLE;
    } else {
        // The pid and the state are what Quorl_Msi_internal compares an answer with. A rejection
        // puts the state back to 100 and so permits another attempt; after a confirmation a second
        // initiation gives QUORL_MSI_NOT_IDLE.
        proxy->serverPid = server;
        proxy->state = QUORL_MSI_STATE_INITIATING;
        auto* req = reinterpret_cast<QuorlMsiInitiateServiceReq*>(
            alloc(sizeof(QuorlMsiInitiateServiceReq), QUORL_MSI_INITIATE_SERVICE_REQ));
        req->signalRevision = QUORL_MSI_SIGNAL_REVISION;
        req->reserved = 0;
        req->serverPid = server;
        // The choices travel unchecked and in order. The version that counts later is the one in
        // the confirmation, not one of these.
        req->wantedPv[0] = pv1;
        req->wantedPv[1] = pv2;
        req->wantedPv[2] = pv3;
        sendTraced(server, QUORL_MSI_INITIATE_SERVICE_REQ, "QUORL_MSI_INITIATE_SERVICE_REQ", req);
        result = QUORL_MSI_OK;
    }
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t Quorl_Msi_internal(QuorlMsiProxy* proxy, SIGNAL* signal) {
    TE_PROXY_ENTER(quorlMsiIf);
    // This result stands unless a row matches and the tests below pass, so an ignored answer needs
    // no branch of its own.
    uint32_t result = QUORL_MSI_NOT_AVAILABLE;
    const MsiAnswerRow* row = nullptr;
    // Both pointers are tested before the signal number is read. A number without a row leaves row
    // null: QUORL_MSI_S_MEM_ALLOC_CFM, for example, gives QUORL_MSI_NOT_AVAILABLE here and has to
    // be read by the caller.
    if (proxy != nullptr && signal != nullptr)
        for (const MsiAnswerRow& r : answerRows)
            if (r.sigNo == signal->sig_no) row = &r;
    if (row != nullptr) {
        // Traced before the tests, so an answer that is then ignored still shows in the trace.
        if (Te_proxyOn(quorlMsiIf, TE_GROUP_REC_SIG))
            Te_traceRecSig(__FILE__, __LINE__, signal, row->name, teProcObject, quorlMsiIf);
        PROCESS from = sender(&signal);
        // The size is tested before the handler casts the signal: an initiation confirmation of 8
        // bytes is ignored, as its row asks for 12. The state test also stops repeats: a second
        // confirmation finds state 300 instead of 200 and leaves the selected version alone.
        if (proxy->serverPid != 0 && from == proxy->serverPid && sigsize(&signal) >= row->minSize &&
            proxy->state == row->waitedState)
            result = row->take(proxy, signal);
    }
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi_sMemAlloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, const char* name) {
    TE_PROXY_ENTER(quorlMsiIf);
    uint32_t result = sendTwoWordsName<MsiRequest::SMemAlloc>(proxy, a1, a2, name);
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi_PoolHeapAlloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, uint32_t a3) {
    TE_PROXY_ENTER(quorlMsiIf);
    // QUORL_MSI_OK as the second argument means that the caller has no refusal of its own, so only
    // the gates in admit decide.
    uint32_t result = request<MsiRequest::PoolHeapAlloc, QuorlMsiThreeWordsReq>(
        proxy, QUORL_MSI_OK, [&](QuorlMsiThreeWordsReq* req) {
            // The first two arguments cross over: a2 travels in word4 and a1 in word8.
            req->word4 = a2;
            req->word8 = a1;
            req->word12 = a3;
        });
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi2_sMemAlloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, uint32_t a3,
                             uint32_t a4, const char* name) {
    TE_PROXY_ENTER(quorlMsiIf);
    // The row refuses version 1 only, so this request passes from version 2 on.
    uint32_t result = request<MsiRequest::SMemDmaAlloc, QuorlMsiFourWordsNameReq>(
        proxy, QUORL_MSI_OK, [&](QuorlMsiFourWordsNameReq* req) {
            req->word4 = a1;
            req->word8 = a2;
            req->word12 = a3;
            req->word16 = a4;
            QuorlMsi_copyName(req->name, name);
        });
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi_getMemSize(QuorlMsiProxy* proxy, uint32_t a1) {
    TE_PROXY_ENTER(quorlMsiIf);
    uint32_t result = sendOneWord<MsiRequest::GetMemSize>(proxy, [a1] { return a1; });
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi2_getMemSize(QuorlMsiProxy* proxy, uint32_t a1) {
    TE_PROXY_ENTER(quorlMsiIf);
    // Same layout as QuorlMsi_getMemSize but another signal number and a wider refused range: with
    // version 3 the older request is sent and this one gives QUORL_MSI_UNSUPPORTED.
    uint32_t result = sendOneWord<MsiRequest::GetMemSize2>(proxy, [a1] { return a1; });
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi3_sMemAlloc(QuorlMsiProxy* proxy, uint32_t size, uint32_t a2, uint32_t a3,
                             uint32_t a4, uint32_t a5, const char* name) {
    TE_PROXY_ENTER(quorlMsiIf);
    // The braces fill ResidentWords in field order, size first. QuorlMsi_sMemCalloc sends the same
    // layout under the same version range; only the signal differs.
    uint32_t result =
        sendResident<MsiRequest::SMemResidentAlloc>(proxy, {size, a2, a3, a4, a5}, name);
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi_sMemCalloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, uint32_t a3,
                             uint32_t a4, uint32_t a5, const char* name) {
    TE_PROXY_ENTER(quorlMsiIf);
    uint32_t result =
        sendResident<MsiRequest::SMemResidentCalloc>(proxy, {a1, a2, a3, a4, a5}, name);
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi_sMemWrite(QuorlMsiProxy* proxy, uint32_t count, uint32_t a2,
                            const uint32_t* values, uint32_t a4, const char* name) {
    TE_PROXY_ENTER(quorlMsiIf);
    // Worked out here but applied after the gates. A count of 9 gives QUORL_MSI_NOT_AVAILABLE
    // before the confirmation, QUORL_MSI_UNSUPPORTED with version 2 and QUORL_MSI_TOO_MANY with
    // version 3.
    uint32_t refused = QUORL_MSI_OK;
    // The upper limit is tested first, so 5 values with a null pointer count as too many, not as
    // none.
    if (count > QUORL_MSI_WRITE_VALUES)
        refused = QUORL_MSI_TOO_MANY;
    else if (count == 0 || values == nullptr)
        refused = QUORL_MSI_NO_VALUES;
    // The lambda runs only when nothing was refused, so values is read with a non-null pointer and
    // a count of 1 to 4.
    uint32_t result = request<MsiRequest::SMemWrite, QuorlMsiSMemWrite>(
        proxy, refused, [&](QuorlMsiSMemWrite* req) {
            req->count = count;
            req->word8 = a4;
            req->word12 = a2;
            // All four words are written, so no old buffer content travels in the unused ones: a
            // count of 2 with 7 and 9 sends 7, 9, 0, 0. The caller's array is not read past count.
            for (uint32_t i = 0; i < QUORL_MSI_WRITE_VALUES; ++i)
                req->values[i] = i < count ? values[i] : 0;
            QuorlMsi_copyName(req->name, name);
        });
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi_sMemFree(QuorlMsiProxy* proxy, uint32_t a1, const char* name) {
    TE_PROXY_ENTER(quorlMsiIf);
    uint32_t result = request<MsiRequest::SMemFree, QuorlMsiOneWordNameReq>(
        proxy, QUORL_MSI_OK, [&](QuorlMsiOneWordNameReq* req) {
            req->word4 = a1;
            QuorlMsi_copyName(req->name, name);
        });
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

// The run-time keeps one heap per process, so the calling process is its heap's reference.
uint32_t QuorlMsi_heapUsage(QuorlMsiProxy* proxy) {
    TE_PROXY_ENTER(quorlMsiIf);
    // The pid is fetched inside the lambda, so only once the gates have passed. The braces refuse
    // a narrowing conversion, so a wider PROCESS type would not compile. The refused range starts
    // at 0 here, so version 0 is turned down as well.
    uint32_t result =
        sendOneWord<MsiRequest::HeapUsage>(proxy, [] { return uint32_t{current_process()}; });
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi_sMasAlloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, const char* name) {
    TE_PROXY_ENTER(quorlMsiIf);
    uint32_t result = sendTwoWordsName<MsiRequest::SMasAlloc>(proxy, a1, a2, name);
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi_sMasCalloc(QuorlMsiProxy* proxy, uint32_t a1, uint32_t a2, const char* name) {
    TE_PROXY_ENTER(quorlMsiIf);
    uint32_t result = sendTwoWordsName<MsiRequest::SMasCalloc>(proxy, a1, a2, name);
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

uint32_t QuorlMsi_shareRegion(QuorlMsiProxy* proxy, const char* name, uint32_t a2, uint32_t a3) {
    TE_PROXY_ENTER(quorlMsiIf);
    // The name comes first in the parameters but last in the signal; a2 and a3 become word4 and
    // word8. Versions 1 to 5 are refused, the widest range in the table.
    uint32_t result = sendTwoWordsName<MsiRequest::ShareRegion>(proxy, a2, a3, name);
    TE_PROXY_RETURN(quorlMsiIf);
    return result;
}

// --- Internal helpers ----------------------------------------------------------------------

static uint32_t takeInitiateCfm(QuorlMsiProxy* proxy, const SIGNAL* signal) {
    // This state opens the gate in admit, and the version stored next is what the refused ranges
    // are compared with.
    proxy->state = QUORL_MSI_STATE_AVAILABLE;
    proxy->pv = reinterpret_cast<const QuorlMsiInitiateServiceCfm*>(signal)->selectedPv;
    return QUORL_MSI_OK;
}

static uint32_t takeInitiateRej(QuorlMsiProxy* proxy, const SIGNAL*) {
    // Only the state goes back; the next initiation overwrites the server pid. The result equals
    // that of an ignored answer, but the state tells them apart: 100 after a rejection, still 200
    // after an ignored answer.
    proxy->state = QUORL_MSI_STATE_NOT_INITIATED;
    return QUORL_MSI_NOT_AVAILABLE;
}

static uint32_t takePoolHeapCfm(QuorlMsiProxy*, const SIGNAL*) {
    return QUORL_MSI_OK;
}

static uint32_t takePoolHeapRej(QuorlMsiProxy*, const SIGNAL* signal) {
    // The 16-bit value from the server becomes the result as it stands, so it is not one of the
    // proxy's own result codes.
    return reinterpret_cast<const QuorlMsiPoolHeapAllocRej*>(signal)->value;
}

// The state and protocol-version gates of a request.
static uint32_t admit(const QuorlMsiProxy* proxy, MsiRequest request) {
    // The state is tested before the version, because pv holds a selected version only after a
    // confirmation.
    if (proxy == nullptr || proxy->state != QUORL_MSI_STATE_AVAILABLE)
        return QUORL_MSI_NOT_AVAILABLE;
    const MsiRequestRow& row = rowOf(request);
    // With a range of 1 to 2, version 2 is refused and version 3 passes.
    if (proxy->pv >= row.refusedLow && proxy->pv <= row.refusedHigh) return QUORL_MSI_UNSUPPORTED;
    return QUORL_MSI_OK;
}

// Past the gates and the caller's own refusal (QUORL_MSI_OK: none), allocates the request,
// lets fill write its fields and sends it to the server with its trace.
template <MsiRequest R, typename T, typename Fill>
static uint32_t request(const QuorlMsiProxy* proxy, uint32_t refused, Fill fill) {
    // Ties the layout type to the size in the table at compile time, so fill cannot write past the
    // buffer that alloc gets from row.size.
    static_assert(sizeof(T) == requestRows[static_cast<size_t>(R)].size);
    uint32_t result = admit(proxy, R);
    // The caller's refusal replaces only a passed gate; a refusal from admit wins.
    if (result == QUORL_MSI_OK) result = refused;
    if (result != QUORL_MSI_OK) return result;
    const MsiRequestRow& row = rowOf(R);
    auto* req = reinterpret_cast<T*>(alloc(row.size, row.sigNo));
    // alloc has set the signal number, so fill writes only the fields behind it. It has to finish
    // before the send, which gives the buffer away.
    fill(req);
    sendTraced(proxy->serverPid, row.sigNo, row.name, req);
    return QUORL_MSI_OK;
}

// word4 is read only when the request is sent.
template <MsiRequest R, typename Word>
static uint32_t sendOneWord(const QuorlMsiProxy* proxy, Word word4) {
    return request<R, QuorlMsiOneWordReq>(proxy, QUORL_MSI_OK,
                                          [&](QuorlMsiOneWordReq* req) { req->word4 = word4(); });
}

template <MsiRequest R>
static uint32_t sendTwoWordsName(const QuorlMsiProxy* proxy, uint32_t word4, uint32_t word8,
                                 const char* name) {
    // The lambda captures the parameters by reference. That holds because request calls it before
    // returning and does not keep it.
    return request<R, QuorlMsiTwoWordsNameReq>(proxy, QUORL_MSI_OK,
                                               [&](QuorlMsiTwoWordsNameReq* req) {
                                                   req->word4 = word4;
                                                   req->word8 = word8;
                                                   QuorlMsi_copyName(req->name, name);
                                               });
}

template <MsiRequest R>
static uint32_t sendResident(const QuorlMsiProxy* proxy, ResidentWords words, const char* name) {
    // The name goes to regionName in this layout, cut to 15 characters like the others.
    return request<R, QuorlMsiSMemResidentAlloc>(proxy, QUORL_MSI_OK,
                                                 [&](QuorlMsiSMemResidentAlloc* req) {
                                                     req->size = words.size;
                                                     req->word8 = words.word8;
                                                     req->word12 = words.word12;
                                                     req->word16 = words.word16;
                                                     req->word20 = words.word20;
                                                     QuorlMsi_copyName(req->regionName, name);
                                                 });
}

static void sendTraced(PROCESS server, SIGSELECT sigNo, const char* name, void* req) {
    // The trace gets the signal number, server and name rather than the buffer. The name serves
    // the trace alone and is not sent.
    if (Te_proxyOn(quorlMsiIf, TE_GROUP_SEND_SIG))
        Te_traceSendSig(__FILE__, __LINE__, sigNo, server, name, teProcObject, quorlMsiIf);
    // send takes the address of a SIGNAL pointer, so a local one is made. The server owns the
    // buffer afterwards, and the caller's req must not be used again.
    auto* sig = reinterpret_cast<SIGNAL*>(req);
    send(&sig, server);
}

static const MsiRequestRow& rowOf(MsiRequest request) {
    // There is no range test: the index is valid because the table has one row for each
    // enumerator, in the same order.
    return requestRows[static_cast<size_t>(request)];
}
