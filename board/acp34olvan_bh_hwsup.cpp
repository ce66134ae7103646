// Board handler: hardware-alarm supervision and crash-analysis capture and dump. The process
// acp34OlvanHwSupervProc, created at activation, polls the network processor's alarms once a
// second and reports them as hardware faults; the dump and the hidden "acpolvanbh" rows "debug",
// "CATlog" and "CATdump" run in the process that calls them (the supervision process or
// acp34OlvanProc). Owns the supervision state: the report count, the init flag, a copy of the NCP
// handles and the supervision pid.
#include "board/acp34olvan_bh_hwsup.h"

#include "board/acp34olvan_bh.h"
#include "frame/acp34olvan_cmn_coli.h"
#include "frame/byte_order.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_se_state.h"
#include "platform/ose/ose.h"

namespace {

constexpr uint32_t MSG_ALARM = 7; // board-handler group of the poll's information

// The one alarm that is known and ignored: irq 62, node 0x19, target 0x10, offset 0x2c, 0x200.
constexpr NpuAlarm IGNORED_ALARM = {62, 0x00190010, 0x2c, 0x200};

// The register write that stops the DMA transfers before a capture.
constexpr uint32_t CAT_DMA_REGION = 0x03010000;
constexpr uint64_t CAT_DMA_OFFSET = 0x10;
constexpr uint32_t CAT_DMA_DISABLE = 0x0fffffff;
constexpr OSPRIORITY CAT_DUMP_PRIORITY = 2;
constexpr ncp_st_t NCP_ST_MINUS_ONE = 0xffffffff; // a failure the capture steps do not report

constexpr uint32_t CAT_CHUNK_SIZE = 4096;
constexpr uint32_t CAT_BUFFER_SIZE = CAT_CHUNK_SIZE + 1;
constexpr uint32_t CAT_LINE_BYTES = 16;
constexpr uint32_t CAT_LINE_HALF = 8;
constexpr size_t CAT_LINE_TEXT_SIZE = 64;

// Fields of the crash data's first chunk (big-endian).
constexpr size_t CAT_OFF_FORMAT_REVISION = 12;
constexpr size_t CAT_OFF_RTE_VERSION = 16;
constexpr size_t CAT_RTE_VERSION_END = 32;
constexpr size_t CAT_OFF_CHIP_VERSION = 32;
constexpr size_t CAT_CHIP_VERSION_END = 52;
constexpr size_t CAT_OFF_REGISTER_COUNT = 52;
constexpr size_t CAT_OFF_MAP_MERGE_TAG = 56;

// The search-engine areas written after the data.
struct NsSection {
    const char* title;
    uint32_t stateId;
    uint32_t size;
    uint32_t words;  // 32-bit words shown
    uint32_t label;  // of word 0
    uint32_t step;   // label step per word
    bool skipZero;   // leave zero words out
    bool wideFormat; // "0x%016x" instead of "0x%08x"
};

// --- Static tables -------------------------------------------------------------------------
constexpr NsSection nsSections[] = {
    {"# acpDebug NS dump:\n", 0x300180, 4096, 512, 0x30018000, 8, true, true},
    {"# CATdumpLog NS dump:\n", 0x3001a5, 512, 128, 0x3001a500, 4, false, false},
};
static_assert(std::size(nsSections) == 2);

constexpr CmnColiRow debugRow = {
    0, "", 0, coliCATCmdHandler, {"acpolvanbh", "debug", nullptr, nullptr, nullptr}};
constexpr CmnColiRow catDumpRow = {0,
                                   "acpolvanbh CATdump  !NOTE! It will restart the board",
                                   0,
                                   CATdumpncpCmd,
                                   {"acpolvanbh", "CATdump", nullptr, nullptr, nullptr}};
constexpr CmnColiRow catLogRow = {0,
                                  "acpolvanbh CATlog <on|off>",
                                  1,
                                  CATLogncpCmd,
                                  {"acpolvanbh", "CATlog", nullptr, nullptr, nullptr}};

// --- Module state --------------------------------------------------------------------------
uint32_t reportCount = 0;
uint32_t initFlag = 0;
NcpHandles handles = {nullptr, nullptr};
PROCESS supervisionPid = 0;
char timeText[80];

bool pollAlarm();
void reportErrorStatus();
ncp_st_t WriteCatData();
bool ReadCatData(FILE* file, ncp_st_t* status);
void writeHeader(FILE* file, const uint8_t* chunk, uint32_t dataSize);
void HexDump(FILE* file, const uint8_t* data, uint32_t length, uint64_t offset);
bool writeNsSection(FILE* file, const NsSection& section);
void closeCatFile(FILE* file);
bool initDone();

// Errors of the dump's own steps carry the dump's name.
#define DUMP_ERROR(...) Te_errorReport(__FILE__, __LINE__, "generateCATdump", __VA_ARGS__)
#define ALARM_MSG(...)                                                                             \
    Te_moduleMessage(acp34olvanBhObj, MSG_ALARM, __FILE__, __LINE__, "checkNpuAlarms", __VA_ARGS__)

} // namespace

