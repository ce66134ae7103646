// NCP API stand-in: the statistics calls the inspection commands make: the traffic manager's
// (MTM) queue counters, the NCA's statistics record and the engines' event monitors.
#pragma once

#include "platform/ncp/ncp.h"

#include <cstddef>
#include <cstdint>

// Queues of the traffic manager that the simulated processor has.
constexpr uint32_t NCP_MTM_QUEUE_FIRST = 352;
constexpr uint32_t NCP_MTM_QUEUE_LAST = 465;
constexpr uint32_t NCP_MTM_RESULT_MAX = 4096; // a longer result area is refused

constexpr ncp_st_t NCP_ST_MTM_INVALID_QUEUE = 540;  // no such queue
constexpr ncp_st_t NCP_ST_MTM_INVALID_LENGTH = 541; // a result area shorter than three words
                                                    // or longer than NCP_MTM_RESULT_MAX

// The request of ncp_mtm_shared_param_get. It holds addresses, so it is laid out natively in
// its defined field order (48 bytes on the target, with 32-bit addresses at bytes 16 and 40).
struct ncp_mtm_shared_param_t {
    uint32_t queueId;
    uint32_t reserved4[3];
    const uint8_t* paramArea; // an area of zeros: the parameters asked for (all of them)
    uint32_t reserved20[5];
    uint8_t* resultArea; // filled with words of the queue: dropped, enqueued, maximum
    uint32_t resultLength;
};
static_assert(offsetof(ncp_mtm_shared_param_t, paramArea) % sizeof(void*) == 0);
static_assert(offsetof(ncp_mtm_shared_param_t, resultArea) >
              offsetof(ncp_mtm_shared_param_t, paramArea));

// The 16-byte record of ncp_mtm_node_stats_get.
struct ncp_mtm_node_stats_t {
    uint32_t enqueued;
    uint32_t current; // the queue's current fill
    uint32_t maximum;
    uint32_t dropped;
};
static_assert(sizeof(ncp_mtm_node_stats_t) == 16 && offsetof(ncp_mtm_node_stats_t, current) == 4);

// The NCA statistics record: forty 32-bit counters.
constexpr size_t NCP_NCA_STATS_WORDS = 40;
struct ncp_nca_stats_t {
    uint32_t word[NCP_NCA_STATS_WORDS];
};
static_assert(sizeof(ncp_nca_stats_t) == 160);

// On a command handle (ncpHandleGet) or the configuration handle.
ncp_st_t ncp_mtm_shared_param_get(ncp_hdl_t ncpHdl, ncp_mtm_shared_param_t* request);
ncp_st_t ncp_mtm_node_stats_get(ncp_hdl_t ncpHdl, uint32_t queueId, ncp_mtm_node_stats_t* stats);
ncp_st_t ncpNcaStatsGet(ncp_hdl_t ncpHdl, ncp_nca_stats_t* stats);
// Stops the event monitor subMonitor of monitor module.
ncp_st_t ncpSmonDisable(ncp_hdl_t ncpHdl, uint32_t module, uint32_t subMonitor);
