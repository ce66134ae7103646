// IX module core (acp34OlvanProc): dispatch of the EECI, IXI and timer signals.
#include "controlplane/acp34olvan_ix.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

namespace {

// The processor's handles lent by the start hook; NULL until the board handler had them.
NcpHandles* ixHandles = nullptr;

} // namespace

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

// Keeps the handles for the activation; the rest is a placeholder until the IX module is built.
uint32_t Acp34OlvanIxStart(NcpHandles* handles) {
    ixHandles = handles;
    return 0;
}

// Needs the processor's handles: without them (no device handle at start) it does nothing else.
// The rest is a placeholder until the IX module is built.
uint32_t Acp34OlvanIxActivate() {
    if (ixHandles == nullptr) {
        TE_ERROR("no NCP handles, the IX module is not activated");
        return 0;
    }
    return 0;
}
