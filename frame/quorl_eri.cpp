// Error-report (ERI) client: BIOS calls of "eriInit" for the restart type and the module's other
// functions, and error2 reports for restart requests, error reports and short reports. Runs in
// the calling process (acp34OlvanProc for the board handler); owns the BIOS handle and the pid
// of the shutdown process, both kept once found.
#include "frame/quorl_eri.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

// --- Module state --------------------------------------------------------------------------
static OSADDRESS quorlEriHandle = 0;
// Zero doubles as "not hunted yet". Nothing in this module sets it back, so later shutdown
// requests go to the pid found first.
static PROCESS quorlEriShutdownPid = 0;

// Arguments left out reach biosCall as 0: a call with a1 and a2 passes four zeros after them. The
// defaults belong on this declaration, because the definition further down may not repeat them.
static OSADDRESS eriCall(const char* operation, OSADDRESS function, OSADDRESS a1 = 0,
                         OSADDRESS a2 = 0, OSADDRESS a3 = 0, OSADDRESS a4 = 0, OSADDRESS a5 = 0,
                         OSADDRESS a6 = 0);
static void sendReport(OSERRCODE code, uint32_t line, const char* file, uint32_t kind,
                       const char* text, uint32_t textLength, const void* data,
                       uint32_t dataLength);

// --- Functions others call -----------------------------------------------------------------
EriRestartType QuorlEri_getRestartType() {
    // The fallback also runs when the module itself is absent, since eriCall answers with the same
    // marker. The second call then tries the open again and makes a second error report, and the
    // marker is what this function returns, cast to the restart type.
    OSADDRESS type = eriCall(__func__, QUORL_ERI_FN_RESTART_TYPE);
    if (type == QUORL_ERI_NOT_PROVIDED) type = eriCall(__func__, QUORL_ERI_FN_RESTART_TYPE_V1);
    return static_cast<EriRestartType>(type);
}

void QuorlEri_requestRestart(uint32_t line, const char* file, EriRestartType restartType,
                             const char* text, uint32_t textLength, const void* data,
                             uint32_t dataLength) {
    // Tested before the record is built, so error2 is not reached for this type. Only restart
    // requests are filtered: a kind of 4 given to QuorlEri_errorReport is passed on.
    if (restartType == ERI_RESTART_NONE) return;
    sendReport(QUORL_ERI_CODE_RESTART_REQUEST, line, file, restartType, text, textLength, data,
               dataLength);
}

void QuorlEri_errorReport(uint32_t line, const char* file, uint32_t kind, const char* text,
                          uint32_t textLength, const void* data, uint32_t dataLength) {
    sendReport(QUORL_ERI_CODE_ERROR_REPORT, line, file, kind, text, textLength, data, dataLength);
}

uint32_t QuorlEri_shortReport(uint32_t line, const char* file, uint32_t a, uint32_t b, uint32_t c) {
    // Asked anew for each report, and only the "not provided" marker matters; other answers are
    // ignored. An absent module therefore also gives 1, after eriCall has reported it.
    if (eriCall(__func__, QUORL_ERI_FN_SHORT_REPORT) == QUORL_ERI_NOT_PROVIDED) return 1;
    // The initialisers follow the field order of the record, which puts the mark at offset 12,
    // before the line.
    EriShortRecord record{a, b, c, QUORL_ERI_RECORD_MARK, line, file};
    error2(QUORL_ERI_CODE_SHORT_REPORT, reinterpret_cast<OSADDRESS>(&record));
    return 0;
}

EriRestartType QuorlEri_getRestartTypeV1() {
    // There is no fallback here: the "not provided" marker comes back cast to the restart type.
    return static_cast<EriRestartType>(eriCall(__func__, QUORL_ERI_FN_RESTART_TYPE_V1));
}

uint32_t QuorlEri_getInfo5() {
    OSADDRESS answer = eriCall(__func__, QUORL_ERI_FN_INFO5);
    // The marker is compared at the full width of OSADDRESS, before the answer is narrowed to 32
    // bits. An absent module gives the default too.
    return answer == QUORL_ERI_NOT_PROVIDED ? QUORL_ERI_INFO5_DEFAULT
                                            : static_cast<uint32_t>(answer);
}

