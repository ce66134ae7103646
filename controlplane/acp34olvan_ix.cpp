// IX module core (acp34OlvanProc): dispatch of the EECI, IXI and timer signals.
#include "controlplane/acp34olvan_ix.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

void Acp34OlvanIx_initTrace() {
    Te_registerObject("ACP34OLVAN_IX_OBJ", &acp34olvanIxObj);
}

// Placeholder until the IX module is built: takes nothing.
uint32_t Acp34OlvanIxDispatch(SIGNAL**) {
    return 0;
}

// Placeholder until the IX module is built.
uint32_t Acp34olvanixinit(uint32_t) {
    return 0;
}

// Placeholder until the IX module is built.
uint32_t Acp34OlvanIxStart(NcpHandles*) {
    return 0;
}

// Placeholder until the IX module is built.
uint32_t Acp34OlvanIxActivate() {
    return 0;
}
