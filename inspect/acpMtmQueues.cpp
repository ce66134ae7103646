// MTM queue groups ("acpapi mtmqueues"): the traffic manager's counters of every queue of the
// firmware's queue groups. Runs in the shell process of the command. The group table is module
// storage, filled on the first run and kept; the run's NCP handle is module storage for the
// length of a run (two runs must not overlap, which the frame's run guard ensures).
#include "inspect/acpColi.h"

#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

namespace {

// Size of a name with its terminator. The longest names in the rows have 18 characters, so they
// fit whole and also stay inside the 20-character name column of printQueueGroup.
constexpr size_t MTM_GROUP_NAME_SIZE = 24;
constexpr uint32_t MTM_GROUP_COUNT = 10;
constexpr uint32_t MTM_AREA_SIZE = 32;

// The constant form of a group, which the compile-time check below can read; fillQueueGroupTable
// copies it into MtmQueueGroup.
struct MtmQueueGroupRow {
    const char* name;
    uint32_t baseQueueId;
    uint32_t queueCount;
};

struct MtmQueueGroup {
    char name[MTM_GROUP_NAME_SIZE];
    uint32_t baseQueueId;
    uint32_t queueCount;
};

// --- Static tables -------------------------------------------------------------------------
constexpr MtmQueueGroupRow mtmQueueGroupRows[MTM_GROUP_COUNT] = {
    {"DUXI_queue_group", 0x1bc, 4},   {"ExtToHostScheduler", 0x1a2, 15},
    {"IDL1_queue_group", 0x1c0, 4},   {"MP_queue_group", 0x1c8, 4},
    {"NON_TMQs", 0x160, 66},          {"PFC_queue", 0x1d1, 1},
    {"QueueIngToCPU", 0x1b1, 11},     {"WP_queue_group", 0x1cc, 4},
    {"IPingdistscheduler", 0x1c4, 4}, {"Expander_queue", 0x1d0, 1},
};

// The groups cover the queues 352 to 465 once each.
constexpr bool groupsCoverTheQueues() {
    // Counts the owners of each queue id, so a gap (0) and an overlap (2) both fail. For example,
    // NON_TMQs starts at 352 with 66 queues and ends at 417, and ExtToHostScheduler goes on at
    // 418.
    uint32_t total = 0;
    for (uint32_t q = 352; q <= 465; ++q) {
        uint32_t owners = 0;
        for (const MtmQueueGroupRow& g : mtmQueueGroupRows)
            owners += q >= g.baseQueueId && q < g.baseQueueId + g.queueCount ? 1 : 0;
        if (owners != 1) return false;
    }
    // The sum catches what the loop above cannot see: a group reaching below 352 or beyond 465
    // would still own the queues inside once, but the total would exceed 465 - 352 + 1 = 114.
    for (const MtmQueueGroupRow& g : mtmQueueGroupRows)
        total += g.queueCount;
    return total == 114;
}
static_assert(groupsCoverTheQueues());

constexpr const char* MTM_HEADER =
    "Queue group             (ID)   baseId        Enqueued      Dropped "
    "      Max           Current     \n";
// The rule has no line end because printQueueGroup starts each row with one; the caller prints the
// last line end.
constexpr const char* MTM_RULE = "----------------------------------------------------------------"
                                 "---------------------------------";
static_assert(std::string_view(MTM_RULE).size() == 97);

// --- Module state --------------------------------------------------------------------------
bool mtmQueueGroupTableFilled = false;
MtmQueueGroup mtmQueueGroupTable[MTM_GROUP_COUNT];
// Set by the command before it calls printQueueGroup, which takes the handle from here and not as
// a parameter, and null again after the release.
ncp_hdl_t mtmNcpHdl = nullptr;

void fillQueueGroupTable();

} // namespace

void Acp34drAcp34api_printQueueGroup(uint32_t group);
void Acp34drAcp34api_printCounterCell(uint32_t value);
void Acp34drAcp34api_mtmQueuesUsage();