// --- Functions others call ---------------------------------------------------------------------

void BhHwsup_init() {
    TE_MODULE_ENTER(acp34olvanBhObj);
    reportCount = 0;
    initFlag = 1;
    handles = *Acp34OlvanBh_getNcpHdl();
    addItem(&debugRow, 0);
    TE_MODULE_RETURN(acp34olvanBhObj);
}

void BhOlvanHwsup_run() {
    TE_MODULE_ENTER(acp34olvanBhObj);
    supervisionPid = create_process(OS_PRI_PROC, BH_HWSUP_PROC_NAME, checkNpuAlarms,
                                    BH_HWSUP_STACK_SIZE, BH_HWSUP_PRIORITY, 0, 0, nullptr, 0, 0);
    if (supervisionPid == 0)
        TE_ERROR("Create acp34OlvanHwSupervProc failed");
    else
        start(supervisionPid);
    TE_MODULE_RETURN(acp34olvanBhObj);
}

void checkNpuAlarms() {
    Te_registerProcess();
    TE_MODULE_ENTER(acp34olvanBhObj);
    for (;;) {
        if (pollAlarm()) {
            stop(supervisionPid != 0 ? supervisionPid : current_process());
            // Started again after all: no longer the supervision, and no delay this turn.
            supervisionPid = 0;
        } else {
            delay(BH_HWSUP_POLL_MS);
        }
        reportErrorStatus();
    }
}

void writeCatLogStatus(uint32_t status) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    uint32_t converted = ncpValueConvert32(status);
    ncp_se_buffer_t value = {reinterpret_cast<uint8_t*>(&converted), sizeof converted};
    ncp_st_t st = ncp_se_state_set(handles.ncpHdl, CAT_LOG_STATUS_ID, CAT_LOG_STATUS_INDEX, &value);
    if (st != NCP_ST_SUCCESS) TE_ERROR("ncp_se_state_get failed with %s", ncpStatusNameGet(st));
}

const char* getTimeStr(const struct tm* t) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    if (t == nullptr) {
        timeText[0] = '\0';
        return timeText;
    }
    std::snprintf(timeText, sizeof timeText, "%d-%.2d-%.2d %.2d:%.2d:%.2d", t->tm_year + 1900,
                  t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    return timeText;
}

void generateCATdump(const char* reason) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    TE_INFO("CAT Dumping starts ...");
    int r = access(CAT_DUMP_PARENT_DIR, F_OK);
    if (r != 0) {
        TE_ERROR("Directory %s used to store CAT dump does not exist (%d)", CAT_DUMP_PARENT_DIR, r);
        return;
    }
    if (access(CAT_DUMP_DIR, F_OK) != 0 && (r = mkdir(CAT_DUMP_DIR, CAT_DUMP_DIR_MODE)) != 0) {
        TE_ERROR("Create directory %s for CAT failed with result %d", CAT_DUMP_DIR, r);
        return;
    }
    FILE* file = fopen(CAT_DUMP_NEW_FILE, "w");
    if (file == nullptr) {
        TE_ERROR("Can not open CAT output file %s", CAT_DUMP_NEW_FILE);
        return;
    }
    // Not lowered again: a restart follows the dump.
    set_pri(CAT_DUMP_PRIORITY);
    ncp_st_t st = WriteCatData();
    if (st != NCP_ST_SUCCESS) {
        TE_ERROR("Failed in WriteCatData %s", ncpStatusNameGet(st));
        std::fclose(file);
        if (remove(CAT_DUMP_NEW_FILE) != 0)
            TE_ERROR("Can not remove CAT output file %s", CAT_DUMP_NEW_FILE);
        return;
    }
    if (!ReadCatData(file, &st)) {
        if (st != NCP_ST_SUCCESS) TE_ERROR("Failed in ReadCatData %s", ncpStatusNameGet(st));
        closeCatFile(file);
        return;
    }
    TE_INFO("CAT Dump done and stored in %s", CAT_DUMP_FILE);
    std::fprintf(file, "\n\n# Aditional data plane dbg data for error: %s ###\n\n",
                 reason != nullptr ? reason : "");
    time_t now = time(nullptr);
    if (now != 0) {
        if (const struct tm* local = localtime(&now))
            std::fprintf(file, "# TIME: %-20s \n\n", getTimeStr(local));
    }
    for (const NsSection& section : nsSections)
        if (!writeNsSection(file, section)) break;
    closeCatFile(file);
}

