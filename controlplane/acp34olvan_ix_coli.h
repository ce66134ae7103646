// IX operator commands (acp34olvan_ix_coli): the "acpix" command definitions of the generic
// command framework. Each runs in its owner process, acp34OlvanProc, between signals.
#pragma once

#include "frame/ipi_cmn_coli.h"

#include <cstdint>

// The value a COLI_PARAM_UINT parameter reads as when it is not given; typed, it means absent.
constexpr uint32_t IX_COLI_ABSENT = 0xFFFF;
constexpr uint32_t IX_COLI_PORTS = 5; // MP, WP, IP, DUXI, IDL1
// The largest "-mpclient" whose EECI action (0x809 plus the client) still fits 32 bits.
constexpr uint32_t IX_COLI_MPCLIENT_MAX = 0xFFFFFFFFu - 0x809;

// Registers the command definitions; the IX activation then registers the group "acpix".
void Acp34OlvanIx_registerCommands();

// "acpix cnt": the PM record of one port or of all five.
void printCnt(uint32_t userData, coli_param* params);
// "acpix setmac": learns one MAC entry into the tree (not into the MAC list).
void setMac(uint32_t userData, coli_param* params);
// "acpix delmac": unlearns one MAC entry from the tree (the MAC list is left alone).
void delMac(uint32_t userData, coli_param* params);
// "acpix resetcnt": clears the counters of one port or of all five.
void resetCnt(uint32_t userData, coli_param* params);
// "acpix portstatus": the five ports' link states, port 4 read live.
void printPortStatus(uint32_t userData, coli_param* params);
// "acpix macstatus": the MAC list, newest entry first.
void printMacStatus(uint32_t userData, coli_param* params);

// One port's PM record, as "acpix cnt" prints it (read through the IXI client, never cleared).
void printPortCounters(coli_param* params, uint32_t port);

// Diagnostics with no caller: the IXI client's state and the five port states, to standard output.
void IxIxi_printPortInfo();
