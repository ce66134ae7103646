// Common module (acp34OlvanProc): its set-up, hooks and dispatcher. The command tree lives in
// acp34olvan_cmn_coli, the persistent regions in acp34olvan_cmn_msi.
#include "frame/acp34olvan_cmn.h"

#include "frame/acp34olvan_cmn_coli.h"
#include "frame/acp34olvan_cmn_msi.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

namespace {

// Doubles as a first-level word of the command tree: registerCommand adds it under the root unless
// it is already there, and lookups match argv[0] against that level.
constexpr const char* CMN_COMMAND = "acpolvancmn";
constexpr const char* CMN_SYNTAX = "Syntax: acpolvancmn <SubMethod> <arg>...";
constexpr const char* CMN_DESCRIPTION = "ACP34OLVAN CMN status and control";

void traceReceived(SIGNAL* sig, const char* text);

} // namespace

uint32_t Acp34OlvanCmn_initTrace() {
    return Te_registerObject("ACP34OLVAN_CMN_OBJ", &acp34olvanCmnObj);
}

uint32_t Acp34OlvanCmn_init(uint32_t warm) {
    TE_MODULE_ENTER(acp34olvanCmnObj);
    const uint32_t result = CmnMsi_init(warm);
    // registerCommand records the calling process as the owner that shells send their commands to,
    // so this has to run in the process that dispatches ACP34OLVAN_CMN_COLI_CMD_IND.
    if (result == 0) registerCommand(CMN_COMMAND, CMN_SYNTAX, CMN_DESCRIPTION);
    TE_MODULE_RETURN(acp34olvanCmnObj);
    return result;
}

uint32_t Acp34OlvanCmn_Activate() {
    TE_MODULE_ENTER(acp34olvanCmnObj);
    TE_MODULE_RETURN(acp34olvanCmnObj);
    return 0;
}

uint32_t Acp34OlvanCmn_start(NcpHandles*) {
    TE_MODULE_ENTER(acp34olvanCmnObj);
    TE_MODULE_RETURN(acp34olvanCmnObj);
    return 0;
}

uint32_t Acp34OlvanCmn_dispatch(SIGNAL** sig) {
    if (sig == nullptr || *sig == nullptr) return 0;
    switch ((*sig)->sig_no) {
    case ACP34OLVAN_CMN_COLI_CMD_IND:
        traceReceived(*sig, "Rec: ACP34OLVAN_CMN_COLI_CMD_IND");
        // Runs the command to its end here and sends the reply itself; an indication it refuses
        // gets no reply but still counts as taken, hence 1 either way.
        serveCommandInd(sig);
        return 1;
    case ACP34OLVAN_CMN_LOG_TMO_IND:
        traceReceived(*sig, "Rec: ACP34OLVAN_CMN_LOG_TMO_IND");
        // The timeout triggers no work beyond the trace; 1 only marks the signal as recognised.
        return 1;
    default:
        return 0;
    }
}

namespace {

void traceReceived(SIGNAL* sig, const char* text) {
    if (Te_moduleOn(acp34olvanCmnObj, TE_GROUP_REC_SIG))
        Te_traceRecSig(__FILE__, __LINE__, sig, text, teProcObject, acp34olvanCmnObj);
}

} // namespace
