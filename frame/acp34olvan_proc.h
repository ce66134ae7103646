// The main process acp34OlvanProc: runs the board handler, the common module and the IX module,
// which have no process of their own, and offers every signal it receives to its dispatch table.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

// The product data handed to the board handler: NUL-padded texts.
struct ProductInfo {
    char productNumber[25];
    char productRevision[8];
    char productName[13];
    char productionDate[9];
};
static_assert(sizeof(ProductInfo) == 55);
static_assert(offsetof(ProductInfo, productRevision) == 25);
static_assert(offsetof(ProductInfo, productName) == 33);
static_assert(offsetof(ProductInfo, productionDate) == 46);

// A software unit.
struct SwuEntry {
    const char* name;
    uint32_t id;
    uint32_t enabled; // 1 = yes; shown by "acpolvanproc info", gates nothing
};

constexpr uint32_t SWU_ID_NOP = 0;
constexpr uint32_t SWU_ID_BH = 1;
constexpr uint32_t SWU_ID_CMN = 2;
constexpr uint32_t SWU_ID_IX = 3;
constexpr uint32_t SWU_ID_NONE = 0xFFFFFFFF;

// The software-unit table; the last row closes it.
inline constexpr SwuEntry swuTable[] = {
    {"Nop", SWU_ID_NOP, 1}, {"Bh", SWU_ID_BH, 1}, {"Cmn", SWU_ID_CMN, 1},
    {"Ix", SWU_ID_IX, 1},   {"", SWU_ID_NONE, 1},
};
static_assert(std::size(swuTable) == 5);

// A dispatcher takes the address of the signal pointer and returns 1 when it took the signal.
using Dispatcher = uint32_t (*)(SIGNAL** sig);

struct DispatchEntry {
    const SwuEntry* swu;
    Dispatcher dispatch;
};

// The text the main loop hands to the hardware-test result until it has been sent.
inline constexpr const char* HW_TEST_PASSED_TEXT = "ACP34 Driver HW tests passed";

// The entry of acp34OlvanProc.
void acp34OlvanProc();
// The start-up before the receive loop: Acp34OlvanProc_initUnits, then
// Acp34OlvanProc_bringUpBoard. The halves are apart so that a test can stop in ST_INIT.
void Acp34OlvanProc_startUp();
// Registers the process's trace object and the commands, and takes the board handler to ST_INIT.
void Acp34OlvanProc_initUnits();
// Loads the processor, runs the hardware test and activates the board, each step only when the
// one before it succeeded.
void Acp34OlvanProc_bringUpBoard();
// Fills the product data with its defaults.
void getProductInfo(ProductInfo* info);
// Row 0 of the dispatch table: runs a command handler of the generic command framework.
uint32_t Acp34OlvanProc_coliExecDispatch(SIGNAL** sig);
uint32_t nopDispatch(SIGNAL** sig);
// Offers one received signal to the dispatch table, as the receive loop does; returns the
// combined result. Exposed so that the loop's rules can be tested signal by signal.
uint32_t Acp34OlvanProc_serveSignal(SIGNAL** sig, uint32_t* testResultFlag);

// The command "acpolvanproc".
int Acp34OlvanProc_coliInit();
int acpOlvanProcColiHandler(int argc, char** argv);
int procInfoCmd(int argc, char** argv);
