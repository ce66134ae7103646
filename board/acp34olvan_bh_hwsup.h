// Board handler: hardware-alarm supervision and crash-analysis dumps. The supervision process
// acp34OlvanHwSupervProc polls the network processor's alarms once a second; a reported alarm,
// or the hidden command "acpolvanbh CATdump", freezes the crash-analysis logging and writes the
// crash data into "/d/systemfiles/quorl/zorv/CAT_dump.txt" before the board is restarted.
#pragma once

#include "board/acp34olvan_bh.h"
#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

#include <cstdint>
#include <ctime>

// The alarm record ncp_alarm_get fills.
using NpuAlarm = ncp_alarm_t;

constexpr const char* BH_HWSUP_PROC_NAME = "acp34OlvanHwSupervProc";
constexpr OSADDRESS BH_HWSUP_STACK_SIZE = 2048;
constexpr OSPRIORITY BH_HWSUP_PRIORITY = 17;
constexpr OSTIME BH_HWSUP_POLL_MS = 1000;
constexpr uint32_t BH_HWSUP_MAX_REPORTS = 5;
constexpr size_t BH_ALARM_TEXT_SIZE = 128;

constexpr const char* CAT_DUMP_PARENT_DIR = "/d/systemfiles/quorl";
constexpr const char* CAT_DUMP_DIR = "/d/systemfiles/quorl/zorv";
constexpr const char* CAT_DUMP_FILE = "/d/systemfiles/quorl/zorv/CAT_dump.txt";
// A dump is written here and renamed over CAT_DUMP_FILE once its data has been read, so a failed
// capture leaves the previous dump as it was.
constexpr const char* CAT_DUMP_NEW_FILE = "/d/systemfiles/quorl/zorv/CAT_dump.txt.new";
constexpr mode_t CAT_DUMP_DIR_MODE = 0770;
constexpr const char* CAT_DUMP_COLI_REASON = "Restart board due to CATdump COLI";

// The crash-analysis log status in the search-engine state.
constexpr uint32_t CAT_LOG_STATUS_ID = 0x3001b1;
constexpr uint32_t CAT_LOG_STATUS_INDEX = 24;
constexpr uint32_t CAT_LOG_ON = 1;
constexpr uint32_t CAT_LOG_OFF = 3;

// The entry of acp34OlvanHwSupervProc; it never returns.
void checkNpuAlarms();

// Crash analysis.
void generateCATdump(const char* reason);
void writeCatLogStatus(uint32_t status);
const char* getTimeStr(const struct tm* t);

// Rows of the common module's command tree.
uint32_t coliCATCmdHandler(char* out, uint32_t outSize, uint32_t* outLen, uint32_t userData,
                           int argc, char** argv);
uint32_t CATdumpncpCmd(char* out, uint32_t outSize, uint32_t* outLen, uint32_t userData, int argc,
                       char** argv);
uint32_t CATLogncpCmd(char* out, uint32_t outSize, uint32_t* outLen, uint32_t userData, int argc,
                      char** argv);

// The supervision state, for the board handler's tests.
struct BhHwsupState {
    uint32_t reportCount;
    uint32_t initFlag;
    PROCESS pid;
};
BhHwsupState BhHwsup_state();
