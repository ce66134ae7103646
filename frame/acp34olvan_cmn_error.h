// Common module, result codes and NPU/API error report: the firmware's result codes with their
// names, and the report that turns a failed NCP API call into a software fault of the board
// handler. Runs in the calling process (the main process acp34OlvanProc); owns the message buffer.
#pragma once

#include "platform/ncp/ncp.h"

#include <cstddef>
#include <cstdint>

#include "platform/ose/ose.h"

// A result code: one bit per kind of failure, 0 is success.
using Acp34drRet = uint32_t;
constexpr Acp34drRet ACP34DR_RET_OK = 0;
constexpr Acp34drRet ACP34DR_RET_PARAM_ERR = 0x1;
constexpr Acp34drRet ACP34DR_RET_STATE_ERR = 0x2;
constexpr Acp34drRet ACP34DR_RET_NPU_ERR = 0x4;
constexpr Acp34drRet ACP34DR_RET_QUORL_ERR = 0x8;
constexpr Acp34drRet ACP34DR_RET_HW_ERR = 0x10;
constexpr Acp34drRet ACP34DR_RET_INVALID_VLAN_ERR = 0x20;
constexpr Acp34drRet ACP34DR_RET_INVALID_HWADDR_ERR = 0x40;
constexpr Acp34drRet ACP34DR_RET_INVALID_IP_ERR = 0x80;
constexpr Acp34drRet ACP34DR_RET_LIMIT_EXCEEDED_ERR = 0x100;
constexpr Acp34drRet ACP34DR_RET_FILE_ERR = 0x200;
constexpr Acp34drRet ACP34DR_RET_FORMAT_ERR = 0x400;
constexpr Acp34drRet ACP34DR_RET_NO_PERM = 0x800;

// The size of the report's message buffer, its NUL included.
constexpr size_t ACP34OLVAN_NPU_ERROR_TEXT_SIZE = 256;

// The code's name ("ACP34DR_RET_NPU_ERR"); a value that is not one of the codes above (more
// than one bit set included) gives "ACP34DR_RET_OTHER_ERR". The text is constant.
const char* Acp34OlvanCmnError_retCode2Str(Acp34drRet code);

// Reports a failed NCP API call. Status 0: returns ACP34DR_RET_OK and does nothing else.
// Otherwise formats the message (format and its arguments, cut to 255 characters; with a NULL
// format "ACP3421 NPU/API Error"), traces it in the error group when the process object enables
// it, raises a software fault with the restart flag and the message, and returns
// ACP34DR_RET_NPU_ERR. The message stays valid until the next report with a format.
Acp34drRet Acp34OlvanCmnError_npuError(ncp_st_t status, uint32_t restart, const char* format, ...)
    __attribute__((format(__printf__, 3, 4)));
