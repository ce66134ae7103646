// Board handler (acp34OlvanProc): the exchange with test management and the hardware tests.
// Until test management is built, the steps are placeholders that behave as on a good board
// whose tests pass.
#include "board/acp34olvan_bh.h"

#include "platform/ose/ose.h"

// Placeholder until test management is built: no client is opened.
void BhOlvan_initTemi() {}

// Placeholder until the hardware tests are built: passed.
uint32_t Acp34OlvanBh_hwTestReq() {
    return 1;
}

// Placeholder until test management is built: the result counts as sent.
uint32_t Acp34OlvanBh_sendTEMITestResultInd(const char*) {
    return 1;
}

// Placeholder until test management is built: takes nothing.
uint32_t BhOlvan_dispatchTemiSignals(SIGNAL**) {
    return 0;
}
