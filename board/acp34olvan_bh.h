// Board handler: the state machine that brings the network processor up and reports faults.
// It runs in the main process acp34OlvanProc and owns the board-handler block.
#pragma once

#include "frame/acp34olvan_proc.h"
#include "platform/ose/ose.h"

#include <cstdint>

uint32_t Acp34OlvanBh_initTrace();
void Acp34OlvanBh_initOlvan();
uint32_t Bh_initReq(const ProductInfo* productInfo);
uint32_t Acp34OlvanBh_loadFwReq(const char* path);
uint32_t Acp34OlvanBh_hwTestReq();
void Acp34OlvanBh_configLoaded();
void Acp34OlvanBh_startReq();
void Bh_activateInd();
uint32_t Acp34OlvanBh_dispatch(SIGNAL** sig);
uint32_t Acp34OlvanBh_sendTEMITestResultInd(const char* info);
void Acp34OlvanBh_afterSignal();
