// Common module ("Cmn"): the command tree and the persistent memory regions shared by the board
// handler and the other modules; runs in the main process acp34OlvanProc.
#pragma once

#include "platform/ose/ose.h"

#include <cstdint>

struct NcpHandles;

uint32_t Acp34OlvanCmn_initTrace();
// Row 2 of the main process's dispatch table: 1 for ACP34OLVAN_CMN_COLI_CMD_IND and
// ACP34OLVAN_CMN_LOG_TMO_IND, else 0. Leaves the release of the signal to the main loop.
uint32_t Acp34OlvanCmn_dispatch(SIGNAL** sig);
// Called by the board handler with the restart rank (1 warm, 0 cold): sets up the persistent
// block and, when that succeeded, registers "acpolvancmn". Gives the block set-up's result.
uint32_t Acp34OlvanCmn_init(uint32_t warm);
// The common module's activate hook in the board handler's module table.
uint32_t Acp34OlvanCmn_Activate();
// Not in the module table; only traces.
uint32_t Acp34OlvanCmn_start(NcpHandles* handles);