// --- Functions others call -----------------------------------------------------------------
int32_t Acp34drAcp34api_mtmQueuesCmd(int32_t argc, char** argv) {
    // This comes before the argument check because the usage text lists the names from the filled
    // table, not from the constant rows.
    if (!mtmQueueGroupTableFilled) fillQueueGroupTable();
    if (argc <= 1) {
        Acp34drAcp34api_mtmQueuesUsage();
        return 0;
    }
    mtmNcpHdl = nullptr;
    ncp_st_t st = ncpHandleGet(0, &mtmNcpHdl);
    // Both the status and the handle must be good. A handle that came with a failing status is
    // still given back.
    if (st != NCP_ST_SUCCESS || mtmNcpHdl == nullptr) {
        printf("\n Unable to get device/ncp handle, %s \n", ncpStatusNameGet(st));
        if (mtmNcpHdl != nullptr) ncpHandleRelease(mtmNcpHdl);
        mtmNcpHdl = nullptr;
        return 0;
    }
    // The result is 1 when counters were requested for a known group or for all, and 0 for the
    // usage text or a missing handle.
    int32_t result = 1;
    if (std::strcmp(argv[1], "all") == 0) {
        printf("%s", MTM_HEADER);
        printf("%s", MTM_RULE);
        for (uint32_t g = 0; g < MTM_GROUP_COUNT; ++g)
            Acp34drAcp34api_printQueueGroup(g);
        printf("\n");
    } else {
        // Takes the first group whose name contains the argument, with case respected: "WP" finds
        // WP_queue_group, while "queue_group" fits several names and stops at DUXI_queue_group.
        uint32_t g = 0;
        while (g < MTM_GROUP_COUNT && std::strstr(mtmQueueGroupTable[g].name, argv[1]) == nullptr)
            ++g;
        if (g < MTM_GROUP_COUNT) {
            printf("%s", MTM_HEADER);
            printf("%s", MTM_RULE);
            Acp34drAcp34api_printQueueGroup(g);
            printf("\n");
        } else {
            Acp34drAcp34api_mtmQueuesUsage();
            result = 0;
        }
    }
    ncpHandleRelease(mtmNcpHdl);
    mtmNcpHdl = nullptr;
    return result;
}

// Makes two requests per queue and prints a row only when both succeed; a failure costs that queue
// its row and the loop goes on with the next.
void Acp34drAcp34api_printQueueGroup(uint32_t group) {
    if (group >= MTM_GROUP_COUNT) return;
    const MtmQueueGroup& g = mtmQueueGroupTable[group];
    static const uint8_t zeroArea[MTM_AREA_SIZE] = {};
    uint8_t resultArea[MTM_AREA_SIZE];
    ncp_mtm_shared_param_t request = {};
    ncp_mtm_node_stats_t stats = {};
    for (uint32_t j = 0; j < g.queueCount; ++j) {
        uint32_t q = g.baseQueueId + j;
        request.queueId = q;
        request.paramArea = zeroArea;
        request.resultArea = resultArea;
        request.resultLength = MTM_AREA_SIZE;
        ncp_st_t st = ncp_mtm_shared_param_get(mtmNcpHdl, &request);
        bool paramRead = st == NCP_ST_SUCCESS;
        if (!paramRead)
            printf("\nncp_mtm_shared_param_get() failed with %s for queueId 0x%x\n",
                   ncpStatusNameGet(st), q);
        // The statistics call is made even when the parameters could not be read.
        st = ncp_mtm_node_stats_get(mtmNcpHdl, q, &stats);
        if (st != NCP_ST_SUCCESS) {
            printf("\nncp_mtm_node_stats_get() failed with %s for queueId 0x%x\n",
                   ncpStatusNameGet(st), q);
            continue;
        }
        // Reached with good statistics but unread parameters: resultArea then holds nothing of
        // this queue, so it must not be printed.
        if (!paramRead) continue;
        uint32_t words[3];
        std::memcpy(words, resultArea, sizeof words);
        // The first number is the position in the group, the second the queue id: the second row
        // of MP_queue_group shows (0x01) 0x000001c9. The cells follow the header's order, which is
        // why word 1 is printed before word 0.
        printf("\n%-20s    ", g.name);
        printf("(0x%.2x) 0x%.8x    ", j, q);
        Acp34drAcp34api_printCounterCell(words[1]);
        Acp34drAcp34api_printCounterCell(words[0]);
        Acp34drAcp34api_printCounterCell(words[2]);
        Acp34drAcp34api_printCounterCell(stats.current);
    }
}

// Counters are unsigned: a value of 2^31 and more prints as itself, not as a negative number.
void Acp34drAcp34api_printCounterCell(uint32_t value) {
    // Both forms are ten characters wide, so the columns stay aligned: 7 prints as 0000000007, and
    // the largest 32-bit value has ten digits too.
    if (value != 0)
        printf("%.10u    ", value);
    else
        printf("----------    ");
}

void Acp34drAcp34api_mtmQueuesUsage() {
    printf("Usage: mtmqueues all | <name>\n\r");
    printf("  all       Display counters for all queue groups.\n\r");
    printf("  name      Display counters for specified group name.\n\r");
    printf("            Available queue groups:\n\n\r");
    for (const MtmQueueGroup& g : mtmQueueGroupTable)
        printf("               %s\n\r", g.name);
    printf("\n\r");
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void fillQueueGroupTable() {
    mtmQueueGroupTableFilled = true;
    for (uint32_t g = 0; g < MTM_GROUP_COUNT; ++g) {
        MtmQueueGroup& row = mtmQueueGroupTable[g];
        // Clearing the name and copying at most size - 1 characters keeps it terminated even if a
        // longer name is added to the rows; strncpy alone would not ensure that.
        std::memset(row.name, 0, sizeof row.name);
        std::strncpy(row.name, mtmQueueGroupRows[g].name, sizeof row.name - 1);
        row.baseQueueId = mtmQueueGroupRows[g].baseQueueId;
        row.queueCount = mtmQueueGroupRows[g].queueCount;
    }
}

} // namespace
