// Generic command framework: the owner-process side of command execution.
#include "frame/ipi_cmn_coli.h"

#include "platform/ose/ose.h"

// Placeholder until the command framework is built: takes the request and runs nothing.
uint32_t handle_exec_signal(SIGNAL** sig) {
    return sig && *sig && (*sig)->sig_no == COLI_EXEC_REQ ? 1 : 0;
}
