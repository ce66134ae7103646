// Board handler (acp34OlvanProc): the exchange with test management and the hardware tests.
// After a restart that asks for hardware tests it runs the classifier memory's built-in
// self-test, reloads the configuration, answers the test request and reports the result. Owns
// the test-management client's memory and the state of the exchange.
#include "board/acp34olvan_bh.h"

#include "frame/acp34olvan_cmn_error.h"
#include "frame/byte_order.h"
#include "frame/quorl_eri.h"
#include "frame/quorl_temi_proxy.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

namespace {

constexpr uint32_t MSG_STEP = 8;
constexpr uint32_t MSG_MBIST = 5;

// The exchange moves one way: BhOlvan_initTemi sets TEMI_AWAIT_TEST, answerTestRequest moves on to
// TEMI_TEST_ANSWERED and Acp34OlvanBh_sendTEMITestResultInd to TEMI_RESULT_SENT. Only another
// BhOlvan_initTemi goes back to waiting for a request.
enum TemiState : uint32_t {
    TEMI_NOT_OPENED = 0,
    TEMI_AWAIT_TEST = 1,
    TEMI_TEST_ANSWERED = 2,
    TEMI_RESULT_SENT = 3,
};

// Restart types of a test request that mean a warm restart.
constexpr uint32_t warmTestRestartTypes[] = {3, 4, 5};

// --- The CMEM self-test record (big-endian, 64 bytes) ----------------------------------------
constexpr size_t MBIST_RECORD_SIZE = 64;
constexpr uint32_t MBIST_BLOCK_SIZE = 32;
constexpr uint32_t MBIST_ENABLE_ONE_SHOT = 1;
constexpr uint32_t MBIST_TEST_PATTERN = 2;
constexpr uint32_t CMEM_NUMBER = 0;

// Compared with the big-endian word at offset 20 of the test record. MBIST_INACTIVE is 0, so a
// record whose status was left zeroed never reads as passed.
enum MbistStatus : uint32_t {
    MBIST_INACTIVE = 0,
    MBIST_RUNNING = 1,
    MBIST_TERMINATED = 2,
    MBIST_PASSED = 3,
    MBIST_FAILED = 4,
};

struct MbistStatusText {
    uint32_t status;
    const char* trace;
};
// Outcomes that have no failure details to trace. A status found neither here nor among the passed
// and failed cases is traced as unexpected.
constexpr MbistStatusText mbistUnfinished[] = {
    {MBIST_RUNNING, "test still running...\n"},
    {MBIST_TERMINATED, "test terminated.\n"},
    {MBIST_INACTIVE, "test inactive.\n"},
};

constexpr const char* MBIST_NOT_RUN_TEXT = "MBIST Failed";
constexpr const char* MBIST_FAILURE_TEXT = "MBIST Failure!\n";
// The text of a passed self-test whose configuration reload failed.
constexpr const char* MBIST_RELOAD_FAILED_TEXT = "Load of NPU failed";

// --- Module state ----------------------------------------------------------------------------

QuorlTemiMemory* temiMem = nullptr;
uint32_t temiState = TEMI_NOT_OPENED;

void answerTestRequest(const QuorlTemiDoTestInd* ind);
// The big-endian word of the test record at offset.
uint32_t word(const uint8_t* record, size_t offset) {
    // Reads four bytes, so offset may be at most 60 in the 64-byte record; the highest one used
    // here is 52.
    return byte_order::get_be32(std::span<const uint8_t, 4>(record + offset, 4));
}
// The caller must supply MBIST_RECORD_SIZE bytes; the contents are overwritten.
ncp_st_t npuMbist(uint8_t* record);
uint32_t npuMemBistStatusShow(const uint8_t* record, const char** resultText);

#define MBIST_TRACE(...)                                                                           \
    Te_moduleMessage(acp34olvanBhObj, MSG_MBIST, __FILE__, __LINE__, "npuMemBistStatusShow",       \
                     __VA_ARGS__)

} // namespace

// --- Test-management client --------------------------------------------------------------------

