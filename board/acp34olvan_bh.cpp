// Board handler (acp34OlvanProc): board-handler block, states and module hooks.
// Until the board start-up is built, the start-up steps are placeholders that let the main
// process's start-up go on to its end as on a good board.
#include "board/acp34olvan_bh.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

uint32_t Acp34OlvanBh_initTrace() {
    return Te_registerObject("ACP34OLVAN_BH_OBJ", &acp34olvanBhObj);
}

// Placeholder until the board start-up is built.
void Acp34OlvanBh_initOlvan() {}

// Placeholder until the board start-up is built: every module initialised.
uint32_t Bh_initReq(const ProductInfo*) {
    return 1;
}

// Placeholder until the configuration load is built: loaded.
uint32_t Acp34OlvanBh_loadFwReq(const char*) {
    return 1;
}

// Placeholder until the hardware tests are built: passed.
uint32_t Acp34OlvanBh_hwTestReq() {
    return 1;
}

// Placeholder until the configuration load is built.
void Acp34OlvanBh_configLoaded() {}

// Placeholder until the board start-up is built.
void Acp34OlvanBh_startReq() {}

// Placeholder until the board start-up is built.
void Bh_activateInd() {}

// Placeholder until test management is built: takes nothing.
uint32_t Acp34OlvanBh_dispatch(SIGNAL**) {
    return 0;
}

// Placeholder until test management is built: the result counts as sent.
uint32_t Acp34OlvanBh_sendTEMITestResultInd(const char*) {
    return 1;
}

void Acp34OlvanBh_afterSignal() {}
