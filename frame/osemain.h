// Load-module start-up: the load module's main function, which creates, starts and supervises
// the three static processes. It runs in the load module's own main process.
#pragma once

#include "platform/ose/ose.h"

#include <cstdint>

// The static configuration version: 5 at load, cleared once the start-up has checked it.
extern uint32_t staticConfigVersion;
// 1 once the main function has been entered.
extern uint32_t staticStarted;

// Pid variables of the static processes, filled at creation.
extern PROCESS acp34OlvanProc_pid;
extern PROCESS acp34ApiRteUtilsProc_pid;
extern PROCESS Qz_IfSupport_proc_pid;

constexpr OSERRCODE OSEMAIN_ERR_CONFIG = 0x9523;        // wrong version word, or a second entry
constexpr OSERRCODE OSEMAIN_ERR_CREATE = 0x9520;        // a static process could not be created
constexpr OSERRCODE OSEMAIN_ERR_STRAY_SIG = 0xFFFFFFFE; // a signal the supervision does not take

// The load module's main function.
extern "C" void osemain();
// The entry of acp34ApiRteUtilsProc.
void acp34ApiRteUtilsProc();
