// Common module, result codes and NPU/API error report: names the firmware's result codes and
// turns a failed NCP API call into a software fault of the board handler. Runs in the calling
// process (the main process acp34OlvanProc); owns the report's message buffer.
#include "frame/acp34olvan_cmn_error.h"

#include "board/acp34olvan_bh.h"
#include "frame/te_handlers.h"

#include <cstdarg>
#include <cstdio>

#include "platform/ose/ose.h"

namespace {

struct RetCodeName {
    Acp34drRet code;
    const char* name;
};

constexpr const char* OTHER_ERR_NAME = "ACP34DR_RET_OTHER_ERR";
constexpr const char* NO_FORMAT_TEXT = "ACP3421 NPU/API Error";

// --- Static tables -------------------------------------------------------------------------
constexpr RetCodeName retCodeNames[] = {
    {ACP34DR_RET_OK, "ACP34DR_RET_OK"},
    {ACP34DR_RET_PARAM_ERR, "ACP34DR_RET_PARAM_ERR"},
    {ACP34DR_RET_STATE_ERR, "ACP34DR_RET_STATE_ERR"},
    {ACP34DR_RET_NPU_ERR, "ACP34DR_RET_NPU_ERR"},
    {ACP34DR_RET_QUORL_ERR, "ACP34DR_RET_QUORL_ERR"},
    {ACP34DR_RET_HW_ERR, "ACP34DR_RET_HW_ERR"},
    {ACP34DR_RET_INVALID_VLAN_ERR, "ACP34DR_RET_INVALID_VLAN_ERR"},
    {ACP34DR_RET_INVALID_HWADDR_ERR, "ACP34DR_RET_INVALID_HWADDR_ERR"},
    {ACP34DR_RET_INVALID_IP_ERR, "ACP34DR_RET_INVALID_IP_ERR"},
    {ACP34DR_RET_LIMIT_EXCEEDED_ERR, "ACP34DR_RET_LIMIT_EXCEEDED_ERR"},
    {ACP34DR_RET_FILE_ERR, "ACP34DR_RET_FILE_ERR"},
    {ACP34DR_RET_FORMAT_ERR, "ACP34DR_RET_FORMAT_ERR"},
    {ACP34DR_RET_NO_PERM, "ACP34DR_RET_NO_PERM"},
};
static_assert(std::size(retCodeNames) == 13);

// --- Module state --------------------------------------------------------------------------
// Shared by every report: all of them run in the main process, so they never overlap.
char npuErrorText[ACP34OLVAN_NPU_ERROR_TEXT_SIZE];

} // namespace

// --- Functions others call -----------------------------------------------------------------
const char* Acp34OlvanCmnError_retCode2Str(Acp34drRet code) {
    for (const RetCodeName& row : retCodeNames)
        if (row.code == code) return row.name;
    return OTHER_ERR_NAME;
}

Acp34drRet Acp34OlvanCmnError_npuError(ncp_st_t status, uint32_t restart, const char* format, ...) {
    if (status == NCP_ST_SUCCESS) return ACP34DR_RET_OK;
    const char* message = NO_FORMAT_TEXT;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(npuErrorText, sizeof npuErrorText, format, args);
        va_end(args);
        message = npuErrorText;
    }
    if (Te_procOn(TE_GROUP_ERROR))
        Te_traceProc(TE_GROUP_ERROR, __FILE__, __LINE__, message, teProcObject);
    // The message is the fault's text, never a format of its own.
    Acp34OlvanBh_sendSwfault(restart, message);
    return ACP34DR_RET_NPU_ERR;
}
