// acp34OlvanProc, the firmware's main process: registers its trace object and commands, walks the
// board handler through the start-up, then receives signals for ever and offers each one to
// every row of the dispatch table. Owns the dispatch table and the loop state.
#include "frame/acp34olvan_proc.h"

#include "board/acp34olvan_bh.h"
#include "controlplane/acp34olvan_ix.h"
#include "frame/acp34olvan_cmn.h"
#include "frame/ipi_cmn_coli.h"
#include "frame/te_handlers.h"
#include "inspect/acpColi.h"
#include "platform/ose/ose.h"

namespace {

constexpr const char* CONFIG_PATH = "/host/config.cfg";

// Falls back to the closing row of swuTable for an id no row carries, so the result always refers
// to a real table row. SWU_ID_NONE finds that same row by its own id.
const SwuEntry& swuById(uint32_t id) {
    for (const SwuEntry& e : swuTable)
        if (e.id == id) return e;
    return swuTable[std::size(swuTable) - 1];
}

// Every signal is offered to every row, in this order.
const DispatchEntry dispatchTable[] = {
    {&swuById(SWU_ID_NONE), Acp34OlvanProc_coliExecDispatch},
    {&swuById(SWU_ID_BH), Acp34OlvanBh_dispatch},
    {&swuById(SWU_ID_CMN), Acp34OlvanCmn_dispatch},
    {&swuById(SWU_ID_IX), Acp34OlvanIxDispatch},
    {&swuById(SWU_ID_NOP), nopDispatch},
};
static_assert(std::size(dispatchTable) == 5);

struct ProductDefault {
    char* field;
    size_t size;
    const char* text;
};

} // namespace

void acp34OlvanProc() {
    Acp34OlvanProc_startUp();
    // Stays 0 until the hardware-test result has been sent; it lives outside the loop so that the
    // send is not repeated for later signals.
    uint32_t testResultFlag = 0;
    static const SIGSELECT anySig[] = {0};
    for (;;) {
        // Cleared before each wait, so the check at the end of Acp34OlvanProc_serveSignal sees
        // only status bits raised since then.
        teProcObject->statusMask = 0;
        SIGNAL* sig = receive(anySig);
        Acp34OlvanProc_serveSignal(&sig, &testResultFlag);
    }
}

uint32_t Acp34OlvanProc_serveSignal(SIGNAL** sig, uint32_t* testResultFlag) {
    uint32_t taken = 0;
    // No early exit: a row that takes the signal does not stop the later ones. A dispatcher may
    // therefore find *sig already null and must check it, as Acp34OlvanProc_coliExecDispatch does.
    for (const DispatchEntry& row : dispatchTable)
        taken |= row.dispatch(sig);
    // An untaken signal is reported and freed, and skips the test result and
    // Acp34OlvanBh_afterSignal below.
    if (taken == 0) {
        if (*sig) Te_unexpectedSignal(TE_GROUP_ERROR, __FILE__, __LINE__, *sig);
        if (*sig) free_buf(sig);
        return 0;
    }
    // Frees only what the dispatchers left behind; a null *sig means one of them has already
    // disposed of the buffer.
    if (*sig) free_buf(sig);
    if (*testResultFlag == 0)
        *testResultFlag = Acp34OlvanBh_sendTEMITestResultInd(HW_TEST_PASSED_TEXT);
    Acp34OlvanBh_afterSignal();
    if (teProcObject->statusMask != 0)
        Te_traceProcChecked(TE_GROUP_STATUS, __FILE__, __LINE__, "ERROR STATUS");
    return taken;
}

void getProductInfo(ProductInfo* info) {
    TE_PROC_ENTER();
    const ProductDefault defaults[] = {
        {info->productNumber, sizeof info->productNumber, "ZHB9058314"},
        {info->productRevision, sizeof info->productRevision, "PA1"},
        {info->productName, sizeof info->productName, "RXN7LAMEDQT4"},
        {info->productionDate, sizeof info->productionDate, "20110625"},
    };
    // Clearing the field first and copying at most size - 1 bytes keeps every text NUL-terminated.
    // The 12 characters of the product name just fit its 13-byte field; a longer text would be
    // cut.
    for (const ProductDefault& d : defaults) {
        std::memset(d.field, 0, d.size);
        std::memcpy(d.field, d.text, std::min(std::strlen(d.text), d.size - 1));
    }
    TE_PROC_RETURN();
}

uint32_t Acp34OlvanProc_coliExecDispatch(SIGNAL** sig) {
    if (!sig || !*sig || (*sig)->sig_no != COLI_EXEC_REQ) return 0;
    handle_exec_signal(sig);
    return 1;
}

// Returning 0 leaves the combined result unchanged, so this row cannot make an unexpected signal
// look taken.
uint32_t nopDispatch(SIGNAL**) {
    return 0;
}

void Acp34OlvanProc_startUp() {
    Acp34OlvanProc_initUnits();
    Acp34OlvanProc_bringUpBoard();
}

void Acp34OlvanProc_initUnits() {
    // Comes first because Acp34OlvanProc_coliInit already hands teProcObject to the trace.
    Te_registerProcess();
    Acp34OlvanProc_coliInit();
    Acp34drAcp34api_coliInit();
    srand(static_cast<unsigned>(time(nullptr)));
    ProductInfo info;
    getProductInfo(&info);
    Acp34OlvanBh_initOlvan();
    const ProductInfo copy = info;
    Bh_initReq(&copy);
}

// A failed step just returns, and acp34OlvanProc still enters its receive loop with the board not
// activated. The load succeeds only on exactly 1, while the hardware test fails only on 0.
void Acp34OlvanProc_bringUpBoard() {
    if (Acp34OlvanBh_loadFwReq(CONFIG_PATH) != 1) return;
    if (Acp34OlvanBh_hwTestReq() == 0) return;
    Acp34OlvanBh_configLoaded();
    Acp34OlvanBh_startReq();
    Bh_activateInd();
}
