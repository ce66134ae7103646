// Board handler: the state machine that brings the network processor up, keeps the board's
// overall condition and reports its faults. It runs in the main process acp34OlvanProc and owns
// the board-handler block.
#pragma once

#include "frame/acp34olvan_proc.h"
#include "frame/quorl_temi_proxy.h"
#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

#include <cstdint>

enum BhState : uint32_t {
    ST_UNCONF = 0,
    ST_INIT_OLVAN = 1,
    ST_INIT = 2,
    ST_NPU_LOAD = 3,
    ST_START = 4,
    ST_HWTEST = 5,
    ST_ACTIVATE = 6,
};

// The network processor's handles, lent to the module start hooks.
struct NcpHandles {
    ncp_hdl_t ncpHdl;
    ncp_hdl_t devHdl;
};

constexpr size_t BH_PRODUCT_INFO_SIZE = 69;
constexpr size_t BH_CHIP_NAME_SIZE = 16;
constexpr size_t BH_FW_PATH_SIZE = 255;
constexpr size_t BH_FAULT_TEXT_SIZE = 128;
constexpr size_t BH_FAULT_CODE_SIZE = 4;

struct BhBlock {
    uint32_t state;
    uint32_t stFault;
    uint32_t hwFault;
    uint32_t swFault;
    uint8_t restartRank; // 1 warm, 0 cold
    uint8_t productInfo[BH_PRODUCT_INFO_SIZE];
    NcpHandles handles;
    char chipName[BH_CHIP_NAME_SIZE];
    char fwPath[BH_FW_PATH_SIZE];
    uint32_t optNoHwFaultInd;
    uint32_t optNoSwFaultInd;
    uint32_t optNoNpuGwCellTest;
    char faultText[BH_FAULT_TEXT_SIZE];
    char faultCode[BH_FAULT_CODE_SIZE];
    uint32_t warmRestartSupported;
};

// A row of the module table.
struct BhModule {
    uint32_t (*init)(uint32_t restartRank);
    const char* initName;
    uint32_t (*start)(NcpHandles* handles);
    const char* startName;
    uint32_t (*activate)();
    const char* activateName;
    uint32_t swuId;
};

constexpr uint32_t BH_LOAD_FAILED = 4;
constexpr uint32_t BH_START_FAILED = 0x1000;

// --- Start-up steps, called by the main process ----------------------------------------------
uint32_t Acp34OlvanBh_initTrace();
void Acp34OlvanBh_initOlvan();
uint32_t Bh_initReq(const ProductInfo* productInfo);
uint32_t Acp34OlvanBh_loadFwReq(const char* path);
void Acp34OlvanBh_configLoaded();
void Acp34OlvanBh_startReq();
void Bh_activateInd();
uint32_t Acp34OlvanBh_dispatch(SIGNAL** sig);
void Acp34OlvanBh_afterSignal();

// --- Configuration load ----------------------------------------------------------------------
uint32_t BhOlvan_loadNpu();
uint32_t BhOlvan_reloadNpu();
uint32_t BhOlvan_updateApiHandles();
NcpHandles* Acp34OlvanBh_getNcpHdl();
uint32_t readCfgData(const uint8_t* image, uint8_t* destination, uint32_t count);
void configEventCallback(const char* chipName, void* unused, const char* module, uint32_t state);

// --- Accessors -------------------------------------------------------------------------------
uint8_t Acp34OlvanBh_getRestartRank();
uint32_t Acp34OlvanBh_isWarmRestartSupported();
void setState(uint32_t state);
const char* getStateStr(uint32_t state);
// The block itself, for the board handler's command and its tests.
const BhBlock* Acp34OlvanBh_block();
// The restart type of this start (0 cold, 5 cold with hardware tests, other values warm).
uint32_t Acp34OlvanBh_restartType();

// --- Fault reports ---------------------------------------------------------------------------
void Acp34OlvanBh_sendSwfault(uint32_t restart, const char* text);
void Acp34OlvanBh_sendHwfault(const char* text);
void Acp34OlvanBh_temi_restart(const char* text);
void Acp34OlvanBh_logHwfault(const char* text, const char* faultCode);
uint32_t Acp34OlvanBh_isHwFaultIndEnabled();
// Traces a test-management send that failed ("Send temi test response failed, result = %d").
void Acp34OlvanBh_temiSendFailed(uint32_t result);
// Records a failed hardware test: the fault flags, its text and the code "R03".
void Acp34OlvanBh_setHwTestFault(const char* text);
// The board handler's fault-text buffer, big enough for the longest warm-restart text.
constexpr size_t BH_FAULT_BUFFER_SIZE = 128;
char* Acp34OlvanBh_faultBuffer();

// --- Hardware tests and test management (acp34olvan_bh_hwtest) --------------------------------
constexpr const char* BH_TEMI_CLIENT_NAME = "ACP34OLVANBH_TEMI";
void BhOlvan_initTemi();
// The test-management client's proxy memory (NULL when it could not be made).
QuorlTemiMemory* Acp34OlvanBh_temiMem();
uint32_t BhOlvanHwtest_run(const char** resultText);
uint32_t Acp34OlvanBh_hwTestReq();
uint32_t Acp34OlvanBh_sendTEMITestResultInd(const char* info);
uint32_t BhOlvan_dispatchTemiSignals(SIGNAL** sig);

// --- Hardware supervision (acp34olvan_bh_hwsup) ------------------------------------------------
void BhHwsup_init();
void BhOlvanHwsup_run();

// --- The command "acpolvanbh" (acp34olvan_bh_coli) ------------------------------------------
// Bits of the boot options (those of the board parameter "acp34dr_bh_opt_mask").
constexpr uint32_t BH_OPT_NO_HW_FAULT_IND = 0x2;
constexpr uint32_t BH_OPT_NO_SW_FAULT_IND = 0x4;
constexpr uint32_t BH_OPT_NO_NPU_GW_CELL_TEST = 0x8;
// Set to 1 (clear to 0) each boot option whose bit is in mask; other bits are ignored.
void BhOlvan_setBoardOptions(uint32_t mask);
void BhOlvan_clearBoardOptions(uint32_t mask);
// Adds the rows "info", "hwfault" and "swfault" and registers the command.
void addBhCommands();
uint32_t printInfo(char* out, uint32_t outSize, uint32_t* outLen, uint32_t userData, int argc,
                   char** argv);
uint32_t hwfaultCtrl(char* out, uint32_t outSize, uint32_t* outLen, uint32_t userData, int argc,
                     char** argv);
uint32_t swfaultCtrl(char* out, uint32_t outSize, uint32_t* outLen, uint32_t userData, int argc,
                     char** argv);

// --- Board-specific attributes (acp34olvan_bh_dynamiccfg) --------------------------------------
constexpr size_t BH_ATTRIBUTE_ROWS = 29;
const BoardAttribute* getBoardSpecificAttributes(BoardAttribute* rows);
ncp_st_t dynamicConfig(ncp_map_t* map, const BoardAttribute* list);
ncp_st_t setBoardSpecificAttributes(ncp_map_t* map, const BoardAttribute* list);