uint32_t coliCATCmdHandler(char*, uint32_t, uint32_t*, uint32_t, int, char**) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    if (!initDone()) return 0;
    addItem(&catDumpRow, 0);
    addItem(&catLogRow, 0);
    return 0;
}

uint32_t CATdumpncpCmd(char* out, uint32_t outSize, uint32_t* outLen, uint32_t, int, char**) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    if (!initDone()) return 0;
    if (Acp34OlvanBh_isHwFaultIndEnabled() != 1) {
        if (*outLen < outSize)
            cmnColiAppend(
                out, outSize, outLen,
                "\n Not possible to generate CAT dump, restart after HW fault is disabled\n");
        return 0;
    }
    char reason[BH_ALARM_TEXT_SIZE];
    std::snprintf(reason, sizeof reason, "%s", CAT_DUMP_COLI_REASON);
    if (supervisionPid != 0) {
        stop(supervisionPid);
        supervisionPid = 0;
    }
    writeCatLogStatus(CAT_LOG_OFF);
    generateCATdump(reason);
    Acp34OlvanBh_temi_restart(reason);
    return 0;
}

uint32_t CATLogncpCmd(char* out, uint32_t outSize, uint32_t* outLen, uint32_t, int argc,
                      char** argv) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    if (!initDone()) return 0;
    const char* word = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    if (std::strncmp(word, "on", 2) == 0)
        writeCatLogStatus(CAT_LOG_ON);
    else if (std::strncmp(word, "off", 3) == 0)
        writeCatLogStatus(CAT_LOG_OFF);
    else if (*outLen < outSize)
        cmnColiAppend(out, outSize, outLen, "Invalid parameter - %s, expected <on|off> ", word);
    return 0;
}

BhHwsupState BhHwsup_state() {
    return BhHwsupState{reportCount, initFlag, supervisionPid};
}

// --- Internal helpers --------------------------------------------------------------------------

namespace {

// One poll (steps 1 to 4 of the loop); true when the process is to halt.
bool pollAlarm() {
    NpuAlarm alarm = {};
    ncp_st_t st = ncp_alarm_get(handles.ncpHdl, 1, &alarm);
    if (st == NCP_ST_ALARM_NONE_PENDING) return false;
    if (st != NCP_ST_SUCCESS) {
        ALARM_MSG("ncpStatus = %s", ncpStatusNameGet(st));
        return false;
    }
    if (alarm.source == NCP_ALARM_SOURCE_UNKNOWN) {
        TE_INFO("IRQ=%6d, src=unknown", static_cast<int>(alarm.irq));
        return false;
    }
    char text[BH_ALARM_TEXT_SIZE];
    std::snprintf(text, sizeof text,
                  "ACP34 NPU HW Alarm: IRQ=%d, src=0x%03x.0x%02x.0x%08x, value=0x%08x",
                  static_cast<int>(alarm.irq), alarm.source >> 16, alarm.source & 0xffffu,
                  alarm.offset, alarm.value);
    if (alarm.irq == IGNORED_ALARM.irq && alarm.source == IGNORED_ALARM.source &&
        alarm.offset == IGNORED_ALARM.offset && alarm.value == IGNORED_ALARM.value) {
        ALARM_MSG("Ignoring %s", text);
        return false;
    }
    if (reportCount >= BH_HWSUP_MAX_REPORTS) return false;
    ++reportCount;
    // The option is read once for the alarm, so that the record, the dump, the fault result and
    // the halt go together even when it is switched while a report waits on its server.
    if (Acp34OlvanBh_isHwFaultIndEnabled() != 1) {
        writeCatLogStatus(CAT_LOG_OFF);
        return false;
    }
    Acp34OlvanBh_logHwfault(text, "R01");
    writeCatLogStatus(CAT_LOG_OFF);
    generateCATdump(text);
    Acp34OlvanBh_temi_restart(text);
    return true;
}

void reportErrorStatus() {
    if (teProcObject->statusMask == 0) return;
    Te_traceProcChecked(TE_GROUP_STATUS, __FILE__, __LINE__, "ERROR STATUS");
    teProcObject->statusMask = 0;
}

ncp_st_t WriteCatData() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    ncp_st_t st = ncpRegWrite32(handles.devHdl, CAT_DMA_REGION, CAT_DMA_OFFSET, CAT_DMA_DISABLE);
    if (st == NCP_ST_SUCCESS) {
        TE_INFO("WriteCatData: DMA transfer disabled.");
        st = ncpTaskShutdown(0);
    }
    ncp_cat_info_t info = {};
    if (st == NCP_ST_SUCCESS) st = ncpCatInfoGet(handles.devHdl, &info);
    if (st == NCP_ST_SUCCESS) st = ncpCatCapture(handles.devHdl);
    if (st != NCP_ST_SUCCESS && st != NCP_ST_MINUS_ONE)
        TE_ERROR("WriteCatData failed %s", ncpStatusNameGet(st));
    return st;
}

