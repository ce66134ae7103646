// IXI client of the IX module (acp34OlvanProc). Until the IXI service is built its init and
// start give 0 and its handlers take their signals without acting on them; its activation
// already flushes the MAC tree when the tree must not be kept.
#include "controlplane/acp34olvan_ix_ixi.h"

#include "board/acp34olvan_bh.h"
#include "controlplane/acp34olvan_ix.h"
#include "controlplane/acp34olvan_ix_eeci.h"
#include "frame/te_handlers.h"

namespace {

// --- Module state --------------------------------------------------------------------------
uint8_t ixiWarm = 0;

} // namespace

// --- Functions others call -----------------------------------------------------------------
uint32_t IxIxi_init(uint32_t warm) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    ixiWarm = static_cast<uint8_t>(warm);
    return 0;
}

uint32_t IxIxi_start(NcpHandles*) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    return 0;
}

uint32_t IxIxi_activate() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (ixiWarm == 0 || (ixiWarm == 1 && Acp34OlvanBh_isWarmRestartSupported() == 0))
        return IxEeci_flushMacTree() & 0xFFFF;
    return 0;
}

void handleInitiateServiceCfm(SIGNAL*) {}
void handleInitiateServiceRej(SIGNAL*) {}
void handleServerUpInd(SIGNAL*) {}
void handleServerDownInd(SIGNAL*) {}
void handleClientSignal(SIGNAL*) {}
void handleTmoInd(SIGNAL*) {}