void BhOlvan_initTemi() {
    TE_MODULE_ENTER(acp34olvanBhObj);
    // Set before the client is opened, so the state is TEMI_AWAIT_TEST even when one of the steps
    // below fails.
    temiState = TEMI_AWAIT_TEST;
    TE_MODULE_MSG(acp34olvanBhObj, MSG_STEP, "BhOlvan_initTemi");
    // A repeated call releases the earlier client memory first, so at most one block is held at a
    // time.
    if (temiMem != nullptr) {
        TE_MODULE_MSG(acp34olvanBhObj, MSG_STEP,
                      "TEMI client memory is not NULL, free it first.\n");
        free(temiMem);
        temiMem = nullptr;
    }
    temiMem = QuorlTemi_initiateMemory();
    if (temiMem == nullptr) {
        TE_MODULE_MSG(acp34olvanBhObj, MSG_STEP, "TEMI initiateMemory failed\n");
    } else {
        uint32_t r = QuorlTemi_initiateService(temiMem, 1, 0, 0, BH_TEMI_CLIENT_NAME, 2);
        // Only the low 16 bits count as the result: 0x00010000 passes as success, 0x00010002 is
        // traced as 2. A failure is traced only, and the client memory stays allocated.
        if ((r & 0xFFFF) != 0)
            TE_MODULE_MSG(acp34olvanBhObj, MSG_STEP, "TEMI initiateService failed: result=%d\n",
                          static_cast<int>(r & 0xFFFF));
    }
    TE_MODULE_RETURN(acp34olvanBhObj);
}

// Null until BhOlvan_initTemi has obtained the memory. Ownership stays here, and a later
// BhOlvan_initTemi frees the block, so callers should not keep the pointer across it.
QuorlTemiMemory* Acp34OlvanBh_temiMem() {
    return temiMem;
}

// Returns 0 only when the hardware test was asked for and failed, after the fault text has been
// recorded. Both a passed test and a restart that asks for no test give 1; of these, only the
// passed test sets ST_HWTEST.
uint32_t Acp34OlvanBh_hwTestReq() {
    TE_MODULE_ENTER(acp34olvanBhObj);
    if (Acp34OlvanBh_restartType() != ERI_RESTART_COLD_HWTEST) {
        TE_MODULE_RETURN(acp34olvanBhObj);
        return 1;
    }
    // Has to start as null: a passed self-test does not write it, and that is how a failed reload
    // is told apart from a failed self-test below.
    const char* resultText = nullptr;
    if (BhOlvanHwtest_run(&resultText) != 0) {
        // A passed self-test whose reload failed hands back no text: the reload's is used.
        const char* text = resultText ? resultText : MBIST_RELOAD_FAILED_TEXT;
        TE_ERROR("HW test NOK. %s", text);
        Acp34OlvanBh_setHwTestFault(text);
        TE_MODULE_RETURN(acp34olvanBhObj);
        return 0;
    }
    TE_INFO("Hardware diagnostics test ok");
    setState(ST_HWTEST);
    TE_MODULE_RETURN(acp34olvanBhObj);
    return 1;
}

