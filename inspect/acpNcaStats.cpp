// NCA statistics ("acpapi ncastats"): prints the NCA's task counts, drops, queue events and the
// success and error counts of the API's task operations, all of them or only the Tx, Rx or API
// part. Runs in the shell process of the command; record, flags and handle are the run's own.
#include "inspect/acpColi.h"

#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

namespace {

// One printed counter: its format and the byte offset of its word in the record.
struct NcaCounter {
    // Holds exactly one %u and its own line end; a second line end closes a group of counters with
    // a blank line.
    const char* format;
    // Must be a multiple of 4, since printBlock divides it by 4 to get the index of the word.
    uint32_t offset;
};

// --- Static tables -------------------------------------------------------------------------
constexpr NcaCounter ncaFullBlock[] = {
    {"RxTaskDispatched = %u\n", 0},
    {"RxTaskDirect = %u\n", 4},
    {"TxTask = %u\n", 8},
    {"TxTaskSegments = %u\n", 12},
    {"TxTaskComp = %u\n\n", 16},
    {"RxDroppedNoBind = %u\n", 20},
    {"RxDroppedTaskErr = %u\n", 24},
    {"RxDroppedBufferSizeErr = %u\n\n", 28},
    {"RxQueueEmpty = %u\n", 32},
    {"RxQueueNotEmpty = %u\n", 36},
    {"TxQueueFull = %u\n", 40},
    {"TxQueueNotFull = %u\n", 44},
    {"CompQueueFull = %u\n", 48},
    {"CompQueueNotFull = %u\n\n", 52},
};
static_assert(std::size(ncaFullBlock) == 14);

// The Tx and completion counters of the full block, with the same offsets and formats. A change to
// one of them in the full block has to be repeated here.
constexpr NcaCounter ncaTxBlock[] = {
    {"TxTask = %u\n", 8},
    {"TxTaskSegments = %u\n", 12},
    {"TxTaskComp = %u\n\n", 16},
    {"TxQueueFull = %u\n", 40},
    {"TxQueueNotFull = %u\n", 44},
    {"CompQueueFull = %u\n", 48},
    {"CompQueueNotFull = %u\n\n", 52},
};
static_assert(std::size(ncaTxBlock) == 7);

constexpr NcaCounter ncaRxBlock[] = {
    {"RxTaskDispatched = %u\n", 0},          {"RxTaskDirect = %u\n", 4},
    {"RxDroppedNoBind = %u\n", 20},          {"RxDroppedTaskErr = %u\n", 24},
    {"RxDroppedBufferSizeErr = %u\n\n", 28}, {"RxQueueEmpty = %u\n", 32},
    {"RxQueueNotEmpty = %u\n", 36},
};
// The Tx and Rx blocks split the 14 counters of the full block into two sevens, with no counter in
// both.
static_assert(std::size(ncaRxBlock) == 7);

// The words at 104 and 156 are not shown.
constexpr NcaCounter ncaApiBlock[] = {
    {"api_task_hdl_create_ok = %u\n", 56},
    {"api_task_hdl_remove_ok = %u\n", 60},
    {"api_recv_queue_bind_ok = %u\n", 64},
    {"api_recv_queue_unbind_o = %u\n", 68},
    {"api_recv_queue_vp_bind_ok = %u\n", 72},
    {"api_recv_queue_vp_unbind_ok = %u\n", 76},
    {"api_recv_ok = %u\n", 80},
    {"recv_done_ok = %u\n", 84},
    {"api_send_ok = %u\n", 88},
    {"api_send_segments_ok = %u\n", 92},
    {"api_task_buffer_alloc_ok = %u\n", 96},
    {"api_task_buffer_free_ok = %u\n\n", 100},
    {"api_task_hdl_create_err = %u\n", 108},
    {"api_task_hdl_remove_err = %u\n", 112},
    {"api_recv_queue_bind_err = %u\n", 116},
    {"api_recv_queue_unbind_er = %u\n", 120},
    {"api_recv_queue_vp_bind_err = %u\n", 124},
    {"api_recv_queue_vp_unbind_err = %u\n", 128},
    {"api_recv_err = %u\n", 132},
    {"api_recv_done_err = %u\n", 136},
    {"api_send_err = %u\n", 140},
    {"api_send_segments_err = %u\n", 144},
    {"api_task_buffer_alloc_err = %u\n", 148},
    {"api_task_buffer_free_err = %u\n\n", 152},
};
// Twelve success counts at 56 to 100 and twelve error counts at 108 to 152. The error word of an
// operation lies 52 bytes after its success word, as with 56 and 108 for the handle creation.
static_assert(std::size(ncaApiBlock) == 24);

constexpr const char* NCA_USAGE[] = {
    "Usage: ncastats  [-t] [-r] [-a]\n\r",
    "  -t  Print Tx statistics\n\r",
    "  -r  Print Rx statistics\n\r",
    "  -a  Print API invocations\n\r",
};

void printBlock(const ncp_nca_stats_t* stats, std::span<const NcaCounter> block);
void printNcaStatsUsage();

} // namespace