OSADDRESS QuorlEri_call1(OSADDRESS a1, OSADDRESS a2, OSADDRESS a3, OSADDRESS a4, OSADDRESS a5,
                         OSADDRESS a6) {
    // The answer is handed back raw, so the caller has to compare it with QUORL_ERI_NOT_PROVIDED.
    // The same holds for the other numbered calls below.
    return eriCall(__func__, QUORL_ERI_FN_CALL1, a1, a2, a3, a4, a5, a6);
}

OSADDRESS QuorlEri_call3(OSADDRESS a1, OSADDRESS a2) {
    return eriCall(__func__, QUORL_ERI_FN_CALL3, a1, a2);
}

OSADDRESS QuorlEri_call7(OSADDRESS a1, OSADDRESS a2, OSADDRESS a3) {
    return eriCall(__func__, QUORL_ERI_FN_CALL7, a1, a2, a3);
}

OSADDRESS QuorlEri_call8(OSADDRESS a1, OSADDRESS a2, OSADDRESS a3) {
    return eriCall(__func__, QUORL_ERI_FN_CALL8, a1, a2, a3);
}

OSADDRESS QuorlEri_call9(OSADDRESS a1, OSADDRESS a2, OSADDRESS a3) {
    return eriCall(__func__, QUORL_ERI_FN_CALL9, a1, a2, a3);
}

void QuorlEri_requestShutdown(uint32_t word) {
    if (quorlEriShutdownPid == 0) {
        static const SIGSELECT huntSel[] = {1, QUORL_ERI_SHUTDOWN_HUNT_SIG};
        SIGNAL* huntSig = alloc(sizeof(SIGSELECT), QUORL_ERI_SHUTDOWN_HUNT_SIG);
        // No pid is asked for directly. The hunt signal comes back once the process exists, and
        // its sender is that process.
        hunt(QUORL_ERI_SHUTDOWN_PROC, 0, nullptr, &huntSig);
        // The first element of the selection is the count of signal numbers after it, so only the
        // hunt signal is taken and other signals stay queued for the caller.
        SIGNAL* found = receive(huntSel);
        // The sender has to be read while the buffer is still held, hence before free_buf.
        quorlEriShutdownPid = sender(&found);
        free_buf(&found);
    }
    SIGNAL* request = alloc(sizeof(QuorlEriShutdownReq), QUORL_ERI_SHUTDOWN_REQ);
    reinterpret_cast<QuorlEriShutdownReq*>(request)->word = word;
    // Ownership of the buffer passes to the receiver, so word is written beforehand.
    send(&request, quorlEriShutdownPid);
    static const SIGSELECT replySel[] = {1, QUORL_ERI_SHUTDOWN_REPLY};
    SIGNAL* reply = receive(replySel);
    // The content of the answer is not read; its arrival is what ends the wait.
    free_buf(&reply);
}

// --- Internal helpers ----------------------------------------------------------------------
// Opens "eriInit" while the handle is 0; a call without the module answers "not provided" and
// is reported under the operation's name.
static OSADDRESS eriCall(const char* operation, OSADDRESS function, OSADDRESS a1, OSADDRESS a2,
                         OSADDRESS a3, OSADDRESS a4, OSADDRESS a5, OSADDRESS a6) {
    // A failed open leaves the handle 0, so the next call tries again; after a success the open is
    // skipped.
    if (quorlEriHandle == 0) {
        quorlEriHandle = biosOpen(QUORL_ERI_MODULE);
        if (quorlEriHandle == 0) {
            Te_errorReport(__FILE__, __LINE__, operation,
                           "BIOS module %s not found, function %u not called", QUORL_ERI_MODULE,
                           static_cast<unsigned>(function));
            return QUORL_ERI_NOT_PROVIDED;
        }
    }
    return biosCall(quorlEriHandle, function, a1, a2, a3, a4, a5, a6);
}

// The record lives for the call: the platform's error handler takes what it needs from it.
static void sendReport(OSERRCODE code, uint32_t line, const char* file, uint32_t kind,
                       const char* text, uint32_t textLength, const void* data,
                       uint32_t dataLength) {
    // The record puts data and its length before text and its length, the reverse of the parameter
    // order, so these initialisers must not be reordered to match the signature.
    EriReportRecord record{kind, data, dataLength, text, textLength, QUORL_ERI_RECORD_MARK,
                           line, file};
    error2(code, reinterpret_cast<OSADDRESS>(&record));
}
