// Common module (acp34OlvanProc): its command tree and persistent memory regions.
#include "frame/acp34olvan_cmn.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

uint32_t Acp34OlvanCmn_initTrace() {
    return Te_registerObject("ACP34OLVAN_CMN_OBJ", &acp34olvanCmnObj);
}

// Placeholder until the common module is built: takes nothing.
uint32_t Acp34OlvanCmn_dispatch(SIGNAL**) {
    return 0;
}

// Placeholder until the common module is built: nothing to set up yet.
uint32_t Acp34OlvanCmn_init(uint32_t) {
    return 0;
}

uint32_t Acp34OlvanCmn_Activate() {
    TE_MODULE_ENTER(acp34olvanCmnObj);
    TE_MODULE_RETURN(acp34olvanCmnObj);
    return 0;
}