// Returns 1 when the signal belongs to test management, even if it is then dropped, and 0 when it
// does not. The signal is neither freed nor cleared in this function.
uint32_t BhOlvan_dispatchTemiSignals(SIGNAL** sig) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    SIGNAL* s = *sig;
    // Sorts by number first, so that a signal of another kind returns 0 before the server check is
    // applied to it.
    switch (s->sig_no) {
    case QUORL_TEMI_INITIATE_SERVICE_CFM:
    case QUORL_TEMI_INITIATE_SERVICE_REJ:
    case QUORL_TEMI_DO_TEST_IND:
    case QUORL_TEMI_TEST_RESULT_RSP:
        break;
    default:
        return 0;
    }
    // Only the server's own signals, long enough for their fields, are read; others are taken
    // and dropped (the proxy reports why).
    if (!QuorlTemi_isServerSignal(s)) return 1;
    switch (s->sig_no) {
    case QUORL_TEMI_INITIATE_SERVICE_CFM: {
        const auto* cfm = reinterpret_cast<const QuorlTemiInitiateServiceCfm*>(s);
        TE_MODULE_MSG(acp34olvanBhObj, MSG_STEP, "TEMI Init CFM: selectedPV = %u\n",
                      cfm->selectedPv);
        // Without client memory, as after a failed BhOlvan_initTemi, the confirmation is traced
        // but not passed to the proxy.
        if (temiMem) QuorlTemi_internal(temiMem, s);
        break;
    }
    case QUORL_TEMI_INITIATE_SERVICE_REJ: {
        const auto* rej = reinterpret_cast<const QuorlTemiInitiateServiceRej*>(s);
        TE_MODULE_MSG(acp34olvanBhObj, MSG_STEP, "TEMI Init REJ: highestPV = %u, reason = %u\n",
                      rej->highestPv, rej->reason);
        if (temiMem) QuorlTemi_internal(temiMem, s);
        break;
    }
    case QUORL_TEMI_DO_TEST_IND:
        answerTestRequest(reinterpret_cast<const QuorlTemiDoTestInd*>(s));
        break;
    case QUORL_TEMI_TEST_RESULT_RSP: {
        const auto* rsp = reinterpret_cast<const QuorlTemiTestResultRsp*>(s);
        // The response is only traced and changes no state, so the text is not built when the
        // trace group is off.
        if (!Te_moduleOn(acp34olvanBhObj, TE_GROUP_REC_SIG)) break;
        // The resource name may fill its 16 bytes without a NUL.
        char name[sizeof rsp->eqResourceName + 1];
        std::memcpy(name, rsp->eqResourceName, sizeof rsp->eqResourceName);
        name[sizeof rsp->eqResourceName] = '\0';
        Te_traceRecSig(__FILE__, __LINE__, s,
                       Te_format("\n%s \n%s%d \n%s%s \n%s%d", "Received Temi Test Result Response",
                                 "TestNumber: ", static_cast<int>(rsp->TestNumber),
                                 "eqResourceName: ", name,
                                 "clientId: ", static_cast<int>(rsp->clientId)),
                       teProcObject, acp34olvanBhObj);
        break;
    }
    }
    return 1;
}

// Returns 1 when the result was sent or none is due, because the restart asked for no test or a
// hardware fault is set. Returns 0 when the state is not TEMI_TEST_ANSWERED, which holds both
// before the request is answered and after a result has gone out.
uint32_t Acp34OlvanBh_sendTEMITestResultInd(const char* info) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    if (Acp34OlvanBh_restartType() != ERI_RESTART_COLD_HWTEST) return 1;
    if (Acp34OlvanBh_block()->hwFault == 1) return 1;
    if (temiState != TEMI_TEST_ANSWERED) return 0;
    const char* text = info ? info : "";
    TE_MODULE_MSG(acp34olvanBhObj, MSG_STEP, "Temi test response sent with info= %s", text);
    uint32_t r = QuorlTemi_testResultInd(temiMem, 1, BH_TEMI_CLIENT_NAME, 2, 1,
                                         "ACP34OLVAN HW tests OK", 0, text, 0, 0, 0, "", 0);
    if (r != 0) Acp34OlvanBh_temiSendFailed(r);
    // Moves on even if the send failed, so a later call does not send the result again.
    temiState = TEMI_RESULT_SENT;
    return 1;
}

// --- CMEM self-test ------------------------------------------------------------------------------

uint32_t BhOlvanHwtest_run(const char** resultText) {
    TE_MODULE_ENTER(acp34olvanBhObj);
    uint8_t record[MBIST_RECORD_SIZE];
    ncp_st_t st = npuMbist(record);
    // An error here means the test call itself failed, so the record is not evaluated. A test that
    // ran and found a fault is recognised from the record instead.
    if (st != NCP_ST_SUCCESS) {
        TE_INFO("MBIST Failed ncp_mbist_cmem returned %s", ncpStatusNameGet(st));
        if (resultText) *resultText = MBIST_NOT_RUN_TEXT;
        TE_MODULE_RETURN(acp34olvanBhObj);
        return ACP34DR_RET_NPU_ERR;
    }
    uint32_t result = npuMemBistStatusShow(record, resultText);
    // The configuration is reloaded only after a passed test. A reload error becomes the return
    // value while resultText stays untouched.
    if (result == 0) result = BhOlvan_reloadNpu();
    TE_MODULE_RETURN(acp34olvanBhObj);
    return result;
}