// Writes the header and the data as hex lines. False on a failure: *status is the failing status,
// or 0 when there was no read buffer (already reported).
bool ReadCatData(FILE* file, ncp_st_t* status) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    *status = NCP_ST_SUCCESS;
    ncp_cat_info_t info = {};
    ncp_st_t st = ncpCatInfoGet(handles.devHdl, &info);
    if (st != NCP_ST_SUCCESS) {
        if (st != NCP_ST_CAT_DATA_EOF && st != NCP_ST_MINUS_ONE)
            TE_ERROR("ReadCatData failed %s", ncpStatusNameGet(st));
        *status = st;
        return false;
    }
    TE_INFO("Cat size is %d", static_cast<int>(info.size));
    auto* buffer = static_cast<uint8_t*>(ncp_malloc(CAT_BUFFER_SIZE));
    if (buffer == nullptr) {
        TE_ERROR("Can not get %u bytes for reading the CAT data", CAT_BUFFER_SIZE);
        return false;
    }
    // Zeroed, so the header fields beyond a short first chunk read as 0.
    std::memset(buffer, 0, CAT_BUFFER_SIZE);
    uint64_t offset = 0;
    uint32_t remaining = info.size;
    bool headerDone = false;
    while (remaining != 0) {
        uint32_t wanted = std::min(remaining, CAT_CHUNK_SIZE);
        uint32_t got = 0;
        st = ncpCatReadChunk(handles.devHdl, buffer, wanted, &offset, &got);
        if (st == NCP_ST_CAT_DATA_EOF) {
            st = NCP_ST_SUCCESS;
            break;
        }
        // A read that gives nothing would be asked again for ever: it ends the data as EOF does.
        if (st != NCP_ST_SUCCESS || got == 0) break;
        got = std::min(got, wanted);
        if (!headerDone) {
            writeHeader(file, buffer, info.size);
            headerDone = true;
        }
        HexDump(file, buffer, got, offset - got);
        remaining -= got;
    }
    ncp_free(buffer);
    // The stored file must not be taken for a whole dump.
    if (remaining != 0)
        TE_ERROR("WriteCatData: dump incomplete, %u of %u bytes written", info.size - remaining,
                 info.size);
    if (st != NCP_ST_SUCCESS) {
        if (st != NCP_ST_MINUS_ONE) TE_ERROR("ReadCatData failed %s", ncpStatusNameGet(st));
        *status = st;
        return false;
    }
    return true;
}

