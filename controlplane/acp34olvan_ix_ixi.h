// IXI client of the IX module (acp34olvan_ix_ixi): the client of the platform's IEXS server over
// the IXI interface. Runs in acp34OlvanProc. Only its hooks, its signal handlers and the MAC-tree
// flush of its activation are here yet; the service chain and the primitives come later.
#pragma once

#include "platform/ose/ose.h"

#include <cstdint>

struct NcpHandles;

constexpr SIGSELECT IEXS_IXI_INITIATE_SERVICE_CFM = 0x1b0501;
constexpr SIGSELECT IEXS_IXI_INITIATE_SERVICE_REJ = 0x1b0503;
constexpr SIGSELECT IEXS_IXI_SERVER_UP_IND = 0x1b0505;
constexpr SIGSELECT IEXS_IXI_SERVER_DOWN_IND = 0x1b0506;
constexpr SIGSELECT IEXS_IXI_CLIENT_SIG = 0x1b050a;
constexpr SIGSELECT ACP34OLVAN_IX_TMO_IND = 0x190b33;

uint32_t IxIxi_init(uint32_t warm);
uint32_t IxIxi_start(NcpHandles* handles);
// Flushes the MAC tree after a cold start, or a warm one without warm-restart support.
uint32_t IxIxi_activate();

// The handlers of the IX dispatcher's IXI and timer rows; they read the signal and leave it.
void handleInitiateServiceCfm(SIGNAL* sig);
void handleInitiateServiceRej(SIGNAL* sig);
void handleServerUpInd(SIGNAL* sig);
void handleServerDownInd(SIGNAL* sig);
void handleClientSignal(SIGNAL* sig);
void handleTmoInd(SIGNAL* sig);
