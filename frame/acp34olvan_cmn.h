// Common module: command tree and persistent regions, run in the main process acp34OlvanProc.
#pragma once

#include "platform/ose/ose.h"

#include <cstdint>

uint32_t Acp34OlvanCmn_initTrace();
uint32_t Acp34OlvanCmn_dispatch(SIGNAL** sig);
// Called by the board handler with the restart rank (1 warm, 0 cold).
uint32_t Acp34OlvanCmn_init(uint32_t warm);
// The common module's activate hook in the board handler's module table.
uint32_t Acp34OlvanCmn_Activate();