void writeHeader(FILE* file, const uint8_t* chunk, uint32_t dataSize) {
    std::span<const uint8_t, CAT_CHUNK_SIZE> in(chunk, CAT_CHUNK_SIZE);
    uint32_t registerCount = byte_order::get_be32(in.subspan<CAT_OFF_REGISTER_COUNT, 4>());
    // The texts are shown within their fields, terminated or not.
    auto rteLength =
        static_cast<int>(strnlen(reinterpret_cast<const char*>(chunk) + CAT_OFF_RTE_VERSION,
                                 CAT_RTE_VERSION_END - CAT_OFF_RTE_VERSION));
    auto chipLength =
        static_cast<int>(strnlen(reinterpret_cast<const char*>(chunk) + CAT_OFF_CHIP_VERSION,
                                 CAT_CHIP_VERSION_END - CAT_OFF_CHIP_VERSION));
    std::fprintf(file, "#Crash Analysis Tools Data Capture & Recovery Model:\n");
    std::fprintf(file, "#  rteVersion        = '%.*s'\n", rteLength,
                 reinterpret_cast<const char*>(chunk) + CAT_OFF_RTE_VERSION);
    std::fprintf(file, "#  chipVersion       = '%.*s'\n", chipLength,
                 reinterpret_cast<const char*>(chunk) + CAT_OFF_CHIP_VERSION);
    std::fprintf(file, "#  formatRevision    = %d\n",
                 static_cast<int>(byte_order::get_be32(in.subspan<CAT_OFF_FORMAT_REVISION, 4>())));
    std::fprintf(file, "#  mapMergeTag       = 0x%x\n",
                 byte_order::get_be32(in.subspan<CAT_OFF_MAP_MERGE_TAG, 4>()));
    std::fprintf(file, "#  registerCount     = %d\n", static_cast<int>(registerCount));
    std::fprintf(file, "#  Min Size Needed   = 0x%x bytes\n", (registerCount + 16) * 4);
    std::fprintf(file, "#\n");
    std::fprintf(file, "#  Recovery Area Size= 0x%x bytes\n", dataSize);
}

// 16 bytes a line, two extra blanks after the eighth; a chunk's last bytes form a shorter line.
void HexDump(FILE* file, const uint8_t* data, uint32_t length, uint64_t offset) {
    for (uint32_t at = 0; at < length; at += CAT_LINE_BYTES) {
        char line[CAT_LINE_TEXT_SIZE] = "";
        size_t used = 0;
        for (uint32_t j = 0; j < CAT_LINE_BYTES && at + j < length; ++j) {
            used += static_cast<size_t>(
                std::snprintf(line + used, sizeof line - used, "%02X ", data[at + j]));
            if (j + 1 == CAT_LINE_HALF)
                used += static_cast<size_t>(std::snprintf(line + used, sizeof line - used, "  "));
        }
        std::fprintf(file, "[0x%08llx:64]   %-50.50s\n",
                     static_cast<unsigned long long>(offset + at), line);
    }
}

// Reads one search-engine area from the heap and writes its section; false (reported) when the
// dump must end.
bool writeNsSection(FILE* file, const NsSection& section) {
    auto* buffer = static_cast<uint8_t*>(malloc(section.size));
    if (buffer == nullptr) {
        DUMP_ERROR("Can not get %u bytes for reading state 0x%x", section.size, section.stateId);
        return false;
    }
    std::memset(buffer, 0, section.size);
    ncp_se_buffer_t target = {buffer, section.size};
    ncp_st_t st = ncpSeStateGetMulti(handles.ncpHdl, section.stateId, 0, &target);
    if (st != NCP_ST_SUCCESS) {
        DUMP_ERROR("ncp_se_state_get failed with %s", ncpStatusNameGet(st));
        free(buffer);
        return false;
    }
    std::fprintf(file, "%s", section.title);
    std::span<const uint8_t> words(buffer, section.size);
    for (uint32_t i = 0; i < section.words; ++i) {
        uint32_t word = byte_order::get_be32(words.subspan(4 * i).first<4>());
        if (section.skipZero && word == 0) continue;
        uint32_t label = section.label + section.step * i;
        if (section.wideFormat)
            std::fprintf(file, "# 0x%08x: 0x%016x\n", label, word);
        else
            std::fprintf(file, "# 0x%08x: 0x%08x\n", label, word);
    }
    free(buffer);
    return true;
}

// Closes the dump written so far and puts it in the place of the previous one.
void closeCatFile(FILE* file) {
    std::fclose(file);
    if (rename(CAT_DUMP_NEW_FILE, CAT_DUMP_FILE) != 0)
        DUMP_ERROR("Can not rename %s to %s", CAT_DUMP_NEW_FILE, CAT_DUMP_FILE);
}

bool initDone() {
    if (initFlag != 0) return true;
    TE_INFO("Init has not been called yet, command not executed!");
    return false;
}

} // namespace
