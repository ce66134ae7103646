// Simulated network processor: status names and injected failures.
//
// Status names: the codes the firmware names keep their names and numbers; every other code below
// NCP_ST_NAME_COUNT is named after the family of calls its range belongs to and its number
// ("NCP_ST_TREE_ERROR_205"). The whole table is built at compile time from the two tables below.
// Injected failures: a small table of armed failures, one row per call name, consulted by every
// simulated call before it does anything (ncp_sim_injected); with no row armed the call goes on at
// once, without a walk of the table.
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_sim.h"

#include <array>
#include <cstring>
#include <string_view>

namespace {

// Turns status codes into names and makes chosen calls fail. The names are composed by nameOf
// while compiling, so ncpStatusNameGet only checks the bound and indexes statusNames. At run time
// ncp_sim::fail arms a row of injections, ncp_sim_injected returns its status to the call of that
// name and counts it down, and clear and clear_failures free rows. All but clear_failures find
// their row through findInjection, where an empty name means a free row; the functions that take a
// call name therefore turn an empty one away first.
struct NamedStatus {
    ncp_st_t code;
    const char* name;
};

// A range of codes, from first up to the next family's first, named "<prefix>_ERROR_<code>".
struct StatusFamily {
    ncp_st_t first;
    const char* prefix;
};

struct StatusName {
    // One byte more than the longest name, for the terminator.
    char text[NCP_ST_NAME_MAX + 1];
};

constexpr const char* OUT_OF_BOUNDS_NAME = "ERROR: Status Code Out of Bounds";
constexpr const char* FAMILY_INFIX = "_ERROR_";

// Fewer rows than simulatedCalls has names, so the table can fill up; fail then returns false for
// a further call.
constexpr size_t INJECTION_ROWS = 32;
constexpr size_t CALL_NAME_MAX = 47;

struct Injection {
    char call[CALL_NAME_MAX + 1]; // empty: a free row
    ncp_st_t status;
    unsigned remaining; // calls still to fail when !every
    bool every;
};

// --- Static tables -------------------------------------------------------------------------
// In code order.
constexpr NamedStatus namedStatuses[] = {
    {NCP_ST_SUCCESS, "NCP_ST_SUCCESS"},
    {NCP_ST_API_NULL_ARGUMENT, "NCP_ST_API_NULL_ARGUMENT"},
    {NCP_ST_API_INVALID_DEVICE, "NCP_ST_API_INVALID_DEVICE"},
    {NCP_ST_MAP_INVALID_HANDLE, "NCP_ST_MAP_INVALID_HANDLE"},
    {NCP_ST_MAP_KEY_NOT_FOUND, "NCP_ST_MAP_KEY_NOT_FOUND"},
    {NCP_ST_MAP_INVALID_KEY, "NCP_ST_MAP_INVALID_KEY"},
    {NCP_ST_MAP_NO_MEMORY, "NCP_ST_MAP_NO_MEMORY"},
    {NCP_ST_MAP_INVALID_TYPE, "NCP_ST_MAP_INVALID_TYPE"},
    {NCP_ST_CONFIG_NOT_READY, "NCP_ST_CONFIG_NOT_READY"},
    {NCP_ST_CONFIG_BAD_IMAGE, "NCP_ST_CONFIG_BAD_IMAGE"},
    {NCP_ST_CONFIG_READ_FAILED, "NCP_ST_CONFIG_READ_FAILED"},
    {NCP_ST_CONFIG_NOT_LOADED, "NCP_ST_CONFIG_NOT_LOADED"},
    {NCP_ST_CONFIG_INVALID_HANDLE, "NCP_ST_CONFIG_INVALID_HANDLE"},
    {NCP_ST_DEV_INVALID_HANDLE, "NCP_ST_DEV_INVALID_HANDLE"},
    {NCP_ST_DEV_INVALID_OFFSET, "NCP_ST_DEV_INVALID_OFFSET"},
    {NCP_ST_HANDLE_NOT_OPEN, "NCP_ST_HANDLE_NOT_OPEN"},
    {NCP_ST_HANDLE_TABLE_FULL, "NCP_ST_HANDLE_TABLE_FULL"},
    {NCP_ST_TREE_INVALID_KEY, "NCP_ST_TREE_INVALID_KEY"},
    {NCP_ST_TREE_INVALID_ID, "NCP_ST_TREE_INVALID_ID"},
    {NCP_ST_TREE_FULL, "NCP_ST_TREE_FULL"},
    {NCP_ST_TREE_CORRUPT, "NCP_ST_TREE_CORRUPT"},
    {NCP_ST_TREE_WRONG_KIND, "NCP_ST_TREE_WRONG_KIND"},
    {NCP_ST_SE_INVALID_ID, "NCP_ST_SE_INVALID_ID"},
    {NCP_ST_SE_INVALID_INDEX, "NCP_ST_SE_INVALID_INDEX"},
    {NCP_ST_EIOA_INVALID_CHANNEL, "NCP_ST_EIOA_INVALID_CHANNEL"},
    {NCP_ST_VP_NOT_FOUND, "NCP_ST_VP_NOT_FOUND"},
    {NCP_ST_VP_ENGINE_GROUP_MISMATCH, "NCP_ST_VP_ENGINE_GROUP_MISMATCH"},
    {NCP_ST_VP_COOKIE_MISMATCH, "NCP_ST_VP_COOKIE_MISMATCH"},
    {NCP_ST_VP_INVALID_HANDLE, "NCP_ST_VP_INVALID_HANDLE"},
    {NCP_ST_VP_INVALID_ESID, "NCP_ST_VP_INVALID_ESID"},
    {NCP_ST_VP_INVALID_VERSION, "NCP_ST_VP_INVALID_VERSION"},
    {NCP_ST_VP_NO_PARAMS, "NCP_ST_VP_NO_PARAMS"},
    {NCP_ST_MTM_INVALID_QUEUE, "NCP_ST_MTM_INVALID_QUEUE"},
    {NCP_ST_MTM_INVALID_LENGTH, "NCP_ST_MTM_INVALID_LENGTH"},
    {NCP_ST_MBIST_INVALID_CMEM, "NCP_ST_MBIST_INVALID_CMEM"},
    {NCP_ST_CAT_NOT_CAPTURED, "NCP_ST_CAT_NOT_CAPTURED"},
    {NCP_ST_CAT_DATA_EOF, "NCP_ST_CAT_DATA_EOF"},
    {NCP_ST_ALARM_NONE_PENDING, "NCP_ST_ALARM_NONE_PENDING"},
    {NCP_ST_ALARM_INVALID_COUNT, "NCP_ST_ALARM_INVALID_COUNT"},
};

// In code order; the first family starts at 1.
constexpr StatusFamily statusFamilies[] = {
    {1, "NCP_ST_API"},      // arguments and calls in general
    {10, "NCP_ST_MAP"},     // the configuration map
    {40, "NCP_ST_CONFIG"},  // configuration load and warm re-attach
    {100, "NCP_ST_DEV"},    // devices and registers
    {160, "NCP_ST_HANDLE"}, // command handles
    {200, "NCP_ST_TREE"},   // classification trees
    {300, "NCP_ST_SE"},     // search-engine state
    {380, "NCP_ST_EIOA"},   // Ethernet MACs
    {450, "NCP_ST_VP"},     // virtual pipelines
    {520, "NCP_ST_MTM"},    // traffic-manager statistics
    {600, "NCP_ST_NCA"},    // NCA statistics
    {650, "NCP_ST_MBIST"},  // memory self-test
    {700, "NCP_ST_TASK"},   // engine tasks
    {740, "NCP_ST_CAT"},    // crash-analysis capture
    {750, "NCP_ST_ALARM"},  // alarms
    {770, "NCP_ST_CLI"},    // command line
};

// The calls of the simulated API that can be made to fail.
constexpr const char* simulatedCalls[] = {
    "ncpHandleGet",
    "ncpHandleRelease",
    "ncpRteModuleWait",
    "ncp_cold_start",
    "ncp_config",
    "ncp_config_warm_restart",
    "ncp_config_destroy",
    "ncp_config_dev_hdl_get",
    "ncp_sm_treemem_autozq_start",
    "ncp_map_get_value",
    "ncp_map_set_value",
    "ncpMapMalloc",
    "ncp_malloc",
    "ncp_dev_read32",
    "ncp_dev_write32",
    "ncpDevBlockWrite32",
    "ncpRegWrite32",
    "ncp_mbist_cmem",
    "ncp_ptn_learn",
    "ncp_ptn_unlearn_any",
    "ncpTreeDump",
    "ncpTreeSearch",
    "ncpTreeDumpType4",
    "ncpTreeDumpType7",
    "ncpTreeDumpType8",
    "ncpTreeStatsGet",
    "ncp_alarm_get",
    "ncpTaskShutdown",
    "ncpCatCapture",
    "ncpCatInfoGet",
    "ncpCatReadChunk",
    "ncp_se_state_get",
    "ncp_se_state_set",
    "ncpSeStateGetMulti",
    "ncp_mtm_shared_param_get",
    "ncp_mtm_node_stats_get",
    "ncpNcaStatsGet",
    "ncpSmonDisable",
    "ncpCmdLineRun",
    "ncpVpHandleGet",
    "ncpVpParamCodecsRegister",
    "ncpVpInParamCodecRegister",
    "ncpVpOutParamCodecRegister",
    "ncp_vp_flow_data_read",
    "ncp_eioa_mac_statistics_get",
    "ncp_eioa_mac_link_status_get",
};

// std::strlen is not constexpr, and the checks below run while compiling.
constexpr size_t textLength(const char* s) {
    size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

// Starts at 1 so that 0 counts as one digit; 205 goes to 20 and then 2, which gives 3.
constexpr size_t decimalDigits(ncp_st_t value) {
    size_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// Guards what nameOf takes for granted, so a wrong row in either table stops the build.
constexpr bool tablesAreSound() {
    for (size_t i = 0; i < std::size(namedStatuses); ++i) {
        if (namedStatuses[i].code >= NCP_ST_NAME_COUNT) return false;
        // Strictly rising codes also rule out duplicates, of which nameOf would only ever use the
        // first.
        if (i > 0 && namedStatuses[i].code <= namedStatuses[i - 1].code) return false;
        if (textLength(namedStatuses[i].name) > NCP_ST_NAME_MAX) return false;
    }
    // nameOf falls back to the first family for a code below all of them. With a first of 1 that
    // can only be code 0, which has its own row.
    if (statusFamilies[0].first != 1) return false;
    for (size_t i = 0; i < std::size(statusFamilies); ++i) {
        if (i > 0 && statusFamilies[i].first <= statusFamilies[i - 1].first) return false;
        // Measured with the digits of the highest code, 781, so it covers every code of the
        // family: NCP_ST_HANDLE takes 13 + 7 + 3 = 23 characters.
        size_t longest = textLength(statusFamilies[i].prefix) + textLength(FAMILY_INFIX) +
                         decimalDigits(NCP_ST_NAME_COUNT - 1);
        if (longest > NCP_ST_NAME_MAX) return false;
    }
    return true;
}
static_assert(tablesAreSound(), "status tables out of order or a name longer than 58");

// fail copies a call name into Injection without measuring it, so a longer name in the list must
// not compile.
constexpr bool callNamesFit() {
    for (const char* call : simulatedCalls)
        if (textLength(call) > CALL_NAME_MAX) return false;
    return true;
}
static_assert(callNamesFit());

// Returns the position after the text and writes no terminator; the zeroed StatusName of nameOf
// supplies it.
constexpr size_t append(char* out, size_t at, const char* text) {
    for (size_t i = 0; text[i] != '\0'; ++i)
        out[at++] = text[i];
    return at;
}

// A row in namedStatuses wins; any other code gets its family's prefix, the infix and its number.
constexpr StatusName nameOf(ncp_st_t code) {
    StatusName name{};
    for (const NamedStatus& named : namedStatuses)
        if (named.code == code) {
            append(name.text, 0, named.name);
            return name;
        }
    const StatusFamily* family = &statusFamilies[0];
    // The families rise, so the last match stays: 205 passes 1, 10, 40, 100, 160 and 200 but not
    // 300, which leaves NCP_ST_TREE.
    for (const StatusFamily& f : statusFamilies)
        if (f.first <= code) family = &f;
    size_t at = append(name.text, 0, family->prefix);
    at = append(name.text, at, FAMILY_INFIX);
    size_t digits = decimalDigits(code);
    // Digits come out lowest first, so they are written from the right. For 205 the number starts
    // at 11 + 7 = 18, and 5, 0 and 2 go to positions 20, 19 and 18.
    for (size_t i = digits; i > 0; --i) {
        name.text[at + i - 1] = static_cast<char>('0' + code % 10);
        code /= 10;
    }
    return name;
}

constexpr std::array<StatusName, NCP_ST_NAME_COUNT> buildStatusNames() {
    std::array<StatusName, NCP_ST_NAME_COUNT> names{};
    for (ncp_st_t code = 0; code < NCP_ST_NAME_COUNT; ++code)
        names[code] = nameOf(code);
    return names;
}

constexpr std::array<StatusName, NCP_ST_NAME_COUNT> statusNames = buildStatusNames();
// Ties the table to codes 0 to 781; a change of NCP_ST_NAME_COUNT has to be made here too.
static_assert(statusNames.size() == 782);
// This and the next check cover both ways through nameOf: a code with its own row and a composed
// one.
static_assert(std::string_view(statusNames[NCP_ST_MAP_INVALID_TYPE].text) ==
              "NCP_ST_MAP_INVALID_TYPE");
static_assert(std::string_view(statusNames[205].text) == "NCP_ST_TREE_ERROR_205");

// --- Module state --------------------------------------------------------------------------
Injection injections[INJECTION_ROWS];
size_t armedRows = 0; // rows of injections with a call name

Injection* findInjection(std::string_view call);

} // namespace

// --- Functions others call -----------------------------------------------------------------
const char* ncpStatusNameGet(ncp_st_t status) {
    // Either way the text is static, so the caller never gets null and must not free it. 781 is
    // the last code in the table; 782 and above get the fixed text.
    return status < NCP_ST_NAME_COUNT ? statusNames[status].text : OUT_OF_BOUNDS_NAME;
}

namespace ncp_sim {

bool fail(const char* call, ncp_st_t status, unsigned count) {
    if (!is_call(call) || status == NCP_ST_SUCCESS) return false;
    Injection* row = findInjection(call);
    if (row == nullptr) row = findInjection("");
    if (row == nullptr) return false;
    if (row->call[0] == '\0') ++armedRows;
    std::memset(row->call, 0, sizeof row->call);
    std::memcpy(row->call, call, std::strlen(call));
    row->status = status;
    row->remaining = count;
    row->every = count == 0;
    return true;
}

void clear(const char* call) {
    if (call == nullptr || call[0] == '\0') return;
    if (Injection* row = findInjection(call)) {
        *row = Injection{};
        --armedRows;
    }
}

void clear_failures() {
    for (Injection& row : injections)
        row = Injection{};
    armedRows = 0;
}

bool is_call(const char* call) {
    if (call == nullptr) return false;
    for (const char* known : simulatedCalls)
        if (std::string_view(known) == call) return true;
    return false;
}

} // namespace ncp_sim

ncp_st_t ncp_sim_injected(const char* call) {
    if (armedRows == 0 || call == nullptr || call[0] == '\0') return NCP_ST_SUCCESS;
    Injection* row = findInjection(call);
    if (row == nullptr) return NCP_ST_SUCCESS;
    ncp_st_t status = row->status;
    if (!row->every && --row->remaining == 0) {
        *row = Injection{};
        --armedRows;
    }
    return status;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// The row armed for call; the empty name finds a free row.
Injection* findInjection(std::string_view call) {
    // At most one row carries a given call name, so the first match is the only one; for the empty
    // name any free row will do.
    for (Injection& row : injections)
        if (call == row.call) return &row;
    return nullptr;
}

} // namespace
