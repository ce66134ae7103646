// IX module: MAC classification entries of the EECI and IXI parties, run in acp34OlvanProc.
#pragma once

#include "platform/ose/ose.h"

#include <cstdint>

void Acp34OlvanIx_initTrace();
uint32_t Acp34OlvanIxDispatch(SIGNAL** sig);
