// IX operator commands (acp34olvan_ix_coli): the "acpix" command definitions of the generic
// command framework. Each runs in its owner process, acp34OlvanProc, between signals.
#pragma once

#include "frame/ipi_cmn_coli.h"

#include <cstdint>

// Registers the command definitions; the IX activation then registers the group "acpix".
void Acp34OlvanIx_registerCommands();

// "acpix macstatus": the MAC list, newest entry first.
void printMacStatus(uint32_t userData, coli_param* params);
