// IX module: MAC classification entries of the EECI and IXI parties, run in acp34OlvanProc.
#pragma once

#include "platform/ose/ose.h"

#include <cstdint>

void Acp34OlvanIx_initTrace();
uint32_t Acp34OlvanIxDispatch(SIGNAL** sig);

struct NcpHandles;
// The IX module's hooks in the board handler's module table.
uint32_t Acp34olvanixinit(uint32_t restartRank);
uint32_t Acp34OlvanIxStart(NcpHandles* handles);
uint32_t Acp34OlvanIxActivate();