void Acp34drAcp34api_printNcaStatsAll(const ncp_nca_stats_t* stats);
void Acp34drAcp34api_printNcaStatsTx(const ncp_nca_stats_t* stats);
void Acp34drAcp34api_printNcaStatsRx(const ncp_nca_stats_t* stats);
void Acp34drAcp34api_printNcaStatsApi(const ncp_nca_stats_t* stats);

// --- Functions others call -----------------------------------------------------------------
int32_t Acp34drAcp34api_ncaStatsCmd(int32_t argc, char** argv) {
    bool tx = false, rx = false, api = false;
    // ncpGetopt is not given a scan position, so it keeps one between calls; without the reset a
    // second run in the same process could start where the last one ended.
    ncpGetoptReset();
    // The options are read before a handle is taken, so the early return below has nothing to
    // release. 'h' is in the option string but has no case of its own, so it reaches the default
    // like an unknown option: usage text and -1.
    for (int option; (option = ncpGetopt(argc, argv, "trah")) != -1;) {
        switch (option) {
        case 't':
            tx = true;
            break;
        case 'r':
            rx = true;
            break;
        case 'a':
            api = true;
            break;
        default:
            printNcaStatsUsage();
            return -1;
        }
    }
    ncp_hdl_t ncpHdl = nullptr;
    ncp_st_t st = ncpHandleGet(0, &ncpHdl);
    // A failure to get the handle is printed and returns 0; -1 is kept for wrong options.
    if (st != NCP_ST_SUCCESS || ncpHdl == nullptr) {
        printf("\n Unable to get device/ncp handle, %s \n", ncpStatusNameGet(st));
        if (ncpHdl != nullptr) ncpHandleRelease(ncpHdl);
        return 0;
    }
    ncp_nca_stats_t stats = {};
    st = ncpNcaStatsGet(ncpHdl, &stats);
    // A failed read prints its message and goes on to the common release below, without printing
    // counters.
    if (st != NCP_ST_SUCCESS) {
        printf("\n Unable to get nca statistics, %s \n", ncpStatusNameGet(st));
    } else if (!tx && !rx && !api) {
        Acp34drAcp34api_printNcaStatsAll(&stats);
    } else {
        // Separate conditions let the options be combined. The order of the output is fixed as Tx,
        // Rx, API, so "-a -t" prints the same as "-t -a".
        if (tx) Acp34drAcp34api_printNcaStatsTx(&stats);
        if (rx) Acp34drAcp34api_printNcaStatsRx(&stats);
        if (api) Acp34drAcp34api_printNcaStatsApi(&stats);
    }
    ncpHandleRelease(ncpHdl);
    return 0;
}

// Uses the full block instead of the Tx and Rx blocks one after the other, because its order
// differs: task counts first, then drops, then queue events.
void Acp34drAcp34api_printNcaStatsAll(const ncp_nca_stats_t* stats) {
    printBlock(stats, ncaFullBlock);
    Acp34drAcp34api_printNcaStatsApi(stats);
}

void Acp34drAcp34api_printNcaStatsTx(const ncp_nca_stats_t* stats) {
    printBlock(stats, ncaTxBlock);
}

void Acp34drAcp34api_printNcaStatsRx(const ncp_nca_stats_t* stats) {
    printBlock(stats, ncaRxBlock);
}

// Serves both the -a option and the end of the full print, so the two show the same API part.
void Acp34drAcp34api_printNcaStatsApi(const ncp_nca_stats_t* stats) {
    printBlock(stats, ncaApiBlock);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The one place that reads the record: offset 44 becomes word[11]. The format comes from a table,
// so the compiler cannot check it against the argument, and the warning is switched off around
// this function.
void printBlock(const ncp_nca_stats_t* stats, std::span<const NcaCounter> block) {
    for (const NcaCounter& counter : block)
        printf(counter.format, stats->word[counter.offset / 4]);
}
#pragma GCC diagnostic pop

// Printed for -h and for an unknown option alike.
void printNcaStatsUsage() {
    for (const char* line : NCA_USAGE)
        printf("%s", line);
}

} // namespace
