// Common module: command tree and persistent regions, run in the main process acp34OlvanProc.
#pragma once

#include "platform/ose/ose.h"

#include <cstdint>

uint32_t Acp34OlvanCmn_initTrace();
uint32_t Acp34OlvanCmn_dispatch(SIGNAL** sig);
