// Board handler: hardware-alarm supervision, which runs in a process of its own once the board
// is active.
#include "board/acp34olvan_bh.h"

#include "platform/ose/ose.h"

// Placeholder until hardware supervision is built.
uint32_t BhHwsup_init() {
    return 0;
}

// Placeholder until hardware supervision is built.
uint32_t BhOlvanHwsup_run() {
    return 0;
}