namespace {

// Test management asks for hardware tests: they are not possible now; the answer names the
// kind of restart.
void answerTestRequest(const QuorlTemiDoTestInd* ind) {
    // Only the first request after BhOlvan_initTemi is answered; a repeated one is traced and gets
    // no reply.
    if (temiState != TEMI_AWAIT_TEST) {
        Te_moduleMessage(acp34olvanBhObj, MSG_STEP, __FILE__, __LINE__,
                         "BhOlvan_dispatchTemiSignals",
                         "Received an unexpected QUORL_TEMI_DO_TEST_IND signal.");
        return;
    }
    auto msg = [](const char* text) {
        Te_moduleMessage(acp34olvanBhObj, MSG_STEP, __FILE__, __LINE__,
                         "BhOlvan_dispatchTemiSignals", "%s", text);
    };
    Te_moduleMessage(acp34olvanBhObj, MSG_STEP, __FILE__, __LINE__, "BhOlvan_dispatchTemiSignals",
                     "Received an QUORL_TEMI_DO_TEST_IND, restart type is %d.",
                     static_cast<int>(ind->restartType));
    // 1 stands for a cold restart and 0 for a warm one. Restart type 4 is in the warm list and
    // gives 0; type 2 is not and keeps 1.
    uint32_t restartFlag = 1;
    for (uint32_t t : warmTestRestartTypes)
        if (ind->restartType == t) restartFlag = 0;
    msg(restartFlag ? "The new restart type is cold." : "The new restart type is warm.");
    msg("Temi test response sent with result QUORL_TEMI_TEST_RESULT_IMPOSSIBLE");
    uint32_t r =
        QuorlTemi_doTestRsp(temiMem, 1, BH_TEMI_CLIENT_NAME, restartFlag, "Restart acp34olvan", 1,
                            "Hw tests not possible yet", 0, 0, 0, "", 0);
    if (r != 0) Acp34OlvanBh_temiSendFailed(r);
    // From here on Acp34OlvanBh_sendTEMITestResultInd may send the result. The state advances even
    // when sending the answer failed.
    temiState = TEMI_TEST_ANSWERED;
}

// Runs the test on CMEM0 with the board's settings; the record holds the outcome.
ncp_st_t npuMbist(uint8_t* record) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    // Clears the fields not set below, including the status word that is read back later.
    std::memset(record, 0, MBIST_RECORD_SIZE);
    record[1] = 1;
    record[2] = MBIST_BLOCK_SIZE;
    // The record is big-endian whatever the processor's byte order: the value 1 is stored in bytes
    // 12 to 15 as 00 00 00 01.
    byte_order::put_be32(std::span<uint8_t, 4>(record + 12, 4), MBIST_ENABLE_ONE_SHOT);
    byte_order::put_be32(std::span<uint8_t, 4>(record + 16, 4), MBIST_TEST_PATTERN);
    return ncp_mbist_cmem(Acp34OlvanBh_getNcpHdl()->ncpHdl, CMEM_NUMBER, record, 0);
}

// 0 when the test passed; else 4 with the result text.
uint32_t npuMemBistStatusShow(const uint8_t* record, const char** resultText) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    TE_INFO(" MBIST Status for CMEM%d : ", static_cast<int>(CMEM_NUMBER));
    uint32_t status = word(record, 20);
    if (status == MBIST_PASSED) {
        TE_INFO("MBIST Success!\n");
        return 0;
    }
    // Set before the status is examined further, so every outcome other than a pass hands back the
    // same text; the details go to the trace only. Callers may pass null if they do not want the
    // text.
    if (resultText) *resultText = MBIST_FAILURE_TEXT;
    if (status == MBIST_FAILED) {
        // The failing address is at offset 28. Expected and actual data take two words each, at
        // offsets 32 and 36 and at 48 and 52.
        MBIST_TRACE("address 0x%08x!\n", word(record, 28));
        MBIST_TRACE(" expected : ");
        MBIST_TRACE(" 0x%08x", word(record, 32));
        MBIST_TRACE(" 0x%08x", word(record, 36));
        MBIST_TRACE(" actual : ");
        MBIST_TRACE(" 0x%08x", word(record, 48));
        MBIST_TRACE(" 0x%08x", word(record, 52));
        return ACP34DR_RET_NPU_ERR;
    }
    for (const MbistStatusText& t : mbistUnfinished)
        if (t.status == status) {
            MBIST_TRACE("%s", t.trace);
            return ACP34DR_RET_NPU_ERR;
        }
    // Reached for values above 4, such as 7, which count as a failure too.
    MBIST_TRACE("Unexpected status (%d)\n", static_cast<int>(status));
    return ACP34DR_RET_NPU_ERR;
}

} // namespace
